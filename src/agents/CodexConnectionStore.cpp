/*
 * Keeps the app's connection to the local connector and moves it between not connected, saved but
 * unchecked, checking and verified. Both connect paths end in establish(), which tests the
 * connector, saves the record in the keyring and then fills the members; they differ in where the
 * record comes from and in what a failure leaves behind. The coroutines can outlive the store, so
 * those that use members after a wait look at the weak lifetime handle first. isChecking_ and
 * disconnecting_ keep connects and disconnects from overlapping.
 */
#include "agents/CodexConnectionStore.hpp"

#include "model/AgentProvider.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/ConnectionSettingsError.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Defaults.hpp"
#include "platform/Keychain.hpp"
#include "platform/Log.hpp"

#include <cstdlib>
#include <filesystem>

namespace vantora {

namespace {

std::unique_ptr<CodexConnectionStore>& storeSlot() {
    static std::unique_ptr<CodexConnectionStore> slot;
    return slot;
}

} // namespace

// Rethrows the stored exception to sort it by type. The filesystem case must stand before
// std::exception, its base class; it gives the bare file name instead of the path, as in
// "Permission denied: connection.json". A null pointer ends at the general sentence.
std::string userFacingDescription(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return "The operation was cancelled.";
    } catch (const std::filesystem::filesystem_error& failure) {
        return failure.code().message() + ": " + failure.path1().filename().string();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
    }
    return "Something went wrong.";
}

CodexConnectionStore& CodexConnectionStore::shared() {
    auto& slot = storeSlot();
    // The slot is filled after the constructor returns, so calling shared() from inside the
    // constructor would find it empty and start a second store.
    if (!slot) slot.reset(new CodexConnectionStore());
    return *slot;
}

void CodexConnectionStore::resetSharedForTesting() { storeSlot().reset(); }

bool CodexConnectionStore::isTestHost() {
    static const bool testHost = std::getenv("XCTestConfigurationFilePath") != nullptr;
    return testHost;
}

CodexConnectionStore::CodexConnectionStore() {
    if (isTestHost()) return;
    // The keyring may hold the read for as long as its unlock prompt is up: the store starts
    // with nothing and takes the record when it comes, unless the connection changed meanwhile.
    readingSaved_ = true;
    constructing_ = true;
    readSavedRecord().detach();  // an in-memory keyring answers before this returns
    constructing_ = false;
}

Task<void> CodexConnectionStore::readSavedRecord() {
    auto alive = lifetime_.weak();
    auto loading = KeychainHelper::load(key);
    auto loaded = co_await std::move(loading);
    if (!alive) co_return;
    // Cleared before the checks below, so the read counts as answered even when no usable record
    // came.
    readingSaved_ = false;
    auto* text = std::get_if<std::string>(&loaded);
    // disconnecting_ needs its own test because disconnect() calls touch() only after the keyring
    // has answered.
    if (!text || touched_ || isChecking_ || disconnecting_) co_return;
    auto record = OrvexCodexConnection::decode(*text);
    if (!record) co_return;
    try {
        // Built before the other members change: if the constructor throws, the store still says
        // "Not connected".
        client_ = std::make_shared<OrvexCodexClient>(*record);
    } catch (...) {
        co_return;
    }
    connection_ = record;
    status_ = "Saved \u00b7 connection not checked";
    if (!constructing_) notify();  // observers would ask for the store that is being made
}

bool CodexConnectionStore::managedFlag() const { return Defaults::standard().boolValue(managedKey).value_or(false); }

void CodexConnectionStore::setManagedFlag(bool managed) { Defaults::standard().set(managedKey, managed); }

void CodexConnectionStore::notify() { NotificationCenter::defaultCenter().post(changed); }

// Trailing dots and spaces are cut because the cause goes inside parentheses: "Keyring is locked.
// " becomes "(Keyring is locked)".
std::string CodexConnectionStore::keyringSaveFailureText(const KeychainError& error) {
    // The keyring's own words say what went wrong (no keyring service, no login keyring, a
    // locked one); the rest says what the user can do about it.
    std::string cause = error.kind == KeychainError::Kind::osStatus && !error.systemMessage.empty()
                            ? error.systemMessage
                            : error.description();
    while (!cause.empty() && (cause.back() == '.' || cause.back() == ' ')) cause.pop_back();
    return "Could not save the connection in the keyring (" + cause +
           "). Make sure a keyring such as GNOME Keyring (package gnome-keyring) is running and unlocked, "
           "then click Connect again.";
}

std::string CodexConnectionStore::connectedStatus() const {
    auto agent = AgentProvider::current();
    std::string text = "Connected \u00b7 " + agent.productName();
    if (auto model = agent.model()) text += " \u00b7 " + *model;
    return text;
}

// Members are set last, so a failed health check or save leaves the previous connection in place
// for the caller to keep or drop. If the store is gone it returns without an error, so callers
// must test their own handle afterwards.
Task<void> CodexConnectionStore::establish(OrvexCodexConnection record) {
    auto alive = lifetime_.weak();
    auto client = std::make_shared<OrvexCodexClient>(record);
    co_await client->health();
    if (!alive) co_return;
    auto saving = KeychainHelper::save(key, record.encode());
    auto failure = co_await std::move(saving);
    if (!alive) co_return;
    if (failure) throw ConnectionSettingsError(keyringSaveFailureText(*failure));
    connection_ = record;
    client_ = client;
    isVerified_ = true;
    status_ = connectedStatus();
}

// A failure takes away isVerified_ but keeps the earlier connection_ and client_, so check() can
// try that record again.
Task<void> CodexConnectionStore::connect(OrvexCodexConnection record) {
    if (isChecking_ || disconnecting_) co_return;
    auto alive = lifetime_.weak();
    touch();
    isChecking_ = true;
    status_ = "Checking local connector\u2026";
    notify();
    std::exception_ptr failure;
    try {
        co_await establish(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (!failure) {
        setManagedFlag(false);
        CodexConnectorProcess::shared().stop();
        // Cleared before notify(), so an observer that reacts by connecting again is not turned
        // away by the guard.
        isChecking_ = false;
        notify();
        co_return;
    }
    isVerified_ = false;
    status_ = userFacingDescription(failure);
    isChecking_ = false;
    notify();
    std::rethrow_exception(failure);
}

Task<void> CodexConnectionStore::connectManaged() {
    if (isChecking_ || disconnecting_) co_return;
    auto alive = lifetime_.weak();
    touch();
    isChecking_ = true;
    status_ = "Starting " + AgentProvider::current().productName() + " connector\u2026";
    notify();
    std::exception_ptr failure;
    try {
        // With the connector already running for the same agent and model, start() returns its
        // cached record, and just the health check and the save are repeated.
        auto record = co_await CodexConnectorProcess::shared().start();
        if (!alive) co_return;
        co_await establish(record);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) co_return;
    if (!failure) {
        // Set only on success: if the connector ends during a first start,
        // managedConnectorStopped() ignores it and the exception from start() reports it.
        setManagedFlag(true);
        isChecking_ = false;
        notify();
        co_return;
    }
    // Unlike connect(), this drops the record too: it describes the connector being stopped here.
    CodexConnectorProcess::shared().stop();
    client_.reset();
    connection_.reset();
    isVerified_ = false;
    status_ = userFacingDescription(failure);
    isChecking_ = false;
    notify();
    std::rethrow_exception(failure);
}

Task<void> CodexConnectionStore::check() {
    // The managed flag goes first, even with a record at hand, because a restarted connector
    // announces a new address and token.
    if (managedFlag()) {
        co_await connectManaged();
        co_return;
    }
    if (connection_) {
        co_await connect(*connection_);
        co_return;
    }
    throw ConnectionSettingsError("Click Connect " + AgentProvider::current().name() + " first.");
}

Task<void> CodexConnectionStore::disconnect() {
    if (isChecking_ || disconnecting_) co_return;
    auto alive = lifetime_.weak();
    // Blocks connects while the removal runs; otherwise a record saved meanwhile could be the one
    // deleted.
    disconnecting_ = true;
    auto removing = KeychainHelper::remove(key);
    auto failure = co_await std::move(removing);
    if (!alive) co_return;
    disconnecting_ = false;
    // Thrown before the connection, flag or status changes, so the user can disconnect again.
    if (failure) throw ConnectionSettingsError(failure->description());
    touch();
    setManagedFlag(false);
    auto previous = client_;
    connection_.reset();
    client_.reset();
    isVerified_ = false;
    status_ = "Not connected";
    notify();
    CodexConnectorProcess::shared().stop();
    if (previous && previous->currentJob()) {
        // The client is a parameter, not a capture: the coroutine frame holds the parameter, while
        // captures would die with the temporary lambda.
        [](std::shared_ptr<OrvexCodexClient> client) -> Task<void> { co_await client->cancel(); }(previous).detach();
    }
}

void CodexConnectionStore::agentConfigurationChanged() {
    bool managed = managedFlag();
    touch();
    CodexConnectorProcess::shared().stop();
    // A manual connection is dropped from memory as well, but its keyring record stays.
    client_.reset();
    connection_.reset();
    isVerified_ = false;
    status_ = "Not connected";
    notify();
    if (managed) {
        spawn(connectManaged(), [](std::exception_ptr) {});  // the failure shows in the status
    }
}

void CodexConnectionStore::restoreManagedConnection() {
    if (isTestHost() || !managedFlag()) return;
    auto alive = lifetime_.weak();
    spawn(connectManaged(), [this, alive](std::exception_ptr failure) {
        if (!failure || !alive) return;
        auto description = userFacingDescription(failure);
        Log::doc().error("Codex connector restore failed: %{public}s", {description});
        // Replaces the shorter text connectManaged() has already announced, hence the second
        // notify().
        status_ = "Could not reconnect " + AgentProvider::current().name() + " at launch: " + description +
                  " Click Connect to retry.";
        notify();
    });
}

// The flag stays set, so check() starts a new connector. Without the flag the connection is manual
// and does not depend on this process.
void CodexConnectionStore::managedConnectorStopped() {
    if (!managedFlag()) return;
    touch();
    client_.reset();
    connection_.reset();
    isVerified_ = false;
    status_ = AgentProvider::current().name() + " connector stopped. Click Connect to reconnect.";
    notify();
}

// Makes a separate client on each call, also for a saved record not yet verified. Callers must
// expect null, both without a connection and when the record is refused.
std::shared_ptr<OrvexCodexClient> CodexConnectionStore::makeClient() const {
    if (!connection_) return nullptr;
    try {
        return std::make_shared<OrvexCodexClient>(*connection_);
    } catch (...) {
        return nullptr;
    }
}

} // namespace vantora

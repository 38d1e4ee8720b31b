/*
 * Drives the shared connection store through connecting, checking, disconnecting and restoring,
 * with a connector process that really runs, and compares the status texts along the way. The
 * fixture subscribes to the store's change notification, so each test can assert both the current
 * status and the sequence that led to it. Awaited store calls give back an error text, empty on
 * success. Effects that come later, such as a process ending or a reconnect, are waited for on the
 * main loop, because the store makes no progress unless that loop runs.
 */
#include "agents/BundledTools.hpp"
#include "agents/ConnectionSettingsError.hpp"
#include "model/AgentProvider.hpp"
#include "platform/NotificationCenter.hpp"
#include "platform/Defaults.hpp"
#include "platform/Log.hpp"
#include "ConnectorTestSupport.hpp"

using namespace vantora;

namespace {

// Members are built in this order and destroyed in reverse: the environment is in place before the
// shared connector is touched, and the subscription goes before `statuses`, which its callback
// writes to.
class ConnectionStoreTest : public ::testing::Test {
protected:
    test::ConnectorEnvironment environment;
    CodexConnectorProcess& connector = CodexConnectorProcess::shared();
    // Looked up on each call instead of being kept as a reference, because the relaunch test
    // resets the shared store halfway through.
    CodexConnectionStore& store() { return CodexConnectionStore::shared(); }

    // Every status the store announces, in order.
    std::vector<std::string> statuses;
    // The callback reads the status at the moment of the announcement, so the recorded order is
    // right only if the store sets its status before it notifies.
    NotificationCenter::Subscription recording = NotificationCenter::defaultCenter().observe(
        CodexConnectionStore::changed, [this] { statuses.push_back(CodexConnectionStore::shared().status()); });

    // A successful run leaves two entries in `statuses`, starting and connected, which later
    // counts build on. The ASSERT macros return from this helper only, not from the test that
    // called it.
    void connectManaged() {
        ASSERT_EQ(test::await(store().connectManaged()), "");
        ASSERT_TRUE(store().isVerified());
    }
};

} // namespace

TEST_F(ConnectionStoreTest, AManagedConnectVerifiesSavesAndAnnounces) {
    EXPECT_EQ(store().status(), "Not connected");
    connectManaged();
    EXPECT_EQ(store().status(), "Connected \u00b7 Codex \u00b7 gpt-6-orvex");
    // The initial "Not connected" is a state that was read, not announced, so it has no entry
    // here.
    EXPECT_EQ(statuses, (std::vector<std::string>{"Starting Codex connector\u2026", "Connected \u00b7 Codex \u00b7 gpt-6-orvex"}));
    EXPECT_TRUE(store().managedFlag());
    EXPECT_NE(store().client(), nullptr);
    EXPECT_FALSE(store().isChecking());
    // Decoding the stored item and comparing it with the live connection shows that the record
    // survives the round trip through the keyring.
    auto saved = OrvexCodexConnection::decode(environment.keychain->items.at(CodexConnectionStore::key));
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(*saved, *store().connection());
}

TEST_F(ConnectionStoreTest, ASecondConnectWhileOneRunsChangesNothing) {
    auto first = store().connectManaged();
    bool firstDone = false;
    // The first connect stays in progress after `spawn` returns. Its callback writes to a local by
    // reference, so the test waits for `firstDone` before it ends.
    spawn(std::move(first), [&](std::exception_ptr) { firstDone = true; });
    EXPECT_TRUE(store().isChecking());
    // Returns an empty text without waiting for the first connect: the status read two lines
    // further on is still the starting one.
    EXPECT_EQ(test::await(store().connectManaged()), "");
    EXPECT_EQ(test::await(store().disconnect()), "");  // ignored while a connect runs
    EXPECT_EQ(store().status(), "Starting Codex connector\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return firstDone; }));
    // One connect makes two announcements, so a third would mean that the second connect or the
    // disconnect had done something.
    EXPECT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(store().isVerified());
}

TEST_F(ConnectionStoreTest, CheckWithNothingToCheckAsksToConnectFirst) {
    EXPECT_EQ(test::await(store().check()), "Click Connect Codex first.");
    EXPECT_EQ(store().status(), "Not connected");
    EXPECT_TRUE(statuses.empty());
    // The hint names the current provider, so the same call gives another text after the switch.
    AgentProvider::setCurrent(AgentProvider::claude);
    EXPECT_EQ(test::await(store().check()), "Click Connect Claude first.");
}

TEST_F(ConnectionStoreTest, DisconnectForgetsTheConnectionEverywhereAndStopsTheConnector) {
    connectManaged();
    // Taken while the connector runs, because the process group is looked up by this number after
    // the disconnect. The group may outlive the call briefly, hence the wait at the end.
    int pid = connector.processID();
    EXPECT_EQ(test::await(store().disconnect()), "");
    EXPECT_EQ(store().status(), "Not connected");
    EXPECT_EQ(store().client(), nullptr);
    EXPECT_FALSE(store().managedFlag());
    EXPECT_EQ(environment.keychain->items.count(CodexConnectionStore::key), 0u);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !test::groupExists(pid); }));
}

TEST_F(ConnectionStoreTest, AKeyringFailureOnDisconnectChangesNothing) {
    connectManaged();
    // Set only after the connect, which needs a working keyring to save its record. A refused
    // delete must leave the connection verified and the connector running, so neither may be given
    // up before the keyring has agreed.
    environment.keychain->failWith = KeychainBackend::Failure{5, "locked"};
    EXPECT_EQ(test::await(store().disconnect()), "delete failed: status 5 (locked)");
    EXPECT_TRUE(store().isVerified());
    EXPECT_TRUE(connector.isRunning());
    environment.keychain->failWith.reset();
}

TEST_F(ConnectionStoreTest, AConnectionTheKeyringCannotKeepSaysWhatHappenedAndWhatToDo) {
    // Set before the connect, so the connector itself can start and it is the saving that fails.
    environment.keychain->failWith =
        KeychainBackend::Failure{19, "Object does not exist at path \u201c/org/freedesktop/secrets/collection/login\u201d"};
    const std::string expected =
        "Could not save the connection in the keyring (Object does not exist at path "
        "\u201c/org/freedesktop/secrets/collection/login\u201d). Make sure a keyring such as GNOME Keyring (package "
        "gnome-keyring) is running and unlocked, then click Connect again.";
    EXPECT_EQ(test::await(store().connectManaged()), expected);
    EXPECT_EQ(store().status(), expected);
    // The keyring's own words are quoted but its number is left out, unlike the disconnect error,
    // which shows "status 5".
    EXPECT_EQ(store().status().find("status 19"), std::string::npos);
    EXPECT_FALSE(store().isVerified());
    environment.keychain->failWith.reset();
}

TEST_F(ConnectionStoreTest, TheConnectorExitingByItselfIsReported) {
    connectManaged();
    ::kill(connector.processID(), SIGKILL);
    // The kill comes from outside the store, so no call returns its result. The store notices on
    // the main loop and drops the verified state.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().isVerified(); }));
    EXPECT_EQ(store().status(), "Codex connector stopped. Click Connect to reconnect.");
    EXPECT_EQ(store().client(), nullptr);
    EXPECT_FALSE(connector.runDirectory().has_value());
    EXPECT_EQ(environment.keychain->items.count(CodexConnectionStore::key), 1u) << "the saved record stays";
}

TEST_F(ConnectionStoreTest, ChangingTheModelReconnectsAManagedConnection) {
    connectManaged();
    // Drops the two entries of the first connect, so that the list below holds the reconnect
    // alone.
    statuses.clear();
    // The spaces around the name are trimmed before it is used: the final status shows "gpt-next"
    // without them.
    AgentProvider(AgentProvider::codex).setModel(" gpt-next ");
    store().agentConfigurationChanged();
    // The change is handled in the background. The longer limit leaves room for one connector to
    // stop and another to start.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().isVerified() && !store().isChecking(); }, std::chrono::seconds(30)));
    EXPECT_EQ(statuses, (std::vector<std::string>{"Not connected", "Starting Codex connector\u2026",
                                                  "Connected \u00b7 Codex \u00b7 gpt-next"}));
}

TEST_F(ConnectionStoreTest, AFailedManagedConnectStopsTheConnectorAndKeepsTheFlag) {
    connectManaged();
    test::EnvOverride node("VANTORA_NODE_BINARY", "/nonexistent/node");
    // Forces a new start. With an unchanged model the running connector would be reused and the
    // missing runtime would never come up.
    AgentProvider(AgentProvider::codex).setModel("other");
    EXPECT_EQ(test::await(store().check()), BundledTools::missingRuntimeText("/nonexistent/node"));
    EXPECT_EQ(store().status(), BundledTools::missingRuntimeText("/nonexistent/node"));
    EXPECT_FALSE(store().connection().has_value());
    // The flag outlives the failure, so the connection still counts as managed although there is
    // no connection record now.
    EXPECT_TRUE(store().managedFlag());
    EXPECT_FALSE(connector.isRunning());
}

TEST_F(ConnectionStoreTest, AManualConnectReplacesTheOwnConnector) {
    connectManaged();
    // A copy, since the connect below replaces the store's own connection.
    auto record = *store().connection();
    // Verified while the own connector still answers; then the own connector is stopped.
    EXPECT_EQ(test::await(store().connect(record)), "");
    EXPECT_FALSE(store().managedFlag());
    EXPECT_FALSE(connector.isRunning());
    // The last entry is the outcome, so the one before it is the announcement of the check.
    EXPECT_EQ(statuses[statuses.size() - 2], "Checking local connector\u2026");
}

TEST_F(ConnectionStoreTest, ARelaunchRestoresTheSavedConnectionFromTheKeyring) {
    connectManaged();
    auto saved = *store().connection();
    // Stopping the connector directly keeps the saved record and the managed flag. `disconnect`
    // would delete both, and there would be nothing to restore.
    connector.stop();  // the app quits
    CodexConnectionStore::resetSharedForTesting();
    // The new store has read the record from the keyring and offers a client for it, but claims
    // nothing about whether the old connector still answers.
    EXPECT_EQ(store().status(), "Saved \u00b7 connection not checked");
    EXPECT_EQ(*store().connection(), saved);
    EXPECT_NE(store().client(), nullptr);
    EXPECT_FALSE(store().isVerified());
    store().restoreManagedConnection();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().isVerified(); }, std::chrono::seconds(30)));
    EXPECT_EQ(store().status(), "Connected \u00b7 Codex \u00b7 gpt-6-orvex");
    EXPECT_TRUE(connector.isRunning());
    EXPECT_NE(store().connection()->token, saved.token) << "a fresh connector, a fresh token";
}

TEST_F(ConnectionStoreTest, ASavedRecordThatIsNotValidIsIgnoredAndKept) {
    // Stored before the test first asks for the store. The record is readable JSON with a
    // malformed token, so it is the validation that turns it down, and the entry is not deleted.
    environment.keychain->items[CodexConnectionStore::key] =
        R"({"version": 1, "url": "http://127.0.0.1:4000/", "token": "not-hex"})";
    EXPECT_EQ(store().status(), "Not connected");
    EXPECT_FALSE(store().connection().has_value());
    EXPECT_EQ(environment.keychain->items.count(CodexConnectionStore::key), 1u);
}

TEST_F(ConnectionStoreTest, AFailedRestoreAtLaunchSaysSoAndLogs) {
    // The flag alone is enough to trigger a restore: no record is saved here.
    Defaults::standard().set(CodexConnectionStore::managedKey, true);
    test::EnvOverride node("VANTORA_NODE_BINARY", "/nonexistent/node");
    std::vector<std::string> log;
    Log::setSink([&](const LogRecord& record) { log.push_back(record.message); });
    store().restoreManagedConnection();
    // Not checking is also the state before a restore gets going, so the wait asks for three
    // announcements as well before the final text is read.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().isChecking() && statuses.size() >= 3; }));
    // The sink captures the local `log` by reference, so it is removed before that goes out of
    // scope.
    Log::setSink(nullptr);
    EXPECT_EQ(store().status(), "Could not reconnect Codex at launch: " +
                                    BundledTools::missingRuntimeText("/nonexistent/node") + " Click Connect to retry.");
    EXPECT_NE(std::find(log.begin(), log.end(),
                        "Codex connector restore failed: " + BundledTools::missingRuntimeText("/nonexistent/node")),
              log.end());
}

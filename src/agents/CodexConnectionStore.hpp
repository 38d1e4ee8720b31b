#pragma once
// The single source of truth about the connection to the local connector: whether there is
// one, whether it was verified, the one status line for the user and the client the review
// features use. A managed connection starts the app's own connector; a manual one verifies a
// given record. A verified record is saved in the keyring so the next launch knows it. Every
// change is announced with "VantoraCodexConnectionChanged". Main thread only.

#include "agents/OrvexCodexClient.hpp"
#include "platform/Keychain.hpp"
#include "platform/Task.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantora {

class CodexConnectionStore {
public:
    static constexpr const char* changed = "VantoraCodexConnectionChanged";
    static constexpr const char* key = "codex_connector_connection";
    static constexpr const char* managedKey = "vantora.managedCodexConnection";

    static CodexConnectionStore& shared();
    // Tests: the next use makes a fresh store, as at launch (reads the keyring again).
    static void resetSharedForTesting();
    // "XCTestConfigurationFilePath" in the environment, read once: no keyring read at creation
    // and no restore at launch.
    static bool isTestHost();

    const std::shared_ptr<OrvexCodexClient>& client() const { return client_; }
    const std::string& status() const { return status_; }
    bool isChecking() const { return isChecking_; }
    bool isVerified() const { return isVerified_; }
    const std::optional<OrvexCodexConnection>& connection() const { return connection_; }

    // Start the app's own connector and verify it. Returns at once while a connect runs.
    Task<void> connectManaged();
    // Verify a given record as a manual connection. Returns at once while a connect runs.
    Task<void> connect(OrvexCodexConnection connection);
    // Verify again whatever is current; throws "Click Connect <name> first." without one.
    Task<void> check();
    // Forget the connection everywhere; throws ConnectionSettingsError carrying the keyring's
    // description when the saved record cannot be deleted. Ignored while a connect or another
    // disconnect runs (connects are ignored while the keyring deletes the record).
    Task<void> disconnect();
    // The saved record is read from the keyring when the store is made; this is true until
    // that read has answered (the store works meanwhile: a connect or restore does not wait).
    bool isReadingSavedRecord() const { return readingSaved_; }
    void agentConfigurationChanged();
    void restoreManagedConnection();
    void managedConnectorStopped();
    std::shared_ptr<OrvexCodexClient> makeClient() const;

    bool managedFlag() const;

    // What the user reads when a verified connection cannot be kept in the keyring.
    static std::string keyringSaveFailureText(const KeychainError& error);

private:
    CodexConnectionStore();
    Task<void> readSavedRecord();
    // Every change of the connection after creation: a saved record read late changes nothing.
    void touch() { touched_ = true; }
    Task<void> establish(OrvexCodexConnection record);
    void notify();
    void setManagedFlag(bool managed);
    std::string connectedStatus() const;

    std::shared_ptr<OrvexCodexClient> client_;
    std::string status_ = "Not connected";
    bool isChecking_ = false;
    bool isVerified_ = false;
    std::optional<OrvexCodexConnection> connection_;
    bool readingSaved_ = false;
    bool constructing_ = false;
    bool touched_ = false;
    bool disconnecting_ = false;
    Lifetime lifetime_;
};

// The text a caller shows for an error thrown by the store's operations.
std::string userFacingDescription(const std::exception_ptr& error);

} // namespace vantora

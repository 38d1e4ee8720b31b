// The keyring layer against a real Secret Service: a private session bus of the test's own
// (no service activation) with gnome-keyring-daemon started on it, unlocked with a throwaway
// password, its keyrings in the test's temporary folder. Each test is its own process, so the
// bus address is set before anything in the process connects.

#include "platform/Keychain.hpp"
#include "support/ResultOf.hpp"
#include "AgentsTestSupport.hpp"
#include "KeyringDaemon.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace vantora;
namespace fs = std::filesystem;


TEST(KeyringIntegration, SecretsRoundTripThroughARealKeyringDaemon) {
    test::TemporaryFolder tmp;
    test::EnvOverride home("HOME", tmp.path().string());
    test::EnvOverride data("XDG_DATA_HOME", (tmp.path() / "data").string());
    test::EnvOverride runtime("XDG_RUNTIME_DIR", (tmp.path() / "run").string());
    fs::create_directories(tmp.path() / "run");
    ::chmod((tmp.path() / "run").c_str(), 0700);
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());

    test::KeyringDaemon keyring(bus.address(), tmp.path() / "data", tmp.path() / "run");
    ASSERT_TRUE(keyring.ready());

    KeychainHelper::setBackendForTesting(nullptr);  // the Secret Service
    // The daemon may still be setting up its default collection.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !test::resultOf(KeychainHelper::save("gh_token", "ghp_first")).has_value(); }));
    EXPECT_EQ(std::get<std::string>(test::resultOf(KeychainHelper::load("gh_token"))), "ghp_first");
    EXPECT_FALSE(test::resultOf(KeychainHelper::save("gh_token", "ghp_second")).has_value());
    EXPECT_EQ(std::get<std::string>(test::resultOf(KeychainHelper::load("gh_token"))), "ghp_second");
    EXPECT_TRUE(std::get<bool>(test::resultOf(KeychainHelper::contains("gh_token"))));
    EXPECT_EQ(std::get<bool>(test::resultOf(KeychainHelper::contains("api_openai_key"))), false);
    EXPECT_FALSE(test::resultOf(KeychainHelper::save("codex_connector_connection", "")).has_value());
    EXPECT_EQ(std::get<std::string>(test::resultOf(KeychainHelper::load("codex_connector_connection"))), "");
    EXPECT_FALSE(test::resultOf(KeychainHelper::remove("gh_token")).has_value());
    EXPECT_FALSE(test::resultOf(KeychainHelper::remove("gh_token")).has_value()) << "deleting an absent item succeeds";
    auto gone = test::resultOf(KeychainHelper::load("gh_token"));
    ASSERT_TRUE(std::holds_alternative<KeychainError>(gone));
    EXPECT_EQ(std::get<KeychainError>(gone).description(), "item not found");

    // The secret is in the daemon's keyring file, never in a file of ours in clear.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(test::readFile(entry.path()).find("ghp_second"), std::string::npos) << entry.path();
    }
}

TEST(KeyringIntegration, WithoutAKeyringSavingFailsWithAClearErrorAndNothingIsWritten) {
    test::TemporaryFolder tmp;
    test::EnvOverride home("HOME", tmp.path().string());
    test::PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    KeychainHelper::setBackendForTesting(nullptr);
    auto failure = test::resultOf(KeychainHelper::save("gh_token", "ghp_secret"));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, KeychainError::Kind::osStatus);
    EXPECT_EQ(failure->description().rfind("save failed: status ", 0), 0u) << failure->description();
    EXPECT_EQ(failure->description().find("ghp_secret"), std::string::npos);
    std::cout << "without a keyring: " << failure->description() << "\n";
    auto load = test::resultOf(KeychainHelper::load("gh_token"));
    ASSERT_TRUE(std::holds_alternative<KeychainError>(load));
    EXPECT_EQ(std::get<KeychainError>(load).kind, KeychainError::Kind::osStatus);
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(test::readFile(entry.path()).find("ghp_secret"), std::string::npos);
        }
    }
}

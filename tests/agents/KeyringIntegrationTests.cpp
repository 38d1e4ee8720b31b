// The keyring layer against a real Secret Service: a private session bus of the test's own
// (no service activation) with gnome-keyring-daemon started on it, unlocked with a throwaway
// password, its keyrings in the test's temporary folder. Each test is its own process, so the
// bus address is set before anything in the process connects.

#include "platform/Keychain.hpp"
#include "AgentsTestSupport.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const fs::path& folder) {
        fs::create_directories(folder);
        socket_ = folder / "bus";
        auto config = folder / "session.conf";
        test::writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n");
        GError* error = nullptr;
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "dbus-daemon", "--nofork",
                                   ("--config-file=" + config.string()).c_str(), nullptr);
        if (!daemon_) {
            test::reportFailure(std::string("dbus-daemon did not start: ") + (error ? error->message : "?"));
            if (error) g_error_free(error);
            return;
        }
        address_ = "unix:path=" + socket_.string();
        ready_ = test::runMainLoopUntil([this] { return fs::exists(socket_); });
    }
    ~PrivateSessionBus() {
        if (daemon_) {
            g_subprocess_send_signal(daemon_, SIGTERM);
            g_subprocess_wait(daemon_, nullptr, nullptr);
            g_object_unref(daemon_);
        }
    }
    bool ready() const { return ready_; }
    const std::string& address() const { return address_; }

private:
    fs::path socket_;
    GSubprocess* daemon_ = nullptr;
    std::string address_;
    bool ready_ = false;
};

bool nameHasOwner(const std::string& address, const char* name) {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(), static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        if (error) g_error_free(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                  G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool owned = false;
    if (reply) {
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_object_unref(connection);
    return owned;
}

} // namespace

TEST(KeyringIntegration, SecretsRoundTripThroughARealKeyringDaemon) {
    test::TemporaryFolder tmp;
    test::EnvOverride home("HOME", tmp.path().string());
    test::EnvOverride data("XDG_DATA_HOME", (tmp.path() / "data").string());
    test::EnvOverride runtime("XDG_RUNTIME_DIR", (tmp.path() / "run").string());
    fs::create_directories(tmp.path() / "run");
    ::chmod((tmp.path() / "run").c_str(), 0700);
    PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());

    GError* error = nullptr;
    auto* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE);
    GSubprocess* keyring = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--foreground",
                                                       "--unlock", "--components=secrets", nullptr);
    g_object_unref(launcher);
    ASSERT_NE(keyring, nullptr) << (error ? error->message : "");
    // The throwaway password of the login keyring it creates, then end of input.
    GOutputStream* input = g_subprocess_get_stdin_pipe(keyring);
    g_output_stream_write_all(input, "throwaway\n", 10, nullptr, nullptr, nullptr);
    g_output_stream_close(input, nullptr, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return nameHasOwner(bus.address(), "org.freedesktop.secrets"); }));

    KeychainHelper::setBackendForTesting(nullptr);  // the Secret Service
    // The daemon may still be setting up its default collection.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !KeychainHelper::save("gh_token", "ghp_first").has_value(); }));
    EXPECT_EQ(std::get<std::string>(KeychainHelper::load("gh_token")), "ghp_first");
    EXPECT_FALSE(KeychainHelper::save("gh_token", "ghp_second").has_value());
    EXPECT_EQ(std::get<std::string>(KeychainHelper::load("gh_token")), "ghp_second");
    EXPECT_TRUE(std::get<bool>(KeychainHelper::contains("gh_token")));
    EXPECT_EQ(std::get<bool>(KeychainHelper::contains("api_openai_key")), false);
    EXPECT_FALSE(KeychainHelper::save("codex_connector_connection", "").has_value());
    EXPECT_EQ(std::get<std::string>(KeychainHelper::load("codex_connector_connection")), "");
    EXPECT_FALSE(KeychainHelper::remove("gh_token").has_value());
    EXPECT_FALSE(KeychainHelper::remove("gh_token").has_value()) << "deleting an absent item succeeds";
    auto gone = KeychainHelper::load("gh_token");
    ASSERT_TRUE(std::holds_alternative<KeychainError>(gone));
    EXPECT_EQ(std::get<KeychainError>(gone).description(), "item not found");

    // The secret is in the daemon's keyring file, never in a file of ours in clear.
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        if (!entry.is_regular_file()) continue;
        EXPECT_EQ(test::readFile(entry.path()).find("ghp_second"), std::string::npos) << entry.path();
    }
    g_subprocess_send_signal(keyring, SIGTERM);
    g_subprocess_wait(keyring, nullptr, nullptr);
    g_object_unref(keyring);
}

TEST(KeyringIntegration, WithoutAKeyringSavingFailsWithAClearErrorAndNothingIsWritten) {
    test::TemporaryFolder tmp;
    test::EnvOverride home("HOME", tmp.path().string());
    PrivateSessionBus bus(tmp.path() / "bus");
    ASSERT_TRUE(bus.ready());
    test::EnvOverride address("DBUS_SESSION_BUS_ADDRESS", bus.address());
    KeychainHelper::setBackendForTesting(nullptr);
    auto failure = KeychainHelper::save("gh_token", "ghp_secret");
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->kind, KeychainError::Kind::osStatus);
    EXPECT_EQ(failure->description().rfind("save failed: status ", 0), 0u) << failure->description();
    EXPECT_EQ(failure->description().find("ghp_secret"), std::string::npos);
    std::cout << "without a keyring: " << failure->description() << "\n";
    auto load = KeychainHelper::load("gh_token");
    ASSERT_TRUE(std::holds_alternative<KeychainError>(load));
    EXPECT_EQ(std::get<KeychainError>(load).kind, KeychainError::Kind::osStatus);
    for (const auto& entry : fs::recursive_directory_iterator(tmp.path())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(test::readFile(entry.path()).find("ghp_secret"), std::string::npos);
        }
    }
}

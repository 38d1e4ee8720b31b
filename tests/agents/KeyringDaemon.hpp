/*
 * Starts real daemons as child processes for tests that need a session bus and a Secret Service.
 * The bus comes first, since its address is what the keyring daemon and the tests connect to;
 * nameHasOwner() then tells when a service has claimed its name there. Constructors run the main
 * loop until the daemon is up and do not throw when it fails to start, so a test has to check
 * ready() before going on. Declare the bus before whatever uses it, so that it is destroyed last.
 */
#pragma once
// A private session bus of a test's own (no service activation, so nothing starts behind the
// test's back) and a gnome-keyring-daemon on it, unlocked with a throwaway password.

#include "support/TestSupport.hpp"

#include <gio/gio.h>

#include <csignal>
#include <filesystem>
#include <string>

namespace vantora::test {

namespace fs = std::filesystem;

class PrivateSessionBus {
public:
    explicit PrivateSessionBus(const fs::path& folder) {
        fs::create_directories(folder);
        // Keep the folder's path short: a Unix socket path has room for only about 108 bytes on
        // Linux.
        socket_ = folder / "bus";
        auto config = folder / "session.conf";
        test::writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                "<busconfig><type>session</type><listen>unix:path=" + socket_.string() +
                                    "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n");
        GError* error = nullptr;
        // Without --nofork the daemon could put itself in the background, and the signal and wait
        // in the destructor would then reach the wrong process.
        daemon_ = g_subprocess_new(G_SUBPROCESS_FLAGS_NONE, &error, "dbus-daemon", "--nofork",
                                   ("--config-file=" + config.string()).c_str(), nullptr);
        if (!daemon_) {
            test::reportFailure(std::string("dbus-daemon did not start: ") + (error ? error->message : "?"));
            if (error) g_error_free(error);
            return;
        }
        address_ = "unix:path=" + socket_.string();
        // The socket file appears when the daemon begins to listen, so its existence serves as the
        // sign that clients can connect.
        ready_ = test::runMainLoopUntil([this] { return fs::exists(socket_); });
    }
    ~PrivateSessionBus() {
        if (daemon_) {
            g_subprocess_send_signal(daemon_, SIGTERM);
            // Waiting after the signal reaps the child and makes sure it is gone before the test's
            // folder is removed.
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

// Opens a connection of its own for each call rather than the process's shared one, so polling
// leaves that untouched. A failed connection or call counts as "not owned", which lets callers
// repeat it while a service is still starting. The message bus flag makes GIO send the Hello call
// a bus expects first.
inline bool nameHasOwner(const std::string& address, const char* name) {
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
        // GVariant writes a gboolean, which is an int; passing the address of a C++ bool would
        // overwrite the memory next to it.
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value;
        g_variant_unref(reply);
    }
    g_object_unref(connection);
    return owned;
}


// gnome-keyring-daemon with only its secrets component, on the given bus, its keyrings in
// $XDG_DATA_HOME/keyrings of the environment it is given.
class KeyringDaemon {
public:
    KeyringDaemon(const std::string& busAddress, const fs::path& dataHome, const fs::path& runtimeDir) {
        fs::create_directories(runtimeDir);
        ::chmod(runtimeDir.c_str(), 0700);
        // The pipe is needed because --unlock reads the password from standard input. The
        // variables set here reach only the child and leave the test's own environment alone.
        auto* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_STDIN_PIPE);
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_DATA_HOME", dataHome.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "XDG_RUNTIME_DIR", runtimeDir.c_str(), TRUE);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawn(launcher, &error, "gnome-keyring-daemon", "--foreground", "--unlock",
                                               "--components=secrets", nullptr);
        g_object_unref(launcher);
        if (!process_) {
            reportFailure(std::string("gnome-keyring-daemon did not start: ") + (error ? error->message : "?"));
            if (error) g_error_free(error);
            return;
        }
        GOutputStream* input = g_subprocess_get_stdin_pipe(process_);
        // The 10 bytes are the nine letters and the newline. Closing the pipe afterwards gives the
        // daemon its end of input; the stream belongs to the process object and is not released
        // here.
        g_output_stream_write_all(input, "throwaway\n", 10, nullptr, nullptr, nullptr);
        g_output_stream_close(input, nullptr, nullptr);
        // Owning the name does not mean the default collection is set up, so a first save may
        // still fail and need repeating even when ready() is true.
        ready_ = runMainLoopUntil([&] { return nameHasOwner(busAddress, "org.freedesktop.secrets"); });
    }
    ~KeyringDaemon() {
        if (process_) {
            g_subprocess_send_signal(process_, SIGTERM);
            g_subprocess_wait(process_, nullptr, nullptr);
            g_object_unref(process_);
        }
    }
    // A copy would hold the same process pointer, and both destructors would signal and release
    // it.
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;
    bool ready() const { return ready_; }

private:
    GSubprocess* process_ = nullptr;
    bool ready_ = false;
};

} // namespace vantora::test

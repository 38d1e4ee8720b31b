// A Secret Service stand-in for the keyring tests: owns "org.freedesktop.secrets" on the bus
// named by DBUS_SESSION_BUS_ADDRESS and answers no call the way a keyring stuck behind an
// unlock prompt that cannot show answers none.
//
//   fake-secret-service hang             every call is left unanswered
//   fake-secret-service refuse <ms>      every call is refused after <ms> milliseconds
//                                        ("org.freedesktop.DBus.Error.AccessDenied")
//
// Each call's member name is appended, one a line, to the file named by
// FAKE_SECRET_SERVICE_LOG when it is set. Ends on TERM or INT.

#include <gio/gio.h>
#include <glib-unix.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct Settings {
    bool refuse = false;
    unsigned delay = 0;
    std::string log;
};

Settings settings;

void note(const char* member) {
    if (settings.log.empty()) return;
    if (FILE* file = std::fopen(settings.log.c_str(), "a")) {
        std::fprintf(file, "%s\n", member ? member : "?");
        std::fclose(file);
    }
}

struct Pending {
    GDBusConnection* connection;
    GDBusMessage* call;
};

gboolean refuseLater(gpointer data) {
    auto* pending = static_cast<Pending*>(data);
    GDBusMessage* reply = g_dbus_message_new_method_error(pending->call, "org.freedesktop.DBus.Error.AccessDenied",
                                                          "The keyring refused the request");
    g_dbus_connection_send_message(pending->connection, reply, G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    g_object_unref(reply);
    g_object_unref(pending->call);
    g_object_unref(pending->connection);
    delete pending;
    return G_SOURCE_REMOVE;
}

// Runs on GDBus's own thread for every message: calls to us go no further.
GDBusMessage* filter(GDBusConnection* connection, GDBusMessage* message, gboolean incoming, gpointer) {
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) return message;
    const char* destination = g_dbus_message_get_destination(message);
    const char* interface = g_dbus_message_get_interface(message);
    if (interface && std::strcmp(interface, "org.freedesktop.DBus") == 0) return message;
    if (destination && std::strcmp(destination, "org.freedesktop.DBus") == 0) return message;
    note(g_dbus_message_get_member(message));
    if (settings.refuse) {
        auto* pending = new Pending{G_DBUS_CONNECTION(g_object_ref(connection)), G_DBUS_MESSAGE(g_object_ref(message))};
        GSource* source = g_timeout_source_new(settings.delay);
        g_source_set_callback(source, refuseLater, pending, nullptr);
        g_source_attach(source, nullptr);
        g_source_unref(source);
    }
    g_object_unref(message);
    return nullptr;
}

gboolean quit(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "hang") != 0 && std::strcmp(argv[1], "refuse") != 0)) {
        std::fprintf(stderr, "usage: fake-secret-service hang | refuse <milliseconds>\n");
        return 2;
    }
    settings.refuse = std::strcmp(argv[1], "refuse") == 0;
    if (settings.refuse) settings.delay = argc > 2 ? static_cast<unsigned>(std::strtoul(argv[2], nullptr, 10)) : 0;
    if (const char* log = std::getenv("FAKE_SECRET_SERVICE_LOG")) settings.log = log;

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "fake-secret-service: no bus: %s\n", error ? error->message : "?");
        return 1;
    }
    g_dbus_connection_add_filter(bus, filter, nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.secrets", 4u /* do not queue */),
                                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!owned) {
        std::fprintf(stderr, "fake-secret-service: name not owned: %s\n", error ? error->message : "?");
        return 1;
    }
    g_variant_unref(owned);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_unix_signal_add(SIGINT, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    g_object_unref(bus);
    return 0;
}

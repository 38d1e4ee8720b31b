// The app binary as a user starts it: single instance, files handed to the running instance,
// and clear failures when something it needs is missing.

#include "support/TestSupport.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Without VANTORA_BINARY_DIR the path is relative, so the tests must then run from the folder that
// holds "build".
std::string appBinary() {
    const char* dir = std::getenv("VANTORA_BINARY_DIR");
    return std::string(dir ? dir : "build") + "/src/vantora";
}

struct RunResult {
    // Stays -1 when the app could not be started or was ended by a signal, so it can't be mistaken
    // for an exit status.
    int status = -1;
    std::string output;
};

// Runs the app to its end and blocks meanwhile; this program's default main loop does not turn.
// The variables in `env` are added to the inherited environment, and error output is merged into
// `output`, so messages are found whichever stream they went to.
RunResult runApp(const std::vector<std::string>& args, const std::vector<std::pair<std::string, std::string>>& env) {
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    for (const auto& [name, value] : env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    std::vector<const char*> argv{appBinary().c_str()};
    const std::string binary = appBinary();
    argv[0] = binary.c_str();
    for (const auto& a : args) argv.push_back(a.c_str());
    // The launcher reads up to a null pointer. The array only borrows its strings, from `args` and
    // `binary`, which both outlive the call.
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    RunResult result;
    if (!process) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return result;
    }
    char* out = nullptr;
    // Collects the output until the process has terminated, which the exit queries below require.
    g_subprocess_communicate_utf8(process, nullptr, nullptr, &out, nullptr, &error);
    result.output = out ? out : "";
    g_free(out);
    result.status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    g_object_unref(process);
    return result;
}

} // namespace

TEST(ApplicationProcess, AMissingResourcesFolderOrDisplayGivesOneClearMessage) {
    // Each missing need has its own exit status, 2 for the resources and 3 for the display, so a
    // script can tell them apart without reading the message.
    const auto noResources = runApp({}, {{"VANTORA_RESOURCES_DIR", "/nonexistent/vantora-resources"}});
    EXPECT_EQ(noResources.status, 2);
    EXPECT_NE(noResources.output.find("cannot find its resources folder"), std::string::npos) << noResources.output;
    EXPECT_NE(noResources.output.find("/nonexistent/vantora-resources"), std::string::npos);

    // Both variables are blanked, since GTK could otherwise still connect through the other one.
    const auto noDisplay = runApp({}, {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}});
    EXPECT_EQ(noDisplay.status, 3);
    EXPECT_NE(noDisplay.output.find("needs a graphical display"), std::string::npos) << noDisplay.output;
}

TEST(ApplicationProcess, ASecondLaunchHandsItsFilesToTheRunningInstance) {
    // A bus of this test's own, so no other instance of the app (another test, a user's session)
    // can answer for the application id; both launches below inherit it.
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    GTestDBus* bus = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus);  // it unsets DISPLAY; the app needs it back
    if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
    // Takes the bus down on every way out, including the early return of a failed ASSERT.
    struct BusDown {
        GTestDBus* bus;
        ~BusDown() {
            g_test_dbus_down(bus);
            g_object_unref(bus);
        }
    } busDown{bus};
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    // GLib drops debug and info messages by default, and this test follows the first instance by
    // its log lines.
    g_subprocess_launcher_setenv(launcher, "G_MESSAGES_DEBUG", "all", TRUE);
    g_subprocess_launcher_setenv(launcher, "VANTORA_LOG_PRIVATE", "1", TRUE);
    const std::string binary = appBinary();
    const char* argv[] = {binary.c_str(), nullptr};
    GError* error = nullptr;
    GSubprocess* first = g_subprocess_launcher_spawnv(launcher, argv, &error);
    g_object_unref(launcher);
    ASSERT_NE(first, nullptr) << (error ? error->message : "");

    // Read the first instance's log as it comes.
    GDataInputStream* lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(first));
    std::string log;
    bool reading = false;
    // Turns the main loop until the collected log contains `needle`, for at most 20 seconds. The
    // whole log is searched each time, so a line that arrived during an earlier wait still counts.
    auto readUntil = [&](const std::string& needle) {
        return vantora::test::runMainLoopUntil(
            [&] {
                // A stream allows one pending read at a time, so the next starts only after the
                // callback has cleared `reading`. A read may still be pending when this returns,
                // and the next call then carries on with it.
                if (!reading) {
                    reading = true;
                    g_data_input_stream_read_line_async(
                        lines, G_PRIORITY_DEFAULT, nullptr,
                        [](GObject* source, GAsyncResult* res, gpointer data) {
                            auto* state = static_cast<std::pair<std::string*, bool*>*>(data);
                            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, nullptr, nullptr);
                            // A null line means the end of the stream or an error; nothing is
                            // added, but `reading` is still cleared.
                            if (line) {
                                *state->first += line;
                                *state->first += "\n";
                                g_free(line);
                            }
                            *state->second = false;
                            // The pair is allocated for each read, because the callback can run
                            // after the call that started it has returned.
                            delete state;
                        },
                        new std::pair<std::string*, bool*>(&log, &reading));
                }
                return log.find(needle) != std::string::npos;
            },
            std::chrono::seconds(20));
    };
    ASSERT_TRUE(readUntil("launch finished")) << log;

    vantora::test::TemporaryFolder tmp;
    // The project is never written: what counts is that its path arrives, and the space shows that
    // it arrives in one piece.
    const std::string project = (tmp.path() / "Handed Over.vantora").string();
    // The first instance keeps running while this blocks; what it logs waits in the pipe for the
    // next readUntil.
    const auto second = runApp({project}, {});
    EXPECT_EQ(second.status, 0) << second.output;
    EXPECT_TRUE(readUntil("open file " + project)) << log;
    // Equal first and last positions mean that the line occurs exactly once.
    EXPECT_EQ(log.find("launch finished"), log.rfind("launch finished")) << "only one instance launched";

    // Ending the process closes its end of the pipe, which lets the pending read finish; its
    // callback writes to `log` and `reading`, locals of this test.
    g_subprocess_send_signal(first, SIGTERM);
    g_subprocess_wait(first, nullptr, nullptr);
    // Let the pending read finish before its state goes away.
    EXPECT_TRUE(vantora::test::runMainLoopUntil([&] { return !reading; }, std::chrono::seconds(10)));
    g_object_unref(lines);
    g_object_unref(first);
}

// The built app as a user runs it, with a scratch home and projects folder, against what has
// ended or hung it before: a file name that is not UTF-8 handed to a running instance, a FIFO
// in the projects folder, and quitting while an alert is open.

#include "model/DocumentPackage.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace vantora;

namespace {

std::string appBinary() {
    const char* dir = std::getenv("VANTORA_BINARY_DIR");
    return std::string(dir ? dir : "build") + "/src/vantora";
}

void writeProject(const fs::path& path, const std::string& name) {
    auto payload = DocumentPayload::empty();
    payload.name = name;
    auto wrapper = DocumentPackage::wrapper(payload, nullptr);
    ASSERT_TRUE(wrapper.ok());
    ASSERT_TRUE(wrapper.value()->write(path));
}

// A scratch home, projects folder and bus; launches of the app inside them.
class ScratchSession {
public:
    ScratchSession() {
        const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
        bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
        g_test_dbus_up(bus_);  // it unsets DISPLAY; the app needs it back
        if (!display.empty()) setenv("DISPLAY", display.c_str(), 1);
        fs::create_directories(projects());
        fs::create_directories(tmp_.path() / "home");
    }
    ~ScratchSession() {
        g_test_dbus_down(bus_);
        g_object_unref(bus_);
    }
    fs::path projects() const { return tmp_.path() / "Projects"; }
    fs::path home() const { return tmp_.path() / "home"; }

    GSubprocessLauncher* launcher(bool captureOutput) const {
        auto* launcher = g_subprocess_launcher_new(captureOutput ? static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                                                 G_SUBPROCESS_FLAGS_STDERR_MERGE)
                                                                 : G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "HOME", home().c_str(), TRUE);
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            g_subprocess_launcher_setenv(launcher, name, (home() / name).c_str(), TRUE);
        }
        g_subprocess_launcher_setenv(launcher, "VANTORA_PROJECTS_DIR", projects().c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "G_MESSAGES_DEBUG", "all", TRUE);
        g_subprocess_launcher_setenv(launcher, "VANTORA_LOG_PRIVATE", "1", TRUE);
        return launcher;
    }

private:
    test::TemporaryFolder tmp_;
    GTestDBus* bus_ = nullptr;
};

// One running instance whose log is read as it comes.
class RunningApp {
public:
    RunningApp(const ScratchSession& session, const std::vector<std::string>& args) {
        GSubprocessLauncher* launcher = session.launcher(true);
        const std::string binary = appBinary();
        std::vector<const char*> argv{binary.c_str()};
        for (const auto& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (!process_) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            return;
        }
        lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
        state_ = std::make_shared<State>();
    }
    ~RunningApp() {
        if (!process_) return;
        if (!exited_) {
            g_subprocess_force_exit(process_);
            g_subprocess_wait(process_, nullptr, nullptr);
        }
        // Let a pending read finish before the stream goes.
        (void)test::runMainLoopUntil([&] { return !state_->reading; }, std::chrono::seconds(5));
        g_object_unref(lines_);
        g_object_unref(process_);
    }

    bool waitForLog(const std::string& needle, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        return test::runMainLoopUntil(
            [&] {
                readMore();
                return state_->log.find(needle) != std::string::npos;
            },
            timeout);
    }
    const std::string& log() const { return state_->log; }

    struct Exit {
        bool exited = false;    // ended by itself (not killed by a signal)
        int status = -1;        // its exit status
        int signal = 0;         // the signal that ended it
    };
    // Sends `signal` and waits for the end (at most `timeout`).
    Exit endWith(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
        g_subprocess_send_signal(process_, signal);
        bool done = false;
        g_subprocess_wait_async(
            process_, nullptr, [](GObject*, GAsyncResult*, gpointer data) { *static_cast<bool*>(data) = true; }, &done);
        const bool ended = test::runMainLoopUntil(
            [&] {
                readMore();
                return done;
            },
            timeout);
        Exit result;
        if (!ended) return result;
        exited_ = true;
        if (g_subprocess_get_if_exited(process_)) {
            result.exited = true;
            result.status = g_subprocess_get_exit_status(process_);
        } else if (g_subprocess_get_if_signaled(process_)) {
            result.signal = g_subprocess_get_term_sig(process_);
        }
        return result;
    }

private:
    struct State {
        std::string log;
        bool reading = false;
    };
    void readMore() {
        if (state_->reading) return;
        state_->reading = true;
        g_data_input_stream_read_line_async(
            lines_, G_PRIORITY_DEFAULT, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* state = static_cast<std::shared_ptr<State>*>(data);
                char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), res, nullptr, nullptr);
                if (line) {
                    (*state)->log += line;
                    (*state)->log += "\n";
                    g_free(line);
                }
                (*state)->reading = false;
                delete state;
            },
            new std::shared_ptr<State>(state_));
    }

    GSubprocess* process_ = nullptr;
    GDataInputStream* lines_ = nullptr;
    std::shared_ptr<State> state_;
    bool exited_ = false;
};

int runToEnd(const ScratchSession& session, const std::vector<std::string>& args) {
    GSubprocessLauncher* launcher = session.launcher(false);
    const std::string binary = appBinary();
    std::vector<const char*> argv{binary.c_str()};
    for (const auto& a : args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), nullptr);
    g_object_unref(launcher);
    if (!process) return -1;
    g_subprocess_wait(process, nullptr, nullptr);
    const int status = g_subprocess_get_if_exited(process) ? g_subprocess_get_exit_status(process) : -1;
    g_object_unref(process);
    return status;
}

} // namespace

TEST(ApplicationFaults, AFolderNameThatIsNotUTF8OpensInTheRunningInstanceAndNothingDies) {
    VANTORA_REQUIRE_DISPLAY();
    ScratchSession session;
    const fs::path odd = session.projects() / "bad\xff.vantora";
    writeProject(odd, "Odd bytes");
    RunningApp app(session, {odd.string()});
    ASSERT_TRUE(app.waitForLog("launch finished")) << app.log();
    ASSERT_TRUE(app.waitForLog("DocumentWindowController.showWindow")) << app.log();
    // A second launch hands the same kind of path to the running instance.
    const fs::path other = session.projects() / "other\xfe\xc3.vantora";
    writeProject(other, "Other bytes");
    EXPECT_EQ(runToEnd(session, {other.string()}), 0);
    EXPECT_TRUE(app.waitForLog("open file " + session.projects().string() + "/other")) << app.log();
    const auto end = app.endWith(SIGTERM);
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal << "\n" << app.log();
    EXPECT_EQ(end.status, 0);
    // Both paths are in the recent documents, byte for byte, in a form the defaults file can hold.
    const std::string defaults = test::readFile(session.home() / "XDG_CONFIG_HOME" / "vantora" / "defaults.json");
    EXPECT_NE(defaults.find("bad%FF.vantora"), std::string::npos) << defaults;
    EXPECT_NE(defaults.find("other%FE%C3.vantora"), std::string::npos) << defaults;
}

TEST(ApplicationFaults, FIFOsInTheProjectsFolderNeitherHangStartUpNorStopAQuit) {
    VANTORA_REQUIRE_DISPLAY();
    ScratchSession session;
    writeProject(session.projects() / "Real.vantora", "Real");
    ASSERT_EQ(::mkfifo((session.projects() / "Pipe.vantora").c_str(), 0600), 0);
    fs::create_directories(session.projects() / "Package.vantora");
    ASSERT_EQ(::mkfifo((session.projects() / "Package.vantora" / "document.json").c_str(), 0600), 0);
    RunningApp app(session, {});
    EXPECT_TRUE(app.waitForLog("launch finished", std::chrono::seconds(20))) << app.log();
    EXPECT_TRUE(app.waitForLog("showing project picker", std::chrono::seconds(20))) << app.log();
    const auto end = app.endWith(SIGTERM, std::chrono::seconds(20));
    EXPECT_TRUE(end.exited) << "still running or killed (signal " << end.signal << ")\n" << app.log();
    EXPECT_EQ(end.status, 0);
}

TEST(ApplicationFaults, QuittingWhileAnAlertIsOpenEndsCleanly) {
    VANTORA_REQUIRE_DISPLAY();
    ScratchSession session;
    const fs::path notAProject = session.projects() / "notes.txt";
    test::writeFile(notAProject, "not a project");
    for (int signal : {SIGTERM, SIGINT}) {
        RunningApp app(session, {notAProject.string()});
        // The refusal's alert opens in the same turn that logs the file.
        ASSERT_TRUE(app.waitForLog("open file " + notAProject.string())) << app.log();
        const auto end = app.endWith(signal);
        EXPECT_TRUE(end.exited) << "ended by signal " << end.signal << "\n" << app.log();
        EXPECT_EQ(end.status, 0);
        EXPECT_NE(app.log().find("alert shown"), std::string::npos) << app.log();
    }
}

// The built app as a user runs it, with a scratch home and projects folder, against what has
// ended or hung it before: a file name that is not UTF-8 handed to a running instance, a FIFO
// in the projects folder, and quitting while an alert is open.

#include "model/DocumentPackage.hpp"
#include "support/ChildProcess.hpp"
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

    // What a launch of the app inside the session is given.
    test::ChildProcess::Options options() const {
        test::ChildProcess::Options options;
        options.env = {{"HOME", home().string()},
                       {"VANTORA_PROJECTS_DIR", projects().string()},
                       {"G_MESSAGES_DEBUG", "all"},
                       {"VANTORA_LOG_PRIVATE", "1"}};
        for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            options.env.emplace_back(name, (home() / name).string());
        }
        return options;
    }
    std::vector<std::string> command(const std::vector<std::string>& args) const {
        std::vector<std::string> argv{appBinary()};
        argv.insert(argv.end(), args.begin(), args.end());
        return argv;
    }

private:
    test::TemporaryFolder tmp_;
    GTestDBus* bus_ = nullptr;
};

// One running instance of the app inside the session; its log is read as it comes.
class RunningApp : public test::ChildProcess {
public:
    RunningApp(const ScratchSession& session, const std::vector<std::string>& args)
        : test::ChildProcess(session.command(args), session.options()) {}
};

int runToEnd(const ScratchSession& session, const std::vector<std::string>& args) {
    test::ChildProcess process(session.command(args), session.options());
    return process.waitForExit(std::chrono::seconds(60)).status;
}

} // namespace

TEST(ApplicationFaults, AFolderNameThatIsNotUTF8OpensInTheRunningInstanceAndNothingDies) {
    VANTORA_REQUIRE_DISPLAY();
    ScratchSession session;
    const fs::path odd = session.projects() / "bad\xff.vantora";
    writeProject(odd, "Odd bytes");
    RunningApp app(session, {odd.string()});
    ASSERT_TRUE(app.waitForOutput("launch finished")) << app.output();
    ASSERT_TRUE(app.waitForOutput("DocumentWindowController.showWindow")) << app.output();
    // A second launch hands the same kind of path to the running instance.
    const fs::path other = session.projects() / "other\xfe\xc3.vantora";
    writeProject(other, "Other bytes");
    EXPECT_EQ(runToEnd(session, {other.string()}), 0);
    EXPECT_TRUE(app.waitForOutput("open file " + session.projects().string() + "/other")) << app.output();
    const auto end = app.endWith(SIGTERM);
    EXPECT_TRUE(end.exited) << "ended by signal " << end.signal << "\n" << app.output();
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
    EXPECT_TRUE(app.waitForOutput("launch finished", std::chrono::seconds(20))) << app.output();
    EXPECT_TRUE(app.waitForOutput("showing project picker", std::chrono::seconds(20))) << app.output();
    const auto end = app.endWith(SIGTERM, std::chrono::seconds(20));
    EXPECT_TRUE(end.exited) << "still running or killed (signal " << end.signal << ")\n" << app.output();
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
        ASSERT_TRUE(app.waitForOutput("open file " + notAProject.string())) << app.output();
        const auto end = app.endWith(signal);
        EXPECT_TRUE(end.exited) << "ended by signal " << end.signal << "\n" << app.output();
        EXPECT_EQ(end.status, 0);
        EXPECT_NE(app.output().find("alert shown"), std::string::npos) << app.output();
    }
}

// Nothing the app starts outlives it: a command line that ignores TERM, INT and HUP and leaves
// a daemon behind (a double fork into a new session, outside the process group) is ended as a
// whole when it is stopped, when the app quits through its normal path, and when the app is
// killed with SIGKILL. The app here is a stand-in that starts the command line as a managed
// server and as a device tool, as the app does.

#include "devserver/ServerProcess.hpp"

#include "support/ChildProcess.hpp"
#include "support/ProcessTree.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace vantora {
namespace {

using test::runMainLoopUntil;

// Leader (TERM, INT and HUP ignored, which its children inherit), a child of its own, and a
// daemon that double-forked and left the group and the session.
constexpr const char* stubbornTree = "trap '' TERM INT HUP; (setsid sh -c 'exec sleep 300' &); sleep 300 & wait";

// Each process's /proc/<pid>/stat (parent, group and session follow the state) and command
// line, for a failure message.
std::string commandLine(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    for (char& c : text)
        if (c == '\0') c = ' ';
    return text;
}

std::string describe(const std::vector<int>& pids) {
    std::string text;
    for (int pid : pids) {
        std::ifstream statFile("/proc/" + std::to_string(pid) + "/stat");
        std::string stat;
        std::getline(statFile, stat);
        text += "\n  " + stat.substr(0, 120) + " | " + commandLine(pid);
    }
    return text;
}

// How many of `pids` run a command line that holds `command`.
std::size_t countRunning(const std::vector<int>& pids, const std::string& command) {
    std::size_t count = 0;
    for (int pid : pids) count += commandLine(pid).find(command) != std::string::npos;
    return count;
}

TEST(ProcessLifetime, StoppingAManagedServerEndsATreeThatIgnoresTerminateAndLeftTheGroup) {
    // A `pgrep` that takes two seconds the first time, as on a busy machine: the watchdog
    // shell's first check for what the command left is still running when Stop's TERM reaches
    // the shell's group.
    test::TemporaryFolder slow;
    const auto slowPgrep = slow.path() / "pgrep";
    test::writeFile(slowPgrep, "#!/bin/sh\nmkdir \"$0.once\" 2>/dev/null && sleep 2\n"
                               "PATH=/usr/bin:/bin exec pgrep \"$@\"\n");
    std::filesystem::permissions(slowPgrep, std::filesystem::perms::owner_all);
    const std::string devScript = "(setsid sh -c 'trap \"\" TERM; exec sleep 300' &); exit 0";
    struct Case {
        std::string script;
        std::string path;
        std::size_t servers;  // `sleep 300` processes to wait for before the stop
        bool duringCheck;     // stop while the shell looks for what the command left
    };
    const Case cases[] = {
        // Leader, its child and a daemon, all running `sleep 300`: two of them.
        {stubbornTree, "/usr/bin:/bin", 2, false},
        // A dev script that backgrounds its server and exits at once; the shell stays for the
        // server, checking once a second.
        {devScript, "/usr/bin:/bin", 1, false},
        {devScript, slow.path().string() + ":/usr/bin:/bin", 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + (c.duringCheck ? " (stopped during the check)" : ""));
        const std::string mark = test::freshProcessMark();
        test::EndMarked cleanup{mark};
        ServerProcess::Spec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", c.script};
        spec.environment = {{"PATH", c.path}, {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}};
        auto started = ServerProcess::start(spec);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ServerProcess>>(started));
        auto process = std::get<std::shared_ptr<ServerProcess>>(started);
        std::optional<ServerProcess::Exit> exit;
        process->onExit = [&](ServerProcess::Exit e) { exit = e; };
        ASSERT_TRUE(runMainLoopUntil([&] {
            const auto marked = test::processesMarked(mark);
            return countRunning(marked, "sleep 300") >= c.servers &&
                   (!c.duringCheck || (std::filesystem::exists(slowPgrep.string() + ".once") &&
                                       countRunning(marked, slowPgrep.string()) > 0));
        })) << describe(test::processesMarked(mark));
        // The server a dev script left still counts as running: Stop must reach it.
        EXPECT_TRUE(process->running());
        process->stop(SIGTERM, std::chrono::milliseconds(500));
        ASSERT_TRUE(runMainLoopUntil([&] { return exit.has_value() && test::processesMarked(mark).empty(); },
                                     std::chrono::seconds(20)))
            << test::processesMarked(mark).size() << " processes left" << describe(test::processesMarked(mark));
    }
}

// A managed server killed outright, or let go of while it runs (its owner forgot to stop it),
// takes its whole tree with it: nothing is handed to init.
TEST(ProcessLifetime, AServerKilledOrLetGoOfEndsItsWholeTree) {
    enum class Ending { killed, dropped };
    for (const Ending ending : {Ending::killed, Ending::dropped}) {
        SCOPED_TRACE(ending == Ending::killed ? "killed" : "dropped");
        const std::string mark = test::freshProcessMark();
        test::EndMarked cleanup{mark};
        ServerProcess::Spec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", stubbornTree};
        spec.environment = {{"PATH", "/usr/bin:/bin"}, {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}};
        auto started = ServerProcess::start(spec);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ServerProcess>>(started));
        auto process = std::get<std::shared_ptr<ServerProcess>>(std::move(started));  // the only owner
        ASSERT_TRUE(runMainLoopUntil([&] { return test::processesMarked(mark).size() >= 4; }))
            << test::processesMarked(mark).size();
        if (ending == Ending::killed) process->stop(SIGKILL, std::chrono::milliseconds(0));
        process.reset();
        ASSERT_TRUE(runMainLoopUntil([&] { return test::processesMarked(mark).empty(); }, std::chrono::seconds(20)))
            << test::processesMarked(mark).size() << " processes left" << describe(test::processesMarked(mark));
    }
}

#ifdef VANTORA_WATCHDOG_STANDIN
TEST(ProcessLifetime, QuittingOrKillingTheAppEndsEveryTreeItStarted) {
    for (const int ending : {SIGUSR1 /* the stand-in's quit */, SIGKILL}) {
        SCOPED_TRACE(ending == SIGKILL ? "killed" : "quit");
        const std::string mark = test::freshProcessMark();
        test::EndMarked cleanup{mark};
        test::ChildProcess app({VANTORA_WATCHDOG_STANDIN, stubbornTree},
                               {{{mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}}});
        ASSERT_TRUE(app.started());
        ASSERT_TRUE(app.waitForOutput("ready"));
        // The app, then twice: the watchdog shell, the leader, its child and the daemon.
        ASSERT_TRUE(runMainLoopUntil([&] { return test::processesMarked(mark).size() >= 9; }))
            << test::processesMarked(mark).size();
        auto exit = app.endWith(ending);
        ASSERT_TRUE(exit.ended);
        if (ending != SIGKILL) {
            EXPECT_TRUE(exit.exited);
            EXPECT_EQ(exit.status, 0);
        }
        // TERM at once, KILL two seconds later for what ignored it.
        ASSERT_TRUE(runMainLoopUntil([&] { return test::processesMarked(mark).empty(); }, std::chrono::seconds(20)))
            << test::processesMarked(mark).size() << " processes left" << describe(test::processesMarked(mark));
    }
}
#endif

} // namespace
} // namespace vantora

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

namespace vantora {
namespace {

using test::runMainLoopUntil;

// Leader (TERM, INT and HUP ignored, which its children inherit), a child of its own, and a
// daemon that double-forked and left the group and the session.
constexpr const char* stubbornTree = "trap '' TERM INT HUP; (setsid sh -c 'exec sleep 300' &); sleep 300 & wait";

// Kills what a failed test left, so that nothing of it outlives the test either.
struct EndMarked {
    std::string mark;
    ~EndMarked() {
        for (int pid : test::processesMarked(mark)) ::kill(pid, SIGKILL);
    }
};

TEST(ProcessLifetime, StoppingAManagedServerEndsATreeThatIgnoresTerminateAndLeftTheGroup) {
    const std::string mark = test::freshProcessMark();
    EndMarked cleanup{mark};
    for (const std::string script : {std::string(stubbornTree),
                                     // A dev script that backgrounds its server and exits at once.
                                     std::string("(setsid sh -c 'trap \"\" TERM; exec sleep 300' &); exit 0")}) {
        SCOPED_TRACE(script);
        ServerProcess::Spec spec;
        spec.executable = "/bin/sh";
        spec.arguments = {"-c", script};
        spec.environment = {{"PATH", "/usr/bin:/bin"}, {mark.substr(0, mark.find('=')), mark.substr(mark.find('=') + 1)}};
        auto started = ServerProcess::start(spec);
        ASSERT_TRUE(std::holds_alternative<std::shared_ptr<ServerProcess>>(started));
        auto process = std::get<std::shared_ptr<ServerProcess>>(started);
        std::optional<ServerProcess::Exit> exit;
        process->onExit = [&](ServerProcess::Exit e) { exit = e; };
        // The watchdog shell, the leader, its child and the daemon; or the shell and the daemon
        // the dev script left when it exited (the shell stays for it, checking once a second).
        const std::size_t expected = script == stubbornTree ? 4 : 2;
        ASSERT_TRUE(runMainLoopUntil([&] { return test::processesMarked(mark).size() >= expected; }))
            << test::processesMarked(mark).size();
        // The server a dev script left still counts as running: Stop must reach it.
        EXPECT_TRUE(process->running());
        process->stop(SIGTERM, std::chrono::milliseconds(500));
        ASSERT_TRUE(runMainLoopUntil([&] { return exit.has_value() && test::processesMarked(mark).empty(); },
                                     std::chrono::seconds(20)))
            << test::processesMarked(mark).size() << " processes left";
    }
}

// A managed server killed outright, or let go of while it runs (its owner forgot to stop it),
// takes its whole tree with it: nothing is handed to init.
TEST(ProcessLifetime, AServerKilledOrLetGoOfEndsItsWholeTree) {
    enum class Ending { killed, dropped };
    for (const Ending ending : {Ending::killed, Ending::dropped}) {
        SCOPED_TRACE(ending == Ending::killed ? "killed" : "dropped");
        const std::string mark = test::freshProcessMark();
        EndMarked cleanup{mark};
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
            << test::processesMarked(mark).size() << " processes left";
    }
}

#ifdef VANTORA_WATCHDOG_STANDIN
TEST(ProcessLifetime, QuittingOrKillingTheAppEndsEveryTreeItStarted) {
    for (const int ending : {SIGUSR1 /* the stand-in's quit */, SIGKILL}) {
        SCOPED_TRACE(ending == SIGKILL ? "killed" : "quit");
        const std::string mark = test::freshProcessMark();
        EndMarked cleanup{mark};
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
            << test::processesMarked(mark).size() << " processes left";
    }
}
#endif

} // namespace
} // namespace vantora

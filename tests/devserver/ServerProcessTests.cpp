/*
 * Starts real shell commands and checks how their output, exit status and stopping are reported.
 * Exits arrive through a callback, so each test that waits for one sets it right after the start
 * and then runs the main loop until its condition holds. Process state is read from /proc,
 * independently of the class under test.
 */
#include "devserver/ServerProcess.hpp"

#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>

#include <unistd.h>

namespace vantora {
namespace {

using test::runMainLoopUntil;

// Running, not a zombie waiting to be reaped.
bool alive(int pid) {
    // Signal 0 delivers nothing and only tests that the pid exists. It succeeds for a zombie as
    // well, so the state in stat has to decide.
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    std::ifstream status("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(status, text);
    // The command name stands in parentheses and may itself hold spaces or a parenthesis, so the
    // last one is sought: in "12 (a) b) S 1" the state S is two places after it. A process that
    // vanished meanwhile leaves the text empty and counts as not alive.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Whether anything of the process group still runs.
bool groupRuns(int group) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // /proc also holds entries that are not processes, and std::stoi would throw on their
        // names.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (::getpgid(std::stoi(name)) == group && alive(std::stoi(name))) return true;
    }
    return false;
}

std::shared_ptr<ServerProcess> startShell(const std::string& script, bool watchdog = true) {
    ServerProcess::Spec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", script};
    spec.environment = {{"PATH", "/usr/bin:/bin"}};
    spec.watchdog = watchdog;
    auto started = ServerProcess::start(spec);
    EXPECT_TRUE(std::holds_alternative<std::shared_ptr<ServerProcess>>(started));
    return std::get<std::shared_ptr<ServerProcess>>(started);
}

TEST(ServerProcess, ReportsOutputThenTheExitStatusAfterReadingToTheEnd) {
    auto process = startShell("printf 'hello\\n'; printf 'bye' >&2; exit 3");
    std::optional<ServerProcess::Exit> exit;
    process->onExit = [&](ServerProcess::Exit e) { exit = e; };
    ASSERT_TRUE(runMainLoopUntil([&] { return exit.has_value(); }));
    EXPECT_EQ(exit->status, 3);
    EXPECT_FALSE(exit->signalled);
    EXPECT_EQ(process->output().text(), "hello\nbye");
    EXPECT_FALSE(process->running());
}

TEST(ServerProcess, StoppingEndsTheWholeGroupAndKillsWhatIgnoresTheFirstSignal) {
    test::TemporaryFolder folder;
    const auto pidFile = folder.path() / "child.pid";
    // A child that ignores TERM and INT, as a stubborn server would.
    auto process = startShell("sh -c 'trap \"\" TERM INT; echo $$ > " + pidFile.string() +
                              "; while :; do sleep 0.1; done' & wait");
    std::optional<ServerProcess::Exit> exit;
    process->onExit = [&](ServerProcess::Exit e) { exit = e; };
    // The shell creates the file before echo writes to it, so existence alone could let an empty
    // pid be read.
    ASSERT_TRUE(runMainLoopUntil([&] { return std::filesystem::exists(pidFile) && std::filesystem::file_size(pidFile) > 0; }));
    int child = 0;
    std::ifstream(pidFile) >> child;
    ASSERT_TRUE(alive(child));
    // The child ignores TERM, so it can only end by the kill that follows the 600 ms grace period.
    process->stop(SIGTERM, std::chrono::milliseconds(600));
    ASSERT_TRUE(runMainLoopUntil([&] { return exit.has_value() && !alive(child); }));
    // Zombies of the child are reaped by init; the group has nothing left that runs.
    ASSERT_TRUE(runMainLoopUntil([&] { return !groupRuns(process->pid()); }));
}

TEST(ServerProcess, AProgramThatCannotRunGivesThePlatformsDescription) {
    ServerProcess::Spec spec;
    spec.executable = "/nonexistent/tool";
    spec.watchdog = false;
    auto started = ServerProcess::start(spec);
    ASSERT_TRUE(std::holds_alternative<std::string>(started));
    EXPECT_FALSE(std::get<std::string>(started).empty());
}

} // namespace
} // namespace vantora

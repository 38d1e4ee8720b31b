#include "devices/SimulatorCapture.hpp"
#include "platform/ChildProcessWatchdog.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <cstdlib>
#include <fstream>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// The outcome of one run: its output, or the failure's text, or a cancellation.
struct Outcome {
    bool done = false;
    std::optional<std::string> output;
    std::string failure;
    bool cancelled = false;
};

std::shared_ptr<Outcome> start(ExternalCommandRunner::Request request, CancellationToken token = {}) {
    auto outcome = std::make_shared<Outcome>();
    spawn(ExternalCommandRunner::run(std::move(request), std::move(token)),
          [outcome](std::optional<std::string> output, std::exception_ptr error) {
              outcome->done = true;
              outcome->output = std::move(output);
              if (!error) return;
              try {
                  std::rethrow_exception(error);
              } catch (const SimulatorCaptureFailure& failure) {
                  outcome->failure = failure.description();
              } catch (const CancelledError&) {
                  outcome->cancelled = true;
              } catch (const std::exception& other) {
                  outcome->failure = std::string("unexpected: ") + other.what();
              }
          });
    return outcome;
}

// A /bin/sh program; "$1"… are `arguments`.
ExternalCommandRunner::Request shell(const std::string& script, std::vector<std::string> arguments = {},
                                     Clock::Duration timeout = 60s) {
    std::vector<std::string> all{"-c", script, "tool"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return {"/bin/sh", std::move(all), timeout, {}, std::nullopt, {}};
}

std::shared_ptr<Outcome> runToEnd(ExternalCommandRunner::Request request) {
    auto outcome = start(std::move(request));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    return outcome;
}

bool groupIsGone(int group) { return ::kill(-group, 0) == -1 && errno == ESRCH; }

// Records the process group of each run that starts.
struct GroupRecorder {
    std::vector<int> groups;
    GroupRecorder() {
        ExternalCommandRunner::setStartObserverForTesting([this](int group) { groups.push_back(group); });
    }
    ~GroupRecorder() {
        ExternalCommandRunner::setStartObserverForTesting({});
        for (int group : groups) ::kill(-group, SIGKILL);  // nothing outlives a failed test
    }
};

// The output's lines; missing ones read as empty.
std::vector<std::string> outputLines(const std::string& output, std::size_t count) {
    std::istringstream in(output);
    std::vector<std::string> lines(count);
    for (auto& line : lines) std::getline(in, line);
    return lines;
}

bool waitForFile(const std::filesystem::path& path) {
    return test::runMainLoopUntil([&] { return std::filesystem::exists(path); }, 60s);
}

} // namespace

TEST(ExternalCommandRunner, ReturnsTheWholeOutputAndTheObserverSeesTheLastBlockAfterTheExit) {
    std::vector<std::string> seen;
    auto request = shell("printf 'hello\\n'");
    request.observeOutput = [&](std::string_view tail) { seen.emplace_back(tail); };
    auto outcome = runToEnd(std::move(request));
    EXPECT_EQ(outcome->output, "hello\n");
    // The observer may see a quick tool's output once while the watchdog shell is still running;
    // the last call always comes after the exit.
    ASSERT_FALSE(seen.empty());
    EXPECT_LE(seen.size(), 2u);
    EXPECT_EQ(seen.back(), "hello\n");

    // 100,000 bytes: all of them returned, never more than the last 65,536 observed.
    seen.clear();
    auto big = shell("awk 'BEGIN { for (i = 0; i < 100000; i++) printf \"%c\", 97 + i % 26 }'");
    big.observeOutput = [&](std::string_view tail) { seen.emplace_back(tail); };
    outcome = runToEnd(std::move(big));
    ASSERT_TRUE(outcome->output);
    ASSERT_EQ(outcome->output->size(), 100000u);
    ASSERT_FALSE(seen.empty());
    for (const auto& tail : seen) EXPECT_LE(tail.size(), 65536u);
    EXPECT_EQ(seen.back(), outcome->output->substr(100000 - 65536));
}

TEST(ExternalCommandRunner, ANonZeroExitJoinsOutputAndErrorInTheFailure) {
    auto outcome = runToEnd(shell("printf abc; printf boom >&2; exit 1"));
    EXPECT_FALSE(outcome->output);
    EXPECT_EQ(outcome->failure, "Simulator operation failed.\n\nabcboom");

    // Only the last 2000 bytes are quoted; a cut inside a character is not quoted at all.
    outcome = runToEnd(shell("head -c 3000 /dev/zero | tr '\\0' o; printf 'E%.0s' $(seq 1 999) >&2; printf '!' >&2; exit 3"));
    EXPECT_EQ(outcome->failure, "Simulator operation failed.\n\n" + std::string(1000, 'o') + std::string(999, 'E') + "!");
    outcome = runToEnd(shell("i=0; while [ $i -lt 1000 ]; do printf '\\303\\251'; i=$((i+1)); done; printf y; exit 2"));
    EXPECT_EQ(outcome->failure, "Simulator operation failed.\n\nDevice command failed.");
    // An observer is told once more whatever the exit status.
    int observed = 0;
    auto observedFailure = shell("printf x; exit 4");
    observedFailure.observeOutput = [&](std::string_view tail) { observed += tail == "x"; };
    outcome = runToEnd(std::move(observedFailure));
    EXPECT_GE(observed, 1);
}

TEST(ExternalCommandRunner, TheEnvironmentAddsToTheApplicationsAndTheWorkingFolderApplies) {
    test::TemporaryFolder folder;
    ::setenv("VANTORA_RUNNER_KEPT", "app value", 1);
    ::setenv("VANTORA_RUNNER_REPLACED", "app value", 1);
    auto request = shell("printf '%s|%s|%s|%s' \"$VANTORA_RUNNER_KEPT\" \"$VANTORA_RUNNER_REPLACED\" \"$VANTORA_RUNNER_NEW\" \"$(pwd -P)\"");
    request.environment = {{"VANTORA_RUNNER_REPLACED", "caller's value"}, {"VANTORA_RUNNER_NEW", "new"}};
    request.workingDirectory = folder.path();
    auto outcome = runToEnd(std::move(request));
    EXPECT_EQ(outcome->output, "app value|caller's value|new|" + std::filesystem::canonical(folder.path()).string());
    ::unsetenv("VANTORA_RUNNER_KEPT");
    ::unsetenv("VANTORA_RUNNER_REPLACED");
}

TEST(ExternalCommandRunner, TheToolGetsNoneOfTheAppsDescriptorsBlockedOrIgnoredSignals) {
    // The app holds a descriptor that is not closed on exec, blocks SIGUSR1 and ignores SIGUSR2
    // while it starts the tool: the tool reads /dev/null, has only its three standard
    // descriptors, and neither signal is blocked or ignored there.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    sigset_t blocked, previousMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &previousMask);
    struct sigaction ignore {}, previousAction {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGUSR2, &ignore, &previousAction);
    // The shell's descriptors are looked up by its own built-in test: a listing by another
    // command would also see what the shell holds to run it (a pipeline's pipes, a saved output).
    auto outcome = start(shell("readlink /proc/$$/fd/0; fds=; for n in $(seq 0 1023); do "
                               "[ -L /proc/$$/fd/$n ] && fds=\"$fds$n \"; done; echo \"$fds\"; "
                               "sed -n 's/^SigBlk:[[:space:]]*//p; s/^SigIgn:[[:space:]]*//p' /proc/$$/status"));
    ::sigaction(SIGUSR2, &previousAction, nullptr);
    ::pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    ::close(leaked);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    ASSERT_TRUE(outcome->output) << outcome->failure;
    const auto lines = outputLines(*outcome->output, 4);
    const std::string &input = lines[0], &descriptors = lines[1], &blockedMask = lines[2], &ignoredMask = lines[3];
    EXPECT_EQ(input, "/dev/null");
    EXPECT_EQ(descriptors, "0 1 2 ");
    const auto bit = [](int signal) { return 1ULL << (signal - 1); };
    EXPECT_EQ(std::stoull(blockedMask, nullptr, 16), 0u) << blockedMask;
    EXPECT_EQ(std::stoull(ignoredMask, nullptr, 16) & (bit(SIGUSR1) | bit(SIGUSR2)), 0u) << ignoredMask;
}

TEST(ExternalCommandRunner, AWorkingFolderThatIsGoneStartsNothingAndSaysSo) {
    GroupRecorder recorder;
    auto request = shell("exit 0");
    request.workingDirectory = std::filesystem::path(g_get_tmp_dir()) / "vantora-no-such-folder" / "inside";
    auto outcome = runToEnd(std::move(request));
    EXPECT_FALSE(outcome->output);
    EXPECT_EQ(outcome->failure.rfind("unexpected: Could not start /bin/sh", 0), 0u) << outcome->failure;
    EXPECT_TRUE(recorder.groups.empty());
}

TEST(ExternalCommandRunner, OutputGoesToPrivateFilesThatNoLongerHaveANameAndArgumentsArriveAsTheyAre) {
    // The tool sees its output and error as files of the temporary folder that are already
    // deleted, readable by their owner only; nothing is left behind.
    auto outcome = runToEnd(shell(
        "readlink /proc/$$/fd/1; readlink /proc/$$/fd/2; stat -L -c %a /proc/$$/fd/1; printf '[%s]' \"$@\"",
        {"a b", "it's", "$HOME", ""}));
    ASSERT_TRUE(outcome->output) << outcome->failure;
    const std::string tmp = g_get_tmp_dir();
    const auto lines = outputLines(*outcome->output, 4);
    const std::string &out = lines[0], &err = lines[1], &mode = lines[2], &arguments = lines[3];
    EXPECT_EQ(out.rfind(tmp + "/VantoraCommand-", 0), 0u) << out;
    EXPECT_NE(out.find(" (deleted)"), std::string::npos) << out;
    EXPECT_EQ(err.rfind(tmp + "/VantoraCommand-", 0), 0u) << err;
    EXPECT_NE(err.find(".stderr (deleted)"), std::string::npos) << err;
    EXPECT_EQ(mode, "600");
    EXPECT_EQ(arguments, "[a b][it's][$HOME][]");
}

TEST(ExternalCommandRunner, ATimedOutToolIgnoringTerminateIsKilledWithItsWholeGroupAfterTheGrace) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    GroupRecorder recorder;
    test::TemporaryFolder folder;
    const auto ready = folder.path() / "ready";
    // The tool ignores TERM and starts children of its own that ignore it too.
    auto outcome = start(shell("trap '' TERM; sleep 300 & sleep 300 & touch \"$1\"; wait", {ready.string()}, 1s));
    ASSERT_TRUE(waitForFile(ready));
    ASSERT_EQ(recorder.groups.size(), 1u);
    const int group = recorder.groups[0];

    clock.advance(1000ms);  // at the deadline, not after it
    test::drainMainLoop();
    EXPECT_FALSE(outcome->done);
    clock.advance(1ms);  // past the deadline: terminate, then the grace
    test::drainMainLoop();
    EXPECT_FALSE(outcome->done);
    clock.advance(2999ms);
    test::drainMainLoop();
    EXPECT_FALSE(outcome->done) << "the grace is the full 3 seconds";
    EXPECT_FALSE(groupIsGone(group)) << "a tool that ignores terminate still runs during the grace";
    clock.advance(1ms);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    EXPECT_EQ(outcome->failure, "Simulator operation timed out. The old screenshot was kept.");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return groupIsGone(group); }, 60s)) << "a process of the group is left";
}

TEST(ExternalCommandRunner, ATerminatedToolThatStopsAtOnceStillGivesTheFullGraceAndCancellingIsNotATimeOut) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    GroupRecorder recorder;
    test::TemporaryFolder folder;
    const auto ready = folder.path() / "ready";
    const auto termed = folder.path() / "termed";
    CancellationSource cancel;
    auto outcome = start(shell("trap 'touch \"$2\"; exit 0' TERM; touch \"$1\"; while :; do sleep 1; done",
                               {ready.string(), termed.string()}, 600s),
                         cancel.token());
    ASSERT_TRUE(waitForFile(ready));
    cancel.cancel();
    clock.runDue();
    ASSERT_TRUE(waitForFile(termed)) << "the tool is asked to terminate";
    EXPECT_TRUE(test::runMainLoopUntil([&] { return groupIsGone(recorder.groups.at(0)); }, 60s));
    clock.advance(2999ms);
    test::drainMainLoop();
    EXPECT_FALSE(outcome->done);
    clock.advance(1ms);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_EQ(outcome->failure, "");
}

TEST(ExternalCommandRunner, TheObserverSeesTheGrowingTailAtMostOnceASecond) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    GroupRecorder recorder;
    test::TemporaryFolder folder;
    const auto go = folder.path() / "go";
    std::vector<std::string> seen;
    // The wait below moves the virtual clock a second per turn of the loop: the deadline is far
    // enough that a slow start of the tool never meets it.
    auto request = shell("printf one; while [ ! -e \"$1\" ]; do sleep 0.05; done; printf two", {go.string()},
                         std::chrono::hours(24 * 365));
    request.observeOutput = [&](std::string_view tail) { seen.emplace_back(tail); };
    auto outcome = start(std::move(request));
    // Output that arrives after the first look waits for the next second.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        clock.advance(1000ms);
        return !seen.empty();
    }, 60s));
    EXPECT_EQ(seen.back(), "one");
    const std::size_t calls = seen.size();
    clock.advance(1000ms);
    test::drainMainLoop();
    EXPECT_EQ(seen.size(), calls) << "an unchanged output is not observed again";
    test::writeFile(go, "");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    EXPECT_EQ(outcome->output, "onetwo");
    EXPECT_EQ(seen.back(), "onetwo");
}

TEST(ExternalCommandRunner, ACancelledTokenStartsNothingAndTheXcodeFormNamesXcrun) {
    CancellationSource cancel;
    cancel.cancel();
    GroupRecorder recorder;
    auto outcome = start(shell("exit 0"), cancel.token());
    EXPECT_TRUE(outcome->done);
    EXPECT_TRUE(outcome->cancelled);
    EXPECT_TRUE(recorder.groups.empty());

    const auto request = SimulatorCapture::commandRequest({"simctl", "list"}, 30);
    EXPECT_EQ(request.executable, "/usr/bin/xcrun");
    EXPECT_EQ(request.arguments, (std::vector<std::string>{"simctl", "list"}));
    EXPECT_TRUE(request.environment.empty());
    EXPECT_FALSE(request.workingDirectory);
    EXPECT_EQ(request.timeout, 30s);
    EXPECT_EQ(SimulatorCapture::timeoutDuration(-1), 0ms);
    EXPECT_EQ(SimulatorCapture::timeoutDuration(std::nan("")), 0ms);
    EXPECT_EQ(SimulatorCapture::timeoutDuration(1e300), std::chrono::hours(24 * 365));
}

TEST(ExternalCommandRunner, ARunEndsWithItsToolWhileWhatTheToolLeftRunningStaysUnderTheWatchdog) {
    GroupRecorder recorder;
    test::TemporaryFolder folder;
    const auto daemon = folder.path() / "daemon";
    // A tool that leaves a daemon behind (double fork, new session) and exits, as a device
    // bridge starting its server does: the run does not wait for the daemon.
    const auto before = std::chrono::steady_clock::now();
    auto outcome = runToEnd(shell("(setsid sh -c 'echo $$ > \"$1\"; exec sleep 300' sh \"$1\" &); printf done", {daemon.string()}));
    EXPECT_EQ(outcome->output, "done");
    EXPECT_LT(std::chrono::steady_clock::now() - before, 20s);
    ASSERT_TRUE(waitForFile(daemon));
    int pid = 0;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        std::ifstream(daemon) >> pid;
        return pid > 0;
    }));
    // Still below the watchdog shell, which stays for it: ending the shell's tree ends it.
    ASSERT_EQ(recorder.groups.size(), 1u);
    const auto below = ChildProcessWatchdog::descendants(recorder.groups[0]);
    EXPECT_NE(std::find(below.begin(), below.end(), pid), below.end());
    ChildProcessWatchdog::endTree(recorder.groups[0], SIGKILL);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return ::kill(pid, 0) != 0; }, 60s));
}

TEST(ExternalCommandRunner, OutputPastTheLimitIsNotReadAndTheRunSaysSo) {
    struct Case {
        std::size_t limit;
        std::size_t printed;
        bool accepted;
    };
    for (const Case& c : {Case{1 << 20, 1 << 20, true}, Case{1 << 20, (1 << 20) + 1, false}}) {
        SCOPED_TRACE(c.printed);
        auto request = shell("head -c \"$1\" /dev/zero", {std::to_string(c.printed)});
        request.outputLimit = c.limit;
        std::size_t observed = 0;
        request.observeOutput = [&](std::string_view tail) { observed = tail.size(); };
        auto outcome = runToEnd(std::move(request));
        if (c.accepted) {
            ASSERT_TRUE(outcome->output);
            EXPECT_EQ(outcome->output->size(), c.printed);
        } else {
            EXPECT_FALSE(outcome->output);
            EXPECT_EQ(outcome->failure, ExternalCommandRunner::outputTooLargeMessage(c.limit));
            EXPECT_EQ(outcome->failure,
                      "Simulator operation failed.\n\nThe tool printed more than 1 MB, more than a device command is "
                      "expected to return. Its output was not read.");
        }
        EXPECT_EQ(observed, ExternalCommandRunner::observedBytes) << "the observer still sees the end";
    }
}

TEST(ExternalCommandRunner, AToolPrinting100MBKeepsTheAppsMemoryBounded) {
    // The peak resident size from here on (clearing the reference bits resets the high-water mark).
    auto peakKiB = [] {
        std::ifstream status("/proc/self/status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
        return 0L;
    };
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = peakKiB();
    std::size_t observed = 0;
    auto request = shell("head -c 104857600 /dev/zero");
    request.observeOutput = [&](std::string_view tail) { observed = std::max(observed, tail.size()); };
    auto outcome = runToEnd(std::move(request));
    EXPECT_FALSE(outcome->output);
    EXPECT_EQ(outcome->failure, ExternalCommandRunner::outputTooLargeMessage(ExternalCommandRunner::defaultOutputLimit));
    EXPECT_EQ(observed, ExternalCommandRunner::observedBytes);
    // Nothing near the 100 MB (let alone a copy of it): the tail alone is read.
    EXPECT_LT(peakKiB() - before, 16 * 1024) << "peak grew by " << (peakKiB() - before) << " KiB";
}

// The size of the output file (or error file) of the run in progress, or nothing.
struct SpoolSize {
    std::uint64_t allocated = 0;
    std::uint64_t length = 0;
};
std::optional<SpoolSize> spoolSize(bool errorFile) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        if (error || target.find("/VantoraCommand-") == std::string::npos) continue;
        if (target.ends_with(".stderr (deleted)") != errorFile) continue;
        struct stat info {};
        if (::stat(entry.path().c_str(), &info) != 0) continue;
        return SpoolSize{static_cast<std::uint64_t>(info.st_blocks) * 512, static_cast<std::uint64_t>(info.st_size)};
    }
    return std::nullopt;
}

TEST(ExternalCommandRunner, AToolPrintingWithoutEndKeepsItsOutputOnDiskWithinTheLimitAndItsEnd) {
    struct Case {
        const char* script;
        bool errorFile;  // the file it fills
    };
    constexpr std::size_t limit = std::size_t(4) << 20;
    for (const Case& c : {Case{"seq 1 inf", false}, Case{"yes >&2", true}}) {
        SCOPED_TRACE(c.script);
        GroupRecorder recorder;
        auto request = shell(c.script, {}, 3s);
        request.outputLimit = limit;
        std::string tail;
        request.observeOutput = [&](std::string_view seen) { tail = seen; };
        auto outcome = start(std::move(request));
        SpoolSize peak;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            if (const auto size = spoolSize(c.errorFile)) {
                peak.allocated = std::max(peak.allocated, size->allocated);
                peak.length = std::max(peak.length, size->length);
            }
            return outcome->done;
        }, 60s));
        EXPECT_EQ(outcome->failure, "Simulator operation timed out. The old screenshot was kept.");
        // It printed far more than the limit, but its file never took much more disk than that:
        // the limit and what the tool writes between two checks (on a busy machine).
        EXPECT_GT(peak.length, 8 * limit);
        EXPECT_LE(peak.allocated, limit + (std::uint64_t(128) << 20)) << "length " << peak.length;
        if (!c.errorFile) {
            // The observer saw the end of the output: whole consecutive numbers, no hole's zeros.
            ASSERT_GT(tail.size(), 1000u);
            EXPECT_EQ(tail.find('\0'), std::string::npos);
            // Its first and last lines may be cut.
            const auto first = tail.find('\n') + 1;
            std::istringstream lines(tail.substr(first, tail.rfind('\n') + 1 - first));
            long previous = -1, count = 0;
            for (long number; lines >> number; ++count) {
                if (previous >= 0) {
                    ASSERT_EQ(number, previous + 1);
                }
                previous = number;
            }
            EXPECT_GT(count, 1000);
            EXPECT_GT(previous, 1000000) << "the end, not the start";
        }
    }
}

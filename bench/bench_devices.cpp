// Device capture: the external command runner's cost per call and its output observer.
//
// 1. One run of a tool that exits at once (/bin/true) through ExternalCommandRunner (temporary
//    files, watchdog shell, status pipe, process group, child watch, clock timer, reading the
//    output), against posix_spawn + waitpid of the same program (the floor: the tool run
//    directly), and against posix_spawn + waitpid of the same watchdog-wrapped command line
//    (what the watchdog itself costs); then the difference runner minus floor. Once in this
//    small process and once with 400 MB of heap written to (an app's size).
// 2. One observation of a 500 MB output file (readTail: fstat and one pread of the last 64 KiB
//    on the open file), against the bare pread of the last 64 KiB (the floor) and against
//    reading the whole file (what re-reading the output each second would cost), at 5, 50 and
//    500 MB to show how the cost grows with the file. The files are sparse, made in the build
//    folder and deleted afterwards, so the whole-file read measures the page cache, not a disk.
//
// 3. The screen-protection test on a window dump of 100, 1,000 and 10,000 windows (about 140
//    bytes each, none secure, the worst case: every block is looked at), against one pass that
//    only finds the window markers (the floor: any reading of the dump costs at least that).
//
// Contenders run in interleaved rounds (bench/SideBySide.hpp): min and median, ratios against
// the first contender. The machine is shared; the load average is printed with each table.

#include "SideBySide.hpp"
#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/ExternalCommandRunner.hpp"
#include "platform/ChildProcessWatchdog.hpp"
#include "support/TestSupport.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

extern char** environ;

using namespace vantora;

namespace {

void printLoad() {
    std::ifstream load("/proc/loadavg");
    std::string text;
    std::getline(load, text);
    std::printf("load average: %s (%ld cores online)\n", text.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
}

void spawnAndWait(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        test::reportFailure("posix_spawn failed");
        return;
    }
    int status = 0;
    waitpid(pid, &status, 0);
}

void runnerCall() {
    bool done = false;
    ExternalCommandRunner::Request request{"/bin/true", {}, std::chrono::seconds(60), {}, std::nullopt, {}};
    spawn(ExternalCommandRunner::run(std::move(request)), [&](std::optional<std::string>, std::exception_ptr error) {
        if (error) test::reportFailure("the runner failed");
        done = true;
    });
    if (!test::runMainLoopUntil([&] { return done; }, std::chrono::seconds(60))) test::reportFailure("the runner hung");
}

// With `heapMegabytes` of the app's memory written to first: starting a process must not cost
// more in a bigger app.
void commandRunner(int rounds, std::size_t heapMegabytes) {
    std::vector<char> heap(heapMegabytes << 20, 1);
    auto [shell, arguments] = ChildProcessWatchdog::wrap("/bin/true", {});
    std::vector<std::string> wrapped{shell.string()};
    wrapped.insert(wrapped.end(), arguments.begin(), arguments.end());
    printLoad();
    const auto figures =
        bench::sideBySide("One call of a tool that exits at once (/bin/true), " + std::to_string(heapMegabytes) +
                              " MB of the app's heap in use",
                          rounds,
                          {{"posix_spawn + waitpid of /bin/true (floor)", [] { spawnAndWait({"/bin/true"}); }},
                           {"posix_spawn + waitpid of the watchdog-wrapped command", [&] { spawnAndWait(wrapped); }},
                           {"ExternalCommandRunner::run", runnerCall},
                           {"ExternalCommandRunner::run (against the wrapped command)", runnerCall, {}, 1}});
    // What a call through the runner and its watchdog adds to running the tool directly.
    std::printf("  runner + watchdog minus the tool run directly: min %.2f ms, median %.2f ms\n",
                figures[2].min - figures[0].min, figures[2].median - figures[0].median);
}

void observer(const std::filesystem::path& folder, std::size_t megabytes, int rounds) {
    const auto path = folder / ("bench-output-" + std::to_string(megabytes) + "MB");
    const off_t size = static_cast<off_t>(megabytes) << 20;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::ftruncate(fd, size) != 0 || ::pwrite(fd, "tail", 4, size - 4) != 4) {
        test::reportFailure("could not make " + path.string());
        return;
    }
    constexpr int calls = 200;  // each timed run makes this many observations
    std::string buffer(ExternalCommandRunner::observedBytes, '\0');
    std::size_t sink = 0;
    printLoad();
    bench::sideBySide("Observing a " + std::to_string(megabytes) + " MB output (" + std::to_string(calls) + " observations per run)",
                      rounds,
                      {{"pread of the last 64 KiB (floor)",
                        [&] {
                            for (int i = 0; i < calls; ++i)
                                sink += static_cast<std::size_t>(::pread(fd, buffer.data(), buffer.size(), size - off_t(buffer.size())));
                        }},
                       {"ExternalCommandRunner::readTail (the observer's read)",
                        [&] {
                            for (int i = 0; i < calls; ++i) sink += ExternalCommandRunner::readTail(fd, buffer.size())->size();
                        }},
                       {"reading the whole file, once per run (not per observation)",
                        [&] {
                            std::string all(static_cast<std::size_t>(size), '\0');
                            sink += static_cast<std::size_t>(::pread(fd, all.data(), all.size(), 0));
                        }}});
    ::close(fd);
    std::filesystem::remove(path);
    if (sink == 0) std::printf("(nothing read)\n");
}

void windowDump(int windows, int rounds) {
    std::string dump = "WINDOW MANAGER WINDOWS (dumpsys window windows)\n";
    for (int i = 0; i < windows; ++i) {
        dump += "  Window #" + std::to_string(i) + " Window{" + std::to_string(1000 + i) +
                " u0 com.example/.Main}:\n    mAttrs={(0,0)(fillxfill) ty=BASE_APPLICATION fl=#81810100 pfl=0x20000}\n"
                "    isVisible=true mHasSurface=true\n";
    }
    std::size_t sink = 0;
    printLoad();
    bench::sideBySide("Screen protection on a dump of " + std::to_string(windows) + " windows (" +
                          std::to_string(dump.size() / 1024) + " KiB)",
                      rounds,
                      {{"finding every \"  Window #\" (floor)",
                        [&] {
                            for (std::size_t at = dump.find("  Window #"); at != std::string::npos; at = dump.find("  Window #", at + 1))
                                ++sink;
                        }},
                       {"AndroidEmulatorCapture::hasSecureVisibleWindow",
                        [&] { sink += AndroidEmulatorCapture::hasSecureVisibleWindow(dump) ? 1 : 0; }}});
    if (sink == 0) std::printf("(nothing found)\n");
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    // The build folder: the benchmark runs from it or is given it.
    const std::filesystem::path folder = argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::current_path();
    if (argc > 3 && std::string(argv[3]) == "dump") {
        for (int windows : {100, 1000, 10000}) windowDump(windows, rounds);
        return 0;
    }
    for (std::size_t megabytes : {0, 400}) commandRunner(rounds, megabytes);
    for (int windows : {100, 1000, 10000}) windowDump(windows, rounds);
    for (std::size_t megabytes : {5, 50, 500}) observer(folder, megabytes, rounds);
    return 0;
}

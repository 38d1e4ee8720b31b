// Launch to first paint: from starting the process until its first window has painted its first
// frame, for Vantora Studio with an empty projects folder (the start window) and for the floor, a
// minimal GTK 4 application showing one empty window of the same size (first_paint_floor). Both
// run as fresh processes in turns on one display and one session bus, with scratch HOME and XDG
// folders, so that load from elsewhere falls on both alike. The app is then ended with SIGTERM
// (not timed). Run it where scripts/test runs tests: a display and a session bus are needed
// (xvfb-run -a dbus-run-session build/bench/bench_launch [rounds]).

#include "SideBySide.hpp"

#include "support/ChildProcess.hpp"
#include "support/TestSupport.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vantora;

namespace {

test::ChildProcess::Options scratchEnvironment(const std::filesystem::path& root) {
    test::ChildProcess::Options options;
    for (const char* folder : {"home", "config", "data", "cache", "projects"}) std::filesystem::create_directories(root / folder);
    options.env = {{"HOME", (root / "home").string()},
                   {"XDG_CONFIG_HOME", (root / "config").string()},
                   {"XDG_DATA_HOME", (root / "data").string()},
                   {"XDG_CACHE_HOME", (root / "cache").string()},
                   {"VANTORA_PROJECTS_DIR", (root / "projects").string()},
                   {"G_MESSAGES_DEBUG", "app.morvaine.vantora"}};
    return options;
}

// Starts `program`, waits for `painted` in its output; ends it (untimed) afterwards.
void launch(const std::string& program, const std::string& painted, const test::ChildProcess::Options& options,
            std::unique_ptr<test::ChildProcess>& running) {
    running = std::make_unique<test::ChildProcess>(std::vector<std::string>{program}, options);
    if (!running->waitForOutput(painted, std::chrono::seconds(120))) {
        std::fprintf(stderr, "%s did not paint:\n%s\n", program.c_str(), running->output().c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    test::TemporaryFolder scratch;
    const auto options = scratchEnvironment(scratch.path());
    std::unique_ptr<test::ChildProcess> running;
    auto end = [&] {
        if (running) running->endWith(SIGTERM);
        running.reset();
    };
    std::string load;
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average before: %s\n", load.c_str());
    bench::sideBySide("launch to first paint, empty projects folder", rounds,
                      {
                          {"floor: minimal GTK 4 application, one window",
                           [&] { launch(VANTORA_FLOOR_PATH, "window floor painted", options, running); }, end},
                          {"Vantora Studio: start window",
                           [&] { launch(VANTORA_APP_PATH, "window startWindow painted", options, running); }, end},
                      });
    end();
    std::getline(std::ifstream("/proc/loadavg"), load);
    std::printf("load average after: %s\n", load.c_str());
    return 0;
}

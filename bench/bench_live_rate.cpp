// The live device preview's picture rate against the fake emulator (tests/fakes/bin: the
// recording bridge streams two screens, one every 0.15 s): the preview itself (the session, one
// screen-protection call to the device bridge per picture through the command runner and its
// watchdog, run during the last part of the preview's 0.3 s pause; the newest picture checked
// and decoded on a worker), pictures per second over a block of `seconds`, min and median over
// `rounds` blocks, against the ceiling of one picture per pause (3.33/s). Each block starts a new
// preview; the start-up (session, runner install) is left out by counting from the first picture.
//
// Side by side, in every round after the block, `calls` of each in turns: the floor, the fake
// bridge's screen-protection call run directly (spawn and wait; a Python script, whose
// interpreter start is most of it); the same call as the preview makes it (the command runner
// with its watchdog); and the app's own part of a picture, its check and decoding into a texture
// on a worker and the hand-over to the main thread. From the floor's call and that decoding
// come the rates a loop could reach: the one that checks after each pause (one pause, one call
// and one decoding per picture), and this one, whose check runs in the pause (the longer of the
// pause and the call, then the decoding).
//
//   bench_live_rate [rounds] [seconds] [calls]   default: 5 6 10

#include "SideBySide.hpp"
#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/FakeRecordingDevice.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>

extern char** environ;

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int rounds = 5;
int seconds = 6;
int calls = 10;

fs::path screenPNG(const fs::path& folder, const std::string& name, guint32 rgba) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 90, 160);
    gdk_pixbuf_fill(pixbuf, rgba);
    const fs::path path = folder / (name + ".png");
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

std::string loadAverage() {
    std::ifstream load("/proc/loadavg");
    std::string text;
    std::getline(load, text);
    return text;
}

// One call of the tool, spawned and waited for, its output to /dev/null (milliseconds).
double runDirectly(const fs::path& tool, const std::vector<std::string>& arguments) {
    std::vector<std::string> words{tool.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = -1;
    int status = 0;
    if (posix_spawn(&pid, words[0].c_str(), &actions, nullptr, argv.data(), environ) == 0) ::waitpid(pid, &status, 0);
    const auto stop = std::chrono::steady_clock::now();
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ADD_FAILURE() << "the tool failed";
    return std::chrono::duration<double, std::milli>(stop - start).count();
}

// The preview's own call: the screen-protection check through the command runner (milliseconds).
double runAsThePreview(SimulatorCapture& service) {
    bool done = false;
    std::exception_ptr failed;
    const auto start = std::chrono::steady_clock::now();
    spawn(service.android().checkScreenProtection("emulator-5554"), [&](std::exception_ptr error) {
        failed = error;
        done = true;
    });
    if (!test::runMainLoopUntil([&] { return done; }, 60s) || failed) ADD_FAILURE() << "the check failed";
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// The app's own part of one picture: checked and decoded into a texture on a worker, handed to
// the main thread (milliseconds).
double decodeAsThePreview(const std::string& png) {
    bool done = false;
    std::exception_ptr failed;
    const auto start = std::chrono::steady_clock::now();
    spawn(
        [](std::string bytes) -> Task<void> {
            auto loading = SimulatorLivePreview::load(std::move(bytes));
            SimulatorLiveImage image = co_await std::move(loading);
            if (!image.texture) throw std::runtime_error("no texture");
        }(png),
        [&](std::exception_ptr error) {
            failed = error;
            done = true;
        });
    if (!test::runMainLoopUntil([&] { return done; }, 60s) || failed) ADD_FAILURE() << "the decoding failed";
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

class LiveRate : public test::AndroidRecordingTest {};

TEST_F(LiveRate, PicturesPerSecond) {
    const fs::path red = screenPNG(tools.root(), "red", 0xdd2222ff);
    const std::string screens = red.string() + ":" + screenPNG(tools.root(), "green", 0x22aa44ff).string();
    const std::string redBytes = test::readFile(red);
    ::setenv("VANTORA_FAKE_LIVE_SCREENS", screens.c_str(), 1);
    ::setenv("VANTORA_FAKE_LIVE_INTERVAL", "0.15", 1);
    std::vector<double> rates, direct, runner, decoding;
    const std::vector<std::string> check{"-s", "emulator-5554", "shell", "dumpsys", "window", "windows"};
    for (int round = 0; round < rounds; ++round) {
        for (int call = 0; call < calls; ++call) {
            if ((call + round) % 2) direct.push_back(runDirectly(tools.adbPath(), check));
            runner.push_back(runAsThePreview(tools.service()));
            if ((call + round) % 2 == 0) direct.push_back(runDirectly(tools.adbPath(), check));
            decoding.push_back(decodeAsThePreview(redBytes));
        }
        std::vector<std::chrono::steady_clock::time_point> shown;
        std::optional<std::string> failure;
        bool ended = false;
        auto token = SimulatorLivePreview::shared().start(
            "frame", test::recordingRecipe(), tools.service(), [] { return true; },
            [&](const std::optional<SimulatorLiveImage>& image) {
                if (image) shown.push_back(std::chrono::steady_clock::now());
            },
            {}, [&](const std::optional<std::string>& text) {
                failure = text;
                ended = true;
            });
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !shown.empty() || ended; }, 120s));
        ASSERT_FALSE(ended) << failure.value_or("");
        const auto first = shown.front();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return ended || std::chrono::steady_clock::now() - first >= std::chrono::seconds(seconds); },
                                           std::chrono::seconds(seconds + 60)));
        const std::size_t pictures = shown.size() - 1;  // intervals after the first
        const double span = std::chrono::duration<double>(shown.back() - first).count();
        rates.push_back(span > 0 ? pictures / span : 0);
        SimulatorLivePreview::shared().stop(token);
        auto wait = SimulatorLivePreview::shared().stopCurrentAndWait();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
        (void)wait;
    }
    const auto rate = bench::summarize(rates), tool = bench::summarize(direct), call = bench::summarize(runner),
               decode = bench::summarize(decoding);
    const double pause = SimulatorLivePreview::pollInterval.count();
    std::printf("\nLive preview against the fake emulator (90 x 160 screens, stream every 0.15 s), %d blocks of %d s, "
                "%d calls of each kind per round\n",
                rounds, seconds, calls);
    std::printf("load average: %s (%ld cores online)\n", loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  %-62s %9s %9s\n", "", "min", "median");
    std::printf("  %-62s %9.2f %9.2f\n", "pictures per second", rate.min, rate.median);
    std::printf("  %-62s %9.2f %9.2f\n", "  ceiling: one per 0.3 s pause", 1000 / pause, 1000 / pause);
    std::printf("  %-62s %9.2f %9.2f\n", "  the check in the pause, with the floor's call and decoding",
                1000 / (std::max(pause, tool.min) + decode.min), 1000 / (std::max(pause, tool.median) + decode.median));
    std::printf("  %-62s %9.2f %9.2f\n", "  a check after each pause, with the floor's call and decoding",
                1000 / (pause + tool.min + decode.min), 1000 / (pause + tool.median + decode.median));
    std::printf("  %-62s %9.1f %9.1f\n", "ms per picture beyond the pause",
                1000 / *std::max_element(rates.begin(), rates.end()) - pause, 1000 / rate.median - pause);
    std::printf("  %-62s %9.1f %9.1f\n", "floor: the fake bridge's screen check run directly (ms)", tool.min, tool.median);
    std::printf("  %-62s %9.1f %9.1f\n", "the same check as the preview runs it (ms)", call.min, call.median);
    std::printf("  %-62s %9.2f %9.2f\n", "  / floor", call.min / tool.min, call.median / tool.median);
    std::printf("  %-62s %9.1f %9.1f\n", "  more than the floor (ms)", call.min - tool.min, call.median - tool.median);
    std::printf("  %-62s %9.1f %9.1f\n", "a picture checked, decoded on a worker and handed over (ms)", decode.min,
                decode.median);
    ::unsetenv("VANTORA_FAKE_LIVE_SCREENS");
    ::unsetenv("VANTORA_FAKE_LIVE_INTERVAL");
}

} // namespace

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "C.UTF-8");
    setenv("VANTORA_SOURCE_DIR", VANTORA_BENCH_SOURCE_DIR, 0);
    setenv("VANTORA_RESOURCES_DIR", (std::string(VANTORA_BENCH_SOURCE_DIR) + "/resources").c_str(), 0);
    test::setFailureReporter([](const std::string& message) { ADD_FAILURE() << message; });
    ::testing::InitGoogleTest(&argc, argv);
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    if (argc > 2) seconds = std::max(1, std::atoi(argv[2]));
    if (argc > 3) calls = std::max(1, std::atoi(argv[3]));
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_live_rate needs a display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}

// The live device preview's picture rate against the fake emulator (tests/fakes/bin: the
// recording bridge streams two screens, one every 0.15 s): the preview itself (the session, one
// screen-protection call to the device bridge per picture through the command runner and its
// watchdog, the newest picture checked and decoded on a worker, then the preview's 0.3 s pause),
// pictures per second over a block of `seconds`, min and median over `rounds` blocks, against
// the ceiling of one picture per pause (3.33/s). Each block starts a new preview; the start-up
// (session, runner install) is left out by counting from the first picture.
//
//   bench_live_rate [rounds] [seconds]   default: 5 6

#include "devices/FakeRecordingDevice.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <fstream>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

int rounds = 5;
int seconds = 6;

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

class LiveRate : public test::AndroidRecordingTest {};

TEST_F(LiveRate, PicturesPerSecond) {
    const std::string screens = screenPNG(tools.root(), "red", 0xdd2222ff).string() + ":" +
                                screenPNG(tools.root(), "green", 0x22aa44ff).string();
    ::setenv("VANTORA_FAKE_LIVE_SCREENS", screens.c_str(), 1);
    ::setenv("VANTORA_FAKE_LIVE_INTERVAL", "0.15", 1);
    std::vector<double> rates;
    for (int round = 0; round < rounds; ++round) {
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
    std::sort(rates.begin(), rates.end());
    const double median = rates.size() % 2 ? rates[rates.size() / 2] : (rates[rates.size() / 2 - 1] + rates[rates.size() / 2]) / 2;
    std::printf("\nLive preview against the fake emulator (90 x 160 screens, stream every 0.15 s), %d blocks of %d s\n",
                rounds, seconds);
    std::printf("load average: %s (%ld cores online)\n", loadAverage().c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("  pictures per second: min %.2f, median %.2f, max %.2f (ceiling one per 0.3 s pause: %.2f)\n",
                rates.front(), median, rates.back(), 1000.0 / SimulatorLivePreview::pollInterval.count());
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
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_live_rate needs a display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}

// The live device preview with the largest pictures the stream allows: a producer writes
// length-prefixed PNG records of 8 MiB (noise, so they do not compress: the worst case to read,
// check and decode) to its standard output at a steady rate; the application's live stream
// reader (SimulatorCapture::runLivePipe) cuts them out of the pipe into the live frame buffer,
// and the preview's loop takes the newest one every 0.3 s, checks it and makes its texture on a
// worker, scaled down to the size it is drawn at (SimulatorLivePreview::load, the preview's own
// step), and hands it to a card's live overlay in a mapped window (432 × 960), which draws it.
//
// Figures per block of `seconds`: pictures shown per second (the ceiling is one per 0.3 s plus
// the time of the check), the producer's own rate over the same block, and the longest gap of a
// 1 ms main-loop timer (less the 1 ms), against the floor: the same window and timer for the
// same time with no stream, and against the stream read and decoded but not drawn (what the
// drawing of the pictures adds). Blocks rotate through the three (interleaved rounds); min and
// median over the rounds. Left out of the live blocks: the device bridge's screen-protection call that
// precedes each picture (one child process per picture, waited for on the main loop like any
// tool) and the runner's channel; the bridge's `exec-out` copying is stood in for by the
// producer writing to the pipe itself.
//
//   bench_live_preview [rounds] [seconds] [producer frames per second]   default: 5 6 10

#include "InboxWriter.hpp"
#include "SideBySide.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorLiveFrameBuffer.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "frames/FrameLiveOverlay.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <fstream>
#include <random>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A noise PNG as close under the 8 MiB limit as whole rows allow.
std::string largestPicture(int width) {
    std::mt19937 random(7);
    for (int height = 2600;; height -= 8) {
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
        guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width * 3; ++x) pixels[y * stride + x] = static_cast<guchar>(random());
        gchar* buffer = nullptr;
        gsize size = 0;
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, "compression", "1", nullptr);
        g_object_unref(pixbuf);
        std::string png(buffer, size);
        g_free(buffer);
        if (png.size() <= SimulatorLiveFrameBuffer::maxFrameBytes) return png;
    }
}

constexpr const char* producerScript = R"(
import sys, time
data = open(sys.argv[1], 'rb').read()
rate = float(sys.argv[2])
record = len(data).to_bytes(4, 'big') + data
out = sys.stdout.buffer
start = time.monotonic()
n = 0
while True:
    out.write(record)
    out.flush()
    n += 1
    with open(sys.argv[3], 'w') as f:
        f.write('%d %f' % (n, time.monotonic() - start))
    delay = start + n / rate - time.monotonic()
    if delay > 0:
        time.sleep(delay)
)";

struct Block {
    double shownPerSecond = 0;
    double producedPerSecond = 0;
    double worstStallMs = 0;
};

// The preview's loop over the buffer: every 0.3 s the newest picture, checked and decoded on a
// worker, into the overlay.
Task<void> show(std::shared_ptr<SimulatorLiveFrameBuffer> frames, FrameLiveOverlay* overlay, bool draw, int* shown,
                CancellationToken token) {
    while (!token.isCancelled()) {
        std::optional<std::string> bytes = frames->take();
        if (bytes) {
            // Scaled down on the worker to the overlay's size in device pixels, as the canvas asks.
            const double factor = overlay->get_scale_factor();
            auto loading = SimulatorLivePreview::load(
                std::move(*bytes), Size{overlay->get_width() * factor, overlay->get_height() * factor});
            SimulatorLiveImage picture = co_await std::move(loading);
            if (token.isCancelled()) break;
            if (draw) overlay->setTexture(picture.texture);
            ++*shown;
        }
        co_await sleepFor(SimulatorLivePreview::pollInterval, token);
    }
}

Block runBlock(bool live, bool draw, double seconds, const fs::path& picture, double rate, FrameLiveOverlay& overlay,
               const fs::path& folder) {
    Block block;
    const fs::path counter = folder / "produced";
    fs::remove(counter);
    CancellationSource stop;
    bool piped = false, showing = false;
    int shown = 0;
    std::string failure;
    if (live) {
        auto frames = std::make_shared<SimulatorLiveFrameBuffer>();
        piped = showing = true;
        spawn(SimulatorCapture::runLivePipe("/usr/bin/python3", {"-c", producerScript, picture.string(),
                                                                 std::to_string(rate), counter.string()},
                                            frames, stop.token()),
              [&](std::exception_ptr) { piped = false; });
        spawn(show(frames, &overlay, draw, &shown, stop.token()), [&](std::exception_ptr error) {
            showing = false;
            if (!error) return;
            try {
                std::rethrow_exception(error);
            } catch (const CancelledError&) {
            } catch (const std::exception& e) {
                failure = e.what();
            }
        });
    }
    // The producer's first record marks the start (its launch is not part of the rate).
    if (live && !test::runMainLoopUntil([&] { return fs::exists(counter); }, 30s)) std::fprintf(stderr, "no producer\n");
    bench::StallMeter stalls;
    const auto start = bench::Clockwork::now();
    const int shownBefore = shown;
    double producedBefore = 0;
    if (live) {
        std::ifstream in(counter);
        in >> producedBefore;
    }
    (void)test::runMainLoopUntil([&] { return bench::Clockwork::now() - start >= std::chrono::duration<double>(seconds); },
                                 std::chrono::milliseconds(static_cast<int>(seconds * 1000) + 60000));
    block.worstStallMs = stalls.worstMs();
    const double elapsed = bench::ms(bench::Clockwork::now() - start) / 1000;
    block.shownPerSecond = (shown - shownBefore) / elapsed;
    if (live) {
        double produced = 0;
        std::ifstream in(counter);
        in >> produced;
        block.producedPerSecond = (produced - producedBefore) / elapsed;
        stop.cancel();
        (void)test::runMainLoopUntil([&] { return !piped && !showing; }, 30s);
        if (!failure.empty()) std::fprintf(stderr, "preview failed: %s\n", failure.c_str());
    }
    return block;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    const double seconds = argc > 2 ? std::atof(argv[2]) : 6;
    const double rate = argc > 3 ? std::atof(argv[3]) : 10;
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_live_preview needs a display\n");
        return 1;
    }
    test::TemporaryFolder folder;
    const std::string png = largestPicture(1080);
    const fs::path picture = folder.path() / "screen.png";
    test::writeFile(picture, png);
    const auto header = SimulatorCapturedImage::inspect(png);

    Gtk::Window window;
    window.set_default_size(432, 960);  // a card showing the screen at 0.4
    FrameLiveOverlay overlay;
    overlay.setStatus("Live \u00b7 bench");
    window.set_child(overlay);
    window.present();
    (void)test::runMainLoopUntil([&] { return window.get_mapped() && overlay.get_width() > 0; }, 20s);

    std::vector<double> liveShown, liveProduced, liveStall, floorStall, hiddenStall;
    for (int round = 0; round < rounds; ++round) {
        for (int k = 0; k < 3; ++k) {
            const int kind = (k + round) % 3;  // 0 live and drawn, 1 floor, 2 live but not drawn
            const Block block = runBlock(kind != 1, kind == 0, seconds, picture, rate, overlay, folder.path());
            if (kind == 0) {
                liveShown.push_back(block.shownPerSecond);
                liveProduced.push_back(block.producedPerSecond);
                liveStall.push_back(block.worstStallMs);
            } else if (kind == 1) {
                floorStall.push_back(block.worstStallMs);
            } else {
                hiddenStall.push_back(block.worstStallMs);
            }
        }
    }
    const auto shown = bench::summarize(liveShown), produced = bench::summarize(liveProduced);
    const auto stall = bench::summarize(liveStall), floor = bench::summarize(floorStall);
    const auto hidden = bench::summarize(hiddenStall);
    std::printf("\nLive preview of %zu-byte frames (%d x %d PNG), producer at %.1f/s, blocks of %.0f s, %d "
                "interleaved rounds; load average %s\n",
                png.size(), header ? header->width : 0, header ? header->height : 0, rate, seconds, rounds,
                loadAverage().c_str());
    std::printf("  %-46s %9s %9s\n", "", "min", "median");
    std::printf("  %-46s %9.2f %9.2f\n", "producer's frames per second", produced.min, produced.median);
    std::printf("  %-46s %9.2f %9.2f\n", "pictures shown per second", shown.min, shown.median);
    std::printf("  %-46s %9.2f %9.2f\n", "  ceiling: one per 0.3 s", 1 / 0.3, 1 / 0.3);
    std::printf("  %-46s %9.2f %9.2f\n", "longest main-loop stall, live (ms)", stall.min, stall.median);
    std::printf("  %-46s %9.2f %9.2f\n", "  read and decoded, not drawn (ms)", hidden.min, hidden.median);
    std::printf("  %-46s %9.2f %9.2f\n", "longest main-loop stall, floor: no stream (ms)", floor.min, floor.median);
    std::printf("  %-46s %9.2f %9.2f\n", "  live / floor", stall.min / std::max(0.001, floor.min),
                stall.median / std::max(0.001, floor.median));
    window.unset_child();
    return 0;
}

// Pictures dropped on the canvas: how long the main loop stalls while N camera-size photos
// (4000 × 3000 JPEG) become image frames, against the floor of doing the same reading,
// decoding and optimising on the main thread (which stalls for all of it). Interleaved rounds,
// min and median, for N = 1, 5 and 10 (how the cost grows). Cards get no web view here: the
// figures are those of the drop path, not of page loading.

#include "model/VantoraDocument.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/Defaults.hpp"
#include "sources/ImageSpecItems.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/DropData.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

using namespace vantora;
namespace fs = std::filesystem;
using Steady = std::chrono::steady_clock;

namespace {

// Fills one picture with smooth red and green ramps plus noise in blue, then saves it as a JPEG.
// The generator is seeded from `variant` alone, so a given variant has the same pixels in every
// run, and the ten photos differ from each other.
void writePhoto(const fs::path& path, std::uint32_t variant) {
    const int width = 4000, height = 3000;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    std::uint32_t seed = 12345u + variant * 7919u;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            seed = seed * 1664525u + 1013904223u;
            // Rows are addressed through the rowstride, as a pixbuf may pad them beyond width × 3
            // bytes.
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>(x * 255 / (width - 1));
            p[1] = static_cast<guchar>(y * 255 / (height - 1));
            // Six noise bits give 0 to 63. With the variants 1 to 10 used here the sum peaks at 63
            // + 160 = 223, so the cast to a byte never wraps.
            p[2] = static_cast<guchar>(((seed >> 24) & 0x3f) + variant * 16);
        }
    }
    gdk_pixbuf_save(pixbuf, path.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
}

struct Sample {
    double total = 0;  // ms until the frames are in the store
    double stall = 0;  // longest main-loop gap, ms
};

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The drop as the canvas does it, with a 1 ms heartbeat on the main loop.
Sample dropOnCanvas(CanvasHost& canvas, VantoraDocument& document, const std::vector<fs::path>& photos) {
    // `longest` holds whole gaps between beats with the 1 ms interval still in them, so even an
    // idle loop reads about 1 ms, not 0.
    auto last = Steady::now();
    Steady::duration longest{};
    bool beating = true;
    // The beat schedules itself again from inside its own callback and holds this function's
    // locals by reference. None may therefore be left pending when the function returns.
    std::function<void()> beat = [&] {
        const auto now = Steady::now();
        longest = std::max(longest, now - last);
        last = now;
        if (beating) Clock::current().schedule(std::chrono::milliseconds(1), beat);
    };
    Clock::current().schedule(std::chrono::milliseconds(1), beat);
    const std::size_t before = document.workspace().frames().size();
    const auto start = Steady::now();
    canvas.addFrames().handleDrop(test::fileListValue(photos), 600, 450);
    // The wait ends when the store holds the new frames, no image batch is in flight and no card
    // is waiting to be made, so `total` covers the making of the cards too. After 120 s it gives
    // up, and the figures so far are still returned, with a message.
    const bool done = test::runMainLoopUntil(
        [&] {
            return document.workspace().frames().size() >= before + photos.size() && canvas.addFrames().imageBatchesInFlight() == 0 &&
                   canvas.frameCards().cardsWaiting() == 0;
        },
        std::chrono::seconds(120));
    const auto total = Steady::now() - start;
    // The last scheduled beat still has to fire and see `beating` false. The 5 ms of main loop let
    // it do so while the locals it refers to exist. `total` is already taken, so this time is not
    // in it.
    beating = false;
    test::runMainLoopFor(std::chrono::milliseconds(5));
    if (!done) std::fprintf(stderr, "drop did not finish\n");
    return {ms(total), ms(longest)};
}

// The floor: the same work on the main thread; the loop stalls for all of it.
Sample onMainThread(const std::vector<fs::path>& photos) {
    std::vector<std::string> paths;
    for (const auto& photo : photos) paths.push_back(photo.string());
    const auto start = Steady::now();
    // Nothing runs the main loop during this call, so its whole duration is one gap. That is why
    // the sample returns the same number as total and as stall.
    auto items = ImageSpecItems::fromFiles(paths);
    const double total = ms(Steady::now() - start);
    if (items.size() != photos.size()) std::fprintf(stderr, "some photos gave no item\n");
    return {total, total};
}

// Sorts its own copy, so the caller's order stays. `values` must not be empty. Five rounds give
// the element at index 2; an even count such as four would give the mean of indexes 1 and 2.
std::pair<double, double> minMedian(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return {values.front(), n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2};
}

} // namespace

int main() {
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_add_frames needs a display (run it under xvfb-run)\n");
        return 1;
    }
    // Set before the first CanvasHost is made, so that it holds for every canvas below.
    CanvasHost::setWebViewFactoryForTesting([] { return std::unique_ptr<FrameWebView>(); });
    test::TemporaryFolder folder;
    std::vector<fs::path> photos;
    // The photos are written once, before any timing. Each N takes the first N of them, so the
    // larger batches contain the smaller ones.
    for (std::uint32_t i = 0; i < 10; ++i) {
        photos.push_back(folder.path() / ("photo" + std::to_string(i) + ".jpg"));
        writePhoto(photos.back(), i + 1);
    }
    auto preferences = Defaults::inMemory();
    const int rounds = 5;
    std::printf("\nDropping 4000 x 3000 JPEG photos on the canvas (%d interleaved rounds; ms)\n", rounds);
    std::printf("  %-3s %-28s %9s %9s %9s %9s %12s\n", "N", "", "stall min", "stall med", "total min", "total med",
                "stall × floor");
    for (std::size_t n : {std::size_t(1), std::size_t(5), std::size_t(10)}) {
        const std::vector<fs::path> batch(photos.begin(), photos.begin() + static_cast<std::ptrdiff_t>(n));
        std::vector<double> dropStall, dropTotal, floorStall;
        for (int round = 0; round < rounds; ++round) {
            // Each round gets a new document, canvas and window, so frames dropped in an earlier
            // round add no cards or layout work to this one.
            auto document = std::make_shared<VantoraDocument>();
            auto canvas = std::make_unique<CanvasHost>(document, *preferences);
            Gtk::Window window;
            window.set_default_size(1200, 900);
            window.set_child(*canvas);
            // The drop comes only after the canvas has a width and no cards wait, which keeps the
            // window's first layout out of the measured stall.
            window.present();
            (void)test::runMainLoopUntil([&] { return canvas->get_width() > 0 && canvas->frameCards().cardsWaiting() == 0; });
            // Floor and drop swap places from round to round: rounds 0, 2 and 4 run the floor
            // first, rounds 1 and 3 the drop. Neither side then always profits from what the other
            // has just warmed up.
            auto run = [&](bool floorFirst) {
                if (floorFirst) floorStall.push_back(onMainThread(batch).stall);
                Sample drop = dropOnCanvas(*canvas, *document, batch);
                dropStall.push_back(drop.stall);
                dropTotal.push_back(drop.total);
                if (!floorFirst) floorStall.push_back(onMainThread(batch).stall);
            };
            run(round % 2 == 0);
            // The canvas is owned here and not by the window, so it is taken out of the window
            // before it is destroyed. Draining the loop then lets leftover callbacks run before
            // the next round starts.
            window.unset_child();
            canvas.reset();
            test::drainMainLoop();
        }
        const auto [stallMin, stallMed] = minMedian(dropStall);
        const auto [totalMin, totalMed] = minMedian(dropTotal);
        const auto [floorMin, floorMed] = minMedian(floorStall);
        // The last column divides the median stalls: 20 ms against a floor of 400 ms would print
        // 0.050.
        std::printf("  %-3zu %-28s %9.1f %9.1f %9.1f %9.1f %12.3f\n", n, "drop on the canvas", stallMin, stallMed, totalMin,
                    totalMed, stallMed / floorMed);
        // The floor's stall equals its total, so one pair of figures fills both columns, and its
        // ratio to itself is a fixed text.
        std::printf("  %-3zu %-28s %9.1f %9.1f %9.1f %9.1f %12s\n", n, "floor: same work on main", floorMin, floorMed,
                    floorMin, floorMed, "1.000");
    }
    return 0;
}

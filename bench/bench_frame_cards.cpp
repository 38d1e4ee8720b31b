// Thirty live frame cards under a display (run under Xvfb): what one pan or zoom step of the
// canvas costs the cards (moving or resizing every card, laying the layer out and building the
// frame's render nodes), how long a real frame-clock tick takes while panning, and the memory
// each web view adds (this process and WebKit's helper processes). Pages are served from a
// loopback server; after the steps every page is checked: no reload and no new layout size.
//
//   xvfb-run -a ./bench/bench_frame_cards

#include "frames/CardGeometry.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/Paths.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/TestCanvas.hpp"
#include "support/gui/WebScript.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {
using namespace vantora;

// Thirty web view cards sit in a grid on one canvas layer, and all the benchmarks drive them
// through one shared scene. setUp must succeed first: it fills the scene, loads the pages and
// records the memory readings and load ids. Each benchmark step then changes the pan or scale and
// calls place, either forcing layout and drawing directly or waiting for a real frame. At the end
// main asks each page for its id and size again and compares them with what setUp saw.
constexpr int cardCount = 30;
constexpr double pageW = 1280, pageH = 800;

// The script draws a random id once per load and counts resize events, so a reload shows up as a
// different id and a layout change as a non-zero count.
const char* pageHTML = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body{margin:0;font:24px sans-serif;background:#f4f1ea}header{height:120px;background:#2f6fdf;color:#fff}
.b{height:180px;margin:30px;border-radius:14px;background:#e4572e}.c{background:#29335c}</style></head>
<body><header>Bench page</header><div class="b"></div><div class="b c"></div><div class="b"></div>
<script>window.__loadId=Math.random();window.__resizes=0;addEventListener('resize',function(){__resizes++});</script>
</body></html>)";

using Layer = test::TestCanvas;

struct Scene {
    std::unique_ptr<test::FixtureServer> server;
    std::string url;
    Gtk::Window* window = nullptr;
    Layer* layer = nullptr;
    std::vector<FrameCardView*> cards;
    std::vector<std::string> loadIds;
    double scale = 0.2, panX = 20, panY = 20;
    long memoryBeforeKiB = 0, memoryAfterKiB = 0;

    void place() {
        for (int i = 0; i < cardCount; ++i) {
            // Cards fill rows of six, spaced by the page size plus a gap. Card 7 lands in column
            // 1, row 1, so x = 1280 + 120 = 1400 and y = 800 + 160 = 960, before scale and pan.
            const double x = (i % 6) * (pageW + 120), y = (i / 6) * (pageH + 160);
            // Only the screen rectangle follows scale and pan. The page size passed along stays
            // 1280 x 800, which the final check in main relies on.
            cards[i]->updateVisualRect(CardGeometry::screenRect(x, y, pageW, pageH, scale, panX, panY), {pageW, pageH}, {});
        }
    }
};
Scene* scene = nullptr;

std::string eval(WebKitWebView* view, const char* script) {
    return test::evaluateScript(view, script, false, std::chrono::seconds(20));
}

bool setUp() {
    if (!test::displayAvailable()) return false;
    scene = new Scene;
    scene->server = std::make_unique<test::FixtureServer>(test::FixtureServer::page(pageHTML));
    if (!scene->server->listening()) return false;
    scene->url = scene->server->url("/page.html");

    scene->window = new Gtk::Window;
    scene->window->set_default_size(1280, 900);
    scene->layer = Gtk::make_managed<Layer>();
    scene->window->set_child(*scene->layer);
    scene->window->present();
    test::runMainLoopFor(std::chrono::milliseconds(300));
    // Runs before the first memory reading, so what this call allocates is not charged to the
    // cards.
    FrameWebView::sharedContext();
    scene->memoryBeforeKiB = test::processTreeMemoryKiB(getpid());

    for (int i = 0; i < cardCount; ++i) {
        auto* card = Gtk::make_managed<FrameCardView>("F" + std::to_string(i), std::make_unique<FrameWebView>());
        // With a null sibling GTK adds the card as the layer's last child, so the children keep
        // the order of the cards vector.
        gtk_widget_insert_before(card->gobj(), scene->layer->gobj(), nullptr);
        scene->cards.push_back(card);
    }
    // Each card has its rectangle and page size before its load begins, since the closing check
    // expects pages that never saw a resize.
    scene->place();
    for (FrameCardView* card : scene->cards) {
        card->fadeIn();
        card->loadAddress(scene->url);
    }
    const bool loaded = test::runMainLoopUntil([] {
        for (FrameCardView* card : scene->cards)
            if (card->webView()->isLoading()) return false;
        return true;
    }, std::chrono::seconds(120));
    if (!loaded) return false;
    test::runMainLoopFor(std::chrono::milliseconds(1500));  // pages painted, helper processes settled
    scene->memoryAfterKiB = test::processTreeMemoryKiB(getpid());
    // Ids are stored in card order; main compares them by index, so neither vector may be
    // reordered.
    for (FrameCardView* card : scene->cards) scene->loadIds.push_back(eval(card->webView()->webView(), "String(__loadId)"));
    return true;
}

// One pan step: every card moves (origin only), the layer lays out, the frame's nodes are built.
void stepAndSnapshot() {
    scene->place();
    GtkWidget* layer = GTK_WIDGET(scene->layer->gobj());
    // Allocating at the current size runs the layout at once, without waiting for the frame clock,
    // so its cost falls inside the timed step.
    gtk_widget_allocate(layer, gtk_widget_get_width(layer), gtk_widget_get_height(layer), -1, nullptr);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GdkPaintable* paintable = gtk_widget_paintable_new(layer);
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(layer), gtk_widget_get_height(layer));
    // This call consumes the snapshot and returns null when nothing was drawn, so only the node
    // and the paintable are left to release.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node) gsk_render_node_unref(node);
    g_object_unref(paintable);
}

void BM_PanStep30LiveCards(benchmark::State& state) {
    int step = 0;
    for (auto _ : state) {
        // The offsets cycle through 20 to 167 across and 20 to 92 down. As 50 and 37 share no
        // factor, a pair repeats only after 1850 steps.
        scene->panX = 20 + (step % 50) * 3;
        scene->panY = 20 + (step % 37) * 2;
        ++step;
        stepAndSnapshot();
    }
}
BENCHMARK(BM_PanStep30LiveCards)->Unit(benchmark::kMicrosecond);

void BM_ZoomStep30LiveCards(benchmark::State& state) {
    int step = 0;
    for (auto _ : state) {
        // Scale climbs from 0.10 to 0.29 in steps of 0.01, then drops back: step 19 gives 0.29,
        // step 20 gives 0.10.
        scene->scale = 0.1 + (step % 20) * 0.01;
        ++step;
        stepAndSnapshot();
    }
    // Puts back the starting scale, so a benchmark that runs afterwards does not depend on where
    // the zoom stopped.
    scene->scale = 0.2;
}
BENCHMARK(BM_ZoomStep30LiveCards)->Unit(benchmark::kMicrosecond);

// Real frame-clock ticks while panning: the time from one painted frame to the next, with the
// cards moved at every tick (includes rendering and the display's pacing).
void BM_FrameClockTickWhilePanning(benchmark::State& state) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(scene->layer->gobj()));
    struct Tick {
        int painted = 0;
    } tick;
    const gulong id = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                           ++static_cast<Tick*>(data)->painted;
                                       }),
                                       &tick);
    int step = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Taken before the cards move, so the wait ends only on a paint that finishes after this
        // point.
        const int painted = tick.painted;
        scene->panX = 20 + (step % 50) * 3;
        ++step;
        scene->place();
        // Asks for a new layout, which makes the frame clock schedule a tick.
        scene->layer->queue_allocate();
        if (!test::runMainLoopUntil([&] { return tick.painted > painted; }, std::chrono::seconds(5))) {
            state.SkipWithError("no frame painted within 5 s");
            // Leaving the loop rather than the function still reaches the disconnect below.
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    // The handler holds a pointer to the local tick, so it must be gone before this function
    // returns.
    g_signal_handler_disconnect(clock, id);
}
BENCHMARK(BM_FrameClockTickWhilePanning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace

int main(int argc, char** argv) {
    // Takes the benchmark library's own flags out of argv before anything else runs.
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_frame_cards needs a display (run it under xvfb-run) and its pages must load\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    int reloaded = 0, relaidOut = 0;
    for (int i = 0; i < cardCount; ++i) {
        WebKitWebView* view = scene->cards[i]->webView()->webView();
        if (eval(view, "String(__loadId)") != scene->loadIds[i]) ++reloaded;
        // The resize count is compared too, so a page that changed size and came back to 1280 x
        // 800 is still reported.
        if (eval(view, "innerWidth + 'x' + innerHeight + ' ' + __resizes") != "1280x800 0") ++relaidOut;
    }
    // The growth is spread evenly over the cards: 307200 KiB more would be 300 MiB, or 10 MiB per
    // web view.
    std::printf("memory (PSS): %.1f MiB before, %.1f MiB after %d live web views: %.1f MiB per web view "
                "(this process and WebKit's helper processes, %zu processes)\n",
                scene->memoryBeforeKiB / 1024.0, scene->memoryAfterKiB / 1024.0, cardCount,
                (scene->memoryAfterKiB - scene->memoryBeforeKiB) / 1024.0 / cardCount, test::descendantCount(getpid()));
    std::printf("after all steps: %d of %d pages reloaded, %d laid out at another size\n", reloaded, cardCount,
                relaidOut);
    benchmark::Shutdown();
    return 0;
}

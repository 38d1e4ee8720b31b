// Links on a real canvas at 100 cards / 100 links and 300 cards / 300 links: what one zoom step,
// one pan step, one live frame-drag step and the drag's end cost, as the longest time the main
// loop is blocked (one call or one main-loop dispatch) and the time until the exact routes are
// on screen. Links join neighbouring cards (rows and columns), as flows are drawn.
//
// Needs a display: run under xvfb-run. Steps run in interleaved rounds (SideBySide) and report
// min and median; the floor is the same step on the same canvas without links.
//
//   xvfb-run -a build/bench/bench_links [rounds]

#include "../tests/support/gui/Display.hpp"
#include "SideBySide.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/links/LinksPart.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "model/JSONValue.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"

#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace vantora;
using SteadyClock = std::chrono::steady_clock;

namespace {

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

// Pumps the main loop until `done` (or 30 s), returning the longest single dispatch in ms.
double pumpUntil(const std::function<bool()>& done) {
    double longest = 0;
    const auto deadline = SteadyClock::now() + std::chrono::seconds(30);
    while (!done() && SteadyClock::now() < deadline) {
        const auto start = SteadyClock::now();
        g_main_context_iteration(nullptr, FALSE);
        longest = std::max(longest, msSince(start));
        if (!g_main_context_pending(nullptr)) g_usleep(200);
    }
    return longest;
}

struct Scene {
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    std::unique_ptr<Defaults> preferences = Defaults::inMemory();
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
    int columns = 1;

    Scene(int cards, int links) {
        std::mt19937_64 rng(42);
        auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
        auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
        columns = static_cast<int>(std::ceil(std::sqrt(cards)));
        WorkspaceStore& store = document->workspace();
        for (int i = 0; i < cards; ++i) {
            const bool phone = integer(0, 2) == 0;
            FrameModel frame;
            frame.id = "f" + std::to_string(i);
            frame.url = "https://example.test/" + std::to_string(i);
            frame.w = phone ? 390 : 1280;
            frame.h = phone ? 844 : 800;
            frame.x = (i % columns) * 1500 + real(-100, 100);
            frame.y = (i / columns) * 1100 + real(-100, 100);
            store.createFrame(frame);
        }
        for (int i = 0; i < links; ++i) {
            const int a = integer(0, cards - 1);
            const bool across = integer(0, 1) == 0;
            const int step = integer(1, 2);
            int b = across ? a + step : a + step * columns;
            if (b >= cards || (across && b / columns != a / columns)) b = across ? a - step : a - step * columns;
            if (b < 0 || b == a) b = (a + 1) % cards;
            LinkModel link;
            link.id = "l" + std::to_string(i);
            link.fromId = "f" + std::to_string(a);
            link.toId = "f" + std::to_string(b);
            if (b % columns != a % columns) {
                link.fromSide = b > a ? LinkSide::right : LinkSide::left;
                link.toSide = b > a ? LinkSide::left : LinkSide::right;
            } else {
                link.fromSide = b > a ? LinkSide::bottom : LinkSide::top;
                link.toSide = b > a ? LinkSide::top : LinkSide::bottom;
            }
            store.createLink(link);
        }
        // The whole canvas in a 1600 × 1000 window.
        const double scale = std::min(1600.0 / (columns * 1500), 1000.0 / (std::ceil(double(cards) / columns) * 1100));
        store.setViewport({scale, 20, 20, {}});
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1600, 1000);
        window->set_child(*canvas);
        window->present();
        pumpUntil([&] { return window->get_mapped() && canvas->get_width() > 0 && canvas->frameCards().cardsWaiting() == 0; });
        // Every card shown (many new cards come in a few per frame) and every route exact: the
        // steps are measured on a settled canvas, not beside the frames that reveal the cards.
        pumpUntil([&] { return canvas->bridge().frameManager().cardsHeldBack() == 0; });
        pumpUntil([&] { return canvas->linkLayer().routesAreExact(); });
    }
    ~Scene() {
        window->unset_child();
        window.reset();
        canvas.reset();
    }
    WorkspaceStore& store() { return document->workspace(); }

    struct Figures {
        double blocked = 0;  // the longest piece of main-thread work of the step
        double exact = 0;    // until every route drawn is exact
        double draw = 0;     // recording the link layer's drawing once
    };
    // One step: the call's own time and the longest handling of worker results (the main
    // thread's work for links), the time until the routes are exact, and one drawing.
    Figures step(const std::function<void()>& change, bool waitForExact = true) {
        LinkRouteCache& cache = canvas->linkLayer().routeCache();
        auto original = cache.onRoutesArrived;
        double handler = 0;
        cache.onRoutesArrived = [&] {
            const auto t = SteadyClock::now();
            original();
            handler = std::max(handler, msSince(t));
        };
        // The canvas has been still for a moment before the step (as between a user's steps).
        const auto quiet = SteadyClock::now() + std::chrono::milliseconds(200);
        pumpUntil([&] { return SteadyClock::now() >= quiet; });
        const auto start = SteadyClock::now();
        change();
        const double call = msSince(start);
        if (waitForExact) pumpUntil([&] { return canvas->linkLayer().routesAreExact(); });
        const double exact = msSince(start);
        cache.onRoutesArrived = original;
        const auto drawStart = SteadyClock::now();
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gtk_widget_snapshot_child(GTK_WIDGET(canvas->gobj()), GTK_WIDGET(canvas->linkLayer().gobj()), snapshot);
        if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) gsk_render_node_unref(node);
        return {std::max(call, handler), exact, msSince(drawStart)};
    }
};

struct Stat {
    std::vector<double> values;
    void add(double v) { values.push_back(v); }
    bench::Figures figures() const { return bench::summarize(values); }
};

void report(const char* name, const Stat& blocked, const Stat& exact, const Stat& draw) {
    const auto b = blocked.figures(), e = exact.figures(), d = draw.figures();
    const double most = *std::max_element(blocked.values.begin(), blocked.values.end());
    std::printf("  %-30s main thread min %6.2f median %6.2f max %6.2f ms · exact routes after min %7.2f median %7.2f ms"
                " · drawing median %5.2f ms\n",
                name, b.min, b.median, most, e.min, e.median, d.median);
}

void run(int n, int rounds) {
    Scene scene(n, n);
    Scene floor(n, 0);
    std::printf("\n%d cards / %d links (scale %.3f, %d rounds)\n", n, n, scene.store().viewport().scale, rounds);
    Stat zoomB, zoomE, zoomD, panB, panE, panD, dragB, dragE, dragD, endB, endE, endD, floorZoom, floorPan, floorEnd;
    for (int round = 0; round < rounds; ++round) {
        for (Scene* s : {&scene, &floor}) {
            const bool links = s == &scene;
            // Zoom step: 10 % around the window's centre.
            auto zoom = s->step([&] {
                ViewportModel v = s->store().viewport();
                const double factor = round % 2 ? 1 / 1.1 : 1.1;
                v.panX = 800 - (800 - v.panX) * factor;
                v.panY = 500 - (500 - v.panY) * factor;
                v.scale *= factor;
                s->store().setViewport(v);
            });
            if (links) {
                zoomB.add(zoom.blocked);
                zoomE.add(zoom.exact);
                zoomD.add(zoom.draw);
            } else {
                floorZoom.add(zoom.blocked);
            }
            // Pan step: 40 points.
            auto pan = s->step([&] {
                ViewportModel v = s->store().viewport();
                v.panX += round % 2 ? -40 : 40;
                s->store().setViewport(v);
            });
            if (links) {
                panB.add(pan.blocked);
                panE.add(pan.exact);
                panD.add(pan.draw);
            } else {
                floorPan.add(pan.blocked);
            }
        }
        // The floor's drag end: the same card moved on the canvas without links.
        {
            const std::string id = "f" + std::to_string(n / 2 + floor.columns / 2);
            const FrameModel frame = *floor.store().frame(id);
            floor.canvas->setFrameSelection({id});
            const ViewportModel& v = floor.store().viewport();
            const Point start{frame.x * v.scale + v.panX + 10, frame.y * v.scale + v.panY + 10};
            floor.canvas->frameDrag().beginDrag(id, start);
            floor.canvas->frameDrag().updateDrag({start.x + 30, start.y + 20}, false);
            pumpUntil([&] { return floor.canvas->previewClock().previewRefreshes() > 0 && !g_main_context_pending(nullptr); });
            floorEnd.add(floor.step([&] { floor.canvas->frameDrag().endDrag(); }).blocked);
            floor.store().moveFrame(id, {frame.x, frame.y});
        }
        // A live drag step of a card in the middle (the links push the preview makes), then the
        // drag's end (one store write).
        const std::string id = "f" + std::to_string(n / 2 + scene.columns / 2);
        const FrameModel frame = *scene.store().frame(id);
        scene.canvas->setFrameSelection({id});
        const ViewportModel& v = scene.store().viewport();
        const Point start{frame.x * v.scale + v.panX + 10, frame.y * v.scale + v.panY + 10};
        scene.canvas->frameDrag().beginDrag(id, start);
        scene.canvas->frameDrag().updateDrag({start.x + 10, start.y}, false);
        pumpUntil([&] { return scene.canvas->previewClock().previewRefreshes() > 0 && !g_main_context_pending(nullptr); });
        auto drag = scene.step(
            [&] {
                scene.canvas->frameDrag().updateDrag({start.x + 30, start.y + 20}, false);
                scene.canvas->links().push();
            },
            false);
        dragB.add(drag.blocked);
        dragE.add(drag.exact);
        dragD.add(drag.draw);
        auto end = scene.step([&] { scene.canvas->frameDrag().endDrag(); });
        endB.add(end.blocked);
        endE.add(end.exact);
        endD.add(end.draw);
        scene.store().moveFrame(id, {frame.x, frame.y});  // back, for the next round
        pumpUntil([&] { return scene.canvas->linkLayer().routesAreExact(); });
    }
    report("zoom step", zoomB, zoomE, zoomD);
    report("pan step", panB, panE, panD);
    report("frame drag step (live)", dragB, dragE, dragD);
    report("frame drag end (store write)", endB, endE, endD);
    std::printf("  floor, the same canvas without links: zoom step median %.2f ms (%.2f×), pan step median %.2f ms (%.2f×),"
                " drag end median %.2f ms (%.2f×)\n",
                floorZoom.figures().median, zoomB.figures().median / floorZoom.figures().median, floorPan.figures().median,
                panB.figures().median / floorPan.figures().median, floorEnd.figures().median,
                endB.figures().median / floorEnd.figures().median);
    const auto& counts = scene.canvas->linkLayer().routeCache().counts();
    std::printf("  links routed on the main thread %d, on the worker %d; worker batches %d, dropped as stale %d\n",
                counts.routedSync, counts.routedOnWorker, counts.jobs, counts.droppedResults);
}

} // namespace

int main(int argc, char** argv) {
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_links needs a display (xvfb-run)\n");
        return 1;
    }
    CanvasHost::setWebViewFactoryForTesting([]() -> std::unique_ptr<FrameWebView> { return nullptr; });
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    run(100, rounds);
    run(300, rounds);
    return 0;
}

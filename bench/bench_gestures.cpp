// Canvas gestures at frame-clock pace: a 2-second frame drag and a marquee sweep out and back
// (160 ticks, about 4 seconds) on a canvas of 500 frames, 30 of them live pages from a loopback
// server (their web views load real pages; the other cards have no page). Input arrives three
// times per frame-clock tick (faster than the display, as a mouse does), driven from a tick
// callback on the canvas.
//
// Reported per gesture: frame-clock ticks per second, CPU of this process per tick (user +
// system; the web processes' own drawing is not counted), store writes during and at the end
// of the gesture (must be 0 and 1). The floor, measured in the same run and interleaved with the
// gestures: 2 seconds of moving one card's rectangle by hand each tick (the least a drag can
// do). Also the gesture's own work per tick: its three input steps and the preview refresh
// (cards moved, links and sections pushed, the marquee matched); the drawing comes afterwards,
// in the frame. Five interleaved rounds (or as many as the command line says); min and median of
// each.
//
// Needs a display: run under xvfb-run (dbus-run-session for WebKit).

#include "canvas/CanvasHost.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "model/DocumentPayload.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gtkmm/window.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

constexpr int frameCount = 500;
constexpr int livePages = 30;
int rounds = 5;  // the command line may say otherwise: bench_gestures [rounds]
constexpr auto gestureTime = 2s;
// A marquee sample is one whole sweep out and back, a fixed number of ticks: its work per tick
// grows with the rectangle, so a sample of fixed time would weigh large rectangles by the frame
// rate (the sweep out takes 80 ticks, about 2 s).
constexpr int marqueeCycleTicks = 160;

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

struct Figures {
    double ticksPerSecond = 0;
    double cpuPerTickMs = 0;
    int writesDuring = 0;
    int writesAtEnd = 0;
    double stepMsPerTick = 0;  // wall time inside the gesture's own calls, per tick
};

// Runs `step(tick)` three times per frame-clock tick for two seconds (or for `tickCount` ticks,
// however long they take), then `finish`.
Figures runPaced(CanvasHost& canvas, int& writes, const std::function<void(int tick, int sub)>& step,
                 const std::function<void()>& finish, std::chrono::milliseconds duration = gestureTime,
                 int tickCount = 0) {
    int ticks = 0;
    bool done = false;
    double stepSeconds = 0;
    const double previewStart = canvas.previewClock().previewSeconds();
    canvas.input().noteModifiers({});  // as the window's monitors do for every pointer event
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    const int writesStart = writes;
    guint id = canvas.add_tick_callback([&](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (tickCount > 0 ? ticks >= tickCount : std::chrono::steady_clock::now() - start >= duration) {
            done = true;
            return false;
        }
        ++ticks;
        const auto before = std::chrono::steady_clock::now();
        for (int sub = 0; sub < 3; ++sub) step(ticks, sub);
        stepSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        return true;
    });
    // The callback refers to this frame's locals: a gesture that outlasts the wait (as under
    // valgrind) must not tick again once the function has returned.
    if (!test::runMainLoopUntil([&] { return done; }, 30s)) canvas.remove_tick_callback(id);
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = cpuSeconds() - cpuStart;
    Figures figures;
    figures.ticksPerSecond = ticks / elapsed;
    figures.cpuPerTickMs = ticks ? cpu / ticks * 1000 : 0;
    figures.writesDuring = writes - writesStart;
    figures.stepMsPerTick = ticks ? (stepSeconds + canvas.previewClock().previewSeconds() - previewStart) / ticks * 1000 : 0;
    finish();
    test::runMainLoopFor(50ms);
    figures.writesAtEnd = writes - writesStart - figures.writesDuring;
    return figures;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

void report(const char* name, const std::vector<Figures>& runs) {
    std::vector<double> tps, cpu, steps;
    int during = 0, atEnd = 0;
    for (const auto& f : runs) {
        tps.push_back(f.ticksPerSecond);
        cpu.push_back(f.cpuPerTickMs);
        steps.push_back(f.stepMsPerTick);
        during = std::max(during, f.writesDuring);
        atEnd = std::max(atEnd, f.writesAtEnd);
    }
    std::printf("%-12s ticks/s min %.1f median %.1f | CPU/tick min %.3f ms median %.3f ms | gesture work/tick min %.3f ms "
                "median %.3f ms | store writes during %d, at end %d\n",
                name, *std::min_element(tps.begin(), tps.end()), median(tps), *std::min_element(cpu.begin(), cpu.end()),
                median(cpu), *std::min_element(steps.begin(), steps.end()), median(steps), during, atEnd);
}

} // namespace

DocumentPayload gridProject(int count, const std::function<std::string(int)>& url) {
    DocumentPayload payload;
    payload.name = "Gestures";
    const int columns = 25;
    for (int i = 0; i < count; ++i) {
        FrameModel frame;
        frame.id = "f" + std::to_string(i);
        frame.url = url(i);
        frame.label = frame.id;
        frame.x = (i % columns) * 1400.0;
        frame.y = (i / columns) * 950.0;
        frame.w = 1280;
        frame.h = 800;
        frame.num = i + 1;
        payload.frames.push_back(frame.jsonValue());
    }
    ViewportModel viewport;
    viewport.scale = 0.2;
    viewport.panX = 20;
    viewport.panY = 20;
    payload.canvas = viewport.jsonValue();
    return payload;
}

// Many new cards come in a few per frame; the gestures are measured once every card is shown,
// not beside the frames that reveal them.
void waitForEveryCardShown(CanvasHost& canvas) {
    (void)test::runMainLoopUntil([&] { return canvas.bridge().frameManager().cardsHeldBack() == 0; }, 60s);
}

// How the gestures' own work grows with the project: cards without pages, 1-second gestures.
void growth() {
    std::printf("\nGesture work per tick (three steps and the preview) by project size, cards without pages, 3 rounds (a 1 s drag, an 80-tick marquee):\n");
    CanvasHost::setWebViewFactoryForTesting([]() -> std::unique_ptr<FrameWebView> { return nullptr; });
    auto preferences = Defaults::inMemory();
    for (int count : {100, 500, 2000}) {
        auto document = std::make_shared<VantoraDocument>();
        document->workspace().apply(gridProject(count, [](int i) { return "https://example.test/" + std::to_string(i); }));
        auto canvas = std::make_unique<CanvasHost>(document, *preferences);
        Gtk::Window window;
        window.set_default_size(1600, 1000);
        window.set_child(*canvas);
        window.present();
        (void)test::runMainLoopUntil([&] { return window.get_mapped() && canvas->get_width() > 0 && canvas->frameCards().cardsWaiting() == 0; }, 60s);
        waitForEveryCardShown(*canvas);
        test::runMainLoopFor(300ms);
        int writes = 0;
        auto subscription = document->workspace().observe([&] { ++writes; });
        std::vector<Figures> drags, marquees;
        for (int round = 0; round < 3; ++round) {
            canvas->setFrameSelection({"f1"});
            const Point start{400, 40};  // canvas points
            canvas->frameDrag().beginDrag("f1", start);
            drags.push_back(runPaced(
                *canvas, writes,
                [&](int tick, int sub) {
                    const double step = tick * 3 + sub;
                    canvas->frameDrag().updateDrag({start.x + std::fmod(step, 300.0), start.y + std::fmod(step * 0.5, 200.0)}, true);
                },
                [&] { canvas->frameDrag().endDrag(); }, 1000ms));
            document->undoManager().undo();
            canvas->marquee().begin({5, 5}, false);
            marquees.push_back(runPaced(
                *canvas, writes,
                [&](int tick, int sub) {
                    const double t = std::fmod((tick * 3 + sub) / (marqueeCycleTicks * 0.75), 2.0);
                    const double f = t < 1 ? t : 2 - t;
                    canvas->marquee().update({10 + f * 1500, 10 + f * 900});
                },
                [&] { canvas->marquee().end(); }, 1000ms, marqueeCycleTicks / 2));
            canvas->setFrameSelection({});
        }
        std::vector<double> d, m;
        for (const auto& f : drags) d.push_back(f.stepMsPerTick);
        for (const auto& f : marquees) m.push_back(f.stepMsPerTick);
        std::printf("%5d frames: drag min %.3f ms median %.3f ms | marquee min %.3f ms median %.3f ms\n", count,
                    *std::min_element(d.begin(), d.end()), median(d), *std::min_element(m.begin(), m.end()), median(m));
        subscription.reset();
        window.unset_child();
        canvas.reset();
        test::drainMainLoop();
    }
}

int main(int argc, char** argv) {
    if (argc > 1) rounds = std::max(1, std::atoi(argv[1]));
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_gestures needs a display (run under xvfb-run)\n");
        return 1;
    }
    test::FixtureServer server([](const std::string& path) {
        test::FixtureServer::Response response;
        response.body = "<!doctype html><html><body style='font:16px sans-serif'><h1>Page " + path +
                        "</h1><p>" + std::string(2000, 'x') + "</p><ul><li>one</li><li>two</li></ul></body></html>";
        return response;
    });

    // The first 30 cards made get a real web view; the others none.
    int made = 0;
    CanvasHost::setWebViewFactoryForTesting([&made]() -> std::unique_ptr<FrameWebView> {
        if (made++ >= livePages) return nullptr;
        return std::make_unique<FrameWebView>(static_cast<WebKitWebView*>(nullptr));
    });
    auto preferences = Defaults::inMemory();
    auto document = std::make_shared<VantoraDocument>();
    document->workspace().apply(gridProject(frameCount, [&](int i) { return server.url("/p" + std::to_string(i)); }));

    auto canvas = std::make_unique<CanvasHost>(document, *preferences);
    Gtk::Window window;
    window.set_default_size(1600, 1000);
    window.set_child(*canvas);
    window.present();
    (void)test::runMainLoopUntil([&] { return window.get_mapped() && canvas->get_width() > 0 && canvas->frameCards().cardsWaiting() == 0; }, 60s);
    // The live pages load.
    (void)test::runMainLoopUntil(
        [&] {
            int loaded = 0;
            for (int i = 0; i < livePages; ++i) {
                FrameCardView* card = canvas->bridge().frameManager().card("f" + std::to_string(i));
                if (card && card->webView() && !card->isLoading()) ++loaded;
            }
            return loaded == livePages;
        },
        60s);
    waitForEveryCardShown(*canvas);
    test::runMainLoopFor(500ms);

    int writes = 0;
    auto subscription = document->workspace().observe([&] { ++writes; });
    writes = 0;

    std::vector<Figures> floor, drags, marquees;
    for (int round = 0; round < rounds; ++round) {
        // Floor: one card's rectangle moved by hand each tick.
        const Rect base = canvas->bridge().frameManager().card("f0")->visualRect();
        floor.push_back(runPaced(
            *canvas, writes,
            [&](int tick, int sub) {
                if (sub == 0) {
                    canvas->bridge().setFrameCardRect("f0", base.offsetBy(tick % 200, tick % 100), Size{1280, 800}, {});
                }
            },
            [&] { canvas->bridge().setFrameCardRect("f0", base, Size{1280, 800}, {}); }));

        // A frame drag of the live page f1 (selected first, as the card's press does).
        canvas->setFrameSelection({"f1"});
        const Point start{400, 40};  // canvas points
        canvas->frameDrag().beginDrag("f1", start);
        drags.push_back(runPaced(
            *canvas, writes,
            [&](int tick, int sub) {
                const double step = tick * 3 + sub;
                canvas->frameDrag().updateDrag({start.x + std::fmod(step, 300.0), start.y + std::fmod(step * 0.5, 200.0)}, true);
            },
            [&] { canvas->frameDrag().endDrag(); }));
        document->undoManager().undo();  // back where it was for the next round
        test::runMainLoopFor(50ms);
        writes = 0;

        // A marquee sweeping across the visible cards and back.
        canvas->marquee().begin({5, 5}, false);
        marquees.push_back(runPaced(
            *canvas, writes,
            [&](int tick, int sub) {
                const double t = std::fmod((tick * 3 + sub) / (marqueeCycleTicks * 1.5), 2.0);
                const double f = t < 1 ? t : 2 - t;
                canvas->marquee().update({10 + f * 1500, 10 + f * 900});
            },
            [&] { canvas->marquee().end(); }, gestureTime, marqueeCycleTicks));
        canvas->setFrameSelection({});
        test::runMainLoopFor(50ms);
        writes = 0;
    }

    std::printf("500 frames (30 live pages), window 1600 x 1000, scale 0.2; %d interleaved rounds\n", rounds);
    report("floor", floor);
    report("frame drag", drags);
    report("marquee", marquees);
    std::vector<double> ratioDrag, ratioMarquee;
    for (int i = 0; i < rounds; ++i) {
        ratioDrag.push_back(drags[i].cpuPerTickMs / std::max(floor[i].cpuPerTickMs, 1e-6));
        ratioMarquee.push_back(marquees[i].cpuPerTickMs / std::max(floor[i].cpuPerTickMs, 1e-6));
    }
    std::printf("CPU/tick against the floor: drag min %.2fx median %.2fx; marquee min %.2fx median %.2fx\n",
                *std::min_element(ratioDrag.begin(), ratioDrag.end()), median(ratioDrag),
                *std::min_element(ratioMarquee.begin(), ratioMarquee.end()), median(ratioMarquee));

    subscription.reset();
    window.unset_child();
    canvas.reset();
    test::drainMainLoop();
    growth();
    return 0;
}

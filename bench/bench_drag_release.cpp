// The release of a drag of N cards, end to end in the real project window: a project of 500
// frames (30 of them live pages from a loopback server, the others cards without a page) at
// the scale where every card is on screen; N of them selected, the header of one in the bottom
// row pressed and dragged by real pointer events (the X server's test extension), then released. Timed from
// just before the release goes to the X server until the window's frame clock has painted the
// first frame after the store took the move (the cards drawn at their new places), with the
// frames painted in between counted on that clock. Then Ctrl+Z, timed the same way until the
// frame that shows the cards back. Beside them, with the same selection before the drag, the
// floor of that window state: the canvas asked to paint again (queue_draw) until the frame
// clock painted it; GTK keeps the cards' and toolbars' drawing, so this is a frame in which
// nothing changed. The cards' rectangles are checked against the store after each (a wrong
// result is reported, not timed).
//
// Each round waits until every card's chrome is at rest (the selection's toolbars shown, the
// toolbars of cards no longer selected gone: they leave after a delay, and not while a button
// is held, so a drag started sooner ends in their fade), and presses a point of a selected
// card's header that no other card's toolbar covers; then until every shown card and toolbar
// draws from its still texture, so no timed frame makes one. For each measure the frames' phases are
// summed (update, layout, paint: snapshot and GL render), the rest being the main loop's work
// between frames (the release's events, the store writes, the projection).
//
// N = 1, 50, 150, 500 in interleaved rounds (the order rotates from round to round, so load from
// elsewhere falls on every N alike); min and median per N, and the ratio to the release of one
// card taken round by round. The load average is printed before and after.
//
// bench_drag_release [rounds] [frames]. Needs a display: run under xvfb-run and
// dbus-run-session (it starts an X server of its own for the test extension).
// BENCH_STILLS=1 prints, per release frame, how many cards and toolbars drew from nodes.
// BENCH_PERF_CTL=<fifo> and BENCH_PERF_ACK=<fifo> (perf record -D -1 --control=fifo:<ctl>,<ack>)
// profile only the releases, of the sizes in BENCH_PERF_N (a comma list; all when unset).

#include "SideBySide.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasPicker.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "frames/CardChromeHostView.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "model/VantoraDocument.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <gdk/gdk.h>
#include <gdkmm/frameclock.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

constexpr int livePages = 30;
constexpr int columns = 25;
const std::vector<int> sizes = {1, 50, 150, 500};

struct Timing {
    double ms = 0;
    int frames = 0;  // frames painted from the release (or key) until the result was drawn
    bool correct = false;
    // Of those frames, the time in the frame clock's phases: update (tick callbacks: the
    // cards' fades), layout, paint (the snapshot and the GL render).
    double updateMs = 0, layoutMs = 0, paintMs = 0;
    // Before the first frame: from the release (or key) until the store's first write, the
    // writes, the views' one look at them (the projection), and the wait for the frame.
    double toWriteMs = 0, writesMs = 0, projectionMs = 0, toFrameMs = 0;
};

// When the store was written and when the views had looked at the outcome.
struct WriteTimes {
    std::optional<std::chrono::steady_clock::time_point> first, last, projected;
    void reset() { first.reset(), last.reset(), projected.reset(); }
};

// Counts what the frame clock paints and when the first frame after the store reached the
// wanted state was painted.
class PaintWatch {
public:
    // Connected after GTK's own handlers (the window is realized): each runs when GTK's part of
    // its phase is done.
    explicit PaintWatch(Gtk::Window& window) : clock_(window.get_frame_clock()) {
        auto connect = [&](const char* signal, void (*mark)(GdkFrameClock*, gpointer)) {
            handlers_.push_back(g_signal_connect(clock_->gobj(), signal, G_CALLBACK(mark), this));
        };
        connect("before-paint", +[](GdkFrameClock*, gpointer self) { static_cast<PaintWatch*>(self)->mark(0); });
        connect("update", +[](GdkFrameClock*, gpointer self) { static_cast<PaintWatch*>(self)->mark(1); });
        connect("layout", +[](GdkFrameClock*, gpointer self) { static_cast<PaintWatch*>(self)->mark(2); });
        connect("paint", +[](GdkFrameClock*, gpointer self) { static_cast<PaintWatch*>(self)->mark(3); });
        connect("after-paint", +[](GdkFrameClock*, gpointer self) { static_cast<PaintWatch*>(self)->afterPaint(); });
    }
    ~PaintWatch() {
        for (gulong handler : handlers_) g_signal_handler_disconnect(clock_->gobj(), handler);
    }
    // The end of a phase (0: before-paint, 1: update, 2: layout, 3: paint). A phase that did not
    // run this frame counts from the end of the one before it.
    void mark(int phase) {
        const auto now = std::chrono::steady_clock::now();
        if (phase == 0) {
            if (armed_ && !firstFrame_) firstFrame_ = now;
            phaseEnds_.fill(now);
            inFrame_ = true;
            return;
        }
        if (!inFrame_) return;
        phaseEnds_[phase] = now;
        for (int later = phase + 1; later < 4; ++later) phaseEnds_[later] = now;
    }
    void afterPaint() {
        ++painted_;
        if (armed_ && inFrame_ && !drawn_) {
            auto ms = [&](int a, int b) { return std::chrono::duration<double, std::milli>(phaseEnds_[b] - phaseEnds_[a]).count(); };
            update_ += ms(0, 1);
            layout_ += ms(1, 2);
            paint_ += ms(2, 3);
            const double began = std::chrono::duration<double, std::milli>(phaseEnds_[0] - start_).count();
            frameLog_ += " [" + std::to_string(static_cast<int>(began)) + " ms: layout " +
                         std::to_string(static_cast<int>(ms(1, 2))) + ", paint " + std::to_string(static_cast<int>(ms(2, 3))) + "]";
        }
        inFrame_ = false;
        if (armed_ && ready_ && ready_() && !drawn_) drawn_ = std::chrono::steady_clock::now();
    }

    // From now on, the first frame painted while `ready` holds ends the measure.
    void arm(std::function<bool()> ready) {
        ready_ = std::move(ready);
        drawn_.reset();
        firstFrame_.reset();
        armed_ = true;
        update_ = layout_ = paint_ = 0;
        frameLog_.clear();
        startPainted_ = painted_;
        start_ = std::chrono::steady_clock::now();
    }
    std::optional<Timing> wait(const WriteTimes* writes = nullptr) {
        const bool ok = test::runMainLoopUntil([&] { return drawn_.has_value(); }, 15s);
        armed_ = false;
        if (!ok) return std::nullopt;
        Timing timing;
        timing.ms = std::chrono::duration<double, std::milli>(*drawn_ - start_).count();
        timing.frames = painted_ - startPainted_;
        timing.updateMs = update_;
        timing.layoutMs = layout_;
        timing.paintMs = paint_;
        auto ms = [](auto a, auto b) { return std::chrono::duration<double, std::milli>(b - a).count(); };
        if (writes && writes->first && writes->last && writes->projected && firstFrame_) {
            timing.toWriteMs = ms(start_, *writes->first);
            timing.writesMs = ms(*writes->first, *writes->last);
            timing.projectionMs = ms(*writes->last, *writes->projected);
            timing.toFrameMs = ms(*writes->projected, *firstFrame_);
        }
        return timing;
    }
    // The frames of the last measure: when each began and its layout and paint (BENCH_STILLS).
    const std::string& frameLog() const { return frameLog_; }
    // Nudges the clock so that a frame comes even when nothing else asks for one.
    void request() { clock_->request_phase(Gdk::FrameClock::Phase::PAINT); }

private:
    Glib::RefPtr<Gdk::FrameClock> clock_;
    std::vector<gulong> handlers_;
    std::array<std::chrono::steady_clock::time_point, 4> phaseEnds_{};
    bool inFrame_ = false;
    double update_ = 0, layout_ = 0, paint_ = 0;
    std::function<bool()> ready_;
    std::optional<std::chrono::steady_clock::time_point> drawn_, firstFrame_;
    std::chrono::steady_clock::time_point start_;
    bool armed_ = false;
    std::string frameLog_;
    int painted_ = 0;
    int startPainted_ = 0;
};

// A one-point dot in the canvas's corner whose colour flips between two shades no eye tells
// apart: the window's renderer has something to draw, so the frame after a flip is the whole
// window rendered again (without the buffer age of a hardware display, every frame that draws
// anything draws the whole window) with nothing else changed.
class RenderNudge : public Gtk::Widget {
public:
    RenderNudge() {
        set_can_target(false);
        set_halign(Gtk::Align::START);
        set_valign(Gtk::Align::END);
        set_size_request(1, 1);
    }
    void flip() {
        dark_ = !dark_;
        queue_draw();
    }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override {
        const GdkRGBA colour = {dark_ ? 0.5f : 0.502f, 0.5f, 0.5f, 1};
        const graphene_rect_t rect = GRAPHENE_RECT_INIT(0, 0, 1, 1);
        gtk_snapshot_append_color(snapshot->gobj(), &colour, &rect);
    }

private:
    bool dark_ = false;
};

std::vector<FrameModel> gridFrames(int count, const test::FixtureServer& server) {
    std::vector<FrameModel> frames;
    for (int i = 0; i < count; ++i) {
        FrameModel frame = test::webFrame("f" + std::to_string(i), server.url("/p" + std::to_string(i)),
                                          (i % columns) * 1350.0, (i / columns) * 900.0, 1280, 800);
        frame.label = "Page " + std::to_string(i);
        frame.num = i + 1;
        frames.push_back(frame);
    }
    return frames;
}

// Whether every card of `ids` stands where the store puts it (its on-screen rectangle).
bool cardsAtStore(CanvasHost& canvas, WorkspaceStore& store, const std::vector<std::string>& ids) {
    const ViewportModel& viewport = store.viewport();
    for (const auto& id : ids) {
        auto frame = store.frame(id);
        FrameCardView* card = canvas.bridge().frameManager().card(id);
        if (!frame || !card) return false;
        const Rect want = CanvasProjection::screenRect(frame->x, frame->y, frame->w, frame->h, viewport);
        const Rect have = card->visualRect();
        if (std::abs(want.x - have.x) > 0.01 || std::abs(want.y - have.y) > 0.01) return false;
    }
    return true;
}

void print(const char* what, const std::vector<std::vector<Timing>>& byN) {
    std::printf("  %-32s %8s %10s %10s %10s %12s %12s %8s\n", what, "N", "min ms", "median ms", "frames",
                "min × (N=1)", "median ×", "wrong");
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        std::vector<double> times, ratios;
        int maxFrames = 0, wrong = 0;
        for (std::size_t r = 0; r < byN[k].size(); ++r) {
            times.push_back(byN[k][r].ms);
            ratios.push_back(byN[k][r].ms / byN[0][r].ms);
            maxFrames = std::max(maxFrames, byN[k][r].frames);
            if (!byN[k][r].correct) ++wrong;
        }
        const auto t = bench::summarize(times);
        const auto q = bench::summarize(ratios);
        std::printf("  %-32s %8d %10.2f %10.2f %10d %12.2f %12.2f %8d\n", "", sizes[k], t.min, t.median, maxFrames, q.min,
                    q.median, wrong);
    }
    // Where the time went: the frames' phases (median over the rounds), the rest being the
    // main loop's own work between frames (the release's events, the store, the projection).
    std::printf("  %-32s %8s %10s %10s %10s %10s\n", "  of which (median ms)", "N", "update", "layout", "paint", "other");
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        std::vector<double> update, layout, paint, other;
        for (const Timing& timing : byN[k]) {
            update.push_back(timing.updateMs);
            layout.push_back(timing.layoutMs);
            paint.push_back(timing.paintMs);
            other.push_back(timing.ms - timing.updateMs - timing.layoutMs - timing.paintMs);
        }
        std::printf("  %-32s %8d %10.2f %10.2f %10.2f %10.2f\n", "", sizes[k], bench::summarize(update).median,
                    bench::summarize(layout).median, bench::summarize(paint).median, bench::summarize(other).median);
    }
    if (byN[0].empty() || byN[0][0].writesMs + byN[0][0].toWriteMs == 0) return;
    // The rest before the first frame.
    std::printf("  %-32s %8s %10s %10s %10s %10s\n", "  before the frame (median ms)", "N", "to write", "writes",
                "projection", "to frame");
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        std::vector<double> a, b, c, d;
        for (const Timing& timing : byN[k]) {
            a.push_back(timing.toWriteMs);
            b.push_back(timing.writesMs);
            c.push_back(timing.projectionMs);
            d.push_back(timing.toFrameMs);
        }
        std::printf("  %-32s %8d %10.2f %10.2f %10.2f %10.2f\n", "", sizes[k], bench::summarize(a).median,
                    bench::summarize(b).median, bench::summarize(c).median, bench::summarize(d).median);
    }
}

// CPU time of this thread or the whole process (the renderer's threads included), in ms.
double cpuMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return now.tv_sec * 1000.0 + now.tv_nsec / 1.0e6;
}

// Turns a waiting `perf record --control=fifo:…` on and off around the timed releases.
class PerfControl {
public:
    PerfControl() {
        if (const char* path = std::getenv("BENCH_PERF_CTL")) fd_ = ::open(path, O_WRONLY);
        if (const char* path = std::getenv("BENCH_PERF_ACK")) ack_ = ::open(path, O_RDONLY);
        if (const char* sizes = std::getenv("BENCH_PERF_N")) {
            for (const char* at = sizes; *at;) {
                char* end = nullptr;
                const long n = std::strtol(at, &end, 10);
                if (end == at) break;
                only_.push_back(static_cast<int>(n));
                at = *end ? end + 1 : end;
            }
        }
    }
    ~PerfControl() {
        if (fd_ >= 0) ::close(fd_);
        if (ack_ >= 0) ::close(ack_);
    }
    void enable(int n) {
        if (fd_ < 0 || (!only_.empty() && std::find(only_.begin(), only_.end(), n) == only_.end())) return;
        say("enable\n");
        on_ = true;
    }
    void disable() {
        if (!on_) return;
        say("disable\n");
        on_ = false;
    }

private:
    // Waits for perf's acknowledgement when it was given an ack fifo.
    void say(const char* word) {
        (void)!::write(fd_, word, std::strlen(word));
        char ack[8];
        if (ack_ >= 0) (void)!::read(ack_, ack, sizeof ack);
    }
    int fd_ = -1;
    int ack_ = -1;
    bool on_ = false;
    std::vector<int> only_;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int frameCount = argc > 2 ? std::max(sizes.back(), std::atoi(argv[2])) : 500;
    if (!test::PrivateDisplay::ensure() || !test::displayAvailable()) {
        std::fprintf(stderr, "bench_drag_release needs a display (run under xvfb-run)\n");
        return 1;
    }
    test::XInput input;
    if (!input.ok()) {
        std::fprintf(stderr, "bench_drag_release needs the X test extension\n");
        return 1;
    }
    test::FixtureServer server([](const std::string& path) {
        test::FixtureServer::Response response;
        response.body = "<!doctype html><html><body style='font:16px sans-serif'><h1>Page " + path + "</h1><p>" +
                        std::string(2000, 'x') + "</p><ul><li>one</li><li>two</li></ul></body></html>";
        return response;
    });
    test::AppEnvironment env;
    env.useAppTheme();
    test::AppEnvironment::useProjectWindows();
    // The first 30 cards made get a real web view; the others none.
    int made = 0;
    CanvasHost::setWebViewFactoryForTesting([&made]() -> std::unique_ptr<FrameWebView> {
        if (made++ >= livePages) return nullptr;
        return std::make_unique<FrameWebView>(static_cast<WebKitWebView*>(nullptr));
    });

    // Scale 0.05 (the zoom's floor): all 25 × 20 cards on screen, each 64 × 42 points with its
    // 34-point header.
    const auto file = test::writeProject(env.projects().path(), "Release.vantora",
                                         test::payload(gridFrames(frameCount, server), {}, {}, "Release",
                                                       test::viewportAt(0.05, 20, 20)));
    auto opened = test::openProjectWindow(file, {}, &input);
    if (!opened) {
        std::fprintf(stderr, "the project did not open\n");
        return 1;
    }
    DocumentWindowController& controller = *opened.controller;
    CanvasHost& canvas = controller.canvasHost();
    WorkspaceStore& store = opened.document->workspace();
    (void)test::runMainLoopUntil(
        [&] {
            if (canvas.bridge().frameManager().cardCount() != static_cast<std::size_t>(frameCount)) return false;
            if (canvas.frameCards().cardsWaiting() > 0 || canvas.bridge().frameManager().cardsHeldBack() > 0) return false;
            for (int i = 0; i < livePages; ++i) {
                FrameCardView* card = canvas.bridge().frameManager().card("f" + std::to_string(i));
                if (!card || (card->webView() && card->isLoading())) return false;
            }
            return true;
        },
        120s);
    test::runMainLoopFor(500ms);

    int reports = 0;
    WriteTimes writeTimes;
    auto counter = store.observe([&] {
        ++reports;
        const auto now = std::chrono::steady_clock::now();
        if (!writeTimes.first) writeTimes.first = now;
        writeTimes.last = now;
    });
    // Made after the canvas's: called once the canvas has projected the outcome.
    auto projected = store.observe([&] { writeTimes.projected = std::chrono::steady_clock::now(); },
                                   WorkspaceStore::Delivery::afterBatch);
    std::optional<PaintWatch> paints;
    paints.emplace(controller.window());
    PaintWatch& watch = *paints;

    const int bottomRow = (frameCount - 1) / columns * columns;
    const std::string firstPressed = "f" + std::to_string(bottomRow);
    std::vector<std::vector<Timing>> releases(sizes.size()), undos(sizes.size()), repaints(sizes.size()),
        renders(sizes.size());
    auto* nudge = Gtk::make_managed<RenderNudge>();
    canvas.add_overlay(*nudge);
    const std::string loadBefore = bench::currentLoadAverage();
    PerfControl perf;
    int failures = 0;
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const std::size_t index = (k + static_cast<std::size_t>(round)) % sizes.size();
            const int n = sizes[index];
            std::vector<std::string> ids;
            // The pressed card and the N − 1 last others: a selected card's toolbar stands above
            // it, over the row above, so the pressed card is one of the bottom row.
            ids.push_back(firstPressed);
            for (int i = frameCount - 1; static_cast<int>(ids.size()) < n; --i) {
                if ("f" + std::to_string(i) != firstPressed) ids.push_back("f" + std::to_string(i));
            }
            canvas.setFrameSelection(ids);
            // Until every card's chrome and look are at rest: the toolbars of the selection
            // shown, those of the cards no longer selected gone (they go after a delay, and not
            // while a button is held, so a drag started sooner would end in their fade).
            if (!test::runMainLoopUntil(
                    [&] {
                        for (int i = 0; i < frameCount; ++i) {
                            FrameCardView* card = canvas.bridge().frameManager().card("f" + std::to_string(i));
                            if (card && !card->chromeSettled()) return false;
                        }
                        return true;
                    },
                    30s)) {
                std::fprintf(stderr, "the cards' chrome did not come to rest (N = %d)\n", n);
            }
            // Until every shown card and every shown toolbar draws from its still texture (they
            // are made 200 ms after the drawing last changed): timed sooner, the frames would
            // include their making.
            int unsettled = 0;
            auto stillsMade = [&] {
                unsettled = 0;
                for (int i = 0; i < frameCount; ++i) {
                    FrameCardView* card = canvas.bridge().frameManager().card("f" + std::to_string(i));
                    if (!card) continue;
                    if (card->get_mapped() && !card->stillImage().holdsTexture()) ++unsettled;
                    CardChromeHostView& host = card->chromeHost();
                    if (host.get_mapped() && host.toolbar() && !host.isCovered() && !host.stillImage().holdsTexture())
                        ++unsettled;
                }
                return unsettled == 0;
            };
            if (!test::runMainLoopUntil(stillsMade, 30s))
                std::fprintf(stderr, "%d cards or toolbars still draw without their texture (N = %d)\n", unsettled, n);
            test::runMainLoopFor(100ms);

            // The next frame after `act`, whatever it draws.
            auto frameAfter = [&](auto&& act, std::vector<Timing>& into) {
                watch.arm([] { return true; });
                act();
                auto timing = watch.wait();
                if (!timing) {
                    ++failures;
                    timing = Timing{};
                }
                timing->correct = true;
                into.push_back(*timing);
            };
            // The floor of this window state: the canvas painted again whole, nothing moved.
            frameAfter([&] { canvas.queue_draw(); }, repaints[index]);
            // The whole window rendered again in this state (one dot's colour flipped).
            frameAfter([&] { nudge->flip(); }, renders[index]);

            // The toolbars of many selected cards stand over other cards: the press goes to a
            // point of a selected card's header that no toolbar covers.
            std::string pressedID = firstPressed;
            double hx = -1;
            auto headerFree = [&](const std::string& id, double x) {
                FrameCardView* card = canvas.bridge().frameManager().card(id);
                if (!card) return false;
                Gtk::Widget& header = card->header();
                double cx = 0, cy = 0;
                if (!header.translate_coordinates(canvas, x, header.get_height() / 2.0, cx, cy)) return false;
                Gtk::Widget* under = CanvasPicker(canvas).widgetAt({cx, cy});
                return under && (under == &header || under->is_ancestor(header));
            };
            for (const std::string& id : ids) {
                if (hx >= 0) break;
                FrameCardView* card = canvas.bridge().frameManager().card(id);
                for (double f : {0.5, 0.25, 0.75, 0.1, 0.9}) {
                    if (card && headerFree(id, card->header().get_width() * f)) {
                        pressedID = id;
                        hx = card->header().get_width() * f;
                        break;
                    }
                }
            }
            if (hx < 0) std::fprintf(stderr, "every selected card's header is covered (N = %d)\n", n);
            int texturesAtDrag = 0;
            for (int i = 0; i < frameCount; ++i) {
                FrameCardView* card = canvas.bridge().frameManager().card("f" + std::to_string(i));
                if (card) texturesAtDrag += card->stillImage().renderCount() + card->chromeHost().stillImage().renderCount();
            }
            // Press on that header and drag by (40, 30) points in five steps.
            FrameCardView& pressed = *canvas.bridge().frameManager().card(pressedID);
            Gtk::Widget& header = pressed.header();
            if (hx < 0) hx = header.get_width() / 2.0;
            double wx = 0, wy = 0;
            header.translate_coordinates(controller.window(), hx, header.get_height() / 2.0, wx, wy);
            input.moveTo(controller.window(), wx, wy);
            input.press();
            for (int i = 1; i <= 5; ++i) input.moveTo(controller.window(), wx + 40.0 * i / 5, wy + 30.0 * i / 5);
            if (!test::runMainLoopUntil([&] { return canvas.frameDrag().isDragging() && canvas.previewClock().previewRefreshes() > 0; }, 10s)) {
                double cx = 0, cy = 0;
                header.translate_coordinates(canvas, header.get_width() / 2.0, header.get_height() / 2.0, cx, cy);
                Gtk::Widget* under = CanvasPicker(canvas).widgetAt({cx, cy});
                std::string chain;
                for (Gtk::Widget* w = under; w && w != &canvas; w = w->get_parent()) chain += std::string(typeid(*w).name()) + " < ";
                std::fprintf(stderr, "the drag did not start (N = %d; %zu selected, title edited %d, under the press %s)\n", n,
                             canvas.selection().frameIDs().size(), pressed.isEditingTitle() ? 1 : 0, chain.c_str());
                ++failures;
            }
            // Until the drag shows the last motion: the gesture at the pointer's place and the
            // pressed card drawn where the gesture puts it (so the release moves nothing further).
            double endX = 0, endY = 0;
            controller.window().translate_coordinates(canvas, wx + 40.0, wy + 30.0, endX, endY);
            const bool caughtUp = test::runMainLoopUntil(
                [&] {
                    const auto& drag = canvas.frameDrag().dragState();
                    auto frame = store.frame(pressedID);
                    FrameCardView* card = canvas.bridge().frameManager().card(pressedID);
                    if (!drag || !frame || !card) return false;
                    // The drag keeps the pressed frame's store position (snapping applied); on
                    // screen it has moved by the last motion's (40, 30) points, give or take a snap
                    // (the motion before it is 10 points short).
                    const double scale = store.viewport().scale;
                    const double movedX = (drag->currentX - drag->anchorX) * scale, movedY = (drag->currentY - drag->anchorY) * scale;
                    if (std::hypot(movedX - (endX - drag->startClient.x), movedY - (endY - drag->startClient.y)) > 5) return false;
                    const FrameModel live = canvas.frameDrag().withLivePreview(*frame);
                    const Rect want = CanvasProjection::screenRect(live.x, live.y, live.w, live.h, store.viewport());
                    const Rect have = card->visualRect();
                    return std::abs(want.x - have.x) < 0.01 && std::abs(want.y - have.y) < 0.01;
                },
                10s);
            if (!caughtUp) std::fprintf(stderr, "the drag's preview did not reach the pointer (N = %d)\n", n);
            watch.arm([] { return true; });
            watch.request();
            (void)watch.wait();
            const double startX = store.frame(pressedID)->x;
            const int reportsBefore = reports;
            writeTimes.reset();
            // Textures made (cards' and toolbars' stills) before and during the release (BENCH_STILLS).
            auto texturesMade = [&] {
                int count = 0;
                for (int i = 0; i < frameCount; ++i) {
                    FrameCardView* card = canvas.bridge().frameManager().card("f" + std::to_string(i));
                    if (card) count += card->stillImage().renderCount() + card->chromeHost().stillImage().renderCount();
                }
                return count;
            };
            const int texturesBefore = texturesMade();
            const double threadBefore = cpuMs(CLOCK_THREAD_CPUTIME_ID), processBefore = cpuMs(CLOCK_PROCESS_CPUTIME_ID);
            watch.arm([&] { return reports >= reportsBefore + n; });
            perf.enable(n);
            input.release();
            auto release = watch.wait(&writeTimes);
            perf.disable();
            const double threadCPU = cpuMs(CLOCK_THREAD_CPUTIME_ID) - threadBefore,
                         processCPU = cpuMs(CLOCK_PROCESS_CPUTIME_ID) - processBefore;
            if (!release) {
                std::fprintf(stderr, "the release was not drawn (N = %d)\n", n);
                ++failures;
                release = Timing{};
            }
            release->correct = store.frame(pressedID)->x != startX && cardsAtStore(canvas, store, ids);
            if (std::getenv("BENCH_STILLS")) {
                int cardsFromNodes = 0, toolbarsFromNodes = 0, toolbarsShown = 0;
                for (int i = 0; i < frameCount; ++i) {
                    FrameCardView* card = canvas.bridge().frameManager().card("f" + std::to_string(i));
                    if (!card || !card->get_mapped()) continue;
                    if (!card->stillImage().lastDrawUsedTexture()) ++cardsFromNodes;
                    CardChromeHostView& host = card->chromeHost();
                    if (!host.get_mapped() || !host.toolbar()) continue;
                    ++toolbarsShown;
                    if (!host.stillImage().lastDrawUsedTexture()) ++toolbarsFromNodes;
                }
                std::fprintf(stderr, "N = %d release frame: %d cards from nodes, %d of %d toolbars from nodes; %d textures made "
                             "since the drag, %d during the release; %.1f ms (CPU: main thread %.1f, process %.1f ms), frames%s\n",
                             n, cardsFromNodes, toolbarsFromNodes, toolbarsShown, texturesBefore - texturesAtDrag,
                             texturesMade() - texturesBefore, release->ms, threadCPU, processCPU, watch.frameLog().c_str());
            }
            releases[index].push_back(*release);

            const int reportsBeforeUndo = reports;
            writeTimes.reset();
            watch.arm([&] { return reports >= reportsBeforeUndo + n; });
            input.key(XK_z, {XK_Control_L});
            auto undo = watch.wait(&writeTimes);
            if (!undo) {
                std::fprintf(stderr, "the undo was not drawn (N = %d)\n", n);
                ++failures;
                undo = Timing{};
            }
            undo->correct = store.frame(pressedID)->x == startX && cardsAtStore(canvas, store, ids);
            undos[index].push_back(*undo);
        }
    }
    canvas.setFrameSelection({});

    std::printf("Release of a drag of N cards in the project window, %d frames (%d live pages), scale 0.05, all on screen; "
                "%d interleaved rounds; load average %s before, %s after\n",
                frameCount, livePages, rounds, loadBefore.c_str(), bench::currentLoadAverage().c_str());
    print("release → drawn", releases);
    print("Ctrl+Z → drawn", undos);
    print("canvas repainted, nothing moved", repaints);
    print("window rendered again, one dot", renders);
    std::printf("  %-32s %8s %12s %12s\n", "release against the full render", "N", "min ×", "median ×");
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        std::vector<double> ratios;
        for (std::size_t r = 0; r < releases[k].size(); ++r) ratios.push_back(releases[k][r].ms / renders[k][r].ms);
        const auto q = bench::summarize(ratios);
        std::printf("  %-32s %8d %12.2f %12.2f\n", "", sizes[k], q.min, q.median);
    }
    std::fflush(stdout);
    counter.reset();
    projected.reset();
    paints.reset();
    test::closeAllDocuments();
    return failures ? 1 : 0;
}

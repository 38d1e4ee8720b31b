// Panning and zooming live pages with a real wheel, end to end in a window: the project window
// (toolbar, sidebar, canvas, dock) on N live pages against a bare GTK 4 window that moves the same
// N WebKit web views with GSK transforms (the floor). Wheel clicks come through the X server's
// test extension at a steady pace from a thread of their own (XWheelStream); the frames are
// counted on the window's own frame clock (a frame counts when the window's surface rendered).
//
//   bench_pan --mode=app|bare [--action=pan|zoom] [--pages=30]   one run, one JSON line
//
// Each run needs an X server of its own (the driver, bench/compare_pan.py, runs every child
// under xvfb-run and dbus-run-session, pinned and loaded as asked). Pages: 1280 × 800 of about
// 6 KB each, served from loopback, in a grid of 6 columns at scale 0.2; a window of 1600 × 1000.
// A pan run sends 12 clicks down then 12 up, again and again (one every 10 ms for 4 s); a zoom
// run does the same with Ctrl held (8 in, 8 out). Before the clicks the window must not have
// drawn for a second (pages painting their first tiles would share the cores). Figures, over the
// clicks (the first 100 ms left out): frames per second, the longest interval between two frames,
// the main thread's CPU and this process's CPU (every thread: GTK's, llvmpipe's) per frame; over
// the whole move (until the first frame drawn after the last click reached the window, which a
// window falling behind the wheel draws late): frames per second, the longest interval, the lag;
// after the clicks, how long until the window rests (no frame for 300 ms). Every wheel event the
// window's surface receives is counted (whoever handles it); the run is "broken" when not every
// click arrived within 60 s, no frame followed the last one, or the view did not end where it
// began (whole legs there and back), and the driver leaves it out of the figures.

#include "canvas/CanvasHost.hpp"
#include "canvas/GesturePreviewClock.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "look/VTTheme.hpp"
#include "model/DocumentPackage.hpp"
#include "model/FrameModel.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <gtk/gtk.h>
#include <gtkmm/eventcontrollerscroll.h>
#include <gtkmm/window.h>
#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <X11/keysym.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;
constexpr int columns = 6;
constexpr double pageW = 1280, pageH = 800, cellW = 1400, cellH = 1000, startScale = 0.2;
constexpr double startPanX = 20, startPanY = 20;
constexpr int windowW = 1600, windowH = 1000;
constexpr double wheelStep = 50;  // points per click, as the project window takes a click
constexpr auto clickInterval = std::chrono::milliseconds(10);
constexpr int clicks = 400;

// A page of about 6 KB: a style sheet, a header, a few blocks of text and a list.
std::string pageHTML() {
    std::string html = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><title>Live page</title><style>
html,body{margin:0;font:16px/1.5 sans-serif;background:#f4f6fa;color:#18202c}
header{height:72px;background:#2f6fdf;color:#fff;display:flex;align-items:center;padding:0 32px;font-size:24px}
nav a{color:#fff;margin-left:24px;text-decoration:none}main{display:grid;grid-template-columns:2fr 1fr;gap:24px;padding:24px 32px}
.card{background:#fff;border-radius:12px;padding:16px 20px;box-shadow:0 1px 3px rgba(0,0,0,.12)}
h2{margin:0 0 8px;font-size:20px}p{margin:0 0 8px;color:#3a4556}li{margin:4px 0}
.hero{height:160px;border-radius:12px;background:linear-gradient(135deg,#c9d9f6,#8fb0ee)}
footer{padding:16px 32px;color:#6b7588;font-size:13px}</style></head><body>
<header>Live page<nav><a href="#">Home</a><a href="#">Pricing</a><a href="#">Docs</a></nav></header><main><div>
<div class="hero"></div>)";
    for (int i = 0; i < 6; ++i) {
        html += "<div class=\"card\"><h2>Section " + std::to_string(i + 1) +
                "</h2><p>Designers lay out and review a product's screens side by side; this block of text stands for "
                "a page's ordinary content, wrapped over a few lines at the page's own width so that the layout and "
                "the text rendering cost what they cost on a real page.</p><p>A second paragraph with a few more "
                "words in it, and a link to <a href=\"#\">another page</a>.</p></div>";
    }
    html += "</div><aside class=\"card\"><h2>Contents</h2><ul>";
    for (int i = 0; i < 12; ++i) html += "<li><a href=\"#s" + std::to_string(i) + "\">Entry number " + std::to_string(i + 1) + "</a></li>";
    html += "</ul></aside></main><footer>Footer text of the live page.</footer></body></html>";
    return html;
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

double processCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double since(Steady::time_point from, Steady::time_point to) { return std::chrono::duration<double, std::milli>(to - from).count(); }

// Runs the main loop until `done` or the limit.
bool until(const std::function<bool()>& done, double seconds) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(seconds);
    auto context = Glib::MainContext::get_default();
    while (!done()) {
        if (Steady::now() > deadline) return false;
        context->iteration(false);
        if (!done()) g_usleep(1000);
    }
    return true;
}

void runFor(double seconds) { (void)until([] { return false; }, seconds); }

// The renders of one surface: when each frame of the window drew something.
struct Renders {
    GdkSurface* surface = nullptr;
    std::vector<Steady::time_point> times;
    std::vector<double> threadCpu;
    std::vector<double> processCpu;
    static gboolean hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        auto* self = static_cast<Renders*>(data);
        if (count > 0 && g_value_get_object(&values[0]) == self->surface) {
            self->times.push_back(Steady::now());
            self->threadCpu.push_back(threadCpuMs());
            self->processCpu.push_back(processCpuMs());
        }
        return TRUE;
    }
    void watch(GdkSurface* s) {
        surface = s;
        g_signal_add_emission_hook(g_signal_lookup("render", GDK_TYPE_SURFACE), 0, &Renders::hook, this, nullptr);
    }
};

// The wheel events the window's surface took, whoever handles them (an emission hook sees every
// one, before any handler can stop it): how many clicks arrived and when the last one did.
struct WheelEvents {
    GdkSurface* surface = nullptr;
    int events = 0;        // scroll events delivered
    int discrete = 0;      // of them, whole clicks (up, down, left, right)
    double smoothSteps = 0;  // of them, smooth deltas (GTK may merge several clicks into one)
    Steady::time_point last{};
    static gboolean hook(GSignalInvocationHint*, guint count, const GValue* values, gpointer data) {
        auto* self = static_cast<WheelEvents*>(data);
        if (count < 2 || g_value_get_object(&values[0]) != self->surface) return TRUE;
        auto* event = static_cast<GdkEvent*>(g_value_peek_pointer(&values[1]));
        if (!event || gdk_event_get_event_type(event) != GDK_SCROLL) return TRUE;
        ++self->events;
        self->last = Steady::now();
        if (gdk_scroll_event_get_direction(event) == GDK_SCROLL_SMOOTH) {
            double dx = 0, dy = 0;
            gdk_scroll_event_get_deltas(event, &dx, &dy);
            self->smoothSteps += std::abs(dx) + std::abs(dy);
        } else {
            ++self->discrete;
        }
        return TRUE;
    }
    void watch(GdkSurface* s) {
        surface = s;
        g_signal_add_emission_hook(g_signal_lookup("event", GDK_TYPE_SURFACE), 0, &WheelEvents::hook, this, nullptr);
    }
    // Every click sent has arrived (smooth deltas are counted by their size; a merge of clicks
    // that cancel out is not seen, so smooth input is taken as arrived when the deltas add up).
    bool allArrived(std::size_t sent) const { return discrete + static_cast<int>(std::lround(smoothSteps)) >= static_cast<int>(sent); }
};

// The floor: N web views moved by GSK transforms (a translation and the scale), nothing else.
class BareCanvas : public Gtk::Widget {
public:
    explicit BareCanvas(const std::vector<WebKitWebView*>& views) : views_(views) {
        set_overflow(Gtk::Overflow::HIDDEN);
        for (WebKitWebView* view : views_) gtk_widget_set_parent(GTK_WIDGET(view), gobj());
    }
    ~BareCanvas() override {
        for (WebKitWebView* view : views_) gtk_widget_unparent(GTK_WIDGET(view));
    }
    void pan(double dx, double dy) {
        panX_ += dx;
        panY_ += dy;
        queue_allocate();
    }
    void zoom(double multiplier, double x, double y) {
        const double next = std::clamp(scale_ * multiplier, 0.02, 5.0);
        const double ratio = next / scale_;
        panX_ = x - ratio * (x - panX_);
        panY_ = y - ratio * (y - panY_);
        scale_ = next;
        queue_allocate();
    }
    double panX() const { return panX_; }
    double panY() const { return panY_; }
    double scale() const { return scale_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override { return Gtk::SizeRequestMode::CONSTANT_SIZE; }
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline, int& naturalBaseline) const override {
        minimum = natural = 0;
        minimumBaseline = naturalBaseline = -1;
    }
    void size_allocate_vfunc(int, int, int) override {
        for (std::size_t i = 0; i < views_.size(); ++i) {
            const double x = static_cast<double>(i % columns) * cellW, y = static_cast<double>(i / columns) * cellH;
            graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(panX_ + x * scale_), static_cast<float>(panY_ + y * scale_));
            GskTransform* transform = gsk_transform_translate(nullptr, &origin);
            transform = gsk_transform_scale(transform, static_cast<float>(scale_), static_cast<float>(scale_));
            gtk_widget_allocate(GTK_WIDGET(views_[i]), static_cast<int>(pageW), static_cast<int>(pageH), -1, transform);
        }
    }

private:
    std::vector<WebKitWebView*> views_;
    double panX_ = startPanX, panY_ = startPanY, scale_ = startScale;
};

int runChild(const std::string& mode, const std::string& action, int pages) {
    if (!test::displayAvailable()) return 6;
    test::XInput input;
    if (!input.ok()) return 7;
    static test::FixtureServer server(test::FixtureServer::page(pageHTML()));
    if (!server.listening()) return 5;
    const int rows = (pages + columns - 1) / columns;
    (void)rows;

    std::shared_ptr<VantoraDocument> document;
    std::shared_ptr<DocumentWindowController> controller;
    std::unique_ptr<Defaults> preferences;
    std::unique_ptr<Gtk::Window> bareWindow;
    BareCanvas* bare = nullptr;
    std::vector<WebKitWebView*> views;
    Gtk::Window* window = nullptr;
    Gtk::Widget* target = nullptr;  // where the pointer stands
    std::function<bool()> ready;

    if (mode == "app") {
        preferences = Defaults::inMemory();
        Defaults::setStandardForTesting(Defaults::inMemory());
        VTTheme::enforceApplication();
        DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
        DocumentPayload payload;
        payload.name = "Pan";
        for (int i = 0; i < pages; ++i) {
            FrameModel frame{.id = "page-" + std::to_string(i),
                             .url = server.url("/page/" + std::to_string(i)),
                             .label = "Page " + std::to_string(i),
                             .x = (i % columns) * cellW,
                             .y = (i / columns) * cellH,
                             .w = pageW,
                             .h = pageH,
                             .num = i + 1};
            payload.frames.push_back(frame.jsonValue());
        }
        ViewportModel viewport;
        viewport.scale = startScale;
        viewport.panX = startPanX;
        viewport.panY = startPanY;
        payload.canvas = viewport.jsonValue();
        payload.nextNum = pages + 1;
        const fs::path folder = fs::temp_directory_path() / ("vantora-bench-pan-" + std::to_string(getpid()));
        fs::create_directories(folder);
        const fs::path file = folder / "Pan.vantora";
        if (!(*DocumentPackage::wrapper(payload, nullptr))->write(file)) return 3;
        bool opened = false;
        DocumentController::shared().openDocumentInBackground(file, false, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError>) {
            document = std::dynamic_pointer_cast<VantoraDocument>(d);
            opened = true;
        });
        if (!until([&] { return opened; }, 60) || !document) return 3;
        controller = std::make_shared<DocumentWindowController>(*document);
        document->addWindowController(controller);
        window = &controller->window();
        window->set_default_size(windowW, windowH);
        target = &controller->canvasHost();
        controller->showWindow();
        ready = [&] {
            CanvasHost& canvas = controller->canvasHost();
            FrameManager& frames = canvas.bridge().frameManager();
            if (frames.cardCount() != static_cast<std::size_t>(pages) || frames.cardsHeldBack() > 0 || canvas.frameCards().cardsWaiting() > 0) return false;
            for (const auto& [id, card] : frames.cards()) {
                if (!frames.isCardOnScreen(id)) continue;
                FrameWebView* view = card->webView();
                if (!view || frames.waitsForSite(id) || view->isLoading() || !view->requestedLoadCommitted()) return false;
            }
            return true;
        };
    } else {
        bareWindow = std::make_unique<Gtk::Window>();
        window = bareWindow.get();
        window->set_default_size(windowW, windowH);
        for (int i = 0; i < pages; ++i) {
            auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
            webkit_web_view_load_uri(view, server.url("/page/" + std::to_string(i)).c_str());
            views.push_back(view);
        }
        bare = Gtk::make_managed<BareCanvas>(views);
        window->set_child(*bare);
        target = bare;
        // The wheel moves the views (the pages never see it), as the canvas takes it.
        auto scroll = Gtk::EventControllerScroll::create();
        scroll->set_flags(Gtk::EventControllerScroll::Flags::BOTH_AXES | Gtk::EventControllerScroll::Flags::DISCRETE);
        scroll->set_propagation_phase(Gtk::PropagationPhase::CAPTURE);
        scroll->signal_scroll().connect(
            [bare, scroll = scroll.get()](double dx, double dy) {
                const auto state = scroll->get_current_event_state();
                if ((state & Gdk::ModifierType::CONTROL_MASK) == Gdk::ModifierType::CONTROL_MASK) {
                    // About the pointer. A wheel event from the X server's test extension may
                    // carry no position (NaN): then where the pointer stands, as the canvas does.
                    double x = NAN, y = NAN;
                    if (GdkEvent* event = gtk_event_controller_get_current_event(GTK_EVENT_CONTROLLER(scroll->gobj())))
                        gdk_event_get_position(event, &x, &y);
                    if (!std::isfinite(x) || !std::isfinite(y)) {
                        GtkNative* native = gtk_widget_get_native(GTK_WIDGET(bare->gobj()));
                        GdkSurface* surface = gtk_native_get_surface(native);
                        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_surface_get_display(surface)));
                        double sx = 0, sy = 0;
                        gtk_native_get_surface_transform(native, &sx, &sy);
                        if (!pointer || !gdk_surface_get_device_position(surface, pointer, &x, &y, nullptr)) return true;
                        x -= sx;
                        y -= sy;
                    }
                    bare->zoom(std::exp(-dy * wheelStep * 0.0015), x, y);
                } else {
                    bare->pan(-dx * wheelStep, -dy * wheelStep);
                }
                return true;
            },
            false);
        window->add_controller(scroll);
        window->present();
        ready = [&] {
            for (WebKitWebView* view : views)
                if (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) return false;
            return true;
        };
    }
    if (!until([&] { return window->get_mapped() && ready(); }, 300)) {
        std::printf("{\"mode\":\"%s\",\"failed\":true}\n", mode.c_str());
        return 4;
    }
    // The pages draw, the window settles: no frame for a second (web processes still painting
    // their first tiles, or cards making their still textures, would spend the cores the pan
    // is measured on).
    Renders settling;
    settling.watch(gtk_native_get_surface(GTK_NATIVE(window->gobj())));
    const auto settleFrom = Steady::now();
    runFor(0.5);
    const bool settled = until([&] {
        const auto last = settling.times.empty() ? settleFrom : settling.times.back();
        return Steady::now() - last > std::chrono::milliseconds(1000);
    }, 120);
    const double settleMs = since(settleFrom, Steady::now());
    input.raiseWindow(*window);
    input.focusWindow(*window);
    const double px = target->get_width() / 2.0, py = target->get_height() / 2.0;
    input.moveTo(*target, px, py);
    runFor(0.5);

    // VANTORA_BENCH_NODES=file writes the window's render nodes as they stand before the clicks.
    if (const char* nodes = std::getenv("VANTORA_BENCH_NODES")) {
        GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(window->gobj()));
        GtkSnapshot* snapshot = gtk_snapshot_new();
        gdk_paintable_snapshot(paintable, snapshot, window->get_width(), window->get_height());
        if (GskRenderNode* node = gtk_snapshot_free_to_node(snapshot)) {
            gsk_render_node_write_to_file(node, nodes, nullptr);
            gsk_render_node_unref(node);
        }
        g_object_unref(paintable);
    }
    Renders renders;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gobj()));
    renders.watch(surface);
    WheelEvents wheel;
    wheel.watch(surface);

    const bool zoom = action == "zoom";
    const int leg = zoom ? 8 : 12;
    std::vector<unsigned> buttons;
    for (int i = 0; i < clicks; ++i) buttons.push_back((i / leg) % 2 == 0 ? (zoom ? 4u : 5u) : (zoom ? 5u : 4u));
    // Ends where it began: whole legs there and back.
    buttons.resize(static_cast<std::size_t>(clicks / (2 * leg) * (2 * leg)));
    test::XWheelStream stream(buttons, clickInterval, zoom ? XK_Control_L : 0);
    if (!stream.ok()) return 7;
    // How many shown cards drew their nodes instead of their still texture, summed over the
    // frames of the clicks (a card whose drawing changed, or a scaled layer, draws its nodes).
    long cardsFromNodes = 0, cardsDrawn = 0;
    bool counting = true;
    if (controller) {
        GdkFrameClock* clock = gdk_surface_get_frame_clock(surface);
        struct Count {
            FrameManager* frames;
            long* fromNodes;
            long* drawn;
            bool* counting;
        };
        auto* count = new Count{&controller->canvasHost().bridge().frameManager(), &cardsFromNodes, &cardsDrawn, &counting};
        g_signal_connect_data(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
            auto* c = static_cast<Count*>(data);
            if (!*c->counting) return;
            for (const auto& [id, card] : c->frames->cards()) {
                if (!card->get_mapped() || !c->frames->isCardOnScreen(id)) continue;
                ++*c->drawn;
                if (!card->stillImage().lastDrawUsedTexture()) ++*c->fromNodes;
            }
        }), count, nullptr, G_CONNECT_DEFAULT);
    }
    const double cpuBefore = threadCpuMs(), processBefore = processCpuMs();
    std::fprintf(stderr, "bench_pan: clicks start (pid %d)\n", static_cast<int>(getpid()));
    stream.start();
    // The main loop turns while the clicks go out.
    auto context = Glib::MainContext::get_default();
    const auto sendEnds = Steady::now() + clickInterval * buttons.size() + std::chrono::milliseconds(50);
    while (Steady::now() < sendEnds) context->iteration(true);
    stream.join();
    counting = false;
    const double cpuAfter = threadCpuMs(), processAfter = processCpuMs();
    const auto from = stream.firstSent() + std::chrono::milliseconds(100), to = stream.lastSent();
    const auto lastClick = to;
    // The window may lag behind the wheel: wait until every click has reached it, then for the
    // first frame drawn after the last one (the view where the clicks put it), then for the rest
    // (no frame for 300 ms). A run whose clicks did not all arrive, or that was never drawn
    // after them, is broken: its figures describe a different pan.
    // The rule this bench used before (no frame for 300 ms after the last click was sent) read
    // the view after a long frame while clicks still waited in the queue; how many had arrived
    // when it would have read is printed (oldRuleClicks) to show it.
    int oldRuleClicks = -1;
    bool oldRuleWhereBegan = false;
    auto whereBegan = [&] {
        const ViewportModel v = controller ? document->workspace().viewport() : ViewportModel{};
        const double scale = controller ? v.scale : bare->scale(), x = controller ? v.panX : bare->panX(), y = controller ? v.panY : bare->panY();
        return std::abs(scale - startScale) < 1e-6 && std::abs(x - startPanX) < 0.5 && std::abs(y - startPanY) < 0.5;
    };
    auto oldRule = [&] {
        if (oldRuleClicks >= 0) return;
        const auto last = renders.times.empty() ? lastClick : renders.times.back();
        if (Steady::now() - std::max(last, lastClick) > std::chrono::milliseconds(300)) {
            oldRuleClicks = wheel.events;
            oldRuleWhereBegan = whereBegan();
        }
    };
    const bool arrived = until([&] { oldRule(); return wheel.allArrived(buttons.size()); }, 60);
    std::optional<std::size_t> shownIndex;
    auto firstFrameAfterLastClick = [&]() -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < renders.times.size(); ++i)
            if (renders.times[i] > wheel.last) return i;
        return std::nullopt;
    };
    if (arrived) {
        (void)until([&] { return (shownIndex = firstFrameAfterLastClick()).has_value(); }, 30);
    }
    Steady::time_point restAt = Steady::now();
    (void)until([&] {
        oldRule();
        const auto last = renders.times.empty() ? lastClick : renders.times.back();
        restAt = last;
        return Steady::now() - std::max({last, lastClick, wheel.last}) > std::chrono::milliseconds(300);
    }, 30);

    // Over the clicks: frames a second (as the wheel turned) and the intervals; over the whole
    // move (from the first click until the last one is drawn): the longest interval, which
    // counts a window that falls behind the wheel and catches up after the clicks.
    std::vector<double> intervals;
    int frames = 0;
    Steady::time_point previous = from;
    for (std::size_t i = 0; i < renders.times.size(); ++i) {
        const auto t = renders.times[i];
        if (t < from || t > to) continue;
        ++frames;
        intervals.push_back(since(previous, t));
        previous = t;
    }
    intervals.push_back(since(previous, to));
    const auto shownAt = shownIndex ? renders.times[*shownIndex] : to;
    double worstMoving = 0;
    int framesMoving = 0;
    previous = from;
    for (std::size_t i = 0; i < renders.times.size(); ++i) {
        const auto t = renders.times[i];
        if (t < from || t > shownAt) continue;
        ++framesMoving;
        worstMoving = std::max(worstMoving, since(previous, t));
        previous = t;
    }
    worstMoving = std::max(worstMoving, since(previous, std::max(shownAt, to)));
    const double spanMs = since(from, to);
    std::sort(intervals.begin(), intervals.end());
    const double worst = intervals.empty() ? -1 : intervals.back();
    const double medianInterval = intervals.empty() ? -1 : intervals[intervals.size() / 2];
    const int framesAll = static_cast<int>(std::count_if(renders.times.begin(), renders.times.end(),
                                                         [&](Steady::time_point t) { return t >= stream.firstSent() && t <= sendEnds; }));
    // CPU over the whole move (until the last click is drawn), a frame.
    double mainMoving = -1, processMoving = -1;
    if (shownIndex) {
        const auto firstIndex = static_cast<std::size_t>(std::count_if(renders.times.begin(), renders.times.end(),
                                                                        [&](Steady::time_point t) { return t < stream.firstSent(); }));
        const auto count = static_cast<double>(*shownIndex + 1 - firstIndex);
        if (count > 0) {
            mainMoving = (renders.threadCpu[*shownIndex] - cpuBefore) / count;
            processMoving = (renders.processCpu[*shownIndex] - processBefore) / count;
        }
    }

    // Where the view ended (whole legs there and back: where it began).
    double endScale = 0, endPanX = 0, endPanY = 0;
    int viewportWrites = -1;
    if (controller) {
        const ViewportModel& v = document->workspace().viewport();
        endScale = v.scale;
        endPanX = v.panX;
        endPanY = v.panY;
        viewportWrites = controller->canvasHost().previewClock().viewportWrites();
    } else {
        endScale = bare->scale();
        endPanX = bare->panX();
        endPanY = bare->panY();
    }
    const bool endedWhereBegan = std::abs(endScale - startScale) < 1e-6 && std::abs(endPanX - startPanX) < 0.5 && std::abs(endPanY - startPanY) < 0.5;
    const char* broken = !arrived ? "not every click arrived" : !shownIndex ? "no frame after the last click" : !endedWhereBegan ? "did not end where it began" : "";
    std::printf("{\"mode\":\"%s\",\"action\":\"%s\",\"pages\":%d,\"clicks\":%zu,\"fps\":%.2f,\"frames\":%d,\"framesAll\":%d,"
                "\"worstIntervalMs\":%.1f,\"medianIntervalMs\":%.1f,\"mainCpuPerFrameMs\":%.2f,\"processCpuPerFrameMs\":%.2f,"
                "\"restMs\":%.0f,\"viewportWrites\":%d,\"wheelEvents\":%d,\"wheelDiscrete\":%d,\"wheelSmoothSteps\":%.1f,"
                "\"lagMs\":%.0f,\"movingFps\":%.2f,\"worstMovingMs\":%.1f,\"mainCpuMovingMs\":%.2f,\"processCpuMovingMs\":%.2f,"
                "\"cardsFromNodes\":%ld,\"cardsDrawn\":%ld,\"oldRuleClicks\":%d,\"oldRuleWhereBegan\":%s,\"settleMs\":%.0f,\"settled\":%s,\"endedWhereBegan\":%s,\"broken\":\"%s\",\"endScale\":%.4f,\"endPanX\":%.1f,\"endPanY\":%.1f}\n",
                mode.c_str(), action.c_str(), pages, buttons.size(), frames * 1000.0 / spanMs, frames, framesAll, worst, medianInterval,
                framesAll ? (cpuAfter - cpuBefore) / framesAll : -1.0, framesAll ? (processAfter - processBefore) / framesAll : -1.0,
                since(lastClick, restAt), viewportWrites, wheel.events, wheel.discrete, wheel.smoothSteps,
                shownIndex ? since(lastClick, shownAt) : -1.0, framesMoving * 1000.0 / std::max(1.0, since(from, std::max(shownAt, to))),
                worstMoving, mainMoving, processMoving, cardsFromNodes, cardsDrawn, oldRuleClicks, oldRuleWhereBegan ? "true" : "false", settleMs, settled ? "true" : "false", endedWhereBegan ? "true" : "false", broken, endScale, endPanX, endPanY);
    std::fflush(stdout);
    std::_Exit(0);  // nothing left to measure: skip tearing WebKit and GTK down
}

} // namespace

int main(int argc, char** argv) {
    std::string mode, action = "pan";
    int pages = 30;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.starts_with("--mode=")) mode = arg.substr(7);
        else if (arg.starts_with("--action=")) action = arg.substr(9);
        else if (arg.starts_with("--pages=")) pages = std::max(1, std::atoi(arg.c_str() + 8));
    }
    if (mode != "app" && mode != "bare") {
        std::fprintf(stderr, "usage: %s --mode=app|bare [--action=pan|zoom] [--pages=30]\n"
                             "(bench/compare_pan.py runs interleaved rounds under Xvfb, pinned and loaded)\n", argv[0]);
        return 2;
    }
    return runChild(mode, action, pages);
}

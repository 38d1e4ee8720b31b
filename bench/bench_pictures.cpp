// A big project of pictures, opened side by side with a peer: launch to every picture on screen,
// and the memory of the whole process tree (this process and any WebKit processes it started,
// proportional set size) once the window shows them all.
//
//   app   the project (n image frames of distinct 2000 × 1500 photos, JPEG, stored in the
//         project file as data addresses) opened from disk into a canvas window where every
//         card is on screen; done when every card is shown (none held back), draws its
//         picture, and a frame has painted.
//   peer  the same photos from their files as GTK picture widgets (Gtk::Picture, loaded the
//         plain synchronous way) in a grid in one window; done when a frame has painted.
//   web   a bare WebKitGTK window: one web view showing all the photos as <img> from their
//         files; done when every image has loaded and a frame has painted after it.
//   pages       n web frames of one site (a loopback server in the process, a small page of
//               1280 × 800) on the canvas, every card on screen; done when every page has
//               committed and finished loading and a frame has painted.
//   bare-pages  the same n pages in n bare WebKitGTK views (default settings: WebKitGTK gives
//               each unrelated view its own web process) in a grid in one window.
//   empty       an empty window of the same size: the floor of a window's first frame (the
//               renderer realized, one frame painted).
//   window        the app's own project window (DocumentWindowController: toolbar, frames
//                 sidebar, canvas, comments inspector, dock, the app's style sheet) on the same
//                 project; done when every card is made and every card on screen shows its
//                 picture.
//   window-empty  the project window on an empty project: the floor of its first frame.
//   window-pages  the project window on the pages project; done when every card is made and
//                 every page on screen has committed and finished loading.
// app and pages open their project as the app does (DocumentController::openDocumentInBackground:
// read and decoded on a worker) and then make the canvas. Each run reports, beside the time and
// memory: openedMs (the open, read on the worker), longestStallWhileOpeningMs (the longest
// main-loop gap during the open: the store taking the decoded project), canvasMadeMs (making the canvas, one turn of
// the main loop), longestStallMs (the longest main-loop gap from the window's present on),
// longestStallAfterFirstFrameMs (the same after its first frame) and longestStallFromOpenMs
// (every gap from the open, or the peer's start, on: the canvas's making and the window's
// first frame included). The canvas makes a big project's cards a batch per frame:
// cardsMadeMs is the time from the canvas's making until every card is made. Once every card is
// shown, the window is drawn again 10 times: redrawStallMs is the longest main-loop gap of those
// frames. GSK draws only what changed between two frames, so those redraws draw next to nothing:
// panStallMs is the longest gap of 10 frames that each pan the canvas by a point (the whole
// window drawn again, every picture included), the floor of a frame that draws the finished
// window (app and window modes). Each frame's own time (before-paint to after-paint) is also
// kept: cardFrameMedianMs and cardFrameMaxMs over the frames that took 5 ms or more while the
// cards came in (the window's first frame left out; cardFrames counts them), panFrameMedianMs
// over the pan frames. Under load most of a turn is waiting (for a core, the display server,
// llvmpipe's threads), so the main thread's own CPU time is reported beside: canvasMadeCpuMs,
// longestStallCpuAfterFirstFrameMs (the most one gap took), cardFrameCpuMedianMs,
// cardFrameCpuMaxMs and panFrameCpuMedianMs; cardFramePaintCpuMedianMs and
// panFramePaintCpuMedianMs are the same frames' paint phase alone (snapshot and render, after
// layout). VANTORA_BENCH_BATCH sets the places of a batch (a page takes one, a picture two).
// Mesa's shader cache lives in $XDG_CACHE_HOME: under build/benchenv.sh the first run of a
// session compiles llvmpipe's shaders (hundreds of ms in the first frames), later runs find
// them, as a user's later launches do.
// VANTORA_BENCH_MODES picks the modes (comma-separated; default app,peer,web).
//
// Without a mode it runs `rounds` rounds of the three modes as child processes, in a new order
// each round (interleaved), and prints each run and the min and median per mode with the load
// average. Run under Xvfb:
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" ./bench/bench_pictures [rounds] [n]
//
// The photos are made once (seeded, distinct) in $TMPDIR/vantora-bench-pictures.

#include "canvas/CanvasHost.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "frames/FrameManager.hpp"
#include "frames/NativeBridge.hpp"
#include "model/DocumentPackage.hpp"
#include "model/StrictBase64.hpp"
#include "look/VTTheme.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/DisplayGL.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "frames/FrameWebView.hpp"
#include "window/DocumentWindowController.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtkmm/grid.h>
#include <gtkmm/picture.h>
#include <gtkmm/window.h>
#include <glibmm/main.h>
#include <webkit/webkit.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

using Steady = std::chrono::steady_clock;
constexpr int photoW = 2000, photoH = 1500;
constexpr int columns = 10;
constexpr double cardW = 400, cardH = 300, gap = 40;

fs::path workFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp") / "vantora-bench-pictures";
}

// A run killed while it opened its pages project (a benchmark's time-out) leaves the project
// behind: those of runs no longer running go.
void removeProjectsOfEndedRuns() {
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(workFolder(), error)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("Pages ") || !name.ends_with(".vantora")) continue;
        const std::string digits = name.substr(6, name.size() - 6 - 8);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) continue;
        const pid_t pid = static_cast<pid_t>(std::atol(digits.c_str()));
        if (pid > 0 && kill(pid, 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), error);
    }
}

fs::path photoPath(int i) { return workFolder() / ("photo-" + std::to_string(i) + ".jpg"); }

// A photo-like picture: soft gradients and discs in colours of its own, with grain.
void makePhoto(int index) {
    if (fs::exists(photoPath(index))) return;
    // Drawn at a quarter of the size, scaled up, then grain at full size.
    constexpr int w = photoW / 4, h = photoH / 4;
    GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    std::mt19937 random(1000 + index);
    std::uniform_real_distribution<double> unit(0, 1);
    const double r0 = unit(random) * 255, g0 = unit(random) * 255, b0 = unit(random) * 255;
    const double r1 = unit(random) * 255, g1 = unit(random) * 255, b1 = unit(random) * 255;
    struct Disc { double x, y, radius, r, g, b; };
    std::vector<Disc> discs;
    for (int d = 0; d < 12; ++d)
        discs.push_back({unit(random) * w, unit(random) * h, 20 + unit(random) * 100, unit(random) * 255,
                         unit(random) * 255, unit(random) * 255});
    int stride = gdk_pixbuf_get_rowstride(small);
    guchar* pixels = gdk_pixbuf_get_pixels(small);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double t = (x + y) / double(w + h);
            double r = r0 + (r1 - r0) * t, g = g0 + (g1 - g0) * t, b = b0 + (b1 - b0) * t;
            for (const Disc& disc : discs) {
                const double dx = x - disc.x, dy = y - disc.y;
                const double k = std::exp(-(dx * dx + dy * dy) / (disc.radius * disc.radius));
                r += (disc.r - r) * k * 0.7;
                g += (disc.g - g) * k * 0.7;
                b += (disc.b - b) * k * 0.7;
            }
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>(std::clamp(r, 0.0, 255.0));
            p[1] = static_cast<guchar>(std::clamp(g, 0.0, 255.0));
            p[2] = static_cast<guchar>(std::clamp(b, 0.0, 255.0));
        }
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_scale_simple(small, photoW, photoH, GDK_INTERP_BILINEAR);
    g_object_unref(small);
    stride = gdk_pixbuf_get_rowstride(pixbuf);
    pixels = gdk_pixbuf_get_pixels(pixbuf);
    std::uniform_int_distribution<int> grain(-8, 8);
    for (int y = 0; y < photoH; ++y) {
        for (int x = 0; x < photoW * 3; ++x) {
            guchar& c = pixels[y * stride + x];
            c = static_cast<guchar>(std::clamp(int(c) + grain(random), 0, 255));
        }
    }
    fs::create_directories(workFolder());
    const fs::path partial = photoPath(index).string() + ".part";
    gdk_pixbuf_save(pixbuf, partial.c_str(), "jpeg", nullptr, "quality", "90", nullptr);
    g_object_unref(pixbuf);
    fs::rename(partial, photoPath(index));
}

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

fs::path projectPath(int n) { return workFolder() / ("Pictures " + std::to_string(n) + ".vantora"); }

void makeProject(int n) {
    const fs::path package = projectPath(n);
    if (fs::exists(package / "document.json")) return;
    DocumentPayload payload;
    payload.name = "Pictures";
    for (int i = 0; i < n; ++i) {
        FrameModel frame{.id = "photo-" + std::to_string(i),
                         .url = "image://photo-" + std::to_string(i),
                         .label = "Photo " + std::to_string(i),
                         .x = (i % columns) * (cardW + gap),
                         .y = (i / columns) * (cardH + 35 + gap),
                         .w = cardW,
                         .h = cardH,
                         .num = i + 1};
        frame.isImage = true;
        frame.extras["imgUrl"] = JSONValue("data:image/jpeg;base64," + StrictBase64::encode(readAll(photoPath(i))));
        frame.extras["natW"] = JSONValue(photoW);
        frame.extras["natH"] = JSONValue(photoH);
        payload.frames.push_back(frame.jsonValue());
    }
    // Every card on screen in a 1600 × 1000 window.
    const int rows = (n + columns - 1) / columns;
    ViewportModel viewport;
    viewport.scale = std::min(1560.0 / (columns * (cardW + gap)), 960.0 / (rows * (cardH + 35 + gap)));
    viewport.panX = 20;
    viewport.panY = 20;
    payload.canvas = viewport.jsonValue();
    payload.nextNum = n + 1;
    fs::create_directories(package / "images");
    auto text = payload.jsonValue().write();
    if (!text) {
        std::fprintf(stderr, "cannot write the project\n");
        std::exit(2);
    }
    std::ofstream(package / "document.json", std::ios::binary) << text.value();
}

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

// The main thread's own CPU time (ms): what a turn costs apart from waiting for a core, the
// display server or llvmpipe's threads, which on a loaded machine make most of a turn's length.
double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// Runs the main loop until `done`, then until one more frame of `widget` has painted.
bool untilShownAndPainted(Gtk::Widget& widget, const std::function<bool()>& done, double limitSeconds) {
    const auto deadline = Steady::now() + std::chrono::duration<double>(limitSeconds);
    auto context = Glib::MainContext::get_default();
    while (!done()) {
        if (Steady::now() > deadline) return false;
        context->iteration(true);
    }
    GdkFrameClock* clock = gtk_widget_get_frame_clock(widget.gobj());
    if (!clock) return false;
    bool painted = false;
    const gulong handler = g_signal_connect_swapped(clock, "after-paint", G_CALLBACK(+[](bool* flag) { *flag = true; }), &painted);
    widget.queue_draw();
    while (!painted && Steady::now() < deadline) context->iteration(true);
    g_signal_handler_disconnect(clock, handler);
    return painted;
}

// The longest gap between two turns of the main loop while `done` is false: from the window's
// presenting on (`longest`, which holds the window's own first frame) and after that first
// frame has painted (`longestAfterFirstFrame`: while the cards come in).
// `longestCpuAfterFirstFrame` is the most main-thread CPU time one gap after the first frame took.
// With VANTORA_BENCH_TRACE set, every gap over 50 ms is printed (to stderr) with when it ended
// and what `stage` says then, to see where the time goes.
struct StallWatch {
    Steady::time_point origin = Steady::now();
    Steady::time_point last = Steady::now();
    Steady::time_point lastOverall = Steady::now();  // never reset: `overall` holds every gap
    double longest = 0;
    double overall = 0;
    double whileOpening = 0;  // the longest gap from the open until the document was open
    double longestAfterFirstFrame = 0;
    double lastCpu = threadCpuMs();
    double longestCpuAfterFirstFrame = 0;  // ms
    bool firstFramePainted = false;
    std::function<void()> onTick;  // called on every turn measured
    bool trace = std::getenv("VANTORA_BENCH_TRACE") != nullptr;
    std::function<std::string()> stage;
    void tick() {
        if (onTick) onTick();
        const auto now = Steady::now();
        const double gap = std::chrono::duration<double>(now - last).count();
        longest = std::max(longest, gap);
        if (firstFramePainted) longestAfterFirstFrame = std::max(longestAfterFirstFrame, gap);
        const double cpu = threadCpuMs();
        if (firstFramePainted) longestCpuAfterFirstFrame = std::max(longestCpuAfterFirstFrame, cpu - lastCpu);
        lastCpu = cpu;
        overall = std::max(overall, std::chrono::duration<double>(now - lastOverall).count());
        lastOverall = now;
        if (trace && gap > 0.05)
            std::fprintf(stderr, "gap %.0f ms ending at %.3f s %s\n", gap * 1000,
                         std::chrono::duration<double>(now - origin).count(), stage ? stage().c_str() : "");
        last = now;
    }
};

// Opens `path` as the app opens a project (read and decoded on a worker, adopted on the main
// context) while the main loop turns and `stalls` times its turns.
std::shared_ptr<VantoraDocument> openAsTheAppDoes(const fs::path& path, StallWatch& stalls, double& openedMs) {
    Defaults::setStandardForTesting(Defaults::inMemory());  // the recent-projects list stays here
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
    std::shared_ptr<VantoraDocument> opened;
    bool done = false;
    const auto openStart = Steady::now();
    stalls.last = stalls.lastOverall = openStart;
    DocumentController::shared().openDocumentInBackground(path, false, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError>) {
        opened = std::dynamic_pointer_cast<VantoraDocument>(d);
        done = true;
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    openedMs = secondsSince(openStart) * 1000;
    stalls.tick();
    stalls.whileOpening = stalls.overall;
    return opened;
}

int runChild(const std::string& mode, int n, Steady::time_point start) {
    if (!test::displayAvailable()) return 6;  // GTK and gtkmm set up
    // The bare WebKit peers rasterise their pages as WebKit does by default.
    if (mode == "bare-pages" || mode == "web") g_unsetenv(DisplayGL::pageRasterisationVariable);
    if (const char* batch = std::getenv("VANTORA_BENCH_BATCH"))
        CardBatches::setCardsPerBatchForMeasuring(static_cast<std::size_t>(std::max(1, std::atoi(batch))));
    auto window = std::make_unique<Gtk::Window>();
    window->set_default_size(1600, 1000);
    std::function<bool()> done;
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    WebKitWebView* web = nullptr;
    StallWatch stalls;
    // The main loop's turns, timed from the open on (a timer of the main context).
    const guint stallSource = g_timeout_add(5, +[](gpointer data) -> gboolean {
        static_cast<StallWatch*>(data)->tick();
        return G_SOURCE_CONTINUE;
    }, &stalls);
    double openedMs = 0, canvasMadeMs = 0, canvasMadeCpuMs = 0, cardsMadeMs = -1;
    CanvasHost* host = nullptr;  // the canvas of app and the window modes
    Gtk::Window* target = window.get();  // the window measured
    std::shared_ptr<DocumentWindowController> controller;
    // The project window as the app makes it on the open document (toolbar, sidebar, canvas,
    // comments, dock): its window is the one measured, its canvas the one watched.
    auto makeProjectWindow = [&] {
        controller = std::make_shared<DocumentWindowController>(*document);
        document->addWindowController(controller);
        host = &controller->canvasHost();
        target = &controller->window();
    };
    if (mode == "app" || mode == "window" || mode == "window-empty") {
        const int cards = mode == "window-empty" ? 0 : n;
        preferences = Defaults::inMemory();
        if (mode != "app") {
            // The project window as the app makes it: toolbar, sidebar, canvas, comments, dock.
            VTTheme::enforceApplication();
            for (int i = 0; i < cards; ++i) makePhoto(i);  // a project of pictures, not of empty data
            makeProject(cards);
        }
        document = openAsTheAppDoes(projectPath(cards), stalls, openedMs);
        if (!document) return 3;
        const auto canvasStart = Steady::now();
        const double canvasStartCpu = threadCpuMs();
        if (mode == "app") {
            canvas = std::make_unique<CanvasHost>(document, *preferences);
            host = canvas.get();
            window->set_child(*canvas);
        } else {
            makeProjectWindow();
        }
        canvasMadeMs = secondsSince(canvasStart) * 1000;
        canvasMadeCpuMs = threadCpuMs() - canvasStartCpu;
        if (stalls.trace) std::fprintf(stderr, "document opened %.0f ms, canvas made %.0f ms\n", openedMs, canvasMadeMs);
        stalls.onTick = [&, canvasStart, cards] {
            if (cardsMadeMs < 0 && host->bridge().frameManager().cardCount() == static_cast<std::size_t>(cards))
                cardsMadeMs = secondsSince(canvasStart) * 1000;
        };
        // Every card made, and every card on screen showing its picture (the project window's
        // canvas is narrower than the bare window's: a few cards may stand off screen there).
        done = [&, cards] {
            FrameManager& frames = host->bridge().frameManager();
            if (frames.cardCount() != static_cast<std::size_t>(cards) || frames.cardsHeldBack() > 0 || host->frameCards().cardsWaiting() > 0) return false;
            for (const auto& [id, card] : frames.cards())
                if (frames.isCardOnScreen(id) && !frames.pictureShown(id)) return false;
            return true;
        };
        stalls.stage = [&] {
            FrameManager& frames = host->bridge().frameManager();
            std::size_t pictures = 0;
            for (const auto& [id, card] : frames.cards()) pictures += frames.pictureShown(id);
            return "cards " + std::to_string(frames.cardCount()) + " held " + std::to_string(frames.cardsHeldBack()) + " shown " + std::to_string(pictures) + " decoding " +
                   std::to_string(frames.pictureDecodesPending());
        };
    } else if (mode == "peer") {
        auto* grid = Gtk::make_managed<Gtk::Grid>();
        grid->set_row_spacing(10);
        grid->set_column_spacing(10);
        for (int i = 0; i < n; ++i) {
            auto* picture = Gtk::make_managed<Gtk::Picture>();
            picture->set_filename(photoPath(i).string());
            picture->set_size_request(140, 80);
            grid->attach(*picture, i % columns, i / columns);
        }
        window->set_child(*grid);
        done = [] { return true; };
    } else if (mode == "pages" || mode == "bare-pages" || mode == "window-pages") {
        static const char* page = "<!DOCTYPE html><html><head><meta charset='utf-8'><style>"
                                  "body{margin:0;font:24px sans-serif;background:#f2f5fb}header{height:90px;background:#2f6fdf;color:#fff}"
                                  ".card{height:120px;margin:24px 30px;border-radius:14px;background:#c9d9f6}</style></head>"
                                  "<body><header>Live frame</header><div class='card'></div><div class='card'></div></body></html>";
        static test::FixtureServer server(test::FixtureServer::page(page));
        if (!server.listening()) return 5;
        if (mode != "bare-pages") {
            preferences = Defaults::inMemory();
            if (mode == "window-pages") VTTheme::enforceApplication();
            DocumentPayload payload;
            payload.name = "Pages";
            for (int i = 0; i < n; ++i) {
                FrameModel frame{.id = "page-" + std::to_string(i),
                                 .url = server.url("/page/" + std::to_string(i)),
                                 .label = "Page " + std::to_string(i),
                                 .x = (i % columns) * 1400.0,
                                 .y = (i / columns) * 950.0,
                                 .w = 1280,
                                 .h = 800,
                                 .num = i + 1};
                payload.frames.push_back(frame.jsonValue());
            }
            const int rows = (n + columns - 1) / columns;
            ViewportModel viewport;
            viewport.scale = std::min(1560.0 / (columns * 1400.0), 960.0 / (rows * 950.0));
            viewport.panX = 20;
            viewport.panY = 20;
            payload.canvas = viewport.jsonValue();
            payload.nextNum = n + 1;
            // Written as a project (the server's port is this run's) and opened as the app does.
            fs::create_directories(workFolder());  // no photos are made for the pages
            removeProjectsOfEndedRuns();
            const fs::path pages = workFolder() / ("Pages " + std::to_string(getpid()) + ".vantora");
            if (!(*DocumentPackage::wrapper(payload, nullptr))->write(pages)) return 3;
            document = openAsTheAppDoes(pages, stalls, openedMs);
            fs::remove_all(pages);
            if (!document) return 3;
            const auto canvasStart = Steady::now();
            const double canvasStartCpu = threadCpuMs();
            if (mode == "pages") {
                canvas = std::make_unique<CanvasHost>(document, *preferences);
                window->set_child(*canvas);
            } else {
                makeProjectWindow();
            }
            canvasMadeMs = secondsSince(canvasStart) * 1000;
            canvasMadeCpuMs = threadCpuMs() - canvasStartCpu;
            const bool onScreenOnly = mode == "window-pages";  // the window's canvas is narrower
            CanvasHost* pagesCanvas = canvas ? canvas.get() : host;
            done = [&, onScreenOnly, pagesCanvas] {
                FrameManager& frames = pagesCanvas->bridge().frameManager();
                if (frames.cardCount() != static_cast<std::size_t>(n)) return false;
                if (onScreenOnly && (frames.cardsHeldBack() > 0 || pagesCanvas->frameCards().cardsWaiting() > 0)) return false;
                for (const auto& [id, card] : frames.cards()) {
                    if (onScreenOnly && !frames.isCardOnScreen(id)) continue;
                    FrameWebView* view = card->webView();
                    if (!view || frames.waitsForSite(id) || view->isLoading() || !view->requestedLoadCommitted()) return false;
                }
                return true;
            };
        } else {
            auto* grid = Gtk::make_managed<Gtk::Grid>();
            static std::vector<WebKitWebView*> views;
            for (int i = 0; i < n; ++i) {
                auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
                gtk_widget_set_size_request(GTK_WIDGET(view), 150, 90);
                gtk_grid_attach(GTK_GRID(grid->gobj()), GTK_WIDGET(view), i % columns, i / columns, 1, 1);
                webkit_web_view_load_uri(view, server.url("/page/" + std::to_string(i)).c_str());
                views.push_back(view);
            }
            window->set_child(*grid);
            done = [] {
                for (WebKitWebView* view : views) {
                    if (webkit_web_view_is_loading(view) || !webkit_web_view_get_uri(view)) return false;
                }
                return true;
            };
        }
    } else if (mode == "empty") {
        done = [] { return true; };
    } else {
        std::string html = "<!DOCTYPE html><html><body style='margin:0'>";
        for (int i = 0; i < n; ++i)
            html += "<img style='width:140px;height:105px;object-fit:contain' src='file://" + photoPath(i).string() + "'>";
        html += "<script>Promise.all(Array.from(document.images).map(i=>i.decode().catch(()=>0))).then(()=>{document.title='done'})</script></body></html>";
        web = WEBKIT_WEB_VIEW(webkit_web_view_new());
        WebKitSettings* settings = webkit_web_view_get_settings(web);
        webkit_settings_set_allow_file_access_from_file_urls(settings, TRUE);
        gtk_window_set_child(window->gobj(), GTK_WIDGET(web));
        webkit_web_view_load_html(web, html.c_str(), ("file://" + workFolder().string() + "/").c_str());
        done = [&] {
            const char* title = webkit_web_view_get_title(web);
            return title && std::string(title) == "done";
        };
    }
    const double builtSeconds = secondsSince(start);  // the document read and the views made, or the grid
    if (stalls.trace) {
        gtk_widget_realize(GTK_WIDGET(target->gobj()));
        std::fprintf(stderr, "built at %.3f s, window realized at %.3f s\n", builtSeconds, secondsSince(start));
    }
    stalls.last = Steady::now();  // the main loop's turns from here (what came before is `builtSeconds`)
    stalls.lastCpu = threadCpuMs();
    const auto presentAt = Steady::now();
    if (controller) controller->showWindow();
    else window->present();
    double firstFrameSeconds = 0;
    struct FirstFrame {
        StallWatch* watch;
        double* seconds;
        Steady::time_point from;
    } firstFrame{&stalls, &firstFrameSeconds, presentAt};
    const gulong firstFrameHandler = g_signal_connect_swapped(
        gtk_widget_get_frame_clock(GTK_WIDGET(target->gobj())), "after-paint", G_CALLBACK(+[](FirstFrame* frame) {
            if (frame->watch->firstFramePainted) return;
            frame->watch->firstFramePainted = true;
            frame->watch->last = Steady::now();
            frame->watch->lastCpu = threadCpuMs();
            *frame->seconds = std::chrono::duration<double>(Steady::now() - frame->from).count();
        }),
        &firstFrame);
    // Each frame's own time (before-paint to after-paint: update, layout and paint) and the main
    // thread's CPU time in it, into the lists that `into` names: the frames while the cards come
    // in, then the pan frames. The CPU time of the paint phase alone (GTK's snapshot and GSK's
    // render, from the end of the layout phase) is kept beside: on software GL it is most of a
    // frame. The window's own phase handlers were connected when it was realised, so these run
    // after them.
    struct FrameTimes {
        Steady::time_point began;
        double beganCpu = 0;
        double laidOutCpu = 0;
        std::vector<double>* into = nullptr;
        std::vector<double>* intoCpu = nullptr;
        std::vector<double>* intoPaintCpu = nullptr;
        std::vector<double> cards, pans, cardsCpu, pansCpu, cardsPaintCpu, pansPaintCpu;
        bool trace = false;  // frames of over 50 ms of CPU printed, with VANTORA_BENCH_TRACE
        Steady::time_point origin;
    } frameTimes;
    frameTimes.trace = stalls.trace;
    frameTimes.origin = stalls.origin;
    frameTimes.into = &frameTimes.cards;
    frameTimes.intoCpu = &frameTimes.cardsCpu;
    frameTimes.intoPaintCpu = &frameTimes.cardsPaintCpu;
    GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(target->gobj()));
    const gulong frameBegins = g_signal_connect_swapped(frameClock, "before-paint", G_CALLBACK(+[](FrameTimes* times) {
        times->began = Steady::now();
        times->beganCpu = times->laidOutCpu = threadCpuMs();
    }), &frameTimes);
    const gulong frameLaidOut = g_signal_connect_swapped(frameClock, "layout", G_CALLBACK(+[](FrameTimes* times) {
        times->laidOutCpu = threadCpuMs();
    }), &frameTimes);
    const gulong frameEnds = g_signal_connect_swapped(frameClock, "after-paint", G_CALLBACK(+[](FrameTimes* times) {
        const double cpu = threadCpuMs();
        if (times->into) times->into->push_back(std::chrono::duration<double>(Steady::now() - times->began).count() * 1000);
        if (times->intoCpu) times->intoCpu->push_back(cpu - times->beganCpu);
        if (times->intoPaintCpu) times->intoPaintCpu->push_back(cpu - times->laidOutCpu);
        if (times->trace && cpu - times->beganCpu > 50)
            std::fprintf(stderr, "frame of %.0f ms CPU (paint %.0f) ending at %.3f s\n", cpu - times->beganCpu,
                         cpu - times->laidOutCpu, std::chrono::duration<double>(Steady::now() - times->origin).count());
    }), &frameTimes);
    if (stalls.trace) {
        if (GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(target->gobj()))) {
            static StallWatch* watch = &stalls;
            for (const char* phase : {"update", "layout", "paint", "after-paint"})
                g_signal_connect(clock, phase, G_CALLBACK(+[](GdkFrameClock*, gpointer name) {
                    std::fprintf(stderr, "  %s at %.3f s\n", static_cast<const char*>(name),
                                 std::chrono::duration<double>(Steady::now() - watch->origin).count());
                }), const_cast<char*>(phase));
        }
        if (stalls.stage) std::fprintf(stderr, "  %s\n", stalls.stage().c_str());
        std::fprintf(stderr, "presented at %.3f s\n", std::chrono::duration<double>(Steady::now() - stalls.origin).count());
    }
    const bool shown = untilShownAndPainted(*target, done, 600);
    frameTimes.into = frameTimes.intoCpu = frameTimes.intoPaintCpu = nullptr;
    const double seconds = secondsSince(start);
    // The floor of a frame of this window: the longest gap while it is drawn again, 10 times.
    double redrawStallMs = 0, panStallMs = -1;
    if (shown) {
        // What was measured up to here stays as it was.
        const StallWatch measured = stalls;
        for (int frame = 0; frame < 10; ++frame) {
            stalls.overall = 0;
            (void)untilShownAndPainted(*target, [] { return true; }, 60);
            redrawStallMs = std::max(redrawStallMs, stalls.overall * 1000);
        }
        // Frames that draw the whole finished window: the canvas panned by a point each.
        if (host) {
            frameTimes.into = &frameTimes.pans;
            frameTimes.intoCpu = &frameTimes.pansCpu;
            frameTimes.intoPaintCpu = &frameTimes.pansPaintCpu;
            WorkspaceStore& store = document->workspace();
            for (int frame = 0; frame < 10; ++frame) {
                ViewportModel viewport = store.viewport();
                viewport.panX += frame % 2 ? -1 : 1;
                store.setViewport(viewport);
                stalls.overall = 0;
                (void)untilShownAndPainted(*target, [] { return true; }, 60);
                panStallMs = std::max(panStallMs, stalls.overall * 1000);
            }
        }
        stalls.longest = measured.longest;
        stalls.longestAfterFirstFrame = measured.longestAfterFirstFrame;
        stalls.overall = measured.overall;
    }
    g_source_remove(stallSource);
    g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(target->gobj())), firstFrameHandler);
    g_signal_handler_disconnect(frameClock, frameBegins);
    g_signal_handler_disconnect(frameClock, frameLaidOut);
    g_signal_handler_disconnect(frameClock, frameEnds);
    // The frames that did something (5 ms or more), the window's first frame left out: their
    // median and longest while the cards came in, and the median of the pan frames (the floor).
    auto worked = [](std::vector<double> frames, bool dropFirst) {
        if (dropFirst && !frames.empty()) frames.erase(frames.begin());
        std::erase_if(frames, [](double ms) { return ms < 5; });
        std::sort(frames.begin(), frames.end());
        return frames;
    };
    const std::vector<double> cardFrames = worked(frameTimes.cards, true), panFrames = worked(frameTimes.pans, false);
    // The CPU times of the same frames.
    auto workedCpu = [](const std::vector<double>& frames, std::vector<double> cpu, bool dropFirst) {
        std::vector<double> kept;
        for (std::size_t i = dropFirst ? 1 : 0; i < std::min(frames.size(), cpu.size()); ++i)
            if (frames[i] >= 5) kept.push_back(cpu[i]);
        std::sort(kept.begin(), kept.end());
        return kept;
    };
    const std::vector<double> cardFramesCpu = workedCpu(frameTimes.cards, frameTimes.cardsCpu, true),
                              panFramesCpu = workedCpu(frameTimes.pans, frameTimes.pansCpu, false);
    const std::vector<double> cardFramesPaintCpu = workedCpu(frameTimes.cards, frameTimes.cardsPaintCpu, true),
                              panFramesPaintCpu = workedCpu(frameTimes.pans, frameTimes.pansPaintCpu, false);
    auto middle = [](const std::vector<double>& sorted) { return sorted.empty() ? -1.0 : sorted[sorted.size() / 2]; };
    if (!shown) {
        std::printf("{\"mode\":\"%s\",\"failed\":true}\n", mode.c_str());
        return 4;
    }
    // Memory once the window has settled.
    const auto settle = Steady::now() + std::chrono::seconds(3);
    while (Steady::now() < settle) Glib::MainContext::get_default()->iteration(false), g_usleep(2000);
    const long kib = test::processTreeMemoryKiB(getpid());
    const std::size_t processes = test::descendantCount(getpid()) + 1;
    std::printf("{\"mode\":\"%s\",\"seconds\":%.2f,\"pssMiB\":%.1f,\"processes\":%zu,\"builtMs\":%.0f,\"firstFrameMs\":%.0f,"
                "\"longestStallMs\":%.0f,\"longestStallAfterFirstFrameMs\":%.0f,\"longestStallFromOpenMs\":%.0f,"
                "\"openedMs\":%.0f,\"longestStallWhileOpeningMs\":%.0f,\"canvasMadeMs\":%.0f,\"cardsMadeMs\":%.0f,\"redrawStallMs\":%.0f,\"panStallMs\":%.0f,"
                "\"cardFrames\":%zu,\"cardFrameMedianMs\":%.0f,\"cardFrameMaxMs\":%.0f,\"panFrameMedianMs\":%.0f,"
                "\"canvasMadeCpuMs\":%.1f,\"longestStallCpuAfterFirstFrameMs\":%.1f,\"cardFrameCpuMedianMs\":%.1f,"
                "\"cardFrameCpuMaxMs\":%.1f,\"panFrameCpuMedianMs\":%.1f,\"cardFramePaintCpuMedianMs\":%.1f,"
                "\"panFramePaintCpuMedianMs\":%.1f}\n",
                mode.c_str(), seconds, kib / 1024.0, processes, builtSeconds * 1000, firstFrameSeconds * 1000,
                stalls.longest * 1000, stalls.longestAfterFirstFrame * 1000, stalls.overall * 1000, openedMs, stalls.whileOpening * 1000, canvasMadeMs, cardsMadeMs, redrawStallMs, panStallMs,
                cardFrames.size(), middle(cardFrames), cardFrames.empty() ? -1.0 : cardFrames.back(), middle(panFrames),
                canvasMadeCpuMs, stalls.longestCpuAfterFirstFrame, middle(cardFramesCpu),
                cardFramesCpu.empty() ? -1.0 : cardFramesCpu.back(), middle(panFramesCpu), middle(cardFramesPaintCpu),
                middle(panFramesPaintCpu));
    std::fflush(stdout);
    if (canvas) {
        window->unset_child();
        canvas.reset();
    }
    std::_Exit(0);  // skip tearing down WebKit and GTK: nothing left to measure
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : (v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2);
}

std::string loadAverage() {
    std::string text = readAll("/proc/loadavg");
    return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

} // namespace

int main(int argc, char** argv) {
    const auto start = Steady::now();
    if (argc >= 3 && std::string(argv[1]).starts_with("--mode=")) {
        return runChild(std::string(argv[1]).substr(7), std::atoi(argv[2]), start);
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    const int n = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    const char* only = std::getenv("VANTORA_BENCH_MODES");
    std::vector<std::string> modes{"app", "peer", "web"};
    if (only && *only) {
        modes.clear();
        std::stringstream list(only);
        for (std::string m; std::getline(list, m, ',');) modes.push_back(m);
    }
    const bool needsPhotos = std::any_of(modes.begin(), modes.end(), [](const std::string& m) { return m == "app" || m == "peer" || m == "web"; });
    if (needsPhotos) {
        for (int i = 0; i < n; ++i) makePhoto(i);
        makeProject(n);
    }
    std::map<std::string, std::vector<double>> seconds, memory;
    std::map<std::string, std::map<std::string, std::vector<double>>> extra;  // mode → key → values
    static const char* extraKeys[] = {"builtMs",        "firstFrameMs",          "longestStallMs", "longestStallAfterFirstFrameMs",
                                      "longestStallFromOpenMs", "openedMs", "longestStallWhileOpeningMs", "canvasMadeMs",
                                      "cardsMadeMs", "redrawStallMs", "panStallMs", "cardFrameMedianMs", "cardFrameMaxMs", "panFrameMedianMs",
                                      "canvasMadeCpuMs", "longestStallCpuAfterFirstFrameMs", "cardFrameCpuMedianMs", "cardFrameCpuMaxMs",
                                      "panFrameCpuMedianMs", "cardFramePaintCpuMedianMs", "panFramePaintCpuMedianMs"};
    std::mt19937 random(7);
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::string> order = modes;
        std::shuffle(order.begin(), order.end(), random);
        for (const auto& mode : order) {
            const std::string command = "\"" + std::string(argv[0]) + "\" --mode=" + mode + " " + std::to_string(n);
            const std::string loadBefore = loadAverage();
            FILE* pipe = popen(command.c_str(), "r");
            char line[512] = {0};
            std::string last;
            while (pipe && std::fgets(line, sizeof line, pipe)) last = line;
            if (pipe) pclose(pipe);
            std::printf("round %d load %s  %s", round + 1, loadBefore.c_str(), last.empty() ? "(no result)\n" : last.c_str());
            double s = 0, m = 0;
            if (std::sscanf(last.c_str(), "{\"mode\":\"%*[a-z-]\",\"seconds\":%lf,\"pssMiB\":%lf", &s, &m) == 2) {
                seconds[mode].push_back(s);
                memory[mode].push_back(m);
                for (const char* key : extraKeys) {
                    const std::string tag = std::string("\"") + key + "\":";
                    if (auto at = last.find(tag); at != std::string::npos) {
                        const double value = std::atof(last.c_str() + at + tag.size());
                        if (value >= 0) extra[mode][key].push_back(value);  // -1: not measured in this mode
                    }
                }
            }
            std::fflush(stdout);
        }
    }
    std::printf("\n%d photos of %d x %d, %d rounds, load average now %s\n", n, photoW, photoH, rounds, loadAverage().c_str());
    for (const auto& mode : modes) {
        auto& s = seconds[mode];
        auto& m = memory[mode];
        if (s.empty()) continue;
        std::printf("%-5s shown in min %.2f s / median %.2f s; memory min %.0f MiB / median %.0f MiB\n", mode.c_str(),
                    *std::min_element(s.begin(), s.end()), median(s), *std::min_element(m.begin(), m.end()), median(m));
        for (const char* key : extraKeys) {
            auto& v = extra[mode][key];
            if (!v.empty()) std::printf("      %s min %.0f / median %.0f\n", key, *std::min_element(v.begin(), v.end()), median(v));
        }
    }
    if (!seconds["pages"].empty() && !seconds["bare-pages"].empty()) {
        std::printf("pages / bare: time min %.2f median %.2f; memory min %.2f median %.2f\n",
                    *std::min_element(seconds["pages"].begin(), seconds["pages"].end()) /
                        *std::min_element(seconds["bare-pages"].begin(), seconds["bare-pages"].end()),
                    median(seconds["pages"]) / median(seconds["bare-pages"]),
                    *std::min_element(memory["pages"].begin(), memory["pages"].end()) /
                        *std::min_element(memory["bare-pages"].begin(), memory["bare-pages"].end()),
                    median(memory["pages"]) / median(memory["bare-pages"]));
    }
    if (!seconds["app"].empty() && !seconds["peer"].empty()) {
        std::printf("app / peer: time min %.2f median %.2f; memory min %.2f median %.2f\n",
                    *std::min_element(seconds["app"].begin(), seconds["app"].end()) /
                        *std::min_element(seconds["peer"].begin(), seconds["peer"].end()),
                    median(seconds["app"]) / median(seconds["peer"]),
                    *std::min_element(memory["app"].begin(), memory["app"].end()) /
                        *std::min_element(memory["peer"].begin(), memory["peer"].end()),
                    median(memory["app"]) / median(memory["peer"]));
    }
    return 0;
}

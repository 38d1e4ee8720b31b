// Thirty live frames on one canvas under Xvfb: what a pan step and a zoom step cost per
// frame-clock tick (the store write that places every card, then the tick's layout and paint),
// and what each web view costs in memory (this process and WebKit's helper processes). After the
// runs it checks that panning and zooming neither reloaded nor re-laid out any page.
//
//   xvfb-run -a ./bench/bench_frames [--benchmark_repetitions=3]
//
// VANTORA_BENCH_PAGE=real serves a realistic page (about 400 KB with its style sheet, script and
// pictures) instead of the small one. BM_ZoomStepAfterRest rests 300 ms before each step, so the
// pages draw live again between steps.
//
// All pages come from one site and share one web process, as in the app; VANTORA_BENCH_SHARE=0
// gives each page a process of its own instead. --benchmark_filter=^$ measures the memory only.
//
// Pages come from a loopback server started here; each counts its own resize events and carries
// a random load id, and each web view counts the loads it started.

#include "canvas/CanvasHost.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/WebScript.hpp"

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtk/gtk.h>
#include <gtkmm/fixed.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace vantora;
using Clock = std::chrono::steady_clock;

// 30 pages; VANTORA_BENCH_FRAMES sets another count (memory runs compare 1, 10 and 30).
int frameCount = 30;

const char* pageHTML = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html,body{margin:0;font:24px sans-serif;background:#f2f5fb;color:#18202c}
header{height:90px;background:#2f6fdf;color:#fff;display:flex;align-items:center;padding:0 30px}
.card{height:120px;margin:24px 30px;border-radius:14px;background:#c9d9f6}
</style></head><body><header>Live frame</header>
<div class="card"></div><div class="card"></div><div class="card"></div><div class="card"></div>
<script>window.__resizes=0;window.__loadId=String(Math.random()).slice(2);
addEventListener('resize',function(){window.__resizes++;});</script></body></html>)";

// The same page with its header text changing twice a second (VANTORA_BENCH_REPAINT runs).
const char* tickingHTML = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
html,body{margin:0;font:24px sans-serif;background:#f2f5fb;color:#18202c}
header{height:90px;background:#2f6fdf;color:#fff;display:flex;align-items:center;padding:0 30px}
.card{height:120px;margin:24px 30px;border-radius:14px;background:#c9d9f6}
</style></head><body><header id="h">Live frame</header>
<div class="card"></div><div class="card"></div><div class="card"></div><div class="card"></div>
<script>window.__resizes=0;window.__loadId=String(Math.random()).slice(2);
addEventListener('resize',function(){window.__resizes++;});
var n=0;setInterval(function(){document.getElementById('h').textContent='Live frame '+(n++);},500);</script></body></html>)";
bool ticking = false;

// VANTORA_BENCH_PAGE=real: a realistic page instead of the small one, about 400 KB with what it
// loads: a style sheet of many rules, a script that builds part of the page, six pictures
// (photo-like JPEG and PNG, made here) and some 300 elements of text, lists and cards.
bool realistic = false;

std::string realisticCSS() {
    std::string css = "html,body{margin:0;font:16px/1.5 sans-serif;background:#f6f7f9;color:#1b2230}\n"
                      "header{height:72px;background:#213a6b;color:#fff;display:flex;align-items:center;padding:0 32px}\n"
                      ".grid{display:grid;grid-template-columns:repeat(3,1fr);gap:18px;padding:24px}\n"
                      ".tile{background:#fff;border-radius:12px;box-shadow:0 2px 8px rgba(0,0,0,.12);padding:14px}\n"
                      ".tile img{width:100%;height:120px;object-fit:cover;border-radius:8px}\n";
    for (int i = 0; css.size() < 110'000; ++i) {
        css += ".c" + std::to_string(i) + "{color:#" + std::to_string(100000 + i * 37 % 899999) + ";margin:" +
               std::to_string(i % 13) + "px " + std::to_string(i % 7) + "px;border:1px solid rgba(0,0,0," +
               std::to_string(i % 10) + "e-1);transition:opacity .2s ease-out}\n";
    }
    return css;
}

std::string realisticScript() {
    std::string js = "(function(){var data=[";
    for (int i = 0; js.size() < 100'000; ++i) {
        js += "{id:" + std::to_string(i) + ",name:'Item " + std::to_string(i) + "',price:" + std::to_string(i * 7 % 1000) +
              ",tags:['a','b','c" + std::to_string(i % 9) + "']},";
    }
    js += "];var list=document.getElementById('list');var html='';"
          "for(var i=0;i<160;i++){html+='<li class=\"c'+i+'\">'+data[i].name+' — '+data[i].price+'</li>';}"
          "list.innerHTML=html;})();";
    return js;
}

std::string realisticPicture(int index, bool jpeg) {
    const int w = 480, h = 320;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, w, h);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    unsigned seed = 12345u + index * 7919u;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            seed = seed * 1103515245u + 12345u;
            // Grain in the photos only: the PNG pictures are flat drawings.
            const int grain = jpeg ? static_cast<int>((seed >> 16) % 24) - 12 : 0;
            guchar* p = pixels + y * stride + x * 3;
            p[0] = static_cast<guchar>(std::clamp((x * 255 / w + index * 40) % 256 + grain, 0, 255));
            p[1] = static_cast<guchar>(std::clamp((y * 255 / h + index * 90) % 256 + grain, 0, 255));
            p[2] = static_cast<guchar>(std::clamp(((x + y) * 128 / (w + h) + index * 20) % 256 + grain, 0, 255));
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    if (jpeg) {
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "jpeg", nullptr, "quality", "85", nullptr);
    } else {
        gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    }
    g_object_unref(pixbuf);
    std::string bytes(buffer ? buffer : "", size);
    g_free(buffer);
    return bytes;
}

std::string realisticHTML() {
    std::string html = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><link rel=\"stylesheet\" href=\"/site.css\">"
                       "</head><body><header>Live frame · Store</header><div class=\"grid\">";
    for (int i = 0; i < 6; ++i) {
        html += "<div class=\"tile c" + std::to_string(i) + "\"><img src=\"/picture" + std::to_string(i) +
                (i % 2 ? ".png" : ".jpg") + "\"><h3>Product " + std::to_string(i) + "</h3><p>";
        for (int w = 0; w < 60; ++w) html += "word" + std::to_string(w) + " ";
        html += "</p></div>";
    }
    html += "</div><ul id=\"list\"></ul>";
    for (int i = 0; i < 120; ++i) html += "<p class=\"c" + std::to_string(i) + "\">Paragraph " + std::to_string(i) + " of the page.</p>";
    html += "<script src=\"/app.js\"></script><script>window.__resizes=0;window.__loadId=String(Math.random()).slice(2);"
            "addEventListener('resize',function(){window.__resizes++;});</script></body></html>";
    return html;
}

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    return test::runMainLoopUntil(done, timeout);
}
void runFor(std::chrono::milliseconds duration) { test::runMainLoopFor(duration); }


struct Scene {
    std::unique_ptr<test::FixtureServer> server;
    std::string base;
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
    std::map<WebKitWebView*, int> loadsStarted;
    GdkFrameClock* clock = nullptr;
    gint64 tickStartUs = 0;  // the tick's frame time (monotonic)
    gint64 paintEndUs = 0;
    bool painted = false;
    long rssBeforeKiB = 0;
    long rssAfterKiB = 0;
    int webProcesses = 0;
    std::map<std::string, std::string> loadIds;

    bool build() {
        std::map<std::string, test::FixtureServer::Response> resources;
        if (realistic) {
            resources["/site.css"] = {200, "text/css", realisticCSS()};
            resources["/app.js"] = {200, "text/javascript", realisticScript()};
            for (int i = 0; i < 6; ++i) {
                const bool jpeg = i % 2 == 0;
                resources["/picture" + std::to_string(i) + (jpeg ? ".jpg" : ".png")] = {200, jpeg ? "image/jpeg" : "image/png",
                                                                                         realisticPicture(i, jpeg)};
            }
            std::size_t total = realisticHTML().size();
            for (const auto& [path, response] : resources) total += response.body.size();
            std::printf("realistic page: %zu bytes with what it loads\n", total);
        }
        server = std::make_unique<test::FixtureServer>([resources](const std::string& path) {
            if (auto it = resources.find(path); it != resources.end()) return it->second;
            if (realistic) return test::FixtureServer::Response{200, "text/html; charset=utf-8", realisticHTML()};
            return test::FixtureServer::Response{200, "text/html; charset=utf-8", ticking ? tickingHTML : pageHTML};
        });
        if (!server->listening()) return false;
        base = server->url("/");

        preferences = Defaults::inMemory();
        document = std::make_shared<VantoraDocument>();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1400, 900);
        window->present();
        test::runMainLoopFor(std::chrono::milliseconds(300));
        rssBeforeKiB = test::processTreeMemoryKiB(getpid());

        canvas = std::make_unique<CanvasHost>(document, *preferences);
        // For comparison: the same cards without pages (VANTORA_BENCH_NO_PAGES=1).
        const char* noPages = std::getenv("VANTORA_BENCH_NO_PAGES");
        if (noPages && std::string(noPages) == "1") {
            canvas->bridge().frameManager().makeWebView = [](WebKitWebView*) { return std::unique_ptr<FrameWebView>(); };
        }
        const char* share = std::getenv("VANTORA_BENCH_SHARE");
        canvas->bridge().frameManager().shareProcessPerSite = !(share && std::string(share) == "0");
        window->set_child(*canvas);
        ViewportModel viewport;
        viewport.scale = 0.2;  // VANTORA_BENCH_SCALE sets another starting scale
        if (const char* start = std::getenv("VANTORA_BENCH_SCALE"); start && std::atof(start) > 0) {
            viewport.scale = std::atof(start);
        }
        viewport.panX = 20;
        viewport.panY = 20;
        document->workspace().setViewport(viewport);
        for (int i = 0; i < frameCount; ++i) {
            FrameModel frame;
            frame.id = "f" + std::to_string(i);
            frame.url = base + "page" + std::to_string(i) + ".html";
            frame.label = frame.id;
            frame.x = (i % 6) * 1360.0;
            frame.y = (i / 6) * 900.0;
            frame.w = 1280;
            frame.h = 800;
            frame.num = i + 1;
            document->workspace().createFrame(frame);
        }
        FrameManager& manager = canvas->bridge().frameManager();
        // VANTORA_BENCH_RENDER_FACTOR=0: pages stay drawn 1:1 above 100 % (for comparison).
        if (const char* factor = std::getenv("VANTORA_BENCH_RENDER_FACTOR"); factor && std::string(factor) == "0") {
            for (const auto& [id, card] : manager.cards()) card->container().pageHost().setRenderFactorHandler(nullptr);
        }
        const bool loaded = test::runMainLoopUntil(
            [&] {
                for (const auto& [id, card] : manager.cards()) {
                    if (manager.frameWebView(id) && manager.frameWebView(id)->isLoading()) return false;
                }
                return true;
            },
            std::chrono::seconds(60));
        if (!loaded) return false;
        // A page counts as loaded once its script has run (a load that has not started yet reads
        // as not loading).
        for (const auto& [id, card] : manager.cards()) {
            WebKitWebView* view = manager.webView(id);
            if (!view) continue;
            const bool ran = runUntil(
                [&] {
                    loadIds[id] = test::evaluateScript(view, "String(window.__loadId)");
                    return loadIds[id] != "undefined" && loadIds[id].rfind("error", 0) != 0;
                },
                std::chrono::seconds(60));
            if (!ran) return false;
        }
        // Load starts are counted from here on, on the views the pages ended in (a page that
        // waited for its site's first page got a new, related view).
        for (const auto& [id, card] : manager.cards()) {
            WebKitWebView* view = manager.webView(id);
            if (!view) continue;
            g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_STARTED) ++(*static_cast<std::map<WebKitWebView*, int>*>(data))[v];
                             }),
                             &loadsStarted);
        }
        runFor(std::chrono::milliseconds(1500));  // pages painted, helper processes settled
        rssAfterKiB = test::processTreeMemoryKiB(getpid());
        webProcesses = static_cast<int>(test::webProcessesBelow(getpid()).size());

        clock = gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj()));
        g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock* c, gpointer data) {
                             auto* self = static_cast<Scene*>(data);
                             self->paintEndUs = g_get_monotonic_time();
                             self->tickStartUs = gdk_frame_clock_get_frame_time(c);
                             self->painted = true;
                         }),
                         this);
        return true;
    }

    struct StepTimes {
        double update = 0; // the store write: every card placed (seconds)
        double tick = 0;   // the frame-clock tick that shows it, from its start to after-paint
    };
    // One viewport step: the store write, then the next frame-clock tick.
    StepTimes step(const ViewportModel& viewport) {
        painted = false;
        const auto start = Clock::now();
        document->workspace().setViewport(viewport);
        const auto written = Clock::now();
        gtk_widget_queue_draw(GTK_WIDGET(window->gobj()));
        if (!test::runMainLoopUntil([&] { return painted; }, std::chrono::seconds(5))) test::reportFailure("no frame painted within 5 s");
        return {std::chrono::duration<double>(written - start).count(), (paintEndUs - tickStartUs) / 1e6};
    }
};

Scene* scene = nullptr;

// This process's CPU time (user + system, all threads: GTK's and the software GL's) in seconds.
double processCPU() {
    struct rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// CPU share of this process over `seconds` of an otherwise idle main loop.
double idleCPUShare(double seconds) {
    const double before = processCPU();
    const auto start = Clock::now();
    runFor(std::chrono::milliseconds(static_cast<int>(seconds * 1000)));
    return (processCPU() - before) / std::chrono::duration<double>(Clock::now() - start).count();
}

// The same ticking pages in bare web views at their own size (1280 × 800, unscaled), stacked at
// small offsets in one window: what WebKitGTK alone costs this process for their repaints.
int bareRepaintRun(const std::string& base) {
    Gtk::Window window;
    window.set_default_size(1400, 900);
    auto* fixed = Gtk::make_managed<Gtk::Fixed>();
    window.set_child(*fixed);
    std::vector<WebKitWebView*> views;
    for (int i = 0; i < frameCount; ++i) {
        auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
        gtk_widget_set_size_request(GTK_WIDGET(view), 1280, 800);
        gtk_fixed_put(GTK_FIXED(fixed->gobj()), GTK_WIDGET(view), 20.0 * i, 20.0 * i);
        webkit_web_view_load_uri(view, (base + "bare" + std::to_string(i) + ".html").c_str());
        views.push_back(view);
    }
    window.present();
    runUntil([&] {
        for (auto* v : views) {
            if (webkit_web_view_is_loading(v)) return false;
        }
        return true;
    }, std::chrono::seconds(60));
    runFor(std::chrono::milliseconds(2000));
    const double share = idleCPUShare(10);
    std::printf("bare web views: %d ticking pages of 1280x800: this process %.1f %% CPU\n", frameCount, share * 100);
    return 0;
}

// `rest` before each step, not timed: the zoom comes to rest and the pages draw live again.
void runSteps(benchmark::State& state, const std::function<ViewportModel(std::int64_t)>& next,
              std::chrono::milliseconds rest = std::chrono::milliseconds(0)) {
    double update = 0, tick = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
        if (rest.count() > 0) {
            state.PauseTiming();
            runFor(rest);
            state.ResumeTiming();
        }
        const Scene::StepTimes t = scene->step(next(n++));
        update += t.update;
        tick += t.tick;
        state.SetIterationTime(t.update + t.tick);
    }
    const double count = static_cast<double>(std::max<std::int64_t>(n, 1));
    state.counters["update_us"] = benchmark::Counter(update * 1e6 / count);
    state.counters["tick_us"] = benchmark::Counter(tick * 1e6 / count);
    state.counters["frames"] = frameCount;
}

void BM_PanStep(benchmark::State& state) {
    const ViewportModel start = scene->document->workspace().viewport();
    runSteps(state, [&](std::int64_t i) {
        ViewportModel v = start;
        v.panX = start.panX + ((i % 40) < 20 ? (i % 20) * 6 : (20 - i % 20) * 6);
        v.panY = start.panY + ((i % 40) < 20 ? (i % 20) * 3 : (20 - i % 20) * 3);
        return v;
    });
}
BENCHMARK(BM_PanStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

void BM_ZoomStep(benchmark::State& state) {
    const ViewportModel start = scene->document->workspace().viewport();
    static const double scales[] = {0.05, 0.08, 0.12, 0.18, 0.25, 0.35, 0.5, 0.7, 1.0, 0.7, 0.5, 0.35, 0.25, 0.18, 0.12, 0.08};
    runSteps(state, [&](std::int64_t i) {
        ViewportModel v = start;
        v.scale = scales[i % 16];
        return v;
    });
}
BENCHMARK(BM_ZoomStep)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// Zoom steps with 300 ms of rest before each (not timed): the zoom comes to rest every time, so
// each page draws live again at its new scale before the next step, as when a user zooms in
// single notches. The step then pays for the pages' picture being made again.
void BM_ZoomStepAfterRest(benchmark::State& state) {
    const ViewportModel start = scene->document->workspace().viewport();
    static const double scales[] = {0.12, 0.18, 0.25, 0.35, 0.25, 0.18};
    runSteps(
        state,
        [&](std::int64_t i) {
            ViewportModel v = start;
            v.scale = scales[i % 6];
            return v;
        },
        std::chrono::milliseconds(300));
}
BENCHMARK(BM_ZoomStepAfterRest)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(60);

} // namespace

int main(int argc, char** argv) {
    if (!test::displayAvailable()) {
        std::fprintf(stderr, "bench_frames needs a display (run it under xvfb-run -a)\n");
        return 1;
    }
    if (const char* count = std::getenv("VANTORA_BENCH_FRAMES"); count && std::atoi(count) > 0) frameCount = std::atoi(count);
    // VANTORA_BENCH_REPAINT=1: the pages update a line of text twice a second; this process's CPU
    // over 10 s of an idle canvas (or, with VANTORA_BENCH_BARE=1, of bare web views) is measured
    // instead of the steps.
    const char* repaint = std::getenv("VANTORA_BENCH_REPAINT");
    ticking = repaint && std::string(repaint) == "1";
    const char* page = std::getenv("VANTORA_BENCH_PAGE");
    realistic = page && std::string(page) == "real";
    const char* bare = std::getenv("VANTORA_BENCH_BARE");
    if (ticking && bare && std::string(bare) == "1") {
        test::FixtureServer server(test::FixtureServer::page(tickingHTML));
        if (!server.listening()) return 1;
        return bareRepaintRun(server.url("/"));
    }
    Scene built;
    if (!built.build()) {
        std::fprintf(stderr, "bench_frames: the pages did not load\n");
        return 1;
    }
    scene = &built;
    std::printf("live web views: %d in %d web processes; proportional memory before %ld KiB, after %ld KiB (this process "
                "and its WebKit processes): %.1f MiB per web view\n",
                frameCount, built.webProcesses, built.rssBeforeKiB, built.rssAfterKiB,
                (built.rssAfterKiB - built.rssBeforeKiB) / 1024.0 / frameCount);

    {
        // Above 1:1 a page on screen is drawn at a render factor (VANTORA_BENCH_SCALE > 1).
        std::set<double> factors;
        for (const auto& [id, card] : built.canvas->bridge().frameManager().cards()) {
            factors.insert(card->container().pageHost().renderFactor());
        }
        long webKiB = 0;
        for (int pid : test::webProcessesBelow(getpid())) webKiB += test::processTreeMemoryKiB(pid);
        std::printf("render factors of the pages:");
        for (double factor : factors) std::printf(" %g", factor);
        std::printf("; web processes %.1f MiB, the rest of the tree %.1f MiB\n", webKiB / 1024.0,
                    (test::processTreeMemoryKiB(getpid()) - webKiB) / 1024.0);
    }
    if (ticking) {
        const double share = idleCPUShare(10);
        std::printf("canvas: %d ticking pages at scale %.2f: this process %.1f %% CPU\n", frameCount,
                    built.document->workspace().viewport().scale, share * 100);
    }
    std::map<WebKitWebView*, int> loadsBefore = built.loadsStarted;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Panning and zooming must neither reload nor re-lay out a page.
    FrameManager& manager = built.canvas->bridge().frameManager();
    int reloads = 0, resized = 0, changedIds = 0, wrongSize = 0;
    for (const auto& [id, card] : manager.cards()) {
        WebKitWebView* view = manager.webView(id);
        if (!view) continue;
        reloads += built.loadsStarted[view] - loadsBefore[view];
        const std::string state =
            test::evaluateScript(view, "window.__resizes + ' ' + window.__loadId + ' ' + innerWidth + 'x' + innerHeight");
        std::istringstream in(state);
        int resizes = 0;
        std::string loadId, size;
        in >> resizes >> loadId >> size;
        resized += resizes > 0;
        if (loadId != built.loadIds[id]) {
            ++changedIds;
            std::printf("%s: load id %s, was %s\n", id.c_str(), state.c_str(), built.loadIds[id].c_str());
        }
        wrongSize += size != "1280x800";
    }
    std::printf("after the runs: %d loads started, %d pages resized, %d pages with a new load id, "
                "%d pages not at 1280x800\n",
                reloads, resized, changedIds, wrongSize);

    built.window->unset_child();
    built.canvas.reset();
    built.window.reset();
    built.server.reset();
    return reloads == 0 && resized == 0 && changedIds == 0 && wrongSize == 0 ? 0 : 2;
}

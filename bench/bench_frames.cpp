// Thirty live frames on one canvas under Xvfb: what a pan step and a zoom step cost per
// frame-clock tick (the store write that places every card, then the tick's layout and paint),
// and what each web view costs in memory (this process and WebKit's helper processes). After the
// runs it checks that panning and zooming neither reloaded nor re-laid out any page.
//
//   xvfb-run -a ./bench/bench_frames [--benchmark_repetitions=3]
//
// All pages come from one site, so they share one web process; VANTORA_BENCH_SHARE=0 gives each
// page a process of its own, for comparison. --benchmark_filter=^$ measures the memory only.
//
// Pages come from a loopback server started here; each counts its own resize events and carries
// a random load id, and each web view counts the loads it started.

#include "canvas/CanvasHost.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "model/FrameModel.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/fixed.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <sys/resource.h>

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

bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = Clock::now() + timeout;
    while (!done()) {
        if (Clock::now() > end) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
    return true;
}

void runFor(std::chrono::milliseconds duration) {
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(500);
    }
}

std::string evalString(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (error) {
                r->text = std::string("error: ") + error->message;
                g_error_free(error);
            } else if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            r->done = true;
        },
        &result);
    runUntil([&] { return result.done; }, std::chrono::seconds(30));
    return result.text;
}

// Proportional resident memory (KiB) of a process and all its descendants: shared pages are
// split among the processes that map them, so the sum does not count a library once per process.
long residentKiB(int pid) {
    long total = 0;
    std::ifstream status("/proc/" + std::to_string(pid) + "/smaps_rollup");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("Pss:", 0) == 0) total += std::atol(line.c_str() + 4);
    }
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (int child; children >> child;) total += residentKiB(child);
    }
    return total;
}

// How many of a process's descendants are WebKit web processes.
int webProcessCount(int pid) {
    int count = 0;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream children(task.path() / "children");
        for (int child; children >> child;) {
            std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
            std::string name;
            std::getline(comm, name);
            count += name.rfind("WebKitWebProces", 0) == 0;
            count += webProcessCount(child);
        }
    }
    return count;
}

struct Scene {
    SoupServer* server = nullptr;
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
        server = soup_server_new("server-header", "vantora-bench", nullptr);
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                soup_server_message_set_status(msg, 200, nullptr);
                const char* html = ticking ? tickingHTML : pageHTML;
                soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, html,
                                                 std::char_traits<char>::length(html));
            },
            nullptr, nullptr);
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return false;
        GSList* uris = soup_server_get_uris(server);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        base = text;
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

        preferences = Defaults::inMemory();
        document = std::make_shared<VantoraDocument>();
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1400, 900);
        window->present();
        runFor(std::chrono::milliseconds(300));
        rssBeforeKiB = residentKiB(getpid());

        canvas = std::make_unique<CanvasHost>(document, *preferences);
        // For comparison: the same cards without pages (VANTORA_BENCH_NO_PAGES=1).
        const char* noPages = std::getenv("VANTORA_BENCH_NO_PAGES");
        if (noPages && std::string(noPages) == "1") {
            canvas->bridge().frameManager().makeWebView = [](WebKitWebView*) { return std::unique_ptr<FrameWebView>(); };
        }
        const char* share = std::getenv("VANTORA_BENCH_SHARE");
        if (share && std::string(share) == "0") canvas->bridge().frameManager().shareProcessPerSite = false;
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
        for (const auto& [id, card] : manager.cards()) {
            WebKitWebView* view = manager.webView(id);
            if (!view) continue;
            g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* v, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_STARTED) ++(*static_cast<std::map<WebKitWebView*, int>*>(data))[v];
                             }),
                             &loadsStarted);
        }
        const bool loaded = runUntil(
            [&] {
                for (const auto& [id, card] : manager.cards()) {
                    if (manager.webView(id) && webkit_web_view_is_loading(manager.webView(id))) return false;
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
                    loadIds[id] = evalString(view, "String(window.__loadId)");
                    return loadIds[id] != "undefined" && loadIds[id].rfind("error", 0) != 0;
                },
                std::chrono::seconds(60));
            if (!ran) return false;
        }
        runFor(std::chrono::milliseconds(1500));  // pages painted, helper processes settled
        rssAfterKiB = residentKiB(getpid());
        webProcesses = webProcessCount(getpid());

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
        runUntil([&] { return painted; }, std::chrono::seconds(5));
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

void runSteps(benchmark::State& state, const std::function<ViewportModel(std::int64_t)>& next) {
    double update = 0, tick = 0;
    std::int64_t n = 0;
    for (auto _ : state) {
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

} // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check()) {
        std::fprintf(stderr, "bench_frames needs a display (run it under xvfb-run -a)\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    if (const char* count = std::getenv("VANTORA_BENCH_FRAMES"); count && std::atoi(count) > 0) frameCount = std::atoi(count);
    // VANTORA_BENCH_REPAINT=1: the pages update a line of text twice a second; this process's CPU
    // over 10 s of an idle canvas (or, with VANTORA_BENCH_BARE=1, of bare web views) is measured
    // instead of the steps.
    const char* repaint = std::getenv("VANTORA_BENCH_REPAINT");
    ticking = repaint && std::string(repaint) == "1";
    const char* bare = std::getenv("VANTORA_BENCH_BARE");
    if (ticking && bare && std::string(bare) == "1") {
        SoupServer* server = soup_server_new("server-header", "vantora-bench", nullptr);
        soup_server_add_handler(
            server, nullptr,
            [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
                soup_server_message_set_status(msg, 200, nullptr);
                soup_server_message_set_response(msg, "text/html; charset=utf-8", SOUP_MEMORY_STATIC, tickingHTML,
                                                 std::char_traits<char>::length(tickingHTML));
            },
            nullptr, nullptr);
        if (!soup_server_listen_local(server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr)) return 1;
        GSList* uris = soup_server_get_uris(server);
        char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
        const std::string base = text;
        g_free(text);
        g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
        const int result = bareRepaintRun(base);
        soup_server_disconnect(server);
        g_object_unref(server);
        return result;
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
            evalString(view, "window.__resizes + ' ' + window.__loadId + ' ' + innerWidth + 'x' + innerHeight");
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
    soup_server_disconnect(built.server);
    g_object_unref(built.server);
    return reloads == 0 && resized == 0 && changedIds == 0 && wrongSize == 0 ? 0 : 2;
}

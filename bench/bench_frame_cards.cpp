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

#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
using namespace vantora;

constexpr int cardCount = 30;
constexpr double pageW = 1280, pageH = 800;

const char* pageHTML = R"(<!DOCTYPE html><html><head><meta charset="utf-8"><style>
body{margin:0;font:24px sans-serif;background:#f4f1ea}header{height:120px;background:#2f6fdf;color:#fff}
.b{height:180px;margin:30px;border-radius:14px;background:#e4572e}.c{background:#29335c}</style></head>
<body><header>Bench page</header><div class="b"></div><div class="b c"></div><div class="b"></div>
<script>window.__loadId=Math.random();window.__resizes=0;addEventListener('resize',function(){__resizes++});</script>
</body></html>)";

// Proportional memory (PSS: shared pages split among their users, so the helper processes'
// shared libraries are not counted once per process) in KiB of a process.
long residentKiB(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    long kib = 0;
    while (std::getline(status, line)) {
        if (line.rfind("Pss:", 0) == 0) kib = std::stol(line.substr(4));
    }
    return kib;
}
std::vector<int> children(int parent) {
    std::vector<int> out;
    GDir* dir = g_dir_open("/proc", 0, nullptr);
    if (!dir) return out;
    while (const char* name = g_dir_read_name(dir)) {
        if (!g_ascii_isdigit(name[0])) continue;
        std::ifstream stat(std::string("/proc/") + name + "/stat");
        std::string text;
        std::getline(stat, text);
        const auto close = text.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(text.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent) out.push_back(std::atoi(name));
    }
    g_dir_close(dir);
    return out;
}
std::size_t descendants(int pid) {
    std::size_t n = 0;
    for (int child : children(pid)) n += 1 + descendants(child);
    return n;
}
long treeKiB(int pid) {
    long total = residentKiB(pid);
    for (int child : children(pid)) total += treeKiB(child);
    return total;
}

void runFor(std::chrono::milliseconds duration) {
    const auto end = std::chrono::steady_clock::now() + duration;
    while (std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
}
bool runUntil(const std::function<bool()>& done, std::chrono::seconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        g_main_context_iteration(nullptr, FALSE);
    }
    return true;
}

class Layer : public Gtk::Widget {
public:
    Layer() {
        signal_destroy().connect([this] {
            while (Gtk::Widget* child = get_first_child()) child->unparent();
        });
    }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& mb, int& nb) const override {
        minimum = natural = 0;
        mb = nb = -1;
    }
    void size_allocate_vfunc(int, int, int) override {
        for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
            Rect r;
            if (auto* card = dynamic_cast<FrameCardView*>(child)) r = card->visualRect();
            else if (auto* host = dynamic_cast<CardChromeHostView*>(child)) r = host->layerRect();
            int a = 0, b = 0, c = 0, d = 0;
            child->measure(Gtk::Orientation::HORIZONTAL, -1, a, b, c, d);
            child->measure(Gtk::Orientation::VERTICAL, -1, a, b, c, d);
            graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(r.x), static_cast<float>(r.y));
            gtk_widget_allocate(child->gobj(), static_cast<int>(std::lround(r.width)),
                                static_cast<int>(std::lround(r.height)), -1, gsk_transform_translate(nullptr, &origin));
        }
    }
};

struct Scene {
    SoupServer* server = nullptr;
    std::string url;
    Gtk::Window* window = nullptr;
    Layer* layer = nullptr;
    std::vector<FrameCardView*> cards;
    std::vector<std::string> loadIds;
    double scale = 0.2, panX = 20, panY = 20;
    long memoryBeforeKiB = 0, memoryAfterKiB = 0;

    void place() {
        for (int i = 0; i < cardCount; ++i) {
            const double x = (i % 6) * (pageW + 120), y = (i / 6) * (pageH + 160);
            cards[i]->updateVisualRect(CardGeometry::screenRect(x, y, pageW, pageH, scale, panX, panY), {pageW, pageH}, {});
        }
    }
};
Scene* scene = nullptr;

std::string eval(WebKitWebView* view, const char* script) {
    struct R {
        bool done = false;
        std::string text;
    } r;
    webkit_web_view_evaluate_javascript(
        view, script, -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* out = static_cast<R*>(data);
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (value) {
                char* text = jsc_value_to_string(value);
                out->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            out->done = true;
        },
        &r);
    runUntil([&] { return r.done; }, std::chrono::seconds(20));
    return r.text;
}

bool setUp() {
    if (!gtk_init_check()) return false;
    Gtk::init_gtkmm_internals();
    scene = new Scene;
    scene->server = soup_server_new("server-header", "vantora-bench", nullptr);
    soup_server_add_handler(
        scene->server, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
            soup_server_message_set_status(msg, 200, nullptr);
            soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, pageHTML, strlen(pageHTML));
        },
        nullptr, nullptr);
    soup_server_listen_local(scene->server, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(scene->server);
    char* text = g_uri_to_string(static_cast<GUri*>(uris->data));
    scene->url = std::string(text) + "page.html";
    g_free(text);
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

    scene->window = new Gtk::Window;
    scene->window->set_default_size(1280, 900);
    scene->layer = Gtk::make_managed<Layer>();
    scene->window->set_child(*scene->layer);
    scene->window->present();
    runFor(std::chrono::milliseconds(300));
    FrameWebView::sharedContext();
    scene->memoryBeforeKiB = treeKiB(getpid());

    for (int i = 0; i < cardCount; ++i) {
        auto* card = Gtk::make_managed<FrameCardView>("F" + std::to_string(i), std::make_unique<FrameWebView>());
        gtk_widget_insert_before(card->gobj(), scene->layer->gobj(), nullptr);
        scene->cards.push_back(card);
    }
    scene->place();
    for (FrameCardView* card : scene->cards) {
        card->fadeIn();
        card->loadAddress(scene->url);
    }
    runUntil([] {
        for (FrameCardView* card : scene->cards)
            if (card->webView()->isLoading()) return false;
        return true;
    }, std::chrono::seconds(120));
    runFor(std::chrono::milliseconds(1500));
    scene->memoryAfterKiB = treeKiB(getpid());
    for (FrameCardView* card : scene->cards) scene->loadIds.push_back(eval(card->webView()->webView(), "String(__loadId)"));
    return true;
}

// One pan step: every card moves (origin only), the layer lays out, the frame's nodes are built.
void stepAndSnapshot() {
    scene->place();
    GtkWidget* layer = GTK_WIDGET(scene->layer->gobj());
    gtk_widget_allocate(layer, gtk_widget_get_width(layer), gtk_widget_get_height(layer), -1, nullptr);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    GdkPaintable* paintable = gtk_widget_paintable_new(layer);
    gdk_paintable_snapshot(paintable, snapshot, gtk_widget_get_width(layer), gtk_widget_get_height(layer));
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node) gsk_render_node_unref(node);
    g_object_unref(paintable);
}

void BM_PanStep30LiveCards(benchmark::State& state) {
    int step = 0;
    for (auto _ : state) {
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
        scene->scale = 0.1 + (step % 20) * 0.01;
        ++step;
        stepAndSnapshot();
    }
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
        const int painted = tick.painted;
        scene->panX = 20 + (step % 50) * 3;
        ++step;
        scene->place();
        scene->layer->queue_allocate();
        runUntil([&] { return tick.painted > painted; }, std::chrono::seconds(5));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    g_signal_handler_disconnect(clock, id);
}
BENCHMARK(BM_FrameClockTickWhilePanning)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(120);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (!setUp()) {
        std::fprintf(stderr, "bench_frame_cards needs a display (run it under xvfb-run)\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    int reloaded = 0, relaidOut = 0;
    for (int i = 0; i < cardCount; ++i) {
        WebKitWebView* view = scene->cards[i]->webView()->webView();
        if (eval(view, "String(__loadId)") != scene->loadIds[i]) ++reloaded;
        if (eval(view, "innerWidth + 'x' + innerHeight + ' ' + __resizes") != "1280x800 0") ++relaidOut;
    }
    std::printf("memory (PSS): %.1f MiB before, %.1f MiB after %d live web views: %.1f MiB per web view "
                "(this process and WebKit's helper processes, %zu processes)\n",
                scene->memoryBeforeKiB / 1024.0, scene->memoryAfterKiB / 1024.0, cardCount,
                (scene->memoryAfterKiB - scene->memoryBeforeKiB) / 1024.0 / cardCount, descendants(getpid()));
    std::printf("after all steps: %d of %d pages reloaded, %d laid out at another size\n", reloaded, cardCount,
                relaidOut);
    benchmark::Shutdown();
    return 0;
}

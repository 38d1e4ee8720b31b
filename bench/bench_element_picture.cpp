// A comment's element picture, from the request to the data address, side by side with its floor:
// the web view's own snapshot of its visible area, which the picture is cut from.
//
//   snapshot   webkit_web_view_get_snapshot (visible region) until its texture arrives.
//   heading    ElementPicture::capture of a 300 × 60 heading (picture 480 × 96).
//   section    ElementPicture::capture of an 800 × 600 section (picture 480 × 360, the largest cut).
//
// The page is 1200 × 800 CSS pixels, drawn at `factor` (the page's zoom, as a card zoomed in draws
// it; default 1). Prints min and median per contender, their ratios to the snapshot, and the load
// average. Run under Xvfb:
//
//   xvfb-run -a -s "-screen 0 1920x1200x24" ./bench/bench_element_picture [rounds] [factor]

#include "SideBySide.hpp"

#include "frames/ElementPicture.hpp"
#include "support/TestSupport.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

const char* page = R"(<!doctype html><html><head><style>
html, body { margin: 0; background: #fff; color: #222; font: 18px sans-serif; }
.hero { position: absolute; left: 40px; top: 40px; width: 300px; }
.hero h1 { margin: 0; height: 60px; color: rgb(200, 0, 0); font-size: 40px; }
section { position: absolute; left: 380px; top: 100px; width: 800px; height: 600px;
          background: linear-gradient(135deg, #eef2ff, #4f46e5); }
</style></head><body><div class="hero"><h1>Welcome back</h1></div>
<section><p>Lorem ipsum dolor sit amet, consectetur adipiscing elit.</p></section></body></html>)";

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 30;
    const double factor = argc > 2 ? std::max(0.25, std::atof(argv[2])) : 1.0;
    gtk_init();
    GtkWidget* window = gtk_window_new();
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    webkit_web_view_set_zoom_level(view, factor);
    gtk_widget_set_size_request(GTK_WIDGET(view), static_cast<int>(1200 * factor), static_cast<int>(800 * factor));
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(view));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_html(view, page, "http://127.0.0.1/");
    if (!test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(view); }, 30s)) {
        std::fprintf(stderr, "the page did not load\n");
        return 1;
    }
    test::runMainLoopFor(500ms);

    bool done = false;
    const auto wait = [&] {
        if (!test::runMainLoopUntil([&] { return done; }, 10s)) std::fprintf(stderr, "a run did not settle\n");
    };
    std::size_t pictureBytes = 0;
    const auto picture = [&](Rect area) {
        return [&, area] {
            done = false;
            ElementPicture::capture(view, area, {1200, 800}, [&](std::optional<std::string> made) {
                pictureBytes = made ? made->size() : 0;
                done = true;
            });
            wait();
        };
    };
    bench::sideBySide(
        "Element picture, page 1200 x 800 CSS px at factor " + std::to_string(factor), rounds,
        {
            {"snapshot of the visible area (floor)",
             [&] {
                 done = false;
                 webkit_web_view_get_snapshot(
                     view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                     [](GObject* source, GAsyncResult* result, gpointer data) {
                         GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                         if (texture) g_object_unref(texture);
                         *static_cast<bool*>(data) = true;
                     },
                     &done);
                 wait();
             }},
            {"picture of a 300 x 60 heading", picture({40, 40, 300, 60})},
            {"picture of an 800 x 600 section", picture({380, 100, 800, 600})},
        });
    std::printf("  last picture %zu bytes; load average %s\n", pictureBytes, loadAverage().c_str());
    gtk_window_destroy(GTK_WINDOW(window));
    return 0;
}

// Comments at scale: 2,000 comments across 200 frames (each with an element record and a 24 KB
// screenshot), and a page with 100 pins.
//
// 1. Panel work after one comment edit: the store's change, the rows (AnnotationRowCache: one row
//    made again, the others reused by pointer) and the panel's update (one row view configured
//    again). Beside it, in the same rounds: the row cache alone (floor), and the whole panel made
//    afresh for the same store and laid out at 320 × 900 in a window (the peer: every row value
//    made, the model filled and the row views the list shows made and configured), with its own
//    floor: every row value made afresh and no view at all.
// 2. Pin overlay work per scroll report: PinOverlayView::setScroll (100 dots and 20 outlines laid
//    out again) and the snapshot of the overlay that the next frame draws. Beside it: the layout
//    arithmetic alone (floor); then the same at 25 and 400 pins to show how the cost grows.
//
// Needs a display (GTK widgets): run under xvfb-run. Prints min and median of interleaved rounds
// and their ratios (SideBySide.hpp).

#include "SideBySide.hpp"
#include "model/DocumentPayload.hpp"

#include "canvas/comments/AnnotationRowCache.hpp"
#include "comments/AnnotationPanel.hpp"
#include "comments/PinOverlayView.hpp"
#include "model/StrictBase64.hpp"
#include "model/WorkspaceStore.hpp"
#include "platform/Defaults.hpp"

#include <gtk/gtk.h>
#include <gtkmm/init.h>
#include <gtkmm/snapshot.h>
#include <gtkmm/window.h>

#include <cstdio>
#include <memory>
#include <random>

using namespace vantora;

double benchmarkSink = 0;  // keeps the floor's arithmetic from being optimised away

namespace {

constexpr int frameCount = 200;
constexpr int commentCount = 2000;

void drain() {
    while (g_main_context_iteration(nullptr, false)) {
    }
}

DocumentPayload project() {
    std::mt19937_64 random(7);
    DocumentPayload payload;
    payload.name = "Bench";
    for (int i = 0; i < frameCount; ++i) {
        FrameModel frame;
        frame.id = "f" + std::to_string(i);
        frame.url = "http://localhost:3000/p" + std::to_string(i);
        frame.label = "Page " + std::to_string(i);
        frame.x = (i % 20) * 1400.0;
        frame.y = (i / 20) * 950.0;
        frame.w = 1280;
        frame.h = 800;
        payload.frames.push_back(frame.jsonValue());
    }
    for (int i = 0; i < commentCount; ++i) {
        AnnotationModel a;
        a.id = "c" + std::to_string(i);
        a.num = i + 1;
        a.frameId = "f" + std::to_string(i % frameCount);
        a.xPct = (i * 7) % 100;
        a.yPct = (i * 13) % 100;
        a.comment = "Comment number " + std::to_string(i) + ": make the spacing match the grid";
        a.resolved = i % 5 == 0;
        a.edits = {{"fontSize", "18px"}, {"color", "#111"}};
        std::string raw(24 * 1024, '\0');
        for (char& c : raw) c = static_cast<char>(random());
        a.extras["element"] = JSONValue::object({{"selector", "main > h1"}, {"tagName", "h1"},
                                                 {"screenshot", JSONValue("data:image/png;base64," + StrictBase64::encode(raw))}});
        payload.annotations.push_back(a.jsonValue());
    }
    payload.nextNum = frameCount + 1;
    return payload;
}

std::vector<PinModel> pins(int count) {
    std::vector<PinModel> list;
    for (int i = 0; i < count; ++i) {
        PinModel p;
        p.annotationId = "c" + std::to_string(i);
        p.number = i + 1;
        p.color = i % 3 ? "blue" : "red";
        p.xPct = (i * 7) % 100;
        p.yPct = (i * 11) % 100;
        p.scrollY = 50;
        p.resolved = i % 9 == 0;
        if (i % 5 == 0) p.area = Size{12, 6};
        list.push_back(p);
    }
    return list;
}

void panelBenchmark(int rounds) {
    auto preferences = Defaults::inMemory();
    WorkspaceStore store;
    store.apply(project());
    AnnotationRowCache cache;
    AnnotationPanel panel(*preferences);
    Gtk::Window window;
    window.set_default_size(320, 900);
    window.set_child(panel);
    panel.setVisible(true, false);
    window.present();
    panel.setAnnotations(cache.rows(store));
    drain();
    int edit = 0;
    Gtk::Window freshWindow;
    freshWindow.set_default_size(320, 900);
    freshWindow.present();
    drain();
    AnnotationRowCache floorCache;
    (void)floorCache.rows(store);
    std::vector<bench::Contender> contenders = {
        {"row cache alone after one edit (floor)",
         [&] { (void)floorCache.rows(store); },
         [&] { store.updateAnnotation("c17", "floor edit " + std::to_string(++edit), std::nullopt, std::nullopt); }},
        {"store edit + rows + panel update (one edit)",
         [&] {
             store.updateAnnotation("c42", "edited " + std::to_string(++edit), std::nullopt, std::nullopt);
             panel.setAnnotations(cache.rows(store));
         }},
        {"every row value made afresh, no view (floor of the whole panel)",
         [&] {
             AnnotationRowCache fresh;
             benchmarkSink += static_cast<double>(fresh.rows(store).size());
         }},
        {"whole panel made afresh and laid out in a window (peer)",
         [&] {
             AnnotationRowCache fresh;
             AnnotationPanel another(*preferences);
             another.setAnnotations(fresh.rows(store));
             // Laid out at the window's size, as its first frame would: the list makes the row
             // views it shows then.
             freshWindow.set_child(another);
             another.setVisible(true, false);
             int minimum = 0, natural = 0, baseline = 0;
             another.measure(Gtk::Orientation::VERTICAL, 320, minimum, natural, baseline, baseline);
             another.size_allocate(Gdk::Rectangle(0, 0, 320, 900), -1);
             benchmarkSink += static_cast<double>(another.rowViewCount());
             freshWindow.unset_child();
         }},
    };
    bench::sideBySide("Comments panel, 2,000 comments on 200 frames", rounds, contenders);
    std::printf("row views made for a panel of 2,000 comments, 320 x 900: %zu\n", panel.rowViewCount());
    window.unset_child();
}

void overlayBenchmark(int rounds) {
    for (int count : {25, 100, 400}) {
        Gtk::Window window;
        window.set_default_size(1000, 700);
        PinOverlayView overlay;
        window.set_child(overlay);
        window.present();
        while (overlay.get_width() != 1000) g_main_context_iteration(nullptr, true);
        const auto list = pins(count);
        overlay.setPins(list);
        double y = 0;
        auto snapshotOnce = [&] {
            auto snapshot = Gtk::Snapshot::create();
            gtk_widget_snapshot_child(GTK_WIDGET(window.gobj()), GTK_WIDGET(overlay.gobj()), snapshot->gobj());
            GskRenderNode* node = gtk_snapshot_free_to_node(GTK_SNAPSHOT(g_object_ref(snapshot->gobj())));
            if (node) gsk_render_node_unref(node);
        };
        std::vector<bench::Contender> contenders = {
            {"100 reports: layout arithmetic alone (floor)",
             [&] {
                 for (int report = 0; report < 100; ++report) {
                     y += 1;
                     double sum = 0;
                     for (const auto& pin : list) {
                         if (auto placed = PinOverlayLayout::place(pin, 1000, 700, 0, y)) sum += placed->dot.y;
                     }
                     benchmarkSink += sum;
                 }
             }},
            {"100 reports: setScroll (relayout)", [&] {
                 for (int report = 0; report < 100; ++report) overlay.setScroll(0, y += 1);
             }},
            {"100 reports: setScroll + snapshot of the overlay", [&] {
                 for (int report = 0; report < 100; ++report) {
                     overlay.setScroll(0, y += 1);
                     snapshotOnce();
                 }
             }},
        };
        bench::sideBySide("Pin overlay per scroll report, " + std::to_string(count) + " pins", rounds, contenders);
        window.unset_child();
        drain();
    }
}

} // namespace

int main() {
    if (!gtk_init_check()) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    Gtk::init_gtkmm_internals();
    Defaults::setStandardForTesting(Defaults::inMemory());
    panelBenchmark(41);
    overlayBenchmark(41);
    return 0;
}

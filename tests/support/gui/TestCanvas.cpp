/*
 * A bare GTK widget that places its children at the rectangles they report themselves. add()
 * parents a card, the allocation asks each child for its rectangle, and the snapshot paints the
 * backdrop and then the children in sibling order, later ones on top. A rectangle that changes
 * takes effect at the next allocation, so one has to be queued for it to show.
 */
#include "support/gui/TestCanvas.hpp"

#include "frames/FrameCardView.hpp"

#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>

#include <cmath>

namespace vantora::test {

TestCanvas::TestCanvas() {
    // A managed widget is disposed by its parent before its C++ object goes.
    signal_destroy().connect([this] {
        while (Gtk::Widget* child = get_first_child()) child->unparent();
    });
    // The gesture runs in the bubble phase by default: children see a press first, and one they
    // claim is not recorded here.
    auto click = Gtk::GestureClick::create();
    click->signal_pressed().connect([this](int, double x, double y) { clicks.push_back({x, y}); });
    add_controller(click);
}

TestCanvas::~TestCanvas() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

// A null next sibling makes the card the last child.
void TestCanvas::add(FrameCardView& card) { gtk_widget_insert_before(card.gobj(), gobj(), nullptr); }

void TestCanvas::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                               int& naturalBaseline) const {
    // Asks for no space, whatever the children need, so the size has to come from the parent or a
    // size request. -1 means no baseline.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void TestCanvas::size_allocate_vfunc(int, int, int) {
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        Rect r;
        if (auto* card = dynamic_cast<FrameCardView*>(child)) r = card->visualRect();
        else if (auto* host = dynamic_cast<CardChromeHostView*>(child)) r = host->layerRect();
        int a = 0, b = 0, c = 0, d = 0;
        // GTK expects a widget to be measured before it is allocated and warns otherwise; the
        // results are not used.
        child->measure(Gtk::Orientation::HORIZONTAL, -1, a, b, c, d);
        child->measure(Gtk::Orientation::VERTICAL, -1, a, b, c, d);
        // The transform keeps the fractional position, while the size is rounded to whole pixels:
        // x 10.5 with width 99.6 is placed at 10.5 and 100 wide.
        graphene_point_t origin = GRAPHENE_POINT_INIT(static_cast<float>(r.x), static_cast<float>(r.y));
        gtk_widget_allocate(child->gobj(), static_cast<int>(std::lround(r.width)), static_cast<int>(std::lround(r.height)),
                            -1, gsk_transform_translate(nullptr, &origin));
    }
}

void TestCanvas::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    const GdkRGBA backdrop{0.047f, 0.047f, 0.047f, 1};
    graphene_rect_t all = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    gtk_snapshot_append_color(snapshot->gobj(), &backdrop, &all);
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

} // namespace vantora::test

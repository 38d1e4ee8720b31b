/*
 * Draws the selection rectangle as a GTK widget that is hidden while there is none. setRect stores
 * the rectangle and asks for a redraw, and GTK later calls snapshot_vfunc to paint it.
 */
#include "canvas/CanvasGesturesMarqueeView.hpp"

#include "look/VTDesign.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

namespace vantora {

namespace {

// The colour's own alpha is ignored; callers multiply it in where they want it.
GdkRGBA rgba(const VTColor& c, double alpha) {
    return GdkRGBA{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue), static_cast<float>(alpha)};
}

} // namespace

CanvasGesturesMarqueeView::CanvasGesturesMarqueeView() {
    set_name("canvas.marquee");
    // Lets pointer events through to the widgets below.
    set_can_target(false);
    set_visible(false);
}

CanvasGesturesMarqueeView::~CanvasGesturesMarqueeView() = default;

void CanvasGesturesMarqueeView::setRect(std::optional<Rect> rect) {
    if (rect == rect_) return;
    rect_ = rect;
    set_visible(rect_.has_value());
    queue_draw();
}

void CanvasGesturesMarqueeView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!rect_) return;
    GtkSnapshot* s = snapshot->gobj();
    const Rect& r = *rect_;
    // Used as widget coordinates without an offset, so the widget's origin must coincide with the
    // canvas's.
    graphene_rect_t area = GRAPHENE_RECT_INIT(static_cast<float>(r.x), static_cast<float>(r.y),
                                              static_cast<float>(r.width), static_cast<float>(r.height));
    const GdkRGBA fill = rgba(VTDesign::accent, 0.12 * VTDesign::accent.alpha);
    gtk_snapshot_append_color(s, &fill, &area);
    GskRoundedRect outline;
    gsk_rounded_rect_init_from_rect(&outline, &area, 0);
    const GdkRGBA stroke = rgba(VTDesign::accent, VTDesign::accent.alpha);
    const float widths[4] = {1, 1, 1, 1};
    const GdkRGBA colors[4] = {stroke, stroke, stroke, stroke};
    // GTK draws the border inside the outline, so it stays within the rectangle.
    gtk_snapshot_append_border(s, &outline, widths, colors);
}

} // namespace vantora

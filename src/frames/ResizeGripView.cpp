/*
 * Draws a card's resize grip and tracks the pointer over it. The mode given at construction fixes
 * both cursor and shape: "corner" is an L, any other text a horizontal bar. Enter and leave flip
 * one hover flag and queue a redraw, and the snapshot reads that flag for colour and bar size.
 */
#include "frames/ResizeGripView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/FrameCardLogic.hpp"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/snapshot.h>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

ResizeGripView::ResizeGripView(std::string mode) : mode_(std::move(mode)) {
    setCursorName(*this, mode_ == "corner" ? "crosshair" : "ns-resize");
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { hovering_ = true; queue_draw(); });
    motion->signal_leave().connect([this] { hovering_ = false; queue_draw(); });
    add_controller(motion);
}

void ResizeGripView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double w = get_width(), h = get_height();
    if (w <= 0 || h <= 0) return;
    const VTColor color = hovering_ ? VTDesign::text2 : VTDesign::text3;
    if (mode_ == "corner") {
        // An L-shaped stroke 1.5 wide from (maxX − 4, maxY − 12) down to (maxX − 4, maxY − 4) and
        // left to (maxX − 12, maxY − 4).
        const GdkRGBA c = rgba(color);
        // Centred on x = w − 4; it runs 0.75 past h − 4, half the stroke, so the L's outer corner
        // is filled.
        graphene_rect_t vertical = grect({w - 4.75, h - 12, 1.5, 8.75});
        graphene_rect_t horizontal = grect({w - 12, h - 4.75, 8, 1.5});
        gtk_snapshot_append_color(s, &c, &vertical);
        gtk_snapshot_append_color(s, &c, &horizontal);
        return;
    }
    // At a width of 100 the resting bar starts at x = (100 − 24) / 2 = 38; hovered, at 34.
    const double pw = hovering_ ? 32 : 24, ph = hovering_ ? 4 : 3;
    fillRounded(s, {(w - pw) / 2, (h - ph) / 2, pw, ph}, ph / 2, color);
}

} // namespace vantora

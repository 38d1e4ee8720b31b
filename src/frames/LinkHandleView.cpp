/*
 * Draws a round handle whose look follows the pointer: the motion controller's enter and leave
 * signals set one flag and queue a redraw, and the snapshot reads that flag to pick the colours
 * and the halo.
 */
#include "frames/LinkHandleView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/FrameCardLogic.hpp"

#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/snapshot.h>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

LinkHandleView::LinkHandleView(std::string side) : side_(std::move(side)) {
    setCursorName(*this, "crosshair");
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([this](double, double) { hovering_ = true; queue_draw(); });
    motion->signal_leave().connect([this] { hovering_ = false; queue_draw(); });
    add_controller(motion);
}

void LinkHandleView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const double w = get_width(), h = get_height();
    if (w <= 0 || h <= 0) return;
    // Drawn first, so the dot covers its middle, and 3 beyond each edge: at a width of 10 the halo
    // is 16 wide with radius 8.
    if (hovering_) fillRounded(s, {-3, -3, w + 6, h + 6}, (w + 6) / 2, VTDesign::accentBg);
    // The dot: a circle inset by 0.5, filled and stroked in one colour.
    fillRounded(s, {0.5, 0.5, w - 1, h - 1}, (w - 1) / 2, hovering_ ? VTDesign::accent : VTColor::white(1));
}

} // namespace vantora

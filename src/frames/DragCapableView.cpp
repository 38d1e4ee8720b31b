/*
 * Lays its children out on one shared rectangle, draws the header look behind them and decides
 * whether a press is taken. A press arrives through the click gesture or a direct call of press;
 * both feed the same double-click counter. The content setters only store the rectangle and queue
 * an allocation, which applies it later.
 */
#include "frames/DragCapableView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/FrameCardLogic.hpp"

#include <gtkmm/gestureclick.h>
#include <gtkmm/settings.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

DragCapableView::DragCapableView() {
    setCursorName(*this, "grab");
    // The presses that reach the view: those the routing leaves while drag is off.
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    // The handler holds a plain pointer: a counted reference inside the gesture's own signal would
    // keep the gesture alive for good.
    Gtk::GestureClick* raw = click.get();
    click->signal_pressed().connect([this, raw](int, double x, double y) {
        const bool taken = press(x, y, gtk_event_controller_get_current_event_time(GTK_EVENT_CONTROLLER(raw->gobj())));
        // Not taken: on to the card, which selects.
        raw->set_state(taken ? Gtk::EventSequenceState::CLAIMED : Gtk::EventSequenceState::DENIED);
    });
    add_controller(click);
}

bool DragCapableView::press(double x, double y, std::uint32_t eventTime) {
    // Counted before the handler is looked at, so the counter sees every press, even with no
    // handler set.
    const bool isDouble = clicks_.press(gobj(), x, y, eventTime);
    return isDouble && onDoublePress && onDoublePress(x, y);
}

DragCapableView::~DragCapableView() {
    // GTK expects a widget to have no children left when it is finalised. Each unparent removes
    // the first child, which ends the loop.
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void DragCapableView::setDragEnabled(bool enabled) {
    // The constructor's cursor matches dragEnabled_ starting as true, so an unchanged value needs
    // no cursor call.
    if (enabled == dragEnabled_) return;
    dragEnabled_ = enabled;
    // Without drag: the plain arrow, never the page's or the card's cursor.
    setCursorName(*this, enabled ? "grab" : "default");
}

void DragCapableView::setContent(Gtk::Widget* child, const Rect& rect) {  // several children share the rect
    // A null child only moves the rectangle, and children added earlier stay. A new child must
    // have no other parent, as set_parent requires.
    if (child && child->get_parent() != this) child->set_parent(*this);
    contentRect_ = rect;
    queue_allocate();
}

void DragCapableView::setContentRect(const Rect& rect) {
    if (rect == contentRect_) return;
    contentRect_ = rect;
    queue_allocate();
}

void DragCapableView::measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                                    int& naturalBaseline) const {
    // Asks for no space, whatever the children need: the size is the parent's choice. -1 means no
    // baseline.
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void DragCapableView::size_allocate_vfunc(int, int, int) {
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        if (!child->get_visible()) continue;
        int min = 0, nat = 0, b1 = 0, b2 = 0;
        // The results are dropped on purpose: GTK warns when a widget is allocated without having
        // been measured.
        child->measure(Gtk::Orientation::HORIZONTAL, -1, min, nat, b1, b2);
        child->measure(Gtk::Orientation::VERTICAL, -1, min, nat, b1, b2);
        place(*child, contentRect_);
    }
}

void DragCapableView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    GtkSnapshot* s = snapshot->gobj();
    const Rect bounds{0, 0, static_cast<double>(get_width()), static_cast<double>(get_height())};
    if (headerLook_ && bounds.width > 0 && bounds.height > 0) {
        GskRoundedRect shape = rounded(bounds, cornerRadius, cornerRadius, 0, 0);
        gtk_snapshot_push_rounded_clip(s, &shape);
        const GdkRGBA bg = rgba(VTDesign::bg3);
        graphene_rect_t r = grect(bounds);
        gtk_snapshot_append_color(s, &bg, &r);
        // The clip ends before the hairline, which needs no rounding as the bottom corners are
        // square.
        gtk_snapshot_pop(s);
        const GdkRGBA hair = rgba(VTDesign::border2);
        // At a height of 40 the line covers y 39 to 40, inside the view's own bounds.
        graphene_rect_t line = grect({0, bounds.height - 1, bounds.width, 1});
        gtk_snapshot_append_color(s, &hair, &line);
    }
    // Drawn last so that the children lie over the background and the hairline.
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

} // namespace vantora

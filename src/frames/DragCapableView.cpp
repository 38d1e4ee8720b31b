#include "frames/DragCapableView.hpp"

#include "frames/CardViewSupport.hpp"
#include "frames/FrameCardLogic.hpp"

#include <gtkmm/gestureclick.h>
#include <gtkmm/gesturedrag.h>
#include <gtkmm/settings.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

using namespace CardViewSupport;
using namespace FrameCardLogic;

DragCapableView::DragCapableView() {
    setCursorName(*this, "grab");
    auto drag = Gtk::GestureDrag::create();
    drag->set_button(GDK_BUTTON_PRIMARY);
    Gtk::GestureDrag* raw = drag.get();
    drag->signal_drag_begin().connect([this, raw](double x, double y) {
        const bool isDouble = clicks_.press(GTK_WIDGET(gobj()), x, y, GTK_EVENT_CONTROLLER(raw->gobj()));
        dragging_ = false;
        if (isDouble && onDoublePress && onDoublePress(x, y)) {
            raw->set_state(Gtk::EventSequenceState::CLAIMED);
            return;
        }
        if (!dragEnabled_) {
            raw->set_state(Gtk::EventSequenceState::DENIED);  // goes on to the card, which selects
            return;
        }
        raw->set_state(Gtk::EventSequenceState::CLAIMED);
        dragging_ = true;
        startX_ = x;
        startY_ = y;
        const Point p = clientPoint(*this, x, y);
        if (onSelect) onSelect(FrameCardIntent::of(FrameCardIntent::Kind::select));
        if (onIntent) onIntent(FrameCardIntent::dragStart(p.x, p.y));
    });
    drag->signal_drag_update().connect([this](double dx, double dy) {
        if (!dragging_) return;
        const Point p = clientPoint(*this, startX_ + dx, startY_ + dy);
        if (onIntent) onIntent(FrameCardIntent::dragMove(p.x, p.y));
    });
    drag->signal_drag_end().connect([this](double, double) {
        if (!dragging_) return;
        dragging_ = false;
        if (onIntent) onIntent(FrameCardIntent::of(FrameCardIntent::Kind::dragEnd));
    });
    add_controller(drag);
}

DragCapableView::~DragCapableView() {
    if (!gobj()) return;
    while (Gtk::Widget* child = get_first_child()) child->unparent();
}

void DragCapableView::setDragEnabled(bool enabled) {
    if (enabled == dragEnabled_) return;
    dragEnabled_ = enabled;
    // Without drag: the plain arrow, never the page's or the card's cursor.
    setCursorName(*this, enabled ? "grab" : "default");
}

void DragCapableView::setContent(Gtk::Widget* child, const Rect& rect) {  // several children share the rect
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
    minimum = natural = 0;
    minimumBaseline = naturalBaseline = -1;
}

void DragCapableView::size_allocate_vfunc(int, int, int) {
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) {
        if (!child->get_visible()) continue;
        int min = 0, nat = 0, b1 = 0, b2 = 0;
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
        gtk_snapshot_pop(s);
        const GdkRGBA hair = rgba(VTDesign::border2);
        graphene_rect_t line = grect({0, bounds.height - 1, bounds.width, 1});
        gtk_snapshot_append_color(s, &hair, &line);
    }
    for (Gtk::Widget* child = get_first_child(); child; child = child->get_next_sibling()) snapshot_child(*child, snapshot);
}

} // namespace vantora

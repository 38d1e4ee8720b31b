/*
 * Two invisible layers that set the cursor and keep presses from reaching the widgets beneath
 * them. Both start hidden and rely on the same click gesture, which claims the sequence on press
 * and again on release. The annotation shield also passes pointer positions to its callbacks in
 * window coordinates and paints the area selection it was given, which it stores in its own
 * coordinates. The pan shield only switches cursors.
 */
#include "canvas/AnnotationCursorShield.hpp"

#include <gdkmm/cursor.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/snapshot.h>

#include "look/VTDesign.hpp"

#include <gtk/gtk.h>

#include <gtkmm/root.h>


namespace vantora {

namespace {

// A click gesture that claims every press and release of any button.
Glib::RefPtr<Gtk::GestureClick> swallowingClicks(std::function<void()> pressed) {
    auto click = Gtk::GestureClick::create();
    // Zero means every button; the default would listen to the primary one alone.
    click->set_button(0);
    // Capturing the RefPtr instead would make the gesture hold a reference to itself and keep it
    // alive for good.
    Gtk::GestureClick* raw = click.get();  // the gesture owns its handlers
    click->signal_pressed().connect([raw, pressed](int, double, double) {
        raw->set_state(Gtk::EventSequenceState::CLAIMED);
        if (pressed) pressed();
    });
    click->signal_released().connect([raw](int, double, double) { raw->set_state(Gtk::EventSequenceState::CLAIMED); });
    return click;
}

} // namespace

AnnotationCursorShield::AnnotationCursorShield() {
    set_name("annotationCursorShield");
    set_visible(false);
    set_cursor(Gdk::Cursor::create("crosshair"));
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_motion().connect([this](double x, double y) {
        if (onPointerMove) onPointerMove(windowPoint(x, y));
    });
    // Entering counts as a move, so the position is known even before the pointer moves within the
    // shield.
    motion->signal_enter().connect([this](double x, double y) {
        if (onPointerMove) onPointerMove(windowPoint(x, y));
    });
    motion->signal_leave().connect([this] {
        if (onPointerExit) onPointerExit();
    });
    add_controller(motion);
    // Every press is swallowed (the project window's pointer routing has placed the comment
    // by then).
    add_controller(swallowingClicks([this] { ++swallowedPresses_; }));
}

void AnnotationCursorShield::setAreaSelection(std::optional<Rect> rect) {
    // An unchanged rectangle costs no redraw; an empty optional clears the drawing.
    if (rect == areaSelection_) return;
    areaSelection_ = rect;
    queue_draw();
}

void AnnotationCursorShield::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (!areaSelection_) return;
    const Rect& r = *areaSelection_;
    graphene_rect_t bounds;
    graphene_rect_init(&bounds, 0, 0, static_cast<float>(get_width()), static_cast<float>(get_height()));
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot->gobj(), &bounds);
    const VTColor accent = VTDesign::accent;
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_set_source_rgba(cr, accent.red, accent.green, accent.blue, 0.1);
    // The path is kept after the fill because the dashed outline below strokes the same rectangle.
    cairo_fill_preserve(cr);
    const double dash[2] = {5, 3};
    cairo_set_dash(cr, dash, 2, 0);
    cairo_set_line_width(cr, 1.5);
    cairo_set_source_rgba(cr, accent.red, accent.green, accent.blue, 1);
    cairo_stroke(cr);
    // The cairo context belongs to the caller, and destroying it finishes the drawing.
    cairo_destroy(cr);
}

AnnotationCursorShield::~AnnotationCursorShield() = default;

// Without a root there is nothing to translate to, and the point comes back unchanged.
Point AnnotationCursorShield::windowPoint(double x, double y) const {
    auto* root = dynamic_cast<const Gtk::Widget*>(get_root());
    double wx = x, wy = y;
    if (root) const_cast<AnnotationCursorShield*>(this)->translate_coordinates(*const_cast<Gtk::Widget*>(root), x, y, wx, wy);
    return {wx, wy};
}

PanCursorShield::PanCursorShield() {
    set_name("panCursorShield");
    set_visible(false);
    set_cursor(Gdk::Cursor::create(cursorName_));
    add_controller(swallowingClicks({}));
}

PanCursorShield::~PanCursorShield() = default;

void PanCursorShield::setCursorName(const std::string& name) {
    // An empty name or the current one leaves both the cursor and the change count alone.
    if (name.empty() || name == cursorName_) return;
    cursorName_ = name;
    ++cursorChanges_;
    set_cursor(Gdk::Cursor::create(name));
}

} // namespace vantora

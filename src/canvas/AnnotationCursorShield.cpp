#include "canvas/AnnotationCursorShield.hpp"

#include <gdkmm/cursor.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/root.h>


namespace vantora {

namespace {

// A click gesture that claims every press and release of any button.
Glib::RefPtr<Gtk::GestureClick> swallowingClicks(std::function<void()> pressed) {
    auto click = Gtk::GestureClick::create();
    click->set_button(0);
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
    motion->signal_enter().connect([this](double x, double y) {
        if (onPointerMove) onPointerMove(windowPoint(x, y));
    });
    motion->signal_leave().connect([this] {
        if (onPointerExit) onPointerExit();
    });
    add_controller(motion);
    add_controller(swallowingClicks([this] { ++swallowedPresses_; }));
}

AnnotationCursorShield::~AnnotationCursorShield() = default;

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
    if (name.empty() || name == cursorName_) return;
    cursorName_ = name;
    ++cursorChanges_;
    set_cursor(Gdk::Cursor::create(name));
}

} // namespace vantora

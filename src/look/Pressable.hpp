#pragma once
// What makes a drawn view act as a control: hover, a press that acts on the button's way down,
// and Space, Return or keypad Enter while it has the focus. The dock's buttons, the sidebar's
// rows and the picture drop zone add these controllers instead of writing them out each.

#include <gdk/gdkkeysyms.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/eventcontrollermotion.h>
#include <gtkmm/gestureclick.h>
#include <gtkmm/widget.h>

#include <functional>
#include <utility>

namespace vantora::Pressable {

// Calls hover(true) when the pointer enters the view and hover(false) when it leaves.
inline void addHover(Gtk::Widget& view, std::function<void(bool inside)> hover) {
    auto motion = Gtk::EventControllerMotion::create();
    motion->signal_enter().connect([hover](double, double) { hover(true); });
    motion->signal_leave().connect([hover] { hover(false); });
    view.add_controller(motion);
}

// Calls `press` when the primary button goes down on the view: no wait for the release, no
// tracking of a drag (the press is claimed).
inline void addPressOnDown(Gtk::Widget& view, std::function<void()> press) {
    auto click = Gtk::GestureClick::create();
    click->set_button(GDK_BUTTON_PRIMARY);
    click->signal_pressed().connect([click = click.get(), press = std::move(press)](int, double, double) {
        click->set_state(Gtk::EventSequenceState::CLAIMED);
        press();
    });
    view.add_controller(click);
}

// Calls `activate` on Space, Return or keypad Enter while `enabled` answers true (always when
// it is empty); such a key is then consumed, any other passes on.
inline void addKeyActivation(Gtk::Widget& view, std::function<void()> activate, std::function<bool()> enabled = {}) {
    auto keys = Gtk::EventControllerKey::create();
    keys->signal_key_pressed().connect(
        [activate = std::move(activate), enabled = std::move(enabled)](guint keyval, guint, Gdk::ModifierType) {
            if (enabled && !enabled()) return false;
            if (keyval == GDK_KEY_space || keyval == GDK_KEY_Return || keyval == GDK_KEY_KP_Enter) {
                activate();
                return true;
            }
            return false;
        },
        false);
    view.add_controller(keys);
}

} // namespace vantora::Pressable

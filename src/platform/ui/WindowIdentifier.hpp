#pragma once
// A window's identifier (what kind of window it is: "vantora.project", "vantora.appSettings"),
// kept apart from its widget name, which carries the accessibility identifier tests look for.

#include <gtkmm/window.h>

#include <string>

namespace vantora {

struct WindowIdentifier {
    static void set(Gtk::Window& window, const std::string& identifier);
    // Empty when the window has none.
    static std::string get(const Gtk::Window& window);
};

} // namespace vantora

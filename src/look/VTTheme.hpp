#pragma once
// The dark look applied to the application and to every window: GTK's dark theme variant, the
// application's style sheet (palette colours and shared rules) and the icons we ship.

#include <string>

namespace Gtk {
class Window;
}

namespace vantora {

class VTTheme {
public:
    VTTheme() = delete;

    // The style class that marks a window and its content as drawn in the dark look.
    static constexpr const char* dark = "vt-dark";

    // Turns on the dark variant for the whole application (prefer-dark), installs the style
    // sheet and the shipped icons on the default display (once), then applies the dark look to
    // every toplevel window in GTK's window order. Needs an initialised GTK with a display;
    // calling it again only re-applies the look to the current windows.
    static void enforceApplication();

    // The dark look for one window: the window itself and its content widget, when it has one.
    static void apply(Gtk::Window& window);

    // Whether enforceApplication() has installed the style sheet on the default display.
    static bool isInstalled();
};

} // namespace vantora

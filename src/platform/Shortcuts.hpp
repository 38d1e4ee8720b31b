#pragma once
// The one key table of the application: every command that has a key, the Linux key that
// triggers it (GTK's trigger text) and the label the menus, tooltips and the shortcuts list show.
// The design's ⌘ is Ctrl, ⌥ is Alt, ⌃⌘ is Ctrl+Shift and ⌃⌥ is Alt+Shift (Ctrl+Alt+letter is
// often taken by the desktop, Ctrl+Alt+T for a terminal). No two rows share a key, and no key a
// text field needs while it has the focus is taken from it: those keys (Ctrl+Z, Ctrl+C, single
// letters, Shift+S, Backspace …) are handled by the canvas's own key routing only while no text
// field or page has the focus, and the menus just show them.
//
// Pure data without GTK, so that views in every layer (the arrangement bar, card toolbars, the
// dock) take their labels from here. `window/WindowShortcuts.hpp` is the project window's view
// of the same table.

#include <array>
#include <string>
#include <string_view>

namespace vantora {

// Who turns the key into the command.
enum class ShortcutRoute {
    // The project window's capture-phase shortcut controller calls the window's performCommand.
    window,
    // The application's accelerator table (Gtk::Application::set_accels_for_action) activates
    // the command's action ("app.<command>", "win.<command>" or "canvas.<command>", a position
    // after a hyphen: "canvas.arrangeFrames-3"). A disabled action lets the key through.
    accelerator,
    // Handled by the window's key routing, which runs the same action, and only while no text
    // field or page has the focus; the menu shows the key.
    canvas,
};

// The action group that holds the command: the project window's ("win"), the application's
// ("app") or the canvas's ("canvas").
enum class ShortcutScope { window, application, canvas };

struct WindowShortcut {
    std::string_view command;  // the command's (and its action's) name
    std::string_view trigger;  // GTK trigger text
    std::string_view label;    // what menus, tooltips and the shortcuts list show
    ShortcutRoute route = ShortcutRoute::window;
    ShortcutScope scope = ShortcutScope::window;
    int tag = -1;  // the position for the arrange (0–8) and restack (0–3) commands
};

namespace shortcut_detail {
using R = ShortcutRoute;
using S = ShortcutScope;
} // namespace shortcut_detail

inline constexpr auto windowShortcuts = [] {
    using shortcut_detail::R;
    using shortcut_detail::S;
    return std::to_array<WindowShortcut>({
        // The project window's panes (its own controller, so they work in every window state).
        {"toggleCommentsPanel", "<Control><Shift>i", "Ctrl+Shift+I"},
        {"toggleFramesSidebar", "<Control><Shift>s", "Ctrl+Shift+S"},
        // Application.
        {"openSettings", "<Control>comma", "Ctrl+,", R::accelerator, S::application},
        {"hide", "<Control>h", "Ctrl+H", R::accelerator, S::application},
        {"quit", "<Control>q", "Ctrl+Q", R::accelerator, S::application},
        // File.
        {"newDocument", "<Control>n", "Ctrl+N", R::accelerator, S::application},
        {"openDocument", "<Control>o", "Ctrl+O", R::accelerator, S::application},
        {"newFrame", "<Control><Shift>n", "Ctrl+Shift+N", R::accelerator, S::canvas},
        {"performClose", "<Control>w", "Ctrl+W", R::accelerator, S::application},
        {"saveDocument", "<Control>s", "Ctrl+S", R::accelerator},
        // Edit: a focused text field keeps these keys.
        {"undo", "<Control>z", "Ctrl+Z", R::canvas},
        {"redo", "<Control><Shift>z", "Ctrl+Shift+Z", R::canvas},
        {"cut", "<Control>x", "Ctrl+X", R::canvas},
        {"copy", "<Control>c", "Ctrl+C", R::canvas},
        {"paste", "<Control>v", "Ctrl+V", R::canvas},
        {"selectAll", "<Control>a", "Ctrl+A", R::canvas},
        {"deleteSelection", "BackSpace", "Backspace", R::canvas, S::canvas},
        // View.
        {"zoomInCanvas", "<Control>equal", "Ctrl+=", R::accelerator, S::canvas},
        {"zoomOutCanvas", "<Control>minus", "Ctrl+-", R::accelerator, S::canvas},
        {"zoomCanvasToFit", "<Control>0", "Ctrl+0", R::accelerator, S::canvas},
        {"zoomCanvasToSelection", "p", "P", R::canvas, S::canvas},
        {"selectCursorTool", "v", "V", R::canvas, S::canvas},
        {"selectHandTool", "h", "H", R::canvas, S::canvas},
        {"toggleCommentMode", "c", "C", R::canvas, S::canvas},
        {"addFrame", "f", "F", R::canvas, S::canvas},
        {"showFlowMode", "<Control>1", "Ctrl+1", R::accelerator},
        {"showLibraryMode", "<Control>2", "Ctrl+2", R::accelerator},
        {"toggleFullScreen", "<Control><Shift>f", "Ctrl+Shift+F", R::accelerator, S::application},
        // Arrange.
        {"arrangeFrames", "<Alt>a", "Alt+A", R::accelerator, S::canvas, 0},
        {"arrangeFrames", "<Alt>h", "Alt+H", R::accelerator, S::canvas, 1},
        {"arrangeFrames", "<Alt>d", "Alt+D", R::accelerator, S::canvas, 2},
        {"arrangeFrames", "<Alt>w", "Alt+W", R::accelerator, S::canvas, 3},
        {"arrangeFrames", "<Alt>v", "Alt+V", R::accelerator, S::canvas, 4},
        {"arrangeFrames", "<Alt>s", "Alt+S", R::accelerator, S::canvas, 5},
        {"arrangeFrames", "<Alt><Shift>h", "Alt+Shift+H", R::accelerator, S::canvas, 6},
        {"arrangeFrames", "<Alt><Shift>v", "Alt+Shift+V", R::accelerator, S::canvas, 7},
        {"arrangeFrames", "<Alt><Shift>t", "Alt+Shift+T", R::accelerator, S::canvas, 8},
        {"restackFrames", "<Control>bracketright", "Ctrl+]", R::accelerator, S::canvas, 0},
        {"restackFrames", "<Control>bracketleft", "Ctrl+[", R::accelerator, S::canvas, 1},
        {"restackFrames", "<Control><Alt>bracketright", "Ctrl+Alt+]", R::accelerator, S::canvas, 2},
        {"restackFrames", "<Control><Alt>bracketleft", "Ctrl+Alt+[", R::accelerator, S::canvas, 3},
        {"createSection", "<Shift>s", "Shift+S", R::canvas, S::canvas},
        // Window.
        {"performMiniaturize", "<Control>m", "Ctrl+M", R::accelerator, S::application},
        {"showProjects", "<Control><Shift>p", "Ctrl+Shift+P", R::accelerator, S::application},
    });
}();

// The row of a command (and tag); nullptr when it has no key.
constexpr const WindowShortcut* findShortcut(std::string_view command, int tag = -1) {
    for (const auto& shortcut : windowShortcuts) {
        if (shortcut.command == command && shortcut.tag == tag) return &shortcut;
    }
    return nullptr;
}

// The label of a command's key; empty when it has none.
inline std::string shortcutLabel(std::string_view command, int tag = -1) {
    const WindowShortcut* shortcut = findShortcut(command, tag);
    return shortcut ? std::string(shortcut->label) : std::string();
}

// The GTK trigger of a command's key; empty when it has none.
inline std::string shortcutTrigger(std::string_view command, int tag = -1) {
    const WindowShortcut* shortcut = findShortcut(command, tag);
    return shortcut ? std::string(shortcut->trigger) : std::string();
}

} // namespace vantora

#pragma once
// The project window's keys: one table from each window command to its Linux key (the trigger
// GTK parses) and the label shown to the user. The design's ⌘ is Ctrl and its ⌃⌘ is Ctrl+Shift.
// The window handles these keys before the page or field that has the focus, and before the
// toolkit's own bindings (its inspector keys are Ctrl+Shift+I and Ctrl+Shift+D).

#include <array>
#include <string>
#include <string_view>

namespace vantora {

struct WindowShortcut {
    std::string_view command;  // the window command's name
    std::string_view trigger;  // GTK trigger text
    std::string_view label;    // what tooltips and menus show
};

inline constexpr std::array<WindowShortcut, 3> windowShortcuts{{
    {"toggleCommentsPanel", "<Control><Shift>i", "Ctrl+Shift+I"},
    {"toggleFramesSidebar", "<Control><Shift>s", "Ctrl+Shift+S"},
    // Shift alone: only while no text field, web page or sheet has the keys (else it types "S").
    {"createSection", "<Shift>s", "Shift+S"},
}};

// The label of a command's key; empty when it has none.
inline std::string shortcutLabel(std::string_view command) {
    for (const auto& shortcut : windowShortcuts) {
        if (shortcut.command == command) return std::string(shortcut.label);
    }
    return {};
}

} // namespace vantora

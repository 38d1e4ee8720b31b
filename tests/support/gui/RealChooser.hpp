#pragma once
// The desktop's file chooser as a user drives it. Without a portal (a private D-Bus under Xvfb)
// the app's native chooser is GTK's own dialog; these helpers find it and answer it with real
// keys: Ctrl+L opens its location field, the path is typed, Return chooses.

#include <filesystem>

namespace Gtk {
class Window;
} // namespace Gtk

namespace vantora::test {

class XInput;

// The file chooser dialog on screen, once it is mapped; nothing (reported) when none comes.
Gtk::Window* waitForRealChooser();
// True while a file chooser dialog is on screen.
bool realChooserShown();
// Gives the chooser on screen the keyboard, types `path` into its location field and presses
// Return. False (reported) when no chooser came or it did not take the keys.
bool chooseInRealChooser(XInput& input, const std::filesystem::path& path);
// Presses Escape in the chooser on screen (its Cancel).
bool cancelRealChooser(XInput& input);

} // namespace vantora::test

#pragma once
// Rendering a realised widget (and everything in it) to a PNG file, to look at by eye and to
// read pixels from.

#include <chrono>
#include <filesystem>
#include <functional>

namespace Gtk {
class Widget;
}

namespace vantora::test {

// Where rendered pictures go: $VANTORA_BINARY_DIR/look-renders, else the temporary folder.
std::filesystem::path renderOutputDir();

// Renders `widget` with its window's renderer; false when it is not realised or has no size.
bool renderWidgetToPng(Gtk::Widget& widget, const std::filesystem::path& file);

// Waits until the widget's window has painted a new frame (it is asked to draw); false when no
// frame came within `timeout`.
[[nodiscard]] bool waitForRepaint(Gtk::Widget& widget, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Renders `widget` to `file` after each repaint until `shows(file)` answers true; false when
// `timeout` passes first (the file then holds the last render). For pictures whose content comes
// in its own time: web pages paint in their own process, fades run on the frame clock.
[[nodiscard]] bool renderUntil(Gtk::Widget& widget, const std::filesystem::path& file,
                               const std::function<bool(const std::filesystem::path&)>& shows,
                               std::chrono::milliseconds timeout = std::chrono::seconds(20));

// One pixel of a PNG (straight RGBA, 0…255).
struct Pixel {
    int r = 0, g = 0, b = 0, a = 0;
};
Pixel pixelAt(const std::filesystem::path& file, int x, int y);

} // namespace vantora::test

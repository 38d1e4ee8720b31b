#pragma once
// The capture views' style rules and small view helpers.

#include <string>

namespace Gtk {
class Widget;
}

namespace vantora {

// Installs the capture views' style sheet on the default display (once).
void installCaptureStyle();

namespace CaptureStyle {
// What a screen reader reads for the widget.
void setAccessibleLabel(Gtk::Widget& widget, const std::string& text);
} // namespace CaptureStyle

} // namespace vantora

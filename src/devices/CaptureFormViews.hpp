#pragma once
// Small view-making helpers shared by the device-capture forms (the build settings section, the
// test-state editor): captions in a given size and weight, accessible labels that tests can read
// back, and a bordered scroller around a multi-line text view.

#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/widget.h>

#include <string>

namespace vantora::CaptureFormViews {

inline constexpr int regular = 400;
inline constexpr int medium = 500;

// A left-aligned label in the system font of `size` points and `weight`; `cssClass` colours it
// ("vt-text2" for secondary text). Wrapping when asked.
Gtk::Label* label(const std::string& text, double size, int weight, const char* cssClass, bool wraps = false);
// Sets the label's font size and weight.
void setFont(Gtk::Label& label, double size, int weight = regular);
// The accessible label a screen reader reads; also kept on the widget for accessibleLabel().
void setAccessibleLabel(Gtk::Widget& widget, const std::string& text);
std::string accessibleLabel(const Gtk::Widget& widget);
// A text field whose placeholder and tool tip are `placeholder`.
Gtk::Entry* field(const std::string& placeholder, const std::string& accessible);
// A multi-line plain-text view in the monospaced font of `size` points, wrapping at its width,
// inside a bordered scroller `height` high with a vertical scroll bar only.
Gtk::ScrolledWindow* textScroller(Gtk::TextView& view, int height, double size);
// The whole text of a text view.
std::string text(const Gtk::TextView& view);

} // namespace vantora::CaptureFormViews

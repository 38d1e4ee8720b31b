#pragma once
// The comment views' style sheet, added to the display once.

namespace vantora::CommentStyles {

void install();

} // namespace vantora::CommentStyles

#include <string>

namespace Gtk {
class Widget;
}

namespace vantora::CommentStyles {

// The accessible "pressed" (toggle buttons) and "selected" states.
void setAccessiblePressed(Gtk::Widget& widget, bool pressed);
void setAccessibleSelected(Gtk::Widget& widget, bool selected);
// The cursor over the widget, by CSS name.
void setCursor(Gtk::Widget& widget, const char* name);

} // namespace vantora::CommentStyles

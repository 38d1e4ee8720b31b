#pragma once
// Tooltips of views still being made.

#include <glibmm/ustring.h>
#include <gtkmm/widget.h>

namespace vantora::Tooltips {

// Sets `widget`'s tooltip text, as Gtk::Widget::set_tooltip_text does. GTK asks where the pointer
// is whenever the tooltip of a shown widget changes (on X11 a round trip to the display server,
// which a busy machine stretches to milliseconds); a widget in no window yet shows no tooltip, so
// its text is set while it is hidden, which leaves the question out.
void setText(Gtk::Widget& widget, const Glib::ustring& text);

} // namespace vantora::Tooltips

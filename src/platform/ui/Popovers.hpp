#pragma once
// Popovers a widget opens over itself (context menus, status lines).
//
// A popover is a child of the widget it belongs to, and GTK sizes and places it again only when
// that parent presents it from its own size_allocate: a custom widget that parents popovers calls
// presentChildren() there, or a popover that was first sized before its items had their final
// style (a menu built just before it opens) keeps that first, too small, size and scrolls.
//
// A widget's tooltip is not drawn over its own open menu: popUp() turns the tooltip of the widget
// the menu was opened on off until the menu closes. Main thread only.

#include <gtkmm/popover.h>
#include <gtkmm/widget.h>

namespace vantora::Popovers {

// Presents every shown popover among `parent`'s children (call it from size_allocate).
void presentChildren(Gtk::Widget& parent);

// Pops `popover` up; `owner` (the widget the menu was opened on, which may outlive it or not)
// shows no tooltip until the popover closes.
void popUp(Gtk::Popover& popover, Gtk::Widget& owner);

} // namespace vantora::Popovers

/*
 * Sets tooltip text directly for rooted or hidden widgets, and otherwise between a hide and a
 * show.
 */
#include "platform/ui/Tooltips.hpp"

namespace vantora::Tooltips {

void setText(Gtk::Widget& widget, const Glib::ustring& text) {
    if (widget.get_root() || !widget.get_visible()) {
        widget.set_tooltip_text(text);
        return;
    }
    widget.set_visible(false);
    widget.set_tooltip_text(text);
    widget.set_visible(true);
}

} // namespace vantora::Tooltips

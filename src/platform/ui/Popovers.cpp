#include "platform/ui/Popovers.hpp"

#include <memory>

namespace vantora::Popovers {

void presentChildren(Gtk::Widget& parent) {
    for (GtkWidget* child = gtk_widget_get_first_child(parent.gobj()); child; child = gtk_widget_get_next_sibling(child)) {
        if (GTK_IS_POPOVER(child) && gtk_widget_get_visible(child)) gtk_popover_present(GTK_POPOVER(child));
    }
}

void popUp(Gtk::Popover& popover, Gtk::Widget& owner) {
    if (owner.get_has_tooltip()) {
        owner.set_has_tooltip(false);
        // A tooltip already shown goes now: GTK asks again what lies under the pointer.
        gtk_widget_trigger_tooltip_query(owner.gobj());
        // Once: the popover may be opened again on another widget. Tracked by the owner, so an
        // owner gone while the menu is open is left alone.
        auto once = std::make_shared<sigc::connection>();
        *once = popover.signal_closed().connect(sigc::track_obj(
            [once, &owner] {
                once->disconnect();
                owner.set_has_tooltip(true);
            },
            owner));
    }
    popover.popup();
}

} // namespace vantora::Popovers

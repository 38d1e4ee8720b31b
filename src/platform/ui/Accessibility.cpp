/*
 * Sets accessible properties through GTK's variadic C call: each property is followed by its
 * value, a C string here, and -1 ends the list.
 */
#include "platform/ui/Accessibility.hpp"

namespace vantora::Accessibility {

void setLabel(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL, text.c_str(), -1);
}

void setDescription(Gtk::Widget& widget, const std::string& text) {
    gtk_accessible_update_property(GTK_ACCESSIBLE(widget.gobj()), GTK_ACCESSIBLE_PROPERTY_DESCRIPTION, text.c_str(),
                                   -1);
}

} // namespace vantora::Accessibility

/*
 * Builds a Pango attribute list from a pixel size and a weight, and hands it to the label.
 */
#include "look/LabelFont.hpp"

#include <gtk/gtk.h>
#include <gtkmm/label.h>
#include <pango/pango.h>

namespace vantora {

void setLabelFont(Gtk::Label& label, double size, int weight) {
    PangoAttrList* attributes = pango_attr_list_new();
    // Pango sizes are whole 1/1024 units, with any remainder cut off: 12.5 becomes 12800.
    pango_attr_list_insert(attributes, pango_attr_size_new_absolute(static_cast<int>(size * PANGO_SCALE)));
    pango_attr_list_insert(attributes, pango_attr_weight_new(static_cast<PangoWeight>(weight)));
    gtk_label_set_attributes(label.gobj(), attributes);
    // The label holds its own reference.
    pango_attr_list_unref(attributes);
}

} // namespace vantora

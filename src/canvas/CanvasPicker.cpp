#include "canvas/CanvasPicker.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace vantora {

Gtk::Widget* CanvasPicker::widgetAt(Point canvas) const {
    GtkWidget* self = const_cast<GtkWidget*>(canvas_.gobj());
    GtkNative* native = gtk_widget_get_native(self);
    GtkWidget* picked = nullptr;
    if (native) {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(canvas.x), static_cast<float>(canvas.y)), out;
        if (gtk_widget_compute_point(self, GTK_WIDGET(native), &in, &out)) {
            picked = gtk_widget_pick(GTK_WIDGET(native), out.x, out.y, GTK_PICK_DEFAULT);
        }
    } else {
        picked = gtk_widget_pick(self, canvas.x, canvas.y, GTK_PICK_DEFAULT);
    }
    return picked ? Glib::wrap(picked) : nullptr;
}

bool CanvasPicker::isRegionOf(const Gtk::Widget& widget, Point canvas) const {
    Gtk::Widget* hit = widgetAt(canvas);
    return hit && (hit == &widget || hit->is_ancestor(const_cast<Gtk::Widget&>(widget)));
}

} // namespace vantora

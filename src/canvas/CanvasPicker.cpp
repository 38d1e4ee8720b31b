/*
 * Finds the widget under a canvas point through GTK's pick and, while a PressScope is open,
 * remembers the last answer. isRegionOf goes through widgetAt too, so several questions about one
 * point cost one lookup. The remembered widget carries a GObject reference, which forget releases
 * when the point changes, the last scope closes or the picker is destroyed.
 */
#include "canvas/CanvasPicker.hpp"

#include <gtk/gtk.h>
#include <gtkmm/widget.h>

namespace vantora {

CanvasPicker::~CanvasPicker() { forget(); }

Gtk::Widget* CanvasPicker::pick(Point canvas) const {
    ++lookups_;
    GtkWidget* self = const_cast<GtkWidget*>(canvas_.gobj());
    GtkNative* native = gtk_widget_get_native(self);
    GtkWidget* picked = nullptr;
    if (native) {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(canvas.x), static_cast<float>(canvas.y)), out;
        // The pick starts at the window, so the point must first be put in its coordinates; if
        // that fails, the answer is no widget.
        if (gtk_widget_compute_point(self, GTK_WIDGET(native), &in, &out)) {
            picked = gtk_widget_pick(GTK_WIDGET(native), out.x, out.y, GTK_PICK_DEFAULT);
        }
    } else {
        picked = gtk_widget_pick(self, canvas.x, canvas.y, GTK_PICK_DEFAULT);
    }
    return picked ? Glib::wrap(picked) : nullptr;
}

Gtk::Widget* CanvasPicker::widgetAt(Point canvas) const {
    if (scopes_ == 0) return pick(canvas);
    // A remembered null is an answer as well: nothing lay there, and it is not looked up again.
    if (kept_ && kept_->point == canvas) {
        return kept_->widget ? Glib::wrap(static_cast<GtkWidget*>(kept_->widget)) : nullptr;
    }
    forget();
    Gtk::Widget* picked = pick(canvas);
    kept_ = Kept{canvas, picked ? g_object_ref(picked->gobj()) : nullptr};
    return picked;
}

void CanvasPicker::forget() const {
    if (kept_ && kept_->widget) g_object_unref(kept_->widget);
    kept_.reset();
}

bool CanvasPicker::isRegionOf(const Gtk::Widget& widget, Point canvas) const {
    Gtk::Widget* hit = widgetAt(canvas);
    return hit && (hit == &widget || hit->is_ancestor(const_cast<Gtk::Widget&>(widget)));
}

CanvasPicker::PressScope::PressScope(CanvasPicker& picker) : picker_(picker) { ++picker_.scopes_; }

CanvasPicker::PressScope::~PressScope() {
    if (--picker_.scopes_ == 0) picker_.forget();
}

} // namespace vantora

#include "canvas/CanvasCoordinates.hpp"

#include "model/VantoraDocument.hpp"

#include <gtk/gtk.h>
#include <gtkmm/root.h>
#include <gtkmm/widget.h>

#include <optional>

namespace vantora {

namespace {

GtkWidget* widgetOf(const Gtk::Widget& widget) { return const_cast<GtkWidget*>(widget.gobj()); }

} // namespace

Point CanvasCoordinates::canvasPoint(Point client) const {
    GtkWidget* self = widgetOf(canvas_);
    GtkNative* native = gtk_widget_get_native(self);
    if (!native) return {client.x, canvas_.get_height() - client.y};
    const Point window{client.x, gtk_widget_get_height(GTK_WIDGET(native)) - client.y};
    // The canvas is not transformed: subtract its origin in doubles (no rounding to floats).
    graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), origin;
    if (!gtk_widget_compute_point(self, GTK_WIDGET(native), &in, &origin)) return window;
    return {window.x - origin.x, window.y - origin.y};
}

Point CanvasCoordinates::clientPoint(Point canvas) const {
    // canvasPoint() subtracts the canvas's origin in the window and flips y; this adds and flips.
    GtkWidget* self = widgetOf(canvas_);
    GtkNative* native = gtk_widget_get_native(self);
    if (!native) return {canvas.x, canvas_.get_height() - canvas.y};
    graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), origin;
    if (!gtk_widget_compute_point(self, GTK_WIDGET(native), &in, &origin)) {
        return {canvas.x, canvas_.get_height() - canvas.y};
    }
    const double windowHeight = gtk_widget_get_height(GTK_WIDGET(native));
    return {canvas.x + origin.x, windowHeight - (canvas.y + origin.y)};
}

Point CanvasCoordinates::worldPoint(Point canvas) const {
    auto doc = document_.lock();
    if (!doc) return canvas;
    const ViewportModel& viewport = doc->workspace().viewport();
    if (!(viewport.scale > 0)) return canvas;
    return {(canvas.x - viewport.panX) / viewport.scale, (canvas.y - viewport.panY) / viewport.scale};
}

Point CanvasCoordinates::worldPointOfWindow(Point window) const {
    double cx = window.x, cy = window.y;
    auto& self = const_cast<Gtk::Widget&>(canvas_);
    if (auto* root = dynamic_cast<Gtk::Widget*>(self.get_root())) {
        root->translate_coordinates(self, window.x, window.y, cx, cy);
    }
    return worldPoint({cx, cy});
}

} // namespace vantora

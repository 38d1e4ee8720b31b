// The points the gestures share: a canvas point as a client point (window, origin bottom-left)
// and in world units. The link tool and the links part are links/LinkToolInteraction and
// links/LinksPart.

#include "canvas/CanvasHost.hpp"

#include <gtk/gtk.h>

namespace vantora {

Point CanvasHost::clientPoint(Point canvas) const {
    // canvasPoint() subtracts the canvas's origin in the window and flips y; this adds and flips.
    auto* self = const_cast<CanvasHost*>(this);
    GtkNative* native = gtk_widget_get_native(GTK_WIDGET(self->gobj()));
    if (!native) return {canvas.x, get_height() - canvas.y};
    graphene_point_t in = GRAPHENE_POINT_INIT(0, 0), origin;
    if (!gtk_widget_compute_point(GTK_WIDGET(self->gobj()), GTK_WIDGET(native), &in, &origin)) {
        return {canvas.x, get_height() - canvas.y};
    }
    const double windowHeight = gtk_widget_get_height(GTK_WIDGET(native));
    return {canvas.x + origin.x, windowHeight - (canvas.y + origin.y)};
}

Point CanvasHost::worldPoint(double x, double y) const {
    auto doc = document();
    if (!doc) return {x, y};
    const ViewportModel& viewport = doc->workspace().viewport();
    if (!(viewport.scale > 0)) return {x, y};
    return {(x - viewport.panX) / viewport.scale, (y - viewport.panY) / viewport.scale};
}

} // namespace vantora

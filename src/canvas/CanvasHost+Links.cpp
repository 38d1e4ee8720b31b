// Links on the canvas: the coordinates the gestures share, and the canvas's link functions, which
// forward to their owners: the link tool (links/LinkToolInteraction: dragging a new link out of a
// card's handle, deleting the selected link; as the link layer's delegate, selecting and hovering
// a link and storing its bends) and the links part (links/LinksPart).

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

std::optional<std::string> CanvasHost::linkDragTargetId() const { return linkTool_.targetID(); }

// --- The links part (links/LinksPart) -----------------------------------------------------------

void CanvasHost::pushLinksFromWorkspace() { links_.push(); }

// --- The link tool (LinkToolInteraction) ------------------------------------------------------

void CanvasHost::beginLinkDrag(const std::string& fromId, const std::string& side, double clientX, double clientY) {
    linkTool_.begin(fromId, side, {clientX, clientY});
}
void CanvasHost::updateLinkDrag(double clientX, double clientY) { linkTool_.update({clientX, clientY}); }
void CanvasHost::endLinkDrag(double clientX, double clientY) { linkTool_.end({clientX, clientY}); }
void CanvasHost::refreshPreview() { linkTool_.refreshPreview(); }
bool CanvasHost::deleteSelectedLink() { return linkTool_.deleteSelectedLink(); }

} // namespace vantora

/*
 * Turns window points into canvas points through the widget tree, then into world units with the
 * document's current pan and scale.
 */
#include "canvas/CanvasCoordinates.hpp"

#include "model/VantoraDocument.hpp"

#include <gtkmm/root.h>
#include <gtkmm/widget.h>

#include <optional>

namespace vantora {

Point CanvasCoordinates::worldPoint(Point canvas) const {
    auto doc = document_.lock();
    if (!doc) return canvas;
    const ViewportModel& viewport = doc->workspace().viewport();
    // The negated test also catches NaN. With pan 80 and scale 2, canvas 100 gives world 10.
    if (!(viewport.scale > 0)) return canvas;
    return {(canvas.x - viewport.panX) / viewport.scale, (canvas.y - viewport.panY) / viewport.scale};
}

Point CanvasCoordinates::worldPointOfWindow(Point window) const {
    // Kept unconverted when the canvas has no root.
    double cx = window.x, cy = window.y;
    auto& self = const_cast<Gtk::Widget&>(canvas_);
    if (auto* root = dynamic_cast<Gtk::Widget*>(self.get_root())) {
        root->translate_coordinates(self, window.x, window.y, cx, cy);
    }
    return worldPoint({cx, cy});
}

} // namespace vantora

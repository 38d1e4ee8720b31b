#pragma once
// The three coordinate spaces of the canvas, and the one place that turns one into another.
//
// - window: a position in the project window, origin top-left, y down (GTK's own; the window's
//   pointer monitors and the comment press use it).
// - canvas: a position in the canvas view, origin its top-left, y down (the layers draw in it).
// - world: the store's units. The viewport shows world point p at pan + scale × p in the canvas,
//   so world = (canvas − pan) / scale.
//
// Main thread only; the canvas owns one.

#include "platform/Geometry.hpp"

#include <memory>

namespace Gtk {
class Widget;
}

namespace vantora {

class VantoraDocument;

class CanvasCoordinates {
public:
    // `canvas` (borrowed) is the canvas view; the viewport is the document's, when it still lives.
    CanvasCoordinates(const Gtk::Widget& canvas, const std::weak_ptr<VantoraDocument>& document)
        : canvas_(canvas), document_(document) {}

    Point worldPoint(Point canvas) const;
    Point worldPointOfWindow(Point window) const;

private:
    const Gtk::Widget& canvas_;
    const std::weak_ptr<VantoraDocument>& document_;
};

} // namespace vantora

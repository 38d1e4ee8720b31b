#pragma once
// What lies under a point of the canvas: the deepest widget of the canvas's window there (the
// canvas's own pick while it has no window), and whether a widget holds the point. The canvas's
// regions and the arrangement bar's are answered this way. Main thread only.

#include "platform/Geometry.hpp"

namespace Gtk {
class Widget;
}

namespace vantora {

class CanvasPicker {
public:
    // `canvas` (borrowed) is the canvas view; points are in its coordinates.
    explicit CanvasPicker(const Gtk::Widget& canvas) : canvas_(canvas) {}

    Gtk::Widget* widgetAt(Point canvas) const;
    // Whether the widget under a canvas point is `widget` or lies inside it.
    bool isRegionOf(const Gtk::Widget& widget, Point canvas) const;

private:
    const Gtk::Widget& canvas_;
};

} // namespace vantora

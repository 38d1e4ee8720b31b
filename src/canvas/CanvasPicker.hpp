#pragma once
// What lies under a point of the canvas: the deepest widget of the canvas's window there (the
// canvas's own pick while it has no window), and whether a widget holds the point. The canvas's
// regions and the arrangement bar's are answered this way. Main thread only.

#include "platform/Geometry.hpp"

#include <optional>

namespace Gtk {
class Widget;
}

namespace vantora {

class CanvasPicker {
public:
    // `canvas` (borrowed) is the canvas view; points are in its coordinates.
    explicit CanvasPicker(const Gtk::Widget& canvas) : canvas_(canvas) {}
    ~CanvasPicker();
    CanvasPicker(const CanvasPicker&) = delete;
    CanvasPicker& operator=(const CanvasPicker&) = delete;

    Gtk::Widget* widgetAt(Point canvas) const;
    // Whether the widget under a canvas point is `widget` or lies inside it.
    bool isRegionOf(const Gtk::Widget& widget, Point canvas) const;

    // While a scope lives (the window routing one press), the widget under a point is looked up
    // once and the same answer given for that point again (the widget held meanwhile): the
    // press's regions, its card and the card's grip come from one look. Nothing the routing of
    // a press does moves a widget under the pointer before the next layout. Scopes nest.
    class PressScope {
    public:
        explicit PressScope(CanvasPicker& picker);
        ~PressScope();
        PressScope(const PressScope&) = delete;
        PressScope& operator=(const PressScope&) = delete;

    private:
        CanvasPicker& picker_;
    };
    // How many times a widget was looked up under a point (tests count the lookups of a press).
    int lookups() const { return lookups_; }

private:
    struct Kept {
        Point point;
        void* widget = nullptr;  // a GtkWidget with a reference of ours, or none
    };
    Gtk::Widget* pick(Point canvas) const;
    void forget() const;

    const Gtk::Widget& canvas_;
    int scopes_ = 0;
    mutable int lookups_ = 0;
    mutable std::optional<Kept> kept_;
};

} // namespace vantora

#pragma once
// The canvas as far as frame cards need it, for tests and benchmarks: a layer that places each
// card at its visual rectangle and each chrome host at its own, paints the canvas backdrop
// behind them, and records the clicks that reach it.

#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <vector>

namespace vantora {
class FrameCardView;
}

namespace vantora::test {

class TestCanvas : public Gtk::Widget {
public:
    TestCanvas();
    ~TestCanvas() override;
    // Adds a card (its chrome host follows it into the layer).
    void add(FrameCardView& card);
    // Points (layer coordinates) of the presses that reached the canvas itself.
    std::vector<Point> clicks;

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int, int, int) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;
};

} // namespace vantora::test

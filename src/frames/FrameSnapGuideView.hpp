#pragma once
// The snap guides shown while a frame is dragged: lines in screen points, stroked 1 point wide in
// the system pink as one path. Never hit by the mouse.

#include "frames/FrameSnapping.hpp"
#include "model/ViewportModel.hpp"

#include <gtkmm/widget.h>

#include <utility>
#include <vector>

namespace vantora {

class FrameSnapGuideView : public Gtk::Widget {
public:
    FrameSnapGuideView();
    ~FrameSnapGuideView() override;

    // Stores the guides converted to screen points (pan + scale × point); an empty list clears.
    void show(const std::vector<FrameSnapping::Guide>& guides, const ViewportModel& viewport);
    const std::vector<std::pair<Point, Point>>& lines() const { return lines_; }

    // The system pink.
    static constexpr double pinkRed = 1.0, pinkGreen = 0.176, pinkBlue = 0.333;

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::vector<std::pair<Point, Point>> lines_;
};

} // namespace vantora

#pragma once
// The snap guides shown while a frame is dragged: lines in screen points. Never hit by the
// mouse. Drawing arrives with frame dragging; for now the view keeps the lines it is given.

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

private:
    std::vector<std::pair<Point, Point>> lines_;
};

} // namespace vantora

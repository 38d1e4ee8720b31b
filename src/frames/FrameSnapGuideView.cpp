#include "frames/FrameSnapGuideView.hpp"

namespace vantora {

FrameSnapGuideView::FrameSnapGuideView() {
    set_name("frameSnapGuides");
    set_can_target(false);
}

FrameSnapGuideView::~FrameSnapGuideView() = default;

void FrameSnapGuideView::show(const std::vector<FrameSnapping::Guide>& guides, const ViewportModel& viewport) {
    lines_.clear();
    auto screen = [&](Point p) { return Point{viewport.panX + viewport.scale * p.x, viewport.panY + viewport.scale * p.y}; };
    for (const auto& guide : guides) lines_.emplace_back(screen(guide.start), screen(guide.end));
    queue_draw();
}

} // namespace vantora

/*
 * Paints snap guides as thin pink rectangles. Guides arrive in world units, are converted to
 * screen points with the viewport of that moment and are stored; drawing uses only the stored
 * points. A later pan or zoom therefore moves the lines only when the guides are passed in again.
 */
#include "frames/FrameSnapGuideView.hpp"

#include <gtk/gtk.h>
#include <gtkmm/snapshot.h>

#include <algorithm>
#include <cmath>

namespace vantora {

FrameSnapGuideView::FrameSnapGuideView() {
    set_name("frameSnapGuides");
    set_can_target(false);
}

FrameSnapGuideView::~FrameSnapGuideView() = default;

void FrameSnapGuideView::snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) {
    if (lines_.empty()) return;
    const GdkRGBA pink{static_cast<float>(pinkRed), static_cast<float>(pinkGreen), static_cast<float>(pinkBlue), 1};
    // Guides are vertical or horizontal: each is a 1-point-wide rectangle on its line, moved onto
    // whole points so that it stays crisp.
    for (const auto& [start, end] : lines_) {
        const double x0 = std::min(start.x, end.x), x1 = std::max(start.x, end.x);
        const double y0 = std::min(start.y, end.y), y1 = std::max(start.y, end.y);
        // A vertical guide has both x values from the same calculation, so exact equality
        // identifies it. For x = 100.3, round(99.8) = 100 and the rectangle covers 100 to 101.
        graphene_rect_t r = x0 == x1 ? GRAPHENE_RECT_INIT(static_cast<float>(std::round(x0 - 0.5)), static_cast<float>(y0), 1.0f,
                                                           static_cast<float>(y1 - y0))
                                     : GRAPHENE_RECT_INIT(static_cast<float>(x0), static_cast<float>(std::round(y0 - 0.5)),
                                                          static_cast<float>(x1 - x0), 1.0f);
        gtk_snapshot_append_color(snapshot->gobj(), &pink, &r);
    }
}

// The comparison is made on screen points, so unchanged world guides under a moved viewport still
// count as new. An empty list after a filled one differs in size, which clears the lines and
// redraws once.
void FrameSnapGuideView::show(const std::vector<FrameSnapping::Guide>& guides, const ViewportModel& viewport) {
    auto screen = [&](Point p) { return Point{viewport.panX + viewport.scale * p.x, viewport.panY + viewport.scale * p.y}; };
    // A drag step that keeps the guides (most keep none) asks for no drawing.
    const bool same = lines_.size() == guides.size() &&
                      std::equal(guides.begin(), guides.end(), lines_.begin(), [&](const auto& guide, const auto& line) {
                          return line == std::make_pair(screen(guide.start), screen(guide.end));
                      });
    if (same) return;
    lines_.clear();
    for (const auto& guide : guides) lines_.emplace_back(screen(guide.start), screen(guide.end));
    queue_draw();
}

} // namespace vantora

// The canvas's viewport commands: fit, zoom to the selected frame (the dock's zoom steps are
// dock/DockCommands'), and the scroll and pinch steps, coalesced so that the store sees one
// viewport write per frame at most. The arithmetic is CanvasGestures's; the coalescing rule is
// ViewportCoalescer's.

#include "canvas/CanvasHost.hpp"

namespace vantora {

void CanvasHost::performDockZoomFit(const std::optional<std::vector<FrameModel>>& frames) {
    auto doc = document();
    if (!doc) return;
    const std::vector<FrameModel>& chosen = frames ? *frames : doc->workspace().frames();
    std::vector<const FrameModel*> pointers;
    pointers.reserve(chosen.size());
    for (const auto& frame : chosen) pointers.push_back(&frame);
    const ViewportModel next = CanvasGestures::fitViewport(pointers, get_width(), get_height());
    doc->workspace().setViewport(next);
    dock_->setZoomPercent(CanvasProjection::zoomPercent(next.scale));
}

void CanvasHost::zoomToSelectedFrame() {
    auto doc = document();
    if (!doc || !selection_.primaryFrameID()) return;
    auto frame = doc->workspace().frame(*selection_.primaryFrameID());
    if (!frame) return;
    const ViewportModel next = CanvasGestures::zoomToFrame(*frame, get_width(), get_height());
    doc->workspace().setViewport(next);
    dock_->setZoomPercent(CanvasProjection::zoomPercent(next.scale));
}

ViewportModel CanvasHost::gestureBaseViewport() const {
    if (viewportCoalescer_.pending()) return *viewportCoalescer_.pending();
    auto doc = document();
    return doc ? doc->workspace().viewport() : ViewportModel::identity();
}

void CanvasHost::queueViewport(const ViewportModel& viewport) {
    if (!viewportCoalescer_.queue(viewport)) return;
    auto flush = [this, alive = lifetime_.weak()](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (!alive) return false;
        auto due = viewportCoalescer_.tick();
        if (!due) {
            viewportTick_ = 0;
            return false;
        }
        if (auto doc = document()) {
            ++coalescedViewportWrites_;
            doc->workspace().setViewport(*due);
        }
        return true;
    };
    if (get_mapped()) {
        viewportTick_ = add_tick_callback(flush);
        return;
    }
    // Not on screen: no frame clock ticks; write at once.
    auto due = viewportCoalescer_.tick();
    viewportCoalescer_.reset();
    if (auto doc = document(); doc && due) {
        ++coalescedViewportWrites_;
        doc->workspace().setViewport(*due);
    }
}

} // namespace vantora

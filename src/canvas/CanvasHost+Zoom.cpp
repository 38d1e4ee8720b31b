// The canvas's viewport commands: fit, zoom to the selected frame (the dock's zoom steps are
// dock/DockCommands'), and the scroll and pinch steps, coalesced so that the store sees one
// viewport write per frame at most. The arithmetic is CanvasGestures's; the coalescing rule is
// ViewportCoalescer's.

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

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
    if (previewClock_.pendingViewport()) return *previewClock_.pendingViewport();
    auto doc = document();
    return doc ? doc->workspace().viewport() : ViewportModel::identity();
}

void CanvasHost::queueViewport(const ViewportModel& viewport) { previewClock_.queueViewport(viewport); }

bool CanvasHost::writeViewport(const ViewportModel& viewport) {
    auto doc = document();
    if (!doc) return false;
    doc->workspace().setViewport(viewport);
    return true;
}

} // namespace vantora

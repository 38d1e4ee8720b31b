// The canvas's scroll and pinch steps, coalesced so that the store sees one viewport write per
// frame at most (the fit and zoom commands are viewport/ZoomCommands'). The arithmetic is
// CanvasGestures's; the coalescing rule is ViewportCoalescer's.

#include "canvas/CanvasHost.hpp"

#include "model/VantoraDocument.hpp"

#include "canvas/CanvasFeatures.hpp"

namespace vantora {

ViewportModel CanvasHost::gestureBaseViewport() const {
    auto doc = document();
    return previewClock_.baseViewport(doc ? doc->workspace().viewport() : ViewportModel::identity());
}

void CanvasHost::queueViewport(const ViewportModel& viewport) { previewClock_.queueViewport(viewport); }

bool CanvasHost::writeViewport(const ViewportModel& viewport) {
    auto doc = document();
    if (!doc) return false;
    doc->workspace().setViewport(viewport);
    return true;
}

} // namespace vantora

// The canvas's scroll and pinch steps, coalesced so that the store sees one viewport write per
// frame at most (the fit and zoom commands are viewport/ZoomCommands'). The arithmetic is
// CanvasGestures's; the coalescing rule is ViewportCoalescer's.

#include "canvas/CanvasHost.hpp"

#include "model/VantoraDocument.hpp"

#include "canvas/CanvasProjection.hpp"
#include "layers/DockView.hpp"

namespace vantora {

ViewportModel CanvasHost::gestureBaseViewport() const {
    auto doc = document();
    return previewClock_.baseViewport(doc ? doc->workspace().viewport() : ViewportModel::identity());
}

void CanvasHost::queueViewport(const ViewportModel& viewport) { previewClock_.queueViewport(viewport); }

bool CanvasHost::writeViewport(const ViewportModel& viewport) {
    auto doc = document();
    if (!doc) return false;
    writingViewport_ = true;
    doc->workspace().setViewport(viewport);
    writingViewport_ = false;
    // The gesture rested (a viewport equal to the stored one projects nothing).
    if (!previewClock_.previewedViewport()) layers_.frameLayer.setViewMoving(false);
    return true;
}

// The cards, their chrome and the links as placed for the store's viewport are moved by one
// transform (nothing re-laid out, no page resized, nothing written, no observer told); the
// backdrop, the sections and the zoom label follow the shown viewport. Cards that come on screen
// are placed; none leaves until the store has the viewport (when the gesture rests).
bool CanvasHost::previewViewport(const ViewportModel& viewport) {
    auto doc = document();
    if (!doc || !get_mapped() || livePositions_.isActive()) return false;
    const ViewportModel& stored = doc->workspace().viewport();
    if (!(stored.scale > 0) || !(viewport.scale > 0)) return false;
    const double k = viewport.scale / stored.scale;
    const double tx = viewport.panX - k * stored.panX, ty = viewport.panY - k * stored.panY;
    layers_.frameLayer.setViewTransform(tx, ty, k);
    layers_.frameLayer.setViewMoving(true);
    layers_.linkLayer.setViewTransform(tx, ty, k);
    layers_.canvasBackdrop.setView(viewport.scale, viewport.panX, viewport.panY);
    layers_.sectionLayer.setView(viewport.scale, viewport.panX, viewport.panY);
    dock_->setZoomPercent(CanvasProjection::zoomPercent(viewport.scale));
    events_.viewportPreviewed(viewport);
    return true;
}

} // namespace vantora

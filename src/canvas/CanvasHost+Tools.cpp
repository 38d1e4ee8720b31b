// The canvas's tools and commands: the dock's actions, zoom, pan and comment mode, and the
// add-frame dialog.

#include "canvas/CanvasHost.hpp"

#include "platform/Log.hpp"

#include <algorithm>

namespace vantora {

void CanvasHost::emptyStateAddFrame() { presentAddFrameModal(); }

void CanvasHost::presentAddFrameModal() {
    if (onBeforeAddFrame) onBeforeAddFrame();
    // The add-frame dialog arrives with the frame sources.
    Log::window().info("add-frame dialog requested");
}

void CanvasHost::dismissAddFrameModal() {
    if (get_root()) grab_focus();
    bridge_.setAllFramesVisible(true);
}

void CanvasHost::setAnnotationMode(bool on) {
    if (on == annotationMode_) return;
    annotationMode_ = on;
    if (on) {
        stopSimulatorLive();
        spaceHeld_ = false;
        panLocked_ = false;
        dock_->setPanMode(false);
        updatePanShield();
    }
    annotationCursorShield_.set_visible(on && !isModalPresented());
    if (!on) {
        clearAnnotationHighlight();
        cancelAnnotationPress();
    }
    bridge_.setFramesAnnotationMode(on);
    dock_->setAnnotationMode(on);
    // Leaving comment mode clears every page's highlight.
    if (!on) {
        if (auto doc = document()) {
            for (const auto& frame : doc->workspace().frames()) {
                if (!frame.isImage) bridge_.postToFrame(frame.id, JSONValue::object({{"type", "vt-highlight-off"}}));
            }
        }
    }
}

void CanvasHost::setPanLocked(bool locked) {
    panLocked_ = locked;
    dock_->setPanMode(locked);
    updatePanShield();
}

void CanvasHost::setSpaceHeld(bool held) {
    spaceHeld_ = held;
    updatePanShield();
}

void CanvasHost::updatePanShield() { panCursorShield_.set_visible(panLocked_ || spaceHeld_); }

void CanvasHost::performDockZoom(double multiplier) {
    auto doc = document();
    if (!doc) return;
    const ViewportModel& viewport = doc->workspace().viewport();
    doc->workspace().setViewport(viewport.zoomed(multiplier, get_width() / 2.0, get_height() / 2.0));
    dock_->setZoomPercent(CanvasProjection::zoomPercent(doc->workspace().viewport().scale));
}

void CanvasHost::performDockZoomFit() {
    auto doc = document();
    if (!doc || doc->workspace().frames().empty()) return;
    std::optional<Rect> bounds;
    for (const auto& frame : doc->workspace().frames()) bounds = bounds ? bounds->unionWith(frame.cardRect()) : frame.cardRect();
    const double width = std::max(1.0, get_width() - 160.0);
    const double height = std::max(1.0, get_height() - 160.0);
    if (!(bounds->width > 0) || !(bounds->height > 0)) return;
    const double scale = ViewportModel::clampScale(std::min(width / bounds->width, height / bounds->height));
    ViewportModel next = doc->workspace().viewport();
    next.scale = scale;
    next.panX = get_width() / 2.0 - bounds->midX() * scale;
    next.panY = get_height() / 2.0 - bounds->midY() * scale;
    doc->workspace().setViewport(next);
    dock_->setZoomPercent(CanvasProjection::zoomPercent(doc->workspace().viewport().scale));
}

void CanvasHost::performDockAction(DockView::Action action) {
    switch (action) {
    case DockView::Action::add: presentAddFrameModal(); break;
    case DockView::Action::refreshAll: reloadProjectVantora(); break;
    case DockView::Action::togglePan:
        setAnnotationMode(false);
        setPanLocked(!panLocked_);
        break;
    case DockView::Action::cursor:
        setAnnotationMode(false);
        setPanLocked(false);
        break;
    case DockView::Action::pan:
        setAnnotationMode(false);
        setPanLocked(true);
        break;
    case DockView::Action::zoomOut: performDockZoom(1 / 1.2); break;
    case DockView::Action::zoomIn: performDockZoom(1.2); break;
    case DockView::Action::zoomFit: performDockZoomFit(); break;
    case DockView::Action::annotation: setAnnotationMode(!annotationMode_); break;
    case DockView::Action::commentsPanel:
        if (onToggleComments) onToggleComments();
        break;
    }
}

void CanvasHost::dockDidPerform(DockView&, DockView::Action action) { performDockAction(action); }

} // namespace vantora

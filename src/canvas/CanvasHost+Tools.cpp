// The canvas's tools and commands: the dock's actions, zoom, pan and comment mode (the add-frame
// dialog is in CanvasHost+AddFrame.cpp).

#include "canvas/CanvasHost.hpp"

#include "platform/Log.hpp"

#include <algorithm>

namespace vantora {

void CanvasHost::setAnnotationMode(bool on) {
    if (on == annotationMode_) return;
    annotationMode_ = on;
    if (on) {
        stopSimulatorLive();
        spaceHeld_ = false;
        panLocked_ = false;
        dock_->setPanMode(false);
        cursorNeedsUpdate();
        if (gestureHooks_.sectionDrawArmed()) gestureHooks_.setSectionDrawArmed(false);
    }
    annotationCursorShield_.set_visible(on && !isModalPresented());
    if (!on) {
        clearAnnotationHighlight();
        cancelAnnotationPress();
    }
    bridge_.setFramesAnnotationMode(on);
    dock_->setAnnotationMode(on);
}

void CanvasHost::setPanLocked(bool locked) {
    // The hand tool cannot latch in comment mode.
    if (annotationMode_ && locked) return;
    if (panLocked_ == locked) return;
    panLocked_ = locked;
    dock_->setPanMode(locked);
    cursorNeedsUpdate();
}

void CanvasHost::setSpaceHeld(bool held) {
    if (held && annotationMode_) return;
    if (spaceHeld_ == held) return;
    spaceHeld_ = held;
    cursorNeedsUpdate();
}

void CanvasHost::performDockToggleAnnotation() {
    const bool on = !annotationMode_;
    setAnnotationMode(on);
    if (on) return;
    auto doc = document();
    if (!doc) return;
    // No page keeps an element highlighted once comment mode is off.
    const JSONValue message = JSONValue::object({{"type", JSONValue("vt-highlight-off")}});
    for (const auto& frame : doc->workspace().frames()) {
        if (!frame.isImage) bridge_.postToFrame(frame.id, message);
    }
}

void CanvasHost::performDockAction(DockView::Action action) {
    auto leaveCommentMode = [this] {
        if (annotationMode_) performDockToggleAnnotation();
    };
    switch (action) {
    case DockView::Action::add: presentAddFrameModal(); break;
    case DockView::Action::refreshAll: reloadProjectVantora(); break;
    case DockView::Action::togglePan: setPanLocked(!panLocked_); break;
    case DockView::Action::cursor:
        leaveCommentMode();
        setPanLocked(false);
        break;
    case DockView::Action::pan:
        leaveCommentMode();
        setPanLocked(true);
        break;
    case DockView::Action::zoomOut: performDockZoom(CanvasGestures::zoomOutFactor); break;
    case DockView::Action::zoomIn: performDockZoom(CanvasGestures::zoomInFactor); break;
    case DockView::Action::zoomFit: performDockZoomFit(std::nullopt); break;
    case DockView::Action::annotation: performDockToggleAnnotation(); break;
    case DockView::Action::commentsPanel:
        if (onToggleComments) onToggleComments();
        break;
    }
}

void CanvasHost::dockDidPerform(DockView&, DockView::Action action) { performDockAction(action); }

} // namespace vantora

// The canvas's tools: pan and comment mode (the dock's actions are dock/DockCommands'; the
// add-frame dialog is in CanvasHost+AddFrame.cpp).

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

} // namespace vantora

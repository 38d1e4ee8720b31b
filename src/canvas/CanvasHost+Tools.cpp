// The canvas's modes, shared by the interactions: comment mode, the latched hand tool and the
// held Space bar (the dock's actions are dock/DockCommands').

#include "canvas/CanvasHost.hpp"

#include "platform/Log.hpp"

#include <algorithm>

namespace vantora {

void CanvasHost::setAnnotationMode(bool on) {
    if (on == annotationMode_) return;
    annotationMode_ = on;
    if (on) {
        devices_.stopSimulatorLive();
        spaceHeld_ = false;
        panLocked_ = false;
        dock_->setPanMode(false);
        cursorNeedsUpdate();
        if (gestureHooks_.sectionDrawArmed()) gestureHooks_.setSectionDrawArmed(false);
    }
    annotationCursorShield_.set_visible(on && !isModalPresented());
    if (!on) {
        commentPress_.clearHighlight();
        commentPress_.cancel();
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

// The canvas's modes, shared by the interactions: comment mode, the latched hand tool and the
// held Space bar (the commands that switch them are dock/DockCommands').

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

#include "platform/Log.hpp"

#include <algorithm>

namespace vantora {

void CanvasHost::setAnnotationMode(bool on) {
    if (on == input_.annotationMode) return;
    input_.annotationMode = on;
    if (on) {
        features_->devices.stopSimulatorLive();
        input_.spaceHeld = false;
        input_.panLocked = false;
        dock_->setPanMode(false);
        features_->handCursor.update();
        if (features_->sectionTool.isDrawArmed()) features_->sectionTool.setDrawArmed(false);
    }
    layers_.annotationCursorShield.set_visible(on && !isModalPresented());
    if (!on) {
        features_->commentPress.clearHighlight();
        features_->commentPress.cancel();
    }
    bridge_.setFramesAnnotationMode(on);
    dock_->setAnnotationMode(on);
    actions_.refresh();  // the tools' check marks
}

void CanvasHost::setPanLocked(bool locked) {
    // The hand tool cannot latch in comment mode.
    if (input_.annotationMode && locked) return;
    if (input_.panLocked == locked) return;
    input_.panLocked = locked;
    dock_->setPanMode(locked);
    features_->handCursor.update();
    actions_.refresh();  // the tools' check marks
}

void CanvasHost::setSpaceHeld(bool held) {
    if (held && input_.annotationMode) return;
    if (input_.spaceHeld == held) return;
    input_.spaceHeld = held;
    features_->handCursor.update();
}

} // namespace vantora

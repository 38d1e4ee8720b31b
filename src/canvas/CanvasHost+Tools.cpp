// The canvas's modes, shared by the interactions: comment mode, the latched hand tool and the
// held Space bar (the commands that switch them are dock/DockCommands'). The canvas sets them and
// its own views; the features listen (CanvasEvents).

#include "canvas/CanvasHost.hpp"

#include "layers/DockView.hpp"

namespace vantora {

void CanvasHost::setAnnotationMode(bool on) {
    if (on == input_.annotationMode) return;
    input_.annotationMode = on;
    if (on) {
        input_.spaceHeld = false;
        input_.panLocked = false;
        dock_->setPanMode(false);
    }
    events_.annotationModeChanged(on);
    layers_.annotationCursorShield.set_visible(on && !isModalPresented());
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
    events_.handModesChanged();
    actions_.refresh();  // the tools' check marks
}

void CanvasHost::setSpaceHeld(bool held) {
    if (held && input_.annotationMode) return;
    if (input_.spaceHeld == held) return;
    input_.spaceHeld = held;
    events_.handModesChanged();
}

} // namespace vantora

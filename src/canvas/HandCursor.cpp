/*
 * Derives one cursor shape and one visibility for the shield from the input modes, the pan and the
 * moving frames.
 */
#include "canvas/HandCursor.hpp"

#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "canvas/viewport/PanInteraction.hpp"

namespace vantora {

void HandCursor::update() {
    const bool handTool = input_.spaceHeld || input_.panLocked;
    const bool shown = handTool || positions_.isMoving();
    // A pan without the hand tool closes the hand but does not by itself show the shield.
    const bool closed = pan_.isActive() || positions_.isMoving();
    shield_.setCursorName(closed ? PanCursorShield::closedHand : PanCursorShield::openHand);
    // The hook wraps just the change from visible to hidden.
    if (!shown && shield_.get_visible() && aroundHide) aroundHide([this] { shield_.set_visible(false); });
    else shield_.set_visible(shown);
}

void HandCursor::showClosed() { shield_.setCursorName(PanCursorShield::closedHand); }

} // namespace vantora

// Comments on the canvas: wiring the comment mode's shield and the cards' pin overlays (the press,
// its area rectangle and the page highlight are comments/CommentPressInteraction's; drafts, the
// pin editor and the comments panel's requests comments/CommentEditing's).

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

#include "comments/PinOverlayView.hpp"

namespace vantora {

void CanvasHost::installCommentPlacing() {
    auto alive = lifetime_.weak();
    layers_.annotationCursorShield.onPointerMove = [this, alive](Point windowPoint) {
        if (alive) features_->commentPress.updateHighlight(windowPoint);
    };
    layers_.annotationCursorShield.onPointerExit = [this, alive] {
        if (alive) features_->commentPress.clearHighlight();
    };
    // The project window's pointer routing hands comment presses to features_->commentPress along the
    // comment route of the list of interactions.
    // Every card gets a pin overlay over its page.
    bridge_.frameManager().makePinOverlay = [] { return std::make_unique<PinOverlayView>(); };
}

} // namespace vantora

// Comments on the canvas: wiring the comment mode's shield and the cards' pin overlays, the area
// rectangle of a comment press (the press and the page highlight are
// comments/CommentPressInteraction's; drafts, the pin editor and the comments panel's requests
// comments/CommentEditing's), and what the feature objects ask of the canvas beyond the
// interactions' host: a toast, its window, the project window's comment callbacks.

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

#include "comments/PinOverlayView.hpp"
#include "look/ToastView.hpp"

#include <gtkmm/window.h>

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

void CanvasHost::showAreaSelection(const std::optional<Rect>& worldRect) {
    if (!worldRect) {
        layers_.annotationCursorShield.setAreaSelection(std::nullopt);
        return;
    }
    auto doc = document();
    if (!doc) return;
    const ViewportModel& v = doc->workspace().viewport();
    Rect canvasRect{v.panX + v.scale * worldRect->x, v.panY + v.scale * worldRect->y, v.scale * worldRect->width,
                    v.scale * worldRect->height};
    double sx = canvasRect.x, sy = canvasRect.y;
    translate_coordinates(layers_.annotationCursorShield, canvasRect.x, canvasRect.y, sx, sy);
    layers_.annotationCursorShield.setAreaSelection(Rect{sx, sy, canvasRect.width, canvasRect.height});
}

// --- What the feature objects ask of the canvas --------------------------------------------------
// (CommentEditingHost, FrameCommandsHost, WebSourcePartHost, DeviceCommandsHost, DockCommandsHost;
// focusCanvas is CanvasHost+AddFrame.cpp's.)

void CanvasHost::showToast(const std::string& message, double seconds) { ToastView::show(message, *this, seconds); }
Gtk::Window* CanvasHost::canvasWindow() { return dynamic_cast<Gtk::Window*>(get_root()); }
void CanvasHost::toggleCommentsPanel() {
    if (onToggleComments) onToggleComments();
}
void CanvasHost::closeComments() {
    if (onCloseComments) onCloseComments();
}
void CanvasHost::fixCommentsWithAgent() {
    if (onFixCommentsWithCodex) onFixCommentsWithCodex();
}

} // namespace vantora

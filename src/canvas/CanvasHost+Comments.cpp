// Comments on the canvas: wiring the comment mode's shield and the cards' pin overlays, the area
// rectangle of a comment press (the press and the page highlight are
// comments/CommentPressInteraction's), and the forwards to comments/CommentEditing (drafts and the
// page's replies, the pin editor, the comments panel's requests, copying and the markdown
// download) with what it asks of the canvas (CommentEditingHost).

#include "canvas/CanvasHost.hpp"

#include "comments/PinOverlayView.hpp"

#include <gtkmm/window.h>

namespace vantora {

void CanvasHost::installCommentPlacing() {
    auto alive = lifetime_.weak();
    annotationCursorShield_.onPointerMove = [this, alive](Point windowPoint) {
        if (alive) commentPress_.updateHighlight(windowPoint);
    };
    annotationCursorShield_.onPointerExit = [this, alive] {
        if (alive) commentPress_.clearHighlight();
    };
    // The project window's pointer routing hands comment presses to commentPress_ through the
    // gesture hooks.
    // Every card gets a pin overlay over its page.
    bridge_.frameManager().makePinOverlay = [] { return std::make_unique<PinOverlayView>(); };
}

// --- Points -------------------------------------------------------------------------------------

Point CanvasHost::worldPoint(Point windowPoint) const {
    double cx = windowPoint.x, cy = windowPoint.y;
    auto* self = const_cast<CanvasHost*>(this);
    if (auto* root = dynamic_cast<Gtk::Widget*>(self->get_root())) {
        root->translate_coordinates(*self, windowPoint.x, windowPoint.y, cx, cy);
    }
    auto doc = document();
    if (!doc) return {cx, cy};
    const ViewportModel& viewport = doc->workspace().viewport();
    if (!(viewport.scale > 0)) return {cx, cy};
    return {(cx - viewport.panX) / viewport.scale, (cy - viewport.panY) / viewport.scale};
}

// --- Highlight and the comment press (CommentPressInteraction) --------------------------------

void CanvasHost::updateAnnotationHighlight(Point windowPoint) { commentPress_.updateHighlight(windowPoint); }
void CanvasHost::clearAnnotationHighlight() { commentPress_.clearHighlight(); }
bool CanvasHost::beginCommentPress(Point windowPoint) { return commentPress_.begin(windowPoint); }
bool CanvasHost::dragCommentPress(Point windowPoint) { return commentPress_.drag(windowPoint); }
bool CanvasHost::endCommentPress(Point windowPoint) { return commentPress_.end(windowPoint); }
void CanvasHost::cancelAnnotationPress() { commentPress_.cancel(); }

void CanvasHost::showAreaSelection(const std::optional<Rect>& worldRect) {
    if (!worldRect) {
        annotationCursorShield_.setAreaSelection(std::nullopt);
        return;
    }
    auto doc = document();
    if (!doc) return;
    const ViewportModel& v = doc->workspace().viewport();
    Rect canvasRect{v.panX + v.scale * worldRect->x, v.panY + v.scale * worldRect->y, v.scale * worldRect->width,
                    v.scale * worldRect->height};
    double sx = canvasRect.x, sy = canvasRect.y;
    translate_coordinates(annotationCursorShield_, canvasRect.x, canvasRect.y, sx, sy);
    annotationCursorShield_.setAreaSelection(Rect{sx, sy, canvasRect.width, canvasRect.height});
}

// --- Drafts, the pin editor, the panel's requests (CommentEditing) ---------------------------------

const std::unordered_map<std::string, CommentEditing::PinDraft>& CanvasHost::pinDrafts() const {
    return commentEditing_.pinDrafts();
}
PinEditorModal* CanvasHost::pinEditorModal() const { return commentEditing_.pinEditorModal(); }
bool CanvasHost::isPinEditorShown() const { return commentEditing_.isPinEditorShown(); }
void CanvasHost::openPinEditor(const std::string& annotationId) { commentEditing_.openPinEditor(annotationId); }
void CanvasHost::pinEditorDidCancel(const std::string& id, bool isNew) { commentEditing_.pinEditorDidCancel(id, isNew); }
void CanvasHost::annotationPanelDidRequestCopy(AnnotationPanel& panel, const std::string& id) {
    commentEditing_.annotationPanelDidRequestCopy(panel, id);
}
void CanvasHost::startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement) {
    commentEditing_.startPinDraft(frame, placement);
}

// CommentEditingHost (showToast is CanvasHost+Commands.cpp's, focusCanvas CanvasHost+AddFrame.cpp's;
// canvasWindow answers WebSourcePartHost and DeviceCommandsHost too).
Gtk::Overlay& CanvasHost::canvasOverlay() { return *this; }
Gtk::Window* CanvasHost::canvasWindow() { return dynamic_cast<Gtk::Window*>(get_root()); }
void CanvasHost::closeComments() {
    if (onCloseComments) onCloseComments();
}
void CanvasHost::fixCommentsWithAgent() {
    if (onFixCommentsWithCodex) onFixCommentsWithCodex();
}

} // namespace vantora

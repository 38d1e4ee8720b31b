/*
 * Passes feature requests on to the canvas host, some to its own methods and others straight to a
 * member such as its coordinates, input, layers, projection or selection. Nothing is cached here,
 * so an answer reflects the canvas at the moment of the call. Requests that belong to another
 * feature, such as reloading a frame or opening the add dialog, are routed through
 * canvas_.features_, which must be set before they are made.
 */
#include "canvas/CanvasServices.hpp"

#include "canvas/CanvasHost.hpp"

#include "canvas/CanvasFeatures.hpp"

#include <utility>

namespace vantora {

std::shared_ptr<VantoraDocument> CanvasServices::document() const { return canvas_.document(); }
const CanvasSelection& CanvasServices::selection() const { return canvas_.selection(); }
void CanvasServices::setFrameSelection(const std::vector<std::string>& ids) { canvas_.setFrameSelection(ids); }
void CanvasServices::setSelectedSectionID(std::optional<std::string> id) { canvas_.setSelectedSectionID(id); }
Point CanvasServices::canvasPoint(Point client) const { return canvas_.coordinates_.canvasPoint(client); }
bool CanvasServices::isRegionOf(const Gtk::Widget& widget, Point canvas) const {
    return canvas_.isRegionOf(widget, canvas);
}

std::optional<CardGrip> CanvasServices::cardGripAt(Point canvas) const { return canvas_.cardGripAt(canvas); }

// Not const, unlike cardGripAt, because it hands the host a press with its event time. Code that
// merely wants to know what lies under the pointer belongs with cardGripAt.
std::optional<CardGrip> CanvasServices::pressCardGrip(Point canvas, std::uint32_t eventTime) {
    return canvas_.pressCardGrip(canvas, eventTime);
}
PointerModifiers CanvasServices::currentModifiers() const { return canvas_.input_.currentModifiers(); }
std::optional<std::uint64_t> CanvasServices::currentPressNumber() const { return canvas_.input_.eventNumber(); }
// Scheduling goes straight to the preview clock, while ending goes through the host.
void CanvasServices::scheduleGesturePreview() { canvas_.previewClock_.schedulePreview(); }
void CanvasServices::endGesturePreview() { canvas_.endGesturePreview(); }
void CanvasServices::cursorNeedsUpdate() { canvas_.cursorNeedsUpdate(); }
// The cursor name is set on the pan shield layer, not on the canvas widget itself.
void CanvasServices::showClosedHandCursor() { canvas_.layers_.panCursorShield.setCursorName(PanCursorShield::closedHand); }
void CanvasServices::showSnapGuides(const std::vector<FrameSnapping::Guide>& guides) { canvas_.showSnapGuides(guides); }
void CanvasServices::refreshNativeViewsFromWorkspace() { canvas_.refreshNativeViewsFromWorkspace(); }
ViewportModel CanvasServices::gestureBaseViewport() const { return canvas_.gestureBaseViewport(); }
void CanvasServices::queueViewport(const ViewportModel& viewport) { canvas_.queueViewport(viewport); }
void CanvasServices::moveSelection(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action) {
    canvas_.moveSelection(targets, action);
}
FrameModel CanvasServices::frameWithLivePreview(const FrameModel& frame) const {
    return canvas_.frameWithLivePreview(frame);
}
// Only the frame drag feature is consulted, so a preview driven by some other feature would not
// count here.
bool CanvasServices::hasLivePreview() const { return canvas_.features_->frameDrag.isActive(); }
// The two overloads convert differently: this one uses worldPoint, the one below uses
// worldPointOfWindow. Wrapping x and y in a Point at a call site therefore silently picks the
// other conversion.
Point CanvasServices::worldPoint(double x, double y) const { return canvas_.coordinates_.worldPoint({x, y}); }
Point CanvasServices::worldPoint(Point windowPoint) const { return canvas_.coordinates_.worldPointOfWindow(windowPoint); }
Point CanvasServices::clientPoint(Point canvas) const { return canvas_.clientPoint(canvas); }
// The three link methods act directly on the selection, which reports link changes to no listener.
// The caller has to redraw the links itself.
void CanvasServices::clearLinkSelectionAndHover() { canvas_.selection_.clearLinks(); }
bool CanvasServices::selectLink(const std::string& id) { return canvas_.selection_.selectLink(id); }
bool CanvasServices::hoverLink(const std::optional<std::string>& id) { return canvas_.selection_.hoverLink(id); }
bool CanvasServices::annotationMode() const { return canvas_.annotationMode(); }
bool CanvasServices::isModalPresented() const { return canvas_.isModalPresented(); }
void CanvasServices::showAreaSelection(const std::optional<Rect>& worldRect) { canvas_.showAreaSelection(worldRect); }
// True for as long as the store subscription exists, not just while a refresh is running.
bool CanvasServices::isProjecting() const { return canvas_.projection_.subscription.has_value(); }
void CanvasServices::showOverCanvas(Gtk::Widget& dialog) { canvas_.showOverCanvas(dialog); }
void CanvasServices::removeFromCanvas(Gtk::Widget& dialog) { canvas_.removeFromCanvas(dialog); }
bool CanvasServices::isShownOverCanvas(const Gtk::Widget& dialog) const { return canvas_.isShownOverCanvas(dialog); }
// The cards go with their links, section outlines and the arrangement bar: none may stay as
// stray lines or a bar over nothing.
void CanvasServices::setAllCardsVisible(bool visible) {
    // The four calls belong together. A new layer that draws something attached to cards needs its
    // own line here, or it stays on screen when they are hidden.
    canvas_.bridge_.setAllFramesVisible(visible);
    canvas_.layers_.linkLayer.set_visible(visible);
    canvas_.layers_.sectionLayer.set_visible(visible);
    // The flag is inverted: hiding the cards (visible false) passes true to setCovered.
    canvas_.features_->arrangement.setCovered(!visible);
}
void CanvasServices::focusCanvas() { canvas_.focusCanvas(); }
// GTK gives a widget a root only while it sits in a rooted widget tree, so this is false before
// the canvas is inserted and after it is taken out. It does not tell whether the window is
// visible.
bool CanvasServices::isInWindow() const { return canvas_.get_root() != nullptr; }
Size CanvasServices::canvasSize() const { return canvas_.canvasSize(); }
Glib::RefPtr<Gdk::Clipboard> CanvasServices::canvasClipboard() const { return canvas_.canvasClipboard(); }
void CanvasServices::zoomToSelectedFrame() { canvas_.zoomToSelectedFrame(); }
void CanvasServices::zoomToFit(const std::optional<std::vector<FrameModel>>& frames) { canvas_.performDockZoomFit(frames); }
void CanvasServices::beforeAddFrame() { canvas_.beforeAddFrame(); }
void CanvasServices::openSettings() { canvas_.openSettings(); }
AddFrameModal::ProjectImportFactory CanvasServices::projectImportFactory() const {
    // The factory is handed over uncalled, so the caller decides when a view is made.
    return canvas_.makeProjectImportView;
}
bool CanvasServices::importPDFPages(std::vector<std::string> paths, std::optional<Point> center) {
    // The list is taken by value so it can be moved on without another copy; the host's result is
    // returned unchanged.
    return canvas_.importPDFPages(std::move(paths), center);
}
void CanvasServices::showToast(const std::string& message, double seconds) { canvas_.showToast(message, seconds); }
// The canvas is itself the overlay, so a child added through this reference sits directly on it.
Gtk::Overlay& CanvasServices::canvasOverlay() { return canvas_; }
Gtk::Window* CanvasServices::canvasWindow() { return canvas_.canvasWindow(); }
void CanvasServices::closeComments() { canvas_.closeComments(); }
void CanvasServices::fixCommentsWithAgent() { canvas_.fixCommentsWithAgent(); }
PointerModifiers CanvasServices::pressModifiers() const { return canvas_.input_.pressModifiers(); }
void CanvasServices::selectFrame(const std::string& id, bool additive) { canvas_.selectFrame(id, additive); }
void CanvasServices::reloadFrame(const std::string& id) { canvas_.features_->frameCommands.reload(id); }
void CanvasServices::presentAddFrameModal() { canvas_.features_->addFrames.presentModal(); }
// Same feature object as reloadFrame, but for all frames rather than one id.
void CanvasServices::reloadProjectVantora() { canvas_.features_->frameCommands.reloadAll(); }
bool CanvasServices::panLocked() const { return canvas_.panLocked(); }
void CanvasServices::setPanLocked(bool locked) { canvas_.setPanLocked(locked); }
void CanvasServices::setAnnotationMode(bool on) { canvas_.setAnnotationMode(on); }
void CanvasServices::toggleCommentsPanel() { canvas_.toggleCommentsPanel(); }

} // namespace vantora

/*
 * Turns comment-mode pointer events into page highlights and into a press that ends as a comment
 * draft. Window points become world points first, and the page under them is found at the position
 * it currently shows, even in the middle of a drag. A press goes through begin, drag and end,
 * sharing one stored press that cancel can drop at any time. The highlight is separate state: it
 * remembers which page was last told to highlight, so that page can be told to stop.
 */
#include "canvas/comments/CommentPressInteraction.hpp"

#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/CanvasCoordinates.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "frames/NativeBridge.hpp"
#include "model/VantoraDocument.hpp"

namespace vantora {

namespace {

JSONValue message(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
    return JSONValue::object(members);
}

} // namespace

// Hit-tests against live frame positions and returns a copy carrying the same live position, so
// callers compute page areas from what is on screen rather than from the stored place.
std::optional<FrameModel> CommentPressInteraction::pageHit(Point world) const {
    auto doc = document_.lock();
    if (!doc) return std::nullopt;
    const WorkspaceStore& store = doc->workspace();
    const double scale = store.viewport().scale;
    auto live = [this](const FrameModel& frame) { return frameDrag_.withLivePreview(frame); };
    auto index = AnnotationPlacement::hitFrame(store.frames(), world, scale, live);
    if (!index) return std::nullopt;
    return frameDrag_.withLivePreview(store.frames()[*index]);
}

bool CommentPressInteraction::isModalPresented() const {
    return addFrames_.isModalPresented() || editing_.isPinEditorShown();
}

// World to canvas is pan plus scale times the coordinate, while sizes only scale. With pan 50 and
// scale 2, a rectangle at x 30 with width 40 lands at x 110 with width 80.
void CommentPressInteraction::showArea(const std::optional<Rect>& worldRect) {
    if (!worldRect) {
        shield_.setAreaSelection(std::nullopt);
        return;
    }
    auto doc = document_.lock();
    if (!doc) return;
    const ViewportModel& v = doc->workspace().viewport();
    const Rect canvasRect{v.panX + v.scale * worldRect->x, v.panY + v.scale * worldRect->y, v.scale * worldRect->width,
                          v.scale * worldRect->height};
    // The shield lies over the canvas, whose points these are.
    double sx = canvasRect.x, sy = canvasRect.y;
    if (Gtk::Widget* canvas = shield_.get_parent()) canvas->translate_coordinates(shield_, canvasRect.x, canvasRect.y, sx, sy);
    shield_.setAreaSelection(Rect{sx, sy, canvasRect.width, canvasRect.height});
}

// --- Highlight ----------------------------------------------------------------------------------

void CommentPressInteraction::updateHighlight(Point windowPoint) {
    if (!input_.annotationMode) return;
    auto doc = document_.lock();
    if (!doc) return;
    const Point world = coordinates_.worldPointOfWindow(windowPoint);
    const auto frame = pageHit(world);
    if (!frame) {
        clearHighlight();
        return;
    }
    // Only one highlighted page is remembered, so the old one must get its off message before the
    // id is overwritten.
    if (highlightFrameID_ && *highlightFrameID_ != frame->id) {
        bridge_.postToFrame(*highlightFrameID_, message({{"type", "vt-highlight-off"}}));
    }
    highlightFrameID_ = frame->id;
    const double scale = doc->workspace().viewport().scale;
    const Rect body = AnnotationPlacement::pageArea(*frame, scale);
    // The position goes out as a percentage of the page area, independent of zoom: world x 200 on
    // a body starting at 100 and 400 wide gives 25.
    bridge_.postToFrame(frame->id, message({{"type", "vt-highlight"},
                                            {"xPct", (world.x - body.x) / body.width * 100},
                                            {"yPct", (world.y - body.y) / body.height * 100},
                                            {"bodyScreenWidth", body.width * scale},
                                            {"cornerRadius", 12}}));
}

void CommentPressInteraction::clearHighlight() {
    if (!highlightFrameID_) return;
    const std::string id = *highlightFrameID_;
    highlightFrameID_.reset();
    bridge_.postToFrame(id, message({{"type", "vt-highlight-off"}}));
}

// --- The press ----------------------------------------------------------------------------------

bool CommentPressInteraction::begin(Point windowPoint) {
    if (!input_.annotationMode || isModalPresented()) return false;
    auto doc = document_.lock();
    if (!doc || doc->workspace().frames().empty()) return false;
    const Point world = coordinates_.worldPointOfWindow(windowPoint);
    const auto frame = pageHit(world);
    if (!frame) return false;
    // The press starts with both corners on the same world point and not yet an area. World points
    // keep the start fixed on the page if the view pans or zooms during the drag.
    press_ = AnnotationPlacement::Press{
        frame->id, AnnotationPlacement::pageArea(*frame, doc->workspace().viewport().scale), world, world, false};
    return true;
}

bool CommentPressInteraction::drag(Point windowPoint) {
    if (!press_) return false;
    auto doc = document_.lock();
    if (!doc) return false;
    if (press_->moveTo(coordinates_.worldPointOfWindow(windowPoint), doc->workspace().viewport().scale)) clearHighlight();
    if (press_->isArea) showArea(press_->rect());
    return true;
}

bool CommentPressInteraction::end(Point windowPoint) {
    if (!press_) return false;
    // Takes in the release point first, so the placement includes the last movement.
    drag(windowPoint);
    const AnnotationPlacement::Press press = *press_;
    // The press and its rectangle are cleared before the document check, so a vanished document or
    // frame leaves no press active. The release still counts as handled, but no draft starts.
    press_.reset();
    showArea(std::nullopt);
    auto doc = document_.lock();
    if (!doc) return true;
    for (const auto& frame : doc->workspace().frames()) {
        if (frame.id != press.frameId) continue;
        editing_.startPinDraft(frameDrag_.withLivePreview(frame), AnnotationPlacement::placementOf(press));
        break;
    }
    return true;
}

void CommentPressInteraction::cancel() {
    press_.reset();
    showArea(std::nullopt);
}

} // namespace vantora

#include "canvas/comments/CommentPressInteraction.hpp"

#include "canvas/comments/CommentEditing.hpp"

#include "frames/NativeBridge.hpp"

namespace vantora {

namespace {

JSONValue message(std::initializer_list<std::pair<const std::string, JSONValue>> members) {
    return JSONValue::object(members);
}

} // namespace

std::optional<FrameModel> CommentPressInteraction::pageHit(Point world) const {
    auto doc = host_.document();
    if (!doc) return std::nullopt;
    const WorkspaceStore& store = doc->workspace();
    const double scale = store.viewport().scale;
    auto live = [this](const FrameModel& frame) { return host_.frameWithLivePreview(frame); };
    auto index = AnnotationPlacement::hitFrame(store.frames(), world, scale, live);
    if (!index) return std::nullopt;
    return host_.frameWithLivePreview(store.frames()[*index]);
}

// --- Highlight ----------------------------------------------------------------------------------

void CommentPressInteraction::updateHighlight(Point windowPoint) {
    if (!host_.annotationMode()) return;
    auto doc = host_.document();
    if (!doc) return;
    const Point world = host_.worldPoint(windowPoint);
    const auto frame = pageHit(world);
    if (!frame) {
        clearHighlight();
        return;
    }
    if (highlightFrameID_ && *highlightFrameID_ != frame->id) {
        bridge_.postToFrame(*highlightFrameID_, message({{"type", "vt-highlight-off"}}));
    }
    highlightFrameID_ = frame->id;
    const double scale = doc->workspace().viewport().scale;
    const Rect body = AnnotationPlacement::pageArea(*frame, scale);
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
    if (!host_.annotationMode() || host_.isModalPresented()) return false;
    auto doc = host_.document();
    if (!doc || doc->workspace().frames().empty()) return false;
    const Point world = host_.worldPoint(windowPoint);
    const auto frame = pageHit(world);
    if (!frame) return false;
    press_ = AnnotationPlacement::Press{
        frame->id, AnnotationPlacement::pageArea(*frame, doc->workspace().viewport().scale), world, world, false};
    return true;
}

bool CommentPressInteraction::drag(Point windowPoint) {
    if (!press_) return false;
    auto doc = host_.document();
    if (!doc) return false;
    if (press_->moveTo(host_.worldPoint(windowPoint), doc->workspace().viewport().scale)) clearHighlight();
    if (press_->isArea) host_.showAreaSelection(press_->rect());
    return true;
}

bool CommentPressInteraction::end(Point windowPoint) {
    if (!press_) return false;
    drag(windowPoint);
    const AnnotationPlacement::Press press = *press_;
    press_.reset();
    host_.showAreaSelection(std::nullopt);
    auto doc = host_.document();
    if (!doc) return true;
    for (const auto& frame : doc->workspace().frames()) {
        if (frame.id != press.frameId) continue;
        editing_.startPinDraft(host_.frameWithLivePreview(frame), AnnotationPlacement::placementOf(press));
        break;
    }
    return true;
}

void CommentPressInteraction::cancel() {
    press_.reset();
    host_.showAreaSelection(std::nullopt);
}

} // namespace vantora

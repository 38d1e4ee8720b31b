// The canvas's commands that the project window, its menus and the tests name, each done by the
// feature object that owns it (those that fit on one line are defined in CanvasHost.hpp).

#include "canvas/CanvasHost.hpp"

namespace vantora {

bool CanvasHost::spawnImageFrames(const std::vector<JSONObject>& items, std::optional<Point> center,
                                  std::optional<std::string> label) {
    return addFrames_.spawnImageFrames(items, center, std::move(label));
}

void CanvasHost::beginFrameResize(const std::string& id, const std::string& mode, Point client) {
    frameDrag_.beginResize(id, mode, client);
}

void CanvasHost::applyFrameSizePreset(const std::string& id, const std::string& preset) {
    frameCommands_.applySizePreset(id, preset);
}

const std::unordered_set<std::string>& CanvasHost::snapshotCapturesInProgress() const {
    return frameCommands_.capturesInProgress();
}

void CanvasHost::beginLinkDrag(const std::string& fromId, const std::string& side, double clientX, double clientY) {
    linkTool_.begin(fromId, side, {clientX, clientY});
}

void CanvasHost::finishSectionDraw(const std::optional<Rect>& worldRect, Point pressWorld) {
    sectionTool_.finishSectionDraw(worldRect, pressWorld);
}

void CanvasHost::beginSectionGesture(const std::string& id, std::optional<SectionEdge> edge, Point canvasPoint) {
    sectionTool_.begin(id, edge, canvasPoint);
}

void CanvasHost::selectSectionFromMenu(const std::string& id) {
    if (!id.empty()) sectionCommands_.selectFrames(id);
}

void CanvasHost::setSectionReferenceFromMenu(const std::vector<std::string>& represented) {
    sectionCommands_.setReference(represented);
}

std::vector<FrameModel> CanvasHost::arrangementTargets(FrameArrangement arrangement) const {
    return arrangement_.targets(arrangement);
}

const std::unordered_map<std::string, CommentEditing::PinDraft>& CanvasHost::pinDrafts() const {
    return commentEditing_.pinDrafts();
}

void CanvasHost::startPinDraft(const FrameModel& frame, const AnnotationPlacement::Placement& placement) {
    commentEditing_.startPinDraft(frame, placement);
}

} // namespace vantora

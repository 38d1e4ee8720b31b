/*
 * Locks the document for the length of one call and runs the store writes between the undo
 * manager's begin and end; moving and deleting frames both go through this path.
 */
#include "canvas/FrameWrites.hpp"

#include "model/VantoraDocument.hpp"

namespace vantora {

bool FrameWrites::group(const std::optional<std::string>& action, const std::function<void(WorkspaceStore&)>& writes) {
    auto doc = document_.lock();
    if (!doc) return false;
    UndoManager& undo = doc->undoManager();
    undo.beginUndoGrouping();
    writes(doc->workspace());
    // Named while the group is still open, so the name belongs to this group.
    if (action) undo.setActionName(*action);
    undo.endUndoGrouping();
    return true;
}

void FrameWrites::moveFrames(const std::vector<std::pair<std::string, Point>>& targets, const std::string& action) {
    // Returns before a group is opened, so an empty list leaves no empty undo step.
    if (targets.empty()) return;
    group(action, [&targets](WorkspaceStore& store) {
        for (const auto& [id, to] : targets) store.moveFrame(id, to);
    });
}

void FrameWrites::deleteFrames(const std::vector<std::string>& ids, const std::string& action) {
    if (ids.empty()) return;
    group(action, [&ids](WorkspaceStore& store) {
        for (const auto& id : ids) store.deleteFrame(id);
    });
}

} // namespace vantora

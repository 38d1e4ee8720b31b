#include "canvas/comments/CommentPinsPart.hpp"

#include "canvas/AnnotationPlacement.hpp"
#include "comments/AnnotationPanel.hpp"
#include "frames/NativeBridge.hpp"
#include "model/JSONValue.hpp"
#include "model/WorkspaceStore.hpp"

#include <algorithm>

namespace vantora {

namespace {

// The one frame whose pins a change to a single comment can alter (placing, editing, resolving
// or deleting it keeps its frame); nothing for any other change.
const std::string* frameOfTheOneComment(const WorkspaceMutation& mutation, const WorkspaceStore& store) {
    using M = WorkspaceMutation;
    if (const auto* created = mutation.as<M::AnnotationCreated>()) return &created->annotation.frameId;
    if (const auto* updated = mutation.as<M::AnnotationUpdated>()) return &updated->previous.frameId;
    if (const auto* deleted = mutation.as<M::AnnotationDeleted>()) return &deleted->annotation.frameId;
    if (const auto* toggled = mutation.as<M::AnnotationResolvedToggled>()) {
        for (const auto& annotation : store.annotations()) {
            if (annotation.id == toggled->id) return &annotation.frameId;
        }
    }
    return nullptr;
}

} // namespace

void CommentPinsPart::project(const WorkspaceStore& store) {
    // Changes that touch neither the comments nor which frames exist leave every pin as it is.
    if (const WorkspaceMutation* mutation = store.mutationInFlight()) {
        using Kind = WorkspaceMutation::Kind;
        switch (mutation->kind()) {
        case Kind::framesReordered:
        case Kind::frameMoved:
        case Kind::frameResized:
        case Kind::frameRenamed:
        case Kind::linkCreated:
        case Kind::linkDeleted:
        case Kind::linkBendsChanged:
        case Kind::imagesReplaced:
        case Kind::frameImageUpdated:
        case Kind::frameScreenRecipeChanged:
        case Kind::viewportChanged:
        case Kind::sectionsChanged:
        case Kind::projectMapChanged:
        case Kind::sectionCollapseChanged: return;
        default: break;
        }
        // A change to one comment alters at most its frame's pins, when every card got its pins
        // from the store as it was just before (the panel hid resolved ones then as it does now).
        const bool hidesResolved = panel_.hidesResolved();
        if (const std::string* frameId = frameOfTheOneComment(*mutation, store);
            frameId && projectedAll_ && hidesResolved == projectedHidingResolved_) {
            const auto& frames = store.frames();
            if (std::any_of(frames.begin(), frames.end(), [&](const FrameModel& frame) { return frame.id == *frameId; }))
                pushIfChanged(*frameId, AnnotationPlacement::pinsOfFrame(store.annotations(), *frameId, hidesResolved));
            return;
        }
    }
    projectedHidingResolved_ = panel_.hidesResolved();
    auto pins = AnnotationPlacement::pinsByFrame(store.annotations(), store.frames(), projectedHidingResolved_);
    for (auto& [frameId, list] : pins) pushIfChanged(frameId, std::move(list));
    projectedAll_ = true;
}

void CommentPinsPart::pushIfChanged(const std::string& frameId, std::vector<PinModel> pins) {
    // A card that already shows exactly these pins is left alone (most refreshes change no
    // comment); a new card has none yet and gets its list.
    const FramePins* shown = bridge_.frameManager().pins(frameId);
    if (shown && shown->pins == pins) return;
    bridge_.setFramePins(frameId, std::move(pins));
}

} // namespace vantora

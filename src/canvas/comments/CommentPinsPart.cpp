#include "canvas/comments/CommentPinsPart.hpp"

#include "canvas/AnnotationPlacement.hpp"
#include "comments/AnnotationPanel.hpp"
#include "frames/NativeBridge.hpp"
#include "model/WorkspaceStore.hpp"

namespace vantora {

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
    }
    auto pins = AnnotationPlacement::pinsByFrame(store.annotations(), store.frames(), panel_.hidesResolved());
    FrameManager& frames = bridge_.frameManager();
    for (auto& [frameId, list] : pins) {
        // A card that already shows exactly these pins is left alone (most refreshes change no
        // comment); a new card has none yet and gets its list.
        const FramePins* shown = frames.pins(frameId);
        if (shown && shown->pins == list) continue;
        bridge_.setFramePins(frameId, std::move(list));
    }
}

} // namespace vantora

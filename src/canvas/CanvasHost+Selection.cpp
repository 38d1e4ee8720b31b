// What the canvas itself shows of its selection, which CanvasSelection reports (the features
// listen for what they show: the links, the sections, the arrangement bar, the device commands),
// and a card's press and intents. The values and their rules are CanvasSelection's.
// A link is selected and hovered by the link tool (the link layer's delegate); the sidebar's rows
// ask selection/SidebarRequests.

#include "canvas/CanvasHost.hpp"

#include "canvas/frames/FrameDragInteraction.hpp"
#include "layers/FramesSidebar.hpp"

#include <unordered_set>

namespace vantora {

void CanvasHost::selectionDidChange(const std::vector<std::string>& previous) {
    // Only the cards whose selected state changed are repainted (a marquee sweep changes a few
    // per step, however many it holds).
    const std::unordered_set<std::string_view> before(previous.begin(), previous.end());
    const std::unordered_set<std::string_view> after(selection_.frameIDs().begin(), selection_.frameIDs().end());
    for (const auto& id : previous) {
        if (!after.contains(id)) bridge_.repaintFrameChrome(id);
    }
    for (const auto& id : selection_.frameIDs()) {
        if (!before.contains(id)) bridge_.repaintFrameChrome(id);
    }
    if (sidebar_) sidebar_->setSelectedFrameID(selection_.primaryFrameID());
    if (onFrameSelectionChanged) onFrameSelectionChanged();
}

void CanvasHost::selectFrame(const std::string& id) {
    // One press reaches here at most once, however many views forward it.
    if (!input_.takeSelectionPress()) return;
    const bool additive = input_.pressModifiers().additive();
    if (additive && selection_.isFrameSelected(id)) {
        frameDrag().noteAdditivePressOnSelected(id, input_.eventNumber().value_or(0));
    }
    selection_.click(id, additive);
    selection_.noteClicked(id);
}

void CanvasHost::frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) {
    // A click selects; the other intents go to the features that take them (the frame commands,
    // else the device commands). Moves, resizes and
    // link drags make no intent: the pointer routing runs them from the press on a card's grip
    // (FrameDragInteraction, LinkToolInteraction).
    switch (intent.kind) {
    case FrameCardIntent::Kind::select: selectFrame(id); break;
    default: events_.cardIntent(id, intent); break;
    }
}

} // namespace vantora

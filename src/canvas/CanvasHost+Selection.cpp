// The canvas's selection (frames, section, link) and its side effects on the views. The values
// and their rules are CanvasSelection's. A link is selected and hovered by the link tool (the link
// layer's delegate); the sidebar's rows ask selection/SidebarRequests.

#include "canvas/CanvasHost.hpp"

#include <unordered_set>

namespace vantora {

bool CanvasHost::isFrameSelected(std::string_view id) const { return selection_.isFrameSelected(id); }

void CanvasHost::setSelectedSectionID(std::optional<std::string> id) {
    if (selection_.setSectionID(std::move(id))) pushSectionsFromWorkspace();
}

void CanvasHost::setFrameSelection(const std::vector<std::string>& ids) {
    setSelectedSectionID(std::nullopt);
    auto doc = document();
    const std::vector<std::string> previous = selection_.setFrames(ids, doc ? &doc->workspace().frames() : nullptr);
    devices_.selectionChanged();
    updateArrangementBar();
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
    pushLinksFromWorkspace();
    pushSectionsFromWorkspace();
    if (onFrameSelectionChanged) onFrameSelectionChanged();
}

void CanvasHost::selectFrame(const std::string& id) {
    // One press reaches here at most once, however many views forward it.
    if (currentPointerEvent_ && currentPointerEvent_->press) {
        if (lastSelectionEvent_ == currentPointerEvent_->number) return;
        lastSelectionEvent_ = currentPointerEvent_->number;
    }
    const bool additive = pressModifiers().additive();
    if (additive && selection_.isFrameSelected(id)) {
        frameDrag_.noteAdditivePressOnSelected(id, currentPointerEvent_ ? currentPointerEvent_->number : 0);
    }
    selectFrame(id, additive);
}

void CanvasHost::selectFrame(const std::string& id, bool additive) {
    std::vector<std::string> next = selection_.framesAfterClick(id, additive);
    if (next != selection_.frameIDs()) setFrameSelection(next);
}

void CanvasHost::frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) {
    // Frame commands are the canvas's own (CanvasHost+Commands.cpp); links through the link hooks.
    using Kind = FrameCardIntent::Kind;
    switch (intent.kind) {
    case Kind::select: selectFrame(id); break;
    case Kind::dragStart: beginFrameDrag(id, {intent.clientX, intent.clientY}); break;
    case Kind::dragMove: updateFrameDrag({intent.clientX, intent.clientY}, true); break;
    case Kind::dragEnd: endFrameDrag(); break;
    case Kind::resizeStart: beginFrameResize(id, intent.text, {intent.clientX, intent.clientY}); break;
    case Kind::resizeMove: updateFrameResize({intent.clientX, intent.clientY}); break;
    case Kind::resizeEnd: endFrameResize(); break;
    default:
        if (!performFrameCommand(id, intent)) gestureHooks_.frameCardIntent(id, intent);
        break;
    }
}

} // namespace vantora

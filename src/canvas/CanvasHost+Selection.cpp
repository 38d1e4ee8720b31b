// The canvas's selection (frames, section, link) and its side effects on the views. The values
// and their rules are CanvasSelection's. A link is selected and hovered by the link tool (the link
// layer's delegate); the sidebar's rows ask selection/SidebarRequests.

#include "canvas/CanvasHost.hpp"

#include <unordered_set>

namespace vantora {

void CanvasHost::setSelectedSectionID(std::optional<std::string> id) {
    if (selection_.setSectionID(std::move(id))) sections_.push();
}

void CanvasHost::setFrameSelection(const std::vector<std::string>& ids) {
    setSelectedSectionID(std::nullopt);
    lastClickedFrameID_.reset();
    auto doc = document();
    const std::vector<std::string> previous = selection_.setFrames(ids, doc ? &doc->workspace().frames() : nullptr);
    devices_.selectionChanged();
    arrangement_.updateBar();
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
    links_.push();
    sections_.push();
    if (onFrameSelectionChanged) onFrameSelectionChanged();
}

void CanvasHost::selectFrame(const std::string& id) {
    // One press reaches here at most once, however many views forward it.
    if (!input_.takeSelectionPress()) return;
    const bool additive = input_.pressModifiers().additive();
    if (additive && selection_.isFrameSelected(id)) {
        frameDrag_.noteAdditivePressOnSelected(id, input_.eventNumber().value_or(0));
    }
    selectFrame(id, additive);
    lastClickedFrameID_ = id;
}

std::optional<std::string> CanvasHost::keyFrameID() const {
    if (lastClickedFrameID_ && selection_.isFrameSelected(*lastClickedFrameID_)) return lastClickedFrameID_;
    return selection_.primaryFrameID();
}

void CanvasHost::selectFrame(const std::string& id, bool additive) {
    std::vector<std::string> next = selection_.framesAfterClick(id, additive);
    if (next != selection_.frameIDs()) setFrameSelection(next);
}

void CanvasHost::frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) {
    // Gestures first; then the frame commands, the device commands, and the link tool (a drag out of a handle).
    using Kind = FrameCardIntent::Kind;
    switch (intent.kind) {
    case Kind::select: selectFrame(id); break;
    case Kind::dragStart: frameDrag_.beginDrag(id, {intent.clientX, intent.clientY}); break;
    case Kind::dragMove: frameDrag_.updateDrag({intent.clientX, intent.clientY}, true); break;
    case Kind::dragEnd: frameDrag_.endDrag(); break;
    case Kind::resizeStart: frameDrag_.beginResize(id, intent.text, {intent.clientX, intent.clientY}); break;
    case Kind::resizeMove: frameDrag_.updateResize({intent.clientX, intent.clientY}); break;
    case Kind::resizeEnd: frameDrag_.endResize(); break;
    default:
        if (!frameCommands_.perform(id, intent) && !devices_.perform(id, intent)) {
            linkTool_.frameCardIntent(id, intent);
        }
        break;
    }
}

} // namespace vantora

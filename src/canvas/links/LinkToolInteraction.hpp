#pragma once
// The link tool: dragging a new link out of a card's handle. The interaction owns the running
// drag from the handle's press to the release: the rubber band follows the pointer, the card
// under it becomes the target (its chrome shows it), and the release over another card's side
// stores the new link. Cancelling (Escape, the window losing the focus) stores nothing and takes
// the band away. It also answers the routing's link questions (the link under a point, the
// links re-routed live while frames move) and deletes the selected link. The rules are
// LinkDragGesture's.

#include "canvas/CanvasGesturesHooks.hpp"
#include "canvas/CanvasInteraction.hpp"
#include "canvas/LinkDragGesture.hpp"

#include <optional>
#include <string>

namespace vantora {

class LinkLayerView;
class NativeBridge;

class LinkToolInteraction final : public CanvasInteraction, public CanvasGestureHook {
public:
    LinkToolInteraction(CanvasInteractionHost& host, LinkLayerView& layer, NativeBridge& bridge)
        : host_(host), layer_(layer), bridge_(bridge) {}

    // Client points as frame cards report them: window coordinates, origin bottom-left. `side`
    // is the handle's ("left", "right", "top", "bottom").
    void begin(const std::string& fromID, const std::string& side, Point client);
    void update(Point client);
    void end(Point client);
    bool isActive() const override { return state_.has_value(); }
    void cancel() override;
    // Draws the rubber band as the drag stands (nothing without one).
    void refreshPreview();
    const std::optional<LinkDragState>& state() const { return state_; }
    std::optional<std::string> targetID() const { return state_ ? state_->targetId : std::nullopt; }

    // CanvasGestureHook.
    bool frameCardIntent(const std::string& frameID, const FrameCardIntent& intent) override;
    std::optional<std::string> linkAt(Point canvas) const override;
    bool isLinkDragging() const override { return isActive(); }
    void updateLinkDrag(Point client) override { update(client); }
    void endLinkDrag(Point client) override { end(client); }
    void setLiveRouteFrames(const std::vector<std::string>& affectedFrameIDs) override;
    bool deleteSelectedLink() override;

private:
    CanvasInteractionHost& host_;
    LinkLayerView& layer_;
    NativeBridge& bridge_;
    std::optional<LinkDragState> state_;
};

} // namespace vantora

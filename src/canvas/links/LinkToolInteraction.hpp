#pragma once
// The link tool: dragging a new link out of a card's handle. The interaction owns the running
// drag from the handle's press to the release: the rubber band follows the pointer, the card
// under it becomes the target (its chrome shows it), and the release over another card's side
// stores the new link. Cancelling (Escape, the window losing the focus) stores nothing and takes
// the band away. It also answers the routing's link questions (the link under a point, the
// links re-routed live while frames move) and deletes the selected link. It is the link layer's
// delegate: a click selects a link, the pointer over one highlights it, a dragged bend is stored.
// The rules are LinkDragGesture's.

#include "canvas/CanvasInteraction.hpp"
#include "canvas/LinkDragGesture.hpp"
#include "frames/FrameCardIntent.hpp"
#include "layers/LinkLayerView.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantora {

class CanvasCoordinates;
class CanvasSelection;
class FrameDragInteraction;
class LinksPart;
class NativeBridge;
class VantoraDocument;

class LinkToolInteraction final : public CanvasInteraction, public LinkLayerViewDelegate {
public:
    // `part` pushes the links to the layer (after a new selection, hover or deletion).
    // All borrowed: `frameDrag` gives the live frames of a running drag or resize.
    LinkToolInteraction(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                        const CanvasCoordinates& coordinates, const FrameDragInteraction& frameDrag,
                        LinkLayerView& layer, NativeBridge& bridge, LinksPart& part)
        : document_(document), selection_(selection), coordinates_(coordinates), frameDrag_(frameDrag),
          layer_(layer), bridge_(bridge), part_(part) {}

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

    // A card's intent the canvas does not handle itself: a drag out of a link handle. True when
    // taken.
    bool frameCardIntent(const std::string& frameID, const FrameCardIntent& intent);
    // The link whose route passes under a canvas point.
    std::optional<std::string> linkAt(Point canvas) const;
    // The frames whose links are re-routed live while a drag or resize previews (none: every
    // link follows through the links push).
    void setLiveRouteFrames(const std::vector<std::string>& affectedFrameIDs);
    bool deleteSelectedLink();

    // CanvasInteraction: the drags and the release of a link drag (the release also reaches the
    // handle), the links as a region, and the Delete key for the selected link.
    bool drag(GestureRoute route, const PointerEvent& event) override;
    bool release(GestureRoute route, const PointerEvent& event) override;
    bool hasRegion(CanvasRegion region, Point canvas) const override {
        return region == CanvasRegion::link && linkAt(canvas).has_value();
    }
    bool key(CanvasKey key) override { return key == CanvasKey::deleteSelection && deleteSelectedLink(); }
    bool releaseGoesOn() const override { return isActive(); }

    // LinkLayerViewDelegate. A click on a link clears the frame selection and selects the link.
    void linkLayerDidClickLink(LinkLayerView& layer, const std::string& id) override;
    void linkLayerDidHoverLink(LinkLayerView& layer, const std::optional<std::string>& id) override;
    void linkLayerDidSetBends(LinkLayerView& layer, const std::optional<std::vector<double>>& bends,
                              const std::string& linkID) override;

private:
    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    const CanvasCoordinates& coordinates_;
    const FrameDragInteraction& frameDrag_;
    LinkLayerView& layer_;
    NativeBridge& bridge_;
    LinksPart& part_;
    std::optional<LinkDragState> state_;
};

} // namespace vantora

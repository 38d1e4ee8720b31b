#pragma once
// The link tool: dragging a new link out of a card's handle. The interaction owns the running
// drag from the press on the handle (a card grip of kind link, handed on by the pointer routing)
// to the release: the rubber band follows the pointer, the card under it becomes the target (its
// chrome shows it), and the release over another card's side stores the new link. Cancelling
// (Escape, the window losing the focus) stores nothing and takes the band away. It also answers the routing's link questions (the link under a point, the
// links re-routed live while frames move) and deletes the selected link. It is the link layer's
// delegate: a click selects a link, the pointer over one highlights it, a dragged bend is stored.
// The rules are LinkDragGesture's.

#include "canvas/CanvasInteraction.hpp"
#include "canvas/LinkDragGesture.hpp"
#include "layers/LinkLayerView.hpp"

#include <memory>
#include <optional>
#include <string>

namespace vantora {

class CanvasCoordinates;
class CanvasSelection;
class CardGrips;
class LiveFramePositions;
class LinksPart;
class NativeBridge;
class VantoraDocument;

class LinkToolInteraction final : public CanvasInteraction, public LinkLayerViewDelegate {
public:
    // `part` pushes the links to the layer (after a new selection, hover or deletion).
    // All borrowed: `positions` gives the live frames of a running drag or resize; `grips`
    // tells a link handle under the pointer.
    LinkToolInteraction(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                        const CanvasCoordinates& coordinates, const LiveFramePositions& positions,
                        const CardGrips& grips, LinkLayerView& layer, NativeBridge& bridge, LinksPart& part)
        : document_(document), selection_(selection), coordinates_(coordinates), positions_(positions),
          grips_(grips), layer_(layer), bridge_(bridge), part_(part) {}

    // Canvas points. `side` is the handle's ("left", "right", "top", "bottom").
    void begin(const std::string& fromID, const std::string& side, Point canvas);
    void update(Point canvas);
    void end(Point canvas);
    bool isActive() const override { return state_.has_value(); }
    void cancel() override;
    // Draws the rubber band as the drag stands (nothing without one).
    void refreshPreview();
    const std::optional<LinkDragState>& state() const { return state_; }
    std::optional<std::string> targetID() const { return state_ ? state_->targetId : std::nullopt; }

    // The link whose route passes under a canvas point.
    std::optional<std::string> linkAt(Point canvas) const;
    // The frames whose links are re-routed live while a drag or resize previews (none: every
    // link follows through the links push).
    void setLiveRouteFrames(const std::vector<std::string>& affectedFrameIDs);
    bool deleteSelectedLink();

    // CanvasInteraction: a press on a link handle (a card grip) starts a link drag, which gets
    // the drags and the release; the links and the link handles as regions; Escape cancels the
    // running drag and Delete deletes the selected link.
    bool press(GestureRoute route, const PointerEvent& event) override;
    bool drag(GestureRoute route, const PointerEvent& event) override;
    bool release(GestureRoute route, const PointerEvent& event) override;
    bool hasRegion(CanvasRegion region, Point canvas) const override;
    bool key(CanvasKey key) override;

    // LinkLayerViewDelegate. A click on a link clears the frame selection and selects the link.
    void linkLayerDidClickLink(LinkLayerView& layer, const std::string& id) override;
    void linkLayerDidHoverLink(LinkLayerView& layer, const std::optional<std::string>& id) override;
    void linkLayerDidSetBends(LinkLayerView& layer, const std::optional<std::vector<double>>& bends,
                              const std::string& linkID) override;

private:
    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    const CanvasCoordinates& coordinates_;
    const LiveFramePositions& positions_;
    const CardGrips& grips_;
    LinkLayerView& layer_;
    NativeBridge& bridge_;
    LinksPart& part_;
    std::optional<LinkDragState> state_;
};

} // namespace vantora

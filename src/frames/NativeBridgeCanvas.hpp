#pragma once
// What the page bridge and the frame manager need of the canvas that owns them, and of the
// layer their cards live in. The canvas (a higher library) implements both, so the frame views
// never include a canvas header. Main thread only.

#include "frames/FrameCardIntent.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Gtk {
class Widget;
}

namespace vantora {

// The canvas layer that holds the frame cards and their chrome hosts (FrameLayerView).
class FrameHostLayer {
public:
    virtual ~FrameHostLayer() = default;
    // Adds a card (or chrome host) on top of the layer; chrome hosts are then raised above
    // every card. The layer takes the widget (a managed widget belongs to it from then on).
    virtual void addCardView(Gtk::Widget& view) = 0;
    // Moves a child to the top of the layer, then raises the chrome hosts again.
    virtual void bringCardToFront(Gtk::Widget& view) = 0;
    // Brings the cards to the front in this order (the last ends topmost), as many
    // bringCardToFront calls would.
    virtual void bringCardsToFront(const std::vector<Gtk::Widget*>& cards) {
        for (Gtk::Widget* card : cards) bringCardToFront(*card);
    }
    // Removes a child; a managed widget is destroyed with it.
    virtual void removeCardView(Gtk::Widget& view) = 0;
    // The child's rectangle or stacking changed: lay the layer out again.
    virtual void cardGeometryChanged() = 0;
    // A card (with its chrome host) was taken off screen (no longer child-visible) or put back.
    virtual void cardOnScreenChanged(Gtk::Widget& card, bool onScreen) {
        (void)card;
        (void)onScreen;
    }
};

// The canvas as the bridge sees it (CanvasHost).
class NativeBridgeCanvas {
public:
    virtual ~NativeBridgeCanvas() = default;
    // Whether the canvas's frame selection holds the id.
    virtual bool isFrameSelected(std::string_view id) const = 0;
    // The frame under a running link drag, if any.
    virtual std::optional<std::string> linkDragTargetId() const = 0;
    // A card's request, from the frame manager's routing.
    virtual void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) = 0;
};

} // namespace vantora

#pragma once
// The card parts of the projection: one card per frame of the store, placed and dressed.
// - The card set: destroys, reloads and creates cards until there is one per frame (a big change
//   makes its cards a batch per frame, CardBatches), loads the image pages and restacks the
//   cards in store order (the first frame on top).
// - The placement: gives the cards on screen their rectangles and takes the others off screen;
//   a pan or zoom costs the cards on screen, not all cards (docs/design/canvas.md, "Cards off
//   screen").
// - The chrome: every card's baseline (number, title, source, address, live size, comment mode).
// What it needs of the canvas beyond the interaction host it asks through FrameCardsHost.

#include "canvas/CanvasProjection.hpp"
#include "canvas/frames/CardBatches.hpp"

#include <cstddef>
#include <string>
#include <unordered_set>
#include <vector>

namespace vantora {

class CanvasInteractionHost;
class CommentPinsPart;
class FrameLayerView;
class NativeBridge;
class WorkspaceStore;

class FrameCardsHost {
public:
    // Whether the canvas still projects the store (false once it is torn down).
    virtual bool isProjecting() const = 0;

protected:
    ~FrameCardsHost() = default;
};

class FrameCardsPart {
public:
    // `pins` show their comments on a batch of cards made after the refresh that wanted them.
    FrameCardsPart(const CanvasInteractionHost& host, FrameCardsHost& cards, NativeBridge& bridge,
                   FrameLayerView& layer, CommentPinsPart& pins)
        : host_(host), cards_(cards), bridge_(bridge), layer_(layer), pins_(pins) {}

    // The card set (destroy, reload, create), the image pages and the stacking.
    void projectCardSet(const WorkspaceStore& store);
    // Gives the cards on screen their rectangles and takes the others off screen.
    // `framesChanged`: the store's frames may have changed since the last placement (a full
    // refresh).
    void placeCards(bool framesChanged);
    // Every card's baseline chrome: number, title, source, address, live size, comment mode.
    void pushChrome(const WorkspaceStore& store);
    // The canvas tears down: its cards are gone, none waits.
    void clear();

    const CanvasProjection::CardBookkeeping& bookkeeping() const { return bookkeeping_; }
    // Cards of the store not made yet.
    std::size_t cardsWaiting() const { return cardBatches_.waitingCount(); }
    // Cards given a rectangle by the last placement (on screen, or all).
    int cardsPlaced() const { return cardsPlaced_; }

private:
    void refreshCardSet(const std::vector<FrameModel>& frames, const ViewportModel& viewport);
    CanvasProjection::CardSetPlan reconcileCards(const std::vector<FrameModel>& frames, const ViewportModel& viewport);
    void loadImagePages(const std::vector<FrameModel>& frames, const CanvasProjection::CardSetPlan& plan);
    void restackCards(const std::vector<FrameModel>& frames);
    // The next batch of waiting cards, with what the refresh gives every card.
    void makeWaitingCards();

    const CanvasInteractionHost& host_;
    FrameCardsHost& cards_;
    NativeBridge& bridge_;
    FrameLayerView& layer_;
    CommentPinsPart& pins_;

    CanvasProjection::CardBookkeeping bookkeeping_;
    CardBatches cardBatches_;
    // The cards off screen are left alone on a pan or zoom: the index finds those on screen.
    CanvasProjection::CardSpatialIndex cardIndex_;
    std::unordered_set<std::string> cardsOnScreen_;  // when culling: the cards placed on screen
    bool culling_ = false;                           // the last placement left cards off screen
    std::vector<std::size_t> visibleScratch_;
    int cardsPlaced_ = 0;
};

} // namespace vantora

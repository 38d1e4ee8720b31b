#pragma once
// The card parts of the projection: one card per frame of the store, placed and dressed.
// - The card set: destroys, reloads and creates cards until there is one per frame (a big change
//   makes its cards a batch per frame, CardBatches), loads the image pages and restacks the
//   cards in store order (the first frame on top).
// - The placement: gives the cards on screen their rectangles and takes the others off screen;
//   a pan or zoom costs the cards on screen, not all cards (docs/design/canvas.md, "Cards off
//   screen"). The cards nearest the screen, within a band and a bound, stay shown as well.
// - The chrome: every card's baseline (number, title, source, address, live size, comment mode).

#include "canvas/CanvasProjection.hpp"
#include "canvas/frames/CardBatches.hpp"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace vantora {

class CanvasInputState;
class CommentPinsPart;
class LiveFramePositions;
class FrameLayerView;
class NativeBridge;
class VantoraDocument;
class WorkspaceStore;

class FrameCardsPart {
public:
    // All borrowed. `positions` gives the cards as a running drag or resize shows them; `pins`
    // show their comments on a batch of cards made after the refresh that wanted them.
    FrameCardsPart(const std::weak_ptr<VantoraDocument>& document, const CanvasInputState& input,
                   const LiveFramePositions& positions, NativeBridge& bridge, FrameLayerView& layer,
                   CommentPinsPart& pins)
        : document_(document), input_(input), positions_(positions), bridge_(bridge), layer_(layer), pins_(pins) {}

    // The card set (destroy, reload, create), the image pages and the stacking.
    void projectCardSet(const WorkspaceStore& store);
    // Gives the cards on screen their rectangles and takes the others off screen.
    // `framesChanged`: the store's frames may have changed since the last placement (a full
    // refresh).
    void placeCards(bool framesChanged);
    // A pan or zoom shown before it is written (`shown`; the layer moves the cards placed for
    // the store's viewport): the cards that come on screen in it are placed for the store's
    // viewport and shown; none is taken off screen until the store has the viewport.
    void placeCardsForPreview(const ViewportModel& shown);
    // A frame that a running drag or resize shows at `live` (its rectangle as the gesture has
    // it): its card is placed there and shown, unless the card is off screen and stays
    // off screen there, where it is left as it is (the placement after the gesture gives it the
    // store's place). `screen` is previewScreen()'s answer for this preview step. So a drag of
    // many cards neither shows nor, at its release, hides again the cards it moves beside the
    // screen.
    void placePreviewedCard(const FrameModel& frame, const Rect& live, const std::optional<Rect>& screen);
    // The world rectangle within which a previewed card is shown: the screen with its culling
    // margin; nothing while every card is placed (no culling).
    std::optional<Rect> previewScreen() const;
    // Every card's baseline chrome: number, title, source, address, live size, comment mode.
    void pushChrome(const WorkspaceStore& store);
    // The canvas tears down: its cards are gone, none waits (a batch asked for is dropped).
    void clear();

    const CanvasProjection::CardBookkeeping& bookkeeping() const { return bookkeeping_; }
    // Cards of the store not made yet.
    std::size_t cardsWaiting() const { return cardBatches_.waitingCount(); }
    // Cards given a rectangle by the last placement (on screen, or all).
    int cardsPlaced() const { return cardsPlaced_; }
    // Of those, the cards off screen kept shown because they lie near it.
    int cardsNear() const { return cardsNear_; }

private:
    void refreshCardSet(const std::vector<FrameModel>& frames, const ViewportModel& viewport);
    CanvasProjection::CardSetPlan reconcileCards(const std::vector<FrameModel>& frames, const ViewportModel& viewport);
    void loadImagePages(const std::vector<FrameModel>& frames, const CanvasProjection::CardSetPlan& plan);
    void restackCards(const std::vector<FrameModel>& frames);
    // The next batch of waiting cards, with what the refresh gives every card.
    void makeWaitingCards();

    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasInputState& input_;
    const LiveFramePositions& positions_;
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
    int cardsNear_ = 0;
    double placedScale_ = 0;  // the viewport's scale at the last placement with culling
};

} // namespace vantora

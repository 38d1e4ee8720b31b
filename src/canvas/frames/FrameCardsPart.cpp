#include "canvas/frames/FrameCardsPart.hpp"

#include "canvas/comments/CommentPinsPart.hpp"
#include "model/JSONValue.hpp"

#include "canvas/CanvasInputState.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "canvas/FrameLayerView.hpp"
#include "frames/CardGeometry.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/NativeBridge.hpp"
#include "model/FrameKind.hpp"
#include "model/WorkspaceStore.hpp"
#include "model/VantoraDocument.hpp"

#include <string_view>
#include <unordered_map>

namespace vantora {

namespace {

// How far past the layer's edges a card still counts as on screen, in points: its chrome host
// reaches 96 points around it (FrameCardLogic::chromeMargin).
constexpr double cullingMargin = 128;

// The cards kept shown beside the screen (CanvasProjection::nearCardsToKeep).
const CanvasProjection::NearCardLimits nearCardLimits{};

} // namespace

void FrameCardsPart::projectCardSet(const WorkspaceStore& store) { refreshCardSet(store.frames(), store.viewport()); }

void FrameCardsPart::pushChrome(const WorkspaceStore& store) {
    for (const auto& frame : store.frames()) {
        const Rect live = positions_.rectOf(frame);
        const auto snapshotSource = frame.extras.find("snapshotSourceURL");
        const std::string* source = snapshotSource == frame.extras.end() ? nullptr : snapshotSource->second.asString();
        bridge_.setFrameCardBaseline(frame.id, frame.num, frame.label, CanvasProjection::sourceLabel(frame), frame.url,
                                     live.width, live.height, input_.annotationMode, frameKind(frame), source && !source->empty());
    }
}

void FrameCardsPart::clear() {
    cardBatches_.clear();
    bookkeeping_.liveFrameIds.clear();
    bookkeeping_.liveFrameLoaders.clear();
    bookkeeping_.liveFrameImageURLs.clear();
}

void FrameCardsPart::refreshCardSet(const std::vector<FrameModel>& frames, const ViewportModel& viewport) {
    const CanvasProjection::CardSetPlan plan = reconcileCards(frames, viewport);
    loadImagePages(frames, plan);
    restackCards(frames);
}

// Destroys, reloads and creates cards until there is one per frame of the store.
CanvasProjection::CardSetPlan FrameCardsPart::reconcileCards(const std::vector<FrameModel>& frames,
                                                             const ViewportModel& viewport) {
    CanvasProjection::CardSetPlan plan = CanvasProjection::reconcileCardSet(frames, bookkeeping_);
    const double width = layer_.get_width(), height = layer_.get_height();
    std::optional<Rect> visible;
    if (width > 0 && height > 0) visible = CanvasProjection::visibleWorldRect(viewport, width, height, cullingMargin);
    const bool cardsWait = cardBatches_.limit(plan, bookkeeping_, frames, visible);
    if (!plan.empty()) {
        for (const auto& id : plan.destroy) bridge_.destroyFrameView(id);
        std::unordered_map<std::string_view, const FrameModel*> byId;
        if (!plan.reload.empty() || !plan.create.empty()) {
            byId.reserve(frames.size());
            for (const auto& frame : frames) byId.emplace(frame.id, &frame);
        }
        for (const auto& id : plan.reload) bridge_.frameManager().load(id, byId.at(id)->url);
        for (const auto& id : plan.create) {
            const FrameModel& frame = *byId.at(id);
            bridge_.createFrameView(frame.id, frame.url,
                                    CanvasProjection::screenRect(frame.x, frame.y, frame.w, frame.h, viewport),
                                    Size{frame.w, frame.h}, frameKind(frame));
        }
    }
    // Asked for after this batch's cards: the frame manager's count of cards made in this turn
    // is reset first.
    if (cardsWait) cardBatches_.scheduleNext(layer_, [this] { makeWaitingCards(); });
    return plan;
}

void FrameCardsPart::loadImagePages(const std::vector<FrameModel>& frames, const CanvasProjection::CardSetPlan& plan) {
    for (const FrameModel* frame : CanvasProjection::imagePagesToLoad(frames, plan, bookkeeping_)) {
        if (cardBatches_.isWaiting(frame->id)) continue;  // loaded when its card is made
        bridge_.loadImageInFrame(frame->id, frame->extras.at("imgUrl").sharedString());
    }
}

// The first frame on top (a no-op when the order is unchanged).
void FrameCardsPart::restackCards(const std::vector<FrameModel>& frames) {
    std::vector<std::string> order;
    order.reserve(frames.size());
    for (const auto& frame : frames) {
        if (!cardBatches_.isWaiting(frame.id)) order.push_back(frame.id);  // a new batch changes the order
    }
    bridge_.setFrameOrder(order);
}

void FrameCardsPart::makeWaitingCards() {
    auto doc = document_.lock();
    if (!doc) return;  // a tear-down drops the batch asked for (clear())
    const WorkspaceStore& store = doc->workspace();
    std::vector<std::string> waiting;
    waiting.reserve(cardBatches_.waitingCount());
    for (const auto& frame : store.frames()) {
        if (cardBatches_.isWaiting(frame.id)) waiting.push_back(frame.id);
    }
    refreshCardSet(store.frames(), store.viewport());
    // Cards that waited show at once, as held-back cards do: a batch fading in would render
    // each of its cards apart in every frame of the fade (software GL: hundreds of ms a frame).
    FrameManager& manager = bridge_.frameManager();
    for (const auto& id : waiting) {
        if (cardBatches_.isWaiting(id)) continue;
        if (FrameCardView* card = manager.card(id)) card->set_opacity(1);
    }
    placeCards(true);
    pushChrome(store);
    // The pins project after the cards' own parts: the new cards get theirs now.
    pins_.project(store);
}

void FrameCardsPart::placeCards(bool framesChanged) {
    auto doc = document_.lock();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    const ViewportModel& viewport = store.viewport();
    const auto& frames = store.frames();
    FrameManager& manager = bridge_.frameManager();
    manager.setViewport(viewport.scale, viewport.panX, viewport.panY);
    auto place = [&](const std::string& id, double x, double y, double w, double h) {
        bridge_.setFrameCardRect(id, CanvasProjection::screenRect(x, y, w, h, viewport), Size{w, h}, {});
        manager.setCardOnScreen(id);
    };

    // Without a size (not yet in a window) or while a gesture previews frames, every card is
    // placed, as the store (or the preview) has it.
    const double width = layer_.get_width(), height = layer_.get_height();
    if (width <= 0 || height <= 0 || positions_.isActive()) {
        for (const auto& frame : frames) {
            const Rect live = positions_.rectOf(frame);
            place(frame.id, live.x, live.y, frame.w, frame.h);
        }
        cardsPlaced_ = static_cast<int>(frames.size());
        cardsNear_ = 0;
        culling_ = false;
        cardsOnScreen_.clear();
        return;
    }

    if (framesChanged || cardIndex_.size() != frames.size()) cardIndex_.rebuild(frames);
    const Rect screen = CanvasProjection::visibleWorldRect(viewport, width, height, cullingMargin);
    cardIndex_.query(screen, visibleScratch_);
    std::unordered_set<std::string> onScreen;
    onScreen.reserve(visibleScratch_.size());
    for (std::size_t index : visibleScratch_) onScreen.insert(cardIndex_.entry(index).id);
    // The cards near the screen stay shown (nearest first, within the limits): a pan or zoom
    // that brings one on screen finds its page and its still texture drawn.
    // Not after a change of scale: each kept card would be laid out and drawn anew at the new
    // size (a zoom that rests now and then under load paid it for every one); they come with
    // the next placement at this scale.
    std::vector<std::size_t> nearScratch;
    const bool sameScale = placedScale_ == 0 || viewport.scale == placedScale_;
    placedScale_ = viewport.scale;
    if (sameScale) cardIndex_.query(CanvasProjection::nearBandWorldRect(screen, viewport, width, height), nearScratch);
    const std::vector<std::size_t> near =
        CanvasProjection::nearCardsToKeep(cardIndex_, nearScratch, screen, viewport, layer_.get_scale_factor(), nearCardLimits);
    for (std::size_t index : near) onScreen.insert(cardIndex_.entry(index).id);
    visibleScratch_.insert(visibleScratch_.end(), near.begin(), near.end());
    // A card that holds the focus stays on screen wherever it stands (taking it off would move
    // the focus and end a title edit).
    std::vector<std::size_t> keptScratch;

    if (framesChanged || !culling_) {
        // Every card: frames may have moved, come or gone while off screen.
        for (std::size_t i = 0; i < cardIndex_.size(); ++i) {
            const auto& entry = cardIndex_.entry(i);
            if (onScreen.contains(entry.id)) continue;
            if (manager.cardHoldsFocus(entry.id)) keptScratch.push_back(i);
            else manager.setCardOffScreen(entry.id, entry.x, entry.y, entry.w, entry.h);
        }
    } else {
        // Only the cards that leave the screen and its band.
        for (const auto& id : cardsOnScreen_) {
            if (onScreen.contains(id)) continue;
            if (auto index = cardIndex_.find(id)) {
                const auto& entry = cardIndex_.entry(*index);
                if (manager.cardHoldsFocus(id)) keptScratch.push_back(*index);
                else manager.setCardOffScreen(entry.id, entry.x, entry.y, entry.w, entry.h);
            }
        }
    }
    for (std::size_t index : keptScratch) onScreen.insert(cardIndex_.entry(index).id);
    visibleScratch_.insert(visibleScratch_.end(), keptScratch.begin(), keptScratch.end());
    for (std::size_t index : visibleScratch_) {
        const auto& entry = cardIndex_.entry(index);
        place(entry.id, entry.x, entry.y, entry.w, entry.h);
    }
    cardsPlaced_ = static_cast<int>(visibleScratch_.size());
    cardsNear_ = static_cast<int>(near.size());
    cardsOnScreen_ = std::move(onScreen);
    culling_ = true;
}

std::optional<Rect> FrameCardsPart::previewScreen() const {
    auto doc = document_.lock();
    const double width = layer_.get_width(), height = layer_.get_height();
    if (!doc || !culling_ || width <= 0 || height <= 0) return std::nullopt;
    return CanvasProjection::visibleWorldRect(doc->workspace().viewport(), width, height, cullingMargin);
}

void FrameCardsPart::placePreviewedCard(const FrameModel& frame, const Rect& live, const std::optional<Rect>& screen) {
    auto doc = document_.lock();
    if (!doc) return;
    if (screen && !cardsOnScreen_.contains(frame.id)) {
        // Touching edges count, as for the placement's index.
        const Rect card = CardGeometry::cardRect(live.x, live.y, live.width, live.height);
        const bool meets = card.x <= screen->x + screen->width && screen->x <= card.x + card.width &&
                           card.y <= screen->y + screen->height && screen->y <= card.y + card.height;
        if (!meets) return;
        cardsOnScreen_.insert(frame.id);
    }
    bridge_.setFrameCardRect(frame.id, CanvasProjection::screenRect(live.x, live.y, live.width, live.height, doc->workspace().viewport()),
                             Size{frame.w, frame.h}, {});
    bridge_.frameManager().setCardOnScreen(frame.id);
}

void FrameCardsPart::placeCardsForPreview(const ViewportModel& shown) {
    // Without culling every card is placed already.
    if (!culling_ || positions_.isActive()) return;
    auto doc = document_.lock();
    if (!doc) return;
    const WorkspaceStore& store = doc->workspace();
    const double width = layer_.get_width(), height = layer_.get_height();
    if (width <= 0 || height <= 0 || cardIndex_.size() != store.frames().size()) return;
    const ViewportModel& viewport = store.viewport();
    FrameManager& manager = bridge_.frameManager();
    cardIndex_.query(CanvasProjection::visibleWorldRect(shown, width, height, cullingMargin), visibleScratch_);
    for (std::size_t index : visibleScratch_) {
        const auto& entry = cardIndex_.entry(index);
        if (cardsOnScreen_.contains(entry.id)) continue;
        bridge_.setFrameCardRect(entry.id, CanvasProjection::screenRect(entry.x, entry.y, entry.w, entry.h, viewport),
                                 Size{entry.w, entry.h}, {});
        manager.setCardOnScreen(entry.id);
        cardsOnScreen_.insert(entry.id);
        ++cardsPlaced_;
    }
}

} // namespace vantora

/*
 * Runs one link drag as a single optional state: the press fills it, each pointer move replaces it
 * with what LinkDragGesture works out, and the release or a cancel empties it. The rubber band and
 * the target card's chrome are redrawn from that state, so it is always changed first and the
 * layer and the bridge are told afterwards. Cards are taken where LiveFramePositions shows them,
 * so a link can be drawn while frames are moving. Selecting, hovering and deleting links go
 * through the shared selection, followed by a push of the links part.
 */
#include "canvas/links/LinkToolInteraction.hpp"

#include "model/JSONValue.hpp"
#include "model/VantoraDocument.hpp"
#include "canvas/CanvasCoordinates.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/frames/CardGrips.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "canvas/links/LinksPart.hpp"
#include "frames/NativeBridge.hpp"
#include "layers/LinkLayerView.hpp"
#include "model/FrameModel.hpp"

#include <set>

namespace vantora {

std::optional<std::string> LinkToolInteraction::linkAt(Point canvas) const { return layer_.linkId(canvas); }

// Turns frame ids into link ids: a link counts when either of its ends is in the list. For the
// frames {A}, the links A to B and C to A are routed live and B to C is not. Without frames or a
// document the layer gets no set at all, which is different from the empty set it gets when the
// listed frames have no links.
void LinkToolInteraction::setLiveRouteFrames(const std::vector<std::string>& frames) {
    auto doc = document_.lock();
    if (frames.empty() || !doc) {
        layer_.setLiveRouteIDs(std::nullopt);
        return;
    }
    const std::set<std::string> moving(frames.begin(), frames.end());
    std::set<std::string> live;
    for (const auto& link : doc->workspace().links()) {
        if (moving.contains(link.fromId) || moving.contains(link.toId)) live.insert(link.id);
    }
    layer_.setLiveRouteIDs(std::move(live));
}

void LinkToolInteraction::begin(const std::string& fromID, const std::string& side, Point canvas) {
    auto doc = document_.lock();
    // A drag starts only from a frame the store has; otherwise the state stays as it was.
    if (!doc || !doc->workspace().frame(fromID)) return;
    state_ = LinkDragState{fromID, LinkDragGesture::sideFromHandle(side), coordinates_.worldPoint(canvas), {}, {}};
    selection_.clearLinks();
    refreshPreview();
}

void LinkToolInteraction::refreshPreview() {
    auto doc = document_.lock();
    // The source frame is looked up again on each refresh, so a frame deleted during the drag
    // takes its band away instead of leaving it at an old anchor.
    std::optional<FrameModel> source = state_ && doc ? doc->workspace().frame(state_->fromId) : std::nullopt;
    if (!source) {
        layer_.setPreview(std::nullopt);
        return;
    }
    // The anchor is computed on the frame as shown, so the band stays attached to a card that is
    // being moved or resized.
    const FrameModel live = positions_.frameOf(*source);
    layer_.setPreview(LinkPreview{frameAnchor(live, state_->fromSide), state_->fromSide, state_->currentWorld,
                                  state_->targetSide, state_->targetId.has_value()});
}

void LinkToolInteraction::update(Point canvas) {
    auto doc = document_.lock();
    if (!state_ || !doc) return;
    const Point world = coordinates_.worldPoint(canvas);
    const auto& frames = doc->workspace().frames();
    LinkDragState next;
    // The pointer has to hit cards where they are shown, not where the store has them. The whole
    // list is copied only while a move or resize runs; otherwise the store's list is used
    // directly.
    if (positions_.isActive()) {
        std::vector<FrameModel> live;
        live.reserve(frames.size());
        for (const auto& frame : frames) live.push_back(positions_.frameOf(frame));
        next = LinkDragGesture::follow(*state_, world, live);
    } else {
        next = LinkDragGesture::follow(*state_, world, frames);
    }
    // Kept before the state is replaced, because the card that loses the target needs a repaint
    // too.
    const auto previousTarget = state_->targetId;
    state_ = std::move(next);
    refreshPreview();
    // Going from card A to card B repaints both; moving about within B repaints neither. The state
    // already holds the new target here, so targetID() gives the new answer during the repaint.
    if (previousTarget != state_->targetId) {
        if (previousTarget) bridge_.repaintFrameChrome(*previousTarget);
        if (state_->targetId) bridge_.repaintFrameChrome(*state_->targetId);
    }
}

void LinkToolInteraction::end(Point canvas) {
    if (!state_) return;
    // The release point is applied first, so the target is the card under the release and not
    // under the last drag event.
    update(canvas);
    const LinkDragState state = std::move(*state_);
    // Emptied before the repaint below, so the former target is no longer reported by targetID().
    // Moving the value out does not empty the optional by itself.
    state_.reset();
    layer_.setPreview(std::nullopt);
    if (state.targetId) bridge_.repaintFrameChrome(*state.targetId);
    auto doc = document_.lock();
    // Nothing is stored when the release has no target card or side, or when it is over the card
    // the link came from.
    if (!state.targetId || !state.targetSide || *state.targetId == state.fromId || !doc) return;
    LinkModel link;
    link.id = LinkDragGesture::newLinkID();
    link.fromId = state.fromId;
    link.fromSide = state.fromSide;
    link.toId = *state.targetId;
    link.toSide = *state.targetSide;
    doc->workspace().createLink(link);
}

bool LinkToolInteraction::press(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::cardGrip) return false;
    const std::optional<CardGrip> grip = grips_.gripAt(event.canvas);
    if (!grip || grip->kind != CardGrip::Kind::link) return false;
    begin(grip->frameID, grip->side, event.canvas);
    return true;
}

bool LinkToolInteraction::drag(GestureRoute route, const PointerEvent& event) {
    // The press comes in on the cardGrip route, but the drags and the release that follow are
    // taken on the canvas route.
    if (route != GestureRoute::canvas) return false;
    update(event.canvas);
    return true;
}

bool LinkToolInteraction::release(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    end(event.canvas);
    return true;
}

bool LinkToolInteraction::hasRegion(CanvasRegion region, Point canvas) const {
    switch (region) {
    case CanvasRegion::link: return linkAt(canvas).has_value();
    case CanvasRegion::cardGrip: {
        const std::optional<CardGrip> grip = grips_.gripAt(canvas);
        return grip && grip->kind == CardGrip::Kind::link;
    }
    default: return false;
    }
}

bool LinkToolInteraction::key(CanvasKey key) {
    switch (key) {
    case CanvasKey::escape:
        // Escape is used up only while a link drag runs; otherwise it is left for others to
        // handle.
        if (!isActive()) return false;
        cancel();
        return true;
    case CanvasKey::deleteSelection: return deleteSelectedLink();
    default: return false;
    }
}

void LinkToolInteraction::cancel() {
    if (!state_) return;
    // Copied before the reset, since the card can drop its target look only once the state is
    // empty.
    const auto target = state_->targetId;
    state_.reset();
    layer_.setPreview(std::nullopt);
    if (target) bridge_.repaintFrameChrome(*target);
}

bool LinkToolInteraction::deleteSelectedLink() {
    const auto id = selection_.linkID();
    if (!id) return false;
    const std::string linkID = *id;
    // The selection lets go of the link before the store deletes it, so the selection does not
    // name a missing link when the store changes.
    selection_.clearLinks();
    if (auto doc = document_.lock()) doc->workspace().deleteLink(linkID);
    part_.push();
    return true;
}

// --- The link layer -------------------------------------------------------------------------

void LinkToolInteraction::linkLayerDidClickLink(LinkLayerView&, const std::string& id) {
    // Frames and a link are not selected together: the frames are dropped first, and only when
    // there are some.
    if (!selection_.frameIDs().empty()) selection_.selectFrames({});
    if (selection_.selectLink(id)) part_.push();
}

void LinkToolInteraction::linkLayerDidHoverLink(LinkLayerView&, const std::optional<std::string>& id) {
    if (selection_.hoverLink(id)) part_.push();
}

void LinkToolInteraction::linkLayerDidSetBends(LinkLayerView&, const std::optional<std::vector<double>>& bends,
                                               const std::string& linkID) {
    if (auto doc = document_.lock()) doc->workspace().setLinkBends(linkID, bends);
}

} // namespace vantora

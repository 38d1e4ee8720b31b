/*
 * Runs the move and the resize of frames from press to release. A press on a card's grip begins
 * one of the two; the steps that follow change only `positions_` and ask the clock for a preview,
 * and the store is written once, at the end. Both ends empty the gesture's state and the live
 * positions before that write, so the preview no longer covers the stored values. While a gesture
 * runs, `previewedFrames` tells which frames it shows.
 */
#include "canvas/frames/FrameDragInteraction.hpp"

#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/FrameWrites.hpp"
#include "canvas/GesturePreviewClock.hpp"
#include "canvas/HandCursor.hpp"
#include "canvas/frames/LiveFramePositions.hpp"
#include "frames/FrameSnapGuideView.hpp"
#include "model/VantoraDocument.hpp"

namespace vantora {

// --- Frame drag -----------------------------------------------------------------------------

void FrameDragInteraction::beginDrag(const std::string& id, Point canvas) {
    auto doc = document_.lock();
    if (!doc || !doc->workspace().frame(id)) return;
    bool deselectOnClick = false;
    const auto press = input_.eventNumber();
    // The pending pair names a frame and the number of a press. If it matches this press and the
    // frame is not selected, the frame is selected again so that it moves with the others, and
    // `deselectOnClick` lets `endDrag` undo this when nothing moved: A, C becomes A, C, B and,
    // after a plain click, A, C again.
    if (!selection_.isFrameSelected(id) && pendingAdditiveDeselect_ && pendingAdditiveDeselect_->first == id &&
        press && pendingAdditiveDeselect_->second == *press) {
        std::vector<std::string> ids = selection_.frameIDs();
        ids.push_back(id);
        selection_.selectFrames(ids);
        deselectOnClick = true;
    }
    // Dropped whether it matched or not, so it counts for one press only.
    pendingAdditiveDeselect_.reset();
    snapScene_.reset();
    previewedAt_.clear();
    drag_ = CanvasGestures::beginFrameDrag(id, canvas, doc->workspace().frames(),
                                           selection_.frameIDs(), deselectOnClick);
    if (!drag_) return;
    positions_.beginMove({drag_->order.begin(), drag_->order.end()});
    cursor_.update();
}

void FrameDragInteraction::updateDrag(Point canvas, bool snap) {
    auto doc = document_.lock();
    if (!drag_ || !doc) return;
    const WorkspaceStore& store = doc->workspace();
    // Built at the first step and kept for the whole drag; `beginDrag` drops the previous one,
    // which belonged to other frames or places.
    if (!snapScene_) snapScene_ = CanvasGestures::snapScene(*drag_, store.frames());
    auto step = CanvasGestures::updateFrameDrag(*drag_, canvas, store.viewport().scale, *snapScene_,
                                                snap, input_.currentModifiers().alt);
    // Without a step, the places and guides of the last one stay.
    if (!step) return;
    drag_->currentX = step->current.x;
    drag_->currentY = step->current.y;
    positions_.moveBy(drag_->offset());
    guides_ = std::move(step->guides);
    showGuides();
    cursor_.showClosed();
    clock_.schedulePreview();
}

// Ends the drag where the last step left it. The state is moved out first, so `drag_` is already
// empty when the store or the selection changes.
void FrameDragInteraction::endDrag() {
    if (!drag_) return;
    CanvasGestures::FrameDragState state = std::move(*drag_);
    drag_.reset();
    positions_.clear();
    cursor_.update();
    guides_.clear();
    showGuides();
    clock_.endPreview();
    if (!state.moved()) {
        if (state.deselectOnClick) {
            std::vector<std::string> ids;
            for (const auto& id : selection_.frameIDs()) {
                if (id != state.id) ids.push_back(id);
            }
            selection_.selectFrames(ids);
        }
        // No write follows a click, so the stored state is shown explicitly.
        showStore_();
        return;
    }
    writes_.moveFrames(CanvasGestures::frameDragTargets(state), "Move Frames");
}

// --- Frame resize ---------------------------------------------------------------------------

void FrameDragInteraction::beginResize(const std::string& id, const std::string& mode, Point canvas) {
    auto doc = document_.lock();
    if (!doc) return;
    auto frame = doc->workspace().frame(id);
    if (!frame) return;
    previewedAt_.clear();
    // The frame's size goes in twice, as the size at the start and as the current one, so a press
    // without a step leaves it unchanged.
    resize_ = CanvasGestures::FrameResizeState{id, mode, canvas, frame->w, frame->h, frame->w, frame->h};
    positions_.beginResize(id, Size{frame->w, frame->h});
}

void FrameDragInteraction::updateResize(Point canvas) {
    auto doc = document_.lock();
    if (!resize_ || !doc) return;
    auto size = CanvasGestures::resizedSize(*resize_, canvas, doc->workspace().viewport().scale);
    if (!size) return;
    resize_->currentW = size->width;
    resize_->currentH = size->height;
    positions_.resizeTo(*size);
    clock_.schedulePreview();
}

// Like `endDrag`: state and live size are cleared first, then either the stored state is shown
// again or the new size is written.
void FrameDragInteraction::endResize() {
    if (!resize_) return;
    CanvasGestures::FrameResizeState state = std::move(*resize_);
    resize_.reset();
    positions_.clear();
    clock_.endPreview();
    if (!state.resized()) {
        showStore_();
        return;
    }
    if (auto doc = document_.lock()) doc->workspace().resizeFrame(state.id, Size{state.currentW, state.currentH});
}

// --- Cancelling and the live preview --------------------------------------------------------

// Nothing without a document: no guide was shown then.
void FrameDragInteraction::showGuides() {
    if (auto doc = document_.lock()) guideView_.show(guides_, doc->workspace().viewport());
}

// Clears the state only and shows nothing; `cancel` does the showing afterwards.
void FrameDragInteraction::drop() {
    drag_.reset();
    resize_.reset();
    positions_.clear();
    guides_.clear();
    previewedAt_.clear();
}

bool FrameDragInteraction::press(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::cardGrip || !hasRegion(CanvasRegion::cardGrip, event.canvas)) return false;
    const std::optional<CardGrip> grip = grips_.pressGrip(event.canvas, event.time);
    if (!grip) return true;  // the card took the press itself
    if (grip->kind == CardGrip::Kind::move) beginDrag(grip->frameID, event.canvas);
    else beginResize(grip->frameID, grip->resizeMode, event.canvas);
    return true;
}

bool FrameDragInteraction::key(CanvasKey key) {
    if (key != CanvasKey::escape || !isActive()) return false;
    // Both are called because each returns at once when its own gesture is not running.
    endDrag();
    endResize();
    return true;
}

bool FrameDragInteraction::drag(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    if (drag_) updateDrag(event.canvas, true);
    else updateResize(event.canvas);
    return true;
}

bool FrameDragInteraction::release(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    if (drag_) {
        // One last step at the release point, so the end uses where the pointer was let go and not
        // the last drag event.
        updateDrag(event.canvas, true);
        endDrag();
    } else {
        updateResize(event.canvas);
        endResize();
    }
    return true;
}

// Writes nothing. `drop` comes first, so the guides are shown from an empty list and the cards
// from the store.
void FrameDragInteraction::cancel() {
    if (!isActive()) return;
    drop();
    clock_.endPreview();
    showGuides();
    showStore_();
    cursor_.update();
}

// The pointers lead into `frames` and hold only while that vector is unchanged.
std::vector<const FrameModel*> FrameDragInteraction::previewedFrames(const std::vector<FrameModel>& frames) {
    std::vector<const FrameModel*> found;
    const std::size_t wanted = drag_ ? drag_->order.size() : resize_ ? 1 : 0;
    if (wanted == 0) {
        previewedAt_.clear();
        return found;
    }
    found.reserve(wanted);
    // The indexes found last time are tried first, which avoids a walk over all frames at each
    // preview. One mismatch discards them: with "a" cached at 2, a frame inserted before it moves
    // "a" to 3, the id at 2 differs, and the full search below runs and stores 3.
    if (previewedAt_.size() == wanted) {
        for (const auto& [at, id] : previewedAt_) {
            if (at >= frames.size() || frames[at].id != id || !isPreviewed(id)) break;
            found.push_back(&frames[at]);
        }
        if (found.size() == wanted) return found;
        found.clear();
    }
    previewedAt_.clear();
    for (std::size_t at = 0; at < frames.size(); ++at) {
        if (!isPreviewed(frames[at].id)) continue;
        found.push_back(&frames[at]);
        previewedAt_.emplace_back(at, frames[at].id);
    }
    return found;
}

FrameModel FrameDragInteraction::withLivePreview(const FrameModel& frame) const { return positions_.frameOf(frame); }

} // namespace vantora

#pragma once
// Moving and resizing frames on the canvas: a card's header or image page (or a section's
// members) drags the selected frames, a card's resize grip resizes one. The cards' grips are
// this interaction's region: the pointer routing offers it the press on one (the card is
// selected and takes the focus), then the drags and the release. It owns the running gesture
// from the press to the release; the cards follow it in a live preview paced by the frame
// clock, and the store is written once, at the end (one undo group "Move Frames", or the new
// size). Escape ends the gesture where it stands; cancelling (the window losing the focus)
// writes nothing and puts the cards back. The arithmetic (offsets, snapping, sizes) is
// CanvasGestures's. Where the cards stand mid-gesture it writes to the canvas's
// LiveFramePositions, which the cards, links and tools read.

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasInteraction.hpp"
#include "canvas/frames/CardGrips.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantora {

class CanvasInputState;
class CanvasSelection;
class FrameSnapGuideView;
class FrameWrites;
class GesturePreviewClock;
class HandCursor;
class LiveFramePositions;
class VantoraDocument;

class FrameDragInteraction final : public CanvasInteraction {
public:
    // All borrowed. `grips` finds the cards' grips and hands them their presses, `clock` paces
    // the live preview, `positions` gets where the running gesture shows the frames, `writes`
    // stores a move, `guides` shows the snap guides; `showStore` brings every view back into line
    // with the store (a gesture that wrote nothing).
    FrameDragInteraction(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                         const CanvasInputState& input, CardGrips& grips, GesturePreviewClock& clock,
                         LiveFramePositions& positions, FrameWrites& writes, HandCursor& cursor,
                         FrameSnapGuideView& guides, std::function<void()> showStore)
        : document_(document), selection_(selection), input_(input), grips_(grips), clock_(clock),
          positions_(positions), writes_(writes), cursor_(cursor), guideView_(guides), showStore_(std::move(showStore)) {}

    // A Shift or Ctrl press on a frame that is already selected: it is deselected by the click
    // unless the same press turns into a drag (then it moves with the others).
    void noteAdditivePressOnSelected(const std::string& id, std::uint64_t pressNumber) {
        pendingAdditiveDeselect_ = std::make_pair(id, pressNumber);
    }

    // Canvas points (PointerEvent::canvas, origin the canvas's top-left), as the routing
    // computed them for the event: used as they are.
    void beginDrag(const std::string& id, Point canvas);
    void updateDrag(Point canvas, bool snap);
    void endDrag();
    void beginResize(const std::string& id, const std::string& mode, Point canvas);
    void updateResize(Point canvas);
    void endResize();

    bool isActive() const override { return drag_.has_value() || resize_.has_value(); }
    bool isDragging() const { return drag_.has_value(); }
    // Drops the gesture, then shows the store again.
    void cancel() override;
    // CanvasInteraction: a press on a card's grip begins a move or resize; the routing's drags
    // and release (a release applies the last position once more before ending); Escape ends
    // the gesture where it stands. The grips are its region.
    bool press(GestureRoute route, const PointerEvent& event) override;
    bool drag(GestureRoute route, const PointerEvent& event) override;
    bool release(GestureRoute route, const PointerEvent& event) override;
    bool key(CanvasKey key) override;
    // The grips that move or resize (a link handle's is the link tool's).
    bool hasRegion(CanvasRegion region, Point canvas) const override {
        if (region != CanvasRegion::cardGrip) return false;
        const std::optional<CardGrip> grip = grips_.gripAt(canvas);
        return grip && grip->kind != CardGrip::Kind::link;
    }
    // Drops the gesture's state and guides only (the caller refreshes).
    void drop();
    void storeChanged() override {  // a running drag snaps against the store as it is now
        snapScene_.reset();
        previewedAt_.clear();
    }

    // The frame as the running gesture shows it (unchanged without one): LiveFramePositions's
    // answer, for tests and benchmarks that hold the drag.
    FrameModel withLivePreview(const FrameModel& frame) const;
    bool isPreviewed(const std::string& id) const {
        return (drag_ && drag_->isDragged(id)) || (resize_ && resize_->id == id);
    }
    // The store's frames that the running gesture previews (`frames` is the store's list). Each
    // preview tick asks; their places are remembered, so a tick costs the previewed frames, not a
    // pass over every frame of the store.
    std::vector<const FrameModel*> previewedFrames(const std::vector<FrameModel>& frames);
    const std::optional<CanvasGestures::FrameDragState>& dragState() const { return drag_; }
    const std::optional<CanvasGestures::FrameResizeState>& resizeState() const { return resize_; }
    const std::vector<FrameSnapping::Guide>& snapGuides() const { return guides_; }

private:
    void showGuides();

    const std::weak_ptr<VantoraDocument>& document_;
    CanvasSelection& selection_;
    const CanvasInputState& input_;
    CardGrips& grips_;
    GesturePreviewClock& clock_;
    LiveFramePositions& positions_;
    FrameWrites& writes_;
    HandCursor& cursor_;
    FrameSnapGuideView& guideView_;
    std::function<void()> showStore_;
    std::optional<CanvasGestures::FrameDragState> drag_;
    std::optional<CanvasGestures::FrameResizeState> resize_;
    std::vector<FrameSnapping::Guide> guides_;
    std::optional<CanvasGestures::SnapScene> snapScene_;  // of the running drag; dropped when the store changes
    std::optional<std::pair<std::string, std::uint64_t>> pendingAdditiveDeselect_;
    // Where the previewed frames were in the store's list when last looked up (checked by id
    // before use; looked up again when any is no longer there).
    std::vector<std::pair<std::size_t, std::string>> previewedAt_;
};

} // namespace vantora

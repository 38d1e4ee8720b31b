#pragma once
// Panning the canvas by dragging with the hand tool (Space held, or the dock's pan lock). The
// interaction owns the drag from the press to the release; each step queues the panned
// viewport, which the canvas writes at most once per frame-clock tick.

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasInteraction.hpp"

#include <memory>
#include <optional>

namespace vantora {

class GesturePreviewClock;
class HandCursor;
class VantoraDocument;

class PanInteraction final : public CanvasInteraction {
public:
    // All borrowed: `clock` writes the panned viewport once per tick.
    PanInteraction(const std::weak_ptr<VantoraDocument>& document, GesturePreviewClock& clock, HandCursor& cursor)
        : document_(document), clock_(clock), cursor_(cursor) {}

    // Window points. begin() is false when a pan already runs or there is no document.
    bool begin(Point window);
    void update(Point window);
    void end();
    void cancel() override { end(); }  // what was panned stays: a pan has nothing to undo
    bool isActive() const override { return state_.has_value(); }
    // CanvasInteraction: the hand tool's press starts a pan; it waits for its release when the
    // focus goes.
    bool press(GestureRoute route, const PointerEvent& event) override {
        return route == GestureRoute::handTool && begin(event.window);
    }
    bool drag(GestureRoute route, const PointerEvent& event) override;
    bool release(GestureRoute route, const PointerEvent& event) override;
    bool outlastsFocusLoss() const override { return true; }
    const std::optional<CanvasGestures::PanDragState>& state() const { return state_; }
    // Drops the state only (the canvas is going).
    void drop() { state_.reset(); }

private:
    const std::weak_ptr<VantoraDocument>& document_;
    GesturePreviewClock& clock_;
    HandCursor& cursor_;
    std::optional<CanvasGestures::PanDragState> state_;
};

} // namespace vantora

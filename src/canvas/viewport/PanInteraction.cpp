/*
 * Pans from a fixed starting state: begin() records the press point and the pan at that moment,
 * and each update() works out the viewport from them and queues it, so steps do not add up errors.
 * The state also marks the pan as running, so a second begin() is refused until end() clears it.
 */
#include "canvas/viewport/PanInteraction.hpp"

#include "canvas/GesturePreviewClock.hpp"
#include "canvas/HandCursor.hpp"
#include "model/VantoraDocument.hpp"

namespace vantora {

bool PanInteraction::begin(Point window) {
    auto doc = document_.lock();
    if (state_ || !doc) return false;
    const ViewportModel& viewport = doc->workspace().viewport();
    state_ = CanvasGestures::PanDragState{window, viewport.panX, viewport.panY};
    cursor_.update();
    return true;
}

void PanInteraction::update(Point window) {
    auto doc = document_.lock();
    if (!state_ || !doc) return;
    clock_.queueViewport(CanvasGestures::pannedViewport(*state_, window, clock_.baseViewport(doc->workspace().viewport())));
    cursor_.showClosed();
}

void PanInteraction::end() {
    state_.reset();
    cursor_.update();
}

// Drags and the release are taken on the canvas route, though the press is taken on the handTool
// route.
bool PanInteraction::drag(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    update(event.window);
    return true;
}

bool PanInteraction::release(GestureRoute route, const PointerEvent& /*event*/) {
    if (route != GestureRoute::canvas) return false;
    end();
    return true;
}

} // namespace vantora

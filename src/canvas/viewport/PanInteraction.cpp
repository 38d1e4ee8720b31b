#include "canvas/viewport/PanInteraction.hpp"

namespace vantora {

bool PanInteraction::begin(Point window) {
    auto doc = host_.document();
    if (state_ || !doc) return false;
    const ViewportModel& viewport = doc->workspace().viewport();
    state_ = CanvasGestures::PanDragState{window, viewport.panX, viewport.panY};
    host_.cursorNeedsUpdate();
    return true;
}

void PanInteraction::update(Point window) {
    auto doc = host_.document();
    if (!state_ || !doc) return;
    host_.queueViewport(CanvasGestures::pannedViewport(*state_, window, host_.gestureBaseViewport()));
    host_.showClosedHandCursor();
}

void PanInteraction::end() {
    state_.reset();
    host_.cursorNeedsUpdate();
}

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

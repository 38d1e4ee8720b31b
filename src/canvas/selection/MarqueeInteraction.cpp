#include "canvas/selection/MarqueeInteraction.hpp"

#include "canvas/CanvasGestures.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"

#include <utility>

namespace vantora {

void MarqueeInteraction::begin(Point canvas, bool additive) {
    const bool armed = sectionDrawArmed();
    start_ = canvas;
    base_ = additive || armed ? host_.selection().frameIDs() : std::vector<std::string>{};
    worldRect_.reset();
    if (!armed) host_.setFrameSelection(base_);
    view_.setRect(Rect{canvas.x, canvas.y, 0, 0});
}

void MarqueeInteraction::update(Point canvas) {
    if (!start_ || !host_.document()) return;
    // Drawn and matched at the next frame-clock tick, with the newest point.
    pending_ = canvas;
    host_.scheduleGesturePreview();
}

void MarqueeInteraction::applyPending() {
    if (auto pending = std::exchange(pending_, std::nullopt)) apply(*pending);
}

void MarqueeInteraction::apply(Point canvas) {
    auto doc = host_.document();
    if (!start_ || !doc) return;
    const Rect rect = CanvasGestures::normalizedRect(*start_, canvas);
    view_.setRect(rect);
    const WorkspaceStore& store = doc->workspace();
    worldRect_ = CanvasGestures::worldRect(rect, store.viewport());
    if (sectionDrawArmed()) return;
    std::vector<std::string> next =
        CanvasGestures::marqueeSelection(base_, CanvasGestures::marqueeHits(store.frames(), *worldRect_));
    if (next != host_.selection().frameIDs()) host_.setFrameSelection(next);
}

void MarqueeInteraction::end() {
    applyPending();
    host_.endGesturePreview();
    auto doc = host_.document();
    if (start_ && doc) {
        const Point press = CanvasGestures::worldPoint(*start_, doc->workspace().viewport());
        if (sectionDrawArmed()) {
            sectionTool_.finishDraw(worldRect_, press);
        } else if (CanvasGestures::isClick(worldRect_, doc->workspace().viewport().scale)) {
            host_.setSelectedSectionID(CanvasGestures::smallestSectionContaining(doc->workspace().sections(), press));
        }
    }
    reset();
}

bool MarqueeInteraction::sectionDrawArmed() const { return sectionTool_.isDrawArmed(); }

bool MarqueeInteraction::press(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    begin(event.canvas, event.modifiers.additive());
    return true;
}

bool MarqueeInteraction::drag(GestureRoute route, const PointerEvent& event) {
    if (route != GestureRoute::canvas) return false;
    update(event.canvas);
    return true;
}

bool MarqueeInteraction::release(GestureRoute route, const PointerEvent& /*event*/) {
    if (route != GestureRoute::canvas) return false;
    end();
    return true;
}

void MarqueeInteraction::cancel() {
    pending_.reset();
    host_.endGesturePreview();
    if (sectionDrawArmed()) {
        sectionTool_.setDrawArmed(false);
    } else if (start_) {
        host_.setFrameSelection(base_);
    }
    reset();
}

void MarqueeInteraction::reset() {
    start_.reset();
    base_.clear();
    worldRect_.reset();
    view_.setRect(std::nullopt);
}

} // namespace vantora

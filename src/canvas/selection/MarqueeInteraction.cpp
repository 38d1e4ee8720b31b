/*
 * Turns a press, its drags and its release into a frame selection, a new section or a click on a
 * section. A drag just records the newest point and asks the clock for a tick; applyPending then
 * draws the rectangle and matches the frames. The section tool's armed flag is read afresh at each
 * stage and decides whether the frame selection is touched.
 */
#include "canvas/selection/MarqueeInteraction.hpp"

#include "model/VantoraDocument.hpp"
#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/GesturePreviewClock.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"

#include <utility>

namespace vantora {

void MarqueeInteraction::begin(Point canvas, bool additive) {
    const bool armed = sectionDrawArmed();
    start_ = canvas;
    // An additive sweep starts from the selected frames, a plain one from none, which clears the
    // selection below. While the section tool is armed, the selection is left as it is.
    base_ = additive || armed ? selection_.frameIDs() : std::vector<std::string>{};
    worldRect_.reset();
    if (!armed) selection_.selectFrames(base_);
    view_.setRect(Rect{canvas.x, canvas.y, 0, 0});
}

void MarqueeInteraction::update(Point canvas) {
    if (!start_ || !document_.lock()) return;
    // Drawn and matched at the next frame-clock tick, with the newest point.
    pending_ = canvas;
    clock_.schedulePreview();
}

void MarqueeInteraction::applyPending() {
    if (auto pending = std::exchange(pending_, std::nullopt)) apply(*pending);
}

void MarqueeInteraction::apply(Point canvas) {
    auto doc = document_.lock();
    if (!start_ || !doc) return;
    const Rect rect = CanvasGestures::normalizedRect(*start_, canvas);
    view_.setRect(rect);
    const WorkspaceStore& store = doc->workspace();
    worldRect_ = CanvasGestures::worldRect(rect, store.viewport());
    if (sectionDrawArmed()) return;
    // Combines the hits with base_, not with the current selection, so a frame that the rectangle
    // has left again is not carried over from the tick before.
    std::vector<std::string> next =
        CanvasGestures::marqueeSelection(base_, CanvasGestures::marqueeHits(store.frames(), *worldRect_));
    // An unchanged result is not selected again on each tick.
    if (next != selection_.frameIDs()) selection_.selectFrames(next);
}

void MarqueeInteraction::end() {
    // Brings worldRect_ up to the last drag point before the sweep is judged below; without it, a
    // release that comes before the tick would use an older rectangle.
    applyPending();
    clock_.endPreview();
    auto doc = document_.lock();
    if (start_ && doc) {
        // The press point is converted before reset() clears start_. With no drag applied,
        // worldRect_ is still empty here and is passed on so.
        const Point press = CanvasGestures::worldPoint(*start_, doc->workspace().viewport());
        if (sectionDrawArmed()) {
            sectionTool_.finishDraw(worldRect_, press);
        } else if (CanvasGestures::isClick(worldRect_, doc->workspace().viewport().scale)) {
            selection_.selectSection(CanvasGestures::smallestSectionContaining(doc->workspace().sections(), press));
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
    // Dropped first, so that a later applyPending() finds no point to draw.
    pending_.reset();
    clock_.endPreview();
    if (sectionDrawArmed()) {
        sectionTool_.setDrawArmed(false);
    } else if (start_) {
        selection_.selectFrames(base_);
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

/*
 * Decides who gets a pointer event or key from the window state, the canvas modes and the regions
 * under the pointer. Scroll and magnify become a queued viewport right here. A press is offered to
 * the interactions in list order under a GestureRoute, and the later drags and release go only to
 * interactions that report isActive(). The order of the tests sets the priority between
 * overlapping regions. The handlers that return a bool give true when the event was taken.
 */
#include "canvas/CanvasGesturesRouting.hpp"

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasInteraction.hpp"

namespace vantora::CanvasGesturesRouting {

namespace {

bool passesSharedTests(const WindowState& window) {
    return window.sameWindow && !window.sheet && !window.mapShown && !window.libraryShown;
}

// The first interaction down the list that takes the press.
bool offerPress(CanvasRoutingTarget& canvas, GestureRoute route, const PointerEvent& event) {
    // List order is priority: interactions after the taker do not see the press.
    for (CanvasInteraction* interaction : canvas.interactions()) {
        if (interaction->press(route, event)) return true;
    }
    return false;
}

// A drag or release goes to the first running interaction that takes it.
bool offerRunning(CanvasRoutingTarget& canvas, GestureRoute route, const PointerEvent& event) {
    const bool release = event.kind == PointerEvent::Kind::release;
    for (CanvasInteraction* interaction : canvas.interactions()) {
        // Skipping idle interactions keeps a drag from reaching one whose press was never
        // accepted. An active one may still decline, and the search goes on.
        if (!interaction->isActive()) continue;
        if (release ? interaction->release(route, event) : interaction->drag(route, event)) return true;
    }
    return false;
}

} // namespace

bool handleCanvasGesture(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    if (event.kind != Kind::scroll && event.kind != Kind::magnify) return false;
    // These tests need no hit testing, so they come before the region lookups.
    if (!passesSharedTests(window) || !window.documentExists || canvas.routingModes().modal) return false;
    const Point p = event.canvas;
    if (canvas.hasRegion(CanvasRegion::commentsPanel, p) || canvas.hasRegion(CanvasRegion::dock, p) ||
        window.sidePane || !canvas.hasRegion(CanvasRegion::canvas, p)) {
        return false;
    }
    const ViewportModel base = canvas.gestureBaseViewport();
    if (event.kind == Kind::magnify) {
        // The magnification is a relative change: 0.1 multiplies the scale by 1.1.
        canvas.queueViewport(base.zoomed(1 + event.magnification, p.x, p.y));
        return true;
    }
    if (event.modifiers.control || event.modifiers.super) {
        // Up (a negative delta here) zooms in.
        canvas.queueViewport(CanvasGestures::scrollZoom(base, -event.dy, p));
        return true;
    }
    // Tested after the zoom branches, so a pinch or Ctrl+scroll over the selected page still zooms
    // the canvas.
    if (canvas.hasRegion(CanvasRegion::selectedPage, p)) return false;  // the page scrolls
    double dx = event.dx, dy = event.dy;
    // Shift turns a plain wheel sideways: (0, 10) becomes (10, 0). Precise devices, and events
    // that already have a horizontal part, are left as they are.
    if (!event.precise && event.modifiers.shift && dx == 0) {
        dx = dy;
        dy = 0;
    }
    // Scrolling down shows what lies below: the canvas moves up.
    canvas.queueViewport(base.panned(-dx, -dy));
    return true;
}

// Returns nothing, so the press is not claimed and can still start a gesture through another
// handler.
void handleCanvasDeselect(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event) {
    if (event.kind != PointerEvent::Kind::press) return;
    if (!window.sameWindow || window.inChrome || window.sidePane || window.libraryShown ||
        canvas.routingModes().modal || window.reviewBar) {
        return;
    }
    const Point p = event.canvas;
    if (canvas.hasRegion(CanvasRegion::arrangementBar, p) || canvas.hasRegion(CanvasRegion::dock, p) ||
        canvas.hasRegion(CanvasRegion::commentsPanel, p) || canvas.hasRegion(CanvasRegion::sectionTitle, p)) {
        return;
    }
    // A press on a link keeps the link selection; elsewhere it is cleared before a card under the
    // pointer is selected.
    if (!canvas.hasRegion(CanvasRegion::link, p)) canvas.clearLinkSelection();
    if (auto id = canvas.cardAt(p)) canvas.selectFrame(*id);
}

bool handleCanvasPanDrag(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    if (!passesSharedTests(window)) return false;
    switch (event.kind) {
    case Kind::drag:
    // No region tests for a running gesture, so it carries on when the pointer passes over the
    // dock or a panel.
    case Kind::release: return offerRunning(canvas, GestureRoute::canvas, event);
    case Kind::press: break;
    default: return false;
    }

    const Point p = event.canvas;
    // Cards come first: a press on one never reaches the hand tool or the canvas route, even with
    // space held.
    if (canvas.cardAt(p)) {
        // A card's grip moves or resizes the card; the rest of a card is the card's own.
        if (window.inChrome || !canvas.hasRegion(CanvasRegion::cardGrip, p)) return false;
        return offerPress(canvas, GestureRoute::cardGrip, event);
    }
    const CanvasRoutingTarget::Modes modes = canvas.routingModes();
    if (window.inChrome || modes.modal) return false;
    if (canvas.hasRegion(CanvasRegion::dock, p) ||
        canvas.hasRegion(CanvasRegion::arrangementBar, p) || canvas.hasRegion(CanvasRegion::commentsPanel, p) ||
        canvas.hasRegion(CanvasRegion::sectionTitle, p) || window.sidePane || canvas.hasRegion(CanvasRegion::link, p) ||
        window.reviewBar) {
        return false;
    }
    if (canvas.hasRegion(CanvasRegion::control, p)) return false;
    // Comes before the annotation test, so holding space or locking the pan also works in
    // annotation mode.
    if (modes.spaceHeld || modes.panLocked) return offerPress(canvas, GestureRoute::handTool, event);
    if (modes.annotationMode || !canvas.hasRegion(CanvasRegion::canvas, p)) return false;
    return offerPress(canvas, GestureRoute::canvas, event);
}

bool handleCanvasAnnotationClick(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    switch (event.kind) {
    case Kind::press: {
        // Checked for presses only. Drags and releases below need just the same window, so a
        // comment press can finish although a sheet has opened meanwhile.
        if (!passesSharedTests(window)) return false;
        const CanvasRoutingTarget::Modes modes = canvas.routingModes();
        if (!modes.annotationMode) return false;
        const Point p = event.canvas;
        if (window.inChrome || modes.modal || canvas.hasRegion(CanvasRegion::dock, p) ||
            canvas.hasRegion(CanvasRegion::commentsPanel, p) || window.sidePane ||
            canvas.hasRegion(CanvasRegion::link, p)) {
            return false;
        }
        return offerPress(canvas, GestureRoute::comment, event);
    }
    case Kind::drag:
    case Kind::release: return window.sameWindow && offerRunning(canvas, GestureRoute::comment, event);
    default: return false;
    }
}

bool handleCanvasKey(CanvasRoutingTarget& canvas, CanvasKey key) {
    // Escape goes to running interactions first, so that it ends a gesture before an idle
    // interaction earlier in the list can use it.
    if (key == CanvasKey::escape) {
        for (CanvasInteraction* interaction : canvas.interactions()) {
            if (interaction->isActive() && interaction->key(key)) return true;
        }
    }
    // Reached by the other keys directly, and by escape when no running interaction took it; those
    // are then asked a second time.
    for (CanvasInteraction* interaction : canvas.interactions()) {
        if (interaction->key(key)) return true;
    }
    return false;
}

} // namespace vantora::CanvasGesturesRouting

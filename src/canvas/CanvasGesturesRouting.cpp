#include "canvas/CanvasGesturesRouting.hpp"

#include "canvas/CanvasGestures.hpp"

namespace vantora::CanvasGesturesRouting {

namespace {

bool passesSharedTests(const WindowState& window) {
    return window.sameWindow && !window.sheet && !window.mapShown && !window.libraryShown;
}

} // namespace

bool hasRunningGesture(const CanvasPointerTarget& canvas) {
    return canvas.isSectionGestureActive() || canvas.isFrameDragging() || canvas.isFrameResizing() ||
           canvas.isLinkDragging() || canvas.isMarqueeSelecting() || canvas.isPanDragging();
}

bool handleCanvasGesture(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    if (event.kind != Kind::scroll && event.kind != Kind::magnify) return false;
    if (!passesSharedTests(window) || !window.documentExists || canvas.isModalPresented()) return false;
    const Point p = event.canvas;
    if (canvas.isAnnotationPanelRegion(p) || canvas.isDockRegion(p) || window.sidePane || !canvas.isInsideCanvas(p)) {
        return false;
    }
    const ViewportModel base = canvas.gestureBaseViewport();
    if (event.kind == Kind::magnify) {
        canvas.queueViewport(base.zoomed(1 + event.magnification, p.x, p.y));
        return true;
    }
    if (event.modifiers.control || event.modifiers.super) {
        // Up (a negative delta here) zooms in.
        canvas.queueViewport(CanvasGestures::scrollZoom(base, -event.dy, p));
        return true;
    }
    if (canvas.isSelectedFrameBodyRegion(p)) return false;  // the page scrolls
    double dx = event.dx, dy = event.dy;
    if (!event.precise && event.modifiers.shift && dx == 0) {
        dx = dy;
        dy = 0;
    }
    // Scrolling down shows what lies below: the canvas moves up.
    canvas.queueViewport(base.panned(-dx, -dy));
    return true;
}

void handleCanvasDeselect(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event) {
    if (event.kind != PointerEvent::Kind::press) return;
    if (!window.sameWindow || window.inChrome || window.sidePane || window.libraryShown || canvas.isModalPresented() ||
        window.reviewBar) {
        return;
    }
    const Point p = event.canvas;
    if (canvas.isArrangementBarRegion(p) || canvas.isDockRegion(p) || canvas.isAnnotationPanelRegion(p) ||
        canvas.isSectionTitleRegion(p)) {
        return;
    }
    if (!canvas.isLinkRegion(p)) canvas.clearLinkSelectionIfNeeded();
    if (auto id = canvas.frameCardId(p)) canvas.selectFrame(*id);
}

bool handleCanvasPanDrag(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    if (!passesSharedTests(window)) return false;
    switch (event.kind) {
    case Kind::drag:
        if (canvas.isSectionGestureActive()) canvas.updateSectionGesture(event);
        else if (canvas.isFrameDragging()) canvas.updateFrameDrag(event.client, true);
        else if (canvas.isFrameResizing()) canvas.updateFrameResize(event.client);
        else if (canvas.isLinkDragging()) canvas.updateLinkDrag(event.client);
        else if (canvas.isMarqueeSelecting()) canvas.updateMarquee(event.canvas);
        else if (canvas.isPanDragging()) canvas.updatePanDrag(event.window);
        else return false;
        return true;
    case Kind::release:
        if (canvas.isSectionGestureActive()) {
            canvas.endSectionGesture();
        } else if (canvas.isFrameDragging()) {
            canvas.updateFrameDrag(event.client, true);
            canvas.endFrameDrag();
        } else if (canvas.isFrameResizing()) {
            canvas.updateFrameResize(event.client);
            canvas.endFrameResize();
        } else if (canvas.isLinkDragging()) {
            canvas.endLinkDrag(event.client);
        } else if (canvas.isMarqueeSelecting()) {
            canvas.endMarquee();
        } else if (canvas.isPanDragging()) {
            canvas.endPanDrag();
        } else {
            return false;
        }
        return true;
    case Kind::press: break;
    default: return false;
    }

    if (window.inChrome || canvas.isModalPresented()) return false;
    const Point p = event.canvas;
    if (canvas.frameCardId(p) || canvas.isDockRegion(p) || canvas.isArrangementBarRegion(p) ||
        canvas.isAnnotationPanelRegion(p) || canvas.isSectionTitleRegion(p) || window.sidePane ||
        canvas.isLinkRegion(p) || window.reviewBar) {
        return false;
    }
    if (canvas.isControlRegion(p)) return false;
    if (canvas.spaceHeld() || canvas.panLocked()) return canvas.beginPanDrag(event.window);
    if (canvas.annotationMode() || !canvas.isInsideCanvas(p)) return false;
    if (canvas.beginSelectedSectionDrag(event)) return true;
    canvas.beginMarquee(p, event.modifiers.additive());
    return true;
}

bool handleCanvasAnnotationClick(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event) {
    using Kind = PointerEvent::Kind;
    switch (event.kind) {
    case Kind::press: {
        if (!passesSharedTests(window) || !canvas.annotationMode()) return false;
        const Point p = event.canvas;
        if (window.inChrome || canvas.isModalPresented() || canvas.isDockRegion(p) ||
            canvas.isAnnotationPanelRegion(p) || window.sidePane || canvas.isLinkRegion(p)) {
            return false;
        }
        return canvas.beginAnnotationPress(event.window);
    }
    case Kind::drag: return window.sameWindow && canvas.dragAnnotationPress(event.window);
    case Kind::release: return window.sameWindow && canvas.endAnnotationPress(event.window);
    default: return false;
    }
}

} // namespace vantora::CanvasGesturesRouting

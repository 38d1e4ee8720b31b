#pragma once
// Where a pointer event of the project window goes, without GTK. The window's capture-phase
// monitors (DocumentWindowController+Monitors.cpp) turn each event into a PointerEvent, answer
// the window's shared tests in a WindowState, and ask these rules; the rules ask the canvas
// (a CanvasPointerTarget, implemented by CanvasHost) for its regions and drive its gestures.
// Each rule returns whether the event is consumed (the monitor then stops it).
//
// The order in which running gestures get a drag or release is fixed here: section gesture,
// frame drag, frame resize, link drag, marquee, pan. Links, sections, comments and the
// arrangement bar plug into the canvas's side (CanvasGestureHooks), not into these rules.

#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <string>

namespace vantora {

struct PointerModifiers {
    bool shift = false;
    bool control = false;  // the design's Command
    bool alt = false;      // the design's Option
    bool super = false;    // the design's Control

    // Shift or Command: selection extends.
    bool additive() const { return shift || control; }
};

struct PointerEvent {
    enum class Kind { press, drag, release, scroll, magnify };
    Kind kind = Kind::press;
    Point window;  // window coordinates, origin top-left
    Point client;  // window coordinates, origin bottom-left (what frame cards report)
    Point canvas;  // canvas coordinates, origin top-left
    PointerModifiers modifiers;
    // Scroll: deltas in points, positive right and down (the toolkit's sense); `precise` for a
    // touchpad (smooth deltas) rather than a wheel.
    double dx = 0, dy = 0;
    bool precise = false;
    // Magnify: the scale change since the last event (0.1: 10 % larger).
    double magnification = 0;
};

// The window's shared tests for one event (part of the window's routing).
struct WindowState {
    bool sameWindow = true;
    bool sheet = false;
    bool mapShown = false;
    bool libraryShown = false;
    bool documentExists = true;
    bool inChrome = false;   // the event lies in the title bar
    bool sidePane = false;   // over the sidebar or the comments pane
    bool reviewBar = false;  // on the review window's bar
};

// The canvas as the routing sees it.
class CanvasPointerTarget {
public:
    virtual ~CanvasPointerTarget() = default;

    virtual bool isModalPresented() const = 0;
    virtual bool spaceHeld() const = 0;
    virtual bool panLocked() const = 0;
    virtual bool annotationMode() const = 0;
    virtual bool isInsideCanvas(Point canvas) const = 0;

    // Regions of a canvas point.
    virtual std::optional<std::string> frameCardId(Point canvas) const = 0;
    virtual bool isDockRegion(Point canvas) const = 0;
    virtual bool isAnnotationPanelRegion(Point canvas) const = 0;
    virtual bool isArrangementBarRegion(Point canvas) const = 0;
    virtual bool isSectionTitleRegion(Point canvas) const = 0;
    virtual bool isLinkRegion(Point canvas) const = 0;
    // A button, field or other control on the way up from the deepest view under the point.
    virtual bool isControlRegion(Point canvas) const = 0;
    virtual bool isSelectedFrameBodyRegion(Point canvas) const = 0;

    // Selection on press.
    virtual void clearLinkSelectionIfNeeded() = 0;
    virtual void selectFrame(const std::string& id) = 0;

    // Running gestures, in routing order.
    virtual bool isSectionGestureActive() const = 0;
    virtual void updateSectionGesture(const PointerEvent& event) = 0;
    virtual void endSectionGesture() = 0;
    virtual bool isFrameDragging() const = 0;
    virtual void updateFrameDrag(Point client, bool snap) = 0;
    virtual void endFrameDrag() = 0;
    virtual bool isFrameResizing() const = 0;
    virtual void updateFrameResize(Point client) = 0;
    virtual void endFrameResize() = 0;
    virtual bool isLinkDragging() const = 0;
    virtual void updateLinkDrag(Point client) = 0;
    virtual void endLinkDrag(Point client) = 0;
    virtual bool isMarqueeSelecting() const = 0;
    virtual void updateMarquee(Point canvas) = 0;
    virtual void endMarquee() = 0;
    virtual bool isPanDragging() const = 0;
    virtual void updatePanDrag(Point window) = 0;
    virtual void endPanDrag() = 0;

    // Gestures a press on empty canvas starts.
    virtual bool beginPanDrag(Point window) = 0;
    virtual bool beginSelectedSectionDrag(const PointerEvent& event) = 0;
    virtual void beginMarquee(Point canvas, bool additive) = 0;

    // Comment presses (comment mode).
    virtual bool beginAnnotationPress(Point window) = 0;
    virtual bool dragAnnotationPress(Point window) = 0;
    virtual bool endAnnotationPress(Point window) = 0;

    // Scroll and pinch: the viewport they build on (the pending one, else the store's) and
    // the coalesced write.
    virtual ViewportModel gestureBaseViewport() const = 0;
    virtual void queueViewport(const ViewportModel& viewport) = 0;
};

namespace CanvasGesturesRouting {

// Scroll and pinch over the canvas: zoom (Ctrl, or a pinch) or pan, coalesced.
bool handleCanvasGesture(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event);
// A press selects the card under it and clears a link selection; never consumes.
void handleCanvasDeselect(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event);
// Presses on empty canvas start a pan, section move or marquee; drags and releases go to the
// running gesture.
bool handleCanvasPanDrag(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event);
// Comment mode's presses, drags and releases.
bool handleCanvasAnnotationClick(CanvasPointerTarget& canvas, const WindowState& window, const PointerEvent& event);

// Whether any gesture runs that the mouse router feeds.
bool hasRunningGesture(const CanvasPointerTarget& canvas);

} // namespace CanvasGesturesRouting
} // namespace vantora

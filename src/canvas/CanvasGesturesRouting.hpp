#pragma once
// Where a pointer event of the project window goes, without GTK. The window's capture-phase
// monitors (DocumentWindowController+Monitors.cpp) turn each event into a PointerEvent, answer
// the window's shared tests in a WindowState, and ask these rules; the rules ask the canvas
// (a CanvasRoutingTarget, implemented by CanvasHost) for its modes and regions and walk its
// interactions. Each rule returns whether the event is consumed (the monitor then stops it).
//
// A press goes down the list of interactions until one takes it; a drag or release goes to the
// first running interaction that takes it. The list's order (the canvas's) is therefore the
// routing order: section gesture, frame drag or resize, link drag, marquee, pan, comment press.
// A press on a card's grip (its header, an image page, a resize grip, a link handle) goes along
// its own route (GestureRoute::cardGrip); the frame drag takes the moves and resizes, the link
// tool the link handles, and each gets the drags and the release like any other gesture.

#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

#include <cstdint>
#include <optional>
#include <span>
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
    Point canvas;  // canvas coordinates, origin top-left
    PointerModifiers modifiers;
    std::uint32_t time = 0;  // the event's time stamp (ms; 0: unknown)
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

class CanvasInteraction;
enum class CanvasRegion;
enum class CanvasKey;

// The canvas as the routing sees it: its modes, its regions, and its interactions in the routing
// order (CanvasInteraction.hpp), which the rules walk.
class CanvasRoutingTarget {
public:
    struct Modes {
        bool modal = false;  // the add-frame dialog or the pin editor is shown
        bool spaceHeld = false;
        bool panLocked = false;
        bool annotationMode = false;
    };
    virtual Modes routingModes() const = 0;
    // Whether a canvas point lies in `region` (the canvas's own, or an interaction's).
    virtual bool hasRegion(CanvasRegion region, Point canvas) const = 0;
    // The card under a canvas point.
    virtual std::optional<std::string> cardAt(Point canvas) const = 0;
    virtual std::span<CanvasInteraction* const> interactions() const = 0;

    // Selection on press.
    virtual void clearLinkSelection() = 0;
    virtual void selectFrame(const std::string& id) = 0;

    // Scroll and pinch: the viewport they build on (the pending one, else the store's) and
    // the coalesced write.
    virtual ViewportModel gestureBaseViewport() const = 0;
    virtual void queueViewport(const ViewportModel& viewport) = 0;

protected:
    ~CanvasRoutingTarget() = default;
};

namespace CanvasGesturesRouting {

// Scroll and pinch over the canvas: zoom (Ctrl, or a pinch) or pan, coalesced.
bool handleCanvasGesture(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event);
// A press selects the card under it and clears a link selection; never consumes.
void handleCanvasDeselect(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event);
// Presses on empty canvas start a pan, section move or marquee, presses on a card's grip a move,
// resize or link drag; drags and releases go to the running gesture.
bool handleCanvasPanDrag(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event);
// Comment mode's presses, drags and releases.
bool handleCanvasAnnotationClick(CanvasRoutingTarget& canvas, const WindowState& window, const PointerEvent& event);
// A key the window hands on goes to the interactions in order; true when one acted on it.
// Escape goes to the running gestures first.
bool handleCanvasKey(CanvasRoutingTarget& canvas, CanvasKey key);

} // namespace CanvasGesturesRouting
} // namespace vantora

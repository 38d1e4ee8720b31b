#pragma once
// The arithmetic of the canvas gestures, without GTK: the state of a running frame drag, frame
// resize, pan and marquee, what each step makes of a pointer position, and the viewport
// commands (zoom by a factor, fit, zoom to a frame, scroll and pinch steps). Each interaction
// (canvas/<feature>/…Interaction) keeps the state of its own gesture and applies the results to
// the views and, when the gesture ends, to the store.
//
// Coordinates: the frame drag, resize and marquee take canvas points, the pan takes window
// points; CanvasCoordinates says where each of the four spaces has its origin.

#include "frames/FrameSnapping.hpp"
#include "model/FrameModel.hpp"
#include "model/SectionModel.hpp"
#include "model/ViewportModel.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vantora::CanvasGestures {

// Screen points a drag must travel before it snaps.
inline constexpr double snapStartDistance = 3;
// The smallest page side a resize leaves, world units.
inline constexpr double minimumResizeSide = 200;
// A marquee smaller than this many screen points on both sides is a click.
inline constexpr double clickSize = 4;
// The margin the fit and zoom-to-selection commands leave on every side, points.
inline constexpr double fitMargin = 80;
// The dock's zoom steps.
inline constexpr double zoomInFactor = 1.2;
inline constexpr double zoomOutFactor = 1 / 1.2;
// Ctrl+scroll: the scale is multiplied by e^(points × this) (100 points up: about 1.16).
inline constexpr double scrollZoomRate = 0.0015;

// --- Frame drag ---------------------------------------------------------------------------

struct FrameDragState {
    std::string id;                                // the frame whose title bar was pressed
    Point startClient;                             // canvas point of the press
    std::unordered_map<std::string, Point> origins;  // store position of every moved frame at the press
    std::vector<std::string> order;                // the moved frames in store order
    double anchorX = 0, anchorY = 0;               // the pressed frame's store position at the press
    double currentX = 0, currentY = 0;             // its live position (snapping applied)
    bool deselectOnClick = false;                  // a press without movement deselects it again

    Point offset() const { return {currentX - anchorX, currentY - anchorY}; }
    bool moved() const { return currentX != anchorX || currentY != anchorY; }
    bool isDragged(const std::string& frameID) const { return origins.contains(frameID); }
};

// The drag of the selected frames, pressed on `id` at canvas point `start`; nothing when the
// store has no such frame or it is not selected (an unselected frame is never dragged).
std::optional<FrameDragState> beginFrameDrag(const std::string& id, Point start, const std::vector<FrameModel>& frames,
                                             const std::vector<std::string>& selection, bool deselectOnClick);

struct FrameDragStep {
    Point current;                          // the pressed frame's live position
    std::vector<FrameSnapping::Guide> guides;  // world units; empty without snapping
};

// What a drag snaps against: the union of the dragged cards at their origins and the other
// cards in store order. Made once per drag (and again when the store changes), not per step.
struct SnapScene {
    std::optional<Rect> moving;
    FrameSnapping::Targets targets;
};
SnapScene snapScene(const FrameDragState& state, const std::vector<FrameModel>& frames);

// One step: the raw delta is (canvas point − start) / scale; it snaps (when `snap` is true,
// Alt is not held and the pointer has moved at least 3 screen points) the union of the
// dragged cards at their origins against the other cards in store order. Nothing when the
// scale is not greater than 0.
std::optional<FrameDragStep> updateFrameDrag(const FrameDragState& state, Point canvasPoint, double scale,
                                             const std::vector<FrameModel>& frames, bool snap, bool altHeld);
std::optional<FrameDragStep> updateFrameDrag(const FrameDragState& state, Point canvasPoint, double scale,
                                             const SnapScene& scene, bool snap, bool altHeld);

// Where each dragged frame lands: its origin plus the drag's offset (store order).
std::vector<std::pair<std::string, Point>> frameDragTargets(const FrameDragState& state);

// --- Frame resize -------------------------------------------------------------------------

struct FrameResizeState {
    std::string id;
    std::string mode;  // "bottom" changes only the height; any other value both sides
    Point startClient;
    double anchorW = 0, anchorH = 0;
    double currentW = 0, currentH = 0;

    bool resized() const { return currentW != anchorW || currentH != anchorH; }
};

// The live page size for a canvas point: width (unless "bottom") anchorW + Δx / scale, height
// anchorH + Δy / scale, each at least 200 (not a number: 200) and rounded half away from zero.
// Nothing when the scale is not greater than 0.
std::optional<Size> resizedSize(const FrameResizeState& state, Point canvasPoint, double scale);
// One resize side as the rule above makes it.
double resizeSide(double value);

// --- Pan ----------------------------------------------------------------------------------

struct PanDragState {
    Point startClient;  // window point of the press
    double anchorPanX = 0, anchorPanY = 0;
};

// The viewport for a pointer at `client`: the pan follows the pointer, scale and extras stay.
ViewportModel pannedViewport(const PanDragState& state, Point client, const ViewportModel& current);

// --- Marquee ------------------------------------------------------------------------------

// The rectangle between two points, normalised (smaller coordinates as origin).
Rect normalizedRect(Point a, Point b);
// A canvas rectangle in world units at `viewport`.
Rect worldRect(const Rect& canvasRect, const ViewportModel& viewport);
// A canvas point in world units.
Point worldPoint(Point canvasPoint, const ViewportModel& viewport);
// Whether a page rectangle meets the marquee: the open rectangles overlap; a marquee of no width
// or height meets what it lies strictly inside of.
bool marqueeMeets(const Rect& marquee, const Rect& page);
// The frames, in store order, whose page rectangle (x, y, w, h; not the card's chrome) meets
// the world rectangle.
std::vector<std::string> marqueeHits(const std::vector<FrameModel>& frames, const Rect& world);
// `base` followed by `hits`, repeats dropped (the first occurrence stays).
std::vector<std::string> marqueeSelection(const std::vector<std::string>& base, const std::vector<std::string>& hits);
// Whether a marquee stayed click-sized: none at all, or under 4 × 4 screen points.
bool isClick(const std::optional<Rect>& world, double scale);
// The smallest section whose rectangle holds the world point (equal areas: the first).
std::optional<std::string> smallestSectionContaining(const std::vector<SectionModel>& sections, Point world);

// --- Zoom ---------------------------------------------------------------------------------

// A zoom step (the dock's buttons, the keys, the menu): the scale times `multiplier`, clamped,
// about `centre` (a canvas point: the view's centre), so that the world point there stays
// there; no extra keys. Nothing when the clamped scale equals the current one.
std::optional<ViewportModel> dockZoom(const ViewportModel& current, double multiplier, Point centre);
// Fits the card rectangles of `frames` into a canvas of width × height: identity without
// frames; otherwise the scale that fits the bounding box into the canvas less 80 points on
// every side, its top-left corner 80 points inside the canvas's.
ViewportModel fitViewport(const std::vector<const FrameModel*>& frames, double width, double height);
// The viewport that shows one frame's card as large as fits, its top-left corner 80 points
// inside the canvas's.
ViewportModel zoomToFrame(const FrameModel& frame, double width, double height);
// Ctrl+scroll by `points` (positive: up, zooms in) around a canvas point.
ViewportModel scrollZoom(const ViewportModel& base, double points, Point around);

} // namespace vantora::CanvasGestures

#pragma once
// Snapping of dragged frames to the edges and centres of the other frames' cards, and the guide
// lines that show what they snapped to. Pure geometry in world units; no GTK here (the view that
// draws the guides maps them with guidesOnScreen).

#include "platform/Geometry.hpp"

#include <span>
#include <vector>

namespace vantora {

struct ViewportModel;

namespace FrameSnapping {

// A guide line; a vertical guide has equal x, a horizontal one equal y.
struct Guide {
    Point start;
    Point end;
    friend bool operator==(const Guide&, const Guide&) = default;
};

struct Result {
    std::vector<Guide> guides; // none, one or two; a vertical guide first
    Point delta;               // the snapped drag offset
};

// Snapping reach and guide overhang, in screen points (divided by the scale in world units).
inline constexpr double thresholdPoints = 6;
inline constexpr double overhangPoints = 8;

// Snaps `bounds` (the union of the dragged cards at drag start) moved by `delta` to the nearest
// minimum, middle or maximum line of any target on each axis, within 6 / scale world units;
// ties go to the smaller target coordinate, then to the earlier candidate. A scale that is not
// a positive finite number, or no targets, leaves the delta unchanged with no guides.
Result snap(const Rect& bounds, Point delta, std::span<const Rect> targets, double scale);

// The guides mapped to the canvas view: each point goes to (panX + scale × x, panY + scale × y).
std::vector<Guide> guidesOnScreen(std::span<const Guide> guides, double scale, double panX, double panY);
std::vector<Guide> guidesOnScreen(std::span<const Guide> guides, const ViewportModel& viewport);

} // namespace FrameSnapping
} // namespace vantora

#pragma once
// Snapping of dragged frames to the edges and centres of the other frames' cards, and the guide
// lines that show what they snapped to. Pure geometry in world units; no GTK here (the view that
// draws the guides maps them with guidesOnScreen).

#include "platform/Geometry.hpp"

#include <array>
#include <cstdint>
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
// ties go to the smaller target coordinate, then to the earlier candidate (targets in order,
// then a target's minimum, middle, maximum, then the rectangle's own minimum, middle, maximum).
// A scale that is not a positive finite number, or no targets, leaves the delta unchanged with
// no guides.
Result snap(const Rect& bounds, Point delta, std::span<const Rect> targets, double scale);

// The targets of a drag, made once per drag: each axis's minimum, middle and maximum lines in
// ascending order, so that a step looks only at the lines within reach of the dragged
// rectangle's lines instead of at every target (a drag step on a canvas of thousands of frames
// costs a few binary searches, not a pass over every card).
class Targets {
public:
    Targets() = default;
    explicit Targets(std::vector<Rect> rects);
    bool empty() const { return rects_.empty(); }
    std::span<const Rect> rects() const { return rects_; }
    // snap() against these targets.
    Result snap(const Rect& bounds, Point delta, double scale) const;

    struct Line {
        double value;
        std::uint32_t target;  // index into rects()
        std::uint8_t slot;     // 0 minimum, 1 middle, 2 maximum
    };
    // One axis's lines (0: x, 1: y), sorted by value; lines that are not a number are left out
    // (they match nothing).
    std::span<const Line> lines(int axis) const { return lines_[axis]; }

private:
    std::vector<Rect> rects_;
    std::array<std::vector<Line>, 2> lines_;
};

// The guides mapped to the canvas view: each point goes to (panX + scale × x, panY + scale × y).
std::vector<Guide> guidesOnScreen(std::span<const Guide> guides, double scale, double panX, double panY);
std::vector<Guide> guidesOnScreen(std::span<const Guide> guides, const ViewportModel& viewport);

} // namespace FrameSnapping
} // namespace vantora

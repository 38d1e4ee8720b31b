/*
 * Finds the shift that brings a dragged rectangle's edge or centre line onto one of a target's,
 * separately for x and y. The target rectangles are first turned into sorted lines per axis; each
 * drag step then moves the bounds by the raw offset, searches both axes and adds the shifts found
 * to that offset. The guides are built from the snapped position in world units and can be mapped
 * to the screen afterwards.
 */
#include "frames/FrameSnapping.hpp"

#include "model/ViewportModel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace vantora::FrameSnapping {

namespace {

std::array<double, 3> linesOf(const Rect& r, int axis) {
    if (axis == 0) return {r.minX(), r.midX(), r.maxX()};
    return {r.minY(), r.midY(), r.maxY()};
}

// One candidate pair of lines. `d` is the signed shift that puts the own line on the target line,
// and `distance` is its absolute value; `slot` and `own` are indices into the minimum, middle,
// maximum order of linesOf.
struct Match {
    double distance;
    double d;
    double line;
    std::uint32_t target;
    std::uint8_t slot;
    std::uint8_t own;
};

// Whether `a` wins over `b`: the smaller distance, then the smaller target line, then the
// earlier candidate in the order targets × their lines × the own lines.
bool wins(const Match& a, const Match& b) {
    // Ties must be settled here and not by visiting order: the search runs over the own lines
    // first, and the sort leaves equal values in no fixed order.
    if (a.distance != b.distance) return a.distance < b.distance;
    if (a.line != b.line) return a.line < b.line;
    if (a.target != b.target) return a.target < b.target;
    if (a.slot != b.slot) return a.slot < b.slot;
    return a.own < b.own;
}

// The best pair of lines on one axis. Only the target lines that can lie within the threshold
// of an own line are looked at: the sorted lines between own − threshold and own + threshold,
// widened by far more than the rounding of those bounds, and each is then judged exactly as
// |line − own| ≤ threshold. Without a finite threshold or own line every line is looked at.
std::optional<Match> bestMatch(const Rect& moved, const Targets& targets, double threshold, int axis) {
    std::optional<Match> best;
    const std::span<const Targets::Line> lines = targets.lines(axis);
    const auto mine = linesOf(moved, axis);
    for (std::uint8_t own = 0; own < mine.size(); ++own) {
        const double o = mine[own];
        auto first = lines.begin(), last = lines.end();
        if (std::isfinite(threshold) && std::isfinite(o)) {
            // The margin grows with the coordinate, as rounding errors do. For an own line at 1000
            // and a threshold of 6 it is about 0.000001.
            const double margin = (std::abs(o) + threshold) * 1e-9;
            const double low = o - threshold - margin, high = o + threshold + margin;
            first = std::lower_bound(lines.begin(), lines.end(), low,
                                     [](const Targets::Line& line, double v) { return line.value < v; });
            last = std::upper_bound(first, lines.end(), high,
                                    [](double v, const Targets::Line& line) { return v < line.value; });
        }
        for (auto it = first; it != last; ++it) {
            const double d = it->value - o;
            const double distance = std::abs(d);
            // The negated test also rejects a NaN distance, such as infinity minus infinity. With
            // an own line at 100 and threshold 6, target lines at 97 and 104 both pass; 97 wins
            // with d = −3.
            if (!(distance <= threshold)) continue;
            const Match match{distance, d, it->value, it->target, it->slot, own};
            if (!best || wins(match, *best)) best = match;
        }
    }
    return best;
}

} // namespace

Targets::Targets(std::vector<Rect> rects) : rects_(std::move(rects)) {
    for (int axis = 0; axis < 2; ++axis) {
        std::vector<Line>& lines = lines_[axis];
        lines.reserve(rects_.size() * 3);
        for (std::uint32_t i = 0; i < rects_.size(); ++i) {
            const auto values = linesOf(rects_[i], axis);
            for (std::uint8_t slot = 0; slot < values.size(); ++slot) {
                // A NaN has no place in the ordering and would break both the sort and the binary
                // searches that rely on it.
                if (!std::isnan(values[slot])) lines.push_back({values[slot], i, slot});
            }
        }
        std::sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) { return a.value < b.value; });
    }
}

// Copies and sorts the targets on every call, so repeated steps against the same targets are
// cheaper through one kept Targets object.
Result snap(const Rect& bounds, Point delta, std::span<const Rect> targets, double scale) {
    if (!(std::isfinite(scale) && scale > 0) || targets.empty()) return {{}, delta};
    return Targets(std::vector<Rect>(targets.begin(), targets.end())).snap(bounds, delta, scale);
}

Result Targets::snap(const Rect& bounds, Point delta, double scale) const {
    if (!(std::isfinite(scale) && scale > 0) || empty()) return {{}, delta};
    const Rect moved = bounds.offsetBy(delta.x, delta.y);
    // Dividing by the scale keeps the reach constant on screen: at scale 2 it is 3 world units, at
    // scale 0.5 it is 12.
    const double threshold = thresholdPoints / scale;

    // Both axes are matched against the unsnapped rectangle; a shift along one axis leaves the
    // lines of the other where they are.
    const auto xMatch = bestMatch(moved, *this, threshold, 0);
    const auto yMatch = bestMatch(moved, *this, threshold, 1);
    const double dx = xMatch ? xMatch->d : 0;
    const double dy = yMatch ? yMatch->d : 0;
    const Rect snapped = moved.offsetBy(dx, dy);
    const double overhang = overhangPoints / scale;

    Result result;
    result.delta = {delta.x + dx, delta.y + dy};
    // The guide spans the snapped rectangle and its target, plus the overhang. At scale 1, a
    // rectangle from y 10 to 60 and a target from 100 to 150 give a line from 2 to 158.
    if (xMatch) {
        const Rect& t = rects_[xMatch->target];
        result.guides.push_back({{xMatch->line, std::min(snapped.minY(), t.minY()) - overhang},
                                 {xMatch->line, std::max(snapped.maxY(), t.maxY()) + overhang}});
    }
    if (yMatch) {
        const Rect& t = rects_[yMatch->target];
        result.guides.push_back({{std::min(snapped.minX(), t.minX()) - overhang, yMatch->line},
                                 {std::max(snapped.maxX(), t.maxX()) + overhang, yMatch->line}});
    }
    return result;
}

std::vector<Guide> guidesOnScreen(std::span<const Guide> guides, double scale, double panX, double panY) {
    std::vector<Guide> lines;
    lines.reserve(guides.size());
    for (const Guide& g : guides) {
        lines.push_back({{panX + scale * g.start.x, panY + scale * g.start.y},
                         {panX + scale * g.end.x, panY + scale * g.end.y}});
    }
    return lines;
}

std::vector<Guide> guidesOnScreen(std::span<const Guide> guides, const ViewportModel& viewport) {
    return guidesOnScreen(guides, viewport.scale, viewport.panX, viewport.panY);
}

} // namespace vantora::FrameSnapping

#include "frames/FrameSnapping.hpp"

#include "model/ViewportModel.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>

namespace vantora::FrameSnapping {

namespace {

struct Match {
    double d;
    double line;
    const Rect* target;
};

// The best pair of lines on one axis. `lines` gives a rectangle's minimum, middle and maximum
// on that axis.
template <typename Lines>
std::optional<Match> bestMatch(const Rect& moved, std::span<const Rect> targets, double threshold, Lines lines) {
    std::optional<Match> best;
    double bestDistance = 0;
    const auto mine = lines(moved);
    for (const Rect& target : targets) {
        const auto theirs = lines(target);
        for (double line : theirs) {
            for (double own : mine) {
                const double d = line - own;
                const double distance = std::abs(d);
                if (!(distance <= threshold)) continue;
                if (!best || distance < bestDistance || (distance == bestDistance && line < best->line)) {
                    best = Match{d, line, &target};
                    bestDistance = distance;
                }
            }
        }
    }
    return best;
}

} // namespace

Result snap(const Rect& bounds, Point delta, std::span<const Rect> targets, double scale) {
    if (!(std::isfinite(scale) && scale > 0) || targets.empty()) return {{}, delta};
    const Rect moved = bounds.offsetBy(delta.x, delta.y);
    const double threshold = thresholdPoints / scale;

    const auto xMatch = bestMatch(moved, targets, threshold, [](const Rect& r) {
        return std::array<double, 3>{r.minX(), r.midX(), r.maxX()};
    });
    const auto yMatch = bestMatch(moved, targets, threshold, [](const Rect& r) {
        return std::array<double, 3>{r.minY(), r.midY(), r.maxY()};
    });
    const double dx = xMatch ? xMatch->d : 0;
    const double dy = yMatch ? yMatch->d : 0;
    const Rect snapped = moved.offsetBy(dx, dy);
    const double overhang = overhangPoints / scale;

    Result result;
    result.delta = {delta.x + dx, delta.y + dy};
    if (xMatch) {
        const Rect& t = *xMatch->target;
        result.guides.push_back({{xMatch->line, std::min(snapped.minY(), t.minY()) - overhang},
                                 {xMatch->line, std::max(snapped.maxY(), t.maxY()) + overhang}});
    }
    if (yMatch) {
        const Rect& t = *yMatch->target;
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

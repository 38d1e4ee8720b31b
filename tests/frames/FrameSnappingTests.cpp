#include "frames/FrameSnapping.hpp"
#include "GeometryPrinters.hpp"

#include "model/ViewportModel.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace vantora {
namespace {

using FrameSnapping::Guide;
using FrameSnapping::snap;

TEST(FrameSnapping, SnapsWithinSixScreenPointsOnly) {
    const std::vector<Rect> target = {{0, 0, 100, 100}};
    struct Case {
        double left;  // the dragged rectangle's left edge (same width as the target, far below it)
        double scale;
        double expectedDx;
        size_t guides;
    };
    const std::vector<Case> cases = {
        {6, 1, -6, 1},     // exactly at the threshold: equal counts
        {-6, 1, 6, 1},
        {6.01, 1, 0, 0},   // just beyond
        {3, 2, -3, 1},     // at scale 2 the threshold is 3 world units
        {3.01, 2, 0, 0},
        {12, 0.5, -12, 1}, // at scale 0.5 it is 12
    };
    for (const Case& c : cases) {
        const auto result = snap({c.left, 500, 100, 100}, {0, 0}, target, c.scale);
        EXPECT_EQ(result.delta, (Point{c.expectedDx, 0})) << c.left << " at scale " << c.scale;
        EXPECT_EQ(result.guides.size(), c.guides) << c.left << " at scale " << c.scale;
    }
}

TEST(FrameSnapping, TheDeltaIsAppliedBeforeMatching) {
    // Bounds at 200, dragged by -196: the moved left edge is 4 units from the target's.
    const auto result = snap({200, 500, 100, 100}, {-196, 3}, std::vector<Rect>{{0, 0, 100, 100}}, 1);
    EXPECT_EQ(result.delta, (Point{-200, 3}));
    EXPECT_EQ(result.guides, (std::vector<Guide>{{{0, -8}, {0, 611}}}));
}

TEST(FrameSnapping, EqualDistancesGoToTheSmallerTargetLine) {
    // Left edge 4 right of A's right edge, right edge 4 left of B's left edge; B comes first.
    const Rect a{0, 0, 100, 100}, b{208, 2000, 100, 100};
    const auto result = snap({104, 1000, 100, 100}, {0, 0}, std::vector<Rect>{b, a}, 1);
    EXPECT_EQ(result.delta, (Point{-4, 0}));
    ASSERT_EQ(result.guides.size(), 1u);
    EXPECT_EQ(result.guides[0].start.x, 100);
    // The guide spans A and the snapped rectangle.
    EXPECT_EQ(result.guides[0], (Guide{{100, -8}, {100, 1108}}));
}

TEST(FrameSnapping, EqualLinesKeepTheEarlierCandidate) {
    // Two targets share their left edge; the guide spans the first one.
    const Rect first{0, 300, 50, 50}, second{0, -400, 80, 50};
    const auto result = snap({5, 0, 200, 100}, {0, 0}, std::vector<Rect>{first, second}, 1);
    EXPECT_EQ(result.delta, (Point{-5, 0}));
    EXPECT_EQ(result.guides, (std::vector<Guide>{{{0, -8}, {0, 358}}}));
}

TEST(FrameSnapping, SmallerDistanceBeatsAnyOrder) {
    // A centre-to-centre match of 2 beats an edge match of 5 that came first.
    const Rect edge{305, 1000, 100, 100}, centre{52, 2000, 196, 100};
    const auto result = snap({0, 0, 300, 100}, {0, 0}, std::vector<Rect>{edge, centre}, 1);
    EXPECT_EQ(result.delta, (Point{0, 0}));  // centre 150 against 150: d = 0
    EXPECT_EQ(result.guides[0].start.x, 150);
}

TEST(FrameSnapping, AxesSnapIndependentlyToDifferentTargets) {
    const Rect xTarget{0, 1000, 100, 100};  // left edge 0
    const Rect yTarget{1000, 0, 100, 100};  // top edge 0
    const auto result = snap({3, 4, 50, 50}, {0, 0}, std::vector<Rect>{xTarget, yTarget}, 1);
    EXPECT_EQ(result.delta, (Point{-3, -4}));
    // Snapped rectangle (0, 0, 50, 50): the vertical guide first, spanning the x target.
    EXPECT_EQ(result.guides, (std::vector<Guide>{{{0, -8}, {0, 1108}}, {{-8, 0}, {1108, 0}}}));
}

TEST(FrameSnapping, GuidesOverhangEightScreenPoints) {
    // At scale 0.5 the overhang is 16 world units beyond the outermost edges of both rectangles.
    const auto result = snap({2, 300, 100, 100}, {0, 0}, std::vector<Rect>{{0, 0, 100, 100}}, 0.5);
    ASSERT_EQ(result.guides.size(), 1u);
    EXPECT_EQ(result.guides[0], (Guide{{0, -16}, {0, 416}}));
}

TEST(FrameSnapping, NoTargetsOrABadScaleLeaveTheDelta) {
    const std::vector<Rect> targets = {{0, 0, 100, 100}};
    const Rect bounds{2, 2, 100, 100};
    for (double scale : {0.0, -1.0, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN()}) {
        const auto result = snap(bounds, {1, 1}, targets, scale);
        EXPECT_EQ(result.delta, (Point{1, 1})) << scale;
        EXPECT_TRUE(result.guides.empty()) << scale;
    }
    const auto none = snap(bounds, {1, 1}, {}, 1);
    EXPECT_EQ(none.delta, (Point{1, 1}));
    EXPECT_TRUE(none.guides.empty());
}

TEST(FrameSnapping, GuidesMapThroughTheViewport) {
    const std::vector<Guide> guides = {{{10, -8}, {10, 108}}, {{-8, 20}, {50, 20}}};
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 80;
    viewport.panY = 40;
    EXPECT_EQ(FrameSnapping::guidesOnScreen(guides, viewport),
              (std::vector<Guide>{{{85, 36}, {85, 94}}, {{76, 50}, {105, 50}}}));
    EXPECT_TRUE(FrameSnapping::guidesOnScreen({}, viewport).empty());
}

// Every target's lines against every line of the moved rectangle: the rule stated in the header,
// with no index. The prepared targets must give the same delta and guides, bit for bit.
FrameSnapping::Result snapByScanningEveryTarget(const Rect& bounds, Point delta, std::span<const Rect> targets,
                                                double scale) {
    if (!(std::isfinite(scale) && scale > 0) || targets.empty()) return {{}, delta};
    const Rect moved = bounds.offsetBy(delta.x, delta.y);
    const double threshold = FrameSnapping::thresholdPoints / scale;
    struct Match {
        double d;
        double line;
        const Rect* target;
    };
    auto bestMatch = [&](auto lines) {
        std::optional<Match> best;
        for (const Rect& target : targets) {
            for (double line : lines(target)) {
                for (double own : lines(moved)) {
                    const double distance = std::abs(line - own);
                    if (!(distance <= threshold)) continue;
                    if (!best || distance < std::abs(best->d) || (distance == std::abs(best->d) && line < best->line))
                        best = Match{line - own, line, &target};
                }
            }
        }
        return best;
    };
    const auto x = bestMatch([](const Rect& r) { return std::array<double, 3>{r.minX(), r.midX(), r.maxX()}; });
    const auto y = bestMatch([](const Rect& r) { return std::array<double, 3>{r.minY(), r.midY(), r.maxY()}; });
    const Rect snapped = moved.offsetBy(x ? x->d : 0, y ? y->d : 0);
    const double overhang = FrameSnapping::overhangPoints / scale;
    FrameSnapping::Result result;
    result.delta = {delta.x + (x ? x->d : 0), delta.y + (y ? y->d : 0)};
    if (x)
        result.guides.push_back({{x->line, std::min(snapped.minY(), x->target->minY()) - overhang},
                                 {x->line, std::max(snapped.maxY(), x->target->maxY()) + overhang}});
    if (y)
        result.guides.push_back({{std::min(snapped.minX(), y->target->minX()) - overhang, y->line},
                                 {std::max(snapped.maxX(), y->target->maxX()) + overhang, y->line}});
    return result;
}

bool sameBits(double a, double b) { return (std::isnan(a) && std::isnan(b)) || (a == b && std::signbit(a) == std::signbit(b)); }
bool sameBits(Point a, Point b) { return sameBits(a.x, b.x) && sameBits(a.y, b.y); }

TEST(FrameSnapping, PreparedTargetsSnapExactlyLikeAScanOfEveryTarget) {
    std::mt19937_64 random(7);
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Coordinates with many exact ties, quarter steps, wide reals, odd values (infinities, NaN)
    // and huge integers; sizes include negative ones.
    auto coordinate = [&](int kind) -> double {
        switch (kind) {
        case 0: return double(int(random() % 41) - 20);
        case 1: return double(int(random() % 2001) - 1000) / 4;
        case 2: return std::uniform_real_distribution<double>(-1e5, 1e5)(random);
        case 3: {
            const int k = int(random() % 60);
            return k == 0 ? inf : k == 1 ? -inf : k == 2 ? nan : double(int(random() % 201) - 100);
        }
        default: return std::round(std::uniform_real_distribution<double>(-1e12, 1e12)(random));
        }
    };
    auto size = [&](int kind) -> double {
        const int k = int(random() % 20);
        if (k == 0) return -double(random() % 30);
        if (kind == 3 && k == 1) return nan;
        return double(random() % 60) + (kind == 2 ? 0.5 : 0);
    };
    const double scales[] = {1, 0.5, 2, 0.2, 3, 1e-3, 5, 1e-300, 0.1};
    int mismatches = 0;
    for (int i = 0; i < 40000 && mismatches < 5; ++i) {
        const int kind = i % 5;
        std::vector<Rect> targets(1 + random() % (i % 100 == 0 ? 400 : 12));
        for (Rect& target : targets) target = {coordinate(kind), coordinate(kind), size(kind), size(kind)};
        const Rect bounds{coordinate(kind), coordinate(kind), size(kind), size(kind)};
        const Point delta{coordinate(kind) / 3, coordinate(kind) / 7};
        const double scale = scales[random() % std::size(scales)];
        const auto expected = snapByScanningEveryTarget(bounds, delta, targets, scale);
        const auto actual = FrameSnapping::Targets(targets).snap(bounds, delta, scale);
        bool same = sameBits(expected.delta, actual.delta) && expected.guides.size() == actual.guides.size();
        for (size_t g = 0; same && g < expected.guides.size(); ++g)
            same = sameBits(expected.guides[g].start, actual.guides[g].start) &&
                   sameBits(expected.guides[g].end, actual.guides[g].end);
        if (!same) {
            ++mismatches;
            ADD_FAILURE() << "case " << i << " (kind " << kind << ", scale " << scale << ", " << targets.size()
                          << " targets): expected delta " << expected.delta.x << "," << expected.delta.y << " with "
                          << expected.guides.size() << " guides, got " << actual.delta.x << "," << actual.delta.y
                          << " with " << actual.guides.size();
        }
    }
}

} // namespace
} // namespace vantora

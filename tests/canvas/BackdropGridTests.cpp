// The dot grid's arithmetic: step snapped to device pixels, hiding below 4 points, offsets that
// keep dots on world multiples of 28 whatever the pan.

#include "canvas/BackdropGrid.hpp"
#include "canvas/CanvasBackdropView.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace vantora;

// The dots lie 28 world points apart, so at scale 1 with 2 pixels to the point the tile is 28 × 2
// = 56 pixels.
TEST(BackdropGrid, AtScaleOneTheStepIs28PointsAndTheTile56PixelsOnA2xDisplay) {
    const auto grid = BackdropGrid::compute(1, 80, 80, 800, 600, 2);
    ASSERT_FALSE(grid.hidden);
    EXPECT_EQ(grid.pixels, 56);
    EXPECT_DOUBLE_EQ(grid.step, 28);
    // The offset is the pan modulo the step: 80 less two whole steps of 28 leaves 24.
    EXPECT_DOUBLE_EQ(grid.offsetX, 80 - 56);
}

// At 0.14 the step is 7.84 pixels, which would round up to 8, exactly 4 points; the grid must
// still be hidden there.
TEST(BackdropGrid, HidesBelowFourPointsAndShowsAbove) {
    EXPECT_TRUE(BackdropGrid::compute(0.14, 0, 0, 800, 600, 2).hidden);   // 3.92 points
    EXPECT_FALSE(BackdropGrid::compute(0.15, 0, 0, 800, 600, 2).hidden);  // 4.2 points
}

TEST(BackdropGrid, SnapsTheStepToWholeDevicePixels) {
    // 10.36 points are 20.72 pixels; they round to 21, and the step is then taken back from the
    // pixels as 21 / 2 = 10.5.
    const auto grid = BackdropGrid::compute(0.37, 0, 0, 800, 600, 2);  // 10.36 points
    EXPECT_EQ(grid.pixels, 21);
    EXPECT_DOUBLE_EQ(grid.step, 10.5);
}

TEST(BackdropGrid, OffsetsStayWithinOneStepForAnyPan) {
    // Negative pans need a wrapped remainder, since fmod keeps the sign: -0.001 must give 27.999,
    // not -0.001.
    for (double pan : {-1000.5, -28.0, -0.001, 0.0, 13.0, 27.999, 4000.25}) {
        const auto grid = BackdropGrid::compute(1, pan, -pan, 800, 600, 1);
        EXPECT_GE(grid.offsetX, 0) << pan;
        EXPECT_LT(grid.offsetX, grid.step) << pan;
        EXPECT_GE(grid.offsetY, 0) << pan;
        EXPECT_LT(grid.offsetY, grid.step) << pan;
        // Dots on the world grid: the first dot centre (offset) is the pan modulo the step.
        EXPECT_NEAR(std::fmod(std::fmod(pan - grid.offsetX, grid.step) + grid.step, grid.step), 0, 1e-9) << pan;
        // With a step of 28 the layer must start at -14 or further left and, two lines on, end at
        // 842 or further right for a view 800 wide.
        EXPECT_LE(grid.layerFrame.x, -grid.step / 2) << "the tile layer always covers the left edge";
        EXPECT_LE(grid.layerFrame.y, -grid.step / 2);
        EXPECT_GE(grid.layerFrame.x + grid.layerFrame.width, 800 + grid.step * 1.5);
        EXPECT_GE(grid.layerFrame.y + grid.layerFrame.height, 600 + grid.step * 1.5);
    }
}

TEST(BackdropGrid, PanningByAWholeStepLeavesTheLayerWhereItWas) {
    const auto a = BackdropGrid::compute(1, 37, 11, 800, 600, 2);
    // Both pans leave the same remainders: 65 and 37 give 9, -45 and 11 give 11. The frames are
    // compared exactly, so such a pan needs no move of the layer.
    const auto b = BackdropGrid::compute(1, 37 + 28, 11 - 56, 800, 600, 2);
    EXPECT_EQ(a.layerFrame, b.layerFrame);
}

TEST(BackdropGrid, AnEmptyViewOrAnUnusableViewportHidesTheGrid) {
    EXPECT_TRUE(BackdropGrid::compute(1, 0, 0, 0, 600, 2).hidden);
    EXPECT_TRUE(BackdropGrid::compute(1, 0, 0, 800, 0, 2).hidden);
    EXPECT_TRUE(BackdropGrid::compute(std::numeric_limits<double>::quiet_NaN(), 0, 0, 800, 600, 2).hidden);
    EXPECT_TRUE(BackdropGrid::compute(1e300, 0, 0, 800, 600, 2).hidden) << "no tile of absurd size";
    // An infinite pan has no remainder modulo the step, so there is no offset to place dots by.
    EXPECT_TRUE(BackdropGrid::compute(1, std::numeric_limits<double>::infinity(), 0, 800, 600, 2).hidden);
}

TEST(BackdropGrid, WithoutAWindowTheBackingScaleIsTwo) {
    // A backing scale of 0 stands for having no window; 2 is used in its place and 28 points again
    // make 56 pixels.
    const auto grid = BackdropGrid::compute(1, 0, 0, 100, 100, 0);
    EXPECT_DOUBLE_EQ(grid.backing, 2);
    EXPECT_EQ(grid.pixels, 56);
}

// Where the grid is drawn when the cards' opaque bodies cover part of the view: every point the
// covering rectangles leave is drawn once, none they cover is drawn, and the view's edges bound it.
TEST(BackdropGrid, TheGridIsDrawnExactlyWhereNothingCoversTheView) {
    struct Case {
        const char* name;
        std::vector<Rect> covered;
        double uncoveredArea;  // of the 100 × 80 view
        std::size_t rectangles;  // how many the region gives (-1: any)
    };
    const double whole = 100.0 * 80.0;
    // One rectangle more than the limit makes the function ignore them all and give the whole
    // view, 8000 square points in one piece.
    std::vector<Rect> tooMany(CanvasBackdropView::maximumCovered + 1, Rect{10, 10, 5, 5});
    // A single hole leaves four pieces: the band above, the parts left and right of it, and the
    // band below. Two cards in one row add the gap between them, making five. The fractional card
    // from 10.5 to 20.5 counts as 11 to 20, so it covers 9 × 9 = 81.
    const std::vector<Case> cases{
        {"nothing covers", {}, whole, 1},
        {"one hole in the middle", {{20, 20, 30, 10}}, whole - 300, 4},
        {"two cards in a row share their bands", {{10, 10, 20, 20}, {40, 10, 20, 20}}, whole - 800, 5},
        {"overlapping cards count once", {{10, 10, 20, 20}, {20, 10, 20, 20}}, whole - 600, 4},
        {"a card past the edges is cut to the view", {{-50, -50, 100, 70}}, whole - 50 * 20, 2},
        {"fractions shrink inward to whole points", {{10.5, 10.5, 10, 10}}, whole - 81, 4},
        {"a sliver under a point covers nothing", {{10.2, 10, 0.6, 20}}, whole, 1},
        {"all of it covered", {{0, 0, 100, 80}}, 0, 0},
        {"wholly outside", {{200, 200, 10, 10}, {-30, 0, 20, 80}}, whole, 1},
        {"past the limit: drawn whole", tooMany, whole, 1},
    };
    for (const Case& c : cases) {
        std::vector<Rect> out;
        CanvasBackdropView::uncoveredRects(100, 80, c.covered, out);
        double area = 0;
        // Pieces that stay inside the view, never overlap, miss every hole and add up to the
        // expected area can only be the exact remainder.
        for (std::size_t i = 0; i < out.size(); ++i) {
            const Rect& r = out[i];
            area += r.width * r.height;
            EXPECT_GE(r.x, 0) << c.name;
            EXPECT_GE(r.y, 0) << c.name;
            EXPECT_LE(r.x + r.width, 100) << c.name;
            EXPECT_LE(r.y + r.height, 80) << c.name;
            EXPECT_EQ(r.x, std::floor(r.x)) << c.name;
            for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(r.intersects(out[j])) << c.name << ": drawn twice";
            // Past the limit the pieces run under the cards on purpose, so the check against the
            // holes is left out.
            if (c.covered.size() <= CanvasBackdropView::maximumCovered) {
                for (const Rect& hole : c.covered) {
                    const Rect inner{std::ceil(hole.x), std::ceil(hole.y), std::floor(hole.x + hole.width) - std::ceil(hole.x),
                                     std::floor(hole.y + hole.height) - std::ceil(hole.y)};
                    // The sliver from 10.2 to 10.8 shrinks to a width of 10 - 11 = -1, which
                    // leaves nothing to be drawn under.
                    if (inner.width >= 1 && inner.height >= 1) {
                        EXPECT_FALSE(r.intersects(inner)) << c.name << ": drawn under a card";
                    }
                }
            }
        }
        EXPECT_DOUBLE_EQ(area, c.uncoveredArea) << c.name;
        EXPECT_EQ(out.size(), c.rectangles) << c.name;
    }
    // The vector starts with an old rectangle to show that the call empties it, even when it
    // returns nothing for a view of no width.
    std::vector<Rect> out{{1, 2, 3, 4}};
    CanvasBackdropView::uncoveredRects(0, 80, {}, out);
    EXPECT_TRUE(out.empty()) << "an empty view draws nothing";
}

// The dot grid's arithmetic: step snapped to device pixels, hiding below 4 points, offsets that
// keep dots on world multiples of 28 whatever the pan.

#include "canvas/BackdropGrid.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantora;

TEST(BackdropGrid, AtScaleOneTheStepIs28PointsAndTheTile56PixelsOnA2xDisplay) {
    const auto grid = BackdropGrid::compute(1, 80, 80, 800, 600, 2);
    ASSERT_FALSE(grid.hidden);
    EXPECT_EQ(grid.pixels, 56);
    EXPECT_DOUBLE_EQ(grid.step, 28);
    EXPECT_DOUBLE_EQ(grid.offsetX, 80 - 56);
}

TEST(BackdropGrid, HidesBelowFourPointsAndShowsAbove) {
    EXPECT_TRUE(BackdropGrid::compute(0.14, 0, 0, 800, 600, 2).hidden);   // 3.92 points
    EXPECT_FALSE(BackdropGrid::compute(0.15, 0, 0, 800, 600, 2).hidden);  // 4.2 points
}

TEST(BackdropGrid, SnapsTheStepToWholeDevicePixels) {
    const auto grid = BackdropGrid::compute(0.37, 0, 0, 800, 600, 2);  // 10.36 points
    EXPECT_EQ(grid.pixels, 21);
    EXPECT_DOUBLE_EQ(grid.step, 10.5);
}

TEST(BackdropGrid, OffsetsStayWithinOneStepForAnyPan) {
    for (double pan : {-1000.5, -28.0, -0.001, 0.0, 13.0, 27.999, 4000.25}) {
        const auto grid = BackdropGrid::compute(1, pan, -pan, 800, 600, 1);
        EXPECT_GE(grid.offsetX, 0) << pan;
        EXPECT_LT(grid.offsetX, grid.step) << pan;
        EXPECT_GE(grid.offsetY, 0) << pan;
        EXPECT_LT(grid.offsetY, grid.step) << pan;
        // Dots on the world grid: the first dot centre (offset) is the pan modulo the step.
        EXPECT_NEAR(std::fmod(std::fmod(pan - grid.offsetX, grid.step) + grid.step, grid.step), 0, 1e-9) << pan;
        EXPECT_LE(grid.layerFrame.x, -grid.step / 2) << "the tile layer always covers the left edge";
        EXPECT_LE(grid.layerFrame.y, -grid.step / 2);
        EXPECT_GE(grid.layerFrame.x + grid.layerFrame.width, 800 + grid.step * 1.5);
        EXPECT_GE(grid.layerFrame.y + grid.layerFrame.height, 600 + grid.step * 1.5);
    }
}

TEST(BackdropGrid, PanningByAWholeStepLeavesTheLayerWhereItWas) {
    const auto a = BackdropGrid::compute(1, 37, 11, 800, 600, 2);
    const auto b = BackdropGrid::compute(1, 37 + 28, 11 - 56, 800, 600, 2);
    EXPECT_EQ(a.layerFrame, b.layerFrame);
}

TEST(BackdropGrid, AnEmptyViewOrAnUnusableViewportHidesTheGrid) {
    EXPECT_TRUE(BackdropGrid::compute(1, 0, 0, 0, 600, 2).hidden);
    EXPECT_TRUE(BackdropGrid::compute(1, 0, 0, 800, 0, 2).hidden);
    EXPECT_TRUE(BackdropGrid::compute(std::numeric_limits<double>::quiet_NaN(), 0, 0, 800, 600, 2).hidden);
    EXPECT_TRUE(BackdropGrid::compute(1e300, 0, 0, 800, 600, 2).hidden) << "no tile of absurd size";
    EXPECT_TRUE(BackdropGrid::compute(1, std::numeric_limits<double>::infinity(), 0, 800, 600, 2).hidden);
}

TEST(BackdropGrid, WithoutAWindowTheBackingScaleIsTwo) {
    const auto grid = BackdropGrid::compute(1, 0, 0, 100, 100, 0);
    EXPECT_DOUBLE_EQ(grid.backing, 2);
    EXPECT_EQ(grid.pixels, 56);
}

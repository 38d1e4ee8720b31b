/*
 * Checks how a page's size and place become its card on the canvas and on screen, and how the
 * page's area is found back inside that card.
 */
#include "frames/CardGeometry.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

TEST(CardGeometry, TheCardAddsBordersAndHeaderToThePage) {
    EXPECT_EQ(CardGeometry::cardSize(1280, 800), (Size{1282, 835}));
    EXPECT_EQ(CardGeometry::cardRect(10, 20, 100, 50), (Rect{10, 20, 102, 85}));
}

TEST(CardGeometry, ACardOnScreenScalesItsPageIndependentlyInXAndY) {
    // 100 × 50 at (10, 20), scale 0.5, pan (80, 80).
    const Rect card = CardGeometry::screenRect(10, 20, 100, 50, 0.5, 80, 80);
    EXPECT_EQ(card, (Rect{85, 90, 51, 42.5}));
    const Rect area = CardGeometry::pageArea(card.width, card.height);
    EXPECT_EQ(area.size(), (Size{49, 7.5}));
    const Size factors = CardGeometry::pageScale(area, 100, 50);
    EXPECT_DOUBLE_EQ(factors.width, 0.49);
    EXPECT_DOUBLE_EQ(factors.height, 0.15);
    // At scale 1 the page area is exactly the page size.
    EXPECT_EQ(CardGeometry::pageArea(102, 85).size(), (Size{100, 50}));
}

TEST(CardGeometry, PageAreaOnScreenIsNeverNegative) {
    // 100 × 50 at scale 0.5: the card is 51 × 42.5 points, the page area 49 × 7.5 at (1, 34).
    EXPECT_EQ(CardGeometry::pageArea(51, 42.5), (Rect{1, 34, 49, 7.5}));
    // Width 1.5 - 2 and height 20 - 35 are both below zero and become 0; the origin stays.
    EXPECT_EQ(CardGeometry::pageArea(1.5, 20), (Rect{1, 34, 0, 0}));
}

TEST(CardGeometry, BodyRectKeepsTheChromeInScreenPoints) {
    EXPECT_EQ(CardGeometry::bodyRect(10, 20, 100, 50, 1), (Rect{11, 54, 100, 50}));
    // Borders and header keep their screen size, so they count double at half scale: x 10 + 1 /
    // 0.5 = 12, y 20 + 34 / 0.5 = 88, width 49 / 0.5 = 98.
    EXPECT_EQ(CardGeometry::bodyRect(10, 20, 100, 50, 0.5), (Rect{12, 88, 98, 15}));
    // Scale 0 is raised to 0.0001, which avoids a division by zero.
    EXPECT_EQ(CardGeometry::bodyRect(0, 0, 100, 50, 0), CardGeometry::bodyRect(0, 0, 100, 50, 0.0001));
}

} // namespace
} // namespace vantora

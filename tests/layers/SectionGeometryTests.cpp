// Section geometry: moving and resizing with a minimum size, the border bands, the rectangles
// the section layer lays out and the title text.

#include "layers/NativeSection.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace G = SectionGeometry;

// Each case applies one drag with a minimum size of 120 by 80; no edge means the whole rectangle
// moves. Moving the left side by 250 would leave a width of 50, so it stops at 120 and x becomes
// 300 - 120 = 180, with the right side still at 300. A section that starts at 100 wide is brought
// up to 120 even by a drag of zero, which puts its left side at -20.
TEST(SectionGeometryTest, EdgesMoveOnlyTheirOwnSidesAndStopAtTheMinimum) {
    struct Case {
        std::optional<SectionEdge> edge;
        Rect rect;
        double dx, dy;
        Rect expected;
    } cases[] = {
        {SectionEdge::left, {0, 0, 300, 200}, 250, 0, {180, 0, 120, 200}},
        {SectionEdge::bottomRight, {0, 0, 300, 200}, -500, -500, {0, 0, 120, 80}},
        {std::nullopt, {0, 0, 300, 200}, 10, -5, {10, -5, 300, 200}},
        {SectionEdge::left, {0, 0, 100, 200}, 0, 0, {-20, 0, 120, 200}},
        {SectionEdge::right, {0, 0, 300, 200}, 40, 99, {0, 0, 340, 200}},
        {SectionEdge::top, {0, 0, 300, 200}, 99, -30, {0, -30, 300, 230}},
        {SectionEdge::bottom, {0, 0, 300, 200}, 99, 30, {0, 0, 300, 230}},
        {SectionEdge::topLeft, {0, 0, 300, 200}, -10, 500, {-10, 120, 310, 80}},
        {SectionEdge::topRight, {0, 0, 300, 200}, -500, -10, {0, -10, 120, 210}},
        {SectionEdge::bottomLeft, {0, 0, 300, 200}, 10, 10, {10, 0, 290, 210}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(G::apply(c.edge, c.rect, c.dx, c.dy, 120, 80), c.expected) << (c.edge ? static_cast<int>(*c.edge) : -1);
    }
}

// The area is 400 by 300. A point in two bands gives a corner, in one band an edge, and otherwise
// nothing. A distance of exactly 12 still counts and 13 does not.
TEST(SectionGeometryTest, BandsOfTwelvePointsGiveEdgesAndCorners) {
    struct Case {
        Point at;
        std::optional<SectionEdge> edge;
    } cases[] = {
        {{5, 5}, SectionEdge::topLeft},   {{100, 5}, SectionEdge::top},        {{100, 100}, std::nullopt},
        {{395, 5}, SectionEdge::topRight}, {{5, 295}, SectionEdge::bottomLeft}, {{395, 295}, SectionEdge::bottomRight},
        {{5, 100}, SectionEdge::left},    {{395, 100}, SectionEdge::right},    {{100, 295}, SectionEdge::bottom},
        {{12, 12}, SectionEdge::topLeft}, {{13, 13}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(G::edgeAt(c.at, 400, 300), c.edge) << c.at.x << "," << c.at.y;
}

TEST(SectionGeometryTest, TheAreaBorderAndTitleFollowTheViewport) {
    // Scale comes before offset: 100 * 0.5 + 10 = 60 and 100 * 0.5 + 20 = 70, while the size is
    // only scaled.
    const Rect area = G::screenRect({100, 100, 400, 300}, 0.5, 10, 20);
    EXPECT_EQ(area, (Rect{60, 70, 200, 150}));
    EXPECT_EQ(G::cornerRadius(0.5), 8);
    EXPECT_EQ(G::cornerRadius(0.1), 4);
    EXPECT_EQ(G::cornerRadius(2), 16);
    // The border frame reaches 6 units past the area on each side, so 200 by 150 becomes 212 by
    // 162.
    EXPECT_EQ(G::borderFrame(area), (Rect{54, 64, 212, 162}));
    // The title is 8 wider than its text and 22 high. It ends at 42 + 22 = 64, the top of the
    // border frame.
    EXPECT_EQ(G::titleFrame(area, 100), (Rect{60, 42, 108, 22}));
    EXPECT_EQ(G::titleFrame(area, 22).width, 60) << "a 30-point title is 60 wide";
    // The minimum of 60 wins over the section's own width of 40, so a title may be wider than a
    // very small section.
    EXPECT_EQ(G::titleFrame({0, 0, 40, 40}, 200).width, 60) << "never under 60";
    EXPECT_EQ(G::titleFrame({0, 0, 200, 40}, 500).width, 200) << "cut to the section's width";
}

// The parts keep a fixed order of name, reference and task, and one that is not set leaves no
// separator behind.
TEST(SectionGeometryTest, TheTitleShowsTheReferenceAndTheTask) {
    NativeSection section{"s1", "Checkout", {}, false, std::nullopt, false};
    EXPECT_EQ(section.titleText(), "Checkout");
    section.referenceLabel = "Cart";
    EXPECT_EQ(section.titleText(), "Checkout · ★ Cart");
    section.hasTask = true;
    EXPECT_EQ(section.titleText(), "Checkout · ★ Cart · Task");
    section.referenceLabel.reset();
    EXPECT_EQ(section.titleText(), "Checkout · Task");
}

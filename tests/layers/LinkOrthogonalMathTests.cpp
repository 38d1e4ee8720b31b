#include "layers/LinkOrthogonalMath.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vantora {
namespace {

namespace L = LinkOrthogonalMath;
using Points = std::vector<Point>;

constexpr double kStub = 18, kClearance = 14, kBend = 24;

std::string describe(const Points& points) {
    std::string s;
    for (const Point& p : points) s += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") ";
    return s;
}

Points routeOf(Point p0, LinkSide from, Point p3, LinkSide to, const std::vector<Rect>& obstacles = {}) {
    return L::route(p0, p3, from, to, obstacles, kStub, kClearance, kBend);
}

struct RouteCase {
    const char* name;
    Point p0;
    LinkSide from;
    Point p3;
    LinkSide to;
    std::vector<Rect> obstacles;
    Points expected;
};

TEST(LinkRouting, RoutesMatchTheWorkedExamples) {
    const Rect sourceCard{-200, -50, 200, 100}, targetCard{300, -50, 200, 100};
    const std::vector<RouteCase> cases = {
        {"free link down-right: equal-cost ways, the heap picks the late turn",
         {0, 0}, LinkSide::right, {100, 50}, LinkSide::left, {}, {{0, 0}, {82, 0}, {82, 50}, {100, 50}}},
        {"free link up-right turns at the source stub",
         {0, 0}, LinkSide::right, {100, -50}, LinkSide::left, {}, {{0, 0}, {18, 0}, {18, -50}, {100, -50}}},
        {"facing anchors on one horizontal line",
         {0, 0}, LinkSide::right, {100, 0}, LinkSide::left, {}, {{0, 0}, {100, 0}}},
        {"facing anchors on one vertical line",
         {0, 0}, LinkSide::bottom, {0, 100}, LinkSide::top, {}, {{0, 0}, {0, 100}}},
        {"a third card between is passed with clearance above it",
         {0, 0}, LinkSide::right, {300, 0}, LinkSide::left, {sourceCard, targetCard, {120, -40, 60, 80}},
         {{0, 0}, {18, 0}, {18, -54}, {282, -54}, {282, 0}, {300, 0}}},
        {"right to right runs along the own cards' top border",
         {0, 0}, LinkSide::right, {500, 0}, LinkSide::right, {sourceCard, targetCard},
         {{0, 0}, {18, 0}, {18, -50}, {518, -50}, {518, 0}, {500, 0}}},
        {"overlapping stubs",
         {0, 0}, LinkSide::right, {10, 5}, LinkSide::left, {}, {{0, 0}, {18, 0}, {18, 5}, {10, 5}}},
        // The source stub end (18, 0) lies inside the card (10, -20, 40, 40) itself, not only its
        // clearance: no way leaves the anchor, and the fallback ignores every card, including the
        // one it runs through.
        {"stub end inside a card gives the fallback",
         {0, 0}, LinkSide::right, {300, 80}, LinkSide::left, {{10, -20, 40, 40}},
         {{0, 0}, {282, 0}, {282, 80}, {300, 80}}},
    };
    for (const RouteCase& c : cases) {
        const Points got = routeOf(c.p0, c.from, c.p3, c.to, c.obstacles);
        EXPECT_EQ(got, c.expected) << c.name << ": got " << describe(got);
    }
}

TEST(LinkRouting, OnlyCardsAwayFromTheAnchorsAreGrown) {
    // With the third card grown by 14 the way over it runs at y = -54; the own cards, not grown,
    // let the first and last segments leave and enter right at their borders.
    const Points got = routeOf({0, 0}, LinkSide::right, {300, 0}, LinkSide::left,
                               {{-200, -50, 200, 100}, {300, -50, 200, 100}, {120, -40, 60, 80}});
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[2].y, -54);
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_FALSE(L::segmentCrossesInterior(got[i], got[i + 1], Rect{106, -54, 88, 108})) << i;
    }
}

TEST(LinkRouting, CardsPackedCloserThanTheClearanceAreStillPassedAround) {
    // A link from a picture's left side to a page's bottom, as Tidy Up leaves them: a card 20
    // units left of the picture puts the source stub end (82, 75) inside its clearance, and a
    // card 10 units right of the page (gap narrower than two clearances) closes the way round.
    const Rect picture{100, 0, 200, 150}, page{-40, 300, 300, 200};
    const std::vector<Rect> cards = {picture, page, {-60, 0, 140, 150}, {270, 320, 150, 150}};
    const Point p0{100, 75}, p3{110, 500};
    const Points got = routeOf(p0, LinkSide::left, p3, LinkSide::bottom, cards);
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front(), p0);
    EXPECT_EQ(got.back(), p3);
    for (size_t i = 0; i + 1 < got.size(); ++i) {
        EXPECT_TRUE(got[i].x == got[i + 1].x || got[i].y == got[i + 1].y) << describe(got);
        for (const Rect& card : cards) {
            EXPECT_FALSE(L::segmentCrossesInterior(got[i], got[i + 1], card)) << describe(got);
        }
    }
    // Away from the packed cards the clearance still holds: the free third card is passed 14 off.
    const Points free = routeOf(p0, LinkSide::left, p3, LinkSide::bottom, {picture, page, {-60, 0, 140, 150}});
    for (size_t i = 0; i + 1 < free.size(); ++i) {
        EXPECT_FALSE(L::segmentCrossesInterior(free[i], free[i + 1], Rect{-60, 0, 140, 150})) << describe(free);
    }
}

TEST(LinkRouting, NoWayAroundGivesTheFallback) {
    // The target stub end is walled in by four cards that do not touch the anchors; their grown
    // rectangles overlap at the corners, so the search runs dry.
    const std::vector<Rect> walls = {{40, -100, 10, 200}, {190, -100, 10, 200}, {40, -100, 160, 10}, {40, 90, 160, 10}};
    const Points got = routeOf({0, 0}, LinkSide::right, {100, 30}, LinkSide::right, walls);
    EXPECT_EQ(got, (Points{{0, 0}, {118, 0}, {118, 30}, {100, 30}}));
}

TEST(LinkRouting, BadNumbersNeverHangOrCrash) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Rect> odd = {{nan, 0, 10, 10}, {0, inf, 10, 10}, {40, -20, 20, 40}};
    // Non-finite cards are ignored: the route passes the finite card as if alone.
    EXPECT_EQ(routeOf({0, 0}, LinkSide::right, {100, 0}, LinkSide::left, odd),
              routeOf({0, 0}, LinkSide::right, {100, 0}, LinkSide::left, {{40, -20, 20, 40}}));
    // A negative bend penalty counts as none instead of making turns ever cheaper.
    const std::vector<Rect> cards = {{40, -20, 20, 40}, {40, 60, 20, 40}};
    EXPECT_EQ(L::route({0, 0}, {100, 50}, LinkSide::right, LinkSide::left, cards, kStub, kClearance, -1000),
              L::route({0, 0}, {100, 50}, LinkSide::right, LinkSide::left, cards, kStub, kClearance, 0));
    // Non-finite anchors or sizes give the fallback shape; huge values do not overflow the grid.
    EXPECT_FALSE(L::route({nan, 0}, {100, 0}, LinkSide::right, LinkSide::left, cards, kStub, kClearance, kBend).empty());
    EXPECT_FALSE(L::route({0, 0}, {100, 0}, LinkSide::right, LinkSide::left, cards, inf, kClearance, kBend).empty());
    const Points huge = L::route({0, 0}, {100, 0}, LinkSide::right, LinkSide::left, cards, kStub, 1e308, kBend);
    EXPECT_EQ(huge.front(), (Point{0, 0}));
    EXPECT_EQ(huge.back(), (Point{100, 0}));
}

TEST(LinkRouting, EveryRouteIsOrthogonalFromAnchorToAnchor) {
    const std::vector<Rect> cards = {{-200, -50, 200, 100}, {300, 200, 200, 100}, {100, 60, 120, 90}, {60, -200, 80, 120}};
    for (LinkSide from : allLinkSides) {
        for (LinkSide to : allLinkSides) {
            const Points got = routeOf({0, 0}, from, {300, 250}, to, cards);
            ASSERT_GE(got.size(), 2u);
            EXPECT_EQ(got.front(), (Point{0, 0}));
            EXPECT_EQ(got.back(), (Point{300, 250}));
            for (size_t i = 0; i + 1 < got.size(); ++i) {
                EXPECT_TRUE(got[i].x == got[i + 1].x || got[i].y == got[i + 1].y) << describe(got);
            }
        }
    }
}

TEST(LinkRouteSimplification, DropsDuplicatesAndPointsOnOneLine) {
    struct Case {
        Points input, expected;
    };
    const std::vector<Case> cases = {
        {{{0, 0}, {0, 10}, {0, 0}, {5, 0}}, {{0, 0}, {5, 0}}},
        {{{0, 0}, {0, 10}, {0, 0}}, {{0, 0}, {0, 0}}},
        {{{0, 0}, {0.005, 0.005}, {10, 0}}, {{0, 0}, {10, 0}}},
        {{{0, 0}, {5, 0}, {10, 0}, {10, 10}}, {{0, 0}, {10, 0}, {10, 10}}},
        {{{0, 0}, {5, 0.001}, {10, 0.002}}, {{0, 0}, {10, 0.002}}},
        {{}, {}},
        {{{3, 4}}, {{3, 4}}},
    };
    for (const Case& c : cases) EXPECT_EQ(L::simplifiedRoute(c.input), c.expected) << describe(c.input);
}

TEST(LinkBends, BendsListOfARoute) {
    using Bends = std::optional<std::vector<double>>;
    EXPECT_EQ(L::bends(Points{{0, 0}, {100, 0}}, LinkSide::right), Bends{});
    EXPECT_EQ(L::bends(Points{{0, 0}, {50, 0}, {50, 50}}, LinkSide::right), Bends{});
    EXPECT_EQ(L::bends(Points{{0, 0}, {82, 0}, {82, 50}, {100, 50}}, LinkSide::right), Bends{std::vector<double>{82}});
    // The first segment must leave the source side perpendicularly.
    EXPECT_EQ(L::bends(Points{{0, 0}, {82, 0}, {82, 50}, {100, 50}}, LinkSide::top), Bends{});
    const Points third = {{0, 0}, {18, 0}, {18, -54}, {282, -54}, {282, 0}, {300, 0}};
    EXPECT_EQ(L::bends(third, LinkSide::right), Bends{(std::vector<double>{18, -54, 282})});
    // Bends are taken from the simplified route.
    EXPECT_EQ(L::bends(Points{{0, 0}, {40, 0}, {82, 0}, {82, 50}, {100, 50}}, LinkSide::left),
              Bends{std::vector<double>{82}});
}

TEST(LinkBends, ManualRouteRebuildsTheRoute) {
    EXPECT_EQ(L::manualRoute({0, 0}, {100, 50}, LinkSide::right, LinkSide::left, std::vector<double>{82}),
              (std::optional<Points>{{{0, 0}, {82, 0}, {82, 50}, {100, 50}}}));
    EXPECT_EQ(L::manualRoute({0, 0}, {100, 50}, LinkSide::right, LinkSide::top, std::vector<double>{82}), std::nullopt);
    const Points third = {{0, 0}, {18, 0}, {18, -54}, {282, -54}, {282, 0}, {300, 0}};
    EXPECT_EQ(L::manualRoute({0, 0}, {300, 0}, LinkSide::right, LinkSide::left, std::vector<double>{18, -54, 282}),
              std::optional<Points>{third});
    // No bends: one corner between the anchors, for a side pair that meets at a right angle.
    EXPECT_EQ(L::manualRoute({0, 0}, {100, 50}, LinkSide::right, LinkSide::top, std::vector<double>{}),
              (std::optional<Points>{{{0, 0}, {100, 0}, {100, 50}}}));
    // Vertical start: bend 0 is a y.
    EXPECT_EQ(L::manualRoute({0, 0}, {100, 80}, LinkSide::bottom, LinkSide::top, std::vector<double>{40}),
              (std::optional<Points>{{{0, 0}, {0, 40}, {100, 40}, {100, 80}}}));
}

TEST(LinkBends, RoutedBendsRebuildTheSameRoute) {
    const std::vector<Rect> cards = {{-200, -50, 200, 100}, {300, 150, 200, 100}, {100, 0, 120, 90}};
    for (LinkSide from : allLinkSides) {
        for (LinkSide to : allLinkSides) {
            const Points r = routeOf({0, 0}, from, {300, 200}, to, cards);
            const auto b = L::bends(r, from);
            if (!b) continue;
            EXPECT_EQ(L::manualRoute(r.front(), r.back(), from, to, *b), std::optional<Points>{r}) << describe(r);
        }
    }
}

TEST(LinkSegments, CrossingTheInteriorOfACard) {
    const Rect r{0, 0, 100, 50};
    struct Case {
        Point a, b;
        bool crosses;
    };
    const std::vector<Case> cases = {
        {{-10, 25}, {110, 25}, true},     // straight through
        {{-10, 0}, {110, 0}, false},      // along the top border
        {{-10, 50}, {110, 50}, false},    // along the bottom border
        {{-10, 25}, {0, 25}, false},      // ends at the left border
        {{-10, 25}, {0.01, 25}, false},   // overlaps by 0.01 only
        {{-10, 25}, {0.02, 25}, true},    // overlaps by more
        {{50, -10}, {50, 60}, true},      // vertical through
        {{100, -10}, {100, 60}, false},   // along the right border
        {{0, 0}, {100, 50}, true},        // diagonal
        {{200, 25}, {300, 25}, false},    // beside
        {{-10, 0.01}, {110, 0.01}, false},// inside by only 0.01
    };
    for (const Case& c : cases) {
        EXPECT_EQ(L::segmentCrossesInterior(c.a, c.b, r), c.crosses) << describe({c.a, c.b});
    }
}

TEST(LinkSegments, HitTestingAPolyline) {
    const Points line = {{0, 0}, {100, 0}, {100, 100}, {200, 100}};
    EXPECT_TRUE(L::isPoint({50, 8}, line, 8));
    EXPECT_FALSE(L::isPoint({50, 8.5}, line, 8));
    EXPECT_TRUE(L::isPoint({106, 106}, line, 8.5));
    EXPECT_FALSE(L::isPoint({0, 0}, Points{{0, 0}}, 8));
    EXPECT_EQ(L::interiorSegment({104, 50}, line, 8), std::optional<int>{0});
    EXPECT_EQ(L::interiorSegment({50, 0}, line, 8), std::nullopt);  // first segment is no interior one
    EXPECT_EQ(L::interiorSegment({150, 100}, line, 8), std::nullopt); // nor is the last
    EXPECT_EQ(L::interiorSegment({50, 0}, Points{{0, 0}, {100, 0}, {100, 100}}, 8), std::nullopt);
    const Points five = {{0, 0}, {18, 0}, {18, -54}, {282, -54}, {282, 0}, {300, 0}};
    EXPECT_EQ(L::interiorSegment({150, -50}, five, 8), std::optional<int>{1});
    EXPECT_EQ(L::interiorSegment({285, -20}, five, 8), std::optional<int>{2});
    // A degenerate segment measures to its point.
    EXPECT_DOUBLE_EQ(L::distanceToSegment({3, 4}, {0, 0}, {0, 0}), 5);
    EXPECT_DOUBLE_EQ(L::distanceToSegment({-3, 4}, {0, 0}, {10, 0}), 5);
}

} // namespace
} // namespace vantora

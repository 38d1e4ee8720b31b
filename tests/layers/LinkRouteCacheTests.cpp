// The link layer's route cache: routes kept until what they depend on changes, exact at once
// when routing fits the time budget, otherwise kept or stretched until a worker has routed them
// after a pause, with newer inputs winning over older results.

#include "layers/LinkRouteCache.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <chrono>

using namespace vantora;
using namespace std::chrono_literals;
using Key = LinkRouteCache::RouteKey;
using Quality = LinkRouteCache::Quality;

namespace {

// Three cards in a row; links go from the left card's right side to the right card's left side,
// around the middle card.
LinkRouteCache::Obstacles row(double middleY = -40) {
    // The middle card covers y from middleY to middleY + 80: the default -40 blocks a link along y
    // = 0, 160 blocks one along y = 200, and 200 leaves y = 0 free. Each call builds a new list,
    // so two calls give equal contents behind different pointers.
    return std::make_shared<const std::vector<Rect>>(
        std::vector<Rect>{{-200, -50, 200, 100}, {300, -50, 200, 100}, {120, middleY, 60, 80}});
}

// Anchors and cards are given unscaled, while routes come back multiplied by the scale: an end at
// 300 with scale 2 is reached at x = 600.
Key key(double scale, LinkRouteCache::Obstacles obstacles, Point from = {0, 0}, Point to = {300, 0}) {
    return {from, to, LinkSide::right, LinkSide::left, scale, std::move(obstacles)};
}

// Works on its own copy, so one cached route can be shifted by several pans in turn.
std::vector<Point> panned(std::vector<Point> points, double px, double py) {
    for (auto& p : points) {
        p.x += px;
        p.y += py;
    }
    return points;
}

} // namespace

TEST(LinkRouteCacheTest, ARouteIsKeptUntilItsInputsChange) {
    LinkRouteCache cache;
    const auto obstacles = row();
    auto first = cache.resolve({{"a", key(1, obstacles)}}, std::nullopt);
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].quality, Quality::exact);
    // The stubs end at 0 + 18 and 300 - 18, and the way over the middle card runs at its top less
    // the clearance, -40 - 14 = -54.
    EXPECT_EQ(first[0].points, (std::vector<Point>{{0, 0}, {18, 0}, {18, -54}, {282, -54}, {282, 0}, {300, 0}}))
        << "around the middle card, as the routing rule gives";
    EXPECT_EQ(cache.counts().routedSync, 1);
    // The same inputs (an equal obstacle list that is another object) route nothing.
    auto again = cache.resolve({{"a", key(1, row())}}, std::nullopt);
    EXPECT_EQ(again[0].points, first[0].points);
    EXPECT_EQ(cache.counts().routedSync, 1);
}

TEST(LinkRouteCacheTest, APanMovesCachedRoutesToExactlyWhereRoutingAfreshPutsThem) {
    // The cache holds routes without the pan; a pan adds it. Routing afresh in screen points
    // (cards and anchors moved by the pan) gives the same polyline, for every pan tried.
    LinkRouteCache cache;
    const auto obstacles = row();
    // Cards and anchors shrink with the scale, but stub and clearance stay in screen points: the
    // right anchor lies at 225 and its stub still ends 18 before it, at 207. The fresh route below
    // therefore scales the rectangles and passes the constants unchanged.
    const double scale = 0.75;
    const auto cached = cache.resolve({{"a", key(scale, obstacles)}}, std::nullopt)[0].points;
    for (Point pan : {Point{0, 0}, Point{80, 80}, Point{-1234.5, 777.25}, Point{0.1, -0.3}}) {
        std::vector<Rect> screen;
        for (const Rect& r : *obstacles) screen.push_back({r.x * scale + pan.x, r.y * scale + pan.y, r.width * scale, r.height * scale});
        const auto fresh = LinkOrthogonalMath::simplifiedRoute(LinkOrthogonalMath::route(
            {pan.x, pan.y}, {300 * scale + pan.x, pan.y}, LinkSide::right, LinkSide::left, screen, LinkRouteCache::stub,
            LinkRouteCache::clearance, LinkRouteCache::bendPenalty));
        const auto moved = panned(cached, pan.x, pan.y);
        ASSERT_EQ(moved.size(), fresh.size()) << pan.x;
        for (std::size_t i = 0; i < fresh.size(); ++i) {
            // Adding the pan after routing rounds differently from routing with it included, for
            // example with 0.1, so the coordinates are compared within a tolerance.
            EXPECT_NEAR(moved[i].x, fresh[i].x, 1e-9) << i;
            EXPECT_NEAR(moved[i].y, fresh[i].y, 1e-9) << i;
        }
    }
    EXPECT_EQ(cache.counts().routedSync, 1) << "a pan never routes";
}

TEST(LinkRouteCacheTest, WithinTheBudgetAZoomStepOrAMovedCardRoutesAtOnce) {
    LinkRouteCache cache;
    cache.resolve({{"a", key(1, row())}}, std::nullopt);
    auto zoomed = cache.resolve({{"a", key(2, row())}}, std::nullopt);
    EXPECT_EQ(zoomed[0].quality, Quality::exact);
    EXPECT_EQ(zoomed[0].points, LinkRouteCache::routeExactly(key(2, row())));
    // At scale 2 the middle card now covers y from 400 to 560, far from the straight line along y
    // = 0.
    auto moved = cache.resolve({{"a", key(2, row(200))}}, std::nullopt);
    EXPECT_EQ(moved[0].quality, Quality::exact);
    EXPECT_EQ(moved[0].points, (std::vector<Point>{{0, 0}, {600, 0}})) << "the middle card moved out of the way";
    EXPECT_FALSE(cache.hasPendingWork());
}

TEST(LinkRouteCacheTest, OverTheBudgetAZoomDrawsStretchedRoutesAndRoutesThemAfterThePause) {
    LinkRouteCache cache;
    const auto obstacles = row();
    const auto atOne = cache.resolve({{"a", key(1, obstacles)}}, std::nullopt)[0].points;
    // The budget drops to zero only after the first resolve, because stretching needs an earlier
    // exact route to start from.
    cache.setSyncBudget(0us);
    auto zoomed = cache.resolve({{"a", key(2, obstacles)}}, std::nullopt);
    EXPECT_EQ(zoomed[0].quality, Quality::stretched);
    auto doubled = atOne;
    for (auto& p : doubled) p = {p.x * 2, p.y * 2};
    // Stretching doubles the clearance as well: the detour lands at y = -108, although 14 points
    // above the card's scaled top at -80 would be -94. That difference is why an exact route must
    // still follow.
    EXPECT_EQ(zoomed[0].points, doubled) << "the route at scale 1, drawn twice as large";
    EXPECT_TRUE(cache.hasPendingWork());
    int arrivals = 0;
    cache.onRoutesArrived = [&] { ++arrivals; };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return arrivals == 1; }));
    EXPECT_FALSE(cache.hasPendingWork());
    // The arrival callback carries no points, so they are fetched by resolving again. With the
    // budget still zero, an exact answer has to come from the worker's batch.
    auto exact = cache.resolve({{"a", key(2, obstacles)}}, std::nullopt);
    EXPECT_EQ(exact[0].quality, Quality::exact);
    EXPECT_EQ(exact[0].points, LinkRouteCache::routeExactly(key(2, obstacles)));
    EXPECT_EQ(cache.counts().routedOnWorker, 1);
}

TEST(LinkRouteCacheTest, AFirstStepRoutesAtOnceFurtherStepsWithinThePauseAreRoutedWhenItIsStill) {
    // Pauses follow this clock and pass only when the test advances it. The worker still takes
    // real time, so its results are awaited through the main loop.
    VirtualClock clock;
    ScopedClock scoped(clock);
    LinkRouteCache cache;
    const auto obstacles = row();
    cache.resolve({{"a", key(1, obstacles)}}, std::nullopt);
    cache.setSyncBudget(0us);
    clock.advance(1s);
    cache.resolve({{"a", key(2, obstacles)}}, std::nullopt);
    EXPECT_EQ(cache.counts().jobs, 0) << "the worker starts after the step, not while it runs";
    clock.runDue();
    EXPECT_EQ(cache.counts().jobs, 1) << "a single step after a still moment goes to the worker in the next turn";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !cache.hasPendingWork(); }));
    clock.advance(100ms);
    // This step comes 100 ms after the one to scale 2, inside the 150 ms pause, so it waits
    // instead of going to the worker in the next turn.
    cache.resolve({{"a", key(3, obstacles)}}, std::nullopt);
    clock.advance(100ms);
    cache.resolve({{"a", key(4, obstacles)}}, std::nullopt);
    // Now 200 ms have passed since the step to scale 3 but only 100 ms since the one to scale 4.
    // The next 60 ms bring the latter to 160 ms, past the pause.
    clock.advance(100ms);
    EXPECT_EQ(cache.counts().jobs, 1) << "150 ms after the last step, not the first";
    clock.advance(60ms);
    EXPECT_EQ(cache.counts().jobs, 2);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !cache.hasPendingWork(); }));
    EXPECT_EQ(cache.resolve({{"a", key(4, obstacles)}}, std::nullopt)[0].quality, Quality::exact);
}

TEST(LinkRouteCacheTest, ResultsOfAnOlderGenerationAreDroppedAndTheNewestInputsWin) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    LinkRouteCache cache;
    const auto obstacles = row();
    cache.resolve({{"a", key(1, obstacles)}}, std::nullopt);
    cache.setSyncBudget(0us);
    cache.resolve({{"a", key(2, obstacles)}}, std::nullopt);
    clock.runDue();
    // The batch for scale 2 has to be under way before the inputs change again, or there would be
    // no outdated result to drop.
    ASSERT_EQ(cache.counts().jobs, 1);
    // New inputs while the first batch runs: its results must not be taken.
    cache.resolve({{"a", key(4, obstacles)}}, std::nullopt);
    int arrivals = 0;
    cache.onRoutesArrived = [&] { ++arrivals; };
    // A dropped batch does not call onRoutesArrived, so the counter is the sign to wait for.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return cache.counts().droppedResults == 1; }));
    EXPECT_EQ(arrivals, 0);
    // The clock has stood still since the step to scale 4, so this advance completes exactly its
    // pause.
    clock.advance(150ms);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return arrivals == 1; }));
    auto final = cache.resolve({{"a", key(4, obstacles)}}, std::nullopt);
    EXPECT_EQ(final[0].quality, Quality::exact);
    EXPECT_EQ(final[0].points, LinkRouteCache::routeExactly(key(4, obstacles)));
}

TEST(LinkRouteCacheTest, DuringALiveGestureLinksNotTouchedByItKeepTheirRoutes) {
    LinkRouteCache cache;
    cache.resolve({{"a", key(1, row())}, {"b", key(1, row(), {0, 200}, {300, 200})}}, std::nullopt);
    // A copy, since the next resolve may change the cached entry. The pointer is null for a link
    // that is not cached, so "a" must have been resolved first.
    const auto keptA = *cache.cachedPoints("a");
    // The middle card moves onto b's way; only b is live.
    auto live = cache.resolve({{"a", key(1, row(160))}, {"b", key(1, row(160), {0, 200}, {300, 200})}},
                              std::set<std::string>{"b"});
    // With the middle card at y 160 to 240, a fresh route for "a" would be the straight line along
    // y = 0. Getting the old detour back shows that its changed obstacles were left aside.
    EXPECT_EQ(live[0].quality, Quality::kept);
    EXPECT_EQ(live[0].points, keptA);
    EXPECT_EQ(live[1].quality, Quality::exact);
    EXPECT_EQ(live[1].points, LinkRouteCache::routeExactly(key(1, row(160), {0, 200}, {300, 200})));
}

TEST(LinkRouteCacheTest, LinksThatAreGoneLeaveTheCache) {
    LinkRouteCache cache;
    cache.resolve({{"a", key(1, row())}, {"b", key(1, row(), {0, 10}, {300, 10})}}, std::nullopt);
    cache.retain({"b"});
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_EQ(cache.cachedPoints("a"), nullptr);
    cache.resolve({{"b", key(2, row(), {0, 10}, {300, 10})}}, std::nullopt);
    // The entry for "b" was last resolved at scale 2, so keeping only scale 1 removes it. An empty
    // cache also shows that its scale 1 route was replaced, not stored beside the new one.
    cache.dropOtherScales(1);
    EXPECT_EQ(cache.size(), 0u);
}

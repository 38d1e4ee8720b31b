// The link layer's own rules: the rubber band's inferred side and arrowhead, viewport changes that
// reuse routes, removed links, bend drags kept out of the stubs and rounded to whole points,
// stored bends that do not fit, and hover reports.

#include "layers/LinkLayerView.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

NativeLink link(std::string id, Point from, LinkSide fromSide, Point to, LinkSide toSide) {
    NativeLink l;
    l.id = std::move(id);
    l.from = from;
    l.fromSide = fromSide;
    l.to = to;
    l.toSide = toSide;
    return l;
}

struct Recorder : LinkLayerViewDelegate {
    std::vector<std::string> clicks;
    std::vector<std::optional<std::string>> hovers;
    std::vector<std::pair<std::optional<std::vector<double>>, std::string>> bends;
    void linkLayerDidClickLink(LinkLayerView&, const std::string& id) override { clicks.push_back(id); }
    void linkLayerDidHoverLink(LinkLayerView&, const std::optional<std::string>& id) override { hovers.push_back(id); }
    void linkLayerDidSetBends(LinkLayerView&, const std::optional<std::vector<double>>& b, const std::string& id) override {
        bends.emplace_back(b, id);
    }
};

} // namespace

TEST(LinkLayerView, ThePreviewEntersTheSideFacingBackToTheSource) {
    VANTORA_REQUIRE_DISPLAY();
    LinkLayerView layer;
    layer.setView(1, 0, 0);
    struct Case {
        Point to;
        LinkSide side;
    } cases[] = {{{100, 20}, LinkSide::left}, {{-100, 20}, LinkSide::right}, {{0, -50}, LinkSide::bottom},
                 {{10, 80}, LinkSide::top},   {{50, 50}, LinkSide::left}};
    for (const auto& c : cases) {
        const auto [route, side] = layer.previewRoute({{0, 0}, LinkSide::right, c.to, std::nullopt, false});
        EXPECT_EQ(side, c.side) << c.to.x << "," << c.to.y;
        EXPECT_EQ(route.front(), (Point{0, 0}));
        EXPECT_EQ(route.back(), c.to);
    }
    const auto given = layer.previewRoute({{0, 0}, LinkSide::right, {100, 20}, LinkSide::top, true});
    EXPECT_EQ(given.second, LinkSide::top) << "a target's side wins";
}

TEST(LinkLayerView, APanReusesRoutesAZoomStepRoutesAgainAndGoneLinksLeaveTheCache) {
    VANTORA_REQUIRE_DISPLAY();
    LinkLayerView layer;
    layer.setLinks({link("a", {0, 0}, LinkSide::right, {300, 0}, LinkSide::left)},
                   {{-200, -50, 200, 100}, {300, -50, 200, 100}, {120, -40, 60, 80}});
    const int resolves = layer.resolveCount();
    const auto before = layer.screenRoute(layer.links()[0]).points;
    layer.setView(1, 80, 80);
    EXPECT_EQ(layer.resolveCount(), resolves) << "unchanged values do nothing";
    layer.setView(1, 130, 60);
    EXPECT_EQ(layer.resolveCount(), resolves) << "a pan routes nothing";
    auto after = layer.screenRoute(layer.links()[0]).points;
    ASSERT_EQ(after.size(), before.size());
    for (std::size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].x, before[i].x + 50);
        EXPECT_EQ(after[i].y, before[i].y - 20);
    }
    layer.setView(2, 130, 60);
    EXPECT_GT(layer.resolveCount(), resolves);
    EXPECT_TRUE(layer.routesAreExact()) << "one small link routes within the budget";
    layer.setLinks({}, {});
    EXPECT_EQ(layer.routeCache().size(), 0u);
}

TEST(LinkLayerView, ABendDragStaysOutOfTheStubsAndRoundsToWholePoints) {
    VANTORA_REQUIRE_DISPLAY();
    LinkLayerView layer;
    Recorder recorder;
    layer.setDelegate(&recorder);
    layer.setView(1, 0.5, 0);
    // Right to left with the target below: one interior (vertical) segment, bend 0 an x.
    layer.setLinks({link("a", {0, 0}, LinkSide::right, {100, 50}, LinkSide::left)}, {});
    auto route = layer.screenRoute(layer.links()[0]);
    ASSERT_TRUE(route.bends);
    ASSERT_EQ(route.bends->size(), 1u);
    const double x = (*route.bends)[0];
    ASSERT_TRUE(layer.pressed({x, 25}, 1));
    EXPECT_EQ(recorder.clicks, std::vector<std::string>{"a"});
    EXPECT_TRUE(layer.isDraggingBend());
    layer.dragged({-300, 25});
    layer.released();
    ASSERT_EQ(recorder.bends.size(), 1u);
    ASSERT_TRUE(recorder.bends[0].first);
    // 18 points right of the source anchor (screen 18.5), rounded half away (19), in world units.
    EXPECT_EQ(*recorder.bends[0].first, std::vector<double>{18.5});
    // The single bend is also the last: it stays 18 points left of the target anchor too.
    ASSERT_TRUE(layer.pressed({x, 25}, 1));
    layer.dragged({120.7, 25});
    layer.released();
    EXPECT_EQ(*recorder.bends[1].first, std::vector<double>{82.5});
    // Whole screen points before the pan is taken off: 60.7 → 61 → world 60.5.
    ASSERT_TRUE(layer.pressed({x, 25}, 1));
    layer.dragged({60.7, 25});
    layer.released();
    EXPECT_EQ(*recorder.bends[2].first, std::vector<double>{60.5});
    // A press and release without a drag writes nothing.
    ASSERT_TRUE(layer.pressed({x, 25}, 1));
    layer.released();
    EXPECT_EQ(recorder.bends.size(), 3u);
    // A press on the first segment only selects.
    ASSERT_TRUE(layer.pressed({5, 0}, 1));
    EXPECT_FALSE(layer.isDraggingBend());
    EXPECT_FALSE(layer.pressed({500, 500}, 1)) << "nothing there";
}

TEST(LinkLayerView, StoredBendsThatCannotReachTheTargetSideAreDrawnAutomatically) {
    VANTORA_REQUIRE_DISPLAY();
    LinkLayerView layer;
    layer.setView(1, 0, 0);
    NativeLink bent = link("a", {0, 0}, LinkSide::right, {100, 50}, LinkSide::left);
    bent.bends = std::vector<double>{40, 30};  // two bends: the last segment would be vertical
    NativeLink plain = bent;
    plain.bends.reset();
    layer.setLinks({bent}, {});
    const auto drawn = layer.screenRoute(layer.links()[0]);
    layer.setLinks({plain}, {});
    EXPECT_EQ(drawn.points, layer.screenRoute(layer.links()[0]).points);
    bent.bends = std::vector<double>{40};
    layer.setLinks({bent}, {});
    EXPECT_EQ(layer.screenRoute(layer.links()[0]).points, (std::vector<Point>{{0, 0}, {40, 0}, {40, 50}, {100, 50}}));
}

TEST(LinkLayerView, HoverIsReportedOncePerChangeAndTheLaterLinkWins) {
    VANTORA_REQUIRE_DISPLAY();
    LinkLayerView layer;
    Recorder recorder;
    layer.setDelegate(&recorder);
    layer.setView(1, 0, 0);
    layer.setLinks({link("under", {0, 0}, LinkSide::right, {200, 0}, LinkSide::left),
                    link("over", {0, 4}, LinkSide::right, {200, 4}, LinkSide::left)},
                   {});
    EXPECT_EQ(layer.linkId({100, 2}), "over");
    layer.pointerMoved({100, 2});
    layer.pointerMoved({101, 2});
    layer.pointerMoved({100, 40});
    layer.pointerMoved({100, 50});
    EXPECT_EQ(recorder.hovers, (std::vector<std::optional<std::string>>{"over", std::nullopt}));
}

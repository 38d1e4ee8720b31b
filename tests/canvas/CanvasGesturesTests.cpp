// The canvas gestures' rules without a window: drag, resize, marquee and zoom arithmetic, the
// frame-clock coalescing, the pointer routing against a scripted canvas and the selection on
// click.

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasGesturesPacing.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasInteraction.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <span>

using namespace vantora;
using namespace vantora::CanvasGestures;
using test::webFrame;

namespace {

using test::viewportAt;

} // namespace

// --- Zoom -------------------------------------------------------------------------------------

TEST(CanvasGestures, FitFollowsTheTableOfEdgeCases) {
    // A card is larger than its page by 2 units across and 35 down, so this one measures 1282 ×
    // 835. Less 80 points on every side, a 1600 × 1000 view leaves 1440 × 840, and the smaller
    // ratio, 840 / 835, is the scale.
    const FrameModel big = webFrame("a", "https://a.test", 0, 0, 1280, 800);
    struct Case {
        const char* name;
        std::vector<FrameModel> frames;
        double width, height;
        // The scale is given before clamping: 1 / 1282 is about 0.0008 and becomes the lower limit
        // of 0.05, or 5 percent.
        double scale, panX, panY;
        long long percent;
    };
    const std::vector<Case> cases{
        {"no frames: identity", {}, 1600, 1000, 1, 80, 80, 100},
        {"one 1280 x 800 frame on 1600 x 1000", {big}, 1600, 1000, 1.0059880239520957, 80, 80, 101},
        {"narrower than 161 points: available width 1", {big}, 150, 1000, 1.0 / 1282, 80, 80, 5},
        {"box off the origin lands 80 points in", {webFrame("b", "https://b.test", 100, 50, 98, 65)}, 400, 400,
         ViewportModel::clampScale(std::min(240.0 / 100, 240.0 / 100)), 80 - 100 * 2.4, 80 - 50 * 2.4, 240},
        {"a tiny frame stops at 5", {webFrame("c", "https://c.test", 0, 0, 1, 1)}, 1600, 1000, 5, 80, 80, 500},
    };
    for (const auto& c : cases) {
        // The pointers borrow the case's own frames, which outlive the call.
        std::vector<const FrameModel*> frames;
        for (const auto& frame : c.frames) frames.push_back(&frame);
        const ViewportModel v = fitViewport(frames, c.width, c.height);
        const double expectedScale = ViewportModel::clampScale(c.scale);
        EXPECT_DOUBLE_EQ(v.scale, expectedScale) << c.name;
        // A world x lands on screen at x × scale + pan, so this pan puts the left edge at 80. For
        // the frame at 100 with scale 2.4 it is 80 - 240 = -160. No case has more than one frame,
        // so the first is the whole box.
        EXPECT_DOUBLE_EQ(v.panX, c.frames.empty() ? 80 : 80 - c.frames[0].x * expectedScale) << c.name;
        EXPECT_DOUBLE_EQ(v.panY, c.frames.empty() ? 80 : 80 - c.frames[0].y * expectedScale) << c.name;
        EXPECT_TRUE(v.extras.empty()) << c.name;
        EXPECT_EQ(CanvasProjection::zoomPercent(v.scale), c.percent) << c.name;
    }
    std::vector<const FrameModel*> one{&big};
    EXPECT_EQ(CanvasProjection::zoomPercent(fitViewport(one, 1600, 1000).scale), 101);
}

TEST(CanvasGestures, ZoomStepsKeepTheViewsCentreAndStopAtTheLimits) {
    const Point centre{400, 300};
    // A step that the clamp turns back into the same scale gives no viewport at all, so the caller
    // has nothing to write.
    EXPECT_FALSE(dockZoom(viewportAt(5, 10, 20), zoomInFactor, centre)) << "nothing changes at 5";
    EXPECT_FALSE(dockZoom(viewportAt(0.05, 10, 20), zoomOutFactor, centre)) << "nothing changes at 0.05";
    // 4.5 × 1.2 is 5.4, cut to 5; a step that is only partly possible is still taken.
    auto at5 = dockZoom(viewportAt(4.5, 10, 20), zoomInFactor, centre);
    ASSERT_TRUE(at5);
    EXPECT_EQ(at5->scale, 5);
    EXPECT_EQ(CanvasProjection::zoomPercent(at5->scale), 500);
    ViewportModel withExtras = viewportAt(1, 10, 20);
    withExtras.extras["keep"] = JSONValue(true);
    auto out = dockZoom(withExtras, zoomOutFactor, centre);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->scale, 0.8333333333333334);
    EXPECT_EQ(CanvasProjection::zoomPercent(out->scale), 83);
    EXPECT_TRUE(out->extras.empty()) << "the command drops extra keys";
    // The two factors are each other's inverse, so a step out and a step in return to exactly 1.
    auto back = dockZoom(*out, zoomInFactor, centre);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scale, 1);

    // The world point at the view's centre stays there, however far from the origin it lies
    // (a card at x = 15,000), and at the clamps too.
    const struct {
        // Each pan of the form 400 - scale × 15,000 places world x 15,000 at the view's centre,
        // because (400 - pan) / scale gives it back. The last two steps also hit a clamp: 5.4
        // becomes 5 and about 0.0458 becomes 0.05.
        ViewportModel from;
        double multiplier;
        double scale;
    } steps[] = {{viewportAt(1, 10, 20), zoomInFactor, 1.2},
                 {viewportAt(1, 400 - 15'000, 300 - 400), zoomInFactor, 1.2},
                 {viewportAt(1, 400 - 15'000, 300 - 400), zoomOutFactor, 1 / 1.2},
                 {viewportAt(4.5, 400 - 4.5 * 15'000, 20), zoomInFactor, 5},
                 {viewportAt(0.055, 400 - 0.055 * 15'000, 20), zoomOutFactor, 0.05}};
    for (const auto& step : steps) {
        // The pan has to be worked out from the clamped scale, or the point would drift at the
        // limits. For the first step the world x is 390, so the new pan is 400 - 390 × 1.2 = -68.
        const Point world = worldPoint(centre, step.from);
        auto next = dockZoom(step.from, step.multiplier, centre);
        ASSERT_TRUE(next);
        EXPECT_NEAR(next->scale, step.scale, 1e-12);
        const Point after = worldPoint(centre, *next);
        EXPECT_NEAR(after.x, world.x, 1e-6) << step.from.panX;
        EXPECT_NEAR(after.y, world.y, 1e-6) << step.from.panY;
    }
}

TEST(CanvasGestures, ZoomToAFramePutsItsCardEightyPointsInside) {
    const ViewportModel v = zoomToFrame(webFrame("a", "https://a.test", 100, 200, 1280, 800), 1600, 1000);
    // Height decides here: 840 / 835 is about 1.006 while the width would allow 1440 / 1282, about
    // 1.123.
    const double s = std::min(840.0 / 835, 1440.0 / 1282);
    EXPECT_DOUBLE_EQ(v.scale, s);
    EXPECT_DOUBLE_EQ(v.panX, 80 - 100 * s);
    EXPECT_DOUBLE_EQ(v.panY, 80 - 200 * s);
}

TEST(CanvasGestures, CtrlScrollZoomsAroundThePointAndKeepsTheWorldPointUnderIt) {
    const ViewportModel base = viewportAt(1, 80, 80);
    const ViewportModel in = scrollZoom(base, 100, {400, 300});
    // The factor is exponential in the distance, 0.0015 for each unit: 100 units give e^0.15,
    // about 1.162. The world x under the pointer is 320, so the pan becomes about 28.2.
    EXPECT_NEAR(in.scale, std::exp(0.15), 1e-12);
    const Point before = worldPoint({400, 300}, base), after = worldPoint({400, 300}, in);
    EXPECT_NEAR(before.x, after.x, 1e-9);
    EXPECT_NEAR(before.y, after.y, 1e-9);
    // Being exponential, equal distances up and down cancel: e^0.15 × e^-0.15 is 1.
    EXPECT_NEAR(scrollZoom(in, -100, {400, 300}).scale, 1, 1e-12);
    // The pan has to stay the same too, otherwise scrolling on at the limit would slide the
    // canvas.
    EXPECT_EQ(scrollZoom(viewportAt(5, 0, 0), 100, {1, 1}), viewportAt(5, 0, 0)) << "at the limit nothing changes";
}

// --- Drag and resize ---------------------------------------------------------------------------

TEST(CanvasGestures, OnlySelectedFramesAreDraggedAndTheirTargetsKeepTheirOffsets) {
    const std::vector<FrameModel> frames{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 500, 0, 100, 100),
                                         webFrame("c", "u", 0, 500, 100, 100)};
    EXPECT_FALSE(beginFrameDrag("a", {0, 0}, frames, {"b"}, false)) << "an unselected frame is never dragged";
    // The selection names c before a on purpose, so that the order checked below can only come
    // from the list of frames.
    auto state = beginFrameDrag("a", {10, 10}, frames, {"c", "a"}, false);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->order, (std::vector<std::string>{"a", "c"})) << "store order";
    // The pointer has moved 100 and 50 screen points; at scale 0.5 that is 200 and 100 world
    // units.
    auto step = updateFrameDrag(*state, {110, 60}, 0.5, frames, false, false);
    ASSERT_TRUE(step);
    // The step comes back as a value, and the state must be given the new position before the
    // targets are asked for, since they are worked out from it.
    state->currentX = step->current.x;
    state->currentY = step->current.y;
    EXPECT_EQ(step->current, (Point{200, 100}));
    const auto targets = frameDragTargets(*state);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].second, (Point{200, 100}));
    // Every frame moves by the same distance as the one under the pointer, so c goes from (0, 500)
    // to (200, 600).
    EXPECT_EQ(targets[1].second, (Point{200, 600}));
    // Screen distance is divided by the scale, so a scale of 0 has no answer and gives an empty
    // step.
    EXPECT_FALSE(updateFrameDrag(*state, {0, 0}, 0, frames, true, false)) << "scale 0 ignores the step";
}

TEST(CanvasGestures, SnappingNeedsThreeScreenPointsAndNoAltAndDrawsGuides) {
    // b's left edge lies at 300; a (width 102 with its chrome) dragged right ends 4 units short.
    const std::vector<FrameModel> frames{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 300, 0, 100, 100)};
    auto state = beginFrameDrag("a", {0, 0}, frames, {"a"}, false);
    ASSERT_TRUE(state);
    // Unsnapped, a's right edge would be at 194 + 102 = 296. It is 4 units short of 300, near
    // enough at scale 1 to be pulled over, which puts a at 198.
    auto snapped = updateFrameDrag(*state, {194, 0}, 1, frames, true, false);
    ASSERT_TRUE(snapped);
    EXPECT_EQ(snapped->current.x, 198) << "right edge 300 meets b's left edge";
    EXPECT_FALSE(snapped->guides.empty());
    auto withAlt = updateFrameDrag(*state, {194, 0}, 1, frames, true, true);
    EXPECT_EQ(withAlt->current.x, 194);
    EXPECT_TRUE(withAlt->guides.empty()) << "Alt switches snapping off";
    auto unsnapped = updateFrameDrag(*state, {194, 0}, 1, frames, false, false);
    EXPECT_EQ(unsnapped->current.x, 194) << "a section move drives without snapping";
    // Two screen points of movement never snap, even next to a line.
    const std::vector<FrameModel> near{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 104, 0, 100, 100)};
    auto short2 = beginFrameDrag("a", {0, 0}, near, {"a"}, false);
    EXPECT_EQ(updateFrameDrag(*short2, {2, 0}, 1, near, true, false)->current.x, 2);
}

TEST(CanvasGestures, ResizeSidesFollowTheRules) {
    struct Case {
        double in, out;
    };
    // Halves round up, 200 is the least side, and a side that is not a number falls back to that
    // minimum as well.
    for (const Case c : {Case{250.5, 251}, Case{250.4, 250}, Case{199.9, 200}, Case{-50, 200},
                         Case{std::numeric_limits<double>::quiet_NaN(), 200}, Case{1280, 1280}}) {
        EXPECT_EQ(resizeSide(c.in), c.out) << c.in;
    }
    FrameResizeState corner{"a", "corner", {0, 0}, 400, 300, 400, 300};
    // The pointer's way is divided by the scale: 50 and 25 points at 0.5 add 100 and 50 units to
    // the starting 400 × 300.
    EXPECT_EQ(*resizedSize(corner, {50, 25}, 0.5), (Size{500, 350}));
    FrameResizeState bottom = corner;
    bottom.mode = "bottom";
    EXPECT_EQ(*resizedSize(bottom, {50, 25}, 0.5), (Size{400, 350})) << "the bottom bar keeps the width";
    // 400 - 1000 and 300 - 1000 are both negative and are raised to the minimum.
    EXPECT_EQ(*resizedSize(corner, {-1000, -1000}, 1), (Size{200, 200}));
    // As with the drag, a scale of 0 yields no size rather than a division by it.
    EXPECT_FALSE(resizedSize(corner, {1, 1}, 0));
}

TEST(CanvasGestures, PanFollowsThePointerInBothDirections) {
    // The state holds where the pointer went down and the pan at that moment, 80 and 80.
    const PanDragState pan{{100, 100}, 80, 80};
    const ViewportModel v = pannedViewport(pan, {150, 70}, viewportAt(2, 0, 0));
    // The pan is in screen points, so the scale of 2 does not divide the distance: 80 + 50 = 130
    // and 80 - 30 = 50. Only the scale comes from the viewport passed in; its own pan of 0 plays
    // no part.
    EXPECT_EQ(v.panX, 130);
    EXPECT_EQ(v.panY, 50);
    EXPECT_EQ(v.scale, 2);
}

// --- Marquee ----------------------------------------------------------------------------------

TEST(CanvasGestures, MarqueeSelectsPagesNotChromeAndClicksStaySmall) {
    const std::vector<FrameModel> frames{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 200, 0, 100, 100)};
    // The sweep runs from y 101 to 131, inside the chrome that reaches from 100 to 135.
    EXPECT_TRUE(marqueeHits(frames, {0, 101, 400, 30}).empty()) << "the 35 units of chrome below the page do not count";
    // From x 50 to 250 the sweep only partly crosses both pages; a page need not lie wholly inside
    // to be hit.
    EXPECT_EQ(marqueeHits(frames, {50, 50, 200, 10}), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(marqueeHits(frames, {100, 0, 50, 50}).empty()) << "touching an edge does not meet";
    // The frames selected before come first and keep their order; hits already among them are not
    // added twice.
    EXPECT_EQ(marqueeSelection({"b"}, {"a", "b"}), (std::vector<std::string>{"b", "a"}));
    // No rectangle means that the pointer never moved.
    EXPECT_TRUE(isClick(std::nullopt, 1));
    EXPECT_TRUE(isClick(Rect{0, 0, 3, 3}, 1));
    EXPECT_FALSE(isClick(Rect{0, 0, 4, 1}, 1));
    EXPECT_FALSE(isClick(Rect{0, 0, 1, 4}, 1));
    // The rectangle is in world units but the limit of 4 is in screen points: 7 units at scale 0.5
    // are 3.5 points, still a click.
    EXPECT_TRUE(isClick(Rect{0, 0, 7, 7}, 0.5));
    // The pan is taken off before dividing by the scale: (80 - 80) / 0.5 is 0, and the sides 100
    // and 50 become 200 and 100.
    EXPECT_EQ(worldRect({80, 80, 100, 50}, viewportAt(0.5, 80, 80)), (Rect{0, 0, 200, 100}));
}

TEST(CanvasGestures, AClickSelectsTheSmallestSectionUnderIt) {
    SectionModel outer, inner, twin;
    outer.id = "outer";
    outer.rect = {0, 0, 1000, 1000};
    inner.id = "inner";
    inner.rect = {100, 100, 200, 200};
    twin.id = "twin";
    twin.rect = {150, 150, 200, 200};
    EXPECT_EQ(smallestSectionContaining({outer, inner}, {150, 150}), "inner");
    // Inner and twin both cover 40,000 square units and both contain (200, 200). Only a strictly
    // smaller section may replace the one found so far, or the last would win.
    EXPECT_EQ(smallestSectionContaining({outer, inner, twin}, {200, 200}), "inner") << "equal areas: the first";
    EXPECT_EQ(smallestSectionContaining({outer, inner}, {900, 900}), "outer");
    // A point outside all sections gives no id, not the nearest one.
    EXPECT_FALSE(smallestSectionContaining({outer, inner}, {2000, 0}));
}

// --- Selection on click -----------------------------------------------------------------------

TEST(CanvasSelectionClicks, ShiftAddsAndRemovesAPlainClickReplacesOrKeeps) {
    CanvasSelection selection;
    const std::vector<FrameModel> frames{webFrame("a", "u"), webFrame("b", "u"), webFrame("c", "u")};
    selection.setFrames({"a", "b"}, &frames);
    struct Case {
        const char* id;
        bool additive;
        std::vector<std::string> expected;
    };
    // Every case starts from a and b, because asking for the outcome of a click leaves the
    // selection as it was. The third case shows it: a plain click on b still finds a selected,
    // though the case before took it out of its result.
    for (const Case& c : {Case{"c", true, {"a", "b", "c"}}, Case{"a", true, {"b"}}, Case{"b", false, {"a", "b"}},
                          Case{"c", false, {"c"}}}) {
        EXPECT_EQ(selection.framesAfterClick(c.id, c.additive), c.expected) << c.id << c.additive;
    }
}

// --- Coalescing -------------------------------------------------------------------------------

TEST(CanvasGesturesPacing, FiftyScrollStepsInOneFrameMakeOneWriteAndTheNextEmptyTickStops) {
    ViewportCoalescer coalescer;
    int starts = 0;
    // queue() answers true only when the frame clock has to be started, which is the first of the
    // fifty calls; the others just replace the waiting viewport.
    for (int i = 0; i < 50; ++i) starts += coalescer.queue(viewportAt(1, i, 0)) ? 1 : 0;
    EXPECT_EQ(starts, 1);
    // The tick hands over the waiting viewport and keeps none, so the one after it finds nothing
    // and stops the clock.
    auto due = coalescer.tick();
    ASSERT_TRUE(due);
    EXPECT_EQ(due->panX, 49) << "the newest wins";
    EXPECT_TRUE(coalescer.running());
    EXPECT_FALSE(coalescer.tick());
    EXPECT_FALSE(coalescer.running()) << "the first tick without input stops";

    GesturePreviewPacer pacer;
    // The answer again means that ticking has to be started; a second request before the tick
    // joins the first.
    EXPECT_TRUE(pacer.schedule());
    EXPECT_FALSE(pacer.schedule());
    EXPECT_TRUE(pacer.tick());
    EXPECT_FALSE(pacer.tick()) << "nothing owed, nothing redrawn";
    // Unlike the coalescer, an idle tick does not stop the pacer; only end() does, so the gesture
    // must call it.
    EXPECT_TRUE(pacer.running()) << "the preview ticks until the gesture ends";
    pacer.end();
    EXPECT_FALSE(pacer.running());
}

// --- Routing ----------------------------------------------------------------------------------

namespace {

// An interaction whose state a test sets, recording the events it gets into a shared log.
class ScriptedInteraction final : public CanvasInteraction {
public:
    // The log is shared by all interactions of one canvas and held by reference, so it shows the
    // order in which they were asked and must outlive them.
    ScriptedInteraction(std::string name, std::vector<std::string>& calls) : name_(std::move(name)), calls_(calls) {}

    bool running = false;
    // Left empty, it equals no route, and the interaction turns down every press without a trace
    // in the log.
    std::optional<GestureRoute> pressRoute;  // the route whose presses it is offered
    bool takesPress = false;
    GestureRoute dragRoute = GestureRoute::canvas;  // the route of its drags and release
    std::optional<CanvasKey> takesKey;
    std::optional<CanvasRegion> region;
    bool outlasts = false;

    bool isActive() const override { return running; }
    bool press(GestureRoute route, const PointerEvent& event) override {
        // A press on another route is refused before it is logged. An entry therefore means that
        // the press came by the right route, even if takesPress then turns it down.
        if (route != pressRoute) return false;
        calls_.push_back(name_ + (event.modifiers.additive() ? " press additive" : " press"));
        return takesPress;
    }
    bool drag(GestureRoute route, const PointerEvent&) override {
        // The route is compared but not whether the gesture is running: picking a running one is
        // left to the routing under test.
        if (route != dragRoute) return false;
        calls_.push_back(name_ + " drag");
        return true;
    }
    bool release(GestureRoute route, const PointerEvent&) override {
        if (route != dragRoute) return false;
        calls_.push_back(name_ + " release");
        return true;
    }
    bool key(CanvasKey key) override {
        // Logged before the answer is given, so the log lists everyone who was asked, including
        // those who passed the key on.
        calls_.push_back(name_ + " key?");
        return key == takesKey;
    }
    void cancel() override { calls_.push_back(name_ + " cancel"); }
    bool outlastsFocusLoss() const override { return outlasts; }
    bool hasRegion(CanvasRegion asked, Point) const override { return asked == region; }

private:
    std::string name_;
    std::vector<std::string>& calls_;
};

// A canvas whose modes and regions a test sets, with the interactions in the canvas's order,
// recording what the routing asks of it.
class ScriptedCanvas : public CanvasRoutingTarget {
public:
    // Gives each interaction the route it listens on. Section and marquee share the canvas route,
    // and only the marquee takes the press by default, so an ordinary press is seen to pass the
    // section first.
    ScriptedCanvas() {
        section.pressRoute = GestureRoute::canvas;
        marquee.pressRoute = GestureRoute::canvas;
        marquee.takesPress = true;
        marquee.outlasts = true;
        pan.pressRoute = GestureRoute::handTool;
        pan.takesPress = true;
        pan.outlasts = true;
        comment.pressRoute = GestureRoute::comment;
        comment.dragRoute = GestureRoute::comment;
        // Two interactions take the delete key, so which one acts depends on the list's order
        // alone.
        link.takesKey = CanvasKey::deleteSelection;
        frameCommands.takesKey = CanvasKey::deleteSelection;
    }
    // A copy's interactions would log into the original's calls, and its list would point at the
    // original's members.
    ScriptedCanvas(const ScriptedCanvas&) = delete;
    ScriptedCanvas& operator=(const ScriptedCanvas&) = delete;

    Modes modes;
    std::optional<std::string> card;
    std::set<CanvasRegion> regions;  // the canvas's own regions under every point
    // Declared ahead of the interactions, which bind to it as they are made; the list comes after
    // them because it takes their addresses. Members are initialised in this order.
    std::vector<std::string> calls;
    ViewportModel viewport;
    std::vector<ViewportModel> queued;
    ScriptedInteraction section{"section", calls}, frameDrag{"drag", calls}, link{"link", calls},
        marquee{"marquee", calls}, pan{"pan", calls}, comment{"comment", calls}, frameCommands{"commands", calls};
    // The order is the priority: earlier entries are asked first for presses and keys, and win
    // when several gestures run.
    std::vector<CanvasInteraction*> list{&section, &frameDrag, &link, &marquee, &pan, &comment, &frameCommands};

    Modes routingModes() const override { return modes; }
    bool hasRegion(CanvasRegion region, Point p) const override {
        // The view is 800 × 600, with its right and bottom edges left out.
        if (region == CanvasRegion::canvas) return p.x >= 0 && p.y >= 0 && p.x < 800 && p.y < 600;
        if (regions.contains(region)) return true;
        // An interaction can claim a region of its own, which counts the same as one the canvas
        // sets.
        for (const CanvasInteraction* interaction : list) {
            if (interaction->hasRegion(region, p)) return true;
        }
        return false;
    }
    std::optional<std::string> cardAt(Point) const override { return card; }
    // A card under every point, with its grip there: the frame drag's region and press.
    void gripCard() {
        // The card id and the grip's region have to be set together: a grip without a card under
        // it is treated as empty canvas.
        card = "a";
        frameDrag.region = CanvasRegion::cardGrip;
        frameDrag.pressRoute = GestureRoute::cardGrip;
        frameDrag.takesPress = true;
    }
    std::span<CanvasInteraction* const> interactions() const override { return list; }
    void clearLinkSelection() override { calls.push_back("clearLink"); }
    void selectFrame(const std::string& id) override { calls.push_back("select " + id); }
    ViewportModel gestureBaseViewport() const override { return viewport; }
    // Only recorded, never written back to the viewport, so several events in one test all start
    // from the same base.
    void queueViewport(const ViewportModel& v) override { queued.push_back(v); }
};

PointerEvent pointer(PointerEvent::Kind kind, Point at = {100, 100}, PointerModifiers modifiers = {}) {
    PointerEvent event;
    event.kind = kind;
    // Window and canvas positions are the same here, as if the canvas filled the window from its
    // corner.
    event.window = event.canvas = at;
    event.modifiers = modifiers;
    return event;
}

} // namespace

TEST(CanvasGesturesRouting, APressOnEmptyCanvasStartsAMarqueeAPanOrNothingByTheTable) {
    using K = PointerEvent::Kind;
    struct Case {
        const char* name;
        // Changes the defaults of a fresh canvas and window, on which a plain press starts a
        // marquee.
        std::function<void(ScriptedCanvas&, WindowState&)> setUp;
        // Shift comes first and Ctrl second, so {true} is Shift and {false, true} is Ctrl.
        PointerModifiers modifiers;
        bool consumed;
        std::vector<std::string> calls;
    };
    // An empty list of calls says more than a press that was not consumed: the routing gave it up
    // before asking any interaction.
    const std::vector<Case> cases{
        {"empty canvas", [](ScriptedCanvas&, WindowState&) {}, {}, true, {"section press", "marquee press"}},
        {"Shift: additive", [](ScriptedCanvas&, WindowState&) {}, {true}, true,
         {"section press additive", "marquee press additive"}},
        {"Ctrl: additive", [](ScriptedCanvas&, WindowState&) {}, {false, true}, true,
         {"section press additive", "marquee press additive"}},
        {"space held pans", [](ScriptedCanvas& c, WindowState&) { c.modes.spaceHeld = true; }, {}, true, {"pan press"}},
        {"hand tool pans", [](ScriptedCanvas& c, WindowState&) { c.modes.panLocked = true; }, {}, true, {"pan press"}},
        {"inside the selected section moves it", [](ScriptedCanvas& c, WindowState&) { c.section.takesPress = true; }, {},
         true, {"section press"}},
        {"on a card", [](ScriptedCanvas& c, WindowState&) { c.card = "a"; }, {}, false, {}},
        {"on a card's grip", [](ScriptedCanvas& c, WindowState&) { c.gripCard(); }, {}, true, {"drag press"}},
        {"on a card's grip, Shift held", [](ScriptedCanvas& c, WindowState&) { c.gripCard(); }, {true}, true,
         {"drag press additive"}},
        {"on a card's grip with the hand tool", [](ScriptedCanvas& c, WindowState&) {
             // The grip wins over the hand tool: the log has the drag's press and none from the
             // pan.
             c.gripCard();
             c.modes.panLocked = true;
         }, {}, true, {"drag press"}},
        {"on a card's grip, modal", [](ScriptedCanvas& c, WindowState&) {
             // Modal mode stops a press on the bare canvas, as a later case shows, but not one on
             // a grip.
             c.gripCard();
             c.modes.modal = true;
         }, {}, true, {"drag press"}},
        {"on a card's grip nobody takes", [](ScriptedCanvas& c, WindowState&) {
             // A refused grip press ends there. It is not passed on to the section or the marquee,
             // so no sweep starts on top of a card.
             c.gripCard();
             c.frameDrag.takesPress = false;
         }, {}, false, {"drag press"}},
        {"on a card's grip, with a sheet", [](ScriptedCanvas& c, WindowState& w) {
             c.gripCard();
             w.sheet = true;
         }, {}, false, {}},
        {"on a card's grip in the title bar", [](ScriptedCanvas& c, WindowState& w) {
             c.gripCard();
             w.inChrome = true;
         }, {}, false, {}},
        {"a grip's region away from a card", [](ScriptedCanvas& c, WindowState&) {
             // The region alone is not enough: with no card under the point, the press takes the
             // canvas route.
             c.gripCard();
             c.card.reset();
         }, {}, true, {"section press", "marquee press"}},
        {"on the dock", [](ScriptedCanvas& c, WindowState&) { c.regions.insert(CanvasRegion::dock); }, {}, false, {}},
        {"on a link (the link tool's region)", [](ScriptedCanvas& c, WindowState&) { c.link.region = CanvasRegion::link; },
         {}, false, {}},
        {"on a section title", [](ScriptedCanvas& c, WindowState&) { c.section.region = CanvasRegion::sectionTitle; }, {},
         false, {}},
        {"on the arrangement bar", [](ScriptedCanvas& c, WindowState&) { c.frameCommands.region = CanvasRegion::arrangementBar; },
         {}, false, {}},
        {"on a control", [](ScriptedCanvas& c, WindowState&) { c.regions.insert(CanvasRegion::control); }, {}, false, {}},
        {"in the title bar", [](ScriptedCanvas&, WindowState& w) { w.inChrome = true; }, {}, false, {}},
        {"on the review bar", [](ScriptedCanvas&, WindowState& w) { w.reviewBar = true; }, {}, false, {}},
        {"over a side pane", [](ScriptedCanvas&, WindowState& w) { w.sidePane = true; }, {}, false, {}},
        {"with a sheet", [](ScriptedCanvas&, WindowState& w) { w.sheet = true; }, {}, false, {}},
        {"modal", [](ScriptedCanvas& c, WindowState&) { c.modes.modal = true; }, {}, false, {}},
        {"comment mode", [](ScriptedCanvas& c, WindowState&) { c.modes.annotationMode = true; }, {}, false, {}},
    };
    for (const auto& c : cases) {
        // A new canvas for each case keeps the modes and the log of one from reaching the next.
        ScriptedCanvas canvas;
        WindowState window;
        c.setUp(canvas, window);
        EXPECT_EQ(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::press, {100, 100}, c.modifiers)),
                  c.consumed)
            << c.name;
        EXPECT_EQ(canvas.calls, c.calls) << c.name;
    }
}

TEST(CanvasGesturesRouting, DragsAndReleasesGoToTheFirstRunningGestureInOrder) {
    using K = PointerEvent::Kind;
    ScriptedCanvas canvas;
    WindowState window;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::drag))) << "nothing runs";
    // Three gestures run at once; the frame drag stands before the marquee and the pan in the
    // list, so it alone gets the events.
    canvas.pan.running = canvas.marquee.running = canvas.frameDrag.running = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::drag)));
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::release)));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"drag drag", "drag release"}));
    canvas.calls.clear();
    // With the frame drag still running, the section is now the first in the list and takes the
    // release.
    canvas.section.running = true;
    CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::release));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"section release"})) << "a section move runs a frame drag under it";

    ScriptedCanvas sweep;
    sweep.marquee.running = true;
    CanvasGesturesRouting::handleCanvasPanDrag(sweep, window, pointer(K::drag));
    CanvasGesturesRouting::handleCanvasPanDrag(sweep, window, pointer(K::release));
    EXPECT_EQ(sweep.calls, (std::vector<std::string>{"marquee drag", "marquee release"}));
    WindowState sheet;
    // The sweep is still running, so it is the sheet alone that stops this drag.
    sheet.sheet = true;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasPanDrag(sweep, sheet, pointer(K::drag)));
    EXPECT_EQ(sweep.calls.size(), 2u) << "a sheet keeps the drag";
}

TEST(CanvasGesturesRouting, CommentModeHasItsOwnPressAndItsDragsStayOffTheCanvasRoute) {
    using K = PointerEvent::Kind;
    ScriptedCanvas canvas;
    WindowState window;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, window, pointer(K::press)))
        << "outside comment mode";
    EXPECT_TRUE(canvas.calls.empty());
    canvas.modes.annotationMode = true;
    // Refused, yet offered: this press is the first of the two entries checked below.
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, window, pointer(K::press)))
        << "no page under the press";
    canvas.comment.takesPress = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, window, pointer(K::press)));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"comment press", "comment press"}));
    canvas.calls.clear();
    canvas.comment.running = true;
    // The running comment gesture listens on its own route only, so it answers false here and logs
    // nothing.
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::drag)))
        << "the canvas route leaves the comment press alone";
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, window, pointer(K::drag)));
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, window, pointer(K::release)));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"comment drag", "comment release"}));
    canvas.calls.clear();
    // A link under the pointer ends the press before the comment tool is asked, even though that
    // tool would take it.
    canvas.link.region = CanvasRegion::link;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, window, pointer(K::press)))
        << "a link takes its own click";
    WindowState other;
    other.sameWindow = false;
    // The gesture is still running; the event's window is what rules it out.
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasAnnotationClick(canvas, other, pointer(K::drag)));
    EXPECT_TRUE(canvas.calls.empty());
}

TEST(CanvasGesturesRouting, KeysGoDownTheListUntilOneActs) {
    ScriptedCanvas canvas;
    // The search stops at the link, so the marquee and those behind it, the frame commands
    // included, are not asked.
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::deleteSelection));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"section key?", "drag key?", "link key?"}))
        << "the selected link goes before the selected frames";
    canvas.calls.clear();
    canvas.link.takesKey.reset();
    // With the link passing, the key travels on to the end of the list, where the frame commands
    // delete.
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::deleteSelection));
    EXPECT_EQ(canvas.calls.back(), "commands key?");
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::paste)) << "nobody pastes";
}

TEST(CanvasGesturesRouting, EscapeGoesToTheRunningGestureFirst) {
    ScriptedCanvas canvas;
    canvas.section.takesKey = CanvasKey::escape;  // drawing armed
    canvas.marquee.takesKey = CanvasKey::escape;
    canvas.marquee.running = true;
    // Both would act on Escape and the section stands first in the list, so only the running state
    // can put the marquee ahead.
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::escape));
    EXPECT_EQ(canvas.calls, std::vector<std::string>{"marquee key?"}) << "the sweep goes before the armed section tool";
    canvas.calls.clear();
    canvas.marquee.running = false;
    canvas.marquee.takesKey.reset();
    // The drag runs but does not take the key, so the armed section, next to be asked, acts on it.
    canvas.frameDrag.running = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::escape));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"drag key?", "section key?"}))
        << "a running gesture that does not act passes the key down the list";
    canvas.calls.clear();
    canvas.section.takesKey.reset();
    canvas.frameDrag.takesKey = CanvasKey::escape;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::escape));
    EXPECT_EQ(canvas.calls, std::vector<std::string>{"drag key?"});
    canvas.frameDrag.running = false;
    canvas.frameDrag.takesKey.reset();
    // False tells the caller that Escape is still unused.
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasKey(canvas, CanvasKey::escape)) << "nothing to stop: the window's";
}

TEST(CanvasGesturesRouting, APressSelectsTheCardUnderItAndClearsALinkAwayFromLinks) {
    using K = PointerEvent::Kind;
    ScriptedCanvas canvas;
    canvas.card = "a";
    CanvasGesturesRouting::handleCanvasDeselect(canvas, {}, pointer(K::press));
    // The link selection is cleared before the card is selected.
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"clearLink", "select a"}));
    ScriptedCanvas onLink;
    onLink.link.region = CanvasRegion::link;
    CanvasGesturesRouting::handleCanvasDeselect(onLink, {}, pointer(K::press));
    EXPECT_TRUE(onLink.calls.empty()) << "the link layer handles its own click";
    ScriptedCanvas onDock;
    // A card lies under the same point, so it is the dock's region that keeps it from being
    // selected.
    onDock.regions.insert(CanvasRegion::dock);
    onDock.card = "a";
    CanvasGesturesRouting::handleCanvasDeselect(onDock, {}, pointer(K::press));
    EXPECT_TRUE(onDock.calls.empty()) << "the dock neither selects nor clears";
}

TEST(CanvasGesturesRouting, ScrollPansCtrlScrollZoomsAndThePageUnderTheSelectionScrolls) {
    using K = PointerEvent::Kind;
    ScriptedCanvas canvas;
    canvas.viewport = viewportAt(1, 80, 80);
    PointerEvent scroll = pointer(K::scroll, {400, 300});
    // Scrolling takes the distance off the pan: 80 - 50 = 30.
    scroll.dy = 50;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll));
    EXPECT_EQ(canvas.queued.back(), viewportAt(1, 80, 30)) << "scrolling down moves the canvas up";
    scroll.modifiers.shift = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll));
    EXPECT_EQ(canvas.queued.back(), viewportAt(1, 30, 80)) << "Shift with a wheel scrolls sideways";
    // The same event with Shift still held; for precise scrolling the modifier no longer swaps the
    // axes.
    scroll.precise = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll));
    EXPECT_EQ(canvas.queued.back(), viewportAt(1, 80, 30)) << "a touchpad keeps its axes";
    PointerEvent zoom = pointer(K::scroll, {400, 300}, {false, true});
    // Negative dy zooms in, so the sign is turned before the distance reaches the zoom: 100 units
    // give the factor e^0.15.
    zoom.dy = -100;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, zoom));
    EXPECT_NEAR(canvas.queued.back().scale, std::exp(0.15), 1e-12);
    PointerEvent pinch = pointer(K::magnify, {400, 300});
    // The magnification is added to 1 to make the factor, so 0.5 takes the scale from 1 to 1.5.
    pinch.magnification = 0.5;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, pinch));
    EXPECT_DOUBLE_EQ(canvas.queued.back().scale, 1.5);
    const std::size_t before = canvas.queued.size();
    canvas.regions.insert(CanvasRegion::selectedPage);
    scroll.modifiers = {};
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll)) << "the selected page scrolls";
    // Over the dock even the Ctrl scroll is left alone, and the same goes for a side pane below.
    canvas.regions = {CanvasRegion::dock};
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, zoom));
    canvas.regions.clear();
    WindowState pane;
    pane.sidePane = true;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasGesture(canvas, pane, zoom));
    // The three refused events queued no viewport either.
    EXPECT_EQ(canvas.queued.size(), before);
}

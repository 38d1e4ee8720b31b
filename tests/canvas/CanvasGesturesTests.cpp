// The canvas gestures' rules without a window: drag, resize, marquee and zoom arithmetic, the
// frame-clock coalescing, the pointer routing against a scripted canvas and the selection on
// click.

#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasGesturesPacing.hpp"
#include "canvas/CanvasGesturesRouting.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace vantora;
using namespace vantora::CanvasGestures;
using test::webFrame;

namespace {

using test::viewportAt;

} // namespace

// --- Zoom -------------------------------------------------------------------------------------

TEST(CanvasGestures, FitFollowsTheTableOfEdgeCases) {
    const FrameModel big = webFrame("a", "https://a.test", 0, 0, 1280, 800);
    struct Case {
        const char* name;
        std::vector<FrameModel> frames;
        double width, height;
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
        std::vector<const FrameModel*> frames;
        for (const auto& frame : c.frames) frames.push_back(&frame);
        const ViewportModel v = fitViewport(frames, c.width, c.height);
        const double expectedScale = ViewportModel::clampScale(c.scale);
        EXPECT_DOUBLE_EQ(v.scale, expectedScale) << c.name;
        EXPECT_DOUBLE_EQ(v.panX, c.frames.empty() ? 80 : 80 - c.frames[0].x * expectedScale) << c.name;
        EXPECT_DOUBLE_EQ(v.panY, c.frames.empty() ? 80 : 80 - c.frames[0].y * expectedScale) << c.name;
        EXPECT_TRUE(v.extras.empty()) << c.name;
        EXPECT_EQ(CanvasProjection::zoomPercent(v.scale), c.percent) << c.name;
    }
    std::vector<const FrameModel*> one{&big};
    EXPECT_EQ(CanvasProjection::zoomPercent(fitViewport(one, 1600, 1000).scale), 101);
}

TEST(CanvasGestures, DockZoomStepsKeepThePanAndStopAtTheLimits) {
    EXPECT_FALSE(dockZoom(viewportAt(5, 10, 20), zoomInFactor)) << "nothing changes at 5";
    auto at5 = dockZoom(viewportAt(4.5, 10, 20), zoomInFactor);
    ASSERT_TRUE(at5);
    EXPECT_EQ(at5->scale, 5);
    EXPECT_EQ(CanvasProjection::zoomPercent(at5->scale), 500);
    ViewportModel withExtras = viewportAt(1, 10, 20);
    withExtras.extras["keep"] = JSONValue(true);
    auto out = dockZoom(withExtras, zoomOutFactor);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->scale, 0.8333333333333334);
    EXPECT_EQ(CanvasProjection::zoomPercent(out->scale), 83);
    EXPECT_EQ(out->panX, 10);
    EXPECT_EQ(out->panY, 20);
    EXPECT_TRUE(out->extras.empty()) << "the command drops extra keys";
    auto back = dockZoom(*out, zoomInFactor);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->scale, 1);
}

TEST(CanvasGestures, ZoomToAFramePutsItsCardEightyPointsInside) {
    const ViewportModel v = zoomToFrame(webFrame("a", "https://a.test", 100, 200, 1280, 800), 1600, 1000);
    const double s = std::min(840.0 / 835, 1440.0 / 1282);
    EXPECT_DOUBLE_EQ(v.scale, s);
    EXPECT_DOUBLE_EQ(v.panX, 80 - 100 * s);
    EXPECT_DOUBLE_EQ(v.panY, 80 - 200 * s);
}

TEST(CanvasGestures, CtrlScrollZoomsAroundThePointAndKeepsTheWorldPointUnderIt) {
    const ViewportModel base = viewportAt(1, 80, 80);
    const ViewportModel in = scrollZoom(base, 100, {400, 300});
    EXPECT_NEAR(in.scale, std::exp(0.15), 1e-12);
    const Point before = worldPoint({400, 300}, base), after = worldPoint({400, 300}, in);
    EXPECT_NEAR(before.x, after.x, 1e-9);
    EXPECT_NEAR(before.y, after.y, 1e-9);
    EXPECT_NEAR(scrollZoom(in, -100, {400, 300}).scale, 1, 1e-12);
    EXPECT_EQ(scrollZoom(viewportAt(5, 0, 0), 100, {1, 1}), viewportAt(5, 0, 0)) << "at the limit nothing changes";
}

// --- Drag and resize ---------------------------------------------------------------------------

TEST(CanvasGestures, OnlySelectedFramesAreDraggedAndTheirTargetsKeepTheirOffsets) {
    const std::vector<FrameModel> frames{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 500, 0, 100, 100),
                                         webFrame("c", "u", 0, 500, 100, 100)};
    EXPECT_FALSE(beginFrameDrag("a", {0, 0}, frames, {"b"}, false)) << "an unselected frame is never dragged";
    auto state = beginFrameDrag("a", {10, 10}, frames, {"c", "a"}, false);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->order, (std::vector<std::string>{"a", "c"})) << "store order";
    auto step = updateFrameDrag(*state, {110, 60}, 0.5, frames, false, false);
    ASSERT_TRUE(step);
    state->currentX = step->current.x;
    state->currentY = step->current.y;
    EXPECT_EQ(step->current, (Point{200, 100}));
    const auto targets = frameDragTargets(*state);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].second, (Point{200, 100}));
    EXPECT_EQ(targets[1].second, (Point{200, 600}));
    EXPECT_FALSE(updateFrameDrag(*state, {0, 0}, 0, frames, true, false)) << "scale 0 ignores the step";
}

TEST(CanvasGestures, SnappingNeedsThreeScreenPointsAndNoAltAndDrawsGuides) {
    // b's left edge lies at 300; a (width 102 with its chrome) dragged right ends 4 units short.
    const std::vector<FrameModel> frames{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 300, 0, 100, 100)};
    auto state = beginFrameDrag("a", {0, 0}, frames, {"a"}, false);
    ASSERT_TRUE(state);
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
    for (const Case c : {Case{250.5, 251}, Case{250.4, 250}, Case{199.9, 200}, Case{-50, 200},
                         Case{std::numeric_limits<double>::quiet_NaN(), 200}, Case{1280, 1280}}) {
        EXPECT_EQ(resizeSide(c.in), c.out) << c.in;
    }
    FrameResizeState corner{"a", "corner", {0, 0}, 400, 300, 400, 300};
    EXPECT_EQ(*resizedSize(corner, {50, 25}, 0.5), (Size{500, 350}));
    FrameResizeState bottom = corner;
    bottom.mode = "bottom";
    EXPECT_EQ(*resizedSize(bottom, {50, 25}, 0.5), (Size{400, 350})) << "the bottom bar keeps the width";
    EXPECT_EQ(*resizedSize(corner, {-1000, -1000}, 1), (Size{200, 200}));
    EXPECT_FALSE(resizedSize(corner, {1, 1}, 0));
}

TEST(CanvasGestures, PanFollowsThePointerInBothDirections) {
    const PanDragState pan{{100, 100}, 80, 80};
    const ViewportModel v = pannedViewport(pan, {150, 70}, viewportAt(2, 0, 0));
    EXPECT_EQ(v.panX, 130);
    EXPECT_EQ(v.panY, 50);
    EXPECT_EQ(v.scale, 2);
}

// --- Marquee ----------------------------------------------------------------------------------

TEST(CanvasGestures, MarqueeSelectsPagesNotChromeAndClicksStaySmall) {
    const std::vector<FrameModel> frames{webFrame("a", "u", 0, 0, 100, 100), webFrame("b", "u", 200, 0, 100, 100)};
    EXPECT_TRUE(marqueeHits(frames, {0, 101, 400, 30}).empty()) << "the 35 units of chrome below the page do not count";
    EXPECT_EQ(marqueeHits(frames, {50, 50, 200, 10}), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(marqueeHits(frames, {100, 0, 50, 50}).empty()) << "touching an edge does not meet";
    EXPECT_EQ(marqueeSelection({"b"}, {"a", "b"}), (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(isClick(std::nullopt, 1));
    EXPECT_TRUE(isClick(Rect{0, 0, 3, 3}, 1));
    EXPECT_FALSE(isClick(Rect{0, 0, 4, 1}, 1));
    EXPECT_FALSE(isClick(Rect{0, 0, 1, 4}, 1));
    EXPECT_TRUE(isClick(Rect{0, 0, 7, 7}, 0.5));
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
    EXPECT_EQ(smallestSectionContaining({outer, inner, twin}, {200, 200}), "inner") << "equal areas: the first";
    EXPECT_EQ(smallestSectionContaining({outer, inner}, {900, 900}), "outer");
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
    for (const Case& c : {Case{"c", true, {"a", "b", "c"}}, Case{"a", true, {"b"}}, Case{"b", false, {"a", "b"}},
                          Case{"c", false, {"c"}}}) {
        EXPECT_EQ(selection.framesAfterClick(c.id, c.additive), c.expected) << c.id << c.additive;
    }
}

// --- Coalescing -------------------------------------------------------------------------------

TEST(CanvasGesturesPacing, FiftyScrollStepsInOneFrameMakeOneWriteAndTheNextEmptyTickStops) {
    ViewportCoalescer coalescer;
    int starts = 0;
    for (int i = 0; i < 50; ++i) starts += coalescer.queue(viewportAt(1, i, 0)) ? 1 : 0;
    EXPECT_EQ(starts, 1);
    auto due = coalescer.tick();
    ASSERT_TRUE(due);
    EXPECT_EQ(due->panX, 49) << "the newest wins";
    EXPECT_TRUE(coalescer.running());
    EXPECT_FALSE(coalescer.tick());
    EXPECT_FALSE(coalescer.running()) << "the first tick without input stops";

    GesturePreviewPacer pacer;
    EXPECT_TRUE(pacer.schedule());
    EXPECT_FALSE(pacer.schedule());
    EXPECT_TRUE(pacer.tick());
    EXPECT_FALSE(pacer.tick()) << "nothing owed, nothing redrawn";
    EXPECT_TRUE(pacer.running()) << "the preview ticks until the gesture ends";
    pacer.end();
    EXPECT_FALSE(pacer.running());
}

// --- Routing ----------------------------------------------------------------------------------

namespace {

// A canvas whose regions and states a test sets, recording what the routing asks of it.
class ScriptedCanvas : public CanvasPointerTarget {
public:
    bool modal = false, space = false, hand = false, comments = false;
    std::optional<std::string> card;
    bool dock = false, panel = false, bar = false, sectionTitle = false, link = false, control = false, body = false;
    bool sectionGesture = false, frameDrag = false, resize = false, linkDrag = false, marquee = false, pan = false;
    bool sectionMoveStarts = false, commentPressTaken = false;
    std::vector<std::string> calls;
    ViewportModel viewport;
    std::vector<ViewportModel> queued;

    bool isModalPresented() const override { return modal; }
    bool spaceHeld() const override { return space; }
    bool panLocked() const override { return hand; }
    bool annotationMode() const override { return comments; }
    bool isInsideCanvas(Point p) const override { return p.x >= 0 && p.y >= 0 && p.x < 800 && p.y < 600; }
    std::optional<std::string> frameCardId(Point) const override { return card; }
    bool isDockRegion(Point) const override { return dock; }
    bool isAnnotationPanelRegion(Point) const override { return panel; }
    bool isArrangementBarRegion(Point) const override { return bar; }
    bool isSectionTitleRegion(Point) const override { return sectionTitle; }
    bool isLinkRegion(Point) const override { return link; }
    bool isControlRegion(Point) const override { return control; }
    bool isSelectedFrameBodyRegion(Point) const override { return body; }
    void clearLinkSelectionIfNeeded() override { calls.push_back("clearLink"); }
    void selectFrame(const std::string& id) override { calls.push_back("select " + id); }
    bool isSectionGestureActive() const override { return sectionGesture; }
    void updateSectionGesture(const PointerEvent&) override { calls.push_back("section update"); }
    void endSectionGesture() override { calls.push_back("section end"); }
    bool isFrameDragging() const override { return frameDrag; }
    void updateFrameDrag(Point, bool snap) override { calls.push_back(snap ? "drag update snap" : "drag update"); }
    void endFrameDrag() override { calls.push_back("drag end"); }
    bool isFrameResizing() const override { return resize; }
    void updateFrameResize(Point) override { calls.push_back("resize update"); }
    void endFrameResize() override { calls.push_back("resize end"); }
    bool isLinkDragging() const override { return linkDrag; }
    void updateLinkDrag(Point) override { calls.push_back("link update"); }
    void endLinkDrag(Point) override { calls.push_back("link end"); }
    bool isMarqueeSelecting() const override { return marquee; }
    void updateMarquee(Point) override { calls.push_back("marquee update"); }
    void endMarquee() override { calls.push_back("marquee end"); }
    bool isPanDragging() const override { return pan; }
    void updatePanDrag(Point) override { calls.push_back("pan update"); }
    void endPanDrag() override { calls.push_back("pan end"); }
    bool beginPanDrag(Point) override {
        calls.push_back("pan begin");
        return true;
    }
    bool beginSelectedSectionDrag(const PointerEvent&) override {
        calls.push_back("section begin?");
        return sectionMoveStarts;
    }
    void beginMarquee(Point, bool additive) override { calls.push_back(additive ? "marquee begin additive" : "marquee begin"); }
    bool beginAnnotationPress(Point) override {
        calls.push_back("comment press");
        return commentPressTaken;
    }
    bool dragAnnotationPress(Point) override { return false; }
    bool endAnnotationPress(Point) override { return false; }
    ViewportModel gestureBaseViewport() const override { return viewport; }
    void queueViewport(const ViewportModel& v) override { queued.push_back(v); }
};

PointerEvent pointer(PointerEvent::Kind kind, Point at = {100, 100}, PointerModifiers modifiers = {}) {
    PointerEvent event;
    event.kind = kind;
    event.window = event.client = event.canvas = at;
    event.modifiers = modifiers;
    return event;
}

} // namespace

TEST(CanvasGesturesRouting, APressOnEmptyCanvasStartsAMarqueeAPanOrNothingByTheTable) {
    using K = PointerEvent::Kind;
    struct Case {
        const char* name;
        std::function<void(ScriptedCanvas&, WindowState&)> setUp;
        PointerModifiers modifiers;
        bool consumed;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"empty canvas", [](ScriptedCanvas&, WindowState&) {}, {}, true, {"section begin?", "marquee begin"}},
        {"Shift: additive", [](ScriptedCanvas&, WindowState&) {}, {true}, true, {"section begin?", "marquee begin additive"}},
        {"Ctrl: additive", [](ScriptedCanvas&, WindowState&) {}, {false, true}, true, {"section begin?", "marquee begin additive"}},
        {"space held pans", [](ScriptedCanvas& c, WindowState&) { c.space = true; }, {}, true, {"pan begin"}},
        {"hand tool pans", [](ScriptedCanvas& c, WindowState&) { c.hand = true; }, {}, true, {"pan begin"}},
        {"inside the selected section moves it", [](ScriptedCanvas& c, WindowState&) { c.sectionMoveStarts = true; }, {}, true,
         {"section begin?"}},
        {"on a card", [](ScriptedCanvas& c, WindowState&) { c.card = "a"; }, {}, false, {}},
        {"on the dock", [](ScriptedCanvas& c, WindowState&) { c.dock = true; }, {}, false, {}},
        {"on a link", [](ScriptedCanvas& c, WindowState&) { c.link = true; }, {}, false, {}},
        {"on a section title", [](ScriptedCanvas& c, WindowState&) { c.sectionTitle = true; }, {}, false, {}},
        {"on the arrangement bar", [](ScriptedCanvas& c, WindowState&) { c.bar = true; }, {}, false, {}},
        {"on a control", [](ScriptedCanvas& c, WindowState&) { c.control = true; }, {}, false, {}},
        {"in the title bar", [](ScriptedCanvas&, WindowState& w) { w.inChrome = true; }, {}, false, {}},
        {"on the review bar", [](ScriptedCanvas&, WindowState& w) { w.reviewBar = true; }, {}, false, {}},
        {"over a side pane", [](ScriptedCanvas&, WindowState& w) { w.sidePane = true; }, {}, false, {}},
        {"with a sheet", [](ScriptedCanvas&, WindowState& w) { w.sheet = true; }, {}, false, {}},
        {"modal", [](ScriptedCanvas& c, WindowState&) { c.modal = true; }, {}, false, {}},
        {"comment mode", [](ScriptedCanvas& c, WindowState&) { c.comments = true; }, {}, false, {}},
    };
    for (const auto& c : cases) {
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
    canvas.pan = canvas.marquee = canvas.frameDrag = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::drag)));
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::release)));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"drag update snap", "drag update snap", "drag end"}))
        << "a release applies the last position once more before ending";
    canvas.calls.clear();
    canvas.sectionGesture = true;
    CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::release));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"section end"}));
    canvas = ScriptedCanvas{};
    canvas.marquee = true;
    CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::drag));
    CanvasGesturesRouting::handleCanvasPanDrag(canvas, window, pointer(K::release));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"marquee update", "marquee end"}));
}

TEST(CanvasGesturesRouting, APressSelectsTheCardUnderItAndClearsALinkAwayFromLinks) {
    using K = PointerEvent::Kind;
    ScriptedCanvas canvas;
    canvas.card = "a";
    CanvasGesturesRouting::handleCanvasDeselect(canvas, {}, pointer(K::press));
    EXPECT_EQ(canvas.calls, (std::vector<std::string>{"clearLink", "select a"}));
    ScriptedCanvas onLink;
    onLink.link = true;
    CanvasGesturesRouting::handleCanvasDeselect(onLink, {}, pointer(K::press));
    EXPECT_TRUE(onLink.calls.empty()) << "the link layer handles its own click";
    ScriptedCanvas onDock;
    onDock.dock = true;
    onDock.card = "a";
    CanvasGesturesRouting::handleCanvasDeselect(onDock, {}, pointer(K::press));
    EXPECT_TRUE(onDock.calls.empty()) << "the dock neither selects nor clears";
}

TEST(CanvasGesturesRouting, ScrollPansCtrlScrollZoomsAndThePageUnderTheSelectionScrolls) {
    using K = PointerEvent::Kind;
    ScriptedCanvas canvas;
    canvas.viewport = viewportAt(1, 80, 80);
    PointerEvent scroll = pointer(K::scroll, {400, 300});
    scroll.dy = 50;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll));
    EXPECT_EQ(canvas.queued.back(), viewportAt(1, 80, 30)) << "scrolling down moves the canvas up";
    scroll.modifiers.shift = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll));
    EXPECT_EQ(canvas.queued.back(), viewportAt(1, 30, 80)) << "Shift with a wheel scrolls sideways";
    scroll.precise = true;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll));
    EXPECT_EQ(canvas.queued.back(), viewportAt(1, 80, 30)) << "a touchpad keeps its axes";
    PointerEvent zoom = pointer(K::scroll, {400, 300}, {false, true});
    zoom.dy = -100;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, zoom));
    EXPECT_NEAR(canvas.queued.back().scale, std::exp(0.15), 1e-12);
    PointerEvent pinch = pointer(K::magnify, {400, 300});
    pinch.magnification = 0.5;
    EXPECT_TRUE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, pinch));
    EXPECT_DOUBLE_EQ(canvas.queued.back().scale, 1.5);
    const std::size_t before = canvas.queued.size();
    canvas.body = true;
    scroll.modifiers = {};
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, scroll)) << "the selected page scrolls";
    canvas.body = false;
    canvas.dock = true;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasGesture(canvas, {}, zoom));
    canvas.dock = false;
    WindowState pane;
    pane.sidePane = true;
    EXPECT_FALSE(CanvasGesturesRouting::handleCanvasGesture(canvas, pane, zoom));
    EXPECT_EQ(canvas.queued.size(), before);
}

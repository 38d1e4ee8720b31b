// Comment placing rules without a window: page areas, hits, the press threshold on screen,
// clamping, percentages, what a context reply means for the new pin, and the pins of each frame.

#include "canvas/AnnotationPlacement.hpp"
#include "model/JSONValue.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace P = vantora::AnnotationPlacement;

namespace {

// Only the id and the geometry differ between tests; x, y, w and h are world units, which the
// scale later turns into screen points.
FrameModel frame(std::string id, double x, double y, double w, double h) {
    FrameModel f;
    f.id = std::move(id);
    f.url = "http://localhost/";
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    return f;
}

// Fills Press by position, so a change in its field order must be matched here. The start goes in
// twice because a new press has not moved yet, and the page area is worked out once, at the scale
// of the press.
P::Press pressOn(const FrameModel& f, double scale, Point start) {
    return P::Press{f.id, P::pageArea(f, scale), start, start, false};
}

} // namespace

TEST(AnnotationPlacement, ThePageAreaKeepsTheHeaderAndBordersAtScreenSize) {
    // The numbers fit a card of w + 2 by h + 35 world units whose frame parts are divided by the
    // scale. At 0.5 the offsets are 1 / 0.5 = 2 and 34 / 0.5 = 68, the width is 1002 - 4 = 998 and
    // the height 535 - 70 = 465. At scale 1 the terms cancel and the page is exactly w by h.
    const Rect body = P::pageArea(frame("a", 100, 200, 1000, 500), 0.5);
    EXPECT_DOUBLE_EQ(body.x, 102);
    EXPECT_DOUBLE_EQ(body.y, 268);
    EXPECT_DOUBLE_EQ(body.width, 998);
    EXPECT_DOUBLE_EQ(body.height, 465);
}

TEST(AnnotationPlacement, TheFrontMostCardTakesAPointOfTwoOverlappingPages) {
    const std::vector<FrameModel> frames = {frame("front", 0, 0, 400, 300), frame("back", 100, 100, 400, 300),
                                            frame("empty", 0, 0, 0, 0)};
    // Both pages contain this point, so the earlier entry in the list wins: list order runs from
    // front to back.
    EXPECT_EQ(P::hitFrame(frames, {200, 200}, 1), 0u);
    EXPECT_EQ(P::hitFrame(frames, {450, 400}, 1), 1u);
    EXPECT_EQ(P::hitFrame(frames, {1, 34}, 1), 0u) << "edges count";
    // The front page starts at y = 34, so y = 10 is on the card but above its page.
    EXPECT_FALSE(P::hitFrame(frames, {200, 10}, 1)) << "the header is no page";
    EXPECT_FALSE(P::hitFrame(frames, {900, 900}, 1));
}

TEST(AnnotationPlacement, FourScreenPointsMakeAnAreaWhateverTheScale) {
    const FrameModel f = frame("a", 0, 0, 1000, 1000);
    struct Case {
        double scale;
        double worldMove;
        bool area;
    };
    // World distance times scale gives the screen distance: 6 * 0.5 = 3 stays a point, while 8 *
    // 0.5 and 2 * 2 both reach 4, which already counts.
    for (const Case c : {Case{1, 3, false}, Case{1, 4, true}, Case{0.5, 6, false}, Case{0.5, 8, true}, Case{2, 2, true}}) {
        P::Press press = pressOn(f, c.scale, {300, 300});
        press.moveTo({300 + c.worldMove, 300}, c.scale);
        EXPECT_EQ(press.isArea, c.area) << c.scale << " " << c.worldMove;
    }
    // Once an area, always an area: back at the start it is an area of zero size.
    P::Press press = pressOn(f, 1, {300, 300});
    EXPECT_TRUE(press.moveTo({310, 300}, 1));
    // The result of moveTo is not the state of the press: it is false here while isArea stays
    // true, so read isArea to know the kind.
    EXPECT_FALSE(press.moveTo({300, 300}, 1));
    EXPECT_TRUE(press.isArea);
    const auto placement = P::placementOf(press);
    ASSERT_TRUE(placement.areaPct);
    EXPECT_EQ(placement.areaPct->width, 0);
}

TEST(AnnotationPlacement, APointPressUsesItsStartAndAnAreaItsCornerAndSizeClampedToThePage) {
    const FrameModel f = frame("a", 0, 0, 400, 200);  // page area at scale 1: (1, 34, 400, 200)
    P::Press point = pressOn(f, 1, {101, 84});
    point.moveTo({103, 85}, 1);
    auto placed = P::placementOf(point);
    EXPECT_DOUBLE_EQ(placed.xPct, 25);
    EXPECT_DOUBLE_EQ(placed.yPct, 25);
    EXPECT_FALSE(placed.areaPct);

    P::Press area = pressOn(f, 1, {201, 134});
    // The end is clamped to (401, 34), which is 100% and 0%, while the start lies at 50% and 50%.
    // The drag went upwards, so the corner takes its x from the start and its y from the end.
    area.moveTo({5000, -50}, 1);  // dragged far outside: clamped to the page's edges
    placed = P::placementOf(area);
    EXPECT_DOUBLE_EQ(placed.xPct, 50);
    EXPECT_DOUBLE_EQ(placed.yPct, 0);
    ASSERT_TRUE(placed.areaPct);
    EXPECT_DOUBLE_EQ(placed.areaPct->width, 50);
    EXPECT_DOUBLE_EQ(placed.areaPct->height, 50);
}

TEST(AnnotationPlacement, TheContextGivesTheLabelStylesAndScroll) {
    struct Case {
        const char* name;
        JSONValue context;
        bool area;
        std::string label;
    };
    const std::vector<Case> cases = {
        {"null", JSONValue::null(), false, "element"},
        {"null area", JSONValue::null(), true, "Area"},
        {"component first", JSONValue::object({{"componentName", "Card"}, {"tagName", "div"}}), false, "Card"},
        {"empty component", JSONValue::object({{"componentName", ""}, {"tagName", "button"}}), false, "button"},
        {"null component", JSONValue::object({{"componentName", JSONValue::null()}, {"tagName", "li"}}), false, "li"},
        {"area with size",
         JSONValue::object({{"componentName", JSONValue::null()}, {"tagName", "section"},
                            {"area", JSONValue::object({{"width", 320.7}, {"height", 48}})}}),
         true, "Area 320\u00d748 \u00b7 section"},
        {"area without size", JSONValue::object({{"tagName", "section"}}), true, "Area"},
        {"area of a huge number",
         JSONValue::object({{"tagName", "p"}, {"area", JSONValue::object({{"width", 1e300}, {"height", 2}})}}), true,
         "Area 0\u00d72 \u00b7 p"},
    };
    // An empty or null component name falls through to the tag name. Sizes drop their fraction,
    // 320.7 to 320, and a number too large for an integer shows as 0. Without a size the area
    // label leaves out the tag as well.
    for (const auto& c : cases) EXPECT_EQ(P::readContext(c.context, c.area).label, c.label) << c.name;

    // The numeric width is dropped here because only text styles are kept from a context reply;
    // storedComputedStyles below turns numbers into text instead.
    const auto reading = P::readContext(
        JSONValue::object({{"computedStyles", JSONValue::object({{"color", "red"}, {"width", 12}})}, {"scrollX", 5}, {"scrollY", 300}}),
        false);
    EXPECT_EQ(reading.styles, (std::map<std::string, std::string>{{"color", "red"}}));
    EXPECT_EQ(reading.scrollX, 5);
    EXPECT_EQ(reading.scrollY, 300);
}

TEST(AnnotationPlacement, AStoredCommentShowsItsElementAndItsStylesAsText) {
    AnnotationModel a;
    a.extras["element"] = JSONValue::object(
        {{"tagName", "h1"},
         {"computedStyles", JSONValue::object({{"color", "red"}, {"opacity", 12}, {"scale", 0.5}, {"odd", JSONValue::null()}})},
         {"screenshot", "data:image/png;base64,aGk="}});
    EXPECT_EQ(P::storedElementLabel(a), "h1");
    // Whole numbers get a decimal part, 12 to "12.0", and a null style is left out.
    EXPECT_EQ(P::storedComputedStyles(a),
              (std::map<std::string, std::string>{{"color", "red"}, {"opacity", "12.0"}, {"scale", "0.5"}}));
    EXPECT_EQ(P::storedScreenshotBytes(a), "hi");
    // The image data is what follows the comma of the data URL, so text without one gives no
    // bytes.
    a.extras["element"] = JSONValue::object({{"screenshot", "no comma"}});
    EXPECT_FALSE(P::storedScreenshotBytes(a));
    EXPECT_EQ(P::storedElementLabel(AnnotationModel{}), "element");
}

TEST(AnnotationPlacement, EveryFrameGetsItsPinsAndOrphansAndHiddenResolvedOnesNone) {
    const std::vector<FrameModel> frames = {frame("a", 0, 0, 10, 10), frame("b", 0, 0, 10, 10)};
    AnnotationModel open;
    open.id = "c1";
    open.frameId = "a";
    open.num = 7;
    open.extras["initialScrollY"] = JSONValue(300);
    // The copies below inherit this area, which has a width but no height.
    open.setAreaSizePct(Size{10, 0});
    AnnotationModel resolved = open;
    resolved.id = "c2";
    resolved.resolved = true;
    AnnotationModel orphan = open;
    orphan.id = "c3";
    orphan.frameId = "gone";
    auto pins = P::pinsByFrame({open, resolved, orphan}, frames, false);
    // Two entries, one per frame: the orphan's "gone" adds no key. This is checked before
    // indexing, since looking up a missing key in a map with [] would insert it.
    ASSERT_EQ(pins.size(), 2u);
    ASSERT_EQ(pins["a"].size(), 2u);
    EXPECT_TRUE(pins["b"].empty()) << "a frame without comments gets an empty list";
    EXPECT_EQ(pins["a"][0].scrollY, 300);
    EXPECT_FALSE(pins["a"][0].hasArea()) << "a zero height is no area";
    // The last argument hides resolved comments: false kept both pins of "a", true leaves only c1.
    EXPECT_EQ(P::pinsByFrame({open, resolved}, frames, true)["a"].size(), 1u);
}

TEST(AnnotationPlacement, DraftIdsAreAFollowedByAnUpperCaseUUID) {
    const std::string id = P::newDraftId();
    // One prefix letter plus the 36 characters of a UUID with its hyphens.
    ASSERT_EQ(id.size(), 37u);
    EXPECT_EQ(id[0], 'a');
    // The prefix is skipped because its own lower-case a would match the search.
    EXPECT_EQ(id.substr(1).find_first_of("abcdef"), std::string::npos);
    EXPECT_NE(id, P::newDraftId());
}

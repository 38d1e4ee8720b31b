/*
 * These tests pin down what the canvas is given to draw and show: link geometry built from two
 * frames, and the texts of an annotation's details built from the annotation and an optional
 * frame. Both conversions take stored models, including loosely typed JSON in `extras`, and the
 * tests feed them missing, empty and wrongly typed values. Each conversion is called directly on
 * values built in the test, so no store or window is needed and the order of the tests does not
 * matter.
 */
#include <gtest/gtest.h>

#include "model/JSONValue.hpp"
#include "model/StoreViewModels.hpp"
#include "model/StrictBase64.hpp"

using namespace vantora;

namespace {
// The round sizes make anchors easy to work out by hand: this frame's horizontal middle is 100 +
// 400 / 2 = 300 and its bottom edge is 50 + 300 = 350.
const FrameModel fromFrame{.id = "a", .url = "u", .label = "Home", .x = 100, .y = 50, .w = 400, .h = 300};
// The empty label matters to the label fallback cases; the link tests use only the geometry.
const FrameModel toFrame{.id = "b", .url = "u", .label = "", .x = 700, .y = 50, .w = 400, .h = 300};
} // namespace

TEST(NativeLink, UsesTheStoredSidesAndBendsAndNeverHoversWhenSelected) {
    LinkModel link{.id = "l", .fromId = "a", .fromSide = LinkSide::top, .toId = "b", .toSide = LinkSide::bottom};
    // The string among the bends must be dropped without losing the numbers on either side of it.
    link.extras["bends"] = JSONValue::array({5, "x", 6});
    const NativeLink native = NativeLink::fromLink(link, fromFrame, toFrame, false, true);
    // Anchors sit one unit right of the middle: 300 + 1 = 301. A top anchor stays on the edge, at
    // 50.
    EXPECT_EQ(native.from, (Point{301, 50}));
    // A bottom anchor lies 35 below the edge: x is 700 + 200 + 1 = 901 and y is 50 + 300 + 35 =
    // 385.
    EXPECT_EQ(native.to, (Point{901, 385}));
    EXPECT_EQ(native.bends, (std::vector<double>{5, 6}));
    EXPECT_TRUE(native.hovered);
    // The last two arguments are selected and hovered. Both are true here, and selection wins.
    const NativeLink selected = NativeLink::fromLink(link, fromFrame, toFrame, true, true);
    EXPECT_TRUE(selected.selected);
    EXPECT_FALSE(selected.hovered);
}

TEST(NativeLink, ProjectMapEdgesRunBottomToBottomWithoutBends) {
    // The stored sides are right and left, so a result of bottom at both ends can't come from the
    // link's own values.
    LinkModel link{.id = "map-edge-1", .fromId = "a", .fromSide = LinkSide::right, .toId = "b", .toSide = LinkSide::left};
    // These bends are valid numbers, so their absence from the result is due to the kind of link
    // and not to bad data.
    link.extras["bends"] = JSONValue::array({5, 6});
    const NativeLink native = NativeLink::fromLink(link, fromFrame, toFrame, false, false);
    EXPECT_EQ(native.fromSide, LinkSide::bottom);
    EXPECT_EQ(native.toSide, LinkSide::bottom);
    EXPECT_EQ(native.from, (Point{301, 385}));
    EXPECT_FALSE(native.bends);
}

TEST(AnnotationInfo, FrameLabelFallsBackToTheCommentsRecordsThenPage) {
    // The rows walk down the fallback chain: frame label, stored label, stored URL, then the word
    // "page". An empty string counts as missing at each step, and a null frame skips straight to
    // the stored values.
    struct Case {
        const FrameModel* frame;
        std::optional<std::string> frameLabel;
        std::optional<std::string> frameUrl;
        const char* expected;
    } cases[] = {
        {&fromFrame, "Old", "https://x", "Home"},
        {&toFrame, "Old", "https://x", "Old"},       // empty frame label
        {nullptr, "", "https://x", "https://x"},
        {nullptr, std::nullopt, "", "page"},
        {nullptr, std::nullopt, std::nullopt, "page"},
    };
    for (const Case& c : cases) {
        AnnotationModel annotation{.id = "c", .frameId = "a", .frameUrl = c.frameUrl, .frameLabel = c.frameLabel};
        EXPECT_EQ(AnnotationInfo::from(annotation, c.frame).frameLabel, c.expected);
    }
}

TEST(AnnotationInfo, ViewportTextRoundsHalvesAwayFromZero) {
    // Width 1279.5 becomes 1280 and height 799.4 becomes 799. A size as large as 1e300 gives no
    // text at all, rather than a meaningless number.
    struct Case {
        double w, h;
        std::optional<std::string> expected;
    } cases[] = {
        {1280, 800, "1280\u00D7800"},
        {1279.5, 799.4, "1280\u00D7799"},
        {1e300, 800, std::nullopt},
    };
    for (const Case& c : cases) {
        const FrameModel frame{.id = "a", .url = "u", .w = c.w, .h = c.h};
        EXPECT_EQ(AnnotationInfo::from(AnnotationModel{.id = "c", .frameId = "a"}, &frame).viewport, c.expected);
    }
    EXPECT_FALSE(AnnotationInfo::from(AnnotationModel{.id = "c", .frameId = "a"}, nullptr).viewport);
}

TEST(AnnotationInfo, SelectorScreenshotNoteAndEditKeys) {
    // The order of preference is selector, path, tag name, then a dash. An empty or non-string
    // selector is passed over, and an element that isn't an object yields the dash too.
    struct Case {
        const char* element;
        const char* selector;
    } cases[] = {
        {R"({"selector":"#a","path":"p","tagName":"DIV"})", "#a"},
        {R"({"selector":"","path":"main > p"})", "main > p"},
        {R"({"tagName":"H1"})", "H1"},
        {R"({"selector":5})", "\u2014"},
        {R"("div")", "\u2014"},
    };
    for (const Case& c : cases) {
        AnnotationModel annotation{.id = "c", .frameId = "a"};
        annotation.extras["element"] = *JSONValue::parse(c.element);
        EXPECT_EQ(AnnotationInfo::from(annotation, nullptr).selector, c.selector) << c.element;
    }
    EXPECT_EQ(AnnotationInfo::from(AnnotationModel{.id = "c", .frameId = "a"}, nullptr).selector, "\u2014");

    // The edits are given with padding first so that the sorted order of the keys is visible in
    // the result.
    AnnotationModel annotation{.id = "c", .num = 4, .frameId = "a", .color = "red", .comment = "Fix", .resolved = true,
                               .edits = {{"padding", "4px"}, {"color", "red"}}};
    annotation.extras["element"] =
        JSONValue::object({{"screenshot", "data:image/png;base64," + StrictBase64::encode("PNGBYTES")}});
    annotation.extras["resolvedBy"] = JSONValue("MCP agent");
    const AnnotationInfo info = AnnotationInfo::from(annotation, &fromFrame);
    // The screenshot comes out as the decoded bytes, without the data URL's prefix.
    EXPECT_EQ(info.screenshot, "PNGBYTES");
    EXPECT_EQ(info.resolutionNote, "Resolved by MCP agent");
    EXPECT_EQ(info.editKeys, (std::vector<std::string>{"color", "padding"}));
    EXPECT_EQ(info.num, 4);

    // The same `resolvedBy` key serves both notes; the resolved flag alone picks "Resolved by" or
    // "Reopened by".
    annotation.resolved = false;
    annotation.extras["resolvedBy"] = JSONValue("you");
    annotation.extras["element"] = JSONValue::object({{"screenshot", "no comma here"}});
    const AnnotationInfo reopened = AnnotationInfo::from(annotation, nullptr);
    EXPECT_EQ(reopened.resolutionNote, "Reopened by you");
    EXPECT_FALSE(reopened.screenshot);
    // Without the space this would be valid Base64, so a decoder that skipped blanks would wrongly
    // produce a picture.
    annotation.extras["element"] = JSONValue::object({{"screenshot", "data:image/png;base64,AA A="}});
    EXPECT_FALSE(AnnotationInfo::from(annotation, nullptr).screenshot);
}

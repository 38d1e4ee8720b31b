/*
 * Checks how the stored records (frames, links, comments, sections and the viewport) are read from
 * JSON, written back and computed with. A typical test parses text with json, builds a record
 * through fromJSON, looks at its typed fields and extras, and compares the compact text of
 * jsonValue with an exact string. Records share one scheme: a missing or mistyped required key
 * gives no record, other unreadable fields take defaults, and keys a record does not know travel
 * in extras. The later tests cover geometry: card rectangles, section membership, link anchors and
 * zooming.
 */
#include <gtest/gtest.h>

#include <limits>

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "model/JSONValue.hpp"
#include "model/LinkModel.hpp"
#include "model/SectionModel.hpp"
#include "model/ViewportModel.hpp"

using namespace vantora;

namespace {

// Bad test data is reported as a failure of the running test, and a default value is returned so
// the caller can go on instead of reading a missing result.
JSONValue json(std::string_view text) {
    auto result = JSONValue::parse(text);
    EXPECT_TRUE(result.ok()) << text;
    return result.ok() ? result.value() : JSONValue();
}

// Dereferences the write result unchecked, so the value must be one that can be written.
std::string compact(const JSONValue& value) { return *value.write(JSONWriteOptions::compact()); }

} // namespace

// ---------------------------------------------------------------------------------------------
// Frames

TEST(FrameModel, MinimalObjectReadsWithDefaultsAndKeepsItsUnknownKey) {
    const auto frame = FrameModel::fromJSON(json(R"({"id":"f1","url":"https://a.test/","future":{"k":[1,"x"]}})"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->label, "");
    EXPECT_EQ(frame->x, 0);
    EXPECT_EQ(frame->w, 0);
    EXPECT_EQ(frame->num, 0);
    EXPECT_FALSE(frame->isImage);
    EXPECT_FALSE(frame->filePath);
    // Only the unknown key lands in extras; the keys read into typed fields are not duplicated
    // there.
    EXPECT_EQ(frame->extras, JSONObject({{"future", json(R"({"k":[1,"x"]})")}}));
    // Keys come out in alphabetical order, with extras sorted in among the typed ones. Zero
    // numbers and an empty label are written, while isImage and filePath are left out when unset.
    EXPECT_EQ(compact(frame->jsonValue()),
              R"({"future":{"k":[1,"x"]},"h":0,"id":"f1","label":"","num":0,"url":"https://a.test/","w":0,"x":0,"y":0})");
}

TEST(FrameModel, RequiredKeysMustBeStrings) {
    // Covers an absent key, a number or null in place of a string, and values that are not objects
    // at all. An array that merely contains the key names does not count.
    const char* unreadable[] = {
        R"({"id":"f1"})",
        R"({"url":"u"})",
        R"({"id":7,"url":"u"})",
        R"({"id":"f1","url":null})",
        R"(["id","url"])",
        R"("frame")",
        R"(null)",
    };
    for (const char* text : unreadable) EXPECT_FALSE(FrameModel::fromJSON(json(text))) << text;
}

TEST(FrameModel, FieldsOfAnotherKindReadAsAbsentAndAreLost) {
    // There is no conversion between kinds: "12" is not read as 12, nor 1 as true.
    const auto frame = FrameModel::fromJSON(
        json(R"({"id":"f","url":"u","label":5,"x":"12","y":null,"w":[1],"h":true,"isImage":1,"filePath":3})"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->label, "");
    EXPECT_EQ(frame->x, 0);
    EXPECT_EQ(frame->y, 0);
    EXPECT_EQ(frame->w, 0);
    EXPECT_EQ(frame->h, 0);
    EXPECT_FALSE(frame->isImage);
    EXPECT_FALSE(frame->filePath);
    // A mistyped value of a known key is not kept as an extra either, so it disappears on the next
    // save.
    EXPECT_TRUE(frame->extras.empty());
    EXPECT_EQ(compact(frame->jsonValue()), R"({"h":0,"id":"f","label":"","num":0,"url":"u","w":0,"x":0,"y":0})");
}

TEST(FrameModel, NumTruncatesTowardZeroAndUnrepresentableNumbersReadAsZero) {
    // Doubles just below 2^63 are 1024 apart, so the largest one that fits is 2^63 - 1024. The
    // lower limit, -2^63, is itself a double and fits exactly.
    struct Case {
        const char* num;
        std::int64_t expected;
    } cases[] = {
        {"3.7", 3},
        {"-1.5", -1},
        {"2.9", 2},
        {"-2.9", -2},
        {"1e300", 0},
        {"-1e300", 0},
        {"9223372036854775808", 0},           // 2^63: one beyond the range
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854774784", 9223372036854774784},  // largest double below 2^63
        {"\"4\"", 0},
        {"null", 0},
    };
    for (const Case& c : cases) {
        const auto frame = FrameModel::fromJSON(json(std::string(R"({"id":"f","url":"u","num":)") + c.num + "}"));
        ASSERT_TRUE(frame) << c.num;
        EXPECT_EQ(frame->num, c.expected) << c.num;
    }
}

TEST(FrameModel, OptionalFieldsAreWrittenOnlyWhenTheyHoldSomething) {
    FrameModel frame{.id = "f", .url = "image://x", .label = "Shot", .x = 1.5, .y = -2, .w = 390, .h = 844, .num = 7,
                     .isImage = true, .filePath = "/tmp/a.png", .extras = {}};
    // Whole doubles are written without a fraction: -2 and 390, but 1.5.
    EXPECT_EQ(compact(frame.jsonValue()),
              R"({"filePath":"/tmp/a.png","h":844,"id":"f","isImage":true,"label":"Shot","num":7,"url":"image://x","w":390,"x":1.5,"y":-2})");
    // Same-named extras never reach the file when the typed field is not written.
    frame.isImage = false;
    frame.filePath.reset();
    // Extras that reuse typed names. The stale "id" loses to the typed id, and the other two are
    // dropped although their typed fields are now empty.
    frame.extras = JSONObject{{"isImage", JSONValue(true)}, {"filePath", JSONValue("stale")}, {"id", JSONValue("stale")}};
    EXPECT_EQ(compact(frame.jsonValue()),
              R"({"h":844,"id":"f","label":"Shot","num":7,"url":"image://x","w":390,"x":1.5,"y":-2})");
}

TEST(FrameModel, RoundTripKeepsEveryKeyItDoesNotInterpret) {
    // The keys are already in alphabetical order and the text has no spaces, so the output can be
    // compared with the input as it stands.
    const char* text =
        R"({"deeplink":"app://x","filePath":"/p","flow":"Login","h":10,"id":"f","imgUrl":"data:image/png;base64,AAAA","isImage":true,"label":"L","num":3,"pdfPage":{"page":2,"rotation":90},"simulatorCapture":{"recipe":{"steps":[{"tap":[1,2]}]}},"url":"u","w":20,"webSourceID":"ws","x":1,"y":2})";
    const auto frame = FrameModel::fromJSON(json(text));
    ASSERT_TRUE(frame);
    // deeplink, flow, imgUrl, pdfPage, simulatorCapture and webSourceID; the remaining keys belong
    // to typed fields.
    EXPECT_EQ(frame->extras.size(), 6u);
    EXPECT_EQ(compact(frame->jsonValue()), text);
    EXPECT_EQ(FrameModel::fromJSON(frame->jsonValue()), frame);
}

TEST(FrameModel, FramesDifferingInOneExtraAreUnequal) {
    FrameModel a{.id = "f", .url = "u"};
    FrameModel b = a;
    EXPECT_EQ(a, b);
    // Equal frames must hash alike. Nothing is asserted about the hashes of unequal ones, which
    // may collide.
    EXPECT_EQ(a.hash(), b.hash());
    b.extras["note"] = JSONValue("x");
    EXPECT_NE(a, b);
}

TEST(FrameModel, FlowAndDeeplinkAreStringExtras) {
    FrameModel frame{.id = "f", .url = "u"};
    // A number under "flow" reads as no flow, yet stays in extras until setFlow replaces it.
    frame.extras["flow"] = JSONValue(3);
    EXPECT_FALSE(frame.flow());
    frame.setFlow("Checkout");
    frame.setDeeplink("app://cart");
    EXPECT_EQ(frame.flow(), "Checkout");
    EXPECT_EQ(frame.deeplink(), "app://cart");
    EXPECT_EQ(frame.extras.at("flow"), JSONValue("Checkout"));
    frame.setFlow(std::nullopt);
    // Setting nothing erases the key rather than storing a null, and leaves the other extras
    // alone.
    EXPECT_EQ(frame.extras.count("flow"), 0u);
    EXPECT_EQ(frame.deeplink(), "app://cart");
}

// ---------------------------------------------------------------------------------------------
// Links

TEST(LinkModel, MissingIdAndSidesTakeTheirDefaults) {
    const auto link = LinkModel::fromJSON(json(R"({"fromId":"A","toId":"B"})"));
    ASSERT_TRUE(link);
    // The default id is "ln", the from id, a hyphen and the to id, so a link without an id gets
    // the same one on each load.
    EXPECT_EQ(link->id, "lnA-B");
    EXPECT_EQ(link->fromSide, LinkSide::right);
    EXPECT_EQ(link->toSide, LinkSide::left);
    EXPECT_EQ(compact(link->jsonValue()), R"({"fromId":"A","fromSide":"right","id":"lnA-B","toId":"B","toSide":"left"})");
}

TEST(LinkModel, SidesAcceptOnlyTheExactSideNames) {
    // The same text is used for both ends, and the fallbacks differ: right for the start and left
    // for the end. A rejected name such as "Left" therefore shows as right and left, while a valid
    // "left" gives left twice.
    struct Case {
        const char* side;
        LinkSide from;
        LinkSide to;
    } cases[] = {
        {R"("top")", LinkSide::top, LinkSide::top},
        {R"("bottom")", LinkSide::bottom, LinkSide::bottom},
        {R"("left")", LinkSide::left, LinkSide::left},
        {R"("Left")", LinkSide::right, LinkSide::left},
        {R"("middle")", LinkSide::right, LinkSide::left},
        {R"(1)", LinkSide::right, LinkSide::left},
        {R"(null)", LinkSide::right, LinkSide::left},
    };
    for (const Case& c : cases) {
        const auto link = LinkModel::fromJSON(json(std::string(R"({"id":"l","fromId":"A","toId":"B","fromSide":)") +
                                                   c.side + R"(,"toSide":)" + c.side + "}"));
        ASSERT_TRUE(link) << c.side;
        EXPECT_EQ(link->fromSide, c.from) << c.side;
        EXPECT_EQ(link->toSide, c.to) << c.side;
    }
}

TEST(LinkModel, RequiredEndsMustBeStrings) {
    EXPECT_FALSE(LinkModel::fromJSON(json(R"({"id":"l","fromId":"A"})")));
    EXPECT_FALSE(LinkModel::fromJSON(json(R"({"id":"l","fromId":"A","toId":2})")));
    EXPECT_FALSE(LinkModel::fromJSON(json(R"([])")));
    // A mistyped id is absent, so the default id applies.
    EXPECT_EQ(LinkModel::fromJSON(json(R"({"id":5,"fromId":"A","toId":"B"})"))->id, "lnA-B");
}

TEST(LinkModel, BendsAreTheNumberElementsOfTheBendsExtra) {
    // Elements that are not numbers are skipped, and if no number remains the answer is nullopt,
    // not an empty list.
    struct Case {
        const char* bends;
        std::optional<std::vector<double>> expected;
    } cases[] = {
        {R"([10,"x",20.5])", std::vector<double>{10, 20.5}},
        {R"([])", std::nullopt},
        {R"(["a","b"])", std::nullopt},
        {R"({"0":1})", std::nullopt},
        {R"(12)", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto link = LinkModel::fromJSON(json(std::string(R"({"fromId":"A","toId":"B","bends":)") + c.bends + "}"));
        ASSERT_TRUE(link);
        EXPECT_EQ(link->bends(), c.expected) << c.bends;
        // Whatever its shape, the entry is written back unchanged.
        EXPECT_EQ(link->jsonValue().find("bends")->write().value(), c.bends);
    }
    EXPECT_FALSE(LinkModel::fromJSON(json(R"({"fromId":"A","toId":"B"})"))->bends());
}

// ---------------------------------------------------------------------------------------------
// Comments

TEST(AnnotationModel, MinimalCommentReadsWithDefaults) {
    // Only id and frameId are required; the two checks at the end show what happens when frameId
    // is absent or a number.
    const auto annotation = AnnotationModel::fromJSON(json(R"({"id":"a1","frameId":"f1"})"));
    ASSERT_TRUE(annotation);
    EXPECT_EQ(annotation->color, "blue");
    EXPECT_EQ(annotation->comment, "");
    EXPECT_FALSE(annotation->resolved);
    EXPECT_TRUE(annotation->edits.empty());
    EXPECT_EQ(compact(annotation->jsonValue()),
              R"({"color":"blue","comment":"","frameId":"f1","id":"a1","num":0,"resolved":false,"xPct":0,"yPct":0})");
    EXPECT_FALSE(AnnotationModel::fromJSON(json(R"({"id":"a1"})")));
    EXPECT_FALSE(AnnotationModel::fromJSON(json(R"({"id":"a1","frameId":1})")));
}

TEST(AnnotationModel, EditsKeepOnlyStringMembers) {
    // Unlike bends, edits is a typed field, so members that are not strings are lost on writing.
    // If nothing is left, the whole "edits" key is omitted, which the null pointer in the last
    // column stands for.
    struct Case {
        const char* edits;
        std::map<std::string, std::string> expected;
        const char* written;  // the "edits" member as written, or nothing
    } cases[] = {
        {R"({"color":"red","padding":4})", {{"color", "red"}}, R"({"color":"red"})"},
        {R"(["color","red"])", {}, nullptr},
        {R"({})", {}, nullptr},
        {R"({"n":null})", {}, nullptr},
    };
    for (const Case& c : cases) {
        const auto annotation =
            AnnotationModel::fromJSON(json(std::string(R"({"id":"a","frameId":"f","edits":)") + c.edits + "}"));
        ASSERT_TRUE(annotation);
        EXPECT_EQ(annotation->edits, c.expected) << c.edits;
        // Held in a variable so that the pointers returned by find refer to a tree that is still
        // alive.
        const JSONValue written = annotation->jsonValue();
        if (c.written) {
            EXPECT_EQ(written.find("edits")->write().value(), c.written);
        } else {
            EXPECT_EQ(written.find("edits"), nullptr) << c.edits;
        }
    }
}

TEST(AnnotationModel, RoundTripKeepsUnknownKeysAtEveryLevel) {
    // The element object, with its nested area and null, is not interpreted and has to come back
    // unchanged. "Fix / this" also pins down that a slash is written without a backslash.
    const char* text =
        R"({"color":"red","comment":"Fix / this","edits":{"margin":"0"},"element":{"area":{"height":2,"width":1,"x":0,"y":0},"future":[{"deep":{"x":null}}],"selector":"#a"},"frameId":"f","frameLabel":"Home","frameUrl":"https://a.test/","id":"a","num":4,"resolutionHistory":[{"by":"you"}],"resolved":true,"resolvedBy":"MCP agent","screenshot":"data:image/png;base64,AA==","xPct":12.5,"yPct":50})";
    const auto annotation = AnnotationModel::fromJSON(json(text));
    ASSERT_TRUE(annotation);
    EXPECT_EQ(compact(annotation->jsonValue()), text);
    EXPECT_EQ(AnnotationModel::fromJSON(annotation->jsonValue()), annotation);
}

TEST(AnnotationModel, AreaSizeNeedsTwoPositiveNumbersAndSettingReplacesTheWholeEntry) {
    AnnotationModel annotation{.id = "a", .frameId = "f"};
    // Both members must be numbers above zero. A single bad one makes the whole size unreadable
    // rather than giving a partial result.
    struct Case {
        const char* area;
        std::optional<Size> expected;
    } cases[] = {
        {R"({"wPct":30,"hPct":40})", Size{30, 40}},
        {R"({"wPct":0,"hPct":40})", std::nullopt},
        {R"({"wPct":-1,"hPct":40})", std::nullopt},
        {R"({"wPct":"30","hPct":40})", std::nullopt},
        {R"({"wPct":30})", std::nullopt},
        {R"([30,40])", std::nullopt},
    };
    for (const Case& c : cases) {
        annotation.extras["area"] = json(c.area);
        EXPECT_EQ(annotation.areaSizePct(), c.expected) << c.area;
    }
    // Setting a size builds a new entry, so "note" is gone afterwards.
    annotation.extras["area"] = json(R"({"wPct":1,"hPct":2,"note":"x"})");
    annotation.setAreaSizePct(Size{30, 40});
    EXPECT_EQ(annotation.extras.at("area"), json(R"({"wPct":30,"hPct":40})"));
    annotation.setAreaSizePct(std::nullopt);
    EXPECT_EQ(annotation.extras.count("area"), 0u);
}

TEST(AnnotationModel, AreaSummaryDescribesTheRegionAndItsFirstTwelveElements) {
    // Coordinates are cut toward zero: 10.6 gives 10 and -3.9 gives -3, not -4. Elements without a
    // selector are skipped, an empty text adds no quotes, and with no usable element the
    // "contains" part is left out. A number too large for an integer, such as 1e300, or a missing
    // side gives no summary at all.
    struct Case {
        const char* element;
        std::optional<std::string> expected;
    } cases[] = {
        {R"({"area":{"x":10.6,"y":20,"width":300,"height":200}})",
         "region x 10, y 20, 300\u00D7200 CSS px of the viewport"},
        {R"({"area":{"x":-3.9,"y":0,"width":1,"height":2},"areaElements":[{"selector":"h1","text":"Hello"},{"selector":"p.lead"}]})",
         "region x -3, y 0, 1\u00D72 CSS px of the viewport; contains h1 \"Hello\", p.lead"},
        {R"({"area":{"x":0,"y":0,"width":1,"height":1},"areaElements":[{"selector":"a","text":""},{"text":"no selector"},"junk",{"selector":"b"}]})",
         "region x 0, y 0, 1\u00D71 CSS px of the viewport; contains a, b"},
        {R"({"area":{"x":0,"y":0,"width":1,"height":1},"areaElements":[{"text":"x"}]})",
         "region x 0, y 0, 1\u00D71 CSS px of the viewport"},
        {R"({"area":{"x":1e300,"y":0,"width":1,"height":1}})", std::nullopt},
        {R"({"area":{"x":0,"y":0,"width":1}})", std::nullopt},
        {R"({"area":{"x":0,"y":0,"width":1,"height":"1"}})", std::nullopt},
        {R"({"selector":"#a"})", std::nullopt},
        {R"({})", std::nullopt},
        {R"("element")", std::nullopt},
    };
    for (const Case& c : cases) {
        AnnotationModel annotation{.id = "a", .frameId = "f"};
        annotation.extras["element"] = json(c.element);
        EXPECT_EQ(annotation.areaSummary(), c.expected) << c.element;
    }

    // Builds twenty elements, s1 to s20, with a comma before each but the first. The summary must
    // stop after s12, without any sign that more follow.
    std::string twenty = R"({"area":{"x":0,"y":0,"width":1,"height":1},"areaElements":[)";
    for (int i = 1; i <= 20; ++i) twenty += std::string(i > 1 ? "," : "") + R"({"selector":"s)" + std::to_string(i) + "\"}";
    twenty += "]}";
    AnnotationModel annotation{.id = "a", .frameId = "f"};
    annotation.extras["element"] = json(twenty);
    EXPECT_EQ(annotation.areaSummary(), "region x 0, y 0, 1\u00D71 CSS px of the viewport; contains s1, s2, s3, s4, s5, "
                                        "s6, s7, s8, s9, s10, s11, s12");
}

// ---------------------------------------------------------------------------------------------
// Sections

TEST(SectionModel, RectangleIsRequiredAndOptionalFieldsAreLeftOutWhenEmpty) {
    // Each text breaks one required key: x, y, w and h are absent in turn in the order y does not
    // matter for, x is a string once, and the last one has no id.
    for (const char* missing : {R"({"id":"s","y":0,"w":1,"h":1})", R"({"id":"s","x":0,"w":1,"h":1})",
                                R"({"id":"s","x":0,"y":0,"h":1})", R"({"id":"s","x":0,"y":0,"w":1})",
                                R"({"id":"s","x":"0","y":0,"w":1,"h":1})", R"({"x":0,"y":0,"w":1,"h":1})"}) {
        EXPECT_FALSE(SectionModel::fromJSON(json(missing))) << missing;
    }
    const auto section = SectionModel::fromJSON(
        json(R"({"id":"s","x":1,"y":2,"w":3,"h":4,"collapsed":false,"task":"","referenceFrameId":null})"));
    ASSERT_TRUE(section);
    EXPECT_EQ(section->name, "Section");
    EXPECT_EQ(compact(section->jsonValue()), R"({"h":4,"id":"s","name":"Section","w":3,"x":1,"y":2})");

    SectionModel full{.id = "s", .name = "Flow", .rect = {0, 0, 10, 10}, .collapsed = true,
                      .referenceFrameID = "f1", .task = "Check", .extras = JSONObject{{"color", JSONValue("teal")}}};
    EXPECT_EQ(compact(full.jsonValue()),
              R"({"collapsed":true,"color":"teal","h":10,"id":"s","name":"Flow","referenceFrameId":"f1","task":"Check","w":10,"x":0,"y":0})");
    EXPECT_EQ(SectionModel::fromJSON(full.jsonValue()), full);
}

TEST(SectionModel, NegativeSizesAreWrittenAndComparedInStandardForm) {
    // A width of -40 from x 100 covers 60 to 100, and a height of -20 from y 50 covers 30 to 50,
    // so the written origin is (60, 30).
    const SectionModel flipped{.id = "s", .rect = {100, 50, -40, -20}};
    EXPECT_EQ(compact(flipped.jsonValue()), R"({"h":20,"id":"s","name":"Section","w":40,"x":60,"y":30})");
    const SectionModel standard{.id = "s", .rect = {60, 30, 40, 20}};
    EXPECT_EQ(flipped, standard);
    // Equality works on the standard form, so the hash must as well, or equal sections could land
    // in different buckets.
    EXPECT_EQ(flipped.hash(), standard.hash());
}

TEST(SectionModel, CardRectAddsTheCardChrome) {
    const FrameModel frame{.id = "f", .url = "u", .x = 0, .y = 0, .w = 100, .h = 65};
    // A card is 2 wider and 35 taller than its page and keeps the origin: 100 × 65 becomes 102 ×
    // 100.
    EXPECT_EQ(SectionModel::cardRect(frame), (Rect{0, 0, 102, 100}));
    EXPECT_EQ(SectionModel::cardRect(frame).center(), (Point{51, 50}));
}

TEST(SectionModel, MembershipPicksTheSmallestSectionContainingTheCardCentre) {
    // A frame whose card centre is (cx, cy): page size 98 × 65 gives a 100 × 100 card.
    auto frameCentredAt = [](std::string id, double cx, double cy) {
        // With a 100 × 100 card the centre lies 50 from the origin on both axes, hence the
        // subtraction.
        return FrameModel{.id = std::move(id), .url = "u", .x = cx - 50, .y = cy - 50, .w = 98, .h = 65};
    };
    // Sections include their left edge but not their right or bottom one, so a centre on a border
    // shared by two neighbours belongs to one of them only. In the tie case the point (25, 25) is
    // inside both rectangles, each 100 × 100, and list order decides.
    struct Case {
        const char* name;
        std::vector<SectionModel> sections;
        Point centre;
        std::optional<std::string> expected;
    } cases[] = {
        {"inside", {{.id = "s", .rect = {0, 0, 100, 100}}}, {50, 50}, "s"},
        {"on the left edge", {{.id = "s", .rect = {0, 0, 100, 100}}}, {0, 50}, "s"},
        {"on the right edge", {{.id = "s", .rect = {0, 0, 100, 100}}}, {100, 50}, std::nullopt},
        {"on the bottom edge", {{.id = "s", .rect = {0, 0, 100, 100}}}, {50, 100}, std::nullopt},
        {"nested: the small one wins",
         {{.id = "big", .rect = {0, 0, 1000, 1000}}, {.id = "small", .rect = {10, 10, 100, 100}}}, {50, 50}, "small"},
        {"equal areas: the first listed wins",
         {{.id = "first", .rect = {0, 0, 100, 100}}, {.id = "second", .rect = {-50, -50, 100, 100}}}, {25, 25}, "first"},
        {"negative size taken in standard form", {{.id = "s", .rect = {100, 100, -100, -100}}}, {50, 50}, "s"},
        {"zero width contains nothing", {{.id = "s", .rect = {50, 0, 0, 100}}}, {50, 50}, std::nullopt},
        {"outside every section", {{.id = "s", .rect = {0, 0, 10, 10}}}, {500, 500}, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto members = SectionModel::membership({frameCentredAt("f", c.centre.x, c.centre.y)}, c.sections);
        // The result maps a frame id to a section id, and a frame outside every section has no
        // entry.
        const auto it = members.find("f");
        EXPECT_EQ(it == members.end() ? std::nullopt : std::optional<std::string>(it->second), c.expected) << c.name;
    }
}

TEST(SectionModel, AreaIsTheUnionOfCardsGrownByForty) {
    // Without frames there is no union, so the answer is empty rather than a rectangle of zero
    // size.
    EXPECT_FALSE(SectionModel::area({}));
    // The card is (10, 10, 102, 100). Growing it by 40 on each side moves the origin to -30 and
    // adds 80 to both sizes.
    EXPECT_EQ(SectionModel::area({{.id = "f", .url = "u", .x = 10, .y = 10, .w = 100, .h = 65}}),
              (Rect{-30, -30, 182, 180}));
    // The cards cover 0 to 300 across and 0 to 400 down, so the union of 300 × 400 grows to 380 ×
    // 480.
    EXPECT_EQ(SectionModel::area({{.id = "a", .url = "u", .x = 0, .y = 0, .w = 98, .h = 65},
                                  {.id = "b", .url = "u", .x = 200, .y = 300, .w = 98, .h = 65}}),
              (Rect{-40, -40, 380, 480}));
}

TEST(FrameAnchor, IsTheMiddleOfEachCardSide) {
    // The card is 402 × 335 at (100, 50). Its middle is at x 100 + 201 = 301 and y 50 + 167.5 =
    // 217.5, its right edge at 502 and its bottom at 385. Anchors follow the card, not the page
    // inside it.
    const FrameModel frame{.id = "f", .url = "u", .x = 100, .y = 50, .w = 400, .h = 300};
    EXPECT_EQ(frameAnchor(frame, LinkSide::left), (Point{100, 217.5}));
    EXPECT_EQ(frameAnchor(frame, LinkSide::right), (Point{502, 217.5}));
    EXPECT_EQ(frameAnchor(frame, LinkSide::top), (Point{301, 50}));
    EXPECT_EQ(frameAnchor(frame, LinkSide::bottom), (Point{301, 385}));
}

// ---------------------------------------------------------------------------------------------
// Viewport

TEST(ViewportModel, UnreadableValuesGiveTheIdentityAndMissingFieldsTheirDefaults) {
    // Each field falls back on its own: a bad scale does not discard a good pan, as the case with
    // scale 0 shows. Values that are not objects give scale 1 and pan 80, 80.
    struct Case {
        const char* canvas;
        double scale, panX, panY;
    } cases[] = {
        {"null", 1, 80, 80},
        {R"("zoomed")", 1, 80, 80},
        {"[1,2,3]", 1, 80, 80},
        {R"({"scale":12})", 12, 80, 80},              // not clamped on read
        {R"({"scale":0.01,"px":-5,"py":7.5})", 0.01, -5, 7.5},
        {R"({"scale":"2","px":null,"py":true})", 1, 80, 80},
        {R"({"scale":0,"px":1,"py":2})", 1, 1, 2},     // would divide by zero: read as absent
        {R"({"scale":-2})", 1, 80, 80},
        {R"({"scale":1e-320})", 1e-320, 80, 80},       // positive and finite: kept
    };
    for (const Case& c : cases) {
        const ViewportModel viewport = ViewportModel::fromJSON(json(c.canvas));
        EXPECT_EQ(viewport.scale, c.scale) << c.canvas;
        EXPECT_EQ(viewport.panX, c.panX) << c.canvas;
        EXPECT_EQ(viewport.panY, c.panY) << c.canvas;
    }
    EXPECT_EQ(ViewportModel::fromJSON(JSONValue()), ViewportModel::identity());
}

TEST(ViewportModel, NonFiniteFieldsBuiltInMemoryReadBackAsAbsent) {
    // JSON text cannot hold them, but a tree built in code can.
    JSONValue canvas = JSONValue::object({{"scale", std::numeric_limits<double>::infinity()},
                                          {"px", std::numeric_limits<double>::quiet_NaN()},
                                          {"py", 3}});
    const ViewportModel viewport = ViewportModel::fromJSON(canvas);
    EXPECT_EQ(viewport.scale, 1);
    EXPECT_EQ(viewport.panX, 80);
    // The finite neighbour is still read, so one bad field does not reset the others.
    EXPECT_EQ(viewport.panY, 3);
}

TEST(ViewportModel, ExtrasRoundTrip) {
    // "grid" is not a viewport field and comes back through extras, sorted in before the typed
    // keys.
    const char* text = R"({"grid":{"visible":false},"px":-120.5,"py":40,"scale":0.75})";
    const ViewportModel viewport = ViewportModel::fromJSON(json(text));
    EXPECT_EQ(compact(viewport.jsonValue()), text);
    EXPECT_EQ(compact(ViewportModel::identity().jsonValue()), R"({"px":80,"py":80,"scale":1})");
}

// The range is 0.05 to 5 with both ends included. NaN comes out as 5, so the result is a usable
// scale for any input.
TEST(ViewportModel, ClampScaleKeepsTheZoomRange) {
    struct Case {
        double in, out;
    } cases[] = {{0.01, 0.05}, {9, 5}, {1, 1}, {0.05, 0.05}, {5, 5}, {std::numeric_limits<double>::quiet_NaN(), 5},
                 {-std::numeric_limits<double>::infinity(), 0.05}, {std::numeric_limits<double>::infinity(), 5}};
    for (const Case& c : cases) EXPECT_EQ(ViewportModel::clampScale(c.in), c.out) << c.in;
}

TEST(ViewportModel, ZoomKeepsTheWorldPointUnderTheCursor) {
    ViewportModel viewport = ViewportModel::identity();
    viewport.scale = 4;
    viewport.panX = 10;
    viewport.panY = 20;
    viewport.extras["k"] = JSONValue("v");
    // Zooming by 2 would give scale 8, which is held at 5. The pan must use the ratio actually
    // applied, 5 / 4 = 1.25, and not the requested 2: panX is 300 - 1.25 * 290 = -62.5 and panY is
    // 200 - 1.25 * 180 = -25. With the requested factor the content would slide away from the
    // cursor near the limit.
    const ViewportModel zoomed = viewport.zoomed(2, 300, 200);
    EXPECT_EQ(zoomed.scale, 5);  // clamped: r = 1.25
    EXPECT_DOUBLE_EQ(zoomed.panX, 300 - 1.25 * (300 - 10));
    EXPECT_DOUBLE_EQ(zoomed.panY, 200 - 1.25 * (200 - 20));
    // The world point under (300, 200) stays put.
    EXPECT_DOUBLE_EQ((300 - viewport.panX) / viewport.scale, (300 - zoomed.panX) / zoomed.scale);
    // Zooming returns a new viewport, and the unknown keys must be carried over to it or they
    // would be lost on the next save.
    EXPECT_EQ(zoomed.extras, viewport.extras);
    // At the limit nothing changes, pan included.
    EXPECT_EQ(zoomed.zoomed(2, 0, 0), zoomed);

    // Panning adds to the current offset in screen units, without dividing by the scale: 10 + 5 =
    // 15 although the scale is 4.
    EXPECT_EQ(viewport.panned(5, -5).panX, 15);
    EXPECT_EQ(viewport.panned(5, -5).panY, 15);
    // withPan replaces the offset instead of adding to it and leaves the scale alone.
    EXPECT_EQ(viewport.withPan(1, 2).panX, 1);
    EXPECT_EQ(viewport.withPan(1, 2).scale, 4);
}

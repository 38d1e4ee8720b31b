// The comments text and the comment block: byte for byte, with a golden file for a project with
// edits, multi-space texts, a resolved comment and an orphan comment.

#include "comments/AnnotationCopyFormatter.hpp"
#include "model/JSONValue.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace F = vantora::AnnotationCopyFormatter;

namespace {

// Leaves y at its default, so the tests place frames by x alone.
FrameModel frame(std::string id, std::string url, std::string label, double x, double w, double h) {
    FrameModel f;
    f.id = std::move(id);
    f.url = std::move(url);
    f.label = std::move(label);
    f.x = x;
    f.w = w;
    f.h = h;
    return f;
}

// Leaves the element record, the edits and the recorded frame address and label unset; a test adds
// just the ones it is about.
AnnotationModel comment(std::string id, std::string frameId, std::int64_t num, std::string text) {
    AnnotationModel a;
    a.id = std::move(id);
    a.frameId = std::move(frameId);
    a.num = num;
    a.comment = std::move(text);
    return a;
}

struct Project {
    std::vector<FrameModel> frames;
    std::vector<AnnotationModel> annotations;
    std::vector<SectionModel> sections;
};

// Every comment covers a different path: a1 has a full element record and edits, a2 is resolved,
// a3 has no text but a selected area, a4 belongs to a frame that is gone, and a5 has a line break
// and an empty element record. A change here usually needs the same change in the golden file, and
// the single-block test reads annotations[0].
Project goldenProject() {
    Project p;
    p.frames.push_back(frame("f1", "http://localhost:3000/", "Home", 0, 1280, 800));
    // The empty label and the fractional width are deliberate inputs: the golden text fixes what
    // is printed for both.
    p.frames.push_back(frame("f2", "http://localhost:3000/pricing", "", 2000, 390.7, 844));
    SectionModel section;
    section.id = "s1";
    section.name = "Marketing";
    // Spans x from -40 to 1360 and y from -40 to 960. The 1280 by 800 Home frame at x 0 lies
    // within it, while the second frame at x 2000 lies well outside.
    section.rect = {-40, -40, 1400, 1000};
    p.sections.push_back(section);

    AnnotationModel a1 = comment("a1", "f1", 3, "Make this bigger");
    // fontSize has a recorded computed style of 14px and Color has none, so one edit has an old
    // value to print and the other does not.
    a1.edits = {{"fontSize", "18px"}, {"Color", "red"}};
    a1.extras["element"] = JSONValue::object({
        {"tagName", "button"},
        {"textContent", "  Sign\n\n   up   now "},
        {"path", "body > main > button"},
        {"componentName", "SignupButton"},
        {"attributes", JSONValue::object({{"class", "btn  btn-primary   large extra"}})},
        {"computedStyles", JSONValue::object({{"fontSize", "14px"}})},
    });
    AnnotationModel a2 = comment("a2", "f1", 4, "Already done");
    a2.resolved = true;
    AnnotationModel a3 = comment("a3", "f2", 5, "");
    a3.frameLabel = "Pricing";
    // The third entry of areaElements is a plain number and the second has no text, so the
    // formatter has to cope with entries of the wrong type and with missing fields.
    a3.extras["element"] = JSONValue::object({
        {"tagName", "section"},
        {"area", JSONValue::object({{"x", 10.9}, {"y", 20}, {"width", 320.7}, {"height", 48}})},
        {"areaElements", JSONValue::array({JSONValue::object({{"selector", "h2"}, {"text", "Plans"}}),
                                           JSONValue::object({{"selector", "p"}}), JSONValue(5)})},
    });
    // No frame has the id "gone", and the address matches no frame either, which leaves only the
    // address and label recorded in the comment itself.
    AnnotationModel a4 = comment("a4", "gone", 6, "Two  spaces  kept");
    a4.frameUrl = "http://localhost:3000/old";
    a4.frameLabel = "Old page";
    a4.edits = {{"margin", "0"}};
    AnnotationModel a5 = comment("a5", "f1", 9, "Line one\nLine two");
    // An empty record is not the same as no record: BlockEdgeCases expects "<>" for an element
    // without a tag but "element" when nothing was recorded.
    a5.extras["element"] = JSONValue::object({});
    p.annotations = {a1, a2, a3, a4, a5};
    return p;
}

} // namespace

TEST(AnnotationCopyFormatter, TheOpenCommentsTextMatchesTheGoldenFileByteForByte) {
    const Project p = goldenProject();
    const std::string expected = test::readFile(test::fixturesDir() / "comments" / "open-comments.md");
    // Stops on an empty fixture, so the comparison below never runs against nothing.
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(F::fullText(p.annotations, p.frames, p.sections), expected);
}

TEST(AnnotationCopyFormatter, ASingleBlockIsNumberedWithTheCommentsOwnNumber) {
    const Project p = goldenProject();
    // The text and edits passed in replace the comment's own, so "Make this bigger" and its two
    // edits do not appear. Without an index the block takes the comment's number, 3. Runs of white
    // space collapse to one space, only the first three of the four classes are kept, and the old
    // width is empty because only fontSize has a computed style.
    const std::string block = F::line(p.annotations[0], "Unsaved text", {{"width", "10px"}}, std::nullopt);
    EXPECT_EQ(block,
              "3. <button> \"Sign up now\"\n   Comment: Unsaved text\n   Selector: <button class=\"btn btn-primary "
              "large\">\n   Path: body > main > button\n   Component: <SignupButton>\n   Edits:\n     - width: `` "
              "\u2192 `10px`");
}

TEST(AnnotationCopyFormatter, OnlyResolvedCommentsGiveNoComments) {
    Project p = goldenProject();
    for (auto& a : p.annotations) a.resolved = true;
    EXPECT_EQ(F::fullText(p.annotations, p.frames, p.sections), "No comments.");
    // Empty lists give the same text as a project whose comments are all resolved.
    EXPECT_EQ(F::fullText({}, {}, {}), "No comments.");
}

TEST(AnnotationCopyFormatter, BlockEdgeCases) {
    struct Case {
        const char* name;
        JSONValue element;  // null: no element record
        std::string comment;
        std::string expected;
    };
    const std::string hundred(100, 'x');
    // A single space counts as a comment, so "(none)" is kept for the truly empty text. The limit
    // of 80 counts characters as the reader sees them: 79 letters plus an e with its combining
    // accent make 80, so the accent stays and the z is dropped.
    const std::vector<Case> cases = {
        {"no element", JSONValue::null(), "Fix", "1. element\n   Comment: Fix"},
        {"element without tag", JSONValue::object({{"attributes", JSONValue::object({{"class", "a b"}})}}), "",
         "1. <>\n   Comment: (none)\n   Selector: < class=\"a b\">"},
        {"a comment of one space", JSONValue::null(), " ", "1. element\n   Comment:  "},
        {"text cut to 80 characters before collapsing", JSONValue::object({{"tagName", "p"}, {"textContent", hundred}}), "x",
         "1. <p> \"" + hundred.substr(0, 80) + "\"\n   Comment: x\n   Selector: <p>"},
        {"a class of spaces", JSONValue::object({{"tagName", "div"}, {"attributes", JSONValue::object({{"class", "   "}})}}),
         "x", "1. <div>\n   Comment: x\n   Selector: <div class=\"\">"},
        {"user-perceived characters", JSONValue::object({{"tagName", "p"}, {"textContent", std::string(79, 'a') + "e\u0301z"}}),
         "x", "1. <p> \"" + std::string(79, 'a') + "e\u0301\"\n   Comment: x\n   Selector: <p>"},
        {"empty path and component are left out",
         JSONValue::object({{"tagName", "a"}, {"path", ""}, {"componentName", ""}, {"textContent", ""}}), "x",
         "1. <a>\n   Comment: x\n   Selector: <a>"},
    };
    for (const auto& c : cases) {
        AnnotationModel a = comment("a", "f", 42, c.comment);
        // A null case leaves the key out altogether instead of storing a null under it.
        if (!c.element.isNull()) a.extras["element"] = c.element;
        // Index 0 prints as "1.", although the comment's own number is 42; an index given here
        // wins over that number.
        EXPECT_EQ(F::line(a, a.comment, a.edits, 0), c.expected) << c.name;
    }
}

TEST(AnnotationCopyFormatter, GroupsFollowFirstAppearanceAndNumberFromOneInEach) {
    std::vector<FrameModel> frames = {frame("A", "http://a/", "A", 0, 100, 100), frame("B", "http://b/", "B", 500, 100, 100)};
    // The last comment returns to frame A after one on frame B. It has to join the first group as
    // its fourth entry, numbered 4 although its own number is 5, and must not open a third group.
    std::vector<AnnotationModel> annotations = {comment("1", "A", 1, "a1"), comment("2", "A", 2, "a2"),
                                                comment("3", "A", 3, "a3"), comment("4", "B", 4, "b1"),
                                                comment("5", "A", 5, "a4")};
    const std::string text = F::fullText(annotations, frames, {});
    EXPECT_NE(text.find("4. element\n   Comment: a4\n\n# Vantora Studio \u2014 B"), std::string::npos) << text;
    EXPECT_NE(text.find("4 comments"), std::string::npos);
    EXPECT_NE(text.find("http://b/ \u00b7 100\u00d7100 \u00b7 1 comment\n"), std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 2), "b1") << "no line feed at the end";
}

TEST(AnnotationCopyFormatter, AFrameMadeAgainIsFoundByItsAddressWithoutItsSection) {
    // The comment names frame "old" and only the address matches this one. The heading takes the
    // label the frame has now, "Now", over the recorded "Then", and leaves out section S although
    // its rectangle encloses the frame.
    std::vector<FrameModel> frames = {frame("new", "http://a/", "Now", 0, 100, 100)};
    AnnotationModel a = comment("1", "old", 1, "x");
    a.frameUrl = "http://a/";
    a.frameLabel = "Then";
    SectionModel section;
    section.id = "s";
    section.name = "S";
    section.rect = {-10, -10, 500, 500};
    const std::string text = F::fullText({a}, frames, {section});
    // Compares only the heading, up to the line that starts with "Follow". If that line were
    // missing, substr would return the whole text and the comparison would fail.
    EXPECT_EQ(text.substr(0, text.find("\nFollow")), "# Vantora Studio \u2014 Now\nhttp://a/ \u00b7 100\u00d7100 \u00b7 1 comment");
    // Without a frame or recorded texts: "page" and an empty address.
    const std::string bare = F::fullText({comment("2", "none", 1, "x")}, {}, {});
    // With no frame there is no size to print, so the second line holds just the empty address and
    // the count.
    EXPECT_EQ(bare.substr(0, bare.find("\nFollow")), "# Vantora Studio \u2014 page\n \u00b7 1 comment");
}

#include "review/CodexCommentContext.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

FrameModel frame(const std::string& id, double x, bool image = false, std::string url = "https://example.com/") {
    FrameModel f;
    f.id = id;
    f.label = "Label " + id;
    f.url = std::move(url);
    f.x = x;
    f.y = 0;
    f.w = 1280.7;
    f.h = 800.2;
    f.isImage = image;
    return f;
}

AnnotationModel comment(const std::string& id, const std::string& frameID, JSONObject element = {}) {
    AnnotationModel a;
    a.id = id;
    a.frameId = frameID;
    a.comment = "Fix " + id;
    a.xPct = 12.5;
    a.yPct = 40;
    if (!element.empty()) a.extras["element"] = JSONValue(std::move(element));
    return a;
}

SectionModel section(const std::string& id, Rect rect, std::optional<std::string> reference) {
    SectionModel s;
    s.id = id;
    s.name = "Name " + id;
    s.rect = rect;
    s.referenceFrameID = std::move(reference);
    s.task = "";
    return s;
}

std::string png(const std::string& tag) { return "data:image/png;base64," + tag; }

} // namespace

TEST(CodexCommentContext, NoOpenCommentsGiveNothing) {
    auto resolved = comment("c1", "f1");
    resolved.resolved = true;
    auto result = CodexCommentContextBuilder::make({resolved}, {frame("f1", 0)}, {}, "P", {{"f1", png("a")}});
    EXPECT_TRUE(result.comments.empty());
    EXPECT_TRUE(result.images.empty());
}

TEST(CodexCommentContext, ReferenceFramesTakeTheFirstScreenshotPositions) {
    // One section holding a reference image frame, two commented image frames and a web page.
    const auto area = Rect{-100, -100, 20000, 2000};
    auto reference = frame("ref", 0, true);
    auto a = frame("a", 2000, true);
    auto b = frame("b", 4000, true);
    auto page = frame("page", 6000, false, "https://ana:pw@example.com/app?token=s&page=2");
    JSONObject element{{"path", 3}, {"selector", ".hero"}, {"componentName", "Hero"}, {"screenshot", png("el")}};
    auto result = CodexCommentContextBuilder::make(
        {comment("cb", "b"), comment("ca", "a"), comment("cp", "page", element)}, {reference, a, b, page},
        {section("s", area, "ref")}, "Shop", {{"ref", png("r")}, {"a", png("a")}, {"b", png("b")}});
    EXPECT_EQ(result.images, (std::vector<std::string>{png("r"), png("a"), png("b"), png("el")}));
    ASSERT_EQ(result.comments.size(), 3u);
    EXPECT_EQ(result.comments[0].screenshotIndex, 2);
    EXPECT_EQ(result.comments[1].screenshotIndex, 1);
    const auto& onPage = result.comments[2];
    EXPECT_EQ(onPage.screenshotIndex, 3);
    EXPECT_EQ(onPage.referenceScreenshotIndex, 0);
    EXPECT_EQ(onPage.referenceStatus, "available");
    EXPECT_EQ(onPage.referenceLabel, "Label ref");
    EXPECT_EQ(onPage.section, "Name s");
    EXPECT_EQ(onPage.sectionTask, "");
    EXPECT_EQ(onPage.selector, ".hero") << "a number under \"path\" counts as missing";
    EXPECT_EQ(onPage.component, "Hero");
    EXPECT_EQ(onPage.url, "https://example.com/app?page=2");
    EXPECT_EQ(onPage.viewport, "1280\u00D7800");
    EXPECT_EQ(onPage.projectName, "Shop");
}

TEST(CodexCommentContext, AtMostFiveScreenshots) {
    std::vector<FrameModel> frames;
    std::vector<AnnotationModel> comments;
    std::map<std::string, std::string> shots;
    for (int i = 0; i < 6; ++i) {
        const auto id = "f" + std::to_string(i);
        frames.push_back(frame(id, i * 2000.0));
        comments.push_back(comment("c" + std::to_string(i), id, {{"screenshot", png("el")}}));
        shots[id] = png(id);
    }
    auto result = CodexCommentContextBuilder::make(comments, frames, {}, "P", shots);
    ASSERT_EQ(result.images.size(), 5u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(result.comments[i].screenshotIndex, i);
    EXPECT_FALSE(result.comments[5].screenshotIndex.has_value());
}

TEST(CodexCommentContext, ADeletedFrameAndAMovedReference) {
    auto orphan = comment("c1", "gone", {{"screenshot", "data:image/jpeg;base64,xx"}});
    orphan.frameLabel = "Old label";
    orphan.frameUrl = "http://example.com/?api_key=1";
    auto plain = comment("c2", "gone2");
    auto result = CodexCommentContextBuilder::make({orphan, plain}, {}, {}, "P", {});
    ASSERT_EQ(result.comments.size(), 2u);
    EXPECT_EQ(result.comments[0].frameLabel, "Old label");
    EXPECT_EQ(result.comments[0].url, "http://example.com/");
    EXPECT_EQ(result.comments[0].viewport, "");
    EXPECT_EQ(result.comments[0].selector, "\u2014");
    EXPECT_FALSE(result.comments[0].screenshotIndex) << "only PNG screenshots are sent";
    EXPECT_FALSE(result.comments[0].section);
    EXPECT_FALSE(result.comments[0].referenceStatus);
    EXPECT_EQ(result.comments[1].frameLabel, "Frame");
    EXPECT_EQ(result.comments[1].url, "");

    // A section whose reference frame now lies outside it.
    auto inside = frame("in", 0);
    auto outside = frame("out", 50000);
    auto moved = CodexCommentContextBuilder::make({comment("c", "in")}, {inside, outside},
                                                  {section("s", Rect{-100, -100, 3000, 2000}, "out")}, "P",
                                                  {{"out", png("o")}});
    ASSERT_EQ(moved.comments.size(), 1u);
    EXPECT_EQ(moved.comments[0].referenceStatus, "unavailable");
    EXPECT_EQ(moved.comments[0].referenceFrameID, "out");
    EXPECT_FALSE(moved.comments[0].referenceLabel);
    EXPECT_FALSE(moved.comments[0].referenceScreenshotIndex);
    EXPECT_TRUE(moved.images.empty());
    auto none = CodexCommentContextBuilder::make({comment("c", "in")}, {inside},
                                                 {section("s", Rect{-100, -100, 3000, 2000}, std::nullopt)}, "P", {});
    EXPECT_EQ(none.comments[0].referenceStatus, "not_selected");
}

TEST(CodexCommentContext, LongTextIsCutToEightThousandCharactersAndOptionalKeysAreLeftOut) {
    auto long_ = comment("c", "f");
    long_.comment.clear();
    for (int i = 0; i < 9000; ++i) long_.comment += "e\u0301";  // one character, two code points
    auto result = CodexCommentContextBuilder::make({long_}, {frame("f", 0)}, {}, "P", {});
    ASSERT_EQ(result.comments.size(), 1u);
    EXPECT_EQ(result.comments[0].comment.size(), 8000u * 3);
    const auto json = result.comments[0].toJSON();
    for (const char* absent : {"screenshotIndex", "area", "section", "sectionTask", "referenceFrameID",
                               "referenceLabel", "referenceStatus", "referenceScreenshotIndex"}) {
        EXPECT_FALSE(json.find(absent)) << absent;
    }
    auto decoded = CodexCommentContext::fromJSON(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, result.comments[0]);
}

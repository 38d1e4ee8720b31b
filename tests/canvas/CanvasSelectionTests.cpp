// The canvas's selection values and their rules, without a window.

#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasFixtures.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using test::webFrame;

namespace {

const std::vector<FrameModel>& storeFrames() {
    static const std::vector<FrameModel> frames{webFrame("A", "https://a.test"), webFrame("B", "https://b.test"),
                                                webFrame("C", "https://c.test")};
    return frames;
}

} // namespace

TEST(CanvasSelection, FramesAreKeptInOrderOnceAndOnlyWhenTheStoreHasThem) {
    struct Case {
        std::vector<std::string> given;
        std::vector<std::string> kept;
        std::optional<std::string> primary;
    };
    for (const Case& c : std::vector<Case>{{{}, {}, std::nullopt},
                                           {{"B", "A"}, {"B", "A"}, "A"},
                                           {{"A", "ghost", "A", "C"}, {"A", "C"}, "C"},
                                           {{"ghost"}, {}, std::nullopt}}) {
        CanvasSelection selection;
        selection.setFrames(c.given, &storeFrames());
        EXPECT_EQ(selection.frameIDs(), c.kept) << testing::PrintToString(c.given);
        EXPECT_EQ(selection.primaryFrameID(), c.primary) << testing::PrintToString(c.given);
    }
}

TEST(CanvasSelection, WithoutADocumentEveryIdIsDropped) {
    CanvasSelection selection;
    selection.setFrames({"A"}, nullptr);
    EXPECT_TRUE(selection.frameIDs().empty());
    EXPECT_FALSE(selection.primaryFrameID());
}

TEST(CanvasSelection, SettingFramesReturnsThePreviousListAndClearsTheLinkSelectionAndHover) {
    CanvasSelection selection;
    selection.setFrames({"A", "B"}, &storeFrames());
    ASSERT_TRUE(selection.selectLink("l1"));
    ASSERT_TRUE(selection.hoverLink(std::string("l2")));
    const auto previous = selection.setFrames({"C"}, &storeFrames());
    EXPECT_EQ(previous, (std::vector<std::string>{"A", "B"}));
    EXPECT_FALSE(selection.linkID());
    EXPECT_FALSE(selection.hoveredLinkID());
    EXPECT_TRUE(selection.isOnlyFrame("C"));
    EXPECT_TRUE(selection.isFrameSelected("C"));
    EXPECT_FALSE(selection.isFrameSelected("A"));
}

TEST(CanvasSelection, OnlyADifferentSectionOrLinkCountsAsAChange) {
    CanvasSelection selection;
    EXPECT_FALSE(selection.setSectionID(std::nullopt));
    EXPECT_TRUE(selection.setSectionID(std::string("s1")));
    EXPECT_FALSE(selection.setSectionID(std::string("s1")));
    EXPECT_TRUE(selection.selectLink("l1"));
    EXPECT_FALSE(selection.selectLink("l1"));
    EXPECT_FALSE(selection.hoverLink(std::nullopt));
    EXPECT_TRUE(selection.hoverLink(std::string("l2")));
    EXPECT_FALSE(selection.hoverLink(std::string("l2")));
    EXPECT_TRUE(selection.hoverLink(std::string("l1"))) << "hovering the selected link clears the hover";
    EXPECT_FALSE(selection.hoveredLinkID());
}

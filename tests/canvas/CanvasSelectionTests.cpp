// The canvas's selection values and their rules, and the changes it reports, without a window.

#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/VantoraDocument.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using test::webFrame;

namespace {

// Exercises CanvasSelection at two levels. The first tests call the plain setters, which take the
// store's frames as an argument and answer with the previous list or with whether anything
// changed. The later ones go through ReportingSelection, where the selection reads the frames from
// a document and reports through its signals, recorded as strings so that their order can be
// checked.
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
    // The kept list follows the given order, not the store's, and the primary frame is the last
    // one kept: from A, ghost, A, C the unknown id and the repeat drop out, leaving A, C with C as
    // primary.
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
    // No store counts as a store without frames, so even a well-formed id is dropped.
    selection.setFrames({"A"}, nullptr);
    EXPECT_TRUE(selection.frameIDs().empty());
    EXPECT_FALSE(selection.primaryFrameID());
}

TEST(CanvasSelection, SettingFramesReturnsThePreviousListAndClearsTheLinkSelectionAndHover) {
    CanvasSelection selection;
    selection.setFrames({"A", "B"}, &storeFrames());
    ASSERT_TRUE(selection.selectLink("l1"));
    // Must differ from the selected link: hovering "l1" would leave no hover for setFrames to
    // clear.
    ASSERT_TRUE(selection.hoverLink(std::string("l2")));
    // The list returned is still A, B, so selecting a link has left the frames alone.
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
    // Counts as a change because the hover goes from "l2" to none.
    EXPECT_TRUE(selection.hoverLink(std::string("l1"))) << "hovering the selected link clears the hover";
    EXPECT_FALSE(selection.hoveredLinkID());
}

namespace {

// document is declared before selection because members are initialized in that order and
// selection is built from it. The listeners capture this, so the object has to stay where it was
// made.
struct ReportingSelection {
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    CanvasSelection selection{document};
    std::vector<std::string> events;

    ReportingSelection() {
        // The frames go in before the listeners are attached, so events starts empty.
        for (std::size_t i = 0; i < storeFrames().size(); ++i) document->workspace().createFrame(storeFrames()[i], i);
        selection.framesChanged.listen([this](const std::vector<std::string>& previous) {
            events.push_back("frames after " + testing::PrintToString(previous));
        });
        selection.sectionChanged.listen([this] { events.push_back("section"); });
    }
};

} // namespace

TEST(CanvasSelection, SelectingFramesClearsTheSectionFirstAndReportsTheListBefore) {
    ReportingSelection s;
    s.selection.selectSection(std::string("s1"));
    s.selection.selectSection(std::string("s1"));  // the same section: nothing to report
    s.selection.selectFrames({"B", "ghost", "A"});
    EXPECT_EQ(s.selection.frameIDs(), (std::vector<std::string>{"B", "A"})) << "filtered against the document's frames";
    EXPECT_FALSE(s.selection.sectionID());
    s.selection.selectFrames({"C"});
    // The first "section" comes from selecting s1, the second from selectFrames clearing it ahead
    // of its own report. Selecting "C" adds no third one, as no section is left to clear. Each
    // frames event carries the list before the change, with "ghost" already filtered out.
    EXPECT_EQ(s.events, (std::vector<std::string>{"section", "section", "frames after " + testing::PrintToString(
                                                                             std::vector<std::string>{}),
                                                  "frames after " + testing::PrintToString(
                                                                        std::vector<std::string>{"B", "A"})}));
}

TEST(CanvasSelection, AClickSelectsOnlyWhenTheFramesChangeAndTheClickedFrameIsTheKeyFrame) {
    ReportingSelection s;
    s.selection.selectFrames({"A", "B"});
    s.events.clear();
    s.selection.click("A", false);  // a press on one of several keeps them
    EXPECT_TRUE(s.events.empty());
    // Without this the key frame would be the primary, "B", the last in the list.
    s.selection.noteClicked("A");
    EXPECT_EQ(s.selection.keyFrameID(), std::optional<std::string>("A")) << "the clicked frame, not the primary";
    // With true the frame is added to the selection instead of being the only one. The key frame
    // falls back to the primary, now "C".
    s.selection.click("C", true);
    EXPECT_EQ(s.selection.frameIDs(), (std::vector<std::string>{"A", "B", "C"}));
    EXPECT_EQ(s.selection.keyFrameID(), std::optional<std::string>("C")) << "a new selection forgets the click";
    // The selection does not keep the document alive, so dropping this pointer leaves it without
    // any frames to check ids against.
    s.document.reset();
    s.selection.selectFrames({"A"});
    EXPECT_TRUE(s.selection.frameIDs().empty()) << "without the document no frame is kept";
}

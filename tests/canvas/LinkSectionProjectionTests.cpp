// What the link and section layers are given, computed without a window: the projection of the
// store's links and sections under the canvas's selection.

#include "canvas/CanvasProjection.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "model/WorkspaceStore.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantora;
using namespace vantora::CanvasProjection;
using test::webFrame;

namespace {

// Takes the standard test link and replaces only its two sides, so a test can choose where the
// ends attach.
LinkModel sideLink(std::string id, std::string from, LinkSide fromSide, std::string to, LinkSide toSide) {
    LinkModel link = test::link(std::move(id), std::move(from), std::move(to));
    link.fromSide = fromSide;
    link.toSide = toSide;
    return link;
}

// Keeps the order of the links, so comparing the result checks both which links are drawn and in
// what order.
std::vector<std::string> ids(const std::vector<NativeLink>& links) {
    std::vector<std::string> out;
    for (const auto& link : links) out.push_back(link.id);
    return out;
}

// The frames are passed along with the ids because setFrames takes the current cards as well as
// the names to select.
CanvasSelection selectionOf(const std::vector<FrameModel>& frames, const std::vector<std::string>& frameIDs) {
    CanvasSelection selection;
    selection.setFrames(frameIDs, &frames);
    return selection;
}

} // namespace

// --- Links ----------------------------------------------------------------------------------

TEST(LinkProjection, OneLinkPerStoredLinkInStoreOrderSkippingLinksWithAMissingEnd) {
    // The ids are chosen so that store order and alphabetical order differ: ba comes before ab.
    // One link lacks its target and another its source, so both ends are covered.
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1500)};
    const std::vector<LinkModel> links{test::link("ba", "b", "a"), test::link("ghost", "a", "gone"),
                                       test::link("ab", "a", "b"), test::link("from-ghost", "gone", "b")};
    const LinkDrawing drawing = projectLinks(frames, links, CanvasSelection{});
    EXPECT_EQ(ids(drawing.links), (std::vector<std::string>{"ba", "ab"}));
}

TEST(LinkProjection, EndsAttachAtTheMiddleOfTheChosenSidesOfTheCards) {
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test", 0, 0, 400, 300),
                                         webFrame("b", "https://b.test", 1000, 200, 390, 844)};
    LinkModel link = sideLink("ab", "a", LinkSide::top, "b", LinkSide::bottom);
    // Bends are stored among the link's extra JSON fields and reach the drawing as plain numbers.
    link.extras["bends"] = JSONValue::array({120, 340});
    const LinkDrawing drawing = projectLinks(frames, {link}, CanvasSelection{});
    ASSERT_EQ(drawing.links.size(), 1u);
    const NativeLink& native = drawing.links[0];
    // A card is (x, y, w + 2, h + 35).
    EXPECT_EQ(native.from, (Point{201, 0}));
    // The point must agree with the shared anchor function, as other users of that function would
    // otherwise place the end somewhere else.
    EXPECT_EQ(native.from, frameAnchor(frames[0], LinkSide::top));
    // Card b is 390 + 2 = 392 wide and 844 + 35 = 879 high. The middle of its bottom is x = 1000 +
    // 196 = 1196 and y = 200 + 879 = 1079.
    EXPECT_EQ(native.to, (Point{1196, 200 + 879}));
    EXPECT_EQ(native.fromSide, LinkSide::top);
    EXPECT_EQ(native.toSide, LinkSide::bottom);
    EXPECT_EQ(native.bends, (std::vector<double>{120, 340}));
}

// The stored sides are right and left and a bend is stored too, yet none of them is used. Apart
// from its id this link is built like the one in the test before, whose sides and bends are kept,
// so the id is what selects this treatment.
TEST(LinkProjection, MapEdgesAttachBottomToBottomWithoutBends) {
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1500)};
    LinkModel edge = sideLink("map-edge-7", "a", LinkSide::right, "b", LinkSide::left);
    edge.extras["bends"] = JSONValue::array({50});
    const LinkDrawing drawing = projectLinks(frames, {edge}, CanvasSelection{});
    ASSERT_EQ(drawing.links.size(), 1u);
    EXPECT_EQ(drawing.links[0].fromSide, LinkSide::bottom);
    EXPECT_EQ(drawing.links[0].toSide, LinkSide::bottom);
    EXPECT_FALSE(drawing.links[0].bends);
}

// Hover and selection exclude each other for one link. The order matters: link two is hovered
// first, so selecting it has to clear a hover that is really there, and trying to hover it again
// is refused with false.
TEST(LinkProjection, TheSelectedLinkIsDrawnSelectedAndNeverHovered) {
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1500)};
    const std::vector<LinkModel> links{test::link("one", "a", "b"), test::link("two", "b", "a")};
    CanvasSelection selection;
    ASSERT_TRUE(selection.hoverLink(std::string("two")));
    LinkDrawing drawing = projectLinks(frames, links, selection);
    EXPECT_FALSE(drawing.links[0].hovered);
    EXPECT_TRUE(drawing.links[1].hovered);

    ASSERT_TRUE(selection.selectLink("two"));
    drawing = projectLinks(frames, links, selection);
    EXPECT_TRUE(drawing.links[1].selected);
    EXPECT_FALSE(drawing.links[1].hovered) << "selecting clears the hover";
    EXPECT_FALSE(selection.hoverLink(std::string("two"))) << "the selected link is never the hovered one";
    // Another link can still be hovered while two stays selected, and the two states are then
    // drawn on different links.
    EXPECT_TRUE(selection.hoverLink(std::string("one")));
    drawing = projectLinks(frames, links, selection);
    EXPECT_TRUE(drawing.links[0].hovered);
    EXPECT_FALSE(drawing.links[0].selected);
}

// The card named lonely has no link, and here there are no links at all, but the router still
// needs its rectangle. Sizes are those of the cards: 400 + 2 by 300 + 35, and 100 + 2 by 50 + 35.
TEST(LinkProjection, TheObstaclesAreEveryLiveCardRectangle) {
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test", 10, 20, 400, 300),
                                         webFrame("lonely", "https://l.test", 900, 0, 100, 50)};
    const LinkDrawing drawing = projectLinks(frames, {}, CanvasSelection{});
    EXPECT_TRUE(drawing.links.empty());
    EXPECT_EQ(drawing.obstacles, (std::vector<Rect>{Rect{10, 20, 402, 335}, Rect{900, 0, 102, 85}}));
}

// --- Sections -------------------------------------------------------------------------------

class SectionProjection : public ::testing::Test {
protected:
    // Checkout reaches from (−50, −50) to (950, 450). The cards of a and b end at x = 402 and x =
    // 852 and at y = 335, so both lie inside it, while far does not. Empty lies away from all
    // three and has no members. The ids come from the store, so they are kept for the tests.
    void SetUp() override {
        store.apply(test::payload({webFrame("a", "https://a.test", 0, 0, 400, 300),
                                   webFrame("b", "https://b.test", 450, 0, 400, 300),
                                   webFrame("far", "https://f.test", 5000, 5000)}));
        auto created = store.createSection("Checkout", Rect{-50, -50, 1000, 500});
        ASSERT_TRUE(created);
        checkout = created->id;
        auto empty = store.createSection("Empty", Rect{-3000, -3000, 200, 200});
        ASSERT_TRUE(empty);
        emptyID = empty->id;
    }
    // Projects the store as it is at the call; without an argument nothing is selected. A test
    // that changes the store must call it again to see the change.
    std::vector<NativeSection> project(const CanvasSelection& selection = {}) const {
        return projectSections(store, selection);
    }

    // Each test gets its own fixture object, so changes made to this store do not reach the next
    // test.
    WorkspaceStore store;
    std::string checkout;
    std::string emptyID;
};

// The sections come back in the order they were created. With nothing selected, no reference and
// no task, the optional parts stay empty or false.
TEST_F(SectionProjection, OneSectionPerStoredSectionInStoreOrderWithItsNameAndRectangle) {
    const auto sections = project();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].id, checkout);
    EXPECT_EQ(sections[0].name, "Checkout");
    EXPECT_EQ(sections[0].worldRect, (Rect{-50, -50, 1000, 500}));
    EXPECT_EQ(sections[1].id, emptyID);
    EXPECT_FALSE(sections[0].selected);
    EXPECT_FALSE(sections[0].referenceLabel);
    EXPECT_FALSE(sections[0].hasTask);
}

// Selecting a alone is not enough, the order of the ids does not matter, and an extra card such as
// far does no harm.
TEST_F(SectionProjection, ASectionIsSelectedByIdOrWhenEveryMemberIsSelected) {
    const std::vector<FrameModel>& frames = store.frames();
    struct Case {
        std::vector<std::string> frames;
        bool checkoutSelected;
    };
    // The first case selects nothing. It is also the one in which a plain check that all members
    // are selected would be true for a section with no members, which the check on the second
    // section rules out.
    for (const Case& c : std::vector<Case>{{{}, false}, {{"a"}, false}, {{"a", "b"}, true}, {{"b", "a", "far"}, true},
                                           {{"far"}, false}}) {
        const auto sections = project(selectionOf(frames, c.frames));
        EXPECT_EQ(sections[0].selected, c.checkoutSelected) << testing::PrintToString(c.frames);
        EXPECT_FALSE(sections[1].selected) << "a section without members is never selected by frames";
    }
    // Selection by id needs no members, so the empty section can be selected this way while the
    // other is not.
    CanvasSelection bySection;
    ASSERT_TRUE(bySection.setSectionID(emptyID));
    const auto sections = project(bySection);
    EXPECT_FALSE(sections[0].selected);
    EXPECT_TRUE(sections[1].selected);
}

TEST_F(SectionProjection, TheReferenceShowsItsFrameLabelUntilTheFrameLeavesTheSection) {
    // The reference is stored as a frame id; the label is looked up again at each projection,
    // which is why the moves below change it without another call to set the reference.
    store.setSectionReference(checkout, std::string("b"));
    EXPECT_EQ(project()[0].referenceLabel, "b");
    // At (9000, 9000) the card is outside the section. The reference is not dropped: the section
    // still shows that it had one.
    store.moveFrame("b", Point{9000, 9000});
    EXPECT_EQ(project()[0].referenceLabel, "Reference unavailable");
    // The card is put back before it is deleted, so the last check is about the deletion and not
    // about the earlier move.
    store.moveFrame("b", Point{450, 0});
    store.deleteFrame("b");
    EXPECT_EQ(project()[0].referenceLabel, "Reference unavailable");
}

// A collapsed section stays in the list with its task flag; the second section shows that the flag
// belongs to one section and is not shared.
TEST_F(SectionProjection, ATaskAndCollapsingAreDrawnLikeAnyOtherSection) {
    store.setSectionTask(checkout, "Tidy the checkout");
    store.setSectionCollapsed(checkout, true);
    const auto sections = project();
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_TRUE(sections[0].hasTask);
    EXPECT_FALSE(sections[1].hasTask);
}

// Cards alone do not make a section, so the result is an empty list.
TEST(SectionProjectionEmpty, AStoreWithoutSectionsDrawsNone) {
    WorkspaceStore store;
    store.apply(test::payload({webFrame("a", "https://a.test")}));
    EXPECT_TRUE(projectSections(store, CanvasSelection{}).empty());
}

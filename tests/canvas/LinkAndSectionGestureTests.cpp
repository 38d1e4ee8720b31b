// The GTK-free rules of link drags and section gestures: the card under the pointer, the
// nearest side, the target while dragging, new link ids, new section names and rectangles, and
// the section menu.

#include "canvas/LinkDragGesture.hpp"
#include "canvas/SectionGestures.hpp"
#include "canvas/CanvasFixtures.hpp"

#include <gtest/gtest.h>

#include <regex>

using namespace vantora;
using test::webFrame;

// Unknown text and an empty string both fall back to right, so a caller gets a side for these
// inputs and needs no error path.
TEST(LinkDragGestureTest, AHandleSideThatNamesNoSideIsRight) {
    EXPECT_EQ(LinkDragGesture::sideFromHandle("left"), LinkSide::left);
    EXPECT_EQ(LinkDragGesture::sideFromHandle("bottom"), LinkSide::bottom);
    EXPECT_EQ(LinkDragGesture::sideFromHandle("middle"), LinkSide::right);
    EXPECT_EQ(LinkDragGesture::sideFromHandle(""), LinkSide::right);
}

// The overlap of the two cards runs from (50, 50) to (102, 135). At (60, 60) and at (102, 135)
// both cards contain the point and b is returned, so the card earlier in the vector counts as the
// one in front. Both (0, 0) and b's far corner (50 + 102, 50 + 135) = (152, 185) are hits, while
// 0.01 beyond an edge is a miss.
TEST(LinkDragGestureTest, TheFrontmostCardUnderThePointIsHitEdgesIncluded) {
    // Cards are (x, y, w + 2, h + 35): a is (0, 0, 102, 135), b overlaps it from (50, 50).
    const std::vector<FrameModel> frames{webFrame("b", "https://b.test", 50, 50, 100, 100),
                                         webFrame("a", "https://a.test", 0, 0, 100, 100)};
    struct Case {
        Point at;
        const char* id;
    } cases[] = {{{10, 10}, "a"}, {{60, 60}, "b"}, {{102, 135}, "b"}, {{0, 0}, "a"}, {{152, 185}, "b"},
                 {{152.01, 100}, nullptr}, {{-0.01, 10}, nullptr}};
    for (const auto& c : cases) {
        const FrameModel* hit = LinkDragGesture::frameAtWorldPoint(c.at, frames);
        // A null id in the table means that no card may be hit; the ASSERT in the other case keeps
        // the dereference below it from running on a null pointer.
        if (c.id) {
            ASSERT_NE(hit, nullptr) << c.at.x << "," << c.at.y;
            EXPECT_EQ(hit->id, c.id);
        } else {
            EXPECT_EQ(hit, nullptr) << c.at.x << "," << c.at.y;
        }
    }
}

// Distances are measured to the four edges of the card, not of the page: 98 + 2 by 65 + 35 gives
// the 100 × 100 square. At the centre all four distances are 50 and left wins; at (100, 0) right
// and top are both 0 and right wins; at (100, 100) right wins over bottom.
TEST(LinkDragGestureTest, TheNearestSideWinsAndTiesGoLeftRightTopBottom) {
    const FrameModel frame = webFrame("a", "https://a.test", 0, 0, 98, 65);  // card 100 × 100
    struct Case {
        Point at;
        LinkSide side;
    } cases[] = {{{10, 50}, LinkSide::left},  {{90, 50}, LinkSide::right}, {{50, 5}, LinkSide::top},
                 {{50, 95}, LinkSide::bottom}, {{0, 0}, LinkSide::left},    {{100, 0}, LinkSide::right},
                 {{50, 50}, LinkSide::left},  {{100, 100}, LinkSide::right}};
    for (const auto& c : cases) EXPECT_EQ(LinkDragGesture::nearestFrameSide(frame, c.at), c.side) << c.at.x << "," << c.at.y;
}

TEST(LinkDragGestureTest, OverAnotherCardTheEndSnapsToItsSideOverTheSourceItFollowsThePointer) {
    const std::vector<FrameModel> frames{webFrame("a", "https://a.test", 0, 0, 98, 65),
                                         webFrame("b", "https://b.test", 300, 0, 98, 65)};
    // The drag starts at card a with no target yet, which is what the two empty braces at the end
    // stand for.
    LinkDragState state{"a", LinkSide::right, {0, 0}, {}, {}};
    // (310, 40) lies 10 from b's left edge and 40 from its top, so the target side is left. The
    // end then jumps from the pointer to the middle of that side, (300, 50).
    auto over = LinkDragGesture::follow(state, {310, 40}, frames);
    EXPECT_EQ(over.targetId, "b");
    EXPECT_EQ(over.targetSide, LinkSide::left);
    EXPECT_EQ(over.currentWorld, (Point{300, 50}));
    // The state passed in still holds b as its target, so this also checks that an old target is
    // dropped and not carried along. Card a is under the pointer but is the drag's own source, so
    // it cannot become the target.
    auto source = LinkDragGesture::follow(over, {50, 50}, frames);
    EXPECT_FALSE(source.targetId);
    EXPECT_FALSE(source.targetSide);
    EXPECT_EQ(source.currentWorld, (Point{50, 50}));
    // No card lies at (200, 400); leaving b for empty canvas clears the target in the same way.
    auto empty = LinkDragGesture::follow(over, {200, 400}, frames);
    EXPECT_FALSE(empty.targetId);
    EXPECT_EQ(empty.currentWorld, (Point{200, 400}));
}

// The time contributes its 13 millisecond digits and the UUID its first eight characters in upper
// case: 3f2a9c1e becomes 3F2A9C1E and the rest is dropped.
TEST(LinkDragGestureTest, ANewLinkIdIsLnMillisecondsAndEightUpperCaseHexDigits) {
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1765000000123));
    EXPECT_EQ(LinkDragGesture::newLinkID(at, "3f2a9c1e-0000-4000-8000-000000000000"), "ln17650000001233F2A9C1E");
    // Without arguments the values differ from run to run, so only the shape can be checked.
    // Milliseconds since 1970 keep 13 digits until the year 2286.
    EXPECT_TRUE(std::regex_match(LinkDragGesture::newLinkID(), std::regex("ln[0-9]{13}[0-9A-F]{8}")));
}

// The argument is the number of sections there are already, and the name carries that number plus
// one.
TEST(SectionGesturesTest, NewSectionsAreNumberedAfterTheExistingOnes) {
    EXPECT_EQ(SectionGestures::newSectionName(0), "Section 1");
    EXPECT_EQ(SectionGestures::newSectionName(4), "Section 5");
}

// The smallest size, 120 × 80, is in world units, but whether a drag was too thin to count is
// judged on screen. A height of 20 at scale 0.25 is 5 points and gives the 800 × 600 default, as 7
// does at scale 1; a height of 40 is 10 points, so it counts as drawn and is raised to 80. A drag
// up and to the left has negative sizes and is turned round first: 340 − 300 = 40 and 250 − 200 =
// 50.
TEST(SectionGesturesTest, ADrawnSectionIsAtLeastTheMinimumAndAClickGivesEightHundredBySixHundred) {
    struct Case {
        std::optional<Rect> drawn;
        double scale;
        Rect expected;
    } cases[] = {
        {std::nullopt, 1, {40, 50, 800, 600}},
        {Rect{40, 50, 50, 30}, 1, {40, 50, 120, 80}},
        {Rect{40, 50, 300, 200}, 1, {40, 50, 300, 200}},
        {Rect{40, 50, 300, 7}, 1, {40, 50, 800, 600}},
        {Rect{40, 50, 300, 20}, 0.25, {40, 50, 800, 600}},
        {Rect{40, 50, 300, 40}, 0.25, {40, 50, 300, 80}},
        {Rect{340, 250, -300, -200}, 1, {40, 50, 300, 200}},
    };
    for (const auto& c : cases) EXPECT_EQ(SectionGestures::drawnSectionRect(c.drawn, {40, 50}, c.scale), c.expected);
}

// Without an edge the gesture is a move: the pointer went from (10, 10) to (35, −5), so the
// rectangle shifts by (25, −15) and keeps its size. With the bottom right corner the top left
// stays at (0, 0), and pulling far past it stops at 120 × 80 instead of flipping the rectangle.
TEST(SectionGesturesTest, AMoveOffsetsTheRectangleAndAResizeKeepsTheMinimum) {
    SectionGesture move{"s", std::nullopt, {10, 10}, {0, 0, 300, 200}, {0, 0, 300, 200}, false};
    EXPECT_EQ(SectionGestures::follow(move, {35, -5}), (Rect{25, -15, 300, 200}));
    EXPECT_STREQ(SectionGestures::actionName(move), "Move Section");
    SectionGesture corner{"s", SectionEdge::bottomRight, {300, 200}, {0, 0, 300, 200}, {0, 0, 300, 200}, false};
    EXPECT_EQ(SectionGestures::follow(corner, {-1000, -1000}), (Rect{0, 0, 120, 80}));
    EXPECT_STREQ(SectionGestures::actionName(corner), "Resize Section");
}

TEST(SectionGesturesTest, TheMenuListsItsItemsInOrderWithTheReferenceSubmenu) {
    SectionModel section;
    section.id = "s1";
    auto a = webFrame("a", "https://a.test");
    auto b = webFrame("b", "https://b.test");
    // An empty label makes the menu fall back to the frame's id.
    b.label.clear();
    using Action = SectionMenuItem::Action;
    auto menu = SectionGestures::menu(section, {a, b});
    ASSERT_EQ(menu.size(), 6u);
    EXPECT_EQ(menu[0].title, "Rename");
    EXPECT_EQ(menu[1].title, "Select Frames");
    EXPECT_EQ(menu[2].title, "Choose Reference");
    EXPECT_EQ(menu[3].title, "Edit Agent Task…");
    EXPECT_EQ(menu[4].action, Action::separator);
    EXPECT_EQ(menu[5].title, "Remove Section");
    // Items carry the ids they act on: the section alone here, the section followed by the frame
    // for a reference choice.
    EXPECT_EQ(menu[5].represented, std::vector<std::string>{"s1"});
    const auto& choose = menu[2].submenu;
    ASSERT_EQ(choose.size(), 4u);
    EXPECT_EQ(choose[0].title, "a");
    EXPECT_EQ(choose[1].title, "b") << "an unlabelled frame is listed by its id";
    EXPECT_EQ(choose[1].represented, (std::vector<std::string>{"s1", "b"}));
    EXPECT_FALSE(choose[0].checked);
    EXPECT_EQ(choose[2].action, Action::separator);
    EXPECT_EQ(choose[3].title, "Clear Reference");
    EXPECT_FALSE(choose[3].enabled) << "no reference yet";
    // With a reference set, the tick moves to that frame's item and Clear Reference becomes
    // available. The menu is built again because it is a list made from the section as it was at
    // the call.
    section.referenceFrameID = "b";
    menu = SectionGestures::menu(section, {a, b});
    EXPECT_TRUE(menu[2].submenu[1].checked);
    EXPECT_TRUE(menu[2].submenu[3].enabled);
}

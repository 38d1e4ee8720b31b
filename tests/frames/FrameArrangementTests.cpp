/*
 * Checks the menu data of the arrange and stacking commands and the results they compute. For an
 * arrangement, `positions` takes the frames and returns a new top-left corner for each id, or
 * nothing when there are too few frames. For a stacking command, `reordered` takes the ids from
 * front to back and the selected ones, and returns the new order. Both hand back a result and
 * leave applying it to the caller, so the tests build small inputs by hand and compare whole
 * results.
 */
#include "frames/FrameArrangement.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vantora {
namespace {

using Positions = std::map<std::string, Point>;

// Only the id and the rectangle are set; the other fields keep their defaults.
FrameModel frame(std::string id, double x, double y, double w, double h) {
    FrameModel f;
    f.id = std::move(id);
    f.x = x;
    f.y = y;
    f.w = w;
    f.h = h;
    return f;
}

TEST(FrameArrangementData, CommandsInMenuOrderWithTheirKeysAndSymbols) {
    struct Row {
        const char* title;
        const char* key;
        bool control;
        const char* label;
        const char* symbol;
        int minimum;
    };
    // H and V each serve two commands, which differ only by the control modifier. In the labels,
    // option reads Alt and control reads Shift.
    const Row rows[] = {
        {"Align Left", "a", false, "Alt+A", "align.horizontal.left", 2},
        {"Align Horizontal Centers", "h", false, "Alt+H", "align.horizontal.center", 2},
        {"Align Right", "d", false, "Alt+D", "align.horizontal.right", 2},
        {"Align Top", "w", false, "Alt+W", "align.vertical.top", 2},
        {"Align Vertical Centers", "v", false, "Alt+V", "align.vertical.center", 2},
        {"Align Bottom", "s", false, "Alt+S", "align.vertical.bottom", 2},
        {"Distribute Horizontally", "h", true, "Alt+Shift+H", "distribute.horizontal.center", 3},
        {"Distribute Vertically", "v", true, "Alt+Shift+V", "distribute.vertical.center", 3},
        {"Tidy Up", "t", true, "Alt+Shift+T", "square.grid.2x2", 2},
    };
    // Stops here on a different count, because the loop uses one index for both lists.
    ASSERT_EQ(allFrameArrangements.size(), std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i) {
        const FrameArrangement a = allFrameArrangements[i];
        EXPECT_EQ(rawValue(a), rows[i].title);
        EXPECT_EQ(keyEquivalent(a), rows[i].key);
        EXPECT_EQ(keyModifiers(a), (KeyModifiers{.command = false, .option = true, .control = rows[i].control}));
        EXPECT_EQ(shortcutLabel(a), rows[i].label);
        EXPECT_EQ(symbolName(a), rows[i].symbol);
        EXPECT_EQ(minimumSelection(a), rows[i].minimum);
        EXPECT_EQ(frameArrangementFromRaw(rows[i].title), a);
    }
    // Indexes at which a new menu group begins: 0 to 2 align across, 3 to 5 align up and down, 6
    // and 7 distribute, 8 tidies up.
    EXPECT_EQ(frameArrangementGroupStarts, (std::array<int, 3>{3, 6, 8}));
    // Titles are matched exactly: another case or a space at the end gives no command.
    EXPECT_EQ(frameArrangementFromRaw("align left"), std::nullopt);
    EXPECT_EQ(frameArrangementFromRaw("Align Left "), std::nullopt);
    EXPECT_EQ(frameArrangementFromRaw(""), std::nullopt);
}

TEST(FrameStackingData, CommandsWithTheirKeys) {
    const char* titles[] = {"Bring Forward", "Send Backward", "Bring to Front", "Send to Back"};
    const char* keys[] = {"]", "[", "]", "["};
    const char* labels[] = {"Ctrl+]", "Ctrl+[", "Ctrl+Alt+]", "Ctrl+Alt+["};
    for (size_t i = 0; i < 4; ++i) {
        const FrameStacking s = allFrameStackings[i];
        EXPECT_EQ(rawValue(s), titles[i]);
        EXPECT_EQ(keyEquivalent(s), keys[i]);
        // The last two commands share their keys with the first two and are told apart by option
        // alone. Here command reads Ctrl in the label.
        EXPECT_EQ(keyModifiers(s), (KeyModifiers{.command = true, .option = i >= 2, .control = false}));
        EXPECT_EQ(frameStackingFromRaw(titles[i]), s);
        EXPECT_EQ(shortcutLabel(s), labels[i]);
    }
    EXPECT_EQ(frameStackingFromRaw("Bring To Front"), std::nullopt);
}

TEST(FrameArrangement, TooFewFramesGiveNoPositions) {
    const std::vector<FrameModel> none, one = {frame("a", 0, 0, 10, 10)};
    const std::vector<FrameModel> two = {frame("a", 0, 0, 10, 10), frame("b", 50, 20, 10, 10)};
    for (FrameArrangement a : allFrameArrangements) {
        EXPECT_TRUE(positions(a, none).empty()) << rawValue(a);
        EXPECT_TRUE(positions(a, one).empty()) << rawValue(a);
    }
    // With two frames both are ends and there is nothing between them to spread, so distribution
    // needs three, as its minimum selection says.
    EXPECT_TRUE(positions(FrameArrangement::horizontalSpacing, two).empty());
    EXPECT_TRUE(positions(FrameArrangement::verticalSpacing, two).empty());
    EXPECT_EQ(positions(FrameArrangement::tidyUp, two).size(), 2u);
    EXPECT_EQ(positions(FrameArrangement::left, two).size(), 2u);
}

TEST(FrameArrangement, AlignmentsMoveOneCoordinateOfEveryFrame) {
    // x 40..140, 10..70, 25..225; y 5..55, 30..50, 0..100: minX 10, maxX 225, minY 0, maxY 100.
    const std::vector<FrameModel> frames = {frame("a", 40, 5, 100, 50), frame("b", 10, 30, 60, 20),
                                            frame("c", 25, 0, 200, 100)};
    struct Case {
        FrameArrangement arrangement;
        Positions expected;
    };
    // The box around all the frames is the reference. Its middle is x (10 + 225) / 2 = 117.5, so
    // "a", 100 wide, goes to 117.5 - 50 = 67.5. Right edges meet at 225: 225 - 60 = 165 for "b".
    // "c" spans the full height, so the three vertical commands leave it at y 0.
    const std::vector<Case> cases = {
        {FrameArrangement::left, {{"a", {10, 5}}, {"b", {10, 30}}, {"c", {10, 0}}}},
        {FrameArrangement::horizontalCenter, {{"a", {67.5, 5}}, {"b", {87.5, 30}}, {"c", {17.5, 0}}}},
        {FrameArrangement::right, {{"a", {125, 5}}, {"b", {165, 30}}, {"c", {25, 0}}}},
        {FrameArrangement::top, {{"a", {40, 0}}, {"b", {10, 0}}, {"c", {25, 0}}}},
        {FrameArrangement::verticalCenter, {{"a", {40, 25}}, {"b", {10, 40}}, {"c", {25, 0}}}},
        {FrameArrangement::bottom, {{"a", {40, 50}}, {"b", {10, 80}}, {"c", {25, 0}}}},
    };
    for (const Case& c : cases) EXPECT_EQ(positions(c.arrangement, frames), c.expected) << rawValue(c.arrangement);
}

TEST(FrameArrangement, AlignLeftKeepsEveryYAndListsFramesThatStay) {
    const std::vector<FrameModel> frames = {frame("a", 40, 1, 10, 10), frame("b", 10, 2, 10, 10),
                                            frame("c", 25, 3, 10, 10)};
    // "b" is already at x 10 and is still listed, so an entry in the result does not mean that the
    // frame moves.
    EXPECT_EQ(positions(FrameArrangement::left, frames), (Positions{{"a", {10, 1}}, {"b", {10, 2}}, {"c", {10, 3}}}));
}

TEST(FrameArrangement, DistributionLeavesEqualGapsBetweenTheEnds) {
    // The input order does not matter, only x does. The ends stay where they are: "C" goes to 0 +
    // 100 + 150 = 250, and 250 + 100 + 150 = 500 is where "B" already stands.
    const std::vector<FrameModel> frames = {frame("A", 0, 7, 100, 10), frame("B", 500, 8, 200, 10),
                                            frame("C", 150, 9, 100, 10)};
    // Sorted A, C, B; gap (700 - 0 - 400) / 2 = 150.
    EXPECT_EQ(positions(FrameArrangement::horizontalSpacing, frames),
              (Positions{{"A", {0, 7}}, {"C", {250, 9}}, {"B", {500, 8}}}));
    // The same along y.
    const std::vector<FrameModel> vertical = {frame("A", 7, 0, 10, 100), frame("B", 8, 500, 10, 200),
                                              frame("C", 9, 150, 10, 100)};
    EXPECT_EQ(positions(FrameArrangement::verticalSpacing, vertical),
              (Positions{{"A", {7, 0}}, {"C", {9, 250}}, {"B", {8, 500}}}));
}

TEST(FrameArrangement, DistributionOrdersEqualCoordinatesById) {
    // "m" and "k" share x = 100; "k" sorts first in plain string order and stays at 100, "m"
    // goes after it. The span ends at the last sorted frame ("z").
    const std::vector<FrameModel> frames = {frame("z", 400, 0, 50, 10), frame("m", 100, 0, 50, 10),
                                            frame("k", 100, 0, 50, 10), frame("a", 0, 0, 50, 10)};
    // Sorted a, k, m, z; gap (450 - 0 - 200) / 3 = 83.33…
    const Positions got = positions(FrameArrangement::horizontalSpacing, frames);
    // "k" lands at 50 + 83.33 = 133.33 and "m" at 133.33 + 50 + 83.33 = 266.67. The gap has no
    // exact binary value, hence the comparison with a small tolerance.
    const double gap = (450.0 - 200.0) / 3;
    EXPECT_EQ(got.at("a").x, 0);
    EXPECT_DOUBLE_EQ(got.at("k").x, 50 + gap);
    EXPECT_DOUBLE_EQ(got.at("m").x, 100 + 2 * gap);
    EXPECT_EQ(got.at("z").x, 400);
    // Upper case sorts before lower case in plain string order.
    const std::vector<FrameModel> cased = {frame("b", 0, 0, 10, 10), frame("B", 0, 0, 10, 10), frame("c", 100, 0, 10, 10)};
    const Positions byId = positions(FrameArrangement::horizontalSpacing, cased);
    EXPECT_EQ(byId.at("B").x, 0);
    // Span 110, widths 30, two gaps of 40: 0 + 10 + 40 = 50.
    EXPECT_EQ(byId.at("b").x, 50);
}

// Measuring to the furthest edge, 500, would give a gap of (500 - 510) / 2 = -5 and put "b" at 95
// instead of 0.
TEST(FrameArrangement, DistributionSpanEndsAtTheLastSortedFrame) {
    // The last by x ("c" at 300, w 10) is not the one reaching furthest ("b" reaches 500).
    const std::vector<FrameModel> frames = {frame("a", 0, 0, 100, 10), frame("b", 100, 0, 400, 10),
                                            frame("c", 300, 0, 10, 10)};
    // sum 510, span 0..310: gap (310 - 510) / 2 = -100, so the frames overlap.
    EXPECT_EQ(positions(FrameArrangement::horizontalSpacing, frames),
              (Positions{{"a", {0, 0}}, {"b", {0, 0}}, {"c", {300, 0}}}));
}

// These frames already overlap evenly: 0 + 300 - 200 = 100, then 100 + 300 - 200 = 200, so each
// stays where it was. The gap must not be raised to 0, or the last frame would be pushed out of
// its place.
TEST(FrameArrangement, DistributionAllowsANegativeGap) {
    const std::vector<FrameModel> frames = {frame("a", 0, 0, 300, 10), frame("b", 100, 0, 300, 10),
                                            frame("c", 200, 0, 300, 10)};
    // span 0..500, sum 900: gap -200.
    EXPECT_EQ(positions(FrameArrangement::horizontalSpacing, frames),
              (Positions{{"a", {0, 0}}, {"b", {100, 0}}, {"c", {200, 0}}}));
}

// The gap is 8 % of 800, so 64. The box is 3280 × 2300, and √(0.625 × 1.426 × 4) = 1.89 rounds to
// 2 columns. The second column starts at 1280 + 64 = 1344, the second row at 800 + 64 = 864.
TEST(FrameArrangement, TidyUpPlacesFourDesktopFramesInTwoColumns) {
    const std::vector<FrameModel> frames = {frame("1", 0, 0, 1280, 800), frame("2", 1400, 100, 1280, 800),
                                            frame("3", 300, 1200, 1280, 800), frame("4", 2000, 1500, 1280, 800)};
    EXPECT_EQ(positions(FrameArrangement::tidyUp, frames),
              (Positions{{"1", {0, 0}}, {"2", {1344, 0}}, {"3", {0, 864}}, {"4", {1344, 864}}}));
}

// Frames are first ordered by vertical centre and cut into rows, then each row is ordered by x.
// The centre of "t" (1372) is above that of "s" (1422), yet "s" comes first in the second row
// because it lies further left.
TEST(FrameArrangement, TidyUpPlacesFivePhoneFramesInThreeColumns) {
    const std::vector<FrameModel> frames = {frame("p", 500, 0, 390, 844), frame("q", 0, 0, 390, 844),
                                            frame("r", 1000, 40, 390, 844), frame("s", 0, 1000, 390, 844),
                                            frame("t", 600, 950, 390, 844)};
    // gap round(31.2) = 31; "p" and "q" tie on the vertical centre and go by x.
    EXPECT_EQ(positions(FrameArrangement::tidyUp, frames),
              (Positions{{"q", {0, 0}}, {"p", {421, 0}}, {"r", {842, 0}}, {"s", {0, 875}}, {"t", {421, 875}}}));
}

// The gap is 8 % of the smaller of the largest width and the largest height, rounded and kept
// between 16 and 80.
TEST(FrameArrangement, TidyUpGapFollowsTheSmallerOfTheLargestSizes) {
    struct Case {
        double w, h, gap;
    };
    const std::vector<Case> cases = {
        {200, 200, 16},      // round(16.0)
        {100, 900, 16},      // round(8) is raised to 16
        {206.25, 500, 17},   // 16.5 rounds away from zero
        {1000, 1000, 80},    // round(80)
        {2000, 1500, 80},    // round(120) is lowered to 80
        {318.75, 400, 26},   // 25.5 rounds away from zero
    };
    for (const Case& c : cases) {
        // Two frames side by side: one row, so the second frame sits at w + gap.
        const std::vector<FrameModel> frames = {frame("a", 0, 0, c.w, c.h), frame("b", c.w + 10, 0, c.w, c.h)};
        const Positions got = positions(FrameArrangement::tidyUp, frames);
        // The second frame started 10 away from the first, so its new x shows the computed gap and
        // not the old distance.
        EXPECT_EQ(got.at("b"), (Point{c.w + c.gap, 0})) << c.w << " x " << c.h;
    }
}

// The largest width and the largest height may come from different frames. The second column
// starts at 150 + 16 = 166 and the second row at 80 + 16 = 96, whatever the size of the frame in
// the first cell.
TEST(FrameArrangement, TidyUpColumnsAndRowsTakeTheLargestSizes) {
    // W 150, H 80 → gap 16; bounding box 460 × 260; columns round(√(0.533 × 1.769 × 4)) = 2.
    const std::vector<FrameModel> frames = {frame("a", 0, 0, 100, 50), frame("b", 400, 0, 50, 80),
                                            frame("c", 0, 200, 150, 40), frame("d", 400, 200, 60, 60)};
    // Column 0 is 150 wide (from "c"), row 0 is 80 tall (from "b"); cards sit top-left in their cells.
    EXPECT_EQ(positions(FrameArrangement::tidyUp, frames),
              (Positions{{"a", {0, 0}}, {"b", {166, 0}}, {"c", {0, 96}}, {"d", {166, 96}}}));
}

// Each row has its own height, not the largest of all: 50 + 16 = 66, 66 + 50 + 16 = 132, 132 + 80
// + 16 = 228.
TEST(FrameArrangement, TidyUpOfATallLayoutMakesOneColumnInCentreOrder) {
    // Equal vertical centres ("a" and "c") go by x; the column is as wide as the widest frame.
    const std::vector<FrameModel> frames = {frame("a", 0, 0, 100, 50), frame("b", 200, 0, 50, 80),
                                            frame("c", 400, 0, 100, 50), frame("d", 0, 500, 150, 40)};
    // W 150, H 80; aspect 500 / 540; columns round(√(0.533 × 0.926 × 4)) = 1.
    EXPECT_EQ(positions(FrameArrangement::tidyUp, frames),
              (Positions{{"a", {0, 0}}, {"c", {0, 66}}, {"b", {0, 132}}, {"d", {0, 228}}}));
}

// The size of 1 × 1 counts only for choosing the columns. Placing uses the real width of 0, so "b"
// is at 0 + 16 and not at 17. The aspect rule avoids dividing by a height of 0.
TEST(FrameArrangement, TidyUpWithAFlatBoundingBoxUsesTheWidthAsAspect) {
    // Height of the bounding box below 1: aspect = width. Zero-size frames count as 1 × 1.
    const std::vector<FrameModel> frames = {frame("a", 0, 0, 0, 0), frame("b", 30, 0, 0, 0), frame("c", 60, 0, 0, 0)};
    // aspect 60, columns round(√(1 × 60 × 3)) = 13, limited to 3: one row, gap 16.
    EXPECT_EQ(positions(FrameArrangement::tidyUp, frames),
              (Positions{{"a", {0, 0}}, {"b", {16, 0}}, {"c", {32, 0}}}));
}

// The first id is the frontmost, so forward means towards the start of the list. Only "d" is
// behind "c", so one step back and all the way back give the same order.
TEST(FrameStacking, MovesOneSelectedFrame) {
    const std::vector<std::string> order = {"a", "b", "c", "d"};
    const std::set<std::string> c = {"c"};
    using V = std::vector<std::string>;
    EXPECT_EQ(reordered(FrameStacking::bringForward, order, c), (V{"a", "c", "b", "d"}));
    EXPECT_EQ(reordered(FrameStacking::sendBackward, order, c), (V{"a", "b", "d", "c"}));
    EXPECT_EQ(reordered(FrameStacking::bringToFront, order, c), (V{"c", "a", "b", "d"}));
    EXPECT_EQ(reordered(FrameStacking::sendToBack, order, c), (V{"a", "b", "d", "c"}));
}

TEST(FrameStacking, MovesARunOfSelectedFramesAsABlock) {
    const std::vector<std::string> order = {"a", "b", "c", "d"};
    const std::set<std::string> bc = {"b", "c"};
    using V = std::vector<std::string>;
    // The unselected "a" is passed by both frames in one step, so the run stays together.
    EXPECT_EQ(reordered(FrameStacking::bringForward, order, bc), (V{"b", "c", "a", "d"}));
    EXPECT_EQ(reordered(FrameStacking::sendBackward, order, bc), (V{"a", "d", "b", "c"}));
    // Selected frames keep their relative order and never pass each other.
    const std::set<std::string> ad = {"a", "d"};
    EXPECT_EQ(reordered(FrameStacking::bringToFront, order, ad), (V{"a", "d", "b", "c"}));
    EXPECT_EQ(reordered(FrameStacking::sendToBack, order, ad), (V{"b", "c", "a", "d"}));
    // "a" is already in front and stays, while "d" still takes its own step past "c". One frame
    // that cannot move does not hold back the others.
    EXPECT_EQ(reordered(FrameStacking::bringForward, order, ad), (V{"a", "b", "d", "c"}));
    EXPECT_EQ(reordered(FrameStacking::sendBackward, order, ad), (V{"b", "a", "c", "d"}));
}

TEST(FrameStacking, AMoveThatCannotHappenReturnsTheOrderUnchanged) {
    const std::vector<std::string> order = {"a", "b", "c", "d"};
    using V = std::vector<std::string>;
    EXPECT_EQ(reordered(FrameStacking::bringForward, order, {"a"}), order);
    // "b" has room in front of it only by passing "a", which is selected too, so neither moves.
    EXPECT_EQ(reordered(FrameStacking::bringForward, order, {"a", "b"}), order);
    EXPECT_EQ(reordered(FrameStacking::bringToFront, order, {"a", "b"}), order);
    EXPECT_EQ(reordered(FrameStacking::sendBackward, order, {"d"}), order);
    EXPECT_EQ(reordered(FrameStacking::sendToBack, order, {"c", "d"}), order);
    // Ids that are not in the order are ignored.
    EXPECT_EQ(reordered(FrameStacking::bringToFront, order, {"x"}), order);
    // An unknown id beside a known one does not stop the known one from moving.
    EXPECT_EQ(reordered(FrameStacking::bringToFront, order, {"x", "c"}), (V{"c", "a", "b", "d"}));
    // An unknown id is not added to an empty order either.
    EXPECT_EQ(reordered(FrameStacking::sendToBack, std::vector<std::string>{}, {"x"}), V{});
}

} // namespace
} // namespace vantora

// Links and sections in a project window, with real pointer and key events through the window's
// monitors: a link dragged out of a card's handle onto another card, routed around the card
// between; released over nothing or cancelled with Escape; deleted with Delete or Backspace; a section
// created around the selection with Shift+S and named at once, drawn with the crosshair, moved
// with its frames by its title, resized by each edge and a corner, collapsed. Every change is
// checked with its undo step.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/links/LinkToolInteraction.hpp"
#include "canvas/sections/SectionCommands.hpp"
#include "canvas/sections/SectionToolInteraction.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "frames/FrameCardView.hpp"
#include "layers/LinkOrthogonalMath.hpp"
#include "layers/SectionLayerView.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/entry.h>
#include <gtkmm/textview.h>

#include <cmath>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

using test::viewportAt;

class LinksAndSectionsWindowTest : public test::ProjectWindowTest {
protected:

    // Opens a project with the given frames and links and empties the undo history, so that the
    // counts in the tests start at zero. A fatal failure inside openProject returns from that
    // function alone, hence the check before the undo manager of a document that may not be there
    // is touched.
    void open(const std::vector<FrameModel>& frames, const std::vector<LinkModel>& links = {},
              const ViewportModel& viewport = viewportAt(1, 60, 140)) {
        openProject("Flows", frames, links, viewport);
        if (HasFatalFailure()) return;
        undo().removeAllActions();
    }
    UndoManager& undo() { return document->undoManager(); }
    SectionLayerView& sections() { return canvas().sectionLayer(); }
    // Turns a world point into canvas coordinates with the viewport as it is at the time of the
    // call. With scale 1 and a pan of (60, 140), world (202, 92.5) becomes (262, 232.5). A point
    // kept from before a scroll or zoom would be out of date.
    Point screen(Point world) {
        const auto& v = store().viewport();
        return {world.x * v.scale + v.panX, world.y * v.scale + v.panY};
    }
    // Presses at a canvas point, moves by (dx, dy) in steps and releases.
    void dragOnCanvas(Point from, double dx, double dy, int steps = 5) {
        input->moveTo(canvas(), from.x, from.y);
        input->press();
        // The distance is multiplied before it is divided, so the last step lands exactly on the
        // target: 300 in 5 steps gives 60, 120, 180, 240 and 300. The helper doesn't wait for the
        // result, so callers run the main loop until the change shows up.
        for (int i = 1; i <= steps; ++i) input->moveTo(canvas(), from.x + dx * i / steps, from.y + dy * i / steps);
        input->release();
    }
    // Returns a copy, so a test can keep the section's earlier state while the store changes. The
    // count check doesn't stop the test, so call this once a section is known to exist.
    SectionModel onlySection() {
        EXPECT_EQ(store().sections().size(), 1u);
        return store().sections().front();
    }

};

// Both cards stand at the same height, so a link from a's right side to b's left side is a
// straight horizontal line.
const std::vector<FrameModel> twoCards{webFrame("a", "https://a.test", 0, 0, 200, 150),
                                       webFrame("b", "https://b.test", 300, 0, 200, 150)};
// a and b with c between them, lower than both.
const std::vector<FrameModel> threeCards{webFrame("a", "https://a.test", 0, 0, 200, 150),
                                         webFrame("c", "https://c.test", 300, 30, 60, 100),
                                         webFrame("b", "https://b.test", 500, 0, 200, 150)};

// Whether any segment of the polyline passes through the rectangle's inside.
bool crosses(const std::vector<Point>& route, const Rect& rect) {
    // Comparing i + 1 with the size, and not i with the size less one, keeps an empty route from
    // wrapping round below zero. A route with fewer than two points has no segment and crosses
    // nothing.
    for (std::size_t i = 0; i + 1 < route.size(); ++i) {
        if (LinkOrthogonalMath::segmentCrossesInterior(route[i], route[i + 1], rect)) return true;
    }
    return false;
}

} // namespace

TEST_F(LinksAndSectionsWindowTest, ALinkDraggedBetweenCardsIsDeletedWithDeleteOrBackspaceEachOneUndoStep) {
    open(twoCards);
    // Each round draws a link, deletes it with one of the two keys, then undoes both steps, so the
    // second key starts from the same state as the first.
    for (unsigned long key : {XK_Delete, XK_BackSpace}) {
        canvas().selectFrame("a");
        LinkHandleView& handle = canvas().bridge().frameManager().card("a")->chromeHost().handle("right");
        // The handle belongs to the selected card's chrome. It must be mapped, and both it and its
        // host must accept the pointer, or the press would go to whatever lies beneath.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return handle.get_mapped() && handle.get_can_target() &&
                                                        canvas().bridge().frameManager().card("a")->chromeHost().get_can_target(); }));
        // The middle of a's right edge: the card is 202 wide and 185 high, slightly more than its
        // 200 by 150 page, and half of 185 is 92.5.
        const Point start = screen({202, 92.5});
        // The drag goes 108 units to the right in six steps and ends at x 310, just inside b,
        // which starts at 300.
        dragOnCanvas(start, screen({310, 90}).x - start.x, 0, 6);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().links().size() == 1; })) << key;
        EXPECT_EQ(undo().undoActionName(), "Add Link");
        // Taken after the link was added, so the check below measures what the deletion alone puts
        // on the history.
        const std::size_t steps = undo().undoCount();

        // A click on the link selects it; the key deletes it.
        const auto route = canvas().linkLayer().screenRoute(canvas().linkLayer().links().front()).points;
        ASSERT_GE(route.size(), 2u);
        // The two ends lie at the same height, so a point halfway between them is on the line. In
        // world units that is x 251, between 202 and 300, in the gap between the cards.
        const Point mid{std::floor((route.front().x + route.back().x) / 2), route.front().y};
        // The pause separates this click from the release of the drag, so that the two are not
        // taken for a double click.
        test::runMainLoopFor(500ms);
        input->moveTo(canvas(), mid.x, mid.y);
        input->press();
        input->release();
        // Frame a was selected at the start of the round. The key must wait until the link is the
        // selection, or it could act on the frame instead.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().selection().linkID().has_value(); }));
        input->key(key);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().links().empty(); })) << key;
        EXPECT_EQ(undo().undoCount(), steps + 1);
        EXPECT_EQ(undo().undoActionName(), "Delete Link");
        EXPECT_EQ(store().frames().size(), 2u) << "the key deleted the link, not a frame";
        // The first undo brings the deleted link back, the second takes away its creation.
        input->key(XK_z, {XK_Control_L});
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().links().size() == 1; }));
        input->key(XK_z, {XK_Control_L});
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().links().empty(); }));
        // The selection is emptied so that selecting a in the next round starts afresh.
        canvas().setFrameSelection({});
    }
}

TEST_F(LinksAndSectionsWindowTest, DraggingFromAHandleToAnotherCardCreatesALinkRoutedAroundTheCardBetween) {
    open(threeCards, {}, viewportAt(1, 40, 100));
    canvas().selectFrame("a");
    FrameCardView* a = canvas().bridge().frameManager().card("a");
    ASSERT_NE(a, nullptr);
    LinkHandleView& handle = a->chromeHost().handle("right");
    // The handle can be pressed once the selected card's chrome is mapped and takes the pointer,
    // which happens in the main loop after the selection.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return handle.get_mapped() && a->chromeHost().get_can_target(); }));

    // Press the handle's middle, then move over b near its left side and let go there.
    const Point start = screen({202, 92.5});
    const Point end = screen({515, 90});
    input->moveTo(canvas(), start.x, start.y);
    input->press();
    // From world (202, 92.5) this reaches (242, 122.5), in the gap between a and c, so the band is
    // there but has no target yet.
    input->moveTo(canvas(), start.x + 40, start.y + 30);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().linkTool().state().has_value(); })) << "the link handle's press started a link drag";
    EXPECT_TRUE(canvas().linkLayer().preview().has_value()) << "a rubber band follows the pointer";
    EXPECT_FALSE(canvas().linkLayer().preview()->isOverTarget);
    input->moveTo(canvas(), end.x, end.y);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().linkDragTargetId() == std::optional<std::string>("b"); }));
    EXPECT_TRUE(canvas().linkLayer().preview()->isOverTarget);
    // The pointer is at world (515, 90), yet the band ends at b's left edge, halfway down its
    // height of 185. The preview holds world units, unlike the route read from the layer further
    // down, which is in canvas coordinates.
    EXPECT_EQ(canvas().linkLayer().preview()->to, (Point{500, 92.5})) << "snapped to b's left anchor";
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    ASSERT_TRUE(test::renderWidgetToPng(canvas(), test::renderOutputDir() / "link-drag-over-target.png"));
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().links().size() == 1; }));
    EXPECT_FALSE(canvas().linkTool().state());
    EXPECT_FALSE(canvas().linkLayer().preview());

    const LinkModel link = store().links().front();
    EXPECT_EQ(link.fromId, "a");
    EXPECT_EQ(link.fromSide, LinkSide::right);
    EXPECT_EQ(link.toId, "b");
    EXPECT_EQ(link.toSide, LinkSide::left);
    EXPECT_TRUE(link.id.starts_with("ln"));
    // The whole drag, from press to release, is one step on the history.
    EXPECT_EQ(undo().undoCount(), 1u);
    EXPECT_EQ(undo().undoActionName(), "Add Link");

    // The drawn path is the routed one, and it goes around c.
    ASSERT_EQ(canvas().linkLayer().links().size(), 1u);
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    ASSERT_TRUE(test::renderWidgetToPng(canvas(), test::renderOutputDir() / "link-created.png"));
    const auto drawn = canvas().linkLayer().screenRoute(canvas().linkLayer().links().front()).points;
    // The router works in canvas coordinates, so each card's corner is converted first. Width and
    // height go in unchanged, which is right at scale 1; at another scale they would need the
    // factor too.
    std::vector<Rect> cards;
    for (const auto& frame : store().frames()) {
        const Rect r = frame.cardRect();
        const Point o = screen({r.x, r.y});
        cards.push_back({o.x, o.y, r.width, r.height});
    }
    // The expected path is computed with the same router from the two anchors and compared point
    // for point, so the anchors, the sides, the cards and the spacing values must agree with those
    // the layer uses.
    const auto expected = LinkOrthogonalMath::simplifiedRoute(LinkOrthogonalMath::route(
        screen({202, 92.5}), screen({500, 92.5}), LinkSide::right, LinkSide::left, cards, 18, 14, 24));
    EXPECT_EQ(drawn, expected);
    // A straight link has two points, so four or more mean at least two bends.
    EXPECT_GE(drawn.size(), 4u) << "it bends around the card in between";
    EXPECT_FALSE(crosses(drawn, cards[1]));
    // Proves that the check before it says something: without a detour the line between the same
    // two ends would run through c.
    EXPECT_TRUE(crosses({drawn.front(), drawn.back()}, cards[1])) << "the straight way would cross c";

    undo().undo();
    EXPECT_TRUE(store().links().empty());
}

TEST_F(LinksAndSectionsWindowTest, ReleasingOverTheSourceCardOrEmptyCanvasOrEscapeCreatesNothing) {
    open(threeCards, {}, viewportAt(1, 40, 100));
    canvas().selectFrame("a");
    FrameCardView* a = canvas().bridge().frameManager().card("a");
    LinkHandleView& handle = a->chromeHost().handle("right");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return handle.get_mapped() && a->chromeHost().get_can_target(); }));
    const Point start = screen({202, 92.5});
    // The first point lies within a itself, which is 202 by 185. The second, at y 400, is below
    // the three cards. A link needs a card other than its source at the end.
    for (Point release : {screen({100, 90}), screen({400, 400})}) {
        input->moveTo(canvas(), start.x, start.y);
        input->press();
        input->moveTo(canvas(), (start.x + release.x) / 2, (start.y + release.y) / 2);
        input->moveTo(canvas(), release.x, release.y);
        // The drag must be known to be running first. Otherwise the missing target below could
        // just mean that the press hadn't been handled yet.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().linkTool().state().has_value(); }));
        EXPECT_FALSE(canvas().linkDragTargetId()) << "no target over the source card or empty canvas";
        input->release();
        // Waits until the tool is idle, so that the next press starts a new drag and doesn't fall
        // into the end of this one.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().linkTool().state(); }));
    }

    // Escape while the band is over b: the drag is cancelled, and its release stores nothing.
    input->moveTo(canvas(), start.x, start.y);
    input->press();
    input->moveTo(canvas(), start.x + 150, start.y);
    const Point overB = screen({515, 90});
    input->moveTo(canvas(), overB.x, overB.y);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().linkDragTargetId() == std::optional<std::string>("b"); }));
    // The button is still down here, so the release further below arrives when there is no drag
    // left to finish.
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().linkTool().state(); }));
    EXPECT_FALSE(canvas().linkLayer().preview());
    EXPECT_EQ(canvas().selection().frameIDs(), std::vector<std::string>{"a"}) << "Escape went to the drag";
    input->release();
    // A link stored by mistake would need a moment to show up, so the main loop runs for a while
    // before the store is checked. The undo count of zero covers the three attempts together.
    test::runMainLoopFor(200ms);
    EXPECT_TRUE(store().links().empty());
    EXPECT_EQ(undo().undoCount(), 0u);
}

TEST_F(LinksAndSectionsWindowTest, ShiftSMakesASectionAroundTheSelectionAndNamesItAtOnce) {
    open(twoCards);
    canvas().setFrameSelection({"a", "b"});
    input->key(XK_s, {XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().sections().size() == 1; }));
    SectionModel section = onlySection();
    EXPECT_EQ(section.name, "Section 1");
    // The cards together reach from 0 to 502 across, since b starts at 300 and is 202 wide, and
    // from 0 to 185 down. With 40 added on each side that makes 582 by 265, starting at (-40,
    // -40).
    EXPECT_EQ(section.rect, (Rect{-40, -40, 582, 265})) << "both cards with 40 units around them";
    EXPECT_EQ(undo().undoActionName(), "Create Section");
    EXPECT_EQ(undo().undoCount(), 1u);

    // Renaming starts at once: typing replaces the name, Return commits.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto* title = sections().title(section.id);
        // The title view may not exist yet when the section is already stored, so it is looked up
        // on each pass. Its editor must have the focus before the keys are sent, or they would
        // reach the canvas as shortcuts.
        return title && title->isEditing() && title->editorHasFocus();
    }));
    for (unsigned long key : {XK_c, XK_h, XK_e, XK_c, XK_k, XK_o, XK_u, XK_t}) input->key(key);
    input->key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return onlySection().name == "checkout"; }));
    EXPECT_EQ(undo().undoActionName(), "Rename Section");
    // Creating and naming are two steps, so undoing the name leaves the section in place.
    EXPECT_EQ(undo().undoCount(), 2u);
    EXPECT_FALSE(sections().title(section.id)->isEditing());
    EXPECT_EQ(sections().title(section.id)->text(), "checkout");

    // Typing S into a field never makes a section.
    sections().beginRenaming(section.id);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().title(section.id)->editorHasFocus(); }));
    // The same keys made a section at the start of this test. With the editor focused they are
    // plain text, and Escape throws that text away.
    input->key(XK_s, {XK_Shift_L});
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sections().title(section.id)->isEditing(); }));
    EXPECT_EQ(store().sections().size(), 1u);
    EXPECT_EQ(onlySection().name, "checkout") << "Escape commits nothing";
}

TEST_F(LinksAndSectionsWindowTest, WithNothingSelectedShiftSArmsDrawingAndADragDrawsTheSection) {
    open(twoCards);
    // With frames selected the shortcut would surround them at once, so the selection must be
    // empty to arm the drawing tool.
    canvas().setFrameSelection({});
    input->key(XK_s, {XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().sectionTool().isDrawArmed(); }));
    EXPECT_TRUE(canvas().annotationCursorShield().get_visible()) << "the crosshair";
    EXPECT_TRUE(store().sections().empty());
    // Starts below the cards, whose lower edge is at y 185. At scale 1 the pointer's 300 by 200
    // pixels are also the section's size in world units.
    dragOnCanvas(screen({-50, 300}), 300, 200);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().sections().size() == 1; }));
    // The tool disarms itself after one section, and the crosshair goes with it.
    EXPECT_FALSE(canvas().sectionTool().isDrawArmed());
    EXPECT_FALSE(canvas().annotationCursorShield().get_visible());
    const Rect r = onlySection().rect;
    EXPECT_NEAR(r.x, -50, 1);
    EXPECT_NEAR(r.y, 300, 1);
    EXPECT_NEAR(r.width, 300, 1);
    EXPECT_NEAR(r.height, 200, 1);
    // The rename that has just begun is no step of its own until it is committed.
    EXPECT_EQ(undo().undoCount(), 1u);

    // The new section's title is being renamed; Escape keeps "Section 1" and gives the keys back.
    const std::string id = onlySection().id;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().title(id) && sections().title(id)->editorHasFocus(); }));
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sections().title(id)->isEditing(); }));
    EXPECT_EQ(onlySection().name, "Section 1");

    // Escape disarms.
    canvas().setFrameSelection({});
    input->key(XK_s, {XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().sectionTool().isDrawArmed(); }));
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().sectionTool().isDrawArmed(); }));
}

TEST_F(LinksAndSectionsWindowTest, DraggingTheTitleMovesTheSectionWithItsFramesAsOneUndoStep) {
    open(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    // Takes the section's creation off the history, so the move is the one step counted below.
    undo().removeAllActions();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().title(created->id) && sections().title(created->id)->get_width() > 0; }))
        << "the title is laid out";
    SectionTitleView& title = *sections().title(created->id);
    // The position is in the title's own coordinates, which is why the title must have been laid
    // out with a width before.
    input->moveTo(title, 20, 11);
    input->press();
    double wx = 0, wy = 0;
    // The press point is converted to canvas coordinates, and the moves are measured from there.
    // The canvas stays put during the drag, whatever happens to the title.
    ASSERT_TRUE(title.translate_coordinates(canvas(), 20, 11, wx, wy));
    for (int i = 1; i <= 5; ++i) input->moveTo(canvas(), wx + 100.0 * i / 5, wy + 47.0 * i / 5);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().sectionTool().gesture().has_value(); }));
    EXPECT_TRUE(canvas().sectionTool().gesture()->movesFrames);
    // While the pointer moves, the shift lives in the tool's gesture. The store is written on
    // release, which is how frames and section end up in a single undo step.
    EXPECT_EQ(store().frame("a")->x, 0) << "nothing is written while moving";
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return onlySection().rect.x != -40; }));
    const Rect moved = onlySection().rect;
    // The pointer went 100 to the right and 47 down: -40 becomes 60 and -40 becomes 7. Both frames
    // move by the same amounts, so a goes from 0 to 100 and b from 300 to 400.
    EXPECT_NEAR(moved.x, 60, 0.01);
    EXPECT_NEAR(moved.y, 7, 0.01);
    EXPECT_EQ(moved.width, 582);
    EXPECT_EQ(moved.height, 265);
    EXPECT_NEAR(store().frame("a")->x, 100, 0.01);
    EXPECT_NEAR(store().frame("a")->y, 47, 0.01) << "no snapping";
    EXPECT_NEAR(store().frame("b")->x, 400, 0.01);
    EXPECT_NEAR(store().frame("b")->y, 47, 0.01);
    EXPECT_EQ(undo().undoCount(), 1u) << "frames and section in one step";
    EXPECT_EQ(undo().undoActionName(), "Move Section");
    EXPECT_EQ(canvas().selection().sectionID(), created->id);
    // One undo must bring back the section and both frames.
    input->key(XK_z, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return onlySection().rect.x == -40; }));
    EXPECT_EQ(store().frame("a")->x, 0);
    EXPECT_EQ(store().frame("b")->y, 0);
}

TEST_F(LinksAndSectionsWindowTest, EachEdgeAndCornerResizesTheSectionDownToTheMinimumOneUndoStepEach) {
    open(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    undo().removeAllActions();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().border(created->id) && sections().border(created->id)->get_width() > 0; }));
    struct Case {
        const char* name;
        double fx, fy;  // where on the outline to press, as fractions of the area
        double dx, dy;
        // The cases build on each other, since the section isn't reset between them: 582 + 60 is
        // 642, then 265 + 40 is 305. The left edge goes out by 30, so x drops to -70 and the width
        // grows to 672. The top edge goes up by 20, so y drops to -60 and the height grows to 325.
        // The corner is pushed in far too much and stops at 120 by 80, with the opposite corner
        // staying at (-70, -60).
        Rect expected;
    } cases[] = {
        {"right", 1, 0.5, 60, 0, {-40, -40, 642, 265}},
        {"bottom", 0.5, 1, 0, 40, {-40, -40, 642, 305}},
        {"left", 0, 0.5, -30, 0, {-70, -40, 672, 305}},
        {"top", 0.7, 0, 0, -20, {-70, -60, 672, 325}},
        {"bottomRight", 1, 1, -2000, -2000, {-70, -60, 120, 80}},
    };
    std::size_t steps = 0;
    for (const auto& c : cases) {
        // Read again for each case, because the one before has moved an edge. The outline is
        // already in canvas coordinates, so it is used without conversion.
        const Rect area = sections().layoutOf(created->id)->area;
        const Point at{std::round(area.x + area.width * c.fx), std::round(area.y + area.height * c.fy)};
        dragOnCanvas(at, c.dx, c.dy);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return undo().undoCount() == steps + 1; })) << c.name;
        ++steps;
        const Rect r = onlySection().rect;
        EXPECT_NEAR(r.x, c.expected.x, 0.01) << c.name;
        EXPECT_NEAR(r.y, c.expected.y, 0.01) << c.name;
        EXPECT_NEAR(r.width, c.expected.width, 0.01) << c.name;
        EXPECT_NEAR(r.height, c.expected.height, 0.01) << c.name;
        EXPECT_EQ(undo().undoActionName(), "Resize Section") << c.name;
        // Dragging the left or top edge changes the section's origin, yet the frames stay, unlike
        // when the title is dragged.
        EXPECT_EQ(store().frame("a")->x, 0) << "a resize moves no frame";
        test::runMainLoopFor(450ms);  // no double click between cases
    }
    // A press on the border without moving records nothing.
    const Rect area = sections().layoutOf(created->id)->area;
    input->moveTo(canvas(), std::round(area.maxX()), std::round(area.midY()));
    input->press();
    input->release();
    // Gives a step recorded by mistake the time to appear before the count is compared.
    test::runMainLoopFor(200ms);
    EXPECT_EQ(undo().undoCount(), steps);
}

TEST_F(LinksAndSectionsWindowTest, CollapsingASectionIsStoredWithoutAnUndoStepAndItIsDrawnAsBefore) {
    open(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    undo().removeAllActions();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().layoutOf(created->id).has_value(); }));
    // A copy of what the layer draws, compared after the collapse to show that folding a section
    // in the sidebar leaves the canvas picture alone.
    const auto before = sections().sections();
    ASSERT_NE(canvas().sidebar(), nullptr);
    ASSERT_NE(canvas().sidebar()->delegate(), nullptr) << "the canvas answers the sidebar";
    // Calls the delegate directly, as the sidebar does, so the test needs no click on a row.
    canvas().sidebar()->delegate()->framesSidebarDidSetSectionCollapsed(*canvas().sidebar(), created->id, true);
    EXPECT_TRUE(onlySection().collapsed);
    EXPECT_EQ(undo().undoCount(), 0u);
    EXPECT_EQ(sections().sections(), before);
}

TEST_F(LinksAndSectionsWindowTest, TheSectionMenuSetsTheReferenceEditsTheTaskSelectsAndRemoves) {
    open(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    undo().removeAllActions();
    auto menu = canvas().sectionCommands().sectionLayerMenuForSection(sections(), created->id);
    ASSERT_TRUE(menu);
    // The menu is addressed by position: 1 selects the frames, 2 holds the references, 3 edits the
    // task and 5 removes the section. In the submenu, 1 is frame b and 3 clears the reference. A
    // change in the order of the items must be followed here.
    const auto& choose = (*menu)[2].submenu;
    ASSERT_EQ(choose.size(), 4u);
    canvas().sectionCommands().sectionLayerDidChooseMenuItem(sections(), choose[1]);
    EXPECT_EQ(store().section(created->id)->referenceFrameID, "b");
    EXPECT_EQ(undo().undoActionName(), "Set Section Reference");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().title(created->id)->text() == "Flow · ★ b"; }));
    // A menu shows the state at the time it was built, so it is built again to see the check mark
    // beside b.
    menu = canvas().sectionCommands().sectionLayerMenuForSection(sections(), created->id);
    EXPECT_TRUE((*menu)[2].submenu[1].checked);
    canvas().sectionCommands().sectionLayerDidChooseMenuItem(sections(), (*menu)[2].submenu[3]);  // Clear Reference
    EXPECT_FALSE(store().section(created->id)->referenceFrameID);

    // Edit Agent Task…: the sheet's texts; Save hands the typed text to the store.
    sheets.script(alertFirstButtonReturn);
    canvas().sectionCommands().sectionLayerDidChooseMenuItem(sections(), (*menu)[3]);
    ASSERT_EQ(sheets.requests().size(), 1u);
    const AlertSpec& spec = sheets.requests().front().spec;
    EXPECT_EQ(spec.messageText, "Agent task · Flow");
    EXPECT_EQ(spec.informativeText,
              "Describe what to unify. Choose a reference from the section menu; your agent can read both through MCP.");
    ASSERT_EQ(spec.buttons.size(), 2u);
    EXPECT_EQ(spec.buttons[0].title, "Save");
    EXPECT_EQ(spec.buttons[1].title, "Cancel");
    ASSERT_NE(spec.initialFocus, nullptr);
    // The scripted answer arrives once the main loop runs, so text typed now is what Save reads.
    // The cast throws if the focused widget is no text view.
    dynamic_cast<Gtk::TextView&>(*spec.initialFocus).get_buffer()->set_text("  Same buttons everywhere ");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().section(created->id)->task.empty(); }));
    // The spaces at both ends are trimmed before the task is stored.
    EXPECT_EQ(store().section(created->id)->task, "Same buttons everywhere");
    // The reference was cleared above, so the title now carries the task mark without the star.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().title(created->id)->text() == "Flow · Task"; }));

    canvas().sectionCommands().sectionLayerDidChooseMenuItem(sections(), (*menu)[1]);  // Select Frames
    EXPECT_EQ(canvas().selection().frameIDs(), (std::vector<std::string>{"a", "b"}));
    canvas().sectionCommands().sectionLayerDidChooseMenuItem(sections(), (*menu)[5]);  // Remove Section
    EXPECT_TRUE(store().sections().empty());
    EXPECT_EQ(store().frames().size(), 2u) << "the frames stay";
    EXPECT_EQ(undo().undoActionName(), "Remove Section");
}

TEST_F(LinksAndSectionsWindowTest, APressInsideTheSelectedSectionMovesItOutsideAMarqueeStarts) {
    open(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    undo().removeAllActions();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sections().border(created->id) && sections().border(created->id)->get_width() > 0; }));
    // Outside any selected section a press on empty canvas starts a marquee.
    const Point inside = screen({240, 200});  // below the cards, inside the section
    input->moveTo(canvas(), inside.x, inside.y);
    input->press();
    input->moveTo(canvas(), inside.x + 10, inside.y + 10);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().marquee().isActive(); }));
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().marquee().isActive(); }));
    // The marquee has left the section where it was, so the count of one further down belongs to
    // the second drag.
    EXPECT_TRUE(store().sections().front().rect == (Rect{-40, -40, 582, 265}));

    canvas().setSelectedSectionID(created->id);
    // Keeps the next press from joining the earlier one as a double click.
    test::runMainLoopFor(450ms);
    dragOnCanvas(inside, 30, 20);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return undo().undoCount() == 1; }));
    // The drag of (30, 20) takes the origin from (-40, -40) to (-10, -20), and frame a from x 0 to
    // 30.
    EXPECT_NEAR(onlySection().rect.x, -10, 0.01);
    EXPECT_NEAR(onlySection().rect.y, -20, 0.01);
    EXPECT_NEAR(store().frame("a")->x, 30, 0.01) << "its frames move with it";
    EXPECT_EQ(undo().undoActionName(), "Move Section");
}

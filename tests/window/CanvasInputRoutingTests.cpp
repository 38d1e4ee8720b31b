// The canvas's gestures with real pointer and key events (the X server's test extension, on an X
// server of this test's own), through the project window's monitors: dragging and resizing
// cards, snapping, selection by click, Shift-click and marquee, Escape, panning with the space
// bar and the hand tool, zooming with Ctrl+wheel, a pinch and the keys, undo and redo.

#include "ProjectWindowTest.hpp"
#include "frames/PageMessages.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasGestures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/selection/MarqueeInteraction.hpp"
#include "frames/FrameCardView.hpp"
#include "layers/DockView.hpp"
#include "model/ProjectStorage.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"
#include "window/WindowCommands.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

// Adds a count of store notifications to the window fixture, so that a test can tell a live
// preview from a stored change. Gestures are sent as X events and take effect once the main loop
// has handled them, so the tests poll for a result with runMainLoopUntil. Where nothing should
// happen there is no state to wait for, and they let the loop run for a fixed time before
// checking.
class CanvasInputRoutingTest : public test::ProjectWindowTest {
protected:
    // The observer's callback writes to writeCount through `this`. It is dropped before the base
    // class tears the project down, as the member's own destructor would run only after that.
    void TearDown() override {
        writes.reset();
        ProjectWindowTest::TearDown();
    }

    // Opens a project with these frames and viewport and waits until its canvas takes input.
    void open(const std::vector<FrameModel>& frames, const ViewportModel& viewport = {}) {
        // Frames sit in world units and are drawn at pan + scale * world. With viewportAt(0.5, 40,
        // 40) a frame at x = 100 shows at 90, and a drag of one window point is two world units.
        openProject("Gestures", frames, {}, viewport);
        // A fatal gtest failure inside a helper only returns from that helper, so the flag is
        // checked here before the store is touched.
        if (HasFatalFailure()) return;
        writes.emplace(store().observe([this] { ++writeCount; }));
        // Zeroed after the observer is in place, so a test's expected counts start from the opened
        // project.
        writeCount = 0;
    }
    // Both lookups dereference what they get, so the id has to belong to a card or frame of the
    // open project.
    FrameCardView& card(const std::string& id) { return *canvas().bridge().frameManager().card(id); }
    // Returns a copy: a stored result does not follow later changes, which is why the polling
    // conditions call this again on each pass.
    FrameModel frame(const std::string& id) { return *store().frame(id); }
    // Drags with the button held from a point of `widget` by (dx, dy) window points, in steps.
    void drag(Gtk::Widget& widget, double x, double y, double dx, double dy, int steps = 5) {
        // Targets are relative to `widget`, so this suits a widget that stays put, such as the
        // canvas. A card header moves along with its own drag, and the same offsets would then be
        // added to a moving origin. The button is still down on return, and the caller has to
        // release it.
        input->moveTo(widget, x, y);
        input->press();
        // Intermediate points make it a real motion: (50, 30) in five steps goes 10 right and 6
        // down at a time. The product is taken before the division, so the last step lands exactly
        // on the full offset.
        for (int i = 1; i <= steps; ++i) input->moveTo(widget, x + dx * i / steps, y + dy * i / steps);
    }

    // Optional because there is a store to observe only once open() has run.
    std::optional<WorkspaceStore::Subscription> writes;
    // Counts notifications, not gestures: moving two frames in one drag raises it by two.
    int writeCount = 0;
};

using test::viewportAt;

} // namespace

// Follows one move through its stages: a preview that leaves the store alone, a single write at
// release, then undo and redo by key.
TEST_F(CanvasInputRoutingTest, DraggingACardMovesItsFrameOnceAtReleaseAsOneUndoStep) {
    open({webFrame("a", "https://a.test", 100, 100, 400, 300)}, viewportAt(0.5, 40, 40));
    // The count is exact, so a change in the number of canvas event monitors has to be matched
    // here.
    EXPECT_EQ(controller->canvasEventMonitorCount(), 8u);
    Gtk::Widget& header = card("a").header();
    const double x = header.get_width() / 2.0, y = header.get_height() / 2.0;
    // Dragging the header by (100, 40) window points at scale 0.5 moves the frame by (200, 80).
    // The header moves along with the card, so the pointer goes to absolute window points.
    input->moveTo(header, x, y);
    double wx = 0, wy = 0;
    // Fixes the start in window coordinates while the header is still at rest. The later targets
    // are offsets from this point.
    ASSERT_TRUE(header.translate_coordinates(controller->window(), x, y, wx, wy));
    input->press();
    for (int i = 1; i <= 5; ++i) {
        input->moveTo(controller->window(), wx + 100.0 * i / 5, wy + 40.0 * i / 5);
    }
    // The drag state exists before release and is gone after it, so this has to be seen while the
    // button is down.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDrag().dragState().has_value(); }));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas().previewClock().previewRefreshes() > 0; }))
        << "the card follows the pointer before release";
    EXPECT_EQ(writeCount, 0) << "nothing is written while the drag runs";
    // The store still has 100 while the card is drawn for x = 300, at 40 + 0.5 * 300 = 190. The
    // preview is therefore kept apart from the model.
    EXPECT_EQ(frame("a").x, 100);
    EXPECT_NEAR(card("a").visualRect().x, 40 + 0.5 * 300, 1) << "the card shows the live position";

    input->release();
    // Waits for any change and leaves the exact value to the checks below, so a wrong landing
    // point is reported with its number instead of as a timeout.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x != 100; }));
    EXPECT_NEAR(frame("a").x, 300, 0.01);
    EXPECT_NEAR(frame("a").y, 180, 0.01);
    EXPECT_EQ(writeCount, 1) << "one store change at release";
    EXPECT_FALSE(canvas().frameDrag().dragState());
    EXPECT_EQ(document->undoManager().undoActionName(), "Move Frames");
    EXPECT_EQ(document->undoManager().undoCount(), 1u);

    // Undo and redo go through the keys, so the window's shortcut handling is tested along with
    // the undo manager. Redo is the same key with Shift.
    input->key(XK_z, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x == 100; }));
    EXPECT_EQ(frame("a").y, 100);
    input->key(XK_z, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(frame("a").x - 300) < 0.01; }));
    EXPECT_NEAR(frame("a").y, 180, 0.01);
}

// The press has to do the picking, the selecting and the start of the drag in one go. Counters on
// the picker and on the selection callback show that none of it is done twice.
TEST_F(CanvasInputRoutingTest, APressOnACardLooksUnderThePointerOnceSelectsOnceAndItsDragMovesTheCard) {
    open({webFrame("a", "https://a.test", 100, 100, 400, 300), webFrame("b", "https://b.test", 700, 100, 400, 300)},
         viewportAt(0.5, 40, 40));
    // Starts with the other card selected, so that the press on a has a selection to change and a
    // drag of the old selection would show up as b moving.
    canvas().setFrameSelection({"b"});
    int selections = 0;
    // Wraps the handler already installed instead of replacing it, so the canvas's own reaction to
    // a selection still runs. The old handler is moved into the lambda while the lambda is being
    // built, before the assignment overwrites the member. The counter starts after the selection
    // of b above, which it therefore leaves out.
    canvas().onFrameSelectionChanged = [&, previous = std::move(canvas().onFrameSelectionChanged)] {
        if (previous) previous();
        ++selections;
    };
    Gtk::Widget& header = card("a").header();
    double wx = 0, wy = 0;
    ASSERT_TRUE(header.translate_coordinates(controller->window(), 60, header.get_height() / 2.0, wx, wy));
    input->moveTo(controller->window(), wx, wy);
    // Read just before the press, since only the difference matters and the counter may already
    // have run up.
    const int lookups = canvas().picker().lookups();
    input->press();
    // No movement has been sent since the press, so the press alone must start the drag.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDrag().isDragging(); }));
    EXPECT_EQ(canvas().picker().lookups() - lookups, 1) << "the press looked under the pointer once";
    EXPECT_EQ(selections, 1) << "the press selected once";
    EXPECT_EQ(canvas().selection().frameIDs(), std::vector<std::string>{"a"});
    // (80, 30) window points at scale 0.5 are (160, 60) world units, so a goes from (100, 100) to
    // (260, 160). Its 402 wide card then ends at 662, still 38 units short of b at 700, and the
    // landing point is expected without any snapping.
    for (int i = 1; i <= 4; ++i) input->moveTo(controller->window(), wx + 80.0 * i / 4, wy + 30.0 * i / 4);
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x != 100; }));
    EXPECT_NEAR(frame("a").x, 260, 0.01) << "80 points at scale 0.5";
    EXPECT_NEAR(frame("a").y, 160, 0.01);
    EXPECT_EQ(frame("b").x, 700) << "only the pressed card was selected and moved";
    // Now that the drag is over, the card has to be drawn from the stored position: 40 + 0.5 * 260
    // = 170 across and 40 + 0.5 * 160 = 120 down.
    EXPECT_NEAR(card("a").visualRect().x, 40 + 0.5 * 260, 0.01) << "drawn where the store has it";
    EXPECT_NEAR(card("a").visualRect().y, 40 + 0.5 * 160, 0.01);
    EXPECT_EQ(selections, 1);
    EXPECT_EQ(writeCount, 1);
    EXPECT_EQ(document->undoManager().undoActionName(), "Move Frames");
}

// Here the press lands in the middle of the page area and not on the header, yet it has to start
// the same card drag.
TEST_F(CanvasInputRoutingTest, AnImagePageDragsItsCardAsItsHeaderDoes) {
    open({test::imageFrame("shot", test::pngDataURL(), 100, 100)}, viewportAt(0.5, 40, 40));
    Gtk::Widget& page = card("shot").container();
    // The press point is taken from the page's size, so the page must have been laid out first.
    // Before that its width is 0 and the middle would be its corner.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return page.get_mapped() && page.get_width() > 0; }));
    double wx = 0, wy = 0;
    ASSERT_TRUE(page.translate_coordinates(controller->window(), page.get_width() / 2.0, page.get_height() / 2.0, wx, wy));
    input->moveTo(controller->window(), wx, wy);
    input->press();
    // (60, 20) window points at scale 0.5 are (120, 40) world units, which takes the frame from
    // (100, 100) to (220, 140).
    for (int i = 1; i <= 4; ++i) input->moveTo(controller->window(), wx + 60.0 * i / 4, wy + 20.0 * i / 4);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDrag().isDragging(); }));
    // The cursor is read before release because the closed hand belongs to the running drag.
    EXPECT_EQ(canvas().panCursorShield().cursorName(), PanCursorShield::closedHand) << "the closed hand while dragging";
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("shot").x != 100; }));
    EXPECT_NEAR(frame("shot").x, 220, 0.01);
    EXPECT_NEAR(frame("shot").y, 140, 0.01);
    EXPECT_EQ(document->undoManager().undoActionName(), "Move Frames");
    EXPECT_EQ(document->undoManager().undoCount(), 1u);
}

// Escape commits the drag at its current place and does not put the card back: (100, 100) plus
// (60, 30) at scale 1 is stored as (160, 130), with one write and one undo step.
TEST_F(CanvasInputRoutingTest, EscapeEndsACardDragWhereItStands) {
    open({webFrame("a", "https://a.test", 100, 100, 400, 300)}, viewportAt(1, 40, 40));
    Gtk::Widget& header = card("a").header();
    double wx = 0, wy = 0;
    ASSERT_TRUE(header.translate_coordinates(controller->window(), 100, 17, wx, wy));
    input->moveTo(controller->window(), wx, wy);
    input->press();
    for (int i = 1; i <= 4; ++i) input->moveTo(controller->window(), wx + 60.0 * i / 4, wy + 30.0 * i / 4);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDrag().isDragging(); }));
    EXPECT_EQ(writeCount, 0);
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().frameDrag().isDragging(); }));
    EXPECT_NEAR(frame("a").x, 160, 0.01);
    EXPECT_NEAR(frame("a").y, 130, 0.01);
    // The button is still down here, so a drag that had survived Escape would carry the frame on
    // to (300, 200), and the release would write a second time.
    input->moveTo(controller->window(), wx + 200, wy + 100);
    input->release();
    // Gives the late move and the release time to be handled before the unchanged values are
    // checked.
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_NEAR(frame("a").x, 160, 0.01) << "the moves after Escape go nowhere";
    EXPECT_EQ(writeCount, 1);
    EXPECT_EQ(document->undoManager().undoCount(), 1u);
    EXPECT_EQ(canvas().selection().frameIDs(), std::vector<std::string>{"a"}) << "Escape ended the drag, not the selection";
}

TEST_F(CanvasInputRoutingTest, ADoubleClickOnACardsTitleEditsItAndTheFieldKeepsItsClicks) {
    open({webFrame("a", "https://a.test", 0, 0, 400, 300)}, viewportAt(1, 40, 40));
    FrameCardView& a = card("a");
    const Rect title = a.cardLayout().title;  // the header's coordinates
    input->moveTo(a.header(), title.x + 30, title.y + title.height / 2);
    // Two presses at one spot with no wait in between, so that they fall within the double-click
    // time.
    input->press();
    input->release();
    input->press();
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return a.isEditingTitle(); }));
    // The first press may begin a card drag, as a press on a header does. By the time the title is
    // being edited, no such gesture may be left active.
    EXPECT_FALSE(canvas().frameDrag().isActive());
    EXPECT_EQ(canvas().selection().frameIDs(), std::vector<std::string>{"a"});

    // The field is the field's: a click in it places the cursor (the selected text is let go),
    // and neither drags nor ends the edit.
    Gtk::Text& field = a.titleEditor();
    int start = 0, end = 0;
    // get_selection_bounds returns true only while some text is selected. Waiting for that first
    // gives the click below something visible to undo: once it returns false, the field itself has
    // handled the click.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field.get_mapped() && field.get_selection_bounds(start, end); }));
    input->click(field, 4, field.get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !field.get_selection_bounds(start, end); }));
    EXPECT_TRUE(a.isEditingTitle());
    EXPECT_FALSE(canvas().frameDrag().isActive());
    EXPECT_EQ(writeCount, 0);
}

// Snapping is tested on both axes in one drag, with the right edge against b's left edge and the
// top against b's top.
TEST_F(CanvasInputRoutingTest, ADragNearAnotherCardShowsTheGuideAndLandsSnapped) {
    // a (card 402 wide) ends at 402; b's left edge is 600. Dragging a right by 195 window points
    // at scale 1 leaves its right edge 3 points short of b's: it snaps to 600.
    open({webFrame("a", "https://a.test", 0, 0, 400, 300), webFrame("b", "https://b.test", 600, 0, 400, 300)},
         viewportAt(1, 40, 40));
    Gtk::Widget& header = card("a").header();
    double wx = 0, wy = 0;
    ASSERT_TRUE(header.translate_coordinates(controller->window(), 100, 17, wx, wy));
    input->moveTo(controller->window(), wx, wy);
    input->press();
    // Without snapping a would end at (195, 5), its right edge at 597. The 5 points down give the
    // top an offset to snap away; the result is x = 600 - 402 = 198 and y = 0.
    for (int i = 1; i <= 5; ++i) input->moveTo(controller->window(), wx + 195.0 * i / 5, wy + 5.0 * i / 5);
    // The guides have to be caught before release, since they are cleared when the drag ends.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().frameSnapGuideView().lines().empty(); }))
        << "the guide shows while the card is near the other one";
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "window-drag-snapping.png"));
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x != 0; }));
    EXPECT_NEAR(frame("a").x, 198, 0.01) << "its right edge lands on b's left edge";
    EXPECT_NEAR(frame("a").y, 0, 0.01) << "and its top on b's top";
    EXPECT_TRUE(canvas().frameSnapGuideView().lines().empty()) << "the guides go with the drag";
    EXPECT_EQ(writeCount, 1);
}

// The two grips are tried in turn on the same frame, so the second case starts from the size the
// first one left.
TEST_F(CanvasInputRoutingTest, ResizingFromEachGripChangesTheSizeAtRelease) {
    open({webFrame("a", "https://a.test", 0, 0, 400, 300)}, viewportAt(0.5, 40, 40));
    struct Case {
        const char* grip;
        Size expected;
    };
    // At scale 0.5 the pointer's (40, 30) is (80, 60) world units. The corner takes both: 400 x
    // 300 becomes 480 x 360. The bottom bar takes only the height: 480 x 360 becomes 480 x 420,
    // and the sideways movement is ignored. Swapping the cases would make both expected sizes
    // wrong.
    for (const Case& c : {Case{"corner", {480, 360}}, Case{"bottom", {480, 420}}}) {
        FrameCardView& a = card("a");
        input->moveTo(a.header(), 20, 17);  // hovering shows the chrome with the grips
        ResizeGripView& grip = std::string(c.grip) == "corner" ? a.chromeHost().cornerGrip() : a.chromeHost().bottomBar();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return a.chromeShown() && grip.get_mapped() && grip.get_width() > 0; }))
            << c.grip;
        // The pointer goes to the grip's middle until the grip itself sees it there: on a busy
        // machine the card can still be laid out anew after its chrome shows, which moves the grip.
        double wx = 0, wy = 0;
        bool over = false;
        for (int attempt = 0; attempt < 5 && !over; ++attempt) {
            // The position is worked out anew on each attempt, because a new layout would leave
            // the pointer beside a grip that has moved. Five attempts of up to four seconds each
            // bound the wait.
            ASSERT_TRUE(grip.translate_coordinates(controller->window(), grip.get_width() / 2.0, grip.get_height() / 2.0, wx, wy));
            input->moveTo(controller->window(), wx, wy);
            over = test::runMainLoopUntil([&] { return grip.hovering(); }, std::chrono::seconds(4));
        }
        ASSERT_TRUE(over) << c.grip << ": the pointer never came over the grip";
        // Reset for each case and after the hovering, so that the count covers this one resize.
        writeCount = 0;
        input->press();
        for (int i = 1; i <= 4; ++i) input->moveTo(controller->window(), wx + 40.0 * i / 4, wy + 30.0 * i / 4);
        // Seen while the button is held: the new size lives in the resize state, and the store
        // gets it at release.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDrag().resizeState().has_value(); })) << c.grip;
        EXPECT_EQ(writeCount, 0) << c.grip;
        input->release();
        // The sizes are compared exactly, so a resize that ends on a fraction of a unit does not
        // pass.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").w == c.expected.width && frame("a").h == c.expected.height; }))
            << c.grip << " " << frame("a").w << " x " << frame("a").h;
        EXPECT_EQ(writeCount, 1) << c.grip;
    }
}

// Runs through the ways to change a selection, each starting from what the one before left behind.
// At scale 1 with a pan of 40, the two 302 wide cards span 40 to 342 and 440 to 742 across the
// canvas.
TEST_F(CanvasInputRoutingTest, ClicksShiftClicksMarqueeAndEscapeSetTheSelection) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 400, 0, 300, 200)},
         viewportAt(1, 40, 40));
    // The ids are compared as an ordered list, so a before b is part of what is expected.
    auto selected = [&] { return canvas().selection().frameIDs(); };
    input->click(card("a").header(), 20, 17);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"a"}; }));
    // Shift is held down around the whole click, so that both the press and the release carry the
    // modifier.
    input->keyDown(XK_Shift_L);
    input->click(card("b").header(), 20, 17);
    input->keyUp(XK_Shift_L);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"a", "b"}; }))
        << "Shift-click adds";
    input->keyDown(XK_Shift_L);
    input->click(card("a").header(), 20, 17);
    input->keyUp(XK_Shift_L);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"b"}; }))
        << "Shift-click on a selected frame removes it";
    EXPECT_EQ(writeCount, 0);

    // A click on empty canvas clears the selection.
    input->click(canvas(), 600, 500);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected().empty(); }));

    // A marquee over both pages selects both; Escape during a marquee restores what was before.
    input->click(card("b").header(), 20, 17);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"b"}; }));
    // The rectangle runs from (20, 400) up to (600, 150) and crosses the lower part of a and of b
    // without enclosing either, so touching a card is enough. The selection is checked with the
    // button still down, as it follows the marquee live.
    input->moveTo(canvas(), 20, 400);
    input->press();
    input->moveTo(canvas(), 300, 200);
    input->moveTo(canvas(), 600, 150);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"a", "b"}; }));
    EXPECT_TRUE(canvas().marqueeView().rect().has_value());
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().marquee().isActive(); }));
    EXPECT_TRUE(selected().empty()) << "a plain marquee starts from an empty selection";
    EXPECT_FALSE(canvas().marqueeView().rect().has_value());
    // The marquee is already over, but the button is still down and must come up before the next
    // press can start a new one.
    input->release();

    input->moveTo(canvas(), 20, 400);
    input->press();
    // This time the rectangle stops at x = 300, short of b's left edge at 440, so a alone is
    // caught.
    input->moveTo(canvas(), 300, 150);
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected() == std::vector<std::string>{"a"}; }));
    // With no gesture running, the same key acts on the selection itself.
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return selected().empty(); })) << "Escape clears the selection";
    EXPECT_EQ(writeCount, 0) << "selection never writes the store";
}

// Both ways of panning are tried on the same viewport. The second starts from the (90, 70) that
// the first one leaves.
TEST_F(CanvasInputRoutingTest, TheSpaceBarAndTheHandToolPan) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200)}, viewportAt(1, 40, 40));
    input->keyDown(XK_space);
    // The press must not come before the canvas knows that space is held, or it would be an
    // ordinary press on empty canvas and start a marquee.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().spaceHeld(); }));
    // Panning adds the pointer's movement to the pan: 40 + 50 = 90 across and 40 + 30 = 70 down.
    drag(canvas(), 600, 500, 50, 30);
    input->release();
    input->keyUp(XK_space);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().spaceHeld() && store().viewport().panX == 90; }));
    EXPECT_EQ(store().viewport().panY, 70);
    EXPECT_FALSE(canvas().marquee().isActive()) << "space pans without a marquee";
    EXPECT_EQ(document->undoManager().undoCount(), 0u) << "panning registers no undo step";

    // Unlike the space bar, this key is not held: the lock stays on until V is pressed, so the
    // drag below runs with no key down.
    input->key(XK_h);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().panLocked(); }));
    EXPECT_TRUE(canvas().panCursorShield().get_visible());
    // From (90, 70), a drag of (-100, 20) gives (-10, 90). The hand is closed while the button is
    // down and opens again at release.
    drag(canvas(), 600, 500, -100, 20);
    EXPECT_EQ(canvas().panCursorShield().cursorName(), PanCursorShield::closedHand);
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().panX == -10 && store().viewport().panY == 90; }));
    EXPECT_EQ(canvas().panCursorShield().cursorName(), PanCursorShield::openHand);
    input->key(XK_v);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().panLocked(); }));
    EXPECT_FALSE(canvas().panCursorShield().get_visible());
}

// Zooming must keep the world point under the pointer in place, so the same canvas point is
// converted to world units before and after each zoom and the results are compared.
TEST_F(CanvasInputRoutingTest, CtrlWheelAndAPinchZoomAroundThePointer) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200)}, viewportAt(1, 40, 40));
    const Point at{500, 400};
    const Point worldBefore = CanvasGestures::worldPoint(at, store().viewport());
    input->moveTo(canvas(), at.x, at.y);
    input->keyDown(XK_Control_L);
    // X reports wheel movement as buttons: 4 is a notch up, which zooms in here, and 5 is a notch
    // down.
    input->wheel(4);
    input->keyUp(XK_Control_L);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale > 1; }));
    const Point worldAfter = CanvasGestures::worldPoint(at, store().viewport());
    EXPECT_NEAR(worldAfter.x, worldBefore.x, 1e-3) << "the world point under the pointer stays";
    EXPECT_NEAR(worldAfter.y, worldBefore.y, 1e-3);
    EXPECT_EQ(canvas().dock().zoomLabel().get_text().raw(),
              std::to_string(CanvasProjection::zoomPercent(store().viewport().scale)) + "%");

    const double scale = store().viewport().scale;
    double wx = 0, wy = 0;
    ASSERT_TRUE(canvas().translate_coordinates(controller->window(), at.x, at.y, wx, wy));
    // The pinch is handed to the controller directly, in window coordinates, hence the conversion
    // above. The amount is relative: 0.5 multiplies the scale by 1.5.
    EXPECT_TRUE(controller->handleCanvasMagnify(0.5, {wx, wy}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(store().viewport().scale - scale * 1.5) < 1e-9; }));
    const Point worldPinched = CanvasGestures::worldPoint(at, store().viewport());
    // Compared with the point from before the wheel zoom, so any drift from the two zooms together
    // has to stay within the tolerance.
    EXPECT_NEAR(worldPinched.x, worldBefore.x, 1e-3);
    EXPECT_NEAR(worldPinched.y, worldBefore.y, 1e-3);

    // Fifty pinch steps before the next frame write the viewport once.
    const int before = canvas().previewClock().viewportWrites();
    // The main loop does not run inside this loop, so no frame can be drawn between the steps and
    // they have to be gathered into one write.
    for (int i = 0; i < 50; ++i) controller->handleCanvasMagnify(-0.001, {wx, wy});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().previewClock().viewportWrites() > before; }));
    // The wait above ends at the first write. Running on for a while gives a surplus second one
    // the chance to show up.
    test::runMainLoopFor(100ms);
    EXPECT_EQ(canvas().previewClock().viewportWrites(), before + 1);
}

// A zoom step keeps what lies at the centre of the view there, however far from the origin: a
// card centred in the view at x = 15,000 stays centred through Ctrl+= and Ctrl+- (real keys) and
// the dock's zoom buttons (real pointer); at the limits the clamped step keeps it too, and a step
// beyond them changes nothing.
TEST_F(CanvasInputRoutingTest, ZoomStepsKeepTheCardAtTheViewsCentreWhereItIs) {
    // The distance makes a wrong anchor obvious. The card's middle is near x = 15,200, so a step
    // from 1 to 1.2 that held the origin instead of the centre would push the card about 3,040
    // points aside.
    open({webFrame("far", "https://far.test", 15'000, 2'000, 400, 300)});
    const double w = canvas().get_width(), h = canvas().get_height();
    ASSERT_GT(w, 0);
    const Point centre{w / 2, h / 2};
    const Rect cardRect = frame("far").cardRect();  // the card, its chrome included, world units
    const Point middle{cardRect.x + cardRect.width / 2, cardRect.y + cardRect.height / 2};
    // Solves centre = pan + scale * middle for the pan, which gives the one viewport at that scale
    // with the card's middle in the centre of the view.
    auto centredAt = [&](double scale) { return viewportAt(scale, centre.x - scale * middle.x, centre.y - scale * middle.y); };
    store().setViewport(centredAt(1));
    // Where the card is drawn in the canvas.
    auto bounds = [&]() -> std::optional<Rect> {
        graphene_rect_t b;
        GtkWidget* drawn = GTK_WIDGET(card("far").gobj());
        // An unmapped card has no useful bounds. Returning nothing lets the waits below go on
        // polling, or fail, instead of comparing stale numbers.
        if (!gtk_widget_get_mapped(drawn) || !gtk_widget_compute_bounds(drawn, GTK_WIDGET(canvas().gobj()), &b)) return std::nullopt;
        return Rect{b.origin.x, b.origin.y, b.size.width, b.size.height};
    };
    auto middleOf = [](const Rect& r) { return Point{r.x + r.width / 2, r.y + r.height / 2}; };
    std::optional<Rect> start;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (start = bounds()) && std::abs(middleOf(*start).x - centre.x) < 2; }))
        << (start ? middleOf(*start).x : -1) << " against " << centre.x;
    // The later positions are compared with where the card was actually drawn, so a rounding
    // offset in the layout does not count as movement.
    const Point onScreen = middleOf(*start);
    EXPECT_NEAR(onScreen.y, centre.y, 2);

    DockView& dock = canvas().dock();
    auto clickDock = [&](DockView::Action action) {
        Gtk::Widget& button = *dock.button(action);
        input->click(button, button.get_width() / 2.0, button.get_height() / 2.0);
    };
    // The steps build on each other, so their order matters. Zooming in multiplies by 1.2 and
    // zooming out divides by it: 1, 1.2, 1.44, then back to 1.2 and 1.
    const struct {
        const char* name;
        std::function<void()> step;
        double scale;
    } steps[] = {
        {"Ctrl+=", [&] { input->key(XK_equal, {XK_Control_L}); }, 1.2},
        {"the dock's Zoom in", [&] { clickDock(DockView::Action::zoomIn); }, 1.44},
        {"Ctrl+-", [&] { input->key(XK_minus, {XK_Control_L}); }, 1.2},
        {"the dock's Zoom out", [&] { clickDock(DockView::Action::zoomOut); }, 1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        Rect before = *bounds();
        step.step();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return std::abs(store().viewport().scale - step.scale) < 1e-9; }))
            << store().viewport().scale;
        std::optional<Rect> after;
        // The store has the new scale before the card is drawn with it. Waiting for the width to
        // change makes sure the position is read from the new layout and not the old one.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (after = bounds()) && after->width != before.width; }))
            << "the card left the view";
        EXPECT_NEAR(middleOf(*after).x, onScreen.x, 2) << "the card stays where it was";
        EXPECT_NEAR(middleOf(*after).y, onScreen.y, 2);
        EXPECT_EQ(dock.zoomLabel().get_text().raw(), std::to_string(CanvasProjection::zoomPercent(step.scale)) + "%");
    }
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "zoom-step-keeps-the-centre.png"));

    // At the limits: the step stops at 5 and at 0.05 with the centre kept, and goes no further.
    const struct {
        const char* name;
        double from;
        std::function<void()> step;
        double scale;
    } limits[] = {
        {"Ctrl+= to 500%", 4.5, [&] { input->key(XK_equal, {XK_Control_L}); }, 5},
        {"the dock's Zoom in at 500%", 5, [&] { clickDock(DockView::Action::zoomIn); }, 5},
        {"the dock's Zoom out to 5%", 0.055, [&] { clickDock(DockView::Action::zoomOut); }, 0.05},
        {"Ctrl+- at 5%", 0.05, [&] { input->key(XK_minus, {XK_Control_L}); }, 0.05},
    };
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.name);
        store().setViewport(centredAt(limit.from));
        // The label shows that the canvas has taken in the starting viewport, so the step is made
        // from that scale.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.zoomLabel().get_text().raw() == std::to_string(CanvasProjection::zoomPercent(limit.from)) + "%"; }));
        limit.step();
        if (limit.scale != limit.from) {
            ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale == limit.scale; })) << store().viewport().scale;
        } else {
            test::runMainLoopFor(200ms);
            // Compares the whole viewport, so a step that kept the scale but shifted the pan would
            // fail as well.
            EXPECT_EQ(store().viewport(), centredAt(limit.from)) << "nothing changes beyond the limit";
        }
        const Point world = CanvasGestures::worldPoint(centre, store().viewport());
        // A pan computed from the unclamped factor, such as 1.2 where the scale really grew by 5 /
        // 4.5, would move the centre and fail here.
        EXPECT_NEAR(world.x, middle.x, 1e-6);
        EXPECT_NEAR(world.y, middle.y, 1e-6);
    }
}

TEST_F(CanvasInputRoutingTest, ZoomKeysFitAndZoomToSelectionGiveTheirScalesAndTheLabelFollows) {
    open({webFrame("a", "https://a.test", 100, 50, 1280, 800), webFrame("b", "https://b.test", 1500, 50, 600, 400)},
         viewportAt(1, 10, 20));
    auto label = [&] { return canvas().dock().zoomLabel().get_text().raw(); };
    const Point centre{canvas().get_width() / 2.0, canvas().get_height() / 2.0};
    // The world point at the centre of the view before zooming, which the key steps have to leave
    // in place.
    const Point world = CanvasGestures::worldPoint(centre, store().viewport());
    input->key(XK_equal);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale == 1.2; }));
    EXPECT_NEAR(CanvasGestures::worldPoint(centre, store().viewport()).x, world.x, 1e-9) << "the view's centre stays";
    EXPECT_NEAR(CanvasGestures::worldPoint(centre, store().viewport()).y, world.y, 1e-9);
    EXPECT_EQ(label(), "120%");
    input->key(XK_minus);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale == 1; }));
    EXPECT_EQ(label(), "100%");
    input->key(XK_0);
    const double w = canvas().get_width(), h = canvas().get_height();
    // The cards reach from (100, 50) to (2102, 885), b's right edge being 1500 + 602, which makes
    // 2002 by 835. A margin of 80 on each side takes 160 off the view, and the tighter direction
    // sets the scale. A view 1161 wide and tall enough would give 1001 / 2002 = 0.5.
    const double fit = ViewportModel::clampScale(std::min((h - 160) / 835, (w - 160) / 2002));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale == fit; }));
    // The pan puts the top left corner of the cards, (100, 50), at (80, 80) in the view. At a
    // scale of 0.5 that is a pan of 30 across and 55 down.
    EXPECT_DOUBLE_EQ(store().viewport().panX, 80 - 100 * fit);
    EXPECT_DOUBLE_EQ(store().viewport().panY, 80 - 50 * fit);
    EXPECT_EQ(label(), std::to_string(CanvasProjection::zoomPercent(fit)) + "%");

    canvas().setFrameSelection({"b"});
    input->key(XK_p);
    // The same rule for b alone, whose card is 602 by 435. Its corner (1500, 50) is what goes to
    // (80, 80).
    const double toB = ViewportModel::clampScale(std::min((h - 160) / 435, (w - 160) / 602));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale == toB; }));
    EXPECT_DOUBLE_EQ(store().viewport().panX, 80 - 1500 * toB);
    EXPECT_DOUBLE_EQ(store().viewport().panY, 80 - 50 * toB);
    EXPECT_EQ(label(), std::to_string(CanvasProjection::zoomPercent(toB)) + "%");
    EXPECT_EQ(document->undoManager().undoCount(), 0u) << "viewport changes register no undo step";
}

// Shift-click on a selected card takes it out of the selection, yet a Shift-press that turns into
// a drag must keep it. The press alone therefore cannot settle which it is.
TEST_F(CanvasInputRoutingTest, AShiftPressOnASelectedCardStillDragsTheWholeSelectionAsOneStep) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 0, 400, 300, 200)},
         viewportAt(1, 40, 40));
    canvas().setFrameSelection({"a", "b"});
    // A press and release without movement on a selected card writes nothing and keeps both.
    input->click(card("a").header(), 20, 17);
    test::runMainLoopFor(600ms);  // longer than a double-click, which would edit the title
    EXPECT_EQ(canvas().selection().frameIDs(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(writeCount, 0);

    Gtk::Widget& header = card("a").header();
    double wx = 0, wy = 0;
    ASSERT_TRUE(header.translate_coordinates(controller->window(), 20, 17, wx, wy));
    input->moveTo(controller->window(), wx, wy);
    input->keyDown(XK_Shift_L);
    input->press();
    // At scale 1 both frames move by (60, 100): a from (0, 0) to (60, 100), b from (0, 400) to
    // (60, 500).
    for (int i = 1; i <= 4; ++i) input->moveTo(controller->window(), wx + 60.0 * i / 4, wy + 100.0 * i / 4);
    input->release();
    input->keyUp(XK_Shift_L);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x != 0; }));
    EXPECT_NEAR(frame("a").x, 60, 0.01);
    EXPECT_NEAR(frame("b").x, 60, 0.01) << "the whole selection moves";
    EXPECT_NEAR(frame("b").y, 500, 0.01);
    EXPECT_TRUE(canvas().isFrameSelected("a")) << "the Shift-pressed frame stays selected";
    EXPECT_TRUE(canvas().isFrameSelected("b"));
    EXPECT_EQ(writeCount, 2) << "one move per frame";
    EXPECT_EQ(document->undoManager().undoCount(), 1u) << "in one undo group";
    input->key(XK_z, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame("a").x == 0 && frame("b").x == 0; }))
        << "one undo puts both back";
}

// What the wheel does depends on whether the frame under the pointer is selected, so both cases
// are tried with the pointer on the same page.
TEST_F(CanvasInputRoutingTest, APlainWheelPansButOverTheSelectedPageThePageScrolls) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200)}, viewportAt(1, 40, 40));
    input->moveTo(canvas(), 600, 500);
    input->wheel(5);  // down: the canvas moves up
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().panY < 40; }));
    EXPECT_EQ(store().viewport().panX, 40);
    EXPECT_EQ(store().viewport().scale, 1);
    const ViewportModel before = store().viewport();

    canvas().setFrameSelection({"a"});
    Gtk::Widget& page = card("a").container();
    input->moveTo(page, page.get_width() / 2.0, page.get_height() / 2.0);
    input->wheel(5);
    // Nothing is expected to change, so there is no state to wait for. A pan by the canvas would
    // have this long to appear.
    test::runMainLoopFor(200ms);
    EXPECT_EQ(store().viewport(), before) << "the selected frame's page scrolls instead";
    // The pointer stays where it is and just the selection changes, so the different result below
    // comes from the selection alone.
    canvas().setFrameSelection({});
    input->wheel(5);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return store().viewport().panY < before.panY; }))
        << "over an unselected frame the canvas pans";
}

// The keys sent are ones the canvas would act on: hand tool, comment mode, zoom in, fit and
// panning. Their arrival as text and the untouched canvas state are both checked.
TEST_F(CanvasInputRoutingTest, ToolKeysTypeIntoATextFieldInsteadOfActing) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200)}, viewportAt(1, 40, 40));
    controller->beginTitleEdit();
    // Keys go to whichever widget has the focus, so sending them earlier would reach the canvas
    // instead.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller->keyboardFocusIsEditor(); }));
    for (unsigned long key : {XK_h, XK_c, XK_equal, XK_0, XK_space}) input->key(key);
    // The title becomes exactly what was typed, with nothing left of "Gestures", so the keys
    // replace the old text and none is swallowed.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller->titleField().get_text().raw() == "hc=0 "; }))
        << controller->titleField().get_text().raw();
    EXPECT_FALSE(canvas().panLocked());
    EXPECT_FALSE(canvas().annotationMode());
    EXPECT_FALSE(canvas().spaceHeld());
    EXPECT_EQ(store().viewport().scale, 1);
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->isEditingTitle(); }));
    EXPECT_EQ(controller->titleField().get_text().raw(), "Gestures") << "Escape still reaches the field";
    // The counterpart to the checks above: the same key now locks panning, so it was the focus in
    // the field that had held it back.
    input->key(XK_h);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas().panLocked(); })) << "on the canvas the key acts";
}

// A read-only text field with the keyboard focus is a text editor for the window's keys and for
// its commands alike: the tool keys do nothing there, and the View menu's canvas commands (and
// Reload All) are off; back on the canvas both act again. A sheet over the window turns both off
// too, by one test.
TEST_F(CanvasInputRoutingTest, AReadOnlyTextFieldHoldsTheKeysAndTheCanvasCommandsAlike) {
    open({webFrame("a", "https://a.test", 0, 0, 300, 200)}, viewportAt(1, 40, 40));
    // A read-only field over the canvas, as a copyable address or path would be.
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_text("https://a.test/read-only");
    field->set_editable(false);
    field->set_halign(Gtk::Align::START);
    field->set_valign(Gtk::Align::START);
    // The margins place the field at (400, 300), to the right of and below the card, so that
    // clicks on it do not reach the card.
    field->set_margin_start(400);
    field->set_margin_top(300);
    field->set_size_request(240, -1);
    canvas().add_overlay(*field);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field->get_mapped() && field->get_width() > 0; }));
    input->click(*field, 40, field->get_height() / 2.0);
    // In GTK 4 the focus goes to the text widget inside an entry and not to the entry itself, so
    // the test asks whether the focused widget lies within the field.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller->window().get_focus() && controller->window().get_focus()->is_ancestor(*field); }));

    WindowCommands& commands = controller->commands();
    EXPECT_TRUE(controller->keyboardFocusIsEditor());
    for (const char* name : {"selectHandTool", "toggleCommentMode", "zoomInCanvas", "newFrame", "reloadAllFrames"})
        EXPECT_FALSE(commands.isEnabled(name)) << name << " is on with the focus in a text field";
    for (unsigned long key : {XK_h, XK_c, XK_equal}) input->key(key);
    input->key(XK_S, {XK_Shift_L});
    test::runMainLoopFor(300ms);
    EXPECT_FALSE(canvas().panLocked()) << "H acted in a text field";
    EXPECT_FALSE(canvas().annotationMode()) << "C acted in a text field";
    EXPECT_EQ(store().viewport().scale, 1) << "= zoomed from a text field";
    EXPECT_TRUE(store().sections().empty()) << "Shift+S made a section from a text field";
    EXPECT_EQ(field->get_text().raw(), "https://a.test/read-only");

    // Reload All goes through the same gate as the other canvas commands.
    const int loads = card("a").loadCount();
    // The result is not checked, as the action may be refused here. What counts is that the load
    // counter stays put.
    gtk_widget_activate_action(GTK_WIDGET(controller->window().gobj()), "canvas.reloadAllFrames", nullptr);
    test::runMainLoopFor(100ms);
    EXPECT_EQ(card("a").loadCount(), loads) << "Reload All ran with the focus in a text field";

    // Back on the canvas: the keys and the commands act.
    input->click(canvas(), 700, 500);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->keyboardFocusIsEditor(); }));
    // Has the commands work out their enabled state anew before it is read.
    commands.validate();
    for (const char* name : {"selectHandTool", "toggleCommentMode", "zoomInCanvas", "newFrame", "reloadAllFrames"})
        EXPECT_TRUE(commands.isEnabled(name)) << name;
    input->key(XK_h);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return canvas().panLocked(); })) << "on the canvas the key acts";
    // On the canvas the activation itself has to succeed, unlike the one made from the text field.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(controller->window().gobj()), "canvas.reloadAllFrames", nullptr));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return card("a").loadCount() > loads; })) << "Reload All on the canvas";

    // A sheet: the keys and the commands are off, and Reload All does not run.
    Sheets::shared().beginSheet(controller->window(), AlertSpec{}, [](AlertResponse) {});
    EXPECT_TRUE(controller->hasSheet());
    commands.validate();
    for (const char* name : {"selectCursorTool", "reloadAllFrames"}) EXPECT_FALSE(commands.isEnabled(name)) << name;
    EXPECT_FALSE(controller->canvasTakesPlainKeys());
    const int reloaded = card("a").loadCount();
    gtk_widget_activate_action(GTK_WIDGET(controller->window().gobj()), "canvas.reloadAllFrames", nullptr);
    test::runMainLoopFor(100ms);
    EXPECT_EQ(card("a").loadCount(), reloaded) << "Reload All ran under a sheet";
    // Answers the alert, so that the sheet is gone before the test ends.
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    EXPECT_FALSE(controller->hasSheet());
}

TEST_F(CanvasInputRoutingTest, CtrlROnACardReloadsThatFrameFromItsStoredAddressAlone) {
    open({webFrame("a", "https://a.test/home", 0, 0, 300, 200), webFrame("b", "https://b.test", 400, 0, 300, 200),
          test::imageFrame("shot", test::pngDataURL(), 0, 300)},
         viewportAt(1, 40, 40));
    // Both pages were taken elsewhere inside their cards.
    canvas().frameCardDidEmit("a", FrameCardIntent::navigate("https://a.test/elsewhere"));
    canvas().frameCardDidEmit("b", FrameCardIntent::navigate("https://b.test/elsewhere"));
    ASSERT_EQ(card("a").loadedURL(), "https://a.test/elsewhere");

    // The click gives the card the keyboard focus, and that decides which frame Ctrl+R reloads.
    input->click(card("a"), 150, 120);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card("a").has_focus(); }));
    input->key(XK_r, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card("a").loadedURL() == "https://a.test/home"; }))
        << card("a").loadedURL();
    EXPECT_EQ(card("b").loadedURL(), "https://b.test/elsewhere") << "only the card with the key reloads";
    EXPECT_EQ(frame("a").url, "https://a.test/home");
    // The count runs from the opening of the project, so it also shows that the two navigations
    // stored nothing.
    EXPECT_EQ(writeCount, 0) << "reloading writes nothing";

    // An image frame and an unknown id are left alone.
    const std::string picture = card("shot").loadedURL();
    // True here does not mean that something was reloaded: the action returns it for an image
    // frame and for an id with no frame too. The unchanged address below is the real check.
    EXPECT_TRUE(canvas().actions().activate("reloadFrame", "shot"));
    EXPECT_TRUE(canvas().actions().activate("reloadFrame", "nothing"));
    EXPECT_EQ(card("shot").loadedURL(), picture);
}

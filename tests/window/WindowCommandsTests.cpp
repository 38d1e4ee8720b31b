// The project window's commands: which are enabled in which state (nothing selected, one
// frame, several, a text field focused, a sheet attached, the catalogue on screen), arranging
// and restacking through the window's actions and through the arrangement bar with one undo
// step each, and Reduce Image Sizes with its three alerts.

#include "model/SimulatorCaptureRecipe.hpp"
#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/arrangement/ArrangementCommands.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "frames/FrameArrangement.hpp"
#include "layers/ArrangementBar.hpp"
#include "look/ToastView.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/DataURL.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "window/WindowCommands.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

// Opens a real project window on a project file written to a temporary folder, then drives it by
// action name, through the arrangement bar or through the canvas's own objects. Results are read
// back from the workspace store, the undo manager and the scripted sheets. A test calls open()
// first, because store() and origin() go through the document that open() sets.
class WindowCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
    }

    // Writes the frames and comments to a file and opens it as a project. It throws on failure
    // because GoogleTest's fatal assertions need a function returning void, and this one returns a
    // reference. The controller belongs to the opened window, while the document is kept in the
    // fixture for store() and the undo checks.
    DocumentWindowController& open(const std::vector<FrameModel>& frames, const std::vector<AnnotationModel>& comments = {}) {
        const auto file = test::writeProject(tmp.path(), "Fixture.vantora", test::payload(frames, comments));
        auto opened = test::openProjectWindow(file);
        if (!opened) throw std::runtime_error("the project window did not come up");
        document = opened.document;
        return *opened.controller;
    }
    WorkspaceStore& store() { return document->workspace(); }
    // An unknown id gives (-1, -1). The positions written out in these tests are zero or more, so
    // a missing frame cannot pass for one of them.
    Point origin(const std::string& id) {
        auto frame = store().frame(id);
        return frame ? Point{frame->x, frame->y} : Point{-1, -1};
    }
    // Activates a command the way a menu item or an accelerator does: the window's own, else
    // the canvas's.
    bool activate(DocumentWindowController& controller, const std::string& action) {
        GtkWidget* window = GTK_WIDGET(controller.window().gobj());
        // The canvas group is tried only when the window has no action of that name. GTK's result
        // says whether the action was found, not what it changed, so tests also check its effect
        // on the store or the undo count.
        return gtk_widget_activate_action(window, ("win." + action).c_str(), nullptr) ||
               gtk_widget_activate_action(window, ("canvas." + action).c_str(), nullptr);
    }

    // Five frames spread out: a, b, c, d, e (x, y, w, h).
    static std::vector<FrameModel> fiveFrames() {
        // The box around the five runs from 0 to 1000 across (e ends at 900 + 100) and from 0 to
        // 600 down (c ends at 400 + 200). The expected positions further down are worked out from
        // these edges, so changing a frame here changes those tables too.
        return {webFrame("a", "https://a.test", 0, 0, 100, 100), webFrame("b", "https://b.test", 300, 50, 200, 100),
                webFrame("c", "https://c.test", 150, 400, 100, 200), webFrame("d", "https://d.test", 600, 10, 50, 50),
                webFrame("e", "https://e.test", 900, 300, 100, 100)};
    }

    // Must stay above tmp and sheets: members are initialised in the order they are declared, and
    // both of those are taken from env.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    // Null until open() has run.
    std::shared_ptr<VantoraDocument> document;
};

// Commands that do not depend on the selection. They are expected on for each selection tried, and
// go off together while a text field, a sheet or the catalogue has the window.
const char* const canvasCommands[] = {"newFrame", "zoomInCanvas", "zoomOutCanvas", "zoomCanvasToFit", "zoomCanvasToSelection",
                                      "selectCursorTool", "selectHandTool", "toggleCommentMode", "createSection"};

} // namespace

TEST_F(WindowCommandsTest, EnabledCommandsFollowTheSelection) {
    auto& controller = open(fiveFrames());
    WindowCommands& commands = controller.commands();
    CanvasHost& canvas = controller.canvasHost();
    auto arrange = [](int tag) { return WindowCommands::actionName("arrangeFrames", tag); };
    auto restack = [](int tag) { return WindowCommands::actionName("restackFrames", tag); };

    struct Row {
        const char* state;
        std::vector<std::string> selection;
        bool align;        // tags 0–5
        bool distribute;   // tags 6–7
        bool tidy;         // tag 8
        // Indexed by restack tag: 0 forward, 1 backward, 2 to front, 3 to back. With a, b and c
        // selected, 0 and 2 are off because the three already form the front block, while d and e
        // still lie behind them. With every frame selected there is nothing left to move past, so
        // all four are off.
        std::array<bool, 4> restacks;
    };
    // Store order (front-most first): a, b, c, d, e.
    const Row rows[] = {
        {"nothing selected", {}, false, false, true, {false, false, false, false}},
        {"one frame (the front-most)", {"a"}, false, false, true, {false, true, false, true}},
        {"one frame in the middle", {"c"}, false, false, true, {true, true, true, true}},
        {"two frames", {"d", "b"}, true, false, true, {true, true, true, true}},
        {"three frames", {"a", "b", "c"}, true, true, true, {false, true, false, true}},
        {"every frame", {"a", "b", "c", "d", "e"}, true, true, true, {false, false, false, false}},
    };
    // Aligning needs two frames and distributing needs three, since two frames have a single gap
    // and nothing to even out. Tidy Up stays on even with no selection because it can act on the
    // whole project.
    for (const Row& row : rows) {
        canvas.setFrameSelection(row.selection);
        for (int tag = 0; tag <= 5; ++tag) EXPECT_EQ(commands.isEnabled(arrange(tag)), row.align) << row.state << " tag " << tag;
        for (int tag = 6; tag <= 7; ++tag) EXPECT_EQ(commands.isEnabled(arrange(tag)), row.distribute) << row.state << " tag " << tag;
        EXPECT_EQ(commands.isEnabled(arrange(8)), row.tidy) << row.state;
        for (int tag = 0; tag < 4; ++tag) EXPECT_EQ(commands.isEnabled(restack(tag)), row.restacks[tag]) << row.state << " restack " << tag;
        for (const char* name : canvasCommands) EXPECT_TRUE(commands.isEnabled(name)) << row.state << " " << name;
        EXPECT_FALSE(commands.isEnabled("refreshSelectedScreenshots")) << "web pages carry no capture recipe";
        EXPECT_FALSE(commands.isEnabled("refreshAllScreenshots"));
    }
    // actionName() builds a name for a tag that has no command, and the lookup then answers false
    // instead of failing. Activating it fails in both groups as well.
    EXPECT_FALSE(commands.isEnabled(arrange(9))) << "no command has tag 9";
    EXPECT_FALSE(activate(controller, arrange(9)));
}

TEST_F(WindowCommandsTest, ATextFieldASheetOrTheCatalogueTurnTheCanvasCommandsOff) {
    auto& controller = open(fiveFrames());
    WindowCommands& commands = controller.commands();
    controller.canvasHost().setFrameSelection({"a", "b", "c"});
    const std::string arrangeLeft = WindowCommands::actionName("arrangeFrames", 0);
    ASSERT_TRUE(commands.isEnabled(arrangeLeft));

    struct Expectation {
        bool canvas;
        bool modes;  // Flow and Library
    };
    // validate() brings the enabled states up to date before they are read, so each call checks
    // the rule for the window's present state and does not depend on when the window would refresh
    // them itself. The two pane toggles are expected on in each state, even under a sheet.
    auto check = [&](const char* state, Expectation expected) {
        commands.validate();
        for (const char* name : canvasCommands) EXPECT_EQ(commands.isEnabled(name), expected.canvas) << state << " " << name;
        EXPECT_EQ(commands.isEnabled(arrangeLeft), expected.canvas) << state;
        EXPECT_EQ(commands.isEnabled(WindowCommands::actionName("restackFrames", 1)), expected.canvas) << state;
        EXPECT_EQ(commands.isEnabled("showFlowMode"), expected.modes) << state;
        EXPECT_EQ(commands.isEnabled("showLibraryMode"), expected.modes) << state;
        EXPECT_TRUE(commands.isEnabled("toggleFramesSidebar")) << state;
        EXPECT_TRUE(commands.isEnabled("toggleCommentsPanel")) << state;
    };

    // A text field editing: the project's name field.
    controller.beginTitleEdit();
    // The next check means something only if the name field really has the keyboard, so the test
    // stops here if it does not.
    ASSERT_TRUE(controller.keyboardFocusIsEditor());
    check("name field editing", {false, true});
    const Point before = origin("a");
    activate(controller, arrangeLeft);  // a disabled command does not run
    EXPECT_EQ(origin("a").x, before.x);
    controller.cancelTitleEdit();
    check("name field done", {true, true});

    // A sheet attached to the window.
    Sheets::shared().beginSheet(controller.window(), AlertSpec{}, [](AlertResponse) {});
    // A sheet also turns off switching between Flow and Library, which the name field leaves on.
    check("sheet open", {false, false});
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    // The answer alone is not enough: the main loop has to run until the sheet has left the
    // window, or the next check could still see it attached.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !Sheets::shared().hasAttachedSheet(controller.window()); }));
    check("sheet closed", {true, true});

    // The component catalogue on screen.
    controller.showComponentCatalogue();
    // Flow and Library stay on here, as Flow is the way back to the canvas. The check mark moves
    // between the two with the view.
    check("catalogue shown", {false, true});
    EXPECT_EQ(commands.checkState("showLibraryMode"), true);
    EXPECT_EQ(commands.checkState("showFlowMode"), false);
    controller.showFlow();
    check("flow again", {true, true});
    EXPECT_EQ(commands.checkState("showLibraryMode"), false);
    EXPECT_EQ(commands.checkState("showFlowMode"), true);
}

// Select, Hand and comment mode exclude one another: turning one on clears the check marks of the
// others. The test goes from Select to Hand, to comments and back to Select, which also shows that
// choosing Select leaves comment mode.
TEST_F(WindowCommandsTest, ToolStatesAndPaneTitlesFollowTheWindow) {
    auto& controller = open(fiveFrames());
    WindowCommands& commands = controller.commands();
    EXPECT_EQ(commands.checkState("selectCursorTool"), true);
    EXPECT_EQ(commands.checkState("selectHandTool"), false);
    ASSERT_TRUE(activate(controller, "selectHandTool"));
    EXPECT_TRUE(controller.canvasHost().panLocked());
    EXPECT_EQ(commands.checkState("selectHandTool"), true);
    EXPECT_EQ(commands.checkState("selectCursorTool"), false);
    ASSERT_TRUE(activate(controller, "toggleCommentMode"));
    EXPECT_EQ(commands.checkState("toggleCommentMode"), true);
    EXPECT_EQ(commands.checkState("selectHandTool"), false) << "neither Select nor Hand in comment mode";
    EXPECT_EQ(commands.checkState("selectCursorTool"), false);
    ASSERT_TRUE(activate(controller, "selectCursorTool"));
    EXPECT_EQ(commands.checkState("toggleCommentMode"), false);
    EXPECT_EQ(commands.checkState("selectCursorTool"), true);

    // Each title names what the next activation would do. A new window therefore reads "Hide
    // Sidebar" with the sidebar on screen and "Show Comments" with the panel closed, and each
    // toggle flips its own title.
    EXPECT_EQ(commands.sidebarTitle(), "Hide Sidebar");
    EXPECT_EQ(commands.commentsTitle(), "Show Comments");
    ASSERT_TRUE(activate(controller, "toggleFramesSidebar"));
    ASSERT_TRUE(activate(controller, "toggleCommentsPanel"));
    EXPECT_EQ(commands.sidebarTitle(), "Show Sidebar");
    EXPECT_EQ(commands.commentsTitle(), "Hide Comments");
}

TEST_F(WindowCommandsTest, TheWindowHoldsTheCanvasCommandsAndItsOwnFollowTheirRules) {
    auto& controller = open(fiveFrames());
    GtkWidget* window = GTK_WIDGET(controller.window().gobj());
    const double scale = store().viewport().scale;
    // GTK resolves an action name from the given widget up through its parents, never down to its
    // children. Starting at the window, this finds the canvas's action only if the canvas group is
    // installed on the window itself.
    ASSERT_TRUE(gtk_widget_activate_action(window, "canvas.zoomInCanvas", nullptr)) << "the canvas's group is the window's";
    EXPECT_GT(store().viewport().scale, scale);

    // A window command that is a canvas command is enabled by the canvas's rule: Bring to Front
    // for the front-most frame has nothing to do, in the canvas and in the window alike.
    const std::string bringToFront = WindowCommands::actionName("restackFrames", 2);
    controller.canvasHost().setFrameSelection({"a"});
    EXPECT_FALSE(controller.canvasHost().actions().isEnabled(bringToFront));
    EXPECT_FALSE(controller.commands().isEnabled(bringToFront));
    controller.canvasHost().setFrameSelection({"c"});
    EXPECT_TRUE(controller.canvasHost().actions().isEnabled(bringToFront));
    EXPECT_TRUE(controller.commands().isEnabled(bringToFront));
    // Goes through the window's action, and the store's order proves the move: its first frame is
    // the front-most.
    ASSERT_TRUE(activate(controller, bringToFront));
    EXPECT_EQ(store().frames().front().id, "c");
}

TEST_F(WindowCommandsTest, ArrangingFiveFramesThroughTheWindowCommandsGivesEachPositionAsOneUndoStep) {
    auto& controller = open(fiveFrames());
    controller.canvasHost().setFrameSelection({"e", "c", "a", "d", "b"});  // any order: the store's order counts
    struct Row {
        int tag;
        // Compared with the name of the undo step as well as used in failure messages, so it has
        // to match the command's title exactly.
        const char* title;
        std::map<std::string, Point> expected;
    };
    // Centres come from the box's middle at x 500 and y 300: b is 200 wide, so its x is 500 - 100
    // = 400. Distributing keeps the outer frames and evens the gaps. Across, the widths add up to
    // 550, leaving 450 for four gaps of 112.5, so c starts at 212.5, b at 425 and d at 737.5.
    // Down, 600 - 550 leaves four gaps of 12.5, so d starts at 112.5, b at 175 and e at 287.5.
    const Row rows[] = {
        {0, "Align Left", {{"a", {0, 0}}, {"b", {0, 50}}, {"c", {0, 400}}, {"d", {0, 10}}, {"e", {0, 300}}}},
        {1, "Align Horizontal Centers", {{"a", {450, 0}}, {"b", {400, 50}}, {"c", {450, 400}}, {"d", {475, 10}}, {"e", {450, 300}}}},
        {2, "Align Right", {{"a", {900, 0}}, {"b", {800, 50}}, {"c", {900, 400}}, {"d", {950, 10}}, {"e", {900, 300}}}},
        {3, "Align Top", {{"a", {0, 0}}, {"b", {300, 0}}, {"c", {150, 0}}, {"d", {600, 0}}, {"e", {900, 0}}}},
        {4, "Align Vertical Centers", {{"a", {0, 250}}, {"b", {300, 250}}, {"c", {150, 200}}, {"d", {600, 275}}, {"e", {900, 250}}}},
        {5, "Align Bottom", {{"a", {0, 500}}, {"b", {300, 500}}, {"c", {150, 400}}, {"d", {600, 550}}, {"e", {900, 500}}}},
        {6, "Distribute Horizontally", {{"a", {0, 0}}, {"b", {425, 50}}, {"c", {212.5, 400}}, {"d", {737.5, 10}}, {"e", {900, 300}}}},
        {7, "Distribute Vertically", {{"a", {0, 0}}, {"b", {300, 175}}, {"c", {150, 400}}, {"d", {600, 112.5}}, {"e", {900, 287.5}}}},
    };
    UndoManager& undo = document->undoManager();
    for (const Row& row : rows) {
        // Counted afresh for each row, so the check is that this one command adds exactly one step
        // however many frames it moves.
        const std::size_t steps = undo.undoCount();
        ASSERT_TRUE(activate(controller, WindowCommands::actionName("arrangeFrames", row.tag))) << row.title;
        for (const auto& [id, point] : row.expected) {
            EXPECT_DOUBLE_EQ(origin(id).x, point.x) << row.title << " " << id;
            EXPECT_DOUBLE_EQ(origin(id).y, point.y) << row.title << " " << id;
        }
        EXPECT_EQ(undo.undoCount(), steps + 1) << row.title;
        EXPECT_EQ(undo.undoActionName(), row.title);
        // Also resets the layout for the next row. Without it, Align Right would start from frames
        // already moved to x 0 and the table's numbers would no longer hold.
        undo.undo();
        for (const auto& frame : fiveFrames()) EXPECT_EQ(origin(frame.id), (Point{frame.x, frame.y})) << row.title << " undone";
    }

    // Aligning frames that are already aligned changes nothing and records nothing.
    ASSERT_TRUE(activate(controller, WindowCommands::actionName("arrangeFrames", 0)));
    // Read after the first Align Left, which does move frames. The second one still activates,
    // because the command stays enabled, but it leaves the count as it was.
    const std::size_t steps = undo.undoCount();
    ASSERT_TRUE(activate(controller, WindowCommands::actionName("arrangeFrames", 0)));
    EXPECT_EQ(undo.undoCount(), steps);

    // Tidy Up with one frame selected arranges every frame of the project.
    undo.undo();
    controller.canvasHost().setFrameSelection({"a"});
    // Computed before the command runs, from the layout the command will see. The numbers come
    // from the layout function itself, so this checks that the command applies it to the whole
    // project, not that the layout is a particular one.
    const auto expected = positions(FrameArrangement::tidyUp, store().frames());
    ASSERT_TRUE(activate(controller, WindowCommands::actionName("arrangeFrames", 8)));
    for (const auto& [id, point] : expected) EXPECT_EQ(origin(id), point) << id;
    EXPECT_EQ(undo.undoActionName(), "Tidy Up");
}

TEST_F(WindowCommandsTest, TheArrangementBarArrangesAndShowsOnlyWhatCanAct) {
    auto& controller = open(fiveFrames());
    CanvasHost& canvas = controller.canvasHost();
    ArrangementBar& bar = canvas.arrangementBar();
    canvas.setFrameSelection({"a"});
    EXPECT_FALSE(bar.get_visible()) << "one frame selected";
    canvas.setFrameSelection({"a", "b"});
    ASSERT_TRUE(bar.get_visible());
    // A button's index is its arrange tag, so 6 and 7 are the two distribute buttons. They are
    // hidden with two frames selected, and their separator goes with them.
    for (std::size_t index = 0; index < 9; ++index) {
        EXPECT_EQ(bar.arrangementButton(index)->get_visible(), index != 6 && index != 7) << index;
        EXPECT_EQ(std::string(bar.arrangementButton(index)->get_name()), "canvas.arrange." + std::to_string(index));
    }
    EXPECT_FALSE(bar.distributeSeparator().get_visible());
    EXPECT_FALSE(bar.batchCaptureButton().get_visible()) << "web pages carry no capture recipe";
    EXPECT_EQ(std::string(bar.arrangementButton(0)->get_tooltip_text()), "Align Left  Alt+A");
    EXPECT_EQ(std::string(bar.arrangementButton(6)->get_tooltip_text()), "Distribute Horizontally  Alt+Shift+H");
    EXPECT_EQ(std::string(bar.createSectionButton().get_tooltip_text()), "Create Section  Shift+S");
    EXPECT_EQ(std::string(bar.createSectionButton().get_name()), "canvas.arrange.section");
    EXPECT_EQ(std::string(bar.batchCaptureButton().get_name()), "canvas.capture.batch");

    canvas.setFrameSelection({"a", "b", "c", "d", "e"});
    EXPECT_TRUE(bar.arrangementButton(6)->get_visible());
    EXPECT_TRUE(bar.arrangementButton(7)->get_visible());
    EXPECT_TRUE(bar.distributeSeparator().get_visible());
    UndoManager& undo = document->undoManager();
    const std::size_t steps = undo.undoCount();
    bar.arrangementButton(6)->activate();  // Distribute Horizontally (a button reports its click a moment later)
    // Waits on the undo count because the click has not taken effect when activate() returns.
    // Reading the positions at once would give the old ones.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return undo.undoCount() == steps + 1; }));
    EXPECT_EQ(origin("b"), (Point{425, 50}));
    EXPECT_EQ(origin("c"), (Point{212.5, 400}));
    EXPECT_EQ(undo.undoCount(), steps + 1);
    EXPECT_EQ(undo.undoActionName(), "Distribute Horizontally");
    // Acts on the layout that Distribute Horizontally left: d keeps its x of 737.5 and gets y 600
    // - 50 = 550.
    bar.arrangementButton(5)->activate();  // Align Bottom
    ASSERT_TRUE(test::runMainLoopUntil([&] { return undo.undoCount() == steps + 2; }));
    EXPECT_EQ(origin("d"), (Point{737.5, 550}));
    EXPECT_EQ(undo.undoCount(), steps + 2);
    EXPECT_EQ(undo.undoActionName(), "Align Bottom");
    // Calls the bar's handler directly, since no button carries a tag of 9 or -1.
    canvas.arrangement().arrangeFromToolbar(9);
    canvas.arrangement().arrangeFromToolbar(-1);
    EXPECT_EQ(undo.undoCount(), steps + 2) << "a tag outside 0 to 8 does nothing";

    // A selected image frame with a capture recipe shows the batch-capture button.
    FrameModel device = test::imageFrame("f", test::pngDataURL(), 1200, 0);
    // The recipe lives in the frame's extras as plain JSON, here with no steps, and is read back
    // through simulatorCapture().
    device.extras["simulatorCapture"] = JSONValue::object({{"platform", "ios"}, {"deviceID", "D"}, {"deviceName", "Phone"},
                                                          {"appBundleID", ""}, {"restartApp", false},
                                                          {"steps", JSONValue::array()}});
    ASSERT_TRUE(store().createFrame(device));
    canvas.setFrameSelection({"a", "f"});
    // The expected value is asked of the frame: the button shows exactly when f's extras read as a
    // recipe. The other selected frame, a, is a web page without one, so the result rests on f.
    EXPECT_EQ(bar.batchCaptureButton().get_visible(), store().frame("f")->simulatorCapture().has_value());
}

TEST_F(WindowCommandsTest, RestackCommandsMoveTheSelectionAndNameTheirStep) {
    auto& controller = open(fiveFrames());
    CanvasHost& canvas = controller.canvasHost();
    // Reads the ids in store order, front-most first.
    auto order = [&] {
        std::vector<std::string> ids;
        for (const auto& frame : store().frames()) ids.push_back(frame.id);
        return ids;
    };
    using V = std::vector<std::string>;
    canvas.setFrameSelection({"d"});
    struct Row {
        int tag;
        const char* name;
        V after;
    };
    // The rows build on one another, with no undo between them, so their order matters. From a, b,
    // c, d, e, Bring Forward moves d past c, Bring to Front puts it first, Send Backward drops it
    // behind a, and Send to Back puts it after e.
    const Row rows[] = {
        {0, "Bring Forward", {"a", "b", "d", "c", "e"}},
        {2, "Bring to Front", {"d", "a", "b", "c", "e"}},
        {1, "Send Backward", {"a", "d", "b", "c", "e"}},
        {3, "Send to Back", {"a", "b", "c", "e", "d"}},
    };
    UndoManager& undo = document->undoManager();
    for (const Row& row : rows) {
        ASSERT_TRUE(activate(controller, WindowCommands::actionName("restackFrames", row.tag))) << row.name;
        EXPECT_EQ(order(), row.after) << row.name;
        EXPECT_EQ(undo.undoActionName(), row.name);
    }
    // At the back already: Send to Back and Send Backward are disabled and do nothing.
    EXPECT_FALSE(controller.commands().isEnabled(WindowCommands::actionName("restackFrames", 3)));
    EXPECT_FALSE(controller.commands().isEnabled(WindowCommands::actionName("restackFrames", 1)));
    const std::size_t steps = undo.undoCount();
    // Asked of the canvas's own actions, which refuse a disabled command and report false.
    EXPECT_FALSE(canvas.actions().activate(WindowCommands::actionName("restackFrames", 3)));
    EXPECT_EQ(undo.undoCount(), steps);
    // Takes back just the last step, Send to Back, so d returns to its place behind a and not to
    // where the test began.
    undo.undo();
    EXPECT_EQ(order(), (V{"a", "d", "b", "c", "e"}));
}

TEST_F(WindowCommandsTest, DeleteRemovesTheSelectedFramesAsOneUndoStep) {
    auto& controller = open(fiveFrames());
    CanvasHost& canvas = controller.canvasHost();
    // With an empty selection the call reports false and removes nothing.
    EXPECT_FALSE(canvas.frameCommands().deleteSelection()) << "nothing selected";
    canvas.setFrameSelection({"b", "d", "e"});
    ASSERT_TRUE(canvas.frameCommands().deleteSelection());
    EXPECT_EQ(store().frames().size(), 2u);
    // Deleted ids must also leave the selection, or later commands would work on frames the store
    // no longer has.
    EXPECT_TRUE(canvas.selection().frameIDs().empty());
    EXPECT_EQ(document->undoManager().undoActionName(), "Delete Frames");
    // A single undo brings back all three frames, which shows that they were removed as one step.
    document->undoManager().undo();
    EXPECT_EQ(store().frames().size(), 5u);

    // Closing one frame is its own step and keeps the rest of the selection.
    canvas.setFrameSelection({"a", "c"});
    // c is there again because of the undo above. Closing it takes its id out of the selection and
    // leaves a selected.
    canvas.frameCommands().close("c");
    EXPECT_EQ(canvas.selection().frameIDs(), (std::vector<std::string>{"a"}));
    EXPECT_FALSE(store().frame("c"));
    canvas.frameCommands().close("e");
    EXPECT_EQ(canvas.selection().frameIDs(), (std::vector<std::string>{"a"})) << "closing an unselected frame";
}

namespace {
// A PNG of width × height pixels as a data address (a noisy picture, so it does not compress to
// nothing).
std::string pictureDataURL(int width, int height) {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    // Rows may be padded, so a row starts at y * stride and not at y * width * 3.
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    // A fixed seed gives the same picture on each run.
    std::uint32_t state = 12345;
    for (int y = 0; y < height; ++y) {
        // Counts bytes, not pixels: three channels of eight bits each, with no alpha.
        for (int x = 0; x < width * 3; ++x) {
            state = state * 1664525u + 1013904223u;
            // The unsigned arithmetic wraps at 32 bits. The top byte is used because the low bits
            // of such a generator repeat after a short period and would compress well.
            pixels[y * stride + x] = static_cast<guchar>(state >> 24);
        }
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    // The size is passed because PNG data contains zero bytes. The string holds its own copy, so
    // the buffer GdkPixbuf allocated can be freed straight after.
    std::string url = DataURL::make("image/png", std::string(buffer, size));
    g_free(buffer);
    return url;
}
} // namespace

TEST_F(WindowCommandsTest, ReduceImageSizesSaysWhenThereIsNothingToReduce) {
    auto& controller = open({webFrame("a", "https://a.test")});
    controller.commands().reduceImageSizes();
    // Read without running the main loop: with no images to measure, the alert is requested before
    // reduceImageSizes() returns.
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::sheet);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "No Images to Reduce");
    EXPECT_EQ(sheets.requests()[0].spec.informativeText, "This project has no screenshots or image frames.");
    EXPECT_TRUE(sheets.requests()[0].spec.buttons.empty()) << "the standard single button";
}

TEST_F(WindowCommandsTest, ReduceImageSizesCountsDistinctImagesThatAreAlreadyCompact) {
    const std::string small = test::pngDataURL();
    // The same picture is used three times, by two frames and one comment, and is expected to
    // count once, hence "All 1 images" below.
    auto& controller = open({test::imageFrame("a", small), test::imageFrame("b", small, 500)},
                            {test::comment("n1", "a", "note", small)});
    controller.commands().reduceImageSizes();
    // Images are checked in the background of the main loop, so the alert comes later here, unlike
    // in a project without images.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }, 30s));
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Images Are Already Compact");
    EXPECT_EQ(sheets.requests()[0].spec.informativeText, "All 1 images are already within 2048 px; nothing to reduce.");
}

TEST_F(WindowCommandsTest, ReduceImageSizesShrinksLargeImagesInOneUndoStepOnReduce) {
    // 3000 pixels wide is over the limit of 2048, though 200 high is not: one side is enough. The
    // small picture stays as it is, which gives "1 of 2" in the alert.
    const std::string large = pictureDataURL(3000, 200);
    const std::string small = test::pngDataURL();
    auto& controller = open({test::imageFrame("a", large, 0, 0, 400, 300), test::imageFrame("b", small, 500)});
    // Set before the command starts, so that the answer is ready when the alert appears.
    sheets.script(alertFirstButtonReturn);  // Reduce
    controller.commands().reduceImageSizes();
    // The toast is the canvas host's last child, above the rest. It is read before the main loop
    // runs, while the check is still under way.
    auto* toast = dynamic_cast<ToastView*>(controller.canvasHost().get_last_child());
    ASSERT_TRUE(toast);
    EXPECT_EQ(toast->message(), "Checking image sizes\u2026");
    // Waits for the answer as well as the alert, since the frame is read below as Reduce leaves
    // it. The empty() test comes first so that requests()[0] is not touched before it exists.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty() && sheets.requests()[0].response; }, 60s));
    const AlertSpec& spec = sheets.requests()[0].spec;
    EXPECT_EQ(spec.messageText, "Reduce 1 of 2 Images?");
    // The sizes before and after depend on the compression, so just the fixed text around them and
    // the arrow between them are compared.
    EXPECT_TRUE(spec.informativeText.starts_with("Images larger than 2048 px are scaled down and re-compressed: "))
        << spec.informativeText;
    EXPECT_NE(spec.informativeText.find(" \u2192 "), std::string::npos);
    EXPECT_TRUE(spec.informativeText.ends_with(". That is still more detail than coding agents read. Frames keep their size "
                                               "on the canvas. You can undo this until you close the project."));
    ASSERT_EQ(spec.buttons.size(), 2u);
    EXPECT_EQ(spec.buttons[0].title, "Reduce");
    EXPECT_EQ(spec.buttons[1].title, "Cancel");

    // asString() gives a pointer, which is checked before use because it is null when the value is
    // not a string.
    const std::string* now = store().frame("a")->extras.at("imgUrl").asString();
    ASSERT_TRUE(now);
    EXPECT_LT(now->size(), large.size());
    EXPECT_EQ(store().frame("a")->w, 400) << "frames keep their size on the canvas";
    EXPECT_EQ(store().frame("a")->h, 300);
    EXPECT_EQ(document->undoManager().undoActionName(), "Reduce Image Sizes");
    document->undoManager().undo();
    // Undo must bring back the very same data address, not a picture compressed a second time.
    EXPECT_EQ(*store().frame("a")->extras.at("imgUrl").asString(), large);
}

// The frames sidebar in a real project window under Xvfb: what it lists and how rows are named,
// clicks that select and bring a frame into view, the reorder drag with one undo step, renames
// and moves reaching (or not reaching) the rows, sections, and the web source row with its menu.

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "layers/ArrangementBar.hpp"
#include "layers/FramesSidebar.hpp"
#include "look/VTTheme.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Task.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

// Each row's widget name holds its kind and its id, as in "vantora.framesSidebar.row.cart" or
// "vantora.framesSidebar.section." plus a section id. Comparing this one vector therefore checks
// which rows exist, what kind they are and their order from top to bottom.
std::vector<std::string> rowNames(const FramesSidebar& sidebar) {
    std::vector<std::string> names;
    for (Gtk::Widget* row : sidebar.rows()) names.push_back(row->get_name());
    return names;
}

// A sidebar alone in `window`, shown at 280 × `height` points.
FramesSidebar& sidebarInWindow(Gtk::Window& window, int height) {
    // A managed widget belongs to its parent once it is set as the child, so the returned
    // reference lives no longer than `window`. Presenting does not yet give the sidebar a size;
    // that comes with turns of the main loop, hence the wait for a width. EXPECT is used because
    // ASSERT cannot return from a function with a result.
    auto* sidebar = Gtk::make_managed<FramesSidebar>();
    window.set_default_size(280, height);
    window.set_child(*sidebar);
    window.present();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return sidebar->get_width() > 0; }));
    return *sidebar;
}

// Reads the order from the store, not from the rows, so a drag test can tell a real reorder from
// one that merely looks right in the sidebar. Frames hidden by a collapsed section are included
// here, unlike in rowNames().
std::vector<std::string> frameOrder(VantoraDocument& document) {
    std::vector<std::string> ids;
    for (const auto& frame : document.workspace().frames()) ids.push_back(frame.id);
    return ids;
}

// Opens real project windows from files written to a temporary folder. A test changes the
// document's workspace or sends X input, then checks the sidebar, the canvas selection and the
// undo manager of that same window against each other.
class FramesSidebarTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Real pointer input needs an X server of the process's own.
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        Document::setAutosaveDelay(20ms);
    }

    // Goes through a project file on disk, so the sidebar gets its frames the way it does for an
    // opened document. The predicate holds the return back until the sidebar has a width, which
    // pointer positions depend on. A failed opening is recorded here without ending the test, so
    // callers assert the returned pointer before using it.
    std::shared_ptr<VantoraDocument> open(const std::vector<FrameModel>& frames, const std::string& file = "Sidebar.vantora") {
        const fs::path path = test::writeProject(tmp.path(), file, test::payload(frames, {}, {}, "Sidebar"));
        auto opened = test::openProjectWindow(path, [](DocumentWindowController& controller) {
            return controller.splitViewController().sidebarVC().sidebar().get_width() > 0;
        });
        EXPECT_TRUE(opened);
        return opened.document;
    }
    // Looks at the first window controller only; these tests open one window per document. With no
    // controller at(0) throws, and with another controller type the reference cast throws
    // std::bad_cast, so a wrong setup ends the test instead of handing on a null pointer.
    static DocumentWindowController& controllerOf(VantoraDocument& document) {
        return dynamic_cast<DocumentWindowController&>(*document.windowControllers().at(0));
    }
    static FramesSidebar& sidebarOf(VantoraDocument& document) {
        return controllerOf(document).splitViewController().sidebarVC().sidebar();
    }

    // Must stay declared before `tmp`: members are initialised in declaration order and `tmp` is a
    // reference into the folder that `env` holds.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
};

} // namespace

TEST_F(FramesSidebarTest, ListsFramesAndSectionsInStoreOrderWithTheirTextsAndNames) {
    // The label is emptied on purpose, to reach the "(untitled)" text further down. The image
    // stands third in the store, between cart and pay, so it also shows that creating a section
    // gathers frames that are not neighbours in the store.
    FrameModel image = test::imageFrame("shot", test::pngDataURL(), 3000, 0);
    image.label = "";
    FrameModel repo = webFrame("repo", "vt-github://owner/site/index.html", 3000, 900, 800, 600);
    auto document = open({webFrame("home", "https://a.test", 0, 0, 400, 300), webFrame("cart", "https://a.test/cart", 0, 2000, 400, 300),
                          image, webFrame("pay", "https://a.test/pay", 600, 2000, 400, 300), repo});
    ASSERT_TRUE(document);
    FramesSidebar& sidebar = sidebarOf(*document);
    EXPECT_EQ(sidebar.get_name(), "vantora.framesSidebar");
    EXPECT_FALSE(sidebar.emptyLabel().get_visible());
    // Rows follow the store and not the canvas: pay at (600, 2000) comes after shot at (3000, 0)
    // because it was added later.
    EXPECT_EQ(rowNames(sidebar), (std::vector<std::string>{"vantora.framesSidebar.row.home", "vantora.framesSidebar.row.cart",
                                                          "vantora.framesSidebar.row.shot", "vantora.framesSidebar.row.pay",
                                                          "vantora.framesSidebar.row.repo"}));

    // The rectangle spans x -50 to 1150 and y 1900 to 2500. Cart (0 to 400, 2000 to 2300) and pay
    // (600 to 1000, same height) lie inside; home ends at y 300 and the other two start at x 3000.
    // Cart is the second frame, so the section takes the second place and pay moves up past shot.
    const auto section = document->workspace().createSection("Checkout", Rect{-50, 1900, 1200, 600});
    ASSERT_TRUE(section);
    // Read straight after createSection(), with no turn of the main loop between: a store change
    // has to reach the rows before the call returns.
    EXPECT_EQ(rowNames(sidebar),
              (std::vector<std::string>{"vantora.framesSidebar.row.home", "vantora.framesSidebar.section." + section->id,
                                        "vantora.framesSidebar.row.cart", "vantora.framesSidebar.row.pay",
                                        "vantora.framesSidebar.row.shot", "vantora.framesSidebar.row.repo"}))
        << "the section stands at its first frame, its frames below it";

    FramesSidebarRow* cart = sidebar.frameRow("cart");
    ASSERT_NE(cart, nullptr);
    EXPECT_TRUE(cart->isSourceChild()) << "frames of a section are indented";
    EXPECT_EQ(cart->kindIcon().get_margin_start(), 28);
    EXPECT_EQ(sidebar.frameRow("home")->kindIcon().get_margin_start(), 10);
    EXPECT_EQ(cart->labelField().get_text().raw(), "cart");
    EXPECT_EQ(sidebar.frameRow("shot")->labelField().get_text().raw(), "(untitled)");
    EXPECT_EQ(sidebar.frameRow("shot")->kindIcon().get_tooltip_text().raw(), "Image");
    // Repo comes from the same webFrame() helper as cart, so the icon's kind has to be told from
    // the vt-github address.
    EXPECT_EQ(sidebar.frameRow("repo")->kindIcon().get_tooltip_text().raw(), "GitHub");
    EXPECT_EQ(cart->kindIcon().get_tooltip_text().raw(), "Web");
    EXPECT_EQ(cart->get_height(), 28);

    FramesSidebarSectionRow* row = sidebar.sectionRow(section->id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->nameLabel().get_text().raw(), "Checkout");
    EXPECT_EQ(row->countLabel().get_text().raw(), "2");
    EXPECT_EQ(gtk_accessible_get_accessible_role(GTK_ACCESSIBLE(row->gobj())), GTK_ACCESSIBLE_ROLE_GROUP);
    // GTK's check returns null when the property has the expected value and a string describing
    // the actual value otherwise, which is why success is compared with nullptr.
    EXPECT_EQ(gtk_test_accessible_check_property(GTK_ACCESSIBLE(row->gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                                 "Section Checkout, 2 frames"),
              nullptr);

    // Marking the reference frame stars it.
    document->workspace().setSectionReference(section->id, std::string("pay"));
    // The row is looked up again by its id, since a changed text can replace the row widget; a
    // pointer taken before the change may no longer be the row on show.
    EXPECT_EQ(sidebar.frameRow("pay")->labelField().get_text().raw(), "\u2605 pay \u00B7 Reference");

    const fs::path file = test::renderOutputDir() / "frames-sidebar.png";
    // Selecting cart puts a highlighted row into the picture. The repaint has to come first, or
    // the picture could still show the state before the selection.
    controllerOf(*document).canvasHost().setFrameSelection({"cart"});
    EXPECT_TRUE(test::waitForRepaint(sidebar));
    ASSERT_TRUE(test::renderWidgetToPng(sidebar, file)) << file;
}

TEST_F(FramesSidebarTest, AProjectWithoutFramesShowsTheEmptyLabelOnly) {
    auto document = open({}, "Empty.vantora");
    ASSERT_TRUE(document);
    FramesSidebar& sidebar = sidebarOf(*document);
    EXPECT_TRUE(sidebar.rows().empty());
    EXPECT_TRUE(sidebar.emptyLabel().get_visible());
    EXPECT_EQ(sidebar.emptyLabel().get_text().raw(), "No frames yet");

    // This map has a base URL but no web source, and that is enough for a source row: its name and
    // address then come from the map itself. The row also counts as content, so the empty label
    // goes although there is still no frame.
    ProjectMapSnapshot map;
    map.name = "Shop";
    map.baseURL = "http://localhost:3000";
    document->workspace().setProjectMap(map);
    EXPECT_FALSE(sidebar.emptyLabel().get_visible()) << "a project map shows its source row";
    ASSERT_EQ(sidebar.rows().size(), 1u);
    ASSERT_NE(sidebar.sourceRow(), nullptr);
    EXPECT_EQ(sidebar.sourceRow()->nameLabel().get_text().raw(), "Shop");
    EXPECT_EQ(sidebar.sourceRow()->addressLabel().get_text().raw(), "http://localhost:3000");
}

TEST_F(FramesSidebarTest, ClickingARowSelectsTheFrameAndCentresItsCard) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    auto document = open({webFrame("a", "https://a.test", 0, 0, 400, 300), webFrame("b", "https://b.test", 3000, 1500, 390, 844)});
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    FramesSidebar& sidebar = sidebarOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    // Half scale makes the later check meaningful: a click that reset the scale, or computed the
    // pan as if the scale were 1, would be noticed.
    ViewportModel viewport;
    viewport.scale = 0.5;
    document->workspace().setViewport(viewport);
    input.focusWindow(controller.window());

    FramesSidebarRow* row = sidebar.frameRow("b");
    ASSERT_NE(row, nullptr);
    // 14 is half of a row's 28 points, and 40 lies to the right of the 10-point icon margin, so
    // the click lands well inside the row.
    input.click(*row, 40, 14);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.selection().primaryFrameID() == std::optional<std::string>("b"); }));
    EXPECT_TRUE(row->highlighted());
    EXPECT_FALSE(sidebar.frameRow("a")->highlighted());
    // A canvas position is pan + scale * world. The card is 2 points wider and 35 taller than the
    // frame's 390 × 844, hence 392 and 879. Its centre is (3196, 1939.5), or (1598, 969.75) at
    // half scale; on a canvas 800 points wide panX must be 400 - 1598 = -1198. There is no
    // separate wait, so the pan has to be in place once the selection is.
    const ViewportModel& now = document->workspace().viewport();
    EXPECT_EQ(now.scale, 0.5) << "the scale is kept";
    // The centre of b's card (3000 + 392 / 2, 1500 + 879 / 2) lies at the canvas's centre.
    EXPECT_NEAR(now.panX + 0.5 * (3000 + 392 / 2.0), canvas.get_width() / 2.0, 0.01);
    EXPECT_NEAR(now.panY + 0.5 * (1500 + 879 / 2.0), canvas.get_height() / 2.0, 0.01);
    EXPECT_TRUE(canvas.has_focus()) << "the canvas takes the keyboard";
    // The one render is the one from opening the project. This also is what keeps `row` usable
    // after the click: the highlight is changed on the existing widget.
    EXPECT_EQ(sidebar.renderCount(), 1u) << "selection and viewport changes build no rows";
}

TEST_F(FramesSidebarTest, ARowClickAfterArrangingAMarqueeSelectionSelectsThatFrameAloneAndCentresIt) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    auto document = open({webFrame("a", "https://a.test", 0, 0, 300, 200), webFrame("b", "https://b.test", 420, 60, 300, 200),
                          webFrame("c", "https://c.test", 120, 330, 300, 200), webFrame("far", "https://d.test", 2600, 1800, 300, 200)});
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    FramesSidebar& sidebar = sidebarOf(*document);
    CanvasHost& canvas = controller.canvasHost();
    // With this scale and pan a world x lands at 40 + 0.5 * x, and y likewise. Frame a covers 40
    // to 190 across, b 250 to 400, and c reaches down to 305, or about 323 with the card's extra
    // height. The drag from (10, 370) to (420, 10) encloses the three, starts on empty canvas, and
    // leaves out far, which begins at (1340, 940).
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 40;
    viewport.panY = 40;
    document->workspace().setViewport(viewport);
    input.focusWindow(controller.window());
    ASSERT_TRUE(test::waitForRepaint(controller.window()));

    // A marquee around a, b and c, then Tidy Up from the arrangement bar.
    input.moveTo(canvas, 10, 370);
    input.press();
    // The stop halfway gives the canvas a motion inside the drag before the last corner, as a hand
    // would, rather than a single jump from press to release.
    input.moveTo(canvas, 200, 200);
    input.moveTo(canvas, 420, 10);
    input.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.selection().frameIDs().size() == 3; }));
    Gtk::Button* tidy = canvas.arrangementBar().arrangementButton(8);
    ASSERT_NE(tidy, nullptr);
    // Being mapped is not enough: the click below aims at half the button's size, and with a width
    // of zero that would be its corner.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tidy->get_mapped() && tidy->get_width() > 0; }));
    input.click(*tidy, tidy->get_width() / 2.0, tidy->get_height() / 2.0);
    // The undo name appears once the arrangement is in the document, so this wait keeps the row
    // click from running into the middle of it.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->undoManager().undoActionName() == "Tidy Up"; }));

    // One click on b's row: b alone is selected and its card comes to the canvas's centre.
    FramesSidebarRow* row = sidebar.frameRow("b");
    ASSERT_NE(row, nullptr);
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    input.click(*row, 40, 14);
    // The whole list is compared because b is already among the three selected frames. Asking
    // merely whether b is selected would be true before the click had any effect.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.selection().frameIDs() == std::vector<std::string>{"b"}; }))
        << canvas.selection().frameIDs().size() << " selected";
    // The position is read after Tidy Up, which may have moved b; the numbers given to open() can
    // no longer be relied on. The 2 and 35 below are again what the card adds to the frame's width
    // and height.
    const FrameModel b = *document->workspace().frame("b");
    const ViewportModel& now = document->workspace().viewport();
    EXPECT_NEAR(now.panX + 0.5 * (b.x + (b.w + 2) / 2.0), canvas.get_width() / 2.0, 0.01);
    EXPECT_NEAR(now.panY + 0.5 * (b.y + (b.h + 35) / 2.0), canvas.get_height() / 2.0, 0.01);
    EXPECT_TRUE(row->highlighted());

    // Shift extends the selection as on the canvas; a plain click on another row chooses it alone.
    input.keyDown(XK_Shift_L);
    input.click(*sidebar.frameRow("far"), 40, 14);
    // Shift has to be up before the next click, otherwise a would be added to b and far instead of
    // replacing them.
    input.keyUp(XK_Shift_L);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.selection().frameIDs() == std::vector<std::string>{"b", "far"}; }));
    input.click(*sidebar.frameRow("a"), 40, 14);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.selection().frameIDs() == std::vector<std::string>{"a"}; }));
}

TEST_F(FramesSidebarTest, DraggingARowAboveAnotherReordersTheStoreInOneUndoStep) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    auto document = open({webFrame("A", "https://a.test", 0, 0, 400, 300), webFrame("B", "https://b.test", 500, 0, 400, 300),
                          webFrame("C", "https://c.test", 1000, 0, 400, 300), webFrame("D", "https://d.test", 1500, 0, 400, 300)});
    ASSERT_TRUE(document);
    FramesSidebar& sidebar = sidebarOf(*document);
    // Starts from an empty undo stack. Without this, canUndo() after the undo below could be true
    // because of an older action, and would say nothing about how many steps the drop made.
    document->undoManager().removeAllActions();
    input.focusWindow(controllerOf(*document).window());

    FramesSidebarRow* d = sidebar.frameRow("D");
    FramesSidebarRow* c = sidebar.frameRow("C");
    ASSERT_TRUE(d && c);
    input.moveTo(*d, 40, 14);
    input.press();
    input.moveTo(*d, 40, 17);  // 3 points: still a click
    EXPECT_FALSE(d->isDragging());
    input.moveTo(*c, 40, 20);
    // Half of a 28-point row is 14, so y 20 is C's lower half and y 6 its upper half. The upper
    // half means "insert before C", the lower would mean after it, which is where D already
    // stands.
    input.moveTo(*c, 40, 6);  // above C's middle
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar.dropLine().get_visible(); })) << "the drop line shows";
    // The index is the place before C, counted from zero: A is 0, B is 1, C is 2. Taking D from 3
    // and putting it in at 2 gives A, B, D, C.
    EXPECT_EQ(sidebar.dropIndex(), std::optional<std::size_t>(2));
    EXPECT_NEAR(d->get_opacity(), 0.5, 0.01) << "the moving row is dimmed";
    const fs::path dragging = test::renderOutputDir() / "frames-sidebar-dragging.png";
    EXPECT_TRUE(test::waitForRepaint(sidebar));
    EXPECT_TRUE(test::renderWidgetToPng(sidebar, dragging)) << dragging;
    input.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frameOrder(*document) == std::vector<std::string>{"A", "B", "D", "C"}; }));
    EXPECT_FALSE(sidebar.dropLine().get_visible());
    EXPECT_FALSE(sidebar.dropIndex());
    EXPECT_EQ(rowNames(sidebar)[2], "vantora.framesSidebar.row.D");
    // Fetched by id instead of through `d`, which the reorder may have replaced. Either way the
    // row now shown must have its full opacity back.
    EXPECT_EQ(sidebar.frameRow("D")->get_opacity(), 1);
    EXPECT_EQ(controllerOf(*document).canvasHost().selection().primaryFrameID(), std::nullopt) << "a drag is not a click";

    ASSERT_TRUE(document->undoManager().canUndo());
    // Undoing goes through the store like any other change, so the rows must follow it too; the
    // last expectation of this block checks that D is the fourth row again.
    document->undoManager().undo();
    EXPECT_EQ(frameOrder(*document), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_FALSE(document->undoManager().canUndo()) << "one drop, one undo step";
    EXPECT_EQ(rowNames(sidebar)[3], "vantora.framesSidebar.row.D");

    // Dropped outside the sidebar: nothing happens.
    input.moveTo(*sidebar.frameRow("A"), 40, 14);
    input.press();
    input.moveTo(*sidebar.frameRow("A"), 40, 30);
    input.moveTo(controllerOf(*document).canvasHost(), 300, 300);
    input.release();
    // That nothing happens cannot be waited for as a condition. The loop runs for a fixed time
    // instead, so that a wrongly sent reorder would have its chance to arrive before the order is
    // compared.
    test::runMainLoopFor(200ms);
    EXPECT_EQ(frameOrder(*document), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_FALSE(sidebar.dropLine().get_visible());
}

TEST_F(FramesSidebarTest, RenamesReachTheirRowAndMovesThatChangeNoRowBuildNothing) {
    auto document = open({webFrame("a", "https://a.test", 0, 0, 400, 300), webFrame("b", "https://b.test", 600, 0, 400, 300)});
    ASSERT_TRUE(document);
    FramesSidebar& sidebar = sidebarOf(*document);
    FramesSidebarRow* a = sidebar.frameRow("a");
    // Two separate counters: renderCount() goes up when the sidebar renders its content,
    // rowsMade() when a row widget is created. Comparing with the values from before leaves out
    // whatever opening the project cost.
    const std::size_t made = sidebar.rowsMade();
    const std::size_t renders = sidebar.renderCount();

    // The project has no sections, so moving b changes neither its text nor its place in the list.
    // Neither counter may move for this, nor for the new viewport.
    document->workspace().moveFrame("b", Point{700, 40});
    ViewportModel viewport;
    viewport.scale = 2;
    document->workspace().setViewport(viewport);
    EXPECT_EQ(sidebar.renderCount(), renders) << "nothing the sidebar shows changed";
    EXPECT_EQ(sidebar.rowsMade(), made);

    document->workspace().renameFrame("b", "Pricing");
    EXPECT_EQ(sidebar.frameRow("b")->labelField().get_text().raw(), "Pricing");
    EXPECT_EQ(sidebar.rowsMade(), made + 1) << "only the renamed row is made again";
    // Compares addresses, not texts: a must be the very same widget, which a rebuild of the list
    // with equal contents would not satisfy.
    EXPECT_EQ(sidebar.frameRow("a"), a) << "the other rows stay";
}

TEST_F(FramesSidebarTest, SectionRowsSelectTheirFramesAndCollapse) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    auto document = open({webFrame("A", "https://a.test", 0, 0, 300, 200), webFrame("B", "https://b.test", 400, 0, 300, 200),
                          webFrame("C", "https://c.test", 3000, 0, 300, 200), webFrame("D", "https://d.test", 3500, 0, 300, 200)});
    ASSERT_TRUE(document);
    FramesSidebar& sidebar = sidebarOf(*document);
    // Reaches from x -40 to 760 and y -40 to 260, around A (0 to 300) and B (400 to 700). C and D
    // start at 3000 and 3500 and stay without a section.
    const auto section = document->workspace().createSection("Onboarding", Rect{-40, -40, 800, 300});
    ASSERT_TRUE(section);
    input.focusWindow(controllerOf(*document).window());

    // On a busy machine the new row may not have its size yet: a click at half of nothing would
    // land on its chevron.
    FramesSidebarSectionRow* row = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // Looked up on each pass rather than once, so `row` always points at the row currently in
        // the list when the wait ends.
        row = sidebar.sectionRow(section->id);
        return row && row->get_mapped() && row->get_width() > 0;
    }));
    ASSERT_TRUE(test::waitForRepaint(*row, std::chrono::seconds(60)));
    input.click(*row, row->get_width() / 2.0, 14);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return controllerOf(*document).canvasHost().selection().frameIDs() == std::vector<std::string>{"A", "B"};
    }));
    EXPECT_FALSE(document->workspace().section(section->id)->collapsed) << "a click on the row does not collapse";

    input.click(row->chevron(), 8, 8);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().section(section->id)->collapsed; }));
    // The section's own row stays, as the way to open it again; the rows of A and B are gone while
    // both frames remain in the store.
    EXPECT_EQ(rowNames(sidebar), (std::vector<std::string>{"vantora.framesSidebar.section." + section->id,
                                                          "vantora.framesSidebar.row.C", "vantora.framesSidebar.row.D"}));

    // With A and B hidden, D dropped above C lands behind the hidden frames.
    FramesSidebarRow* d = sidebar.frameRow("D");
    input.moveTo(*d, 40, 14);
    input.press();
    input.moveTo(*d, 40, 2);
    // From y 14 to 2 the pointer has moved far enough to start the drag, and y 5 is the upper half
    // of C. C is the first visible frame but number 2 in the store. If the drop counted visible
    // rows, D would end up in front of A; it has to be placed relative to C.
    input.moveTo(*sidebar.frameRow("C"), 40, 5);
    input.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frameOrder(*document) == std::vector<std::string>{"A", "B", "D", "C"}; }));
}

// The sidebar alone with a recording delegate: the source row, its status and menu, and the
// selection rules.
namespace {

// Writes each callback as one line of text and does nothing else. Comparing the log with a full
// vector then checks the kind of call, its arguments, the order and that there was no extra call.
// As no store stands behind it, the rows change only when the test itself calls the sidebar.
struct RecordingDelegate : FramesSidebarDelegate {
    void framesSidebarDidSelectFrameID(FramesSidebar&, const std::string& id) override { log.push_back("frame " + id); }
    void framesSidebarDidSelectSectionID(FramesSidebar&, const std::string& id) override { log.push_back("section " + id); }
    void framesSidebarDidReorderFrameIDs(FramesSidebar&, const std::vector<std::string>& ids) override {
        std::string text = "order";
        for (const auto& id : ids) text += " " + id;
        log.push_back(text);
    }
    void framesSidebarDidSetSectionCollapsed(FramesSidebar&, const std::string& id, bool collapsed) override {
        log.push_back("collapse " + id + (collapsed ? " on" : " off"));
    }
    void framesSidebarDidRequest(FramesSidebar&, FramesSidebarSourceAction action, const std::string& sourceID) override {
        log.push_back("action " + FramesSidebarSourceRow::actionName(action) + " " + sourceID);
    }
    std::vector<std::string> log;
};

} // namespace

TEST(FramesSidebarSource, TheSourceRowToggles_ShowsItsStatusAndSendsItsActions) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    env.useAppTheme();
    Gtk::Window window;
    FramesSidebar& sidebar = sidebarInWindow(window, 500);
    // Declared after `window`, so it is destroyed before the sidebar that points to it. That is
    // why the test sets the delegate back to null at its end.
    RecordingDelegate delegate;
    sidebar.setDelegate(&delegate);

    ProjectMapSnapshot map;
    map.name = "Shop";
    // The source has an id, an empty name and an address. Its own name counts even when empty: the
    // row reads "Web project" and does not fall back to the map's "Shop".
    map.webSource = ProjectWebSource{"SRC", "", "http://localhost:5173"};
    FrameModel a = webFrame("A", "http://localhost:5173/", 0, 0, 300, 200);
    // This extra value is what ties a frame to the source. B goes without it and stands between A
    // and C, so the test can tell membership from position.
    a.extras["webSourceID"] = JSONValue("SRC");
    FrameModel c = webFrame("C", "http://localhost:5173/c", 900, 0, 300, 200);
    c.extras["webSourceID"] = JSONValue("SRC");
    const std::vector<FrameModel> frames{a, webFrame("B", "https://b.test", 500, 0, 300, 200), c};

    sidebar.setSourceStatus(FramesSidebarSourceStatus::online, "SRC");
    EXPECT_EQ(sidebar.sourceStatus(), FramesSidebarSourceStatus::checking) << "no source listed yet: the status is lost";
    sidebar.setFrames(frames, {}, map);
    // Unlike the frames of a section, those of the source are not gathered: C stays behind B, as
    // in the store, and is marked by its indent alone.
    EXPECT_EQ(rowNames(sidebar), (std::vector<std::string>{"vantora.framesSidebar.source.SRC", "vantora.framesSidebar.row.A",
                                                          "vantora.framesSidebar.row.B", "vantora.framesSidebar.row.C"}));
    FramesSidebarSourceRow* source = sidebar.sourceRow();
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(source->nameLabel().get_text().raw(), "Web project") << "an empty name";
    EXPECT_EQ(source->serverIcon().get_tooltip_text().raw(), "Checking http://localhost:5173");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return source->get_height() == 48; })) << source->get_height();
    EXPECT_FALSE(source->menuButton().get_visible()) << "the actions button shows only under the pointer";
    EXPECT_TRUE(sidebar.frameRow("A")->isSourceChild());
    EXPECT_FALSE(sidebar.frameRow("B")->isSourceChild());

    sidebar.setSourceStatus(FramesSidebarSourceStatus::offline, "OTHER");
    EXPECT_EQ(sidebar.sourceStatus(), FramesSidebarSourceStatus::checking) << "another source's status is ignored";
    sidebar.setSourceStatus(FramesSidebarSourceStatus::managedOnline, "SRC");
    EXPECT_EQ(source->serverIcon().get_tooltip_text().raw(), "Online \u00B7 managed by Vantora Studio");
    EXPECT_TRUE(source->serverIcon().has_css_class("vt-status-green"));

    source->menuAction("restartServer");
    source->menuAction("noSuchAction");
    // Two calls, one entry: an action name the row does not know is dropped without reaching the
    // delegate.
    EXPECT_EQ(delegate.log, (std::vector<std::string>{"action restartServer SRC"}));
    // Hovering is set by hand because this test has no pointer input; the test further down does
    // the same with a real one.
    source->setHovering(true);
    source->showActions();
    ASSERT_NE(source->menu(), nullptr);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return source->menu()->get_visible(); }));
    source->menu()->popdown();

    // Collapsing the group keeps the frames without a group; the new row keeps the status.
    source->onToggle();
    EXPECT_FALSE(sidebar.sourceExpanded());
    EXPECT_EQ(rowNames(sidebar), (std::vector<std::string>{"vantora.framesSidebar.source.SRC", "vantora.framesSidebar.row.B"}));
    // The row is asked for again since the toggle replaced it. `source` still points at the
    // earlier widget and must not be used from here on.
    EXPECT_EQ(sidebar.sourceRow()->status(), FramesSidebarSourceStatus::managedOnline);

    // Selection updates the rows in place; a hidden frame highlights nothing.
    sidebar.setSelectedFrameID(std::string("B"));
    EXPECT_TRUE(sidebar.frameRow("B")->highlighted());
    // A is inside the collapsed group and has no row. Selecting it must still take the highlight
    // off B, so the old row is updated even when there is no new one to mark.
    sidebar.setSelectedFrameID(std::string("A"));
    EXPECT_FALSE(sidebar.frameRow("B")->highlighted());
    sidebar.setDelegate(nullptr);
}

// A label showing `text` below `root` (menu items are buttons around such a label).
Gtk::Widget* labelWithText(Gtk::Widget& root, const std::string& text) {
    // Searches depth first and tests `root` itself before its children, so the first match in tree
    // order wins. The text must be equal as a whole, and a tree without it gives null. The label
    // found is good enough as a click target, because the button around it gets the click.
    if (auto* label = dynamic_cast<Gtk::Label*>(&root); label && label->get_text().raw() == text) return label;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (Gtk::Widget* found = labelWithText(*child, text)) return found;
    }
    return nullptr;
}

// The "…" button shows under the pointer; a real click opens the menu of the server's status,
// which stays open although its grab takes the pointer off the row; a click on an item sends
// that action (and only it: the row does not toggle). One item of each kind, each status.
TEST(FramesSidebarSource, TheActionsMenuOpensUnderTheRealPointerAndItsItemsAct) {
    ASSERT_TRUE(test::PrivateDisplay::ensure());
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    env.useAppTheme();
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    Gtk::Window window;
    FramesSidebar& sidebar = sidebarInWindow(window, 400);
    RecordingDelegate delegate;
    sidebar.setDelegate(&delegate);
    ProjectMapSnapshot map;
    map.name = "Shop";
    map.webSource = ProjectWebSource{"SRC", "", "http://localhost:5173"};
    FrameModel a = webFrame("A", "http://localhost:5173/", 0, 0, 300, 200);
    a.extras["webSourceID"] = JSONValue("SRC");
    sidebar.setFrames({a, webFrame("B", "https://b.test", 500, 0, 300, 200)}, {}, map);
    input.focusWindow(window);

    using S = FramesSidebarSourceStatus;
    // An item is listed with a status whose menu contains it, so the table also checks which menu
    // belongs to which status. Choosing an item closes the menu, which is why managedOnline,
    // online and offline return for their second item.
    const struct {
        S status;
        const char* item;
        const char* action;
    } cases[] = {
        {S::offline, "Start Server", "startServer"},         {S::checking, "Retry Connection", "retry"},
        {S::starting, "Stop Server", "stopServer"},          {S::managedOnline, "Restart Server", "restartServer"},
        {S::managedOnline, "Stop Server", "stopServer"},     {S::online, "Reload All Frames", "reloadFrames"},
        {S::online, "Change Address\u2026", "changeAddress"}, {S::offline, "Open in Browser", "openInBrowser"},
    };
    bool rendered = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item);
        sidebar.setSourceStatus(c.status, "SRC");
        FramesSidebarSourceRow* source = sidebar.sourceRow();
        ASSERT_NE(source, nullptr);
        // Emptied for this round, since the wait below ends as soon as the log has an entry; one
        // left from the round before would end it too early.
        delegate.log.clear();
        // Two positions inside the row, so that it sees the pointer enter and then move. The
        // button is clicked only once it is mapped, because it has no place on screen before.
        input.moveTo(*source, 60, 30);
        input.moveTo(*source, 80, 20);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return source->menuButton().get_mapped(); }))
            << "the button shows under the pointer";
        Gtk::Button& button = source->menuButton();
        input.click(button, button.get_width() / 2.0, button.get_height() / 2.0);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return source->menu() && source->menu()->get_mapped(); }));
        // The leave event caused by the menu's grab can arrive after the menu is mapped. Letting
        // the loop run on and looking again catches a menu that opens and then closes by itself.
        test::runMainLoopFor(std::chrono::milliseconds(300));
        ASSERT_TRUE(source->menu()->get_mapped()) << "the menu stays open";
        {
            int minimum = 0, natural = 0, b1 = 0, b2 = 0;
            Gtk::Widget& content = *source->menu()->get_child();
            // Asks for the natural height at the width the content really has, as wrapped text
            // would make it depend on the width. A smaller actual height would mean items cut off
            // or scrolled. The last two values are baselines, needed by the call but not used.
            content.measure(Gtk::Orientation::VERTICAL, content.get_width(), minimum, natural, b1, b2);
            EXPECT_GE(content.get_height(), natural) << "the menu is shorter than its items";
        }
        EXPECT_TRUE(button.get_mapped()) << "its button stays while it is open";
        if (!rendered) {
            rendered = true;
            EXPECT_TRUE(test::waitForRepaint(*source->menu()));
            EXPECT_TRUE(test::renderWidgetToPng(*source->menu(), test::renderOutputDir() / "sidebar-source-menu.png"));
        }
        Gtk::Widget* item = labelWithText(*source->menu(), c.item);
        ASSERT_NE(item, nullptr);
        input.click(*item, item->get_width() / 2.0, item->get_height() / 2.0);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !delegate.log.empty(); }));
        // Exactly one entry, so the click on the item neither sent a second action nor reached the
        // row below the menu.
        EXPECT_EQ(delegate.log, (std::vector<std::string>{std::string("action ") + c.action + " SRC"}));
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !source->menu() || !source->menu()->get_mapped(); }));
        EXPECT_TRUE(sidebar.sourceExpanded()) << "a menu click does not toggle the row";
        // Away from the row: the button hides again.
        input.moveTo(*sidebar.frameRow("B"), 40, 14);
        // Also prepares the next round: the pointer is off the source row and the button hidden,
        // so the button's appearance is again caused by the pointer and not left over.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !source->menuButton().get_visible(); }));
    }
    sidebar.setDelegate(nullptr);
}

// A list longer than a screenful: a first screenful at once, the rest a slice per turn; what is
// shown is always a prefix of the list, and a store change while it fills (rows dropped,
// renamed, added, moved, a section collapsed, the selection moved) ends with exactly the rows of
// the last change, each once, in its order.
TEST(FramesSidebarFill, ALongListFillsInLaterTurnsAndEndsWithTheLastChangesRows) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    env.useAppTheme();
    Gtk::Window window;
    FramesSidebar& sidebar = sidebarInWindow(window, 700);

    ProjectMapSnapshot map;
    map.name = "Shop";
    map.webSource = ProjectWebSource{"SRC", "Shop", "http://localhost:3000"};
    std::vector<FrameModel> frames;
    for (int i = 0; i < 300; ++i) {
        // Ten columns 1400 apart and thirty rows 950 apart: f27 stands in column 7 of row 2, at
        // (9800, 1900). The division i / 10 is meant to be an integer one, as it gives the row.
        FrameModel frame = webFrame("f" + std::to_string(i), "https://a.test/" + std::to_string(i), (i % 10) * 1400.0,
                                    (i / 10) * 950.0, 1280, 800);
        frame.label = "Page " + std::to_string(i);
        // Takes f0, f7, f14 and so on to f294, so source frames are spread over the list, inside
        // and outside the sections.
        if (i % 7 == 0) frame.extras["webSourceID"] = JSONValue("SRC");
        frames.push_back(frame);
    }
    std::vector<SectionModel> sections(2);
    sections[0].id = "top";
    sections[0].name = "Top";
    sections[0].rect = Rect{-40, -40, 14000, 1900};  // the first two rows of frames
    sections[1].id = "far";
    sections[1].name = "Far";
    // Starts at y 18960 and ends at 20860, which covers grid rows 20 and 21 at y 19000 and 19950:
    // the frames f200 to f219. They lie far beyond the first screenful, so the section is
    // collapsed below before its rows exist.
    sections[1].rect = Rect{-40, 20 * 950.0 - 40, 14000, 1900};

    // The names the rows of the sidebar's content must have, top to bottom.
    auto planned = [&] {
        // Uses the sidebar's own planRows() on its current content, so this test compares the
        // widgets with the plan and does not check the plan itself. An index refers to `entries`
        // or `sectionEntries` depending on the row's kind. It is computed anew on each call and
        // follows later changes.
        std::vector<std::string> names;
        const FramesSidebarContent& content = sidebar.content();
        for (const auto& row : planRows(content, sidebar.sourceExpanded())) {
            switch (row.kind) {
            case FramesSidebarRowPlan::Kind::frame: names.push_back("vantora.framesSidebar.row." + content.entries[row.index].id); break;
            case FramesSidebarRowPlan::Kind::section: names.push_back("vantora.framesSidebar.section." + content.sectionEntries[row.index].id); break;
            case FramesSidebarRowPlan::Kind::source: names.push_back("vantora.framesSidebar.source.SRC"); break;
            }
        }
        return names;
    };
    // The rows shown are a prefix of the plan, and exactly the list's children.
    auto expectPrefix = [&] {
        const std::vector<std::string> shown = rowNames(sidebar), plan = planned();
        // Needed before std::equal, which reads as many names from the plan as there are rows
        // shown. Within a lambda a failed ASSERT leaves just the lambda, and the test goes on.
        ASSERT_LE(shown.size(), plan.size());
        EXPECT_TRUE(std::equal(shown.begin(), shown.end(), plan.begin()));
        const auto rows = sidebar.rows();
        if (rows.empty()) return;
        std::vector<Gtk::Widget*> children;
        for (Gtk::Widget* child = rows.front()->get_parent()->get_first_child(); child; child = child->get_next_sibling())
            children.push_back(child);
        // Compares with the actual children of the list's container, so a dropped row left in the
        // container, a row present twice or one in the wrong place fails even if rows() looks
        // right.
        EXPECT_EQ(children, rows);
    };

    sidebar.setFrames(frames, sections, map);
    const std::size_t firstScreenful = sidebar.rows().size();
    EXPECT_TRUE(sidebar.filling());
    EXPECT_LT(firstScreenful, planned().size());
    expectPrefix();
    // Rows of 28 points, 2 apart, fill the list below the header and title slot (8 + 36 points).
    EXPECT_GE(firstScreenful * 30, static_cast<std::size_t>(sidebar.get_height() - 44)) << "a screenful at once";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sidebar.rows().size() > firstScreenful; })) << "a slice in a later turn";
    expectPrefix();

    // A change while rows are still coming: one shown row dropped and one renamed, a row not yet
    // made renamed, a frame added at the end, the last frame moved to the front, the far
    // section collapsed; a frame not yet shown selected.
    frames.erase(frames.begin() + 5);
    // With f5 erased, later frames sit one index lower, so index 249 is f250 while index 1 is
    // still f1. The labels are set before the rotation below, which would shift the indices again.
    frames[1].label = "Renamed";
    frames[249].label = "Renamed too";  // f250, not shown yet
    frames.push_back(webFrame("new", "https://a.test/new", 0, 40 * 950.0, 1280, 800));
    // The range stops before the last element, so "new" stays at the end. The element before it,
    // f299, becomes the first and the others move back by one: f299, f0, f1 and so on to f298,
    // new.
    std::rotate(frames.begin(), frames.end() - 2, frames.end() - 1);
    sections[1].collapsed = true;
    // The frame has no row at this moment. The sidebar has to remember the selection and apply it
    // when the row is made in a later slice, which the highlight check after the fill confirms.
    sidebar.setSelectedFrameID(std::string("f280"));
    sidebar.setFrames(frames, sections, map);
    // Checked at once, against the new plan: rows from the old list that no longer fit must
    // already be gone or moved when setFrames() returns, not at the next slice.
    expectPrefix();
    EXPECT_TRUE(sidebar.filling()) << sidebar.rows().size() << " of " << planned().size();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !sidebar.filling(); }));
    expectPrefix();
    // The prefix check alone would accept a list that stopped early; equality with the whole plan
    // shows that the fill ended with nothing left out.
    EXPECT_EQ(rowNames(sidebar), planned()) << "every row, in order";
    EXPECT_EQ(sidebar.frameRow("f1")->labelField().get_text().raw(), "Renamed");
    EXPECT_EQ(sidebar.frameRow("f250")->labelField().get_text().raw(), "Renamed too");
    EXPECT_EQ(sidebar.frameRow("f5"), nullptr);
    EXPECT_TRUE(sidebar.frameRow("f280")->highlighted());
    EXPECT_EQ(sidebar.frameRow("f205"), nullptr) << "inside the collapsed section";

    // Filled once, a later change is shown at once.
    frames.erase(frames.begin(), frames.begin() + 100);
    // The hundred frames taken away are f299 and f0 to f99 without f5, which empties the top
    // section as well. 200 frames remain, still far more than a screenful, yet the change is shown
    // in full without another fill.
    sidebar.setFrames(frames, sections, map);
    EXPECT_FALSE(sidebar.filling());
    EXPECT_EQ(rowNames(sidebar), planned());
}

TEST_F(FramesSidebarTest, RenderTheWindowWithSidebarDockAndAHoveredCardToolbar) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    std::vector<FrameModel> frames{webFrame("home", "http://localhost:3000/", 0, 0, 1280, 800),
                                   webFrame("pricing", "https://www.example.com/pricing", 1360, 0, 1280, 800),
                                   webFrame("cart", "http://localhost:3000/cart", 0, 1000, 1280, 800),
                                   webFrame("pay", "http://localhost:3000/pay", 1360, 1000, 390, 844),
                                   test::imageFrame("shot", test::pngDataURL(), 2800, 0, 640, 400)};
    frames[0].label = "Home";
    frames[1].label = "Pricing";
    frames[2].label = "Cart";
    frames[3].label = "Payment";
    frames[4].label = "Screenshot";
    auto document = open(frames, "Render.vantora");
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    controller.window().set_default_size(1440, 900);
    // Spans x -40 to 2860 and y 960 to 1960, so it takes in cart and pay; the other three frames
    // end at y 800 or above.
    const auto section = document->workspace().createSection("Checkout", Rect{-40, 960, 2900, 1000});
    ASSERT_TRUE(section);
    ViewportModel viewport;
    // At this scale and pan, pricing stands at x 60 + 0.25 * 1360 = 400 and y 110, and is 1280 *
    // 0.25 = 320 points wide. The wait for its width below allows 2 points around that value.
    viewport.scale = 0.25;
    viewport.panX = 60;
    viewport.panY = 110;
    document->workspace().setViewport(viewport);
    controller.canvasHost().setFrameSelection({"cart"});
    input.focusWindow(controller.window());
    FrameCardView* pricing = controller.canvasHost().bridge().frameManager().card("pricing");
    ASSERT_NE(pricing, nullptr);
    // Placed for this viewport (a card kept beside the first one's screen is mapped already, at
    // its size there): the pointer then comes onto it where it stands.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pricing->get_mapped() && std::abs(pricing->get_width() - 1280 * viewport.scale) <= 2; }));
    input.moveTo(*pricing, 120, 100);
    // The chrome fades in, so being shown is not enough: the picture is to have it at full
    // opacity, and the pointer goes on to one of its buttons next.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pricing->chromeShown() && pricing->chromeHost().get_opacity() >= 1; }));
    input.moveTo(pricing->toolbar().aspectLock(), 11, 11);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pricing->toolbar().isHovering(); }));
    // The last hover change has to be drawn before the window is rendered, or the picture could
    // lack the toolbar's hovered state.
    EXPECT_TRUE(test::waitForRepaint(controller.window()));
    const fs::path file = test::renderOutputDir() / "project-window-sidebar-dock-toolbar.png";
    ASSERT_TRUE(test::renderWidgetToPng(controller.window(), file)) << file;
}

// The project window: what opening a project shows (toolbar, split view with sidebar, canvas
// and collapsed comments, the name field in the sidebar, the dock), cards following the
// viewport, renaming with autosave, pane limits, workspace modes, and tear-down on close.

#include "model/DocumentPayload.hpp"
#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "canvas/devserver/WebSourcePart.hpp"
#include "devserver/WebSourceController.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "app/StartWindowController.hpp"
#include "look/ToastView.hpp"
#include "look/VTTheme.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameWebView.hpp"
#include "model/ProjectStorage.hpp"
#include "platform/Defaults.hpp"
#include "platform/Keychain.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/WindowIdentifier.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "review/OrvexReviewWindow.hpp"
#include "support/TestSupport.hpp"
#include "window/WindowPlacement.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/paned.h>
#include <gtkmm/picture.h>

#include <cstdlib>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

// The root itself is tested first, then its children are searched in order and depth-first. With
// duplicate names the first match in that order wins. A missing name gives null, which callers
// must check.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name) return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}

// Each test opens real project files written to the environment's temporary folder and drives the
// resulting window controller. Widget state that depends on layout, painting or autosave has to be
// awaited with the main loop; state set directly by a call is checked at once.
class DocumentWindowTest : public ::testing::Test {
protected:
    // The display check comes first because everything after it prepares widgets. The autosave
    // delay is a static setting, cut to 20 ms so that a test waiting for a saved file is not held
    // up.
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();  // what the application does at start-up
        test::AppEnvironment::useProjectWindows();
        Document::setAutosaveDelay(20ms);
    }

    // Opens a project file the way the application does and waits for its window.
    std::shared_ptr<VantoraDocument> open(const fs::path& file) {
        // A non-void function cannot use gtest's ASSERT macros, so a failed opening is recorded
        // here and the null document still goes back to the caller. That is why the tests follow
        // this call with ASSERT_TRUE before they use the result.
        auto opened = test::openProjectWindow(file);
        EXPECT_TRUE(opened);
        return opened.document;
    }
    // The file name and the project name are separate: the first names the item on disk, the
    // second goes into the payload and is what the name field shows. The result is a folder
    // holding document.json, as the rename test reads it.
    fs::path fixture(const std::vector<FrameModel>& frames, const std::string& file = "Fixture.vantora",
                     const std::string& name = "Fixture", const std::vector<AnnotationModel>& comments = {}) {
        return test::writeProject(tmp.path(), file, test::payload(frames, comments, {}, name));
    }
    // Valid only while the window is open. Closing empties windowControllers(), after which at(0)
    // throws, and a reference taken earlier must no longer be used even though the document itself
    // lives on.
    static DocumentWindowController& controllerOf(VantoraDocument& document) {
        return dynamic_cast<DocumentWindowController&>(*document.windowControllers().at(0));
    }

    // Must stay the first member: the two references below are initialised from it, and C++
    // initialises members in the order they are declared.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
};

} // namespace

TEST_F(DocumentWindowTest, OpeningAProjectShowsItsWindowToolbarSplitViewAndDock) {
    auto document = open(fixture({webFrame("a", "https://a.test", 0, 0, 1280, 800), webFrame("b", "http://localhost:3000", 1400, 0, 390, 844)}));
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    Gtk::Window& window = controller.window();

    EXPECT_EQ(window.get_name(), "documentWindow");
    EXPECT_EQ(WindowIdentifier::get(window), "vantora.project");
    EXPECT_GE(window.get_width(), 800);
    EXPECT_GE(window.get_height(), 600);
    EXPECT_EQ(controller.toolbar().get_name(), "vantora.document.toolbar");
    EXPECT_EQ(window.get_titlebar(), &controller.toolbar());
    // The lookup goes by widget name and starts at the toolbar, so an item that was renamed or
    // moved out of the toolbar fails here, and the message says which one.
    for (const char* item : {"toggleSidebar", "reloadAllFrames", "workspaceMode", "commentsPanel", "appSettings"}) {
        EXPECT_NE(findNamed(controller.toolbar(), item), nullptr) << item;
    }
    EXPECT_FALSE(controller.isLibraryShown());

    // The name field lives at the top of the sidebar, not in the title bar.
    Gtk::Entry& title = controller.titleField();
    EXPECT_EQ(title.get_name(), "documentTitleField");
    EXPECT_EQ(std::string(title.get_text()), "Fixture");
    EXPECT_EQ(std::string(title.get_placeholder_text()), "Untitled");
    // Right after opening, the name is shown but cannot be typed into. An edit has to be started
    // with beginTitleEdit(), as the rename test does.
    EXPECT_FALSE(title.get_editable());
    auto& split = controller.splitViewController();
    EXPECT_TRUE(title.is_ancestor(split.sidebarVC().sidebar()));

    EXPECT_FALSE(split.isSidebarCollapsed());
    // The exact width is left open and just has to lie between the two limits. How a width outside
    // them is clamped is covered by the pane test.
    EXPECT_GE(split.sidebarVC().sidebar().get_width(), DocumentSplitViewController::sidebarMinimumThickness);
    EXPECT_LE(split.sidebarVC().sidebar().get_width(), DocumentSplitViewController::sidebarMaximumThickness);
    // The collapsed comments pane is read in three places that must agree: the split view's own
    // state, the canvas host's flag and the width the panel was really given.
    EXPECT_TRUE(split.isCommentsCollapsed());
    EXPECT_FALSE(controller.canvasHost().annPanelOpen());
    EXPECT_EQ(controller.canvasHost().annotationPanel().get_width(), 0) << "the comments inspector starts collapsed";
    EXPECT_GT(controller.canvasHost().get_width(), 0);

    EXPECT_EQ(controller.canvasHost().bridge().frameManager().cardCount(), 2u);
    EXPECT_FALSE(controller.canvasHost().emptyState().get_visible());

    // The dock is reached through the canvas host but is not its child. Its parent is the content
    // widget above, so it is placed relative to all panes and stays 16 pixels from the bottom.
    DockView& dock = controller.canvasHost().dock();
    ASSERT_NE(dock.get_parent(), nullptr);
    EXPECT_EQ(dock.get_parent()->get_name(), "documentContent") << "the dock floats above all three panes";
    EXPECT_EQ(dock.get_valign(), Gtk::Align::END);
    EXPECT_EQ(dock.get_margin_bottom(), 16);
    EXPECT_FALSE(controller.logoStack().get_visible()) << "built, never shown";
    // Its picture is read only once it shows.
    auto* logo = dynamic_cast<Gtk::Picture*>(controller.logoStack().get_first_child());
    ASSERT_NE(logo, nullptr);
    EXPECT_FALSE(logo->get_paintable()) << "not decoded while hidden";
    // The picture can be checked only where a logo file was found. Showing the stack triggers the
    // read, which may finish in a later main-loop turn, hence the wait; the stack is hidden again
    // to restore the state a user has.
    if (Paths::rendererLogo()) {
        controller.logoStack().set_visible(true);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return logo->get_paintable() != nullptr; }));
        controller.logoStack().set_visible(false);
    }
    // The name under which the window's frame is remembered comes from the project's file address,
    // so two projects in different places get separate entries.
    EXPECT_EQ(controller.frameAutosaveName(), WindowPlacement::autosaveName(document->fileURL()));
}

TEST_F(DocumentWindowTest, AProjectWithoutFramesShowsTheEmptyState) {
    auto document = open(fixture({}, "Empty.vantora", "Empty"));
    ASSERT_TRUE(document);
    auto& canvas = controllerOf(*document).canvasHost();
    EXPECT_TRUE(canvas.emptyState().get_visible());
    // Visible is a flag set by the program, while mapped means GTK has put the widget on screen.
    // The second needs the main loop to run, so it is awaited.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.emptyState().get_mapped(); }));
}

TEST_F(DocumentWindowTest, CardsFollowTheViewport) {
    auto document = open(fixture({webFrame("a", "https://a.test", 40, 60, 1280, 800), webFrame("b", "https://b.test", 1500, -200, 390, 844)}));
    ASSERT_TRUE(document);
    auto& canvas = controllerOf(*document).canvasHost();
    // The card is looked up anew on each call rather than held across viewport changes.
    auto card = [&](const std::string& id) { return canvas.bridge().frameManager().card(id); };
    // One scale below 1, one at 1 and one above, so that an offset scaled by mistake, or left
    // unscaled, shows up in at least one pass.
    for (double scale : {0.25, 1.0, 3.5}) {
        ViewportModel viewport;
        viewport.scale = scale;
        // The pan grows with the scale, so canvas x 73.5 stays on the left edge at each zoom step.
        // Frame a starts at x 40 and therefore always begins a little outside the view, which
        // covers negative positions.
        viewport.panX = -73.5 * scale;
        viewport.panY = 120;
        document->workspace().setViewport(viewport);
        for (const char* id : {"a", "b"}) {
            const FrameModel frame = *document->workspace().frame(id);
            // A card is 2 units wider and 35 units taller than its frame, and these extras are
            // scaled too. At scale 0.25 frame b gives x = -18.375 + 375 = 356.625, y = 120 - 50 =
            // 70, width 0.25 * 392 = 98 and height 0.25 * 879 = 219.75.
            const Rect expected{viewport.panX + scale * frame.x, viewport.panY + scale * frame.y, scale * (frame.w + 2),
                                scale * (frame.h + 35)};
            EXPECT_EQ(card(id)->visualRect(), expected) << id << " at " << scale;
        }
        // The rectangle above changes with the call, but the widget gets its size at the next
        // layout, in whole pixels. For frame a, 1280 + 2 = 1282; at scale 0.25 that is 320.5,
        // which std::round takes up to 321.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return card("a")->get_width() == static_cast<int>(std::round(scale * 1282)); }))
            << "the frame layer allocates the card at its rectangle";
    }
    // Three passes set the viewport once each, and each must be handled as a viewport-only
    // refresh. A count below 3 would mean that a pan or zoom took another path or was merged.
    EXPECT_EQ(canvas.refreshCounts().viewportOnly, 3);
}

TEST_F(DocumentWindowTest, RenamingInTheNameFieldRenamesTheProjectAndAutosaves) {
    const fs::path file = fixture({webFrame("a", "https://a.test")});
    auto document = open(file);
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    Gtk::Entry& title = controller.titleField();

    controller.beginTitleEdit();
    EXPECT_TRUE(controller.isEditingTitle());
    // In GTK 4 the keyboard focus of an entry sits on the text widget inside it, so the focused
    // widget may be a descendant of the field rather than the field itself.
    Gtk::Widget* focus = controller.window().get_focus();
    EXPECT_TRUE(focus && (focus == &title || focus->is_ancestor(title))) << "the field takes the keyboard";
    // Blanks and the line break around the name must be trimmed before it is stored; the inner
    // space stays. Payload, field and window title all have to show the trimmed form.
    title.set_text("  Checkout flow \n");
    // Emitting the signal takes the same route as the Return key without having to synthesise a
    // key event, and it must end the edit before the call returns.
    g_signal_emit_by_name(title.gobj(), "activate");  // Return
    EXPECT_FALSE(controller.isEditingTitle());
    EXPECT_EQ(document->payload().name, "Checkout flow");
    EXPECT_EQ(std::string(title.get_text()), "Checkout flow");
    EXPECT_EQ(std::string(controller.window().get_title()), "Checkout flow");
    // The save runs after the autosave delay, so the file is polled. The searched text has a space
    // on both sides of the colon and so depends on the layout of the JSON writer.
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return test::readFile(file / "document.json").find("\"name\" : \"Checkout flow\"") != std::string::npos;
    })) << "the new name is autosaved";

    // Taken after the renamed file was seen on disk, so the first rename is already behind this
    // count and any increase comes from the edit that follows.
    const long changes = document->changeCount();
    controller.beginTitleEdit();
    controller.controlTextDidEndEditing();  // ended without a change
    EXPECT_EQ(document->changeCount(), changes) << "an unchanged name does not mark the project changed";

    // A name of blanks alone is empty once trimmed, and an empty name is stored as "Untitled"
    // instead of being kept or rejected.
    controller.beginTitleEdit();
    title.set_text("   ");
    controller.controlTextDidEndEditing();
    EXPECT_EQ(document->payload().name, "Untitled");
}

TEST_F(DocumentWindowTest, PanesKeepTheirWidthsWithinTheirLimits) {
    auto document = open(fixture({webFrame("a", "https://a.test")}));
    ASSERT_TRUE(document);
    auto& split = controllerOf(*document).splitViewController();
    auto& outer = dynamic_cast<Gtk::Paned&>(split.view());

    // The position is read back with no main-loop run in between, so the clamping has to happen as
    // the position changes, not at the next layout: 500 becomes 320 and 100 becomes 220. The value
    // 260 lies inside the range and is kept.
    outer.set_position(500);  // a divider drag past the maximum
    EXPECT_EQ(outer.get_position(), 320);
    outer.set_position(100);
    EXPECT_EQ(outer.get_position(), 220);
    split.setSidebarThickness(260);
    EXPECT_EQ(split.sidebarThickness(), 260);

    split.toggleInspector();
    EXPECT_FALSE(split.isCommentsCollapsed());
    EXPECT_TRUE(controllerOf(*document).canvasHost().annPanelOpen());
    // The collapsed flag flips at once, but the panel has no width until the window is laid out
    // again. Waiting here makes sure the widths below are set on a pane that is really there.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controllerOf(*document).canvasHost().annotationPanel().get_width() > 0; }));
    // The inspector has its own range: 1000 is cut to 400 and 10 is raised to 280.
    split.setCommentsThickness(1000);
    EXPECT_EQ(split.commentsThickness(), 400);
    split.setCommentsThickness(10);
    EXPECT_EQ(split.commentsThickness(), 280);
    // The split view reports the clamped value immediately; the panel reaches 280 pixels only
    // after a layout, which is given up to 10 seconds. The message prints the width it had
    // instead.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controllerOf(*document).canvasHost().annotationPanel().get_width() == 280; }, 10s))
        << controllerOf(*document).canvasHost().annotationPanel().get_width();

    // Closing from inside the panel arrives as a callback on the canvas host and must update both
    // the split view and the host's own flag. If just one changed, the next toggle would start
    // from the wrong state.
    controllerOf(*document).canvasHost().onCloseComments();  // the panel's close request
    EXPECT_TRUE(split.isCommentsCollapsed());
    EXPECT_FALSE(controllerOf(*document).canvasHost().annPanelOpen());
    // The action is looked up from the window by its prefixed name, as a menu or shortcut would
    // do, and takes no parameter. It must undo the close that came through the callback.
    gtk_widget_activate_action(GTK_WIDGET(controllerOf(*document).window().gobj()), "win.toggleCommentsPanel", nullptr);
    EXPECT_FALSE(split.isCommentsCollapsed()) << "the toggle opens a collapsed inspector";
}

TEST_F(DocumentWindowTest, OnlyVisibleSidePanesCountAsHit) {
    auto document = open(fixture({webFrame("a", "https://a.test")}));
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    auto& split = controller.splitViewController();
    Gtk::Widget& root = controller.window();
    // Hit testing works in window coordinates, while the sample points are easier to name inside a
    // widget, so each is translated once. A point keeps its window position even after panes have
    // moved.
    auto windowPoint = [&](Gtk::Widget& widget, double x, double y) {
        double wx = 0, wy = 0;
        widget.translate_coordinates(root, x, y, wx, wy);
        return Point{wx, wy};
    };
    const Point inSidebar = windowPoint(split.sidebarVC().sidebar(), 30, 200);
    CanvasHost& canvas = controller.canvasHost();
    const Point inCanvas = windowPoint(canvas, canvas.get_width() / 2.0, canvas.get_height() / 2.0);
    // This lies 20 pixels inside the canvas's right edge, on the side where the inspector appears
    // once it is open.
    const Point nearRightEdge = windowPoint(canvas, canvas.get_width() - 20.0, 200);
    EXPECT_TRUE(split.isHitInSidePanel(inSidebar));
    EXPECT_FALSE(split.isHitInSidePanel(inCanvas));
    EXPECT_FALSE(split.isHitInSidePanel(nearRightEdge)) << "a collapsed inspector is never hit";
    split.toggleInspector();
    // Until the panel has been given a width, translating a point inside it would yield a position
    // that means nothing.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.annotationPanel().get_width() > 0; }));
    const Point inComments = windowPoint(canvas.annotationPanel(), 20, 200);
    EXPECT_TRUE(split.isHitInSidePanel(inComments));
    // The same window point is asked again, with no layout in between. The answer must therefore
    // follow the collapsed state and not the area the sidebar last covered.
    split.toggleSidebar();
    EXPECT_FALSE(split.isHitInSidePanel(inSidebar)) << "a collapsed sidebar is never hit";
}

TEST_F(DocumentWindowTest, LibraryAndFlowSwitchTheWorkspace) {
    auto document = open(fixture({webFrame("a", "https://a.test")}));
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    // Library and Flow exclude each other: while the catalogue is presented the review workspace
    // must be hidden, and the reverse after the switch back.
    controller.showComponentCatalogue();
    ASSERT_NE(controller.componentCatalogue(), nullptr);
    EXPECT_TRUE(controller.componentCatalogue()->isPresented());
    EXPECT_TRUE(controller.isLibraryShown());
    EXPECT_FALSE(controller.reviewWindow()->isWorkspaceVisible());
    // The action runs while the library is showing, so it has to change the workspace itself;
    // otherwise the new frame would be added to a canvas the user cannot see.
    controller.canvasHost().actions().perform("newFrame");  // adding a frame returns to Flow first
    EXPECT_FALSE(controller.isLibraryShown());
    EXPECT_FALSE(controller.componentCatalogue()->isPresented());
    EXPECT_TRUE(controller.reviewWindow()->isWorkspaceVisible());
}

TEST_F(DocumentWindowTest, TheSaveToastShowsOnTheCanvas) {
    auto document = open(fixture({webFrame("a", "https://a.test")}));
    ASSERT_TRUE(document);
    auto& canvas = controllerOf(*document).canvasHost();
    controllerOf(*document).showAutoSaveToast();
    ToastView* toast = nullptr;
    // The toast is found by type among the canvas's direct children, so it has to be added to the
    // canvas itself and not to a container inside it.
    for (auto* child = canvas.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = dynamic_cast<ToastView*>(child)) toast = found;
    }
    ASSERT_NE(toast, nullptr);
    EXPECT_EQ(toast->message(), "Auto-save is on — no need to save");
}

TEST_F(DocumentWindowTest, ClosingTheWindowTearsTheCanvasDownAndClosesTheProject) {
    auto document = open(fixture({webFrame("a", "https://a.test"), webFrame("b", "https://b.test")}));
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    WebSourceController& server = controller.canvasHost().webSource().controller();
    // A real child process stands for the development server. It sleeps for 30 seconds, longer
    // than the 20 second wait at the end, so its disappearance shows that closing stopped it
    // rather than that it ran out.
    server.launchManagedServer(DevServerLaunch{.executable = "/bin/sleep", .arguments = {"30"}, .displayCommand = "sleep 30"},
                               std::filesystem::temp_directory_path(), ProjectMapSnapshot{});
    ASSERT_TRUE(server.managedServerProcess());
    // The process number is copied now because the controller that knows it is gone after the
    // close.
    const int serverID = server.managedServerProcess()->pid();
    // With this token set, closing must hand it to the live preview's stop call; it is looked for
    // below as the last token stopped.
    controller.canvasHost().deviceCommands().simulatorLiveToken = "77";
    // Without at least one observer beforehand, the later check for zero would pass without
    // showing anything.
    ASSERT_GT(document->workspace().observerCount(), 0u);

    controller.window().close();
    // The close is finished by the main loop. The test's own shared pointer keeps the document
    // alive, so its state can still be read once the application has dropped it.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return DocumentController::shared().documents().empty(); }));
    EXPECT_TRUE(document->isClosed());
    EXPECT_TRUE(document->windowControllers().empty()) << "the controller and its window are gone";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().observerCount() == 0; }))
        << "the canvas no longer observes the store";
    EXPECT_EQ(SimulatorLivePreview::shared().stoppedTokens().back(), "77");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !test::processRuns(serverID); }, 20s))
        << "the development server is stopped";
    // A canvas that was still subscribed would be called here after its widgets had been
    // destroyed, so getting past this line is the check.
    document->workspace().createFrame(webFrame("late", "https://late.test"));  // touches no window
}

// Opening a project makes no part of the review feature and reads no keyring; its first use
// makes it, reads the agent connection once and acts at once.
TEST_F(DocumentWindowTest, TheReviewFeatureIsMadeOnFirstUseNotWithTheWindow) {
    // Counts the lookups and passes all calls on to an in-memory store, so the code under test
    // sees a normal, empty keyring. The counter lives outside because the helper takes ownership
    // of the backend and the test could not ask it afterwards.
    struct CountingKeychain : KeychainBackend {
        explicit CountingKeychain(int& finds) : finds(finds) {}
        void find(const std::string& account, std::function<void(FindResult)> done) override {
            ++finds;
            items.find(account, std::move(done));
        }
        void store(const std::string& account, const std::string& bytes, std::function<void(StoreResult)> done) override {
            items.store(account, bytes, std::move(done));
        }
        void remove(const std::string& account, std::function<void(RemoveResult)> done) override {
            items.remove(account, std::move(done));
        }
        int& finds;
        InMemoryKeychain items;
    };
    // One way of reaching the review feature for the first time, with the bar visibility and
    // status text that must be in place straight after it.
    struct Case {
        const char* use;
        std::function<void(DocumentWindowController&)> act;
        bool barShown;
        std::string status;
    };
    const std::string idle = "Choose two frames and a source folder, or open the sample project.";
    const std::vector<Case> cases{
        {"a pair of frames selected", [](DocumentWindowController& c) {
             // The second argument tells whether the frame joins the current selection: false
             // starts a new one and true adds to it. Calling with a and then b leaves both
             // selected.
             c.canvasHost().selectFrame("a", false);
             EXPECT_EQ(c.orvexReviewWindow(), nullptr) << "one frame is no use yet";
             c.canvasHost().selectFrame("b", true);
         }, true, idle},
        {"Fix with agent", [](DocumentWindowController& c) { c.canvasHost().onFixCommentsWithCodex(); }, true,
         "There are no open comments to fix."},
        {"a pair selected in the library", [](DocumentWindowController& c) {
             // With the library showing, the pair still makes the review feature, but its bar and
             // workspace stay hidden until the user is back in Flow.
             c.showComponentCatalogue();
             c.canvasHost().selectFrame("a", false);
             c.canvasHost().selectFrame("b", true);
         }, false, idle},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.use);
        // The order matters: the counting backend goes in first, then the shared connection store
        // is reset, and the project is opened last. A store left from an earlier case would
        // already hold its answer, and the count would stay at 0.
        int finds = 0;
        KeychainHelper::setBackendForTesting(std::make_unique<CountingKeychain>(finds));
        CodexConnectionStore::resetSharedForTesting();  // read again on its next use, as at launch
        auto document = open(fixture({webFrame("a", "https://a.test"), webFrame("b", "https://b.test", 1400, 0)},
                                     std::string(test.use) + ".vantora"));
        ASSERT_TRUE(document);
        auto& controller = controllerOf(*document);
        // A full repaint is awaited so that work put off until the first layout or paint would be
        // caught by the two checks that follow.
        ASSERT_TRUE(test::waitForRepaint(controller.window()));
        EXPECT_EQ(controller.orvexReviewWindow(), nullptr);
        EXPECT_EQ(finds, 0) << "no keyring read while opening";

        test.act(controller);
        // No main-loop turn separates the act from these checks, so making the feature, reading
        // the keyring once and setting the status all have to be done before the act returns.
        OrvexReviewWindow* review = controller.orvexReviewWindow();
        ASSERT_NE(review, nullptr);
        EXPECT_EQ(finds, 1);
        EXPECT_EQ(review->bar().get_visible(), test.barShown);
        EXPECT_EQ(review->isWorkspaceVisible(), test.barShown);
        EXPECT_EQ(review->statusText(), test.status);
        EXPECT_EQ(review->bar().get_parent(), &controller.canvasHost());
        EXPECT_EQ(controller.reviewWindow(), review) << "made once";
        test::closeAllDocuments();
        // The counter belongs to this pass of the loop and the backend holds a reference to it, so
        // the backend is replaced before the pass ends, after the documents that might use it are
        // closed.
        KeychainHelper::setBackendForTesting(std::make_unique<InMemoryKeychain>());
    }
}

TEST_F(DocumentWindowTest, ClosingAfterTerminationShutDownIsHarmless) {
    auto document = open(fixture({webFrame("a", "https://a.test")}));
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    controller.shutDown();  // what termination does first
    EXPECT_EQ(controller.orvexReviewWindow(), nullptr);
    EXPECT_EQ(controller.canvasHost().bridge().frameManager().cardCount(), 0u);
    // The second call finds nothing left to release, and closing the window then runs the
    // tear-down path once more. Shutting down must therefore be repeatable, and the document must
    // still leave the controller's list.
    controller.shutDown();
    controller.window().close();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return DocumentController::shared().documents().empty(); }));
}

TEST_F(DocumentWindowTest, NewProjectFromTheStartWindowOpensAProjectWindow) {
    StartWindowController start;
    start.showWindow();
    // The start window's action is called directly, as its button would do. The document must be
    // registered before the call returns, because the next line counts without waiting.
    start.content().newProjectAction();
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    auto document = std::dynamic_pointer_cast<VantoraDocument>(DocumentController::shared().documents().front());
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller.window().get_mapped(); }));
    EXPECT_TRUE(controller.canvasHost().emptyState().get_visible());
    // This is the field's real text, not its placeholder, which happens to read the same.
    EXPECT_EQ(std::string(controller.titleField().get_text()), "Untitled");
}

TEST_F(DocumentWindowTest, ASecondProjectWindowCascades) {
    auto first = open(fixture({}, "One.vantora", "One"));
    auto second = open(fixture({}, "Two.vantora", "Two"));
    ASSERT_TRUE(first && second);
    const Rect a = controllerOf(*first).placedFrame();
    const Rect b = controllerOf(*second).placedFrame();
    // The second window moves 28 right and 28 down and becomes 28 narrower. Its right edge stays
    // put: (a.x + 28) + (a.width - 28) = a.x + a.width.
    EXPECT_DOUBLE_EQ(b.x - a.x, 28);
    EXPECT_DOUBLE_EQ(b.y - a.y, 28);
    EXPECT_DOUBLE_EQ(a.width - b.width, 28);
}

TEST_F(DocumentWindowTest, HiddenProjectWindowsAndOtherWindowsDoNotCascade) {
    StartWindowController start;
    start.showWindow();
    auto first = open(fixture({}, "One.vantora", "One"));
    ASSERT_TRUE(first);
    // The document stays open while its window is hidden, so cascading has to look at visible
    // project windows and not at the number of open documents.
    controllerOf(*first).window().set_visible(false);  // ordered out
    auto second = open(fixture({}, "Two.vantora", "Two"));
    ASSERT_TRUE(second);
    EXPECT_EQ(controllerOf(*second).placedFrame(), controllerOf(*first).placedFrame())
        << "neither the hidden project window nor the start window counts";
}

TEST_F(DocumentWindowTest, RenderTheProjectWindow) {
    std::vector<FrameModel> frames{webFrame("home", "http://localhost:3000/", 0, 0, 1280, 800),
                                   webFrame("pricing", "https://www.example.com/pricing", 1360, 0, 1280, 800),
                                   webFrame("mobile", "http://localhost:3000/m", 2720, 0, 390, 844),
                                   test::imageFrame("shot", test::pngDataURL(), 0, 900, 640, 400)};
    frames[3].label = "Screenshot";
    auto document = open(fixture(frames, "Render.vantora", "Storefront", {test::comment("c1", "home", "Tighten the hero")}));
    ASSERT_TRUE(document);
    auto& controller = controllerOf(*document);
    controller.window().set_default_size(1440, 900);
    // At this scale the three pages and the picture fit next to each other: mobile starts at 60 +
    // 0.3 * 2720 = 876 and the picture's top is at 90 + 0.3 * 900 = 360.
    ViewportModel viewport;
    viewport.scale = 0.3;
    viewport.panX = 60;
    viewport.panY = 90;
    document->workspace().setViewport(viewport);
    controller.canvasHost().setFrameSelection({"pricing"});
    const fs::path file = test::renderOutputDir() / "project-window.png";
    // The canvas background shows between cards (bg, 0.047 → 12), once the window has laid out
    // and painted the new viewport: render after each repaint until it shows.
    auto background = [&](const fs::path& png) {
        // The picture covers the whole window, so a point of the canvas is translated first. It
        // lies 5 pixels from the canvas's left edge, while the leftmost cards start at 60, so no
        // card covers it.
        double x = 0, y = 0;
        controller.canvasHost().translate_coordinates(controller.window(), 5, controller.canvasHost().get_height() - 120, x, y);
        return test::pixelAt(png, static_cast<int>(x), static_cast<int>(y));
    };
    // Red up to 30 leaves room around the expected 12, and alpha 255 rules out a picture taken
    // before anything was painted there.
    EXPECT_TRUE(test::renderUntil(controller.window(), file,
                                  [&](const fs::path& png) { return background(png).r <= 30 && background(png).a == 255; }))
        << file;
    // The last file written is read once more so that a failure reports the actual colour values,
    // which the combined condition above cannot do.
    const auto pixel = background(file);
    EXPECT_LE(pixel.r, 30);
    EXPECT_EQ(pixel.a, 255);

    auto empty = open(fixture({}, "EmptyRender.vantora", "Empty project"));
    ASSERT_TRUE(empty);
    controllerOf(*empty).window().set_default_size(1440, 900);
    // The new size takes effect with the next layout, so a repaint is awaited before the picture
    // is written. Its content is left to the eye; the test checks just that it could be rendered.
    EXPECT_TRUE(test::waitForRepaint(controllerOf(*empty).window()));
    ASSERT_TRUE(test::renderWidgetToPng(controllerOf(*empty).window(), test::renderOutputDir() / "project-window-empty.png"));
}

// What a new user does with the keyboard and the pointer around the project window and the start
// window, with real key and pointer events (the X server's test extension, on an X server of
// this test's own): Tab in the start window, Ctrl+Q from every window after a project was opened
// and closed, Escape and a click elsewhere while renaming, and Ctrl+Shift+I.

#include "app/AppDelegate.hpp"
#include "app/ProjectsListView.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "look/VTTheme.hpp"
#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "window/DocumentWindowController.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <giomm/simpleaction.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Whether GTK's inspector window is showing.
bool inspectorIsOpen() {
    // GTK owns this list of all toplevel windows, so it is not released here, whereas each item
    // taken from it comes with a reference.
    GListModel* toplevels = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(toplevels); ++i) {
        auto* window = static_cast<GObject*>(g_list_model_get_item(toplevels, i));
        // The inspector is known by its type name, which needs none of its private headers. A
        // hidden one does not count, as GTK may keep the window after it was closed.
        const bool inspector = std::string(G_OBJECT_TYPE_NAME(window)).find("Inspector") != std::string::npos &&
                               gtk_widget_get_visible(GTK_WIDGET(window));
        // Both questions are answered before the reference is dropped, so the early return leaks
        // nothing.
        g_object_unref(window);
        if (inspector) return true;
    }
    return false;
}

// The title bar's close button (the one that runs "window.close").
Gtk::Widget* findCloseButton(Gtk::Widget& root) {
    // Only widgets that can carry an action may be asked for its name, and the name is null where
    // none is set.
    if (GTK_IS_ACTIONABLE(root.gobj())) {
        const char* action = gtk_actionable_get_action_name(GTK_ACTIONABLE(root.gobj()));
        if (action && std::string(action) == "window.close") return &root;
    }
    // Searches depth first and returns the first match; null means the whole subtree has no such
    // button.
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findCloseButton(*child)) return found;
    }
    return nullptr;
}

// Quitting is replaced by a counter, so a test can press Ctrl+Q several times and go on using the
// same windows.
class ShellKeyboardTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The private X server must be up before the input helper is made, as the helper sends its
        // events to that display.
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        input = std::make_unique<test::XInput>();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        // The application as the app sets it up: quitting is an action with Ctrl+Q.
        static Glib::RefPtr<Gtk::Application> shared = [] {
            // Created once for the process and shared by the tests. Being non-unique, it never
            // hands its activation over to another running instance.
            auto created = Gtk::Application::create("app.morvaine.vantora.keyboardtests", Gio::Application::Flags::NON_UNIQUE);
            created->register_application();
            return created;
        }();
        app = shared;
        // A new action for each test, because its handler counts on this fixture. TearDown takes
        // it off again, or the longer-lived application would keep a handler pointing at a
        // destroyed object.
        auto quit = Gio::SimpleAction::create("quit");
        quit->signal_activate().connect([this](const Glib::VariantBase&) { ++quits; });
        app->add_action(quit);
        app->set_accels_for_action("app.quit", {"<Control>q"});
    }
    void TearDown() override {
        // Walks over a copy, so that closing a document may change the controller's own list
        // during the loop.
        for (const auto& document : std::vector(DocumentController::shared().documents())) document->close();
        // Lets work queued by the closing run while the delegate still exists.
        test::drainMainLoop();
        delegate.reset();
        if (app) app->remove_action("quit");
    }

    // Called by the tests that need the start window. Where it is not called, delegate stays null
    // and openProject goes straight to the document controller.
    void launch() {
        delegate = std::make_unique<AppDelegate>(*app);
        delegate->applicationWillFinishLaunching();
        delegate->applicationDidFinishLaunching();
    }
    Gtk::Window& startWindow() { return delegate->startWindow()->window(); }
    // Also false when the delegate has no start window at all, which makes it usable inside a
    // waiting loop.
    bool startVisible() { return delegate->startWindow() && startWindow().get_visible(); }

    fs::path project(const std::string& file, const std::string& name) {
        return test::writeProject(tmp.path(), file, test::payload({test::webFrame("a", "https://a.test")}, {}, {}, name));
    }
    // Opens a project as the application does and waits until its window can take input.
    DocumentWindowController* openProject(const fs::path& file) {
        if (delegate) delegate->openFiles({file});
        else DocumentController::shared().openDocument(file, true, {});
        // The app reads the project on a worker: its document comes a few turns later.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return DocumentController::shared().documentForURL(file) != nullptr; }));
        auto document = std::dynamic_pointer_cast<VantoraDocument>(DocumentController::shared().documentForURL(file));
        EXPECT_TRUE(document);
        if (!document) return nullptr;
        auto* controller = dynamic_cast<DocumentWindowController*>(document->windowControllers().at(0).get());
        // A mapped window may not have been laid out yet. Waiting for a canvas width above 0 makes
        // sure that positions worked out from its size are real ones.
        EXPECT_TRUE(test::runMainLoopUntil([&] {
            return controller->window().get_mapped() && controller->canvasHost().get_width() > 0;
        }));
        // Key events go to whichever window has the focus, so a test can press keys as soon as
        // this returns.
        input->focusWindow(controller->window());
        return controller;
    }

    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::unique_ptr<test::XInput> input;  // made once the display is up
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<AppDelegate> delegate;
    // A count rather than a flag, so each key press is told apart from the one before it.
    int quits = 0;
};

} // namespace

TEST_F(ShellKeyboardTest, TabNeverReachesTheHiddenDeleteButtonOfAProjectRow) {
    project("A.vantora", "Alpha");
    project("B.vantora", "Beta");
    launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startWindow().get_mapped(); }));
    auto& list = delegate->startWindow()->content().projectsList();
    // Rows arrive some turns after the window is mapped, and a row without a width has not been
    // laid out yet.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return list.rows().size() == 2 && list.rows()[0]->get_width() > 0; }));
    input->focusWindow(startWindow());
    // Twice round every focusable widget of the window.
    std::vector<std::string> reached;
    for (int i = 0; i < 12; ++i) {
        input->key(XK_Tab);
        auto* focus = startWindow().get_focus();
        reached.push_back(focus ? std::string(G_OBJECT_TYPE_NAME(focus->gobj())) : "none");
        // With no focus at all the cast gives null as well, so this fails only when a delete
        // button really holds the focus.
        EXPECT_EQ(dynamic_cast<DeleteIconButton*>(focus), nullptr) << "Tab " << i + 1 << " reached a hidden delete button";
    }
    EXPECT_TRUE(sheets.requests().empty());
    // A hovered row shows its button, and only then can it be reached and pressed.
    auto* row = list.rows()[0];
    // The counterpart of the loop above: the button is not barred for good, its focusability
    // follows the hover state both ways.
    row->setHovered(true);
    EXPECT_TRUE(row->deleteButton().get_focusable());
    row->setHovered(false);
    EXPECT_FALSE(row->deleteButton().get_focusable());
}

// The four quits are counted in one run, so the order matters: project window, start window shown
// again, foreign window, and last the close button.
TEST_F(ShellKeyboardTest, AfterAProjectWasOpenedAndClosedCtrlQAndTheCloseButtonStillWorkFromEveryWindow) {
    const auto file = project("A.vantora", "Alpha");
    launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startWindow().get_mapped(); }));
    auto* controller = openProject(file);
    ASSERT_TRUE(controller);
    // Opening a project has hidden the start window, which makes its return after the close below
    // worth checking.
    EXPECT_FALSE(startVisible());
    input->key(XK_q, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 1; })) << "Ctrl+Q in the project window";

    controller->window().close();
    // Closing the last project brings the start window back. Waiting for it to be mapped matters,
    // since an unmapped window cannot take the focus.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startVisible() && startWindow().get_mapped(); }));
    EXPECT_TRUE(DocumentController::shared().documents().empty());
    EXPECT_EQ(startWindow().get_application(), app) << "a window shown again belongs to the application again";
    input->focusWindow(startWindow());
    input->key(XK_q, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 2; })) << "Ctrl+Q in the start window shown again";

    // A window the application never added (an alert, a panel) gets the key as well.
    Gtk::Window other;
    other.set_title("Other");
    other.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return other.get_mapped(); }));
    // Nothing in this test adds the window to the application, yet it must belong to it for the
    // application's shortcuts to work there.
    EXPECT_EQ(other.get_application(), app);
    input->focusWindow(other);
    input->key(XK_q, {XK_Control_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 3; })) << "Ctrl+Q in any other window";
    other.close();

    // No project open: closing the start window by its close button quits (no dock keeps the
    // application).
    Gtk::Widget* closeButton = findCloseButton(*startWindow().get_titlebar());
    ASSERT_NE(closeButton, nullptr);
    // A real click in the middle of the button, so it passes through the window's own event
    // handling and not just through the action.
    input->click(*closeButton, closeButton->get_width() / 2.0, closeButton->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return quits == 4; }));
}

// Two renames on one window, first dropped and then committed. The start window is not needed, so
// launch() is not called.
TEST_F(ShellKeyboardTest, EscapeWhileRenamingKeepsTheOldNameAndAClickElsewhereCommits) {
    auto* controller = openProject(project("A.vantora", "Alpha"));
    ASSERT_TRUE(controller);
    auto& field = controller->titleField();
    auto document = std::dynamic_pointer_cast<VantoraDocument>(DocumentController::shared().documents().at(0));
    // The entry hands the focus to a text widget inside it, so a focused descendant counts as the
    // field too.
    auto fieldHasFocus = [&] {
        auto* focus = controller->window().get_focus();
        return focus && (focus == &field || focus->is_ancestor(field));
    };

    controller->beginTitleEdit();
    // A key sent before the field has the focus would go to another widget, and the wait for the
    // text would fail.
    ASSERT_TRUE(test::runMainLoopUntil(fieldHasFocus));
    input->key(XK_x);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field.get_text() == "x"; })) << "typing replaces the selected name";
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->isEditingTitle(); }));
    // The field shows the old name again, and the two checks after it show that the document never
    // took the "x".
    EXPECT_EQ(std::string(field.get_text()), "Alpha");
    EXPECT_EQ(document->workspace().name(), "Alpha");
    EXPECT_FALSE(document->isDocumentEdited()) << "nothing was renamed";

    controller->beginTitleEdit();
    ASSERT_TRUE(test::runMainLoopUntil(fieldHasFocus));
    input->key(XK_b);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field.get_text() == "b"; }));
    auto& canvas = controller->canvasHost();
    // Any point well inside the canvas will do; on one of 1000 by 800 this clicks at (600, 480),
    // away from the title bar.
    input->click(canvas, canvas.get_width() * 0.6, canvas.get_height() * 0.6);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->isEditingTitle(); })) << "a click elsewhere ends the edit";
    // The same name must have reached the workspace, the field and the window title, which are
    // three separate places.
    EXPECT_EQ(document->workspace().name(), "b");
    EXPECT_EQ(std::string(field.get_text()), "b");
    EXPECT_EQ(std::string(controller->window().get_title()), "b");
}

TEST_F(ShellKeyboardTest, CtrlShiftIShowsTheCommentsPanelAndNeverTheToolkitInspector) {
    launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startWindow().get_mapped(); }));
    input->focusWindow(startWindow());
    // These two are the key combinations with which GTK itself opens its inspector, hence the
    // check in a window that has no comments panel.
    input->key(XK_i, {XK_Control_L, XK_Shift_L});
    input->key(XK_d, {XK_Control_L, XK_Shift_L});
    // Something that must not happen cannot be waited for, so the test gives it a fixed time to
    // show up.
    test::runMainLoopFor(200ms);  // nothing is to appear
    EXPECT_FALSE(inspectorIsOpen()) << "the start window";

    auto* controller = openProject(project("A.vantora", "Alpha"));
    ASSERT_TRUE(controller);
    auto& split = controller->splitViewController();
    // The panel must start collapsed, or the first key press would hide it instead of showing it.
    ASSERT_TRUE(split.isCommentsCollapsed());
    input->key(XK_i, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !split.isCommentsCollapsed(); }));
    // The same keys again collapse the panel, so the shortcut is a toggle.
    input->key(XK_i, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return split.isCommentsCollapsed(); }));
    EXPECT_FALSE(inspectorIsOpen()) << "the project window";
    EXPECT_EQ(std::string(controller->toolbar().get_name()), "vantora.document.toolbar");
}

/*
 * Drives an AppDelegate through launch, project windows opening and closing, reopening, failed
 * opens and termination, and checks whether the start window shows. The fixture shares one
 * registered application between tests, builds a fresh delegate on it for each, and uses plain GTK
 * windows carrying the project window identifier in place of real document windows. Alerts are
 * recorded by scripted sheets and log lines by a vector, so tests can read both back. After a
 * project window closes, the start window returns only on a later main loop turn, so those tests
 * run the loop before they look.
 */
#include "app/AppDelegate.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/WindowIdentifier.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <giomm/simpleaction.h>
#include <gtkmm/application.h>

#include <cstdlib>

using namespace vantora;

namespace {

// Counts shutDown calls; the other overrides are empty because the test needs nothing else from a
// controller.
class ShutdownCounter : public ProjectWindowControllerBase {
public:
    int shutDowns = 0;
    void shutDown() override { ++shutDowns; }
    void refreshTitle() override {}
    void showAutoSaveToast() override {}
};

class AppDelegateTest : public ::testing::Test {
protected:
    // The application outlives each test, so whatever a test adds to it (windows, actions) has to
    // be taken off again.
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        // One registered application for the whole test program (an id registers once).
        static Glib::RefPtr<Gtk::Application> shared = [] {
            // NON_UNIQUE keeps this application from claiming its id on the session bus, so
            // another running instance can't take over its activation.
            auto created = Gtk::Application::create("app.morvaine.vantora.tests", Gio::Application::Flags::NON_UNIQUE);
            created->register_application();
            return created;
        }();
        app = shared;
        delegate = std::make_unique<AppDelegate>(*app);
    }
    void TearDown() override {
        // Windows go before the delegate, and the loop is drained last so that callbacks still
        // queued run here and not in the next test.
        for (auto& w : projectWindows) w->destroy();
        projectWindows.clear();
        delegate.reset();
        test::drainMainLoop();
    }
    Gtk::Window& openProjectWindow() {
        auto window = std::make_unique<Gtk::Window>();
        // The identifier is set before the window is added and presented, so code reacting to its
        // appearance can already tell that it is a project window.
        WindowIdentifier::set(*window, AppDelegate::projectWindowIdentifier);
        app->add_window(*window);
        window->present();
        projectWindows.push_back(std::move(window));
        // The vector owns pointers, so this reference stays valid when later windows make the
        // vector grow.
        return *projectWindows.back();
    }
    // Also false while no start window exists yet, which is why tests of hiding first assert that
    // it was visible.
    bool startVisible() const { return delegate->startWindow() && delegate->startWindow()->window().get_visible(); }

    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::vector<std::string>& log = env.captureLog();
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::unique_ptr<Gtk::Window>> projectWindows;
};

} // namespace

TEST_F(AppDelegateTest, LaunchShowsTheStartWindowAndAProjectWindowHidesIt) {
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(startVisible());
    EXPECT_NE(std::find(log.begin(), log.end(), "Launcher v4 — launch finished"), log.end());
    EXPECT_NE(std::find(log.begin(), log.end(), "Launcher v4 — showing project picker"), log.end());
    auto& project = openProjectWindow();
    delegate->documentWindowDidOpen(project);
    EXPECT_FALSE(startVisible());
}

TEST_F(AppDelegateTest, ClosingTheOnlyProjectWindowBringsTheStartWindowBack) {
    delegate->applicationDidFinishLaunching();
    auto& first = openProjectWindow();
    auto& second = openProjectWindow();
    delegate->documentWindowDidOpen(first);
    ASSERT_FALSE(startVisible());

    // The delegate is told while the window is still visible, then the window is hidden, as in a
    // real close. With `first` still open, draining the loop must not bring the start window back.
    delegate->documentWindowWillClose(second);
    second.set_visible(false);
    test::drainMainLoop();
    EXPECT_FALSE(startVisible()) << "another project window is still open";

    delegate->documentWindowWillClose(first);
    first.set_visible(false);
    EXPECT_FALSE(startVisible()) << "only after the close completes";
    test::drainMainLoop();
    EXPECT_TRUE(startVisible());
}

TEST_F(AppDelegateTest, ProjectsShowsThePickerEvenOverProjectWindows) {
    delegate->applicationDidFinishLaunching();
    delegate->documentWindowDidOpen(openProjectWindow());
    ASSERT_FALSE(startVisible());
    delegate->applicationShouldHandleReopen(true);
    EXPECT_FALSE(startVisible()) << "a reopen with visible windows does nothing";
    delegate->showProjects();
    EXPECT_TRUE(startVisible());
}

TEST_F(AppDelegateTest, TerminatingShutsEveryProjectWindowDownOnceAndNeverShowsThePicker) {
    delegate->applicationDidFinishLaunching();
    auto& project = openProjectWindow();
    delegate->documentWindowDidOpen(project);
    auto counter = std::make_shared<ShutdownCounter>();
    struct Doc : Document {
        std::optional<DocumentError> readFromFileWrapper(const std::shared_ptr<FileWrapper>&, const std::string&) override {
            return std::nullopt;
        }
        WrapperResult fileWrapperOfType(const std::string&) override { return FileWrapper::directory(); }
    };
    auto doc = std::make_shared<Doc>();
    doc->addWindowController(counter);
    // The counter can be reached only through this document, so termination has to walk the shared
    // controller's documents to find it.
    DocumentController::shared().addDocument(doc);
    bool stopped = false;
    AppDelegate::setConnectorStopper([&] { stopped = true; });

    delegate->applicationWillTerminate();
    // The stopper is static and its lambda refers to the local `stopped`, so it is cleared before
    // the test returns.
    AppDelegate::setConnectorStopper(nullptr);
    EXPECT_EQ(counter->shutDowns, 1);
    EXPECT_TRUE(stopped);
    // The same steps bring the start window back in ordinary use; after termination they must not,
    // even once the loop has run.
    delegate->documentWindowWillClose(project);
    project.set_visible(false);
    test::drainMainLoop();
    EXPECT_FALSE(startVisible());
}

TEST_F(AppDelegateTest, AFileThatCannotBeOpenedShowsTheErrorAndThePicker) {
    delegate->applicationDidFinishLaunching();
    // Hidden first, so that a visible start window afterwards is the work of openFiles.
    delegate->startWindow()->orderOut();
    delegate->openFiles({tmp.path() / "notes.txt"});
    EXPECT_TRUE(startVisible());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }));
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
}

TEST_F(AppDelegateTest, AProjectWindowHidesTheStartWindowWhenShownWithoutWaitingForTheFocus) {
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(startVisible());
    // On Wayland a new window need not become active; being shown is enough. Checked at once,
    // before any focus could arrive from the display server.
    openProjectWindow();
    EXPECT_FALSE(startVisible());
}

TEST_F(AppDelegateTest, ClosingTheStartWindowQuitsOnlyWhenNoProjectIsOpen) {
    int quits = 0;
    // Stands in for the application's quit action, so a quit is counted instead of ending the test
    // program.
    auto quit = Gio::SimpleAction::create("quit");
    quit->signal_activate().connect([&](const Glib::VariantBase&) { ++quits; });
    app->add_action(quit);
    delegate->applicationDidFinishLaunching();

    Gtk::Window& project = openProjectWindow();
    delegate->showProjects();
    // GTK ignores close() on a window that is not realized yet, so the test waits for it to be
    // mapped.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return delegate->startWindow()->window().get_mapped(); }));
    delegate->startWindow()->window().close();
    EXPECT_FALSE(startVisible());
    EXPECT_EQ(quits, 0) << "a project window is still open";

    project.close();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return startVisible(); })) << "the last project window closed";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return delegate->startWindow()->window().get_mapped(); }));
    delegate->startWindow()->window().close();
    EXPECT_EQ(quits, 1);
    // Removed because the shared application would carry the action, with its reference to the
    // local `quits`, into later tests.
    app->remove_action("quit");
}

TEST_F(AppDelegateTest, OpeningAPathThatDoesNotExistSaysSo) {
    delegate->applicationDidFinishLaunching();
    delegate->openFiles({tmp.path() / "Gone.vantora"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }));
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
    // The message names the last path component, not the full path.
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "The file “Gone.vantora” doesn’t exist.");
    EXPECT_TRUE(startVisible());
}

// A new user's first minutes, with the real pointer and keys only: the start window (a project
// opened by its row, one deleted through the real alert, New Project), File ▸ Open… from the
// menu bar and by Ctrl+O choosing a folder in the real chooser, the View and Arrange menus
// opened with the pointer, and the empty canvas's "Add Frame…" with every tab of the dialog,
// its buttons and the Image / PDF drop zone's chooser. Nothing here is scripted: alerts and
// choosers are the ones the user sees.

#include "app/AppDelegate.hpp"
#include "app/MainMenu.hpp"
#include "app/ProjectsListView.hpp"
#include "app/StartWindowController.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/AddFrameModal.hpp"
#include "sources/ImageTabPanel.hpp"
#include "sources/WebPageTabPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RealChooser.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WidgetLookup.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <algorithm>

using namespace vantora;
using namespace std::chrono_literals;
using test::findNamed;
namespace fs = std::filesystem;

namespace {

using test::shownLabel;

class FirstMinutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        input = std::make_unique<test::XInput>();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        static Glib::RefPtr<Gtk::Application> shared = [] {
            auto created = Gtk::Application::create("app.morvaine.vantora.firstminutes", Gio::Application::Flags::NON_UNIQUE);
            created->register_application();
            g_application_set_default(G_APPLICATION(created->gobj()));
            return created;
        }();
        app = shared;
        delegate = std::make_unique<AppDelegate>(*app);
        MainMenu::install(*app, delegate.get());
    }
    void TearDown() override {
        test::closeAllDocuments();
        test::drainMainLoop();
        delegate.reset();
    }
    fs::path project(const std::string& file, const std::vector<FrameModel>& frames = {}) {
        return test::writeProject(tmp.path(), file, test::payload(frames, {}, {}, fs::path(file).stem().string()));
    }
    fs::path writePNG(const std::string& name) {
        const fs::path path = tmp.path() / name;
        GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 64, 48);
        gdk_pixbuf_fill(pixbuf, 0x3366ccff);
        gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
        g_object_unref(pixbuf);
        return path;
    }
    void clickMiddle(Gtk::Widget& widget) {
        ASSERT_TRUE(test::runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; }))
            << widget.get_name();
        input->click(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
    }
    // The window of the open project whose file is `file`.
    static DocumentWindowController* windowOf(const fs::path& file) {
        for (const auto& document : DocumentController::shared().documents()) {
            if (document->fileURL() && fs::equivalent(*document->fileURL(), file) && !document->windowControllers().empty()) {
                auto* controller = dynamic_cast<DocumentWindowController*>(document->windowControllers().at(0).get());
                if (controller && controller->window().get_mapped()) return controller;
            }
        }
        return nullptr;
    }
    static bool opened(const fs::path& file) {
        return test::runMainLoopUntil([&] { return windowOf(file) != nullptr; }, std::chrono::seconds(30));
    }
    // Opens the menu bar's `menu` of `controller`'s window with the pointer and clicks `item`.
    void chooseFromMenuBar(DocumentWindowController& controller, const std::string& menu, const std::string& item) {
        Gtk::Widget* bar = findNamed(controller.toolbar(), "vantora.menuBar");
        ASSERT_NE(bar, nullptr);
        Gtk::Widget* title = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (title = shownLabel(*bar, menu)) != nullptr; })) << menu;
        ASSERT_TRUE(input->isUncovered(*title, title->get_width() / 2.0, title->get_height() / 2.0))
            << "another window covers " << menu;
        clickMiddle(*title);
        Gtk::Widget* entry = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (entry = shownLabel(*bar, item)) != nullptr; }))
            << item << " in " << menu;
        clickMiddle(*entry);
    }

    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    std::unique_ptr<test::XInput> input;
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<AppDelegate> delegate;
};

} // namespace

// The start window: hover a row and its delete button asks through the real alert (Cancel
// keeps, Delete removes), a row opens its project, and New Project (after Window ▸ Projects by
// its key) makes a new one in its own window.
TEST_F(FirstMinutesTest, TheStartWindowOpensDeletesAndMakesProjectsWithThePointer) {
    const fs::path alpha = project("Alpha.vantora", {test::webFrame("a", "https://a.test", 0, 0, 300, 200)});
    const fs::path beta = project("Beta.vantora");
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->startWindow());
    StartWindowController& start = *delegate->startWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return start.window().get_mapped(); }));
    ProjectsListView& list = start.content().projectsList();
    auto row = [&](const std::string& name) -> ProjectRowView* {
        for (auto* r : list.rows()) {
            if (r->nameLabel().get_text().raw() == name && r->get_mapped() && r->get_width() > 0) return r;
        }
        return nullptr;
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !list.isListing() && row("Alpha") && row("Beta"); }));
    input->focusWindow(start.window());

    // Delete "Beta": Cancel keeps it, Delete removes it.
    for (const char* answer : {"Cancel", "Delete"}) {
        SCOPED_TRACE(answer);
        ProjectRowView* beta_row = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (beta_row = row("Beta")) != nullptr; }));
        input->moveTo(*beta_row, 40, beta_row->get_height() / 2.0);
        input->moveTo(*beta_row, 60, beta_row->get_height() / 2.0);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (beta_row = row("Beta")) && beta_row->deleteButton().get_opacity() > 0.99; }))
            << "the delete button shows under the pointer";
        clickMiddle(beta_row->deleteButton());
        Gtk::Window* alert = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            auto windows = GtkSheets::openAlertWindows();
            alert = windows.empty() ? nullptr : windows.back();
            return alert && alert->get_mapped();
        }));
        EXPECT_TRUE(test::runMainLoopUntil([&] { return shownLabel(*alert, "Delete \u201CBeta\u201D?") != nullptr; }))
            << "the alert names the project";
        if (std::string(answer) == "Cancel") {
            ASSERT_TRUE(test::waitForRepaint(*alert));
            EXPECT_TRUE(test::renderWidgetToPng(*alert, test::renderOutputDir() / "first-minutes-delete-alert.png"));
        }
        Gtk::Widget* button = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (button = shownLabel(*alert, answer)) != nullptr; }));
        clickMiddle(*button);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return GtkSheets::openAlertWindows().empty(); }));
    }
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !fs::exists(beta) && !list.isListing() && !row("Beta"); }));
    EXPECT_TRUE(fs::exists(alpha));

    // A click on a row opens its project; the start window goes.
    ProjectRowView* alphaRow = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (alphaRow = row("Alpha")) && alphaRow->get_width() > 0; }));
    input->click(*alphaRow, 60, alphaRow->get_height() / 2.0);
    ASSERT_TRUE(opened(alpha));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !start.window().get_visible(); }));

    // Window ▸ Projects by its key brings the start window back; New Project makes a project.
    DocumentWindowController& alphaWindow = *windowOf(alpha);
    input->focusWindow(alphaWindow.window());
    input->key(XK_p, {XK_Control_L, XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return start.window().get_mapped(); }));
    input->focusWindow(start.window());
    clickMiddle(start.content().newProjectButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return DocumentController::shared().documents().size() == 2; }, 30s));
    auto made = DocumentController::shared().documents().back();
    ASSERT_TRUE(made->fileURL());
    EXPECT_EQ(made->fileURL()->parent_path(), tmp.path());
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return !made->windowControllers().empty() &&
               dynamic_cast<DocumentWindowController&>(*made->windowControllers().at(0)).window().get_mapped();
    }));
}

// File ▸ Open… clicked in the menu bar, and Ctrl+O, each choose a project folder in the real
// chooser, which opens in its window.
TEST_F(FirstMinutesTest, OpenFromTheMenuBarAndByCtrlOChoosesAFolderInTheRealChooser) {
    const fs::path first = project("First.vantora", {test::webFrame("a", "https://a.test", 0, 0, 300, 200),
                                                     test::webFrame("b", "https://b.test", 400, 100, 300, 200)});
    const fs::path second = project("Second.vantora");
    const fs::path third = project("Third.vantora");
    auto openedFirst = test::openProjectWindow(first, {}, input.get());
    ASSERT_TRUE(openedFirst);
    DocumentWindowController& window = *openedFirst.controller;

    chooseFromMenuBar(window, "File", "Open\u2026");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(test::chooseInRealChooser(*input, second));
    ASSERT_TRUE(opened(second)) << "File \u25B8 Open\u2026 opens the chosen project";

    input->focusWindow(window.window());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.window().is_active(); }));
    input->key(XK_o, {XK_Control_L});
    ASSERT_TRUE(test::chooseInRealChooser(*input, third));
    ASSERT_TRUE(opened(third)) << "Ctrl+O opens the chosen project";
}

// View ▸ Zoom In and Arrange ▸ Align Left, opened with the pointer in the first of two project
// windows, act on that window's canvas. The test server has no window manager: the second window
// opens at the same place on top of the first, and nothing raises the first when it is activated
// again, so the test raises it as a window manager would.
TEST_F(FirstMinutesTest, ViewAndArrangeFromTheMenuBarActOnTheCanvas) {
    const fs::path first = project("First.vantora", {test::webFrame("a", "https://a.test", 0, 0, 300, 200),
                                                     test::webFrame("b", "https://b.test", 400, 100, 300, 200)});
    const fs::path second = project("Second.vantora");
    auto openedFirst = test::openProjectWindow(first, {}, input.get());
    ASSERT_TRUE(openedFirst);
    DocumentWindowController& window = *openedFirst.controller;
    auto openedSecond = test::openProjectWindow(second, {}, input.get());
    ASSERT_TRUE(openedSecond);

    // The menus of the first window, opened with the pointer.
    input->raiseWindow(window.window());
    input->focusWindow(window.window());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.window().is_active(); }));
    const double scale = openedFirst.document->workspace().viewport().scale;
    chooseFromMenuBar(window, "View", "Zoom In");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(test::runMainLoopUntil([&] { return openedFirst.document->workspace().viewport().scale > scale; }))
        << "View \u25B8 Zoom In zooms in";

    window.canvasHost().setFrameSelection({"a", "b"});
    chooseFromMenuBar(window, "Arrange", "Align Left");
    if (HasFatalFailure()) return;
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        const auto b = openedFirst.document->workspace().frame("b");
        return b && b->x == 0;
    })) << "Arrange \u25B8 Align Left lines the selection up";
}

// The empty canvas's "Add Frame…" opens the dialog; every tab opens under the pointer; Cancel
// closes; an address typed and Add Frames clicked makes a frame; the Image / PDF drop zone's
// click opens the real chooser and the chosen picture becomes a frame.
TEST_F(FirstMinutesTest, TheEmptyCanvasAddsFramesThroughTheDialogsTabsButtonsAndTheRealChooser) {
    const fs::path file = project("Empty.vantora");
    const fs::path picture = writePNG("blue.png");
    auto opened = test::openProjectWindow(file, {}, input.get());
    ASSERT_TRUE(opened);
    DocumentWindowController& window = *opened.controller;
    CanvasHost& canvas = window.canvasHost();
    auto& store = opened.document->workspace();

    clickMiddle(canvas.emptyStateButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.addFrames().isModalPresented(); }));
    AddFrameModal& modal = *canvas.addFrames().modal();
    const std::vector<std::string> ids(AddFrameModal::tabIDs.begin(), AddFrameModal::tabIDs.end());
    for (std::size_t i : {3u, 2u, 0u, 1u}) {
        clickMiddle(modal.tabControl().segment(static_cast<int>(i)));
        EXPECT_TRUE(test::runMainLoopUntil([&] { return modal.activeTabId() == ids[i]; })) << ids[i];
    }
    clickMiddle(modal.cancelButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas.addFrames().isModalPresented(); }));
    EXPECT_TRUE(store.frames().empty());

    // A web page: the address typed, Add Frames clicked.
    clickMiddle(canvas.emptyStateButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.addFrames().isModalPresented(); }));
    auto& web = dynamic_cast<WebPageTabPanel&>(modal.webPanel());
    clickMiddle(web.urlField());
    input->type("localhost:5173/app");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.confirmButton().get_sensitive(); }));
    clickMiddle(modal.confirmButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store.frames().size() == 1; }));
    EXPECT_EQ(store.frames().front().url, "http://localhost:5173/app");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas.addFrames().isModalPresented(); }));

    // A picture through the drop zone's chooser.
    input->focusWindow(window.window());
    canvas.grab_focus();
    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas.addFrames().isModalPresented(); }));
    clickMiddle(modal.tabControl().segment(3));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return modal.activeTabId() == "image"; }));
    ImageTabPanel& images = modal.imagePanel();
    ASSERT_TRUE(test::waitForRepaint(window.window()));
    EXPECT_TRUE(test::renderWidgetToPng(window.window(), test::renderOutputDir() / "first-minutes-image-tab.png"));
    clickMiddle(images.dropView());
    ASSERT_TRUE(test::chooseInRealChooser(*input, picture));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return images.pending().size() == 1 && modal.confirmButton().get_sensitive(); }))
        << "the chosen picture joins the list";
    EXPECT_NE(images.pending().front().name.find("blue"), std::string::npos) << images.pending().front().name;
    clickMiddle(modal.confirmButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store.frames().size() == 2; }));
}

/*
 * Drives the start window from inside the process: the listing of projects, the delete question,
 * opening, and New Project. The fixture provides a temporary projects folder and scripted sheets,
 * so a test puts projects on disk, builds a controller, waits for the listing and then reads
 * either the rows or the recorded requests. Much of the work ends in a later turn of the main
 * loop, which is why actions are followed by a wait for their effect. Tests that open or create a
 * project first choose the document kind through the shared document controller.
 */
#include "app/ProjectsListView.hpp"
#include "app/StartWindowController.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <utime.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// A document kind whose reading always fails with the given error (for the open path).
class UnreadableDocument : public Document {
public:
    // The description returned here is the text the tests later expect in the alert, which shows
    // that the reason travels unchanged from the reader to the user.
    std::optional<DocumentError> readFromFileWrapper(const std::shared_ptr<FileWrapper>&, const std::string&) override {
        return DocumentError{"test", 259, "This file is not a valid .vantora document.", ""};
    }
    WrapperResult fileWrapperOfType(const std::string&) override { return FileWrapper::directory(); }
};

// Each test gets a projects folder of its own, so the listing holds just what the test has put
// there.
class StartWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
    }
    // Writes the least a listed project needs, a folder with a name and a version in its
    // document.json. The name goes into the JSON as it is, so it must not contain quotes or
    // backslashes.
    fs::path addProject(const std::string& file, const std::string& name, std::time_t mtime) {
        const fs::path package = tmp.path() / file;
        fs::create_directories(package);
        test::writeFile(package / "document.json", "{\n  \"name\" : \"" + name + "\",\n  \"version\" : 2\n}");
        // The time is set on the package folder and set last, since creating a file inside changes
        // the folder's own modification time.
        utimbuf times{mtime, mtime};
        ::utime(package.c_str(), &times);
        return package;
    }
    // Must stay above the two references below, which are taken from it during construction.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
};

// The list reads the folder off the main thread; waits for the listing to arrive.
bool listed(ProjectsListView& list) {
    // False when the listing is still running at the end of the wait, so callers assert on the
    // result before they touch the rows.
    return test::runMainLoopUntil([&] { return !list.isListing(); });
}

// Keeps the order of the rows, so one comparison checks both the names and the sorting.
std::vector<std::string> rowNames(ProjectsListView& list) {
    std::vector<std::string> out;
    for (auto* row : list.rows()) out.push_back(row->nameLabel().get_text());
    return out;
}

} // namespace

TEST_F(StartWindowTest, TheWindowHasItsSizeTitleAndNames) {
    StartWindowController controller;
    controller.showWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.window().get_mapped(); }));
    EXPECT_EQ(controller.window().get_title(), "Vantora Studio");
    EXPECT_EQ(controller.window().get_name(), "startWindow");
    EXPECT_FALSE(controller.window().get_resizable());
    int w = 0, h = 0;
    controller.window().get_default_size(w, h);
    EXPECT_EQ(w, 720);
    EXPECT_EQ(h, 520);
    EXPECT_EQ(controller.content().newProjectButton().get_name(), "newProjectButton");
    EXPECT_EQ(controller.content().projectsList().get_name(), "projectsList");
    // The window's default widget is what Return activates, so comparing addresses proves the
    // key's effect without sending it.
    EXPECT_EQ(controller.window().get_default_widget(), &controller.content().newProjectButton())
        << "Return triggers New Project";
}

TEST_F(StartWindowTest, AnEmptyFolderShowsOnlyTheHint) {
    StartWindowController controller;
    auto& list = controller.content().projectsList();
    ASSERT_TRUE(listed(list));
    EXPECT_TRUE(list.rows().empty());
    // The hint exists only while there is nothing to list; with projects present the same accessor
    // returns null, as the next test checks.
    ASSERT_NE(list.emptyLabel(), nullptr);
    EXPECT_EQ(std::string(list.emptyLabel()->get_text()), "No projects yet — click New Project to start.");
}

// The times 1000, 3000 and 2000 belong to A, B and C, so the expected order B, C, A matches
// neither the file names nor the order of creation.
TEST_F(StartWindowTest, ProjectsAreListedNewestFirstWithTheirNamesAsPlainText) {
    addProject("A.vantora", "Older", 1000);
    addProject("B.vantora", "Newest <b>bold</b>", 3000);
    addProject("C.vantora", "Middle", 2000);
    StartWindowController controller;
    auto& list = controller.content().projectsList();
    ASSERT_TRUE(listed(list));
    EXPECT_EQ(rowNames(list), (std::vector<std::string>{"Newest <b>bold</b>", "Middle", "Older"}));
    // With markup on, the tags in the name would be taken as formatting and vanish from the row.
    EXPECT_FALSE(list.rows()[0]->nameLabel().get_use_markup());
    EXPECT_EQ(list.emptyLabel(), nullptr);
}

TEST_F(StartWindowTest, HoverRevealsTheDeleteButton) {
    addProject("A.vantora", "Alpha", 1000);
    StartWindowController controller;
    ASSERT_TRUE(listed(controller.content().projectsList()));
    auto* row = controller.content().projectsList().rows().at(0);
    // The button is hidden by opacity and not removed, so it is there to be examined before the
    // pointer arrives.
    EXPECT_EQ(row->deleteButton().get_opacity(), 0);
    row->setHovered(true);
    EXPECT_EQ(row->deleteButton().get_opacity(), 1);
    EXPECT_TRUE(row->has_css_class("hovered"));
    row->setHovered(false);
    EXPECT_EQ(row->deleteButton().get_opacity(), 0);
}

TEST_F(StartWindowTest, DeleteAsksThenRemovesAndCancelKeeps) {
    const auto alpha = addProject("A.vantora", "Alpha", 1000);
    StartWindowController controller;
    controller.showWindow();
    auto& list = controller.content().projectsList();
    ASSERT_TRUE(listed(list));

    // The answer is queued before the press, so it is ready when the sheet is asked for.
    sheets.script(alertSecondButtonReturn);  // Cancel
    list.rows().at(0)->deletePressed();
    // No pending sheet is also the state before one was asked for, so the wait needs the recorded
    // request as well to mean that it was answered.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 0 && !sheets.requests().empty(); }));
    const auto& ask = sheets.requests().at(0);
    EXPECT_EQ(ask.kind, ScriptedSheets::Kind::sheet);
    EXPECT_EQ(ask.spec.messageText, "Delete “Alpha”?");
    EXPECT_EQ(ask.spec.informativeText, "This permanently removes the project file. This cannot be undone.");
    ASSERT_EQ(ask.spec.buttons.size(), 2u);
    EXPECT_EQ(ask.spec.buttons[0].title, "Delete");
    EXPECT_TRUE(ask.spec.buttons[0].destructive);
    // Button 0 deletes and button 1 cancels, so an unthinking Return must land on index 1.
    EXPECT_EQ(ask.spec.returnButtonIndex(), 1u) << "Return means Cancel";
    EXPECT_TRUE(fs::exists(alpha));

    sheets.script(alertFirstButtonReturn);  // Delete
    list.rows().at(0)->deletePressed();
    // Waits for the folder itself to go, since the removal need not be finished when the press
    // returns.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !fs::exists(alpha); }));
    // The list reads the folder again after the removal, and the rows are settled once that
    // listing has arrived.
    ASSERT_TRUE(listed(list));
    EXPECT_TRUE(list.rows().empty());
    ASSERT_NE(list.emptyLabel(), nullptr);
}

TEST_F(StartWindowTest, OpeningABrokenProjectShowsWhyAndKeepsTheWindow) {
    // With this kind of document the open goes through the usual path and fails at the reading
    // step, whatever the file contains.
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<UnreadableDocument>(); });
    addProject("Broken.vantora", "Broken", 1000);
    StartWindowController controller;
    controller.showWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.window().get_mapped(); }));
    auto& list = controller.content().projectsList();
    // Rows are rebuilt when the window becomes key; take the row once the window has settled.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !list.rows().empty() && list.rows()[0]->get_width() > 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(listed(list));
    auto* row = list.rows().at(0);
    // A release inside the row counts as the click that opens it.
    row->releasedAt(5, 5);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }));
    // The failure is told in a modal alert, unlike the delete question, which is a sheet on the
    // window.
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Couldn't open project");
    EXPECT_EQ(sheets.requests()[0].spec.informativeText, "This file is not a valid .vantora document.");
    EXPECT_TRUE(controller.window().get_visible());
    // The document that failed to read must not stay behind in the controller's list.
    EXPECT_TRUE(DocumentController::shared().documents().empty());
}

TEST_F(StartWindowTest, AReleaseOutsideTheRowOpensNothing) {
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<UnreadableDocument>(); });
    addProject("A.vantora", "Alpha", 1000);
    StartWindowController controller;
    controller.showWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.window().get_mapped(); }));
    auto& list = controller.content().projectsList();
    // Rows are rebuilt when the window becomes key; take the row once the window has settled.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !list.rows().empty() && list.rows()[0]->get_width() > 0; }));
    test::runMainLoopFor(std::chrono::milliseconds(100));
    ASSERT_TRUE(listed(list));
    // The window may still become key later on a busy machine and rebuild its rows: take the row
    // afresh after every turn of the main loop.
    auto* row = list.rows().at(0);
    // One release to the left of the row and one 2 pixels below its bottom edge, as when the
    // pointer is dragged off before the button is let go.
    row->releasedAt(-3, 5);
    row->releasedAt(5, row->get_height() + 2);
    test::runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_TRUE(sheets.requests().empty());
    // The counter-check: a release inside does bring up an alert, so the silence before it came
    // from the positions and not from a row that ignores releases.
    list.rows().at(0)->releasedAt(5, 5);  // inside: the open is attempted (and fails on this unreadable kind)
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }));
}

namespace {
// A project window stand-in: a real window that the start window's New Project shows.
class PlainProjectWindow : public ProjectWindowControllerBase {
public:
    // The window is a plain public member, so the test can see whether it was shown and close it
    // itself.
    Gtk::Window window;
    bool hasWindow() const override { return true; }
    void showWindow() override { window.present(); }
    void refreshTitle() override {}
    void showAutoSaveToast() override {}
    void shutDown() override {}
};
} // namespace

TEST_F(StartWindowTest, NewProjectMakesAProjectWithItsWindowAndHidesThePicker) {
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
    std::shared_ptr<PlainProjectWindow> made;
    // Keeps a second reference to the controller it returns, through which the test reaches the
    // new project's window.
    VantoraDocument::setWindowControllerFactory([&](VantoraDocument&) {
        made = std::make_shared<PlainProjectWindow>();
        return made;
    });
    StartWindowController controller;
    controller.showWindow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.window().get_mapped(); }));
    controller.content().newProjectButton().activate();  // clicks after the button's short press
    ASSERT_TRUE(test::runMainLoopUntil([&] { return made != nullptr; }));
    // The factory is shared state and its lambda refers to the local variable made, so it has to
    // be taken away before this test returns.
    VantoraDocument::setWindowControllerFactory(nullptr);
    EXPECT_TRUE(made->window.get_visible());
    EXPECT_FALSE(controller.window().get_visible());
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    // The new project already has a place in the projects folder, although no file is there yet.
    const auto url = *DocumentController::shared().documents()[0]->fileURL();
    EXPECT_EQ(url.parent_path(), tmp.path());
    EXPECT_FALSE(fs::exists(url)) << "nothing reaches the disk before the first change";
    made->window.close();
    DocumentController::shared().documents()[0]->close();
}

// The test sets no document factory, so there is nothing to create and New Project has to report
// it.
TEST_F(StartWindowTest, NewProjectWithoutADocumentKindExplainsWhy) {
    StartWindowController controller;
    controller.content().newProjectAction();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }));
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Couldn't create a new project");
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
}

TEST_F(StartWindowTest, AProjectRemovedSinceTheListWasBuiltSaysItDoesNotExist) {
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
    const auto gone = addProject("Gone.vantora", "Gone", 1000);
    StartWindowController controller;
    auto& list = controller.content().projectsList();
    ASSERT_TRUE(listed(list));
    ASSERT_EQ(list.rows().size(), 1u);
    // Removed after the listing, so the row is out of date and its entry points at a folder that
    // is gone.
    fs::remove_all(gone);
    list.open(list.rows()[0]->entry());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !sheets.requests().empty(); }));
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Couldn't open project");
    EXPECT_EQ(sheets.requests()[0].spec.informativeText, "The file “Gone.vantora” doesn’t exist.");
    // The failed open also makes the list read the folder again, so the stale row goes without the
    // user doing anything.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return list.rows().empty(); })) << "the list drops the row";
}

// The start window's project list reads the folder off the main thread: the window is there at
// once and rows arrive in batches, newest first; names that hold direction controls are shown
// isolated.

#include "app/ProjectsListView.hpp"
#include "app/StartWindowController.hpp"
#include "look/VTTheme.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Each test gets a fresh environment whose projects folder it fills itself before building the
// list, so row counts and order depend only on the packages that test adds.
class ProjectsListing : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
    }
    // The name is pasted into the JSON text unescaped, so a caller must pass it already valid
    // inside a JSON string.
    void addProject(const std::string& file, const std::string& name, std::time_t mtime) {
        const fs::path package = tmp.path() / file;
        fs::create_directories(package);
        test::writeFile(package / "document.json", "{\n  \"name\" : \"" + name + "\",\n  \"version\" : 2\n}");
        // The time is set last because creating document.json inside the package updates the
        // folder's own modification time, which would overwrite an earlier value.
        utimbuf times{mtime, mtime};
        ::utime(package.c_str(), &times);
    }
    // Must stay declared before the two references below, which are initialised from it in
    // declaration order.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
};

} // namespace

TEST_F(ProjectsListing, TheListIsThereAtOnceAndRowsArriveNewestFirstInBatches) {
    const int count = 250;
    // Times rise with the index, from 1000 for P0 to 1249 for P249, so newest first means Project
    // 249 leads and Project 0 ends the list.
    for (int i = 0; i < count; ++i) addProject("P" + std::to_string(i) + ".vantora", "Project " + std::to_string(i), 1000 + i);
    ProjectsListView list;
    EXPECT_TRUE(list.isListing()) << "construction reads nothing";
    EXPECT_TRUE(list.rows().empty());
    EXPECT_EQ(list.emptyLabel(), nullptr) << "no empty hint while the listing runs";
    std::size_t firstBatch = 0;
    // The predicate stores the size it tests, so firstBatch holds the row count at the moment the
    // wait ended.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (firstBatch = list.rows().size()) > 0; }));
    EXPECT_LE(firstBatch, ProjectsListView::rowsPerBatch) << "rows come in batches";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !list.isListing(); }));
    const auto rows = list.rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(rows.front()->nameLabel().get_text(), "Project 249");
    EXPECT_EQ(rows.back()->nameLabel().get_text(), "Project 0");

    // A second listing keeps the rows shown until its own first batch is in.
    list.reload();
    // Checked before the main loop runs again, so these are still the first listing's rows. The
    // same count after the wait shows that the new rows replace the old ones; appending would give
    // 500.
    EXPECT_EQ(list.rows().size(), static_cast<std::size_t>(count));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !list.isListing(); }));
    EXPECT_EQ(list.rows().size(), static_cast<std::size_t>(count));
}

TEST_F(ProjectsListing, NamesWithDirectionControlsAreShownIsolatedAndCannotReorderThemselves) {
    struct Case {
        std::string name, shown;
    };
    // The last case splits its literal before "b" because b is a hex digit and would otherwise be
    // read as part of the \xA7 escape.
    const Case cases[] = {
        {"Plain name", "Plain name"},
        {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},  // Hebrew letters alone stay as they are
        {"invoice\xE2\x80\xAEgnp.exe", "\xE2\x81\xA8invoicegnp.exe\xE2\x81\xA9"},  // RLO dropped, isolated
        {"a\xE2\x81\xA7" "b\xE2\x80\xAC", "\xE2\x81\xA8" "ab\xE2\x81\xA9"},            // RLI and PDF dropped
    };
    for (const auto& c : cases) EXPECT_EQ(ProjectRowView::isolatedName(c.name), c.shown) << c.name;

    VTTheme::enforceApplication();  // the application's look, as at launch, for the picture
    // The doubled backslash writes a JSON escape into the file, so the control character appears
    // only once the document is parsed. Time 1000 against 900 puts this project in row 0.
    addProject("Tricky.vantora", "invoice\\u202Egnp.exe", 1000);
    addProject("Hebrew.vantora", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D plan", 900);
    StartWindowController controller;
    controller.showWindow();
    auto& list = controller.content().projectsList();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !list.isListing() && list.rows().size() == 2; }));
    EXPECT_EQ(list.rows()[0]->nameLabel().get_text(), "\xE2\x81\xA8invoicegnp.exe\xE2\x81\xA9");
    // Rows can exist before layout has given them a size, so the picture waits for a non-zero
    // width.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return list.rows()[0]->get_width() > 0; }));
    test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "start-window-isolated-name.png");
    // The question quotes the name inside a longer sentence, so it needs the same isolation as the
    // row label.
    list.rows()[0]->deletePressed();
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Delete “\xE2\x81\xA8invoicegnp.exe\xE2\x81\xA9”?");
    sheets.answer(alertSecondButtonReturn);
}

// PDF files handed to the project window's canvas (paste or drop) go through the page-range and
// progress sheets and become image frames together; a cancelled sheet adds nothing.

#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "platform/DocumentController.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/PDFImportUI.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <cairo-pdf.h>
#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Runs the canvas's PDF import hook in a project window opened on an empty board, with scripted
// sheets standing in for the user's clicks. The import works through the main loop, so after each
// call the test waits for the sheet, answers it, then waits for the frames in the document's
// workspace. Both imports share one document, so the frames of the first are the baseline for the
// second.
class PDFCanvasImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        test::AppEnvironment::useProjectWindows();
        const fs::path file = test::writeProject(tmp.path(), "Deck.vantora", test::payload({}, {}, {}, "Deck"));
        auto opened = test::openProjectWindow(file);
        ASSERT_TRUE(opened);
        document = opened.document;
        controller = opened.controller;
    }
    void TearDown() override { test::closeAllDocuments(); }
    // Writes a PDF of blank 300 by 200 point pages, one for each cairo_show_page. Destroying the
    // surface finishes the file, so the path is returned only after that.
    fs::path makePDF(const std::string& name, int pages) {
        const fs::path file = tmp.path() / name;
        cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 300, 200);
        cairo_t* cr = cairo_create(surface);
        for (int i = 0; i < pages; ++i) cairo_show_page(cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        return file;
    }

    // Must stay declared before tmp and sheets: both are references obtained from env, and members
    // are initialised in declaration order.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::shared_ptr<VantoraDocument> document;
    DocumentWindowController* controller = nullptr;
};

} // namespace

TEST_F(PDFCanvasImportTest, ChosenPagesBecomeFramesAndACancelledSheetAddsNothing) {
    auto& canvas = controller->canvasHost();
    ASSERT_TRUE(canvas.onImportPDFFiles);
    // What the canvas hands the import: its pages become image frames together.
    CanvasHost::PlacePDFPages place = [&](const std::vector<JSONObject>& items) {
        canvas.addFrames().spawnImageFrames(items, std::nullopt, std::nullopt);
    };
    ASSERT_TRUE(canvas.onImportPDFFiles({makePDF("Q3 report.pdf", 12).string()}, std::nullopt, place));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 1; }));
    auto* view = dynamic_cast<PDFPageSelectionView*>(sheets.requests().back().spec.accessory);
    ASSERT_TRUE(view);
    // Two of the twelve pages are picked, so two frames are expected and the last one is labelled
    // Page 4.
    view->rangeField().set_text("2, 4");
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().frames().size() == 2; }, std::chrono::seconds(60)));
    EXPECT_EQ(document->workspace().frames().back().label, "Q3 report \u00b7 Page 4");

    ASSERT_TRUE(canvas.onImportPDFFiles({makePDF("deck.pdf", 2).string()}, std::nullopt, place));
    // Refused because the sheet of the call just above has not been answered yet.
    EXPECT_FALSE(canvas.onImportPDFFiles({makePDF("other.pdf", 2).string()}, std::nullopt, place)) << "one import at a time";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 1; }));
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));
    // A cancelled import gives this test nothing to wait for, so the loop runs a while to let any
    // stray frame appear before the count is checked.
    test::runMainLoopFor(std::chrono::milliseconds(300));
    EXPECT_EQ(document->workspace().frames().size(), 2u);
}

// The PDF import run on a window: the page-range sheet with its status texts, the progress sheet,
// the error alert of a locked PDF, and cancellation leaving nothing behind.

#include "sources/PDFImportUI.hpp"

#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Runs PDFImportUI::prepare on a plain window, with no project document behind it, and checks the
// sheets it asks for and the items it hands back. The fixture's start() passes the paths in and
// records the outcome in result and completions; the tests then turn the main loop until a sheet
// is pending, answer it or cancel the run, and wait for the completion count to rise. PDFs are
// drawn on the spot by this helper, one small filled rectangle to a page.
fs::path makePDF(const fs::path& folder, const std::string& name, int pages) {
    const fs::path file = folder / name;
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        cairo_rectangle(cr, 20, 20, 100, 50);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return file;
}

class PDFImportUITest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        Sheets::setShared(&sheets);
        windowHolder = std::make_unique<Gtk::Window>();
        windowHolder->set_default_size(400, 300);
        windowHolder->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return windowHolder->get_visible(); }));
    }
    // The window goes first, while the scripted sheets are still the shared ones; the shared
    // pointer is then cleared because sheets is a member and dies with the fixture.
    void TearDown() override {
        windowHolder.reset();
        Sheets::setShared(nullptr);
    }
    // Starts a run and returns the handle that can cancel it. The image loader reads no file: it
    // makes an item whose name is the path itself, so a test can tell images from PDF pages and
    // check their order.
    std::shared_ptr<CancellationSource> start(std::vector<std::string> paths) {
        return PDFImportUI::prepare(
            std::move(paths), windowHolder.get(),
            [](const std::string& path) { return std::vector<JSONObject>{{{"name", JSONValue(path)}}}; },
            [this](std::vector<JSONObject> items) {
                result = std::move(items);
                ++completions;
            });
    }
    ScriptedSheets sheets;
    std::unique_ptr<Gtk::Window> windowHolder;
    test::TemporaryFolder tmp;
    std::optional<std::vector<JSONObject>> result;
    // Counts finished runs over the whole test. A second run that ends empty leaves result looking
    // as it did before, so only this count shows that it ended.
    int completions = 0;
};

} // namespace

TEST_F(PDFImportUITest, ChosenPagesOfATwelvePagePDFComeBackBetweenTheImages) {
    const auto pdf = makePDF(tmp.path(), "Q3 report.pdf", 12);
    start({"a.png", pdf.string(), "c.jpg"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 1; }));
    const auto& ask = sheets.requests().back().spec;
    EXPECT_EQ(ask.messageText, "Import PDF pages");
    EXPECT_EQ(ask.informativeText,
              "Q3 report.pdf \u00b7 12 pages\nEach selected page becomes an image frame saved with this board.");
    auto* view = dynamic_cast<PDFPageSelectionView*>(ask.accessory);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->status().get_text(), "12 pages \u2192 12 frames. Added together with one Undo.");
    // The trailing comma makes the whole text invalid, so the status turns into the hint instead
    // of counting the four pages already typed.
    view->rangeField().set_text("1-3, 7,");
    EXPECT_EQ(view->status().get_text(), "Choose up to 50 pages, using numbers from 1 to 12.");
    view->rangeField().set_text("4");
    EXPECT_EQ(view->status().get_text(), "1 page \u2192 1 frame. Added together with one Undo.");
    // An en dash is accepted as a range sign like the hyphen: pages 1, 2, 3 and 7.
    view->rangeField().set_text("1\u20133, 7");
    EXPECT_EQ(view->status().get_text(), "4 pages \u2192 4 frames. Added together with one Undo.");
    {
        // The accessory as the sheet shows it.
        Gtk::Window look;
        auto* shown = Gtk::make_managed<PDFPageSelectionView>(12, 50);
        shown->rangeField().set_text("1-3, 7,");
        look.set_child(*shown);
        look.present();
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            return shown->get_width() > 0 && test::renderWidgetToPng(*shown, test::renderOutputDir() / "pdf-page-range.png");
        }));
    }
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return completions == 1; }, std::chrono::seconds(60)));
    // One image, four pages and one image: a.png at 0, pages 1, 2, 3 and 7 at 1 to 4, c.jpg at 5.
    ASSERT_EQ(result->size(), 6u);
    EXPECT_EQ(result->at(0).at("name"), JSONValue("a.png"));
    EXPECT_EQ(result->at(1).at("name"), JSONValue("Q3 report \u00b7 Page 1"));
    EXPECT_EQ(result->at(4).at("name"), JSONValue("Q3 report \u00b7 Page 7"));
    EXPECT_EQ(result->at(5).at("name"), JSONValue("c.jpg"));
    // Answered requests stay in the list, so index 0 is the page sheet and index 1 the progress
    // sheet.
    EXPECT_EQ(sheets.requests().at(1).spec.messageText, "Importing 4 PDF pages\u2026");
    EXPECT_EQ(sheets.pendingCount(), 0u);
}

TEST_F(PDFImportUITest, ALockedOrOversizedPDFFailsTheRunWithTheAlert) {
    const fs::path big = tmp.path() / "big.pdf";
    std::ofstream(big).close();
    // One byte over the limit. The file holds no PDF content, so the size message can only come
    // from a check made before parsing.
    fs::resize_file(big, PDFPageImporter::maxFileBytes + 1);
    start({"a.png", big.string()});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return completions == 1 && sheets.pendingCount() == 1; }));
    // One failing PDF empties the whole result; a.png is not delivered on its own.
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(sheets.requests().back().spec.messageText, "Couldn\u2019t import PDF pages");
    EXPECT_EQ(sheets.requests().back().spec.informativeText, "big.pdf\n\nChoose a PDF smaller than 100 MB.");
}

TEST_F(PDFImportUITest, CancelInThePageSheetOrCancellingTheRunLeavesNothing) {
    const auto pdf = makePDF(tmp.path(), "deck.pdf", 3);
    start({"a.png", pdf.string()});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 1; }));
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return completions == 1; }));
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(sheets.requests().size(), 1u) << "no alert after a cancel";

    auto run = start({pdf.string()});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 1; }));
    // Cancelled from outside while the page sheet is still open: the run completes empty and the
    // sheet goes away without an answer.
    run->cancel();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return completions == 2; }));
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(sheets.pendingCount(), 0u);
}

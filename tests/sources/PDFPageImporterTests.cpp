// The PDF page importer: page-range text, loading with its size and lock checks, rendering at
// the bounded sizes, the spec items and their labels. PDFs are made by the tests with cairo.

#include "sources/PDFPageImporter.hpp"

#include "support/TestSupport.hpp"

#include <cairo-pdf.h>
#include <gtest/gtest.h>

#include <fstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

fs::path makePDF(const fs::path& folder, const std::string& name, int pages, double w = 612, double h = 792) {
    const fs::path file = folder / name;
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), w, h);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        cairo_set_source_rgb(cr, 0.2, 0.3, 0.8);
        cairo_rectangle(cr, 20, 20, 100 + i * 10, 50);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return file;
}

// A PDF whose standard security handler wants a password the tests do not know.
std::string lockedPDF() {
    return "%PDF-1.4\n"
           "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
           "2 0 obj << /Type /Pages /Kids [3 0 R] /Count 1 >> endobj\n"
           "3 0 obj << /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >> endobj\n"
           "4 0 obj << /Filter /Standard /V 1 /R 2 /O <" + std::string(64, 'A') + "> /U <" + std::string(64, 'B') +
           "> /P -4 >> endobj\n"
           "trailer << /Root 1 0 R /Size 5 /Encrypt 4 0 R /ID [<0123456789ABCDEF0123456789ABCDEF> "
           "<0123456789ABCDEF0123456789ABCDEF>] >>\n%%EOF\n";
}

std::string errorText(const std::function<void()>& f) {
    try {
        f();
    } catch (const PDFImportError& error) {
        return error.errorDescription();
    }
    return "no error";
}

const std::string invalid = "Enter page numbers such as 1\u20133, 7, within this PDF\u2019s page count.";
const std::string tooMany = "Import up to 50 PDF pages at a time. Choose a smaller range.";

} // namespace

TEST(PDFPageImporterTest, PageRangeTextGivesAscendingDistinctPages) {
    using V = std::vector<std::int64_t>;
    struct Case {
        const char* text;
        std::int64_t count;
        V pages;
    };
    for (const Case& c : {Case{"", 12, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}}, Case{"3", 12, {3}},
                          Case{"1\u20133, 7", 12, {1, 2, 3, 7}}, Case{" 2 - 4 ", 12, {2, 3, 4}},
                          Case{"7,1-3,2", 12, {1, 2, 3, 7}}, Case{"+2", 12, {2}}, Case{"\n 5 \n", 12, {5}}}) {
        EXPECT_EQ(PDFPageImporter::pages(c.text, c.count, 50), c.pages) << c.text;
    }
    for (const char* text : {"3-", "-3", "1-2-3", "1,,2", "1,", "0", "a", "1 0", "5-3", "1\u20143", "1,\n2", "13"}) {
        EXPECT_EQ(errorText([&] { (void)PDFPageImporter::pages(text, 12, 50); }), invalid) << text;
    }
    EXPECT_EQ(errorText([] { (void)PDFPageImporter::pages("", 120, 50); }), tooMany);
    EXPECT_EQ(errorText([] { (void)PDFPageImporter::pages("1-60", 40, 50); }), invalid);
    EXPECT_EQ(errorText([] { (void)PDFPageImporter::pages("1-60", 100, 50); }), tooMany);
    EXPECT_EQ(errorText([] { (void)PDFPageImporter::pages("1-20, 15-40, 41-60", 100, 50); }), tooMany);
    EXPECT_EQ(errorText([] { (void)PDFPageImporter::pages("1", 0, 50); }), "This file is not a readable PDF with pages.");
}

TEST(PDFPageImporterTest, ATwelvePagePDFRendersChosenPagesAtTheirSizesWithLabels) {
    test::TemporaryFolder tmp;
    const auto file = makePDF(tmp.path(), "Q3 report.pdf", 12);
    ASSERT_TRUE(PDFPageImporter::isPDF(file));
    EXPECT_TRUE(PDFPageImporter::isPDF("A.PDF"));
    EXPECT_FALSE(PDFPageImporter::isPDF("a.pdf.zip"));
    EXPECT_FALSE(PDFPageImporter::isPDF("pdf"));
    const auto source = PDFPageImporter::load(file);
    EXPECT_EQ(source.pageCount, 12);
    EXPECT_EQ(source.fileName, "Q3 report.pdf");
    const auto pages = PDFPageImporter::render(source, PDFPageImporter::pages("1\u20133, 4", 12, 50));
    ASSERT_EQ(pages.size(), 4u);
    EXPECT_EQ(pages[0].width, 1224);
    EXPECT_EQ(pages[0].height, 1584);
    const auto item = pages[3].specItem();
    EXPECT_EQ(item.at("name"), JSONValue("Q3 report \u00b7 Page 4"));
    EXPECT_EQ(item.at("label"), JSONValue("Q3 report \u00b7 Page 4"));
    EXPECT_EQ(item.at("natW"), JSONValue(1224));
    EXPECT_EQ(item.at("pdfPage"), (PDFPageOrigin{"Q3 report.pdf", 4, 12}.jsonValue()));
    EXPECT_EQ(item.at("dataURL").asString()->rfind("data:image/png;base64,iVBOR", 0), 0u);

    // Sizes: the longer side goes to 2048 above 1024 points; small pages grow at most twice.
    EXPECT_EQ(PDFPageImporter::pixelSize(792, 612), (std::pair<std::int64_t, std::int64_t>{1584, 1224}));
    EXPECT_EQ(PDFPageImporter::pixelSize(1191, 842), (std::pair<std::int64_t, std::int64_t>{2048, 1448}));
    EXPECT_EQ(PDFPageImporter::pixelSize(100, 5000), (std::pair<std::int64_t, std::int64_t>{41, 2048}));

    // Bad page lists and a cancelled render give nothing.
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::render(source, {3, 1}); }), invalid);
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::render(source, {1, 1}); }), invalid);
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::render(source, {13}); }), invalid);
    CancellationSource cancel;
    cancel.cancel();
    EXPECT_THROW((void)PDFPageImporter::render(source, {1, 2}, cancel.token()), CancelledError);
    auto changed = source;
    changed.data = PDFPageImporter::load(makePDF(tmp.path(), "other.pdf", 3)).data;
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::render(changed, {1}); }), "This file is not a readable PDF with pages.");
}

TEST(PDFPageImporterTest, LockedLargeAndNonPDFFilesGiveTheirTexts) {
    test::TemporaryFolder tmp;
    const fs::path locked = tmp.path() / "Locked.pdf";
    std::ofstream(locked, std::ios::binary) << lockedPDF();
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::load(locked); }),
              "This PDF is locked. Unlock it in Preview and save an unlocked copy before importing.");

    const fs::path big = tmp.path() / "big.pdf";
    std::ofstream(big, std::ios::binary).close();
    fs::resize_file(big, PDFPageImporter::maxFileBytes + 1);
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::load(big); }), "Choose a PDF smaller than 100 MB.");
    fs::resize_file(big, PDFPageImporter::maxFileBytes);
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::load(big); }), "This file is not a readable PDF with pages.")
        << "exactly 100 MiB is read";

    const fs::path text = tmp.path() / "notes.pdf";
    std::ofstream(text) << "hello";
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::load(text); }), "This file is not a readable PDF with pages.");
    fs::create_directory(tmp.path() / "folder.pdf");
    EXPECT_EQ(errorText([&] { (void)PDFPageImporter::load(tmp.path() / "folder.pdf"); }),
              "This file is not a readable PDF with pages.");
    EXPECT_THROW((void)PDFPageImporter::load(tmp.path() / "missing.pdf"), PDFFileError);

    EXPECT_FALSE((PDFPageOrigin{"a.pdf", 2, 1}.isValid()));
    EXPECT_FALSE((PDFPageOrigin{"", 1, 1}.isValid()));
    EXPECT_FALSE((PDFPageOrigin{"dir/a.pdf", 1, 3}.isValid()));
    EXPECT_FALSE((PDFPageOrigin{"a.pdf", 0, 3}.isValid()));
    EXPECT_TRUE((PDFPageOrigin{"a.pdf", 3, 3}.isValid()));
}

// PDF pages and repository pages as frames.
//
// PDF: a 50-page PDF (US Letter, text and shapes, made with cairo) rendered to PNG pages as the
// import does (1224 × 1584 px each), against the floor of drawing the same pages with poppler into
// a bitmap without PNG encoding; interleaved rounds. Then one import through a worker while the
// main loop runs a 1 ms timer: time per page and the longest main-loop stall.
//
// vt-github: a page with 40 resources (style sheet, script, 38 images) served from a loopback fake
// GitHub into a web view: load time, keyring reads and sessions per page load.
//
//   xvfb-run -a ./bench/bench_pdf_github

#include "SideBySide.hpp"

#include "frames/FrameWebView.hpp"
#include "platform/Keychain.hpp"
#include "sources/GitHubFrameSchemeHandler.hpp"
#include "sources/GitHubHTTP.hpp"
#include "sources/PDFPageImporter.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FakeGitHub.hpp"
#include "support/gui/WebScript.hpp"

#include <cairo-pdf.h>
#include <gtkmm/window.h>
#include <poppler.h>

#include <chrono>
#include <cstdio>

using namespace vantora;
namespace fs = std::filesystem;
using Clock_ = std::chrono::steady_clock;

namespace {

// Writes to one fixed name in the folder, so a later call replaces the PDF of an earlier one. The
// surface size is in points: 612 × 792 is US Letter at 72 points an inch.
fs::path makePDF(const fs::path& folder, int pages) {
    const fs::path file = folder / "Bench deck.pdf";
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), 612, 792);
    cairo_t* cr = cairo_create(surface);
    for (int i = 0; i < pages; ++i) {
        cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 14);
        for (int line = 0; line < 40; ++line) {
            // Baselines run from 60 to 60 + 39 × 17 = 723 points, so all 40 lines stay inside the
            // 792-point page.
            cairo_move_to(cr, 40, 60 + line * 17);
            cairo_show_text(cr, ("Page " + std::to_string(i + 1) + " line " + std::to_string(line) +
                                 " — quarterly figures and notes for the review").c_str());
        }
        cairo_set_source_rgb(cr, 0.2, 0.4, 0.8);
        cairo_rectangle(cr, 300, 500, 200, 120);
        cairo_fill(cr);
        // cairo_show_page keeps the graphics state, so without going back to black the next page's
        // text would come out in the rectangle's blue.
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Dropping the last reference finishes the PDF and writes its end. This has to happen before
    // the path is returned, since the callers load the file at once.
    cairo_surface_destroy(surface);
    return file;
}

// Draws each page into a fresh bitmap and throws it away, so no encoding or file output enters the
// time. `pages` must not exceed the document's page count, as poppler gives no page beyond it.
void drawOnly(const PDFImportSource& source, int pages) {
    // The bytes are wrapped, not copied: `source.data` must stay alive and unchanged until the
    // document is released below.
    GBytes* bytes = g_bytes_new_static(source.data.data(), source.data.size());
    PopplerDocument* document = poppler_document_new_from_bytes(bytes, nullptr, nullptr);
    for (int n = 0; n < pages; ++n) {
        PopplerPage* page = poppler_document_get_page(document, n);
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1224, 1584);
        cairo_t* cr = cairo_create(surface);
        // A new ARGB surface is transparent and poppler paints only the page's own content, so the
        // white paper is laid down first.
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        // Two pixels a point: 612 × 2 = 1224 and 792 × 2 = 1584, which fills the bitmap exactly.
        cairo_scale(cr, 2, 2);
        poppler_page_render(page, cr);
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        g_object_unref(page);
    }
    g_object_unref(document);
    g_bytes_unref(bytes);
}

void benchPDF() {
    test::TemporaryFolder tmp;
    for (int pages : {10, 50}) {
        const auto source = PDFPageImporter::load(makePDF(tmp.path(), pages));
        std::vector<std::int64_t> all;
        // The importer is given page numbers from 1, while drawOnly counts poppler's page indexes
        // from 0; both cover the same pages.
        for (int i = 1; i <= pages; ++i) all.push_back(i);
        bench::sideBySide("PDF pages: " + std::to_string(pages) + " Letter pages at 1224 x 1584 px", 3,
                          {{"floor: poppler draw into bitmap, no PNG", [&] { drawOnly(source, pages); }},
                           {"PDFPageImporter::render (draw + PNG)", [&] { (void)PDFPageImporter::render(source, all); }}});
    }
    // Through a worker, as the import dialog runs it: the main loop keeps a 1 ms timer going.
    const auto source = PDFPageImporter::load(makePDF(tmp.path(), 50));
    std::vector<std::int64_t> all;
    for (int i = 1; i <= 50; ++i) all.push_back(i);
    bool done = false;
    std::size_t pngBytes = 0;
    double longestStall = 0;
    auto last = Clock_::now();
    const auto start = last;
    // Each tick measures the time since the previous one and keeps the largest. The timer's own 1
    // ms interval is part of every gap, so an idle loop reads about 1 ms, not 0.
    guint ticker = g_timeout_add(1, [](gpointer data) -> gboolean {
        auto* state = static_cast<std::pair<Clock_::time_point*, double*>*>(data);
        const auto now = Clock_::now();
        *state->second = std::max(*state->second, std::chrono::duration<double, std::milli>(now - *state->first).count());
        *state->first = now;
        return G_SOURCE_CONTINUE;
    }, new std::pair<Clock_::time_point*, double*>(&last, &longestStall));
    // The lambda captures nothing and takes everything as parameters, because parameters are kept
    // in the coroutine's frame while captures would die with the temporary lambda at the end of
    // this statement. The pointers lead to locals of benchPDF, which must outlive the coroutine.
    [](const PDFImportSource* src, std::vector<std::int64_t> pages, bool* finished, std::size_t* bytes) -> Task<void> {
        auto work = runOnWorker([src, pages] { return PDFPageImporter::render(*src, pages); });
        auto rendered = co_await work;
        for (const auto& page : rendered) *bytes += page.png.size();
        *finished = true;
    }(&source, all, &done, &pngBytes).detach();
    (void)test::runMainLoopUntil([&] { return done; }, std::chrono::minutes(5));
    const double total = std::chrono::duration<double, std::milli>(Clock_::now() - start).count();
    // The callback writes through pointers to `last` and `longestStall`, so the timer has to go
    // before those locals do.
    g_source_remove(ticker);
    std::printf("\nPDF import of 50 pages on a worker: %.1f ms in all, %.1f ms per page, %.1f MB of PNG; "
                "longest main-loop stall %.2f ms\n",
                total, total / 50, pngBytes / 1e6, longestStall);
}

void benchGitHub() {
    auto backend = std::make_unique<InMemoryKeychain>();
    // The same token is given to the fake server below; the two must match.
    backend->items["gh_token"] = "ghp_bench";
    KeychainHelper::setBackendForTesting(std::move(backend));
    test::FakeGitHub fake("ghp_bench");
    test::FakeGitHub::Repo repo;
    // The style sheet's address is relative to the page, the script's starts at the root, so both
    // kinds of path are resolved in a load.
    std::string html = "<html><head><link rel=stylesheet href='css/site.css'><script src='/js/app.js'></script></head><body>";
    for (int i = 0; i < 38; ++i) {
        // Each image has its own name, so none can stand in for another: 38 images, the style
        // sheet, the script and the page make the 41 requests awaited below.
        html += "<img src='img/" + std::to_string(i) + ".svg'>";
        repo.files["img/" + std::to_string(i) + ".svg"] =
            "<svg xmlns='http://www.w3.org/2000/svg' width='20' height='20'><rect width='20' height='20' fill='#" +
            std::string(i % 2 ? "e4572e" : "2f6fdf") + "'/></svg>";
    }
    repo.files["index.html"] = html + "</body></html>";
    repo.files["css/site.css"] = "body{background:#f4f1ea}";
    repo.files["js/app.js"] = "window.ready=1;";
    // The repository is copied in here, so its files must be complete by now. The key matches the
    // owner and name in the address loaded below.
    fake.repos["acme/site"] = repo;
    FrameWebView::setGitHubHandlerFactory(&GitHubFrameSchemeHandler::handlerFor);
    Gtk::Window window;
    window.set_default_size(800, 600);
    auto view = std::make_unique<FrameWebView>(std::nullopt);
    window.set_child(*Glib::wrap(view->widget()));
    window.present();
    std::vector<double> times;
    std::printf("\nvt-github page with 40 resources (1 page + style sheet + script + 38 images):\n");
    for (int round = 0; round < 5; ++round) {
        // These counters run on across rounds, so each round notes where they stand and prints
        // only the difference.
        const auto reads = GitHubFrameSchemeHandler::keyringReads();
        const auto sessions = gitHubSessionsMade();
        const auto requests = fake.requests.size();
        const auto t0 = Clock_::now();
        // Only the first round navigates; the other four reload the same view, so load 1 also
        // carries any first-use cost.
        if (round == 0) {
            view->loadAddress("vt-github://acme/site/main/index.html");
        } else {
            view->reload();
        }
        (void)test::runMainLoopUntil([&] { return fake.requests.size() - requests >= 41 && !view->isLoading(); }, std::chrono::seconds(60));
        // The wait asks for 41 new requests as well as an idle view, since a view may not yet
        // report loading right after the call. Its result is ignored: a round that runs out of
        // time still prints, with about 60000 ms.
        const double ms = std::chrono::duration<double, std::milli>(Clock_::now() - t0).count();
        std::printf("  load %d: %.1f ms, %zu contents requests, %zu keyring reads, %zu sessions\n", round + 1, ms,
                    fake.requests.size() - requests, GitHubFrameSchemeHandler::keyringReads() - reads,
                    gitHubSessionsMade() - sessions);
    }
    // The window lets go of the widget before the view that owns it is destroyed; then the
    // process-wide handler factory and keychain backend are reset.
    window.unset_child();
    view.reset();
    FrameWebView::setGitHubHandlerFactory({});
    KeychainHelper::setBackendForTesting(nullptr);
}

} // namespace

int main() {
    // Checked before either benchmark, so without a display nothing is measured, not even the PDF
    // part, and the exit code is 1.
    if (!test::PrivateDisplay::ensure() || !test::displayAvailable()) {
        std::fprintf(stderr, "needs a display (xvfb-run -a)\n");
        return 1;
    }
    benchPDF();
    benchGitHub();
    return 0;
}

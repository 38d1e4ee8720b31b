/*
 * Walks a list of files and turns them into one list of image items, handed over together or
 * dropped as a whole. `prepare` starts a detached coroutine: files that are not PDFs go through
 * `imageItems`, while each PDF is loaded on a worker, offered in a page-range sheet
 * (`PDFPageSelectionView`) and rendered on a worker behind a progress sheet. Cancelling, hiding
 * the window or a PDF error yields an empty list, and an error also shows an alert if the window
 * is still visible. The returned `CancellationSource` links caller, window, sheets and workers.
 */
#include "sources/PDFImportUI.hpp"

#include "platform/ui/Sheets.hpp"

#include <gtk/gtk.h>
#include <gtkmm/progressbar.h>

#include <coroutine>

namespace vantora {

namespace {

// One sheet, awaited: the completion stores the response and resumes the run.
struct SheetState {
    std::coroutine_handle<> waiter;
    bool done = false;
    AlertResponse response = alertAbortResponse;
    std::shared_ptr<AlertSession> session;
};

struct SheetAwaiter {
    SheetState* state;
    bool await_ready() const { return state->done; }
    void await_suspend(std::coroutine_handle<> handle) { state->waiter = handle; }
    void await_resume() {}
};

Sheets::Completion resumer(const std::shared_ptr<SheetState>& state) {
    return [state](AlertResponse response) {
        state->done = true;
        state->response = response;
        // The handle is cleared before resuming, so a second response cannot resume the same
        // coroutine twice. With no waiter yet, `done` alone makes the later await pass straight
        // through.
        if (auto waiter = std::exchange(state->waiter, {})) waiter.resume();
    };
}

// A null window counts as hidden, so a run without one ends with an empty list.
bool windowVisible(Gtk::Window* window) { return window && window->get_visible(); }

std::string plural(std::int64_t n, const std::string& word) { return std::to_string(n) + " " + word + (n == 1 ? "" : "s"); }

// Thrown to leave the nested steps of a run from any depth. It ends the run silently, while
// `Failed` carries the text for the alert.
struct Cancelled {};

struct Failed {
    std::string description;
};

} // namespace

PDFPageSelectionView::PDFPageSelectionView(std::int64_t pageCount, std::int64_t limit)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 8), pageCount_(pageCount), limit_(limit) {
    set_size_request(360, 100);
    auto* caption = Gtk::make_managed<Gtk::Label>("Pages");
    caption->set_xalign(0);
    append(*caption);
    rangeField_.set_placeholder_text("All pages, or 1\u20133, 7");
    rangeField_.set_name("pdfPageRange");
    gtk_accessible_update_property(GTK_ACCESSIBLE(rangeField_.gobj()), GTK_ACCESSIBLE_PROPERTY_LABEL,
                                   "PDF page numbers or ranges", -1);
    rangeField_.signal_changed().connect([this] { refresh(); });
    append(rangeField_);
    status_.set_xalign(0);
    status_.set_wrap(true);
    status_.add_css_class("caption");
    append(status_);
}

// Parses the field afresh on each call, so the result matches its current text. Null stands for a
// text the importer rejects for this page count and limit.
std::optional<std::vector<std::int64_t>> PDFPageSelectionView::selectedPages() const {
    try {
        return PDFPageImporter::pages(std::string(rangeField_.get_text()), pageCount_, limit_);
    } catch (const PDFImportError&) {
        return std::nullopt;
    }
}

// Keeps text, style and listener in step with the field. The other style class is removed first,
// so the two do not apply together. One page reads as "1 page" and "1 frame", three as "3 pages"
// and "3 frames". The listener is told each time, even if validity did not change.
void PDFPageSelectionView::refresh() {
    const auto pages = selectedPages();
    if (pages) {
        const auto n = static_cast<std::int64_t>(pages->size());
        status_.set_text(plural(n, "page") + " \u2192 " + plural(n, "frame") + ". Added together with one Undo.");
        status_.remove_css_class("error");
        status_.add_css_class("dim-label");
    } else {
        status_.set_text("Choose up to " + std::to_string(limit_) + " pages, using numbers from 1 to " +
                         std::to_string(pageCount_) + ".");
        status_.remove_css_class("dim-label");
        status_.add_css_class("error");
    }
    if (onValidityChange) onValidityChange(pages.has_value());
}

std::shared_ptr<CancellationSource> PDFImportUI::prepare(std::vector<std::string> paths, Gtk::Window* window,
                                                         ImageItems imageItems, Completion completion) {
    auto run = std::make_shared<CancellationSource>();
    // The window is borrowed: hiding it (which closing does first) cancels the run, and after
    // every suspension the run looks at the cancellation before it touches the window again.
    auto hidden = std::make_shared<sigc::connection>();
    if (window) *hidden = window->signal_hide().connect([run] { run->cancel(); });
    // Everything reaches the coroutine as parameters, which are kept in its frame. Captures would
    // live in the lambda object, which is destroyed at the end of this statement while the
    // coroutine goes on.
    [](std::vector<std::string> files, Gtk::Window* win, ImageItems images, Completion done,
       std::shared_ptr<CancellationSource> cancel, std::shared_ptr<sigc::connection> hideWatch) -> Task<void> {
        std::vector<JSONObject> items;
        // Both totals run across all PDFs of the batch; items from `imageItems` add to neither.
        std::int64_t pagesUsed = 0;
        std::int64_t bytesUsed = 0;
        std::string currentName;
        std::optional<std::string> failure;
        try {
            for (const auto& file : files) {
                currentName = std::filesystem::path(file).filename().string();
                if (cancel->isCancelled()) throw Cancelled{};
                if (!PDFPageImporter::isPDF(file)) {
                    for (auto& item : images(file)) items.push_back(std::move(item));
                    continue;
                }
                auto token = cancel->token();
                auto loading = runOnWorker([file, token] { return PDFPageImporter::load(file, token); });
                PDFImportSource source;
                try {
                    source = co_await loading;
                } catch (const PDFImportError& error) {
                    throw Failed{error.errorDescription()};
                } catch (const PDFFileError& error) {
                    throw Failed{error.text};
                } catch (const CancelledError&) {
                    throw Cancelled{};
                }
                if (cancel->isCancelled() || !windowVisible(win)) throw Cancelled{};
                // Checked before the sheet opens, so `limit` below is at least 1. If earlier PDFs
                // used 10 pages, this one may add `pagesPerRun` minus 10.
                if (pagesUsed >= pagesPerRun) throw Failed{PDFImportError(PDFImportError::Kind::tooManyPages).text};

                // The page-range sheet.
                const std::int64_t limit = pagesPerRun - pagesUsed;
                auto* view = Gtk::make_managed<PDFPageSelectionView>(source.pageCount, limit);
                AlertSpec spec;
                spec.style = AlertStyle::informational;
                spec.messageText = "Import PDF pages";
                spec.informativeText = source.fileName + " \u00b7 " + std::to_string(source.pageCount) +
                                       " pages\nEach selected page becomes an image frame saved with this board.";
                spec.buttons = {{"Import Pages"}, {"Cancel"}};
                spec.accessory = view;
                spec.initialFocus = &view->rangeField();
                auto choose = std::make_shared<SheetState>();
                choose->session = Sheets::shared().beginSheetOrModal(win, spec, resumer(choose));
                choose->session->setButtonEnabled(0, view->selectedPages().has_value());
                // Held weakly, so that the view's callback and the cancel callback do not
                // themselves keep the session alive.
                std::weak_ptr<AlertSession> weakSession = choose->session;
                view->onValidityChange = [weakSession](bool valid) {
                    if (auto session = weakSession.lock()) session->setButtonEnabled(0, valid);
                };
                view->refresh();
                // Cancelling the run ends the sheet with the abort response, which leaves `chosen`
                // empty below. Without this the coroutine would go on waiting for the user.
                const auto abortID = cancel->token().onCancel([weakSession] {
                    if (auto session = weakSession.lock(); session && session->isActive()) session->end(alertAbortResponse);
                });
                SheetAwaiter answered{choose.get()};
                co_await answered;
                cancel->token().removeCallback(abortID);
                std::optional<std::vector<std::int64_t>> chosen;
                if (choose->response == alertFirstButtonReturn) chosen = view->selectedPages();
                if (!chosen || cancel->isCancelled()) throw Cancelled{};

                // The progress sheet around the render.
                auto renderCancel = std::make_shared<CancellationSource>();
                // Cancelling flows one way: the run stops the render, but `renderCancel` does not
                // cancel the run. This matters because ending the progress sheet after a finished
                // render also cancels `renderCancel`, and the remaining files must still be
                // handled.
                const auto forward = cancel->token().onCancel([renderCancel] { renderCancel->cancel(); });
                auto* bar = Gtk::make_managed<Gtk::ProgressBar>();
                bar->set_size_request(320, 20);
                bar->set_pulse_step(0.1);
                AlertSpec progress;
                progress.style = AlertStyle::informational;
                progress.messageText = "Importing " + std::to_string(chosen->size()) + " PDF pages\u2026";
                progress.informativeText =
                    source.fileName + "\nPreparing images. The board will change only when all selected pages are ready.";
                progress.buttons = {{"Cancel"}};
                progress.accessory = bar;
                auto sheet = std::make_shared<SheetState>();
                sheet->session = Sheets::shared().beginSheetOrModal(
                    win, progress, [sheet, renderCancel](AlertResponse response) {
                        // However the sheet closes, the render stops at its next page.
                        sheet->done = true;
                        sheet->response = response;
                        renderCancel->cancel();
                    });
                // The bar moves on the platform clock while the worker draws.
                auto pulsing = std::make_shared<bool>(true);
                // The function reschedules itself through a weak pointer; a strong one to its own
                // holder would form a cycle that is never freed.
                auto pulseHolder = std::make_shared<std::function<void()>>();
                *pulseHolder = [bar, pulsing, weak = std::weak_ptr<std::function<void()>>(pulseHolder)] {
                    // A timer may still be queued when the render ends. The shared flag makes that
                    // last call return before it touches the bar.
                    if (!*pulsing) return;
                    bar->pulse();
                    if (auto next = weak.lock()) Clock::current().schedule(std::chrono::milliseconds(100), *next);
                };
                Clock::current().schedule(std::chrono::milliseconds(100), *pulseHolder);
                auto renderToken = renderCancel->token();
                auto rendering = runOnWorker([source, pages = *chosen, renderToken] {
                    return PDFPageImporter::render(source, pages, renderToken);
                });
                std::vector<ImportedPDFPage> rendered;
                // Render errors are noted here and thrown later, so that the pulse, the cancel
                // callback and the sheet are cleared up before the run leaves this block.
                std::optional<std::string> renderFailure;
                bool renderCancelled = false;
                try {
                    rendered = co_await rendering;
                } catch (const PDFImportError& error) {
                    renderFailure = error.errorDescription();
                } catch (const CancelledError&) {
                    renderCancelled = true;
                }
                *pulsing = false;
                cancel->token().removeCallback(forward);
                // Closed by the user (Cancel) or by the window going: the pages are dropped.
                const bool closedMeanwhile = sheet->done;
                if (sheet->session && sheet->session->isActive()) sheet->session->end(alertAbortResponse);
                // Cancellation is tested before the render error, so a user who cancelled gets no
                // alert.
                if (renderCancelled || closedMeanwhile || cancel->isCancelled()) throw Cancelled{};
                if (renderFailure) throw Failed{*renderFailure};
                if (cancel->isCancelled()) throw Cancelled{};

                std::int64_t sum = 0;
                for (const auto& page : rendered) sum += static_cast<std::int64_t>(page.png.size());
                // The whole file is weighed before any of its pages is added. The total may equal
                // the limit: if that were 100 with 60 used, 40 more would pass and 41 would fail.
                if (bytesUsed + sum > bytesPerRun) throw Failed{PDFImportError(PDFImportError::Kind::imagesTooLarge).text};
                for (const auto& page : rendered) items.push_back(page.specItem());
                pagesUsed += static_cast<std::int64_t>(rendered.size());
                bytesUsed += sum;
            }
            if (cancel->isCancelled() || !windowVisible(win)) throw Cancelled{};
        } catch (const Cancelled&) {
            // The hide watch goes first, so hiding the window from within `done` no longer cancels
            // the run.
            hideWatch->disconnect();
            done({});
            co_return;
        } catch (const Failed& error) {
            failure = error.description;
        }
        const bool windowGone = cancel->isCancelled() || !windowVisible(win);
        hideWatch->disconnect();
        if (failure) {
            // Items of earlier files are dropped too: one failed PDF empties the whole batch. The
            // completion runs before the alert opens.
            done({});
            if (windowGone) co_return;
            AlertSpec alert;
            alert.style = AlertStyle::warning;
            alert.messageText = "Couldn\u2019t import PDF pages";
            alert.informativeText = currentName + "\n\n" + *failure;
            alert.buttons = {{"OK"}};
            Sheets::shared().beginSheetOrModal(win, alert, [](AlertResponse) {});
            co_return;
        }
        done(windowGone ? std::vector<JSONObject>{} : std::move(items));
    }(std::move(paths), window, std::move(imageItems), std::move(completion), run, hidden).detach();
    return run;
}

} // namespace vantora

/*
 * Runs device captures behind sheets on a GTK window, with the waiting parts written as
 * coroutines. run() and runBatch() open a progress sheet, then spawn a flow that shares one
 * CancellationSource with that sheet's Cancel button. Each flow stops the live preview, awaits the
 * capture work, closes its own sheet and then shows an error or, for a batch, the results. The
 * window may be destroyed during a wait, so the flows hold a WindowRef and ask it again before
 * showing anything. settings() spawns no flow: it reads the recipe from the panel when a button is
 * pressed and hands it to the callbacks.
 */
#include "capture/SimulatorCaptureUI.hpp"

#include "devices/CaptureErrors.hpp"
#include "capture/CaptureHooks.hpp"
#include "capture/CaptureStyle.hpp"
#include "capture/SimulatorCapturePanel.hpp"
#include "devices/SimulatorCaptureBatch.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/WindowLifetime.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/spinner.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <coroutine>

namespace vantora::SimulatorCaptureUI {

namespace {

// Returns the static pointer by reference, so service() reads and setServiceForTesting() writes
// the same slot. Nothing here deletes the object, so the caller that sets it must keep it alive.
SimulatorCapture*& serviceOverride() {
    static SimulatorCapture* service = nullptr;
    return service;
}

// A window the flows may still need after a wait: empty once the window has been destroyed.
class WindowRef {
public:
    explicit WindowRef(Gtk::Window& window) : window_(&window), alive_(windowLifetime(window)) {}
    // Call this again after every co_await instead of keeping the pointer: a window destroyed
    // during the suspension would leave a kept pointer dangling.
    Gtk::Window* get() const { return alive_ ? window_ : nullptr; }

private:
    Gtk::Window* window_;
    Lifetime::Weak alive_;
};

// The progress sheet of a capture or a batch: the texts, "Cancel" and a spinning indicator.
// "Cancel" cancels the flow's task.
std::shared_ptr<AlertSession> showProgress(Gtk::Window& window, std::string message, std::string informative,
                                           const std::shared_ptr<CancellationSource>& task) {
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_size_request(24, 24);
    spinner->set_halign(Gtk::Align::START);
    spinner->set_name("capture.progress");
    spinner->start();
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = std::move(message);
    spec.informativeText = std::move(informative);
    spec.buttons = {AlertButton{"Cancel"}};
    spec.accessory = spinner;
    return Sheets::shared().beginSheet(window, std::move(spec), [task](AlertResponse response) {
        // Only the button cancels. The flow closes this sheet itself with stopResponse, which must
        // not count as the user giving up. Cancelling just signals the source; the flow ends once
        // the awaited work or checkCancellation() throws.
        if (response == alertFirstButtonReturn) task->cancel();
    });
}

SimulatorCapture::Progress progressInto(const std::shared_ptr<AlertSession>& session) {
    // The callback goes to the capture work and may outlive the sheet, so it holds the session
    // weakly and drops texts that arrive after the session is gone.
    return [weak = std::weak_ptr<AlertSession>(session)](const std::string& text) {
        if (auto sheet = weak.lock()) sheet->setInformativeText(text);
    };
}

// The parameters are taken by value because they live in the coroutine frame: references to the
// arguments of run() would dangle after the first suspension.
Task<void> captureFlow(WindowRef window, SimulatorCaptureRecipe recipe, CaptureCompletion complete,
                       std::shared_ptr<AlertSession> sheet, std::shared_ptr<CancellationSource> task) {
    const CancellationToken token = task->token();
    std::exception_ptr error;
    try {
        // The live preview has to be fully stopped before the capture starts, so this is awaited
        // and not just requested.
        co_await CaptureHooks::stopLivePreviewAndWait();
        const SimulatorCapturedImage image = co_await service().capture(recipe, progressInto(sheet), token);
        // Cancel may be pressed just as the capture finishes. Checking once more here keeps an
        // image the user no longer wants from reaching the completion.
        token.checkCancellation();
        complete(image);
    } catch (...) {
        // Only stored here: the sheet below must be closed on success and on failure alike, and
        // before an error sheet opens on the same window.
        error = std::current_exception();
    }
    sheet->end(stopResponse);
    // The token is asked as well as the error, because work interrupted by Cancel can fail with
    // some other kind of error, which should stay silent too.
    if (!error || token.isCancelled() || isCancellation(error)) co_return;
    if (Gtk::Window* shown = window.get()) presentError(error, *shown);
}

// Saves the document to its address and resumes with the save's outcome.
class SaveAwaiter {
public:
    SaveAwaiter(std::shared_ptr<VantoraDocument> document, std::filesystem::path url)
        : document_(std::move(document)), url_(std::move(url)) {}
    // Never ready at once, so co_await always reaches await_suspend(), which is what starts the
    // save.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) {
        // The document is held until the save has completed (its completion runs only while it
        // lives).
        document_->saveToURL(url_, VantoraDocument::typeIdentifier, Document::SaveOperation::save,
                             [handle, outcome = outcome_, keep = document_](std::optional<DocumentError> error) {
                                 *outcome = std::move(error);
                                 // Resumes the waiting flow from inside the save's completion. The
                                 // outcome must be stored before this, since await_resume() reads
                                 // it as soon as the flow continues.
                                 handle.resume();
                             });
    }
    std::optional<DocumentError> await_resume() const { return *outcome_; }

private:
    std::shared_ptr<VantoraDocument> document_;
    std::filesystem::path url_;
    // On the heap and shared with the completion, which therefore needs no pointer back to the
    // awaiter. Empty means the save succeeded.
    std::shared_ptr<std::optional<DocumentError>> outcome_ = std::make_shared<std::optional<DocumentError>>();
};

void showResults(Gtk::Window& window, const std::vector<SimulatorCaptureBatch::Result>& results) {
    std::vector<FrameOutcome> outcomes;
    std::size_t updated = 0;
    for (const auto& result : results) {
        outcomes.push_back({result.label, result.updated, result.error});
        if (result.updated) ++updated;
    }
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_size_request(520, 240);
    // No horizontal scrolling: long error texts wrap inside the 520 pixel width and the box
    // scrolls down only.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(true);
    auto* text = Gtk::make_managed<Gtk::TextView>();
    text->set_editable(false);
    text->set_cursor_visible(false);
    text->set_wrap_mode(Gtk::WrapMode::WORD_CHAR);
    text->set_left_margin(8);
    text->set_right_margin(8);
    text->set_top_margin(8);
    text->set_bottom_margin(8);
    text->add_css_class("vt-capture-results");
    text->set_name("capture.results");
    Accessibility::setLabel(*text, "Screenshot update results");
    text->get_buffer()->set_text(resultsText(outcomes));
    scroller->set_child(*text);
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = resultsMessage(updated, results.size());
    spec.informativeText = resultsInformative;
    spec.buttons = {AlertButton{"Done"}};
    spec.accessory = scroller;
    Sheets::shared().beginSheet(window, std::move(spec), {});
}

Task<void> batchFlow(WindowRef window, std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames,
                     std::shared_ptr<AlertSession> sheet, std::shared_ptr<CancellationSource> task) {
    const CancellationToken token = task->token();
    std::exception_ptr error;
    std::vector<SimulatorCaptureBatch::Result> results;
    try {
        co_await CaptureHooks::stopLivePreviewAndWait();
        // A window that has gone (or was hidden) by the commit keeps every frame as it was.
        auto validateCommit = [window] {
            // Runs when the batch is about to commit. Throwing CancelledError makes the flow end
            // as a cancellation, so no error sheet appears.
            Gtk::Window* shown = window.get();
            if (!shown || !shown->get_visible()) throw CancelledError();
        };
        results = co_await SimulatorCaptureBatch::run(document, std::move(frames), service(), validateCommit,
                                                      progressInto(sheet), token);
        const bool anyUpdated = std::any_of(results.begin(), results.end(), [](const auto& r) { return r.updated; });
        // A document without a file has nowhere to be saved to, so its updates stay in memory.
        // With no updated frame the save is skipped as well.
        if (anyUpdated && document->fileURL()) {
            if (auto failed = co_await SaveAwaiter(document, *document->fileURL()))
                throw std::runtime_error(failed->description);
        }
    } catch (...) {
        error = std::current_exception();
    }
    sheet->end(stopResponse);
    Gtk::Window* shown = window.get();
    if (error) {
        if (shown && !isCancellation(error)) presentError(error, *shown);
        co_return;
    }
    if (shown) showResults(*shown, results);
}

} // namespace

// The override is looked up on each call, so a changed test service takes effect from the next
// call on.
SimulatorCapture& service() { return serviceOverride() ? *serviceOverride() : SimulatorCapture::shared(); }
void setServiceForTesting(SimulatorCapture* capture) { serviceOverride() = capture; }

void presentError(const std::string& description, Gtk::Window& window) {
    AlertSpec spec;
    spec.messageText = description;
    Sheets::shared().beginSheet(window, std::move(spec), {});
}

void presentError(const std::exception_ptr& error, Gtk::Window& window) {
    // A null pointer means there was no error. It has to be sorted out here, before the
    // description is asked for.
    if (!error || isCancellation(error)) return;
    presentError(captureErrorDescription(error), window);
}

void settings(Gtk::Window& window, std::optional<SimulatorCaptureRecipe> recipe, RecipeCallback save,
              bool allowSaveOnly, RecipeCallback capture) {
    auto* panel = Gtk::make_managed<SimulatorCapturePanel>(std::move(recipe), service());
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = settingsMessage;
    spec.informativeText = settingsInformative;
    spec.accessory = panel;
    spec.buttons.push_back({"Capture"});
    // This button shifts the meaning of the second response: with it the second button is "Save
    // Recipe", without it the second button is "Cancel".
    if (allowSaveOnly) spec.buttons.push_back({"Save Recipe"});
    spec.buttons.push_back({"Cancel"});
    WindowRef host(window);
    auto session = Sheets::shared().beginSheet(
        window, std::move(spec),
        [panel, host, allowSaveOnly, save = std::move(save), capture = std::move(capture)](AlertResponse response) {
            // The alert keeps its accessory until this has run.
            panel->cancelDiscovery();
            if (auto recording = panel->recordingWindow()) recording->close();
            const bool captures = response == alertFirstButtonReturn;
            // The second response counts as saving only when allowSaveOnly put "Save Recipe"
            // there. Otherwise it is "Cancel" and must neither save nor capture.
            if (!captures && !(allowSaveOnly && response == alertSecondButtonReturn)) return;
            SimulatorCaptureRecipe chosen;
            try {
                chosen = panel->recipe(false);
            } catch (...) {
                // An unreadable recipe is reported on the host window, and neither callback runs.
                if (Gtk::Window* shown = host.get()) presentError(std::current_exception(), *shown);
                return;
            }
            // Saving comes first so that the recipe is already stored when the capture begins;
            // both callbacks get the same values.
            if (save) save(chosen);
            if (captures && capture) capture(chosen);
        });
    // The buttons start disabled and follow the panel's validity reports. Index 1 may be touched
    // only with allowSaveOnly, because otherwise it is "Cancel", which must stay usable.
    session->setButtonEnabled(0, false);
    if (allowSaveOnly) session->setButtonEnabled(1, false);
    // Set after the sheet exists, since it needs the session. The weak pointer keeps the panel's
    // callback from holding the session alive.
    panel->onValidityChange = [weak = std::weak_ptr<AlertSession>(session), allowSaveOnly](bool valid) {
        auto sheet = weak.lock();
        if (!sheet) return;
        sheet->setButtonEnabled(0, valid);
        if (allowSaveOnly) sheet->setButtonEnabled(1, valid);
    };
}

void run(Gtk::Window& window, SimulatorCaptureRecipe recipe, CaptureCompletion complete) {
    auto task = std::make_shared<CancellationSource>();
    // The device name is read here, before the next statement moves the recipe into the flow.
    auto sheet = showProgress(window, "Capturing " + recipe.deviceName + "\u2026", "Preparing simulator\u2026", task);
    spawn(captureFlow(WindowRef(window), std::move(recipe), std::move(complete), sheet, task), [](std::exception_ptr error) {
        // The flow catches capture errors itself, so this sees only what escapes its last steps,
        // such as closing the sheet or presenting an error.
        if (error) Log::window().error("capture flow ended unexpectedly", {});
    });
}

void runBatch(Gtk::Window& window, std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames) {
    if (!document || Sheets::shared().hasAttachedSheet(window)) return;
    auto task = std::make_shared<CancellationSource>();
    auto sheet = showProgress(window, "Updating " + std::to_string(frames.size()) + " screenshots\u2026", batchInformative, task);
    spawn(batchFlow(WindowRef(window), std::move(document), std::move(frames), sheet, task), [](std::exception_ptr error) {
        if (error) Log::window().error("batch capture flow ended unexpectedly", {});
    });
}

std::string resultsMessage(std::size_t updated, std::size_t total) {
    return std::to_string(updated) + " of " + std::to_string(total) + " screenshots updated";
}

std::string resultsText(const std::vector<FrameOutcome>& outcomes) {
    std::string text;
    for (const auto& outcome : outcomes) {
        if (!text.empty()) text += "\n\n";
        // An updated frame says "Updated" even if it also has an error. For example, Home updated
        // and Login failing with "Timed out" give "Home: Updated", an empty line, then "Login:
        // Timed out".
        text += outcome.label + ": " + (outcome.updated ? std::string("Updated") : outcome.error ? *outcome.error : "Skipped");
    }
    return text;
}

} // namespace vantora::SimulatorCaptureUI

/*
 * Opens the capture sheets for image frames and writes their results back to the document. The
 * sheets answer through callbacks that can run long after the command returned, so these hold the
 * document weakly, look the frame up by id again and test the window's lifetime before using its
 * raw pointer. Editing and refreshing call each other: a refresh without a recipe opens the
 * settings, and the settings can go on to a refresh.
 */
#include "capture/DeviceCaptureCommands.hpp"

#include "capture/SimulatorCaptureUI.hpp"
#include "devices/SimulatorCaptureGuard.hpp"
#include "model/FrameKind.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/WindowLifetime.hpp"
#include "sources/ImageTabPanel.hpp"
#include "sources/ScreenRecipeEditor.hpp"

#include <gtkmm/window.h>

#include <algorithm>

namespace vantora::DeviceCaptureCommands {

namespace {

// The image frame `id` of the document, or nothing.
std::optional<FrameModel> imageFrame(const std::shared_ptr<VantoraDocument>& document, const std::string& id) {
    // Gives nothing for a missing document, an unknown id or a frame whose kind shows no picture,
    // so callers need a single check.
    if (!document) return std::nullopt;
    auto frame = document->workspace().frame(id);
    if (!frame || !showsPicture(frameKind(*frame))) return std::nullopt;
    return frame;
}

// Null controllers are skipped, and a document without controllers counts as not shown.
bool anyWindowShown(VantoraDocument& document) {
    const auto& controllers = document.windowControllers();
    return std::any_of(controllers.begin(), controllers.end(), [](const auto& c) { return c && c->hasWindow(); });
}

} // namespace

void editSimulatorCapture(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document, const std::string& id) {
    const auto frame = imageFrame(document, id);
    if (!window || !frame) return;
    std::weak_ptr<VantoraDocument> weak = document;
    // Taken while the window is certainly there; the callback below gets a plain pointer, which by
    // itself cannot tell whether the window still exists.
    const auto alive = windowLifetime(*window);
    SimulatorCaptureUI::settings(
        *window, frame->simulatorCapture(),
        [weak, id](const SimulatorCaptureRecipe& recipe) {
            if (auto open = weak.lock()) open->workspace().setSimulatorCapture(id, recipe);
        },
        true,
        [weak, id, window, alive](const SimulatorCaptureRecipe&) {
            // The sheet saved first, so the refresh finds the new recipe.
            if (alive) refreshSimulatorCapture(window, weak.lock(), id);
        });
}

void refreshSimulatorCapture(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document, const std::string& id) {
    const auto frame = imageFrame(document, id);
    if (!window || !frame) return;
    const auto recipe = frame->simulatorCapture();
    // A frame that was never given a recipe has nothing to run, so the user is asked for one
    // first.
    if (!recipe) {
        editSimulatorCapture(window, document, id);
        return;
    }
    std::weak_ptr<VantoraDocument> weak = document;
    const auto alive = windowLifetime(*window);
    // The frame is copied into `expected` before the capture starts, so that the guard can compare
    // the frame as it was then with the one in the store when the image arrives.
    SimulatorCaptureUI::run(*window, *recipe, [weak, id, expected = *frame, window, alive](const SimulatorCapturedImage& image) {
        auto open = weak.lock();
        // The image is dropped when the document has gone or none of its windows is shown any
        // more.
        if (!open || !anyWindowShown(*open)) return;
        // Throws the frame-changed failure, which the capture sheet shows.
        SimulatorCaptureGuard::apply(open->workspace(), image, id, expected);
        // A document without a file keeps the new image in its store and is not saved here.
        const auto url = open->fileURL();
        if (!url) return;
        open->saveToURL(*url, VantoraDocument::typeIdentifier, Document::SaveOperation::save,
                        [window, alive](std::optional<DocumentError> error) {
                            // A failed save is reported just while the window exists; the image
                            // has already been applied by then.
                            if (error && alive) SimulatorCaptureUI::presentError(error->description, *window);
                        });
    });
}

void editFrameScreenRecipe(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document, const std::string& id) {
    const auto frame = imageFrame(document, id);
    if (!window || !frame) return;
    std::weak_ptr<VantoraDocument> weak = document;
    // The editor gets the frame as it is now, while its result is stored by id in whatever
    // document is still open.
    ScreenRecipeEditor::present(*window, *frame, [weak, id](std::string flow, std::string deeplink) {
        if (auto open = weak.lock()) open->workspace().setFrameScreenRecipe(id, flow, deeplink);
    });
}

void installImageTabCapturer() {
    ImageTabPanel::setSimulatorCapturer([](Gtk::Window& window, ImageTabPanel::SimulatorShot done) {
        const auto alive = windowLifetime(window);
        Gtk::Window* host = &window;
        // There is no frame yet, so the sheet starts without a recipe and has no save callback;
        // the chosen recipe goes straight into a run. `done` is copied into both callbacks because
        // this function has returned by the time they are called.
        SimulatorCaptureUI::settings(window, std::nullopt, {}, false, [host, alive, done](const SimulatorCaptureRecipe& recipe) {
            if (!alive) return;
            SimulatorCaptureUI::run(*host, recipe, [done, recipe](const SimulatorCapturedImage& image) {
                // Named after the app, or the device for a plain screenshot.
                const std::string name = recipe.appBundleID.empty() ? recipe.deviceName : recipe.appBundleID;
                // A recipe that yields no JSON is passed on as a default JSONValue, so the image
                // still arrives.
                const auto json = recipe.jsonValue();
                done(json ? *json : JSONValue(), name, image.data(), image.width(), image.height());
            });
        });
    });
}

void refreshSimulatorCaptures(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document,
                              std::vector<FrameModel> frames) {
    // Here the document is passed on as a shared pointer and the frame list is moved into the
    // batch.
    if (!window || !document) return;
    SimulatorCaptureUI::runBatch(*window, document, std::move(frames));
}

} // namespace vantora::DeviceCaptureCommands

#include "app/Startup.hpp"

#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ChildProcessWatchdog.hpp"

#include "agents/RequestInbox.hpp"
#include "app/Application.hpp"
#include "app/InboxCaptureService.hpp"
#include "capture/CaptureHooks.hpp"
#include "capture/DeviceCaptureCommands.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "devices/SimulatorRecordingWindowController.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/DisplayGL.hpp"
#include "platform/ui/Sheets.hpp"
#include "window/DocumentWindowController.hpp"

#include <gtk/gtk.h>
#include <gtkmm/window.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace vantora {

void installDocumentMachinery() {
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
    // Each document's project window.
    VantoraDocument::setWindowControllerFactory([](VantoraDocument& document) -> std::shared_ptr<ProjectWindowControllerBase> {
        return std::make_shared<DocumentWindowController>(document);
    });
    // Each document's agent request inbox.
    VantoraDocument::setInboxFactory([](VantoraDocument& document) -> std::unique_ptr<DocumentInbox> {
        return std::make_unique<CommentsMCPInbox>(document, CommentsMCPInbox::isAllowed,
                                                   CommentsMCPInbox::areFrameImagesAllowed,
                                                   CommentsMCPInbox::isSimulatorCaptureAllowed, InboxCaptureService::shared());
    });
    // The add-frame dialog's "Capture from Simulator…".
    DeviceCaptureCommands::installImageTabCapturer();
    // The capture panel's "Record Actions…" and "Record Preparation…" open the recording window;
    // a capture first ends the live preview of any card, since both need the device alone.
    CaptureHooks::setRecordingWindowFactory(
        [](SimulatorCaptureRecipe recipe, SimulatorCapture& service, CaptureHooks::RecordingCompletion complete)
            -> std::shared_ptr<SimulatorRecordingWindow> {
            struct Recorder : SimulatorRecordingWindow {
                std::shared_ptr<SimulatorRecordingWindowController> controller;
                void start(Gtk::Window* parent) override { controller->start(parent); }
                void close() override { controller->cancelRecording(); }
            };
            auto recorder = std::make_shared<Recorder>();
            recorder->controller = SimulatorRecordingWindowController::make(std::move(recipe), service, std::move(complete));
            return recorder;
        });
    CaptureHooks::setStopLivePreview([] { return SimulatorLivePreview::shared().stopCurrentAndWait(); });
    Document::setErrorPresenter([](Document&, const DocumentError& error) {
        Sheets::shared().runModal(AlertSpec::fromError({error.description, error.recoverySuggestion}),
                                  [](AlertResponse) {});
    });
    ProjectTrust::setAlertRunner([](const AlertRequest& request, std::function<void(int)> answer) {
        AlertSpec spec;
        spec.messageText = request.messageText;
        spec.informativeText = request.informativeText;
        for (const auto& title : request.buttons) spec.buttons.push_back(AlertButton{title});
        auto* window = static_cast<Gtk::Window*>(request.window);
        Sheets::shared().beginSheetOrModal(window, std::move(spec), [answer, count = request.buttons.size()](AlertResponse r) {
            auto index = alertButtonIndex(r, count);
            answer(index ? static_cast<int>(*index) : -1);
        });
    });
}

int runApplication(int argc, char** argv) {
    // WebKit's sandbox cannot start as root (CI and containers); ordinary users keep it.
    if (geteuid() == 0) g_setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", FALSE);

    auto resources = Paths::resourcesDir();
    if (!resources) {
        std::fprintf(stderr, "Vantora Studio cannot find its resources folder (%s). Reinstall the app or set VANTORA_RESOURCES_DIR.\n",
                     Paths::resourcesSearchDescription().c_str());
        return 2;
    }
    if (!gtk_init_check()) {
        std::fprintf(stderr, "Vantora Studio needs a graphical display, and none could be opened. Start it from a desktop session (DISPLAY or WAYLAND_DISPLAY must be set).\n");
        return 3;
    }
    // Before any web view, while this thread is the only one reading the environment.
    DisplayGL::choosePageRasterisation();
    installDocumentMachinery();
    auto app = Application::create();
    const int status = app->run(argc, argv);
    // What a job left when its watchdog shell was killed outright (the shell's HUP handling
    // never ran) ends with the app too: found by the trees' mark.
    ChildProcessWatchdog::endAllLeftovers();
    return status;
}

} // namespace vantora

#include "support/gui/AppEnvironment.hpp"

#include "agents/AppSettingsWindowController.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/ConnectionProvider.hpp"
#include "agents/SettingsViewController.hpp"
#include "canvas/CanvasHost.hpp"
#include "frames/FrameWebView.hpp"
#include "look/VTTheme.hpp"
#include "model/JSONValue.hpp"
#include "model/ProjectStorage.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/Document.hpp"
#include "platform/DocumentController.hpp"
#include "platform/FileWrapper.hpp"
#include "platform/Keychain.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"
#include "platform/ui/Sheets.hpp"
#include "window/DocumentWindowController.hpp"
#include "support/gui/XInput.hpp"

#include <cstdlib>

namespace vantora::test {

// The autosave delay is remembered before a test can change it. The folder variable is set before
// reset(), which makes ProjectStorage work out its state again.
AppEnvironment::AppEnvironment() : autosaveDelay_(Document::autosaveDelay()) {
    setenv("VANTORA_PROJECTS_DIR", projects_.path().c_str(), 1);
    reset();
    Defaults::setStandardForTesting(Defaults::inMemory());
}

OpenedProject openProjectWindow(const std::filesystem::path& file,
                                const std::function<bool(DocumentWindowController&)>& ready, XInput* focus) {
    std::shared_ptr<Document> opened;
    std::string failure;
    // The result is read straight after this call with no main loop turn in between, so it relies
    // on the completion having run by then.
    DocumentController::shared().openDocument(file, true, [&](std::shared_ptr<Document> document, bool,
                                                              std::optional<DocumentError> error) {
        opened = std::move(document);
        if (error) failure = error->description;
    });
    OpenedProject project;
    // A failed open and a document of another type both end as null here, and share one report.
    project.document = std::dynamic_pointer_cast<VantoraDocument>(opened);
    if (!project.document || project.document->windowControllers().empty()) {
        reportFailure("the project did not open in a window: " + file.string() + (failure.empty() ? "" : ": " + failure));
        return {};
    }
    project.controller = dynamic_cast<DocumentWindowController*>(project.document->windowControllers().front().get());
    if (!project.controller) {
        reportFailure("the project's window is not a project window: " + file.string());
        return {};
    }
    DocumentWindowController& controller = *project.controller;
    // The order matters: `ready` is asked only once the window is mapped and the canvas has a
    // width, so it can count on both.
    if (!runMainLoopUntil([&] {
            return controller.window().get_mapped() && controller.canvasHost().get_width() > 0 && (!ready || ready(controller));
        })) {
        reportFailure("the project window did not come up: " + file.string());
        return {};
    }
    if (focus) {
        focus->focusWindow(controller.window());
        if (!runMainLoopUntil([&] { return controller.window().is_active(); })) {
            reportFailure("the project window did not get the keyboard focus: " + file.string());
            return {};
        }
    }
    return project;
}

void closeAllDocuments() {
    // The loop walks a copy, so closing a document may change the controller's own list meanwhile.
    for (const auto& document : std::vector(DocumentController::shared().documents())) document->close();
    drainMainLoop();
}

AppEnvironment::~AppEnvironment() {
    // Documents first, while their windows' hooks are still in place.
    closeAllDocuments();
    // Unhooks sheets_, clock_ and the log sink's captured `this` while those members still exist.
    reset();
    Defaults::setStandardForTesting(nullptr);
    Document::setAutosaveDelay(autosaveDelay_);
    // The reset above ran with the variable still set, so storage is reset once more after it is
    // gone.
    unsetenv("VANTORA_PROJECTS_DIR");
    ProjectStorage::resetForTesting();
    drainMainLoop();
}

void AppEnvironment::reset() {
    Log::setSink(nullptr);
    Clock::setCurrent(nullptr);
    ProjectStorage::resetForTesting();
    DocumentController::setSharedForTesting(nullptr);
    VantoraDocument::setWindowControllerFactory(nullptr);
    VantoraDocument::setInboxFactory(nullptr);
    Document::setErrorPresenter(nullptr);
    Sheets::setShared(nullptr);
    ProjectTrust::setAlertRunner(nullptr);
    CanvasHost::setWebViewFactoryForTesting(std::nullopt);
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    AppSettingsWindowController::resetSharedForTesting();
    SettingsMCPServices::resetForTesting();
    CodexConnectorProcess::shared().stop();
    CodexConnectionStore::resetSharedForTesting();
    for (auto provider : ConnectionProvider::allCases) ConnectionProvider::setBaseURLForTesting(provider, "");
    // A new keychain each time drops the stored entries, so a reference from keychain() must not
    // be kept across a reset. It also stays installed after the environment ends.
    KeychainHelper::setBackendForTesting(std::make_unique<InMemoryKeychain>());
}

// The cast is unchecked: it holds because reset() installed this type, so an environment must have
// been made first and the backend not replaced since.
InMemoryKeychain& AppEnvironment::keychain() { return static_cast<InMemoryKeychain&>(KeychainHelper::backend()); }

ScriptedSheets& AppEnvironment::useScriptedSheets() {
    // Later calls return the same object, with whatever it has recorded so far.
    if (!sheets_) {
        sheets_ = std::make_unique<ScriptedSheets>();
        Sheets::setShared(sheets_.get());
    }
    return *sheets_;
}

void AppEnvironment::cardsWithoutPages() {
    // A factory that returns null means no view, unlike the nullopt in reset(), which brings the
    // real views back.
    CanvasHost::setWebViewFactoryForTesting([] { return std::unique_ptr<FrameWebView>(); });
}

void AppEnvironment::useAppTheme() { VTTheme::enforceApplication(); }

VirtualClock& AppEnvironment::useVirtualClock() {
    if (!clock_) {
        clock_ = std::make_unique<VirtualClock>();
        Clock::setCurrent(clock_.get());
    }
    return *clock_;
}

std::vector<std::string>& AppEnvironment::captureLog() {
    // The returned reference is to the live list: later messages appear in it, and calling this
    // again does not clear it.
    Log::setSink([this](const LogRecord& record) { log_.push_back(record.message); });
    return log_;
}

void AppEnvironment::useProjectWindows() {
    // The factory belongs to the current shared controller, which reset() replaces, so each new
    // environment needs this call again.
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
    VantoraDocument::setWindowControllerFactory([](VantoraDocument& document) -> std::shared_ptr<ProjectWindowControllerBase> {
        return std::make_shared<DocumentWindowController>(document);
    });
}

} // namespace vantora::test

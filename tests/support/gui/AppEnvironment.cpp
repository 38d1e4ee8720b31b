#include "support/gui/AppEnvironment.hpp"

#include "agents/AppSettingsWindowController.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/ConnectionProvider.hpp"
#include "canvas/CanvasHost.hpp"
#include "frames/FrameWebView.hpp"
#include "look/VTTheme.hpp"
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

#include <cstdlib>

namespace vantora::test {

AppEnvironment::AppEnvironment() : autosaveDelay_(Document::autosaveDelay()) {
    setenv("VANTORA_PROJECTS_DIR", projects_.path().c_str(), 1);
    reset();
    Defaults::setStandardForTesting(Defaults::inMemory());
}

AppEnvironment::~AppEnvironment() {
    // Documents first, while their windows' hooks are still in place.
    for (const auto& document : std::vector(DocumentController::shared().documents())) document->close();
    drainMainLoop();
    reset();
    Defaults::setStandardForTesting(nullptr);
    Document::setAutosaveDelay(autosaveDelay_);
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
    CodexConnectorProcess::shared().stop();
    CodexConnectionStore::resetSharedForTesting();
    for (auto provider : ConnectionProvider::allCases) ConnectionProvider::setBaseURLForTesting(provider, "");
    KeychainHelper::setBackendForTesting(std::make_unique<InMemoryKeychain>());
}

InMemoryKeychain& AppEnvironment::keychain() { return static_cast<InMemoryKeychain&>(KeychainHelper::backend()); }

ScriptedSheets& AppEnvironment::useScriptedSheets() {
    if (!sheets_) {
        sheets_ = std::make_unique<ScriptedSheets>();
        Sheets::setShared(sheets_.get());
    }
    return *sheets_;
}

void AppEnvironment::cardsWithoutPages() {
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
    Log::setSink([this](const LogRecord& record) { log_.push_back(record.message); });
    return log_;
}

void AppEnvironment::useProjectWindows() {
    DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
    VantoraDocument::setWindowControllerFactory([](VantoraDocument& document) -> std::shared_ptr<ProjectWindowControllerBase> {
        return std::make_shared<DocumentWindowController>(document);
    });
}

} // namespace vantora::test

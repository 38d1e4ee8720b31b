#pragma once
// The process-wide state the document tests touch, set for one test and reset when it goes:
// the projects folder (VANTORA_PROJECTS_DIR on a fresh temporary folder), the standard defaults,
// a fresh document controller that makes project documents, the window-controller factory, the
// error presenter (what it is shown is collected in `presented`), the autosave delay and the
// file write faults. A fixture declares it before the members that use it.

#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/Document.hpp"
#include "platform/DocumentController.hpp"
#include "platform/FileWrapper.hpp"
#include "support/TestSupport.hpp"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace vantora::test {

// A project window that is there and does nothing.
class WindowStub : public ProjectWindowControllerBase {
public:
    bool hasWindow() const override { return true; }
    void refreshTitle() override {}
    void showAutoSaveToast() override {}
    void shutDown() override {}
};

class DocumentEnvironment {
public:
    // `defaults` becomes the standard defaults; empty ones in memory unless given.
    explicit DocumentEnvironment(std::unique_ptr<Defaults> defaults = nullptr) {
        setenv("VANTORA_PROJECTS_DIR", projects_.path().c_str(), 1);
        ProjectStorage::resetForTesting();
        Defaults::setStandardForTesting(defaults ? std::move(defaults) : Defaults::inMemory());
        DocumentController::setSharedForTesting(nullptr);
        DocumentController::shared().setDocumentFactory([] { return std::make_shared<VantoraDocument>(); });
        VantoraDocument::setWindowControllerFactory([](VantoraDocument&) { return std::make_shared<WindowStub>(); });
        Document::setErrorPresenter([this](Document&, const DocumentError& e) { presented.push_back(e.description); });
        Document::setAutosaveDelay(std::chrono::milliseconds(2000));
    }
    ~DocumentEnvironment() {
        FileWrapper::setBeforeFileWriteForTesting(nullptr);
        FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
        Document::setErrorPresenter(nullptr);
        VantoraDocument::setWindowControllerFactory(nullptr);
        DocumentController::setSharedForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
        unsetenv("VANTORA_PROJECTS_DIR");
        ProjectStorage::resetForTesting();
    }
    DocumentEnvironment(const DocumentEnvironment&) = delete;
    DocumentEnvironment& operator=(const DocumentEnvironment&) = delete;

    // The projects folder (also the test's scratch folder).
    const TemporaryFolder& projects() const { return projects_; }

    // What the error presenter was shown, in order.
    std::vector<std::string> presented;

private:
    TemporaryFolder projects_;
};

} // namespace vantora::test

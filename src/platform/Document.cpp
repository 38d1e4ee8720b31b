#include "platform/Document.hpp"

#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

namespace vantora {
namespace fs = std::filesystem;

namespace {
std::chrono::milliseconds& autosaveDelaySlot() {
    static std::chrono::milliseconds delay{2000};
    return delay;
}
std::function<void(Document&, const DocumentError&)>& errorPresenterSlot() {
    static std::function<void(Document&, const DocumentError&)> presenter;
    return presenter;
}
} // namespace

Document::Document() {
    undoManager_.onEvent = [this](UndoManager::Event event) {
        // Undo and redo move the change count themselves; new steps are counted by the
        // document's own change tracking.
        if (event == UndoManager::Event::didUndo) updateChangeCount(ChangeType::undone);
        if (event == UndoManager::Event::didRedo) updateChangeCount(ChangeType::redone);
    };
}

Document::~Document() {
    if (autosaveTimer_ && autosaveClock_) autosaveClock_->cancel(*autosaveTimer_);
}

std::string Document::displayName() const {
    if (fileURL_) return Paths::displayBasename(fileURL_->stem());
    return "Untitled";
}

void Document::updateChangeCount(ChangeType change) {
    switch (change) {
    case ChangeType::done: ++changeCount_; break;
    case ChangeType::undone: --changeCount_; break;
    case ChangeType::redone: ++changeCount_; break;
    case ChangeType::cleared:
        changeCount_ = 0;
        autosavedChangeCount_ = 0;
        return;
    }
    if (shouldScheduleAutosave()) scheduleAutosave();
}

void Document::setAutosaveDelay(std::chrono::milliseconds delay) { autosaveDelaySlot() = delay; }
std::chrono::milliseconds Document::autosaveDelay() { return autosaveDelaySlot(); }

void Document::scheduleAutosave() {
    if (closed_ || autosaveTimer_) return;
    autosaveClock_ = &Clock::current();
    std::weak_ptr<Document> weak = weak_from_this();
    if (weak.expired()) return;  // not owned by a shared pointer: nothing can autosave it
    autosaveTimer_ = autosaveClock_->schedule(autosaveDelay(), [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->autosaveTimer_.reset();
        if (!self->hasUnautosavedChanges() || self->closed_) return;
        if (self->saving_) {
            self->scheduleAutosave();  // one write at a time
            return;
        }
        self->autosaveWithImplicitCancellability(true, [weak](std::optional<DocumentError> error) {
            if (auto doc = weak.lock()) doc->autosaveDidFinish(error);
        });
    });
}

std::optional<DocumentError> Document::readFromURL(const fs::path& url, const std::string& type) {
    std::string error;
    auto wrapper = FileWrapper::read(url, &error);
    if (!wrapper) {
        Log::doc().error("failed to read %{private}s: %{private}s", {url.string(), error});
        return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadCorruptFile,
                             "The file couldn’t be opened because it isn’t in the correct format.", ""};
    }
    return readFromFileWrapper(wrapper, type);
}

void Document::saveToURL(const fs::path& url, const std::string& type, SaveOperation operation, Completion completion) {
    std::optional<DocumentError> failure;
    saving_ = true;
    auto result = writesAbandoned_ ? WrapperResult(DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                                                 "The application is quitting.", ""})
                                   : fileWrapperOfType(type);
    if (auto* error = std::get_if<DocumentError>(&result)) {
        failure = *error;
    } else {
        auto wrapper = std::get<std::shared_ptr<FileWrapper>>(result);
        std::string writeError;
        if (!wrapper || !wrapper->write(url, &writeError)) {
            failure = DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                    "The document “" + displayName() + "” could not be saved. " + writeError, ""};
        }
    }
    if (!failure) {
        if (operation != SaveOperation::saveTo) {
            fileURL_ = url;
            fileType_ = type;
            changeCount_ = 0;
            autosavedChangeCount_ = 0;
        }
    }
    std::weak_ptr<Document> weak = weak_from_this();
    auto finish = [weak, failure, completion = std::move(completion)]() {
        auto self = weak.lock();
        if (!self) return;  // the document is gone: nothing to tell
        self->saving_ = false;
        if (completion) completion(failure);
    };
    if (weak.expired()) {
        saving_ = false;
        if (completion) completion(failure);
        return;
    }
    Clock::current().schedule(Clock::Duration(0), std::move(finish));
}

void Document::autosaveWithImplicitCancellability(bool, Completion completion) {
    if (!hasUnautosavedChanges() || !fileURL_) {
        if (completion) completion(std::nullopt);
        return;
    }
    saveToURL(*fileURL_, fileType_, SaveOperation::autosaveInPlace, std::move(completion));
}

void Document::save(Completion completion) {
    if (!fileURL_) {
        if (completion)
            completion(DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                     "The document has no location to save to.", ""});
        return;
    }
    saveToURL(*fileURL_, fileType_, SaveOperation::save, std::move(completion));
}

void Document::addWindowController(std::shared_ptr<WindowControllerBase> controller) {
    if (controller) windowControllers_.push_back(std::move(controller));
}

void Document::removeWindowController(WindowControllerBase* controller) {
    std::erase_if(windowControllers_, [controller](const auto& c) { return c.get() == controller; });
}

void Document::showWindows() {
    for (const auto& controller : std::vector(windowControllers_)) controller->showWindow();
}

bool Document::hasChangesToFlush() const {
    return !closed_ && !discardOnClose_ && !writesAbandoned_ && fileURL_ && autosavesInPlace() &&
           shouldScheduleAutosave() && hasUnautosavedChanges();
}

void Document::cancelScheduledAutosave() {
    if (autosaveTimer_ && autosaveClock_) {
        autosaveClock_->cancel(*autosaveTimer_);
        autosaveTimer_.reset();
    }
}

void Document::close() {
    if (closed_) return;
    cancelScheduledAutosave();
    auto keepAlive = shared_from_this();
    if (!discardOnClose_ && autosavesInPlace() && hasUnautosavedChanges() && fileURL_) {
        autosaveWithImplicitCancellability(false, [](std::optional<DocumentError>) {});
    }
    closed_ = true;
    auto controllers = std::move(windowControllers_);
    windowControllers_.clear();
    for (const auto& controller : controllers) controller->close();
    DocumentController::shared().removeDocument(this);
}

void Document::closeDiscardingChanges() {
    discardOnClose_ = true;
    close();  // the subclass's close runs too
}

void Document::presentError(const DocumentError& error) {
    if (auto& presenter = errorPresenterSlot()) {
        presenter(*this, error);
        return;
    }
    Log::doc().error("%{private}s", {error.description});
}

void Document::setErrorPresenter(std::function<void(Document&, const DocumentError&)> presenter) {
    errorPresenterSlot() = std::move(presenter);
}

} // namespace vantora

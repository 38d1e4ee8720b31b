#include "platform/Document.hpp"

#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <condition_variable>
#include <deque>
#include <functional>
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <utility>

#include <sys/resource.h>

namespace vantora {
namespace fs = std::filesystem;

namespace {
std::chrono::milliseconds& autosaveDelaySlot() {
    static std::chrono::milliseconds delay{2000};
    return delay;
}
std::atomic<bool> savesDisabled{false};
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

void Document::setSavesDisabledForTesting(bool disabled) { savesDisabled = disabled; }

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
        if (self->isSaving()) {
            self->scheduleAutosave();  // one write at a time
            return;
        }
        self->autosaveWithImplicitCancellability(true, [weak](std::optional<DocumentError> error) {
            if (auto doc = weak.lock()) doc->autosaveDidFinish(error);
        });
    });
}

std::optional<DocumentError> Document::readFromURL(const fs::path& url, const std::string& type) {
    // The same two steps as an open in the background, one after the other.
    return Document::backgroundReadFromURL(url, type)()();
}

Document::BackgroundRead Document::backgroundReadFromURL(const fs::path& url, const std::string& type) {
    return [this, url, type]() -> ReadAdoption {
        std::string error;
        std::shared_ptr<FileWrapper> wrapper = FileWrapper::read(url, &error);
        return [this, url, type, wrapper = std::move(wrapper), error = std::move(error)]() -> std::optional<DocumentError> {
            if (!wrapper) {
                Log::doc().error("failed to read %{private}s: %{private}s", {url.string(), error});
                return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadCorruptFile,
                                     "The file couldn’t be opened because it isn’t in the correct format.", ""};
            }
            return readFromFileWrapper(wrapper, type);
        };
    };
}

struct Document::WorkerWrite {
    WritePlan plan;
    fs::path url;
    std::string type;
    SaveOperation operation = SaveOperation::save;
    long changeCountAtStart = 0;
    std::string couldNot;  // the start of the failure text, named when the write began
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;                     // guarded by `mutex`; set by the worker
    std::optional<DocumentError> failure;  // written by the worker before `done`
    bool settled = false;                  // main thread only
};

std::variant<Document::WritePlan, DocumentError> Document::writePlanOfType(const std::string& type) {
    auto result = fileWrapperOfType(type);
    if (auto* error = std::get_if<DocumentError>(&result)) return *error;
    WritePlan plan;
    plan.make = [result = std::move(result)](FileWriteAhead*) { return result; };
    return plan;
}

namespace {
// The niceness of the thread that makes and writes a tree away from the main thread.
constexpr int backgroundNice = 5;

// The threads that write the trees made on the main thread. A waiting thread takes the next
// write: a save does not pay for starting a thread, and on a busy machine a woken thread gets a
// processor sooner than a new one. Another starts when every one is busy (a write stuck on a
// slow disk holds up no other document's save). They stay until the process ends; the set is
// never destroyed, so threads still waiting at exit wait on live objects.
class SaveWriters {
public:
    static void run(std::function<void()> job) {
        static SaveWriters* writers = new SaveWriters;
        writers->post(std::move(job));
    }

private:
    void post(std::function<void()> job) {
        std::unique_lock lock(mutex_);
        jobs_.push_back(std::move(job));
        const bool waiting = idle_ >= jobs_.size();
        lock.unlock();
        if (waiting)
            wake_.notify_one();
        else
            std::thread([this] { serve(); }).detach();
    }
    void serve() {
        std::unique_lock lock(mutex_);
        while (true) {
            ++idle_;
            wake_.wait(lock, [this] { return !jobs_.empty(); });
            --idle_;
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // what it held goes before the thread waits again
            lock.lock();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    std::size_t idle_ = 0;
};

// Makes the tree and writes it; the failure as the user sees it.
// On a worker, files the plan writes ahead while making the tree go straight to the destination.
std::optional<DocumentError> makeAndWrite(const Document::WritePlan& plan, const fs::path& url,
                                          const std::string& couldNot, bool writingAhead) {
    std::optional<FileWriteAhead> ahead;
    if (writingAhead) ahead.emplace(url);
    FileWriteAhead* aheadPointer = ahead ? &*ahead : nullptr;
    auto result = plan.make ? plan.make(aheadPointer) : Document::WrapperResult(std::shared_ptr<FileWrapper>());
    if (auto* error = std::get_if<DocumentError>(&result)) {
        if (ahead) ahead->abandon();
        return *error;
    }
    auto wrapper = std::get<std::shared_ptr<FileWrapper>>(result);
    std::string writeError;
    if (!wrapper || !wrapper->write(url, &writeError, FileWrapper::WriteOptions(), aheadPointer))
        return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown, couldNot + writeError, ""};
    return std::nullopt;
}
} // namespace

void Document::settleWrite(const std::optional<DocumentError>& failure, const fs::path& url, const std::string& type,
                           SaveOperation operation, long changeCountAtStart) {
    lastWriteFailure_ = failure;
    if (failure || operation == SaveOperation::saveTo) return;
    fileURL_ = url;
    fileType_ = type;
    // Changes made while the write ran are not in it: they stay counted, to be saved next.
    changeCount_ -= changeCountAtStart;
    autosavedChangeCount_ = 0;
}

bool Document::settleWorkerWrite(std::chrono::milliseconds limit) {
    auto state = workerWrite_;
    if (!state) return true;
    {
        std::unique_lock lock(state->mutex);
        if (limit == std::chrono::milliseconds::max())
            state->ended.wait(lock, [&] { return state->done; });
        else if (!state->ended.wait_for(lock, limit, [&] { return state->done; }))
            return false;
    }
    if (!state->settled) {
        state->settled = true;
        if (state->plan.adopt) state->plan.adopt(!state->failure);
        settleWrite(state->failure, state->url, state->type, state->operation, state->changeCountAtStart);
    }
    if (workerWrite_ == state) workerWrite_.reset();
    return true;
}

void Document::saveToURL(const fs::path& url, const std::string& type, SaveOperation operation, Completion completion) {
    ++unfinishedSaves_;
    if (workerWrite_ || !queuedSaves_.empty()) {
        // One tree at a time: this save makes its tree once the ones before it are written.
        queuedSaves_.push_back(QueuedSave{url, type, operation, std::move(completion)});
        return;
    }
    startSave(url, type, operation, std::move(completion));
}

void Document::deliver(const Completion& completion, const std::optional<DocumentError>& failure) {
    --unfinishedSaves_;
    if (completion) completion(failure);
}

void Document::startQueuedSaves() {
    while (!workerWrite_ && !queuedSaves_.empty()) {
        auto next = std::move(queuedSaves_.front());
        queuedSaves_.erase(queuedSaves_.begin());
        startSave(next.url, next.type, next.operation, std::move(next.completion));
    }
}

std::vector<Document::QueuedSave> Document::takeQueuedSaves() { return std::exchange(queuedSaves_, {}); }

void Document::finishQueuedSaves(std::vector<QueuedSave> queued, std::optional<DocumentError> outcome) {
    if (queued.empty()) return;
    std::weak_ptr<Document> weak = weak_from_this();
    Clock::current().schedule(Clock::Duration(0), [weak, queued = std::move(queued), outcome] {
        for (const auto& save : queued) {
            auto self = weak.lock();
            if (!self) return;  // the document is gone: nothing to tell
            self->deliver(save.completion, outcome);
        }
    });
}

void Document::startSave(const fs::path& url, const std::string& type, SaveOperation operation, Completion completion) {
    std::optional<DocumentError> failure;
    const long changeCountAtStart = changeCount_;
    const std::string couldNot = "The document “" + displayName() + "” could not be saved. ";
    auto planned = writesAbandoned_ ? std::variant<WritePlan, DocumentError>(DocumentError{
                                          DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                          "The application is quitting.", ""})
                   : savesDisabled   ? std::variant<WritePlan, DocumentError>(WritePlan{})
                                     : writePlanOfType(type);
    std::weak_ptr<Document> weak = weak_from_this();
    if (savesDisabled && std::holds_alternative<WritePlan>(planned)) {
        settleWrite(std::nullopt, url, type, operation, changeCountAtStart);
        Clock::current().schedule(Clock::Duration(0), [weak, completion = std::move(completion)]() {
            if (auto self = weak.lock()) self->deliver(completion, std::nullopt);
        });
        return;
    }
    if (auto* plan = std::get_if<WritePlan>(&planned); plan && !weak.expired()) {
        // The tree is written (and, when the plan says so, made) on a worker; the main loop
        // stays free meanwhile, also while the disk syncs.
        auto state = std::make_shared<WorkerWrite>();
        const bool writingAhead = plan->onWorker;
        state->plan = std::move(*plan);
        state->url = url;
        state->type = type;
        state->operation = operation;
        state->changeCountAtStart = changeCountAtStart;
        state->couldNot = couldNot;
        workerWrite_ = state;
        // When the worker makes the tree (pictures to decode, hash and write) it is a thread of
        // its own at a lower priority: the decoding, hashing and writing threads it starts
        // inherit the priority, so they yield to the main thread (which must keep drawing) and
        // never hold up the shared worker pool. A tree made here leaves the thread little but
        // waiting for the disk (a one-frame move: one document.json): one of the save writers
        // takes it, at normal priority; lowered, it would only wait longer for a processor
        // after each wait on a busy machine, and the save end later.
        auto write = [state, weak, writingAhead, completion = std::move(completion)]() mutable {
            if (writingAhead) ::setpriority(PRIO_PROCESS, 0, backgroundNice);  // this thread only, on Linux
            std::optional<DocumentError> outcome;
            try {
                outcome = makeAndWrite(state->plan, state->url, state->couldNot, writingAhead);
            } catch (const std::exception& e) {
                outcome = DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                        state->couldNot + e.what(), ""};
            }
            {
                std::lock_guard lock(state->mutex);
                state->failure = std::move(outcome);
                state->done = true;
                state->ended.notify_all();
            }
            // Attached as an idle source: always a turn of the main thread (an invoke from this
            // thread could run it here when the main thread is not in its loop).
            detail::postToMainContextWhenIdle([weak, state, completion = std::move(completion)] {
                auto self = weak.lock();
                if (!self) return;  // the document is gone: nothing to tell
                if (self->workerWrite_ == state) self->settleWorkerWrite(std::chrono::milliseconds::max());
                // The next save starts before this completion runs, so a save the completion
                // asks for queues behind those already waiting.
                self->startQueuedSaves();
                self->deliver(completion, state->failure);
            });
        };
        if (writingAhead)
            std::thread(std::move(write)).detach();
        else
            SaveWriters::run(std::move(write));
        return;
    }
    if (auto* error = std::get_if<DocumentError>(&planned)) {
        failure = *error;
    } else {
        // Not owned by a shared pointer, so nothing could tell it when a worker ends: written here.
        auto& plan = std::get<WritePlan>(planned);
        failure = makeAndWrite(plan, url, couldNot, false);
        if (plan.adopt) plan.adopt(!failure);
    }
    settleWrite(failure, url, type, operation, changeCountAtStart);
    if (weak.expired()) {
        deliver(completion, failure);
        return;
    }
    Clock::current().schedule(Clock::Duration(0), [weak, failure, completion = std::move(completion)]() {
        auto self = weak.lock();
        if (!self) return;  // the document is gone: nothing to tell
        self->deliver(completion, failure);
    });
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

void Document::commitEditing() {
    for (const auto& controller : std::vector(windowControllers_)) controller->commitEditing();
}

void Document::close() {
    if (closed_) return;
    if (!discardOnClose_) commitEditing();
    cancelScheduledAutosave();
    auto keepAlive = shared_from_this();
    // Nothing may be left running once the window is gone: a save being written ends first,
    // then what is still unsaved is written once (on the worker), waited for at most
    // closeWriteLimit in all.
    const auto deadline = std::chrono::steady_clock::now() + closeWriteLimit;
    auto remaining = [deadline] {
        return std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                          deadline - std::chrono::steady_clock::now()));
    };
    bool inTime = settleWorkerWrite(remaining());
    auto queued = takeQueuedSaves();
    if (inTime && !discardOnClose_ && autosavesInPlace() && hasUnautosavedChanges() && fileURL_) {
        autosaveWithImplicitCancellability(false, [](std::optional<DocumentError>) {});
        inTime = settleWorkerWrite(remaining());
    }
    if (!inTime) {
        // The tree may still be being written: nothing writes this document again.
        writesAbandoned_ = true;
        lastWriteFailure_ = DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                          "The document “" + displayName() + "” could not be saved. Writing it took too long.",
                                          ""};
        Log::doc().error("%{private}s", {lastWriteFailure_->description});
    }
    std::optional<DocumentError> outcome;
    if (!discardOnClose_ && hasUnautosavedChanges())
        outcome = lastWriteFailure_ ? *lastWriteFailure_
                                    : DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                                    "The document “" + displayName() + "” could not be saved.", ""};
    finishQueuedSaves(std::move(queued), outcome);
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

#pragma once
// The document layer: one open document with its file location, change count, undo manager,
// window controllers and autosave in place. Subclasses read and write their content as a
// FileWrapper tree. Main thread only.

#include "platform/FileWrapper.hpp"
#include "platform/Task.hpp"
#include "platform/UndoManager.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vantora {

// An error as the user sees it: a short description and an optional recovery suggestion,
// with the domain and code that tests and callers compare.
struct DocumentError {
    std::string domain;
    int code = 0;
    std::string description;
    std::string recoverySuggestion;
};

// The file-read and file-write error domain and codes the document layer uses.
namespace DocumentErrorCode {
inline constexpr const char* domain = "Vantora.Document";
inline constexpr int fileReadUnknown = 256;
inline constexpr int fileReadCorruptFile = 259;
inline constexpr int fileWriteUnknown = 512;
} // namespace DocumentErrorCode

// What a document knows of its windows.
class WindowControllerBase {
public:
    virtual ~WindowControllerBase() = default;
    virtual void showWindow() {}
    // Whether the controller has made its window.
    virtual bool hasWindow() const { return false; }
    // Closes the window without asking; the document removes the controller.
    virtual void close() {}
    // Ends any edit still open in the window's text fields with what was typed, as Return
    // would, so that a save that follows holds it.
    virtual void commitEditing() {}
};

class Document : public std::enable_shared_from_this<Document> {
public:
    enum class ChangeType { done, undone, redone, cleared };
    enum class SaveOperation { save, saveAs, saveTo, autosaveInPlace };
    using Completion = std::function<void(std::optional<DocumentError>)>;

    Document();
    virtual ~Document();
    Document(const Document&) = delete;
    Document& operator=(const Document&) = delete;

    // -- Location and type
    const std::optional<std::filesystem::path>& fileURL() const { return fileURL_; }
    void setFileURL(std::optional<std::filesystem::path> url) { fileURL_ = std::move(url); }
    const std::string& fileType() const { return fileType_; }
    void setFileType(std::string type) { fileType_ = std::move(type); }
    virtual std::string displayName() const;

    // -- Changes
    UndoManager& undoManager() { return undoManager_; }
    void updateChangeCount(ChangeType change);
    long changeCount() const { return changeCount_; }
    bool isDocumentEdited() const { return changeCount_ != 0; }
    bool hasUnautosavedChanges() const { return changeCount_ != autosavedChangeCount_; }

    // -- Reading: reads the tree at `url` and hands it to readFromFileWrapper. A tree that cannot
    // be read at all gives the corrupt-file error without calling the subclass.
    virtual std::optional<DocumentError> readFromURL(const std::filesystem::path& url, const std::string& type);
    virtual std::optional<DocumentError> readFromFileWrapper(const std::shared_ptr<FileWrapper>& wrapper,
                                                            const std::string& type) = 0;
    // Reading away from the main thread. The returned work runs on a worker thread: it reads
    // and decodes the tree at `url` and touches nothing of the document; what it returns runs
    // on the main thread afterwards, adopts the result and gives the error readFromURL would.
    // By default the worker reads the tree and readFromFileWrapper decodes it on the main thread.
    using ReadAdoption = std::function<std::optional<DocumentError>()>;
    using BackgroundRead = std::function<ReadAdoption()>;
    virtual BackgroundRead backgroundReadFromURL(const std::filesystem::path& url, const std::string& type);

    // -- Writing
    using WrapperResult = std::variant<std::shared_ptr<FileWrapper>, DocumentError>;
    virtual WrapperResult fileWrapperOfType(const std::string& type) = 0;
    // How one save makes its tree. `make` gives the tree; when `onWorker` it runs on a worker
    // thread together with the disk write, so it must hold everything it needs and touch no
    // document state, and it is handed a write-ahead for the save's destination: files it
    // writes through it while making the tree (pictures as soon as they are decoded) are not
    // written again, and a failure there fails the save. On the main thread it gets none. `adopt` runs on the main thread once the write has ended (written or
    // not), before the change count is settled, while the document is alive. By default the
    // tree is fileWrapperOfType's, made and written on the main thread.
    struct WritePlan {
        std::function<WrapperResult(FileWriteAhead* ahead)> make;
        std::function<void(bool written)> adopt;
        bool onWorker = false;
    };
    virtual std::variant<WritePlan, DocumentError> writePlanOfType(const std::string& type);
    // Writes the document to `url`. The tree is made on the main thread (unless the plan makes
    // it on the worker) and written and synced to storage on a worker thread, so the main loop
    // never waits for the disk. A save asked for while another is being written waits its turn
    // and makes its tree when it starts: saves reach the disk in the order they were asked for
    // and never interleave. On success the location and type are taken and the change count is
    // cleared (or marked autosaved). The completion runs in a later main-loop turn and only
    // while the document is alive.
    virtual void saveToURL(const std::filesystem::path& url, const std::string& type, SaveOperation operation,
                           Completion completion);
    // Autosave in place: writes when there are unautosaved changes and a location; otherwise
    // completes with success at once.
    virtual void autosaveWithImplicitCancellability(bool implicitlyCancellable, Completion completion);
    // The Save, Save As and Save To commands. By default they save in place.
    virtual void save(Completion completion);
    virtual void saveAs(Completion completion) { save(std::move(completion)); }
    virtual void saveTo(Completion completion) { save(std::move(completion)); }
    // Whether a save is running or waiting its turn (its completion has not run yet).
    bool isSaving() const { return unfinishedSaves_ > 0; }
    // The failure of the last write that ended (settled), nothing when it succeeded.
    const std::optional<DocumentError>& lastWriteFailure() const { return lastWriteFailure_; }
    // Whether a write runs on a worker thread right now (its result is not settled yet).
    bool hasWorkerWriteInFlight() const { return workerWrite_ != nullptr; }

    // Benchmarks only: every save completes at once as if written, and nothing is made or
    // written (the floor of what saving costs the main loop).
    static void setSavesDisabledForTesting(bool disabled);

    // Autosave runs by itself this long after a change (and when the document closes).
    static void setAutosaveDelay(std::chrono::milliseconds delay);
    static std::chrono::milliseconds autosaveDelay();
    virtual bool autosavesInPlace() const { return true; }

    // -- Windows
    virtual void makeWindowControllers() {}
    void addWindowController(std::shared_ptr<WindowControllerBase> controller);
    const std::vector<std::shared_ptr<WindowControllerBase>>& windowControllers() const { return windowControllers_; }
    void showWindows();
    // Every window ends the edits still open in its text fields (each way out calls this
    // before it writes).
    void commitEditing();

    // Closes the document: open edits are committed and a pending autosave is written first (on
    // the worker; closing waits for it and for a save still running, at most closeWriteLimit),
    // then the windows close and the document controller forgets the document. Saves that were
    // waiting their turn are not made one by one: their completions get the close's outcome.
    static constexpr std::chrono::milliseconds closeWriteLimit{10'000};
    virtual void close();
    // Closes without writing anything (the project is about to be deleted).
    void closeDiscardingChanges();
    bool isClosed() const { return closed_; }

    // -- Quitting: DocumentController::flushAllDocuments writes what a pending autosave would.
    // Whether there are changes that autosave would write (a location, not closed, not
    // discarded, allowed by the subclass).
    bool hasChangesToFlush() const;

    // -- Errors: shown by whoever the application installs (an alert); logged by default.
    void presentError(const DocumentError& error);
    static void setErrorPresenter(std::function<void(Document&, const DocumentError&)> presenter);

protected:
    // A flush at quit wrote every change the document had (or a newer one is pending).
    virtual void changesFlushed() {}
    // The next close writes nothing, whatever is pending.
    void discardChangesOnClose() { discardOnClose_ = true; }
    // Subclasses that must not be autosaved right now answer false.
    virtual bool shouldScheduleAutosave() const { return autosavesInPlace(); }
    // The outcome of an autosave the document ran by itself; a failure is presented.
    virtual void autosaveDidFinish(const std::optional<DocumentError>& error) {
        if (error) presentError(*error);
    }
    void scheduleAutosave();

private:
    friend class DocumentController;
    struct WorkerWrite;
    struct QueuedSave {
        std::filesystem::path url;
        std::string type;
        SaveOperation operation = SaveOperation::save;
        Completion completion;
    };
    void cancelScheduledAutosave();
    // Makes the plan of one save and starts its write (it is counted in unfinishedSaves_).
    void startSave(const std::filesystem::path& url, const std::string& type, SaveOperation operation,
                   Completion completion);
    // Starts the saves waiting their turn, until one is being written.
    void startQueuedSaves();
    // Hands the completions of saves that waited their turn the outcome of a write that
    // covered them (a close or a quit flush), in a later main-loop turn.
    void finishQueuedSaves(std::vector<QueuedSave> queued, std::optional<DocumentError> outcome);
    std::vector<QueuedSave> takeQueuedSaves();
    // Runs a save's completion (the document is alive).
    void deliver(const Completion& completion, const std::optional<DocumentError>& failure);
    // Takes the outcome of a write: the location, type and change count (less the changes
    // counted when the write began, so changes made meanwhile stay to be saved).
    void settleWrite(const std::optional<DocumentError>& failure, const std::filesystem::path& url,
                     const std::string& type, SaveOperation operation, long changeCountAtStart);
    // Waits at most `limit` for a write running on a worker and settles it; false when it did
    // not end in time.
    bool settleWorkerWrite(std::chrono::milliseconds limit);
    std::shared_ptr<WorkerWrite> workerWrite_;
    std::vector<QueuedSave> queuedSaves_;  // in the order they were asked for
    // After a flush at quit did not finish in time, the tree may still be being written by it:
    // nothing writes this document again.
    bool writesAbandoned_ = false;

    std::optional<std::filesystem::path> fileURL_;
    std::string fileType_;
    std::optional<DocumentError> lastWriteFailure_;
    UndoManager undoManager_;
    long changeCount_ = 0;
    long autosavedChangeCount_ = 0;
    int unfinishedSaves_ = 0;  // saves whose completion has not run
    bool closed_ = false;
    bool discardOnClose_ = false;
    std::optional<Clock::TimerID> autosaveTimer_;
    Clock* autosaveClock_ = nullptr;
    std::vector<std::shared_ptr<WindowControllerBase>> windowControllers_;
};

} // namespace vantora

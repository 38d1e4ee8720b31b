#pragma once
// The document of one open project: it owns the project's store, keeps the payload that will be
// saved in step with it, turns each reported change into a changed document, one named undo step
// and an autosave, and reads and writes the project as a package.

#include "model/WorkspaceStore.hpp"
#include "platform/Document.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantora {

class VantoraDocument;
class ImageDigestCache;
struct DocumentPayload;

// What the document needs of its project window.
class ProjectWindowControllerBase : public WindowControllerBase {
public:
    // Shows the payload's name in the title field (when it differs) and as the window title.
    virtual void refreshTitle() = 0;
    virtual void showAutoSaveToast() = 0;
    // Ends the window's services (catalogue, review, canvas); safe to call twice.
    virtual void shutDown() = 0;
};

// The agent request inbox of a document (built by the agent feature).
class DocumentInbox {
public:
    virtual ~DocumentInbox() = default;
    virtual void start() = 0;
    // Closing has begun: no further request is taken.
    virtual void stop() = 0;
    // The document has closed and written what it had (see Document::lastWriteFailure): a
    // request applied earlier whose save had not completed yet is answered now.
    virtual void documentDidClose() {}
};

// The version of a payload that is too new for this build.
struct DocumentVersionError {
    std::int64_t found = 0;
};

class VantoraDocument final : public Document, public WorkspaceStoreDelegate {
public:
    static constexpr const char* typeIdentifier = "app.morvaine.vantora.document";
    static constexpr const char* autoSaveToastText = "Auto-save is on — no need to save";

    VantoraDocument();
    ~VantoraDocument() override;

    // The project as it will be saved. Refreshed from the store when read after a change, so a
    // burst of changes costs one serialisation, not one each.
    const DocumentPayload& payload() const;
    WorkspaceStore& workspace() { return *workspace_; }
    bool needsInitialManagedSave() const { return needsInitialManagedSave_; }
    bool initialManagedSaveInFlight() const { return initialManagedSaveInFlight_; }

    std::string displayName() const override;

    // Reading and writing (the document machinery calls these).
    std::optional<DocumentError> readFromURL(const std::filesystem::path& url, const std::string& type) override;
    std::optional<DocumentError> readFromFileWrapper(const std::shared_ptr<FileWrapper>& wrapper,
                                                    const std::string& type) override;
    // The file is read and its package decoded (the project's JSON and its pictures) on the
    // worker; the store takes the result on the main thread.
    BackgroundRead backgroundReadFromURL(const std::filesystem::path& url, const std::string& type) override;
    WrapperResult fileWrapperOfType(const std::string& type) override;
    // A save that still has pictures to decode and hash (the first save of a project with
    // large pictures) makes its tree on the worker that writes it; others make it here (every
    // save is written and synced on a worker).
    std::variant<WritePlan, DocumentError> writePlanOfType(const std::string& type) override;
    // Pictures not yet decoded of at least this many bytes of data URLs send a save to a worker.
    static constexpr std::size_t workerSaveThreshold = 4u << 20;
    // The single-file form: the payload as JSON with version 2, images inline.
    Result<std::string, JSONError> dataOfType(const std::string& type) const;

    void makeWindowControllers() override;
    void close() override;

    void autosaveWithImplicitCancellability(bool implicitlyCancellable, Completion completion) override;
    void save(Completion completion) override;
    void saveAs(Completion completion) override { save(std::move(completion)); }
    void saveTo(Completion completion) override { save(std::move(completion)); }

    // Renames the project (trimmed; empty becomes "Untitled"); no undo step.
    void setName(const std::string& name);

    // The folder whose sources comment fixes may edit, and the project map's root.
    bool setFixSource(const std::filesystem::path& folder);
    std::optional<std::filesystem::path> resolvedFixSource();
    std::optional<std::filesystem::path> resolvedProjectRoot();

    void workspaceStoreDidApplyMutation(WorkspaceStore& store, const WorkspaceMutation& mutation) override;

    // The errors reading produces, as the user sees them.
    static DocumentError versionError(std::int64_t found);
    static DocumentError invalidFileError();

    // Hooks the application installs: the project window and the agent inbox of a document.
    using WindowControllerFactory = std::function<std::shared_ptr<ProjectWindowControllerBase>(VantoraDocument&)>;
    static void setWindowControllerFactory(WindowControllerFactory factory);
    using InboxFactory = std::function<std::unique_ptr<DocumentInbox>(VantoraDocument&)>;
    static void setInboxFactory(InboxFactory factory);

protected:
    bool shouldScheduleAutosave() const override;
    void autosaveDidFinish(const std::optional<DocumentError>& error) override;
    void changesFlushed() override;

private:
    void markWorkspaceChanged();
    void registerUndo(const WorkspaceMutation& mutation);
    void showAutoSaveToastInAllWindows();
    DocumentInbox& commentsInbox();
    // Presents a save failure once until a save succeeds again.
    void presentSaveFailure(const DocumentError& error);
    // Takes a decoded package on the main thread (the payload and the package's tree).
    std::optional<DocumentError> adoptRead(DocumentPayload& payload, std::shared_ptr<FileWrapper>& folder);

    mutable std::unique_ptr<DocumentPayload> payload_;
    mutable bool payloadStale_ = false;  // the store changed since payload_ was taken
    std::unique_ptr<WorkspaceStore> workspace_;
    // Open while the undo manager's outermost group is: the store's views hear the edit once.
    std::optional<WorkspaceStore::ReportBatch> editBatch_;
    bool countedInBatch_ = false;  // the open edit has been counted as a change
    std::unique_ptr<DocumentInbox> commentsInbox_;
    bool needsInitialManagedSave_ = true;
    bool initialManagedSaveInFlight_ = false;
    bool saveFailurePresented_ = false;
    std::shared_ptr<FileWrapper> packageWrapper_;
    std::unique_ptr<ImageDigestCache> imageCache_;
    // A read replaces the tree: a worker save begun before it leaves the new one alone.
    std::uint64_t packageGeneration_ = 0;
};

} // namespace vantora

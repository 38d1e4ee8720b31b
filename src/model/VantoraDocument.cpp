#include "model/VantoraDocument.hpp"

#include "model/DocumentPackage.hpp"
#include "model/ProjectStorage.hpp"
#include "model/SecurityScopedAccess.hpp"
#include "platform/Log.hpp"

#include <glib.h>

namespace vantora {
namespace fs = std::filesystem;

namespace {

// The decoded package, or nothing with the failure logged.
DocumentPackage::ReadResult* decodedPackage(std::variant<DocumentPackage::ReadResult, DocumentPackage::ReadError>& result) {
    if (auto* failure = std::get_if<DocumentPackage::ReadError>(&result)) {
        const std::string description = failure->corrupt
                                            ? "The file couldn’t be opened because it isn’t in the correct format."
                                            : failure->description;
        Log::doc().error("failed to decode .vantora: %{private}s", {description});
        return nullptr;
    }
    return &std::get<DocumentPackage::ReadResult>(result);
}

VantoraDocument::WindowControllerFactory& windowFactorySlot() {
    static VantoraDocument::WindowControllerFactory factory;
    return factory;
}
VantoraDocument::InboxFactory& inboxFactorySlot() {
    static VantoraDocument::InboxFactory factory;
    return factory;
}

// Stands in until the agent feature installs the real inbox.
class IdleInbox final : public DocumentInbox {
public:
    void start() override {}
    void stop() override {}
};

// Trims white space and line breaks (Unicode) from both ends.
std::string trimmed(const std::string& text) {
    if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    while (begin < end && g_unichar_isspace(g_utf8_get_char(begin))) begin = g_utf8_next_char(begin);
    while (end > begin) {
        const char* previous = g_utf8_find_prev_char(begin, end);
        if (!previous || !g_unichar_isspace(g_utf8_get_char(previous))) break;
        end = previous;
    }
    return std::string(begin, end);
}

} // namespace

void VantoraDocument::setWindowControllerFactory(WindowControllerFactory factory) {
    windowFactorySlot() = std::move(factory);
}
void VantoraDocument::setInboxFactory(InboxFactory factory) { inboxFactorySlot() = std::move(factory); }

DocumentError VantoraDocument::versionError(std::int64_t found) {
    return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadUnknown,
                         "This project was saved by a newer version of Vantora Studio.",
                         "Update Vantora Studio (Vantora Studio › Check for Updates…) to open it. Format version " +
                             std::to_string(found) + "; this build reads up to " +
                             std::to_string(DocumentPayload::currentVersion) + "."};
}

DocumentError VantoraDocument::invalidFileError() {
    return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadCorruptFile,
                         "This file is not a valid .vantora document.", ""};
}

VantoraDocument::VantoraDocument()
    : payload_(std::make_unique<DocumentPayload>(DocumentPayload::empty())),
      workspace_(std::make_unique<WorkspaceStore>()),
      imageCache_(std::make_unique<ImageDigestCache>()) {
    setFileURL(ProjectStorage::newProjectURL());
    setFileType(typeIdentifier);
    workspace_->setDelegate(this);
    // Every store operation of one undo group (a move of many frames, an arrangement, an undo or
    // redo of a group) is still reported, registered and counted one by one; the views re-read
    // the store once, when the group closes.
    undoManager().onOutermostGroup = [this](bool open) {
        countedInBatch_ = false;
        if (open) editBatch_.emplace(*workspace_);
        else editBatch_.reset();
    };
}

VantoraDocument::~VantoraDocument() {
    undoManager().onOutermostGroup = nullptr;
    editBatch_.reset();
    if (workspace_) workspace_->setDelegate(nullptr);
}

const DocumentPayload& VantoraDocument::payload() const {
    if (payloadStale_) {
        // The store's content (the name included), with the fix source that lives only in the
        // payload.
        DocumentPayload next = workspace_->serialize();
        next.fixSource = std::move(payload_->fixSource);
        *payload_ = std::move(next);
        payloadStale_ = false;
    }
    return *payload_;
}

std::string VantoraDocument::displayName() const {
    const std::string& name = workspace_->name();
    return name.empty() ? "Untitled" : name;
}

// --- Reading ---------------------------------------------------------------------------------

std::optional<DocumentError> VantoraDocument::readFromURL(const fs::path& url, const std::string& type) {
    std::string error;
    auto wrapper = FileWrapper::read(url, &error);
    if (!wrapper) {
        Log::doc().error("failed to decode .vantora: %{private}s", {error});
        return invalidFileError();
    }
    return readFromFileWrapper(wrapper, type);
}

std::optional<DocumentError> VantoraDocument::readFromFileWrapper(const std::shared_ptr<FileWrapper>& wrapper,
                                                                 const std::string&) {
    auto result = DocumentPackage::read(wrapper, imageCache_.get());
    if (auto* read = decodedPackage(result)) return adoptRead(read->payload, read->folder);
    return invalidFileError();
}

std::optional<DocumentError> VantoraDocument::adoptRead(DocumentPayload& payload, std::shared_ptr<FileWrapper>& folder) {
    if (payload.isNewerThanSupported()) return versionError(payload.version);
    needsInitialManagedSave_ = false;
    *payload_ = std::move(payload);
    payloadStale_ = false;
    workspace_->apply(*payload_);
    packageWrapper_ = std::move(folder);
    ++packageGeneration_;
    return std::nullopt;
}

Document::BackgroundRead VantoraDocument::backgroundReadFromURL(const fs::path& url, const std::string&) {
    return [this, url]() -> ReadAdoption {
        // Everything here is the worker's own: the tree, the decoded payload and a digest cache
        // that the document takes over with the payload (the document's own is left alone).
        struct Decoded {
            std::optional<std::variant<DocumentPackage::ReadResult, DocumentPackage::ReadError>> result;
            ImageDigestCache cache;
            std::string readError;
        };
        auto decoded = std::make_shared<Decoded>();
        if (auto wrapper = FileWrapper::read(url, &decoded->readError))
            decoded->result = DocumentPackage::read(wrapper, &decoded->cache);
        return [this, decoded]() -> std::optional<DocumentError> {
            if (!decoded->result) {
                Log::doc().error("failed to decode .vantora: %{private}s", {decoded->readError});
                return invalidFileError();
            }
            auto* read = decodedPackage(*decoded->result);
            if (!read) return invalidFileError();
            auto error = adoptRead(read->payload, read->folder);
            if (!error) *imageCache_ = std::move(decoded->cache);
            return error;
        };
    };
}

// --- Writing ---------------------------------------------------------------------------------

Document::WrapperResult VantoraDocument::fileWrapperOfType(const std::string&) {
    auto result = DocumentPackage::wrapper(payload(), packageWrapper_, imageCache_.get());
    if (!result.ok()) {
        return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                             "The project could not be saved: " + result.error().description, ""};
    }
    packageWrapper_ = result.value();
    return packageWrapper_;
}

std::variant<Document::WritePlan, DocumentError> VantoraDocument::writePlanOfType(const std::string& type) {
    auto unknown = DocumentPackage::unknownImages(payload(), *imageCache_);
    if (unknown.bytes < workerSaveThreshold) {
        // Little to do: made here, with the pictures found above digested at once.
        DocumentPackage::digestImages(unknown, *imageCache_);
        auto result = fileWrapperOfType(type);
        if (auto* error = std::get_if<DocumentError>(&result)) return *error;
        WritePlan plan;
        plan.make = [result = std::move(result)](FileWriteAhead*) { return result; };
        return plan;
    }
    // The worker gets its own copies of everything it reads: the payload (records share their
    // storage, so this copies no picture), the digest cache, and the tree, which nothing on
    // this thread changes until the write has ended (saves wait for each other).
    struct Shared {
        DocumentPayload payload;
        std::shared_ptr<FileWrapper> tree;
        ImageDigestCache cache;
        DocumentPackage::UnknownImages unknown;
    };
    auto shared = std::make_shared<Shared>(Shared{payload(), packageWrapper_, *imageCache_, std::move(unknown)});
    WritePlan plan;
    plan.onWorker = true;
    plan.make = [shared](FileWriteAhead* ahead) -> WrapperResult {
        // Each picture is written as soon as it is decoded and hashed, while the others still are.
        DocumentPackage::digestImages(shared->unknown, shared->cache, ahead, shared->tree.get());
        shared->unknown = {};
        auto result = DocumentPackage::wrapper(shared->payload, shared->tree, &shared->cache, ahead);
        if (!result.ok()) {
            return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                 "The project could not be saved: " + result.error().description, ""};
        }
        shared->tree = result.value();
        return shared->tree;
    };
    plan.adopt = [this, shared, generation = packageGeneration_](bool) {
        // Written or not, the tree records what reached the disk (as a save made here does).
        if (generation != packageGeneration_) return;
        packageWrapper_ = shared->tree;
        *imageCache_ = std::move(shared->cache);
        shared->payload = DocumentPayload::empty();
    };
    return plan;
}

Result<std::string, JSONError> VantoraDocument::dataOfType(const std::string&) const {
    return DocumentPackage::encode(payload().withCurrentVersion());
}

// --- Windows and inbox -----------------------------------------------------------------------

DocumentInbox& VantoraDocument::commentsInbox() {
    if (!commentsInbox_) {
        auto& factory = inboxFactorySlot();
        commentsInbox_ = factory ? factory(*this) : nullptr;
        if (!commentsInbox_) commentsInbox_ = std::make_unique<IdleInbox>();
    }
    return *commentsInbox_;
}

void VantoraDocument::makeWindowControllers() {
    if (auto& factory = windowFactorySlot()) {
        if (auto controller = factory(*this)) addWindowController(std::move(controller));
    }
    commentsInbox().start();
}

void VantoraDocument::close() {
    if (isClosed()) return;
    auto keepAlive = shared_from_this();
    commentsInbox().stop();
    // A project that never reached the disk is not written by closing it: its first save only
    // happens on a change made while its window is open.
    if (needsInitialManagedSave_) discardChangesOnClose();
    Document::close();
    // Everything is written now (or failed): the agent whose change was being saved hears how it
    // ended, as the save's own completion no longer runs for a closed document.
    commentsInbox().documentDidClose();
}

// --- Change tracking, undo and autosave ------------------------------------------------------

void VantoraDocument::workspaceStoreDidApplyMutation(WorkspaceStore&, const WorkspaceMutation& mutation) {
    // A viewport change only touches the saved canvas value; any other change makes the payload
    // stale, and it is taken from the store again when next read (before a save at the latest).
    if (const auto* viewport = mutation.as<WorkspaceMutation::ViewportChanged>()) {
        if (!payloadStale_) payload_->canvas = viewport->viewport.jsonValue();
    } else {
        payloadStale_ = true;
    }
    markWorkspaceChanged();
    registerUndo(mutation);
}

void VantoraDocument::markWorkspaceChanged() {
    // One edit is one change however many operations it takes, as its undo takes it back as one:
    // moving many frames and undoing it leaves the project unedited.
    const bool counted = editBatch_ && countedInBatch_;
    if (!undoManager().isUndoing() && !undoManager().isRedoing() && !counted) updateChangeCount(ChangeType::done);
    if (editBatch_) countedInBatch_ = true;
    if (!needsInitialManagedSave_ || initialManagedSaveInFlight_ || windowControllers().empty() || !fileURL()) return;
    initialManagedSaveInFlight_ = true;
    std::weak_ptr<Document> weak = weak_from_this();
    saveToURL(*fileURL(), typeIdentifier, SaveOperation::save, [weak](std::optional<DocumentError> error) {
        auto self = std::static_pointer_cast<VantoraDocument>(weak.lock());
        if (!self) return;
        self->initialManagedSaveInFlight_ = false;
        if (!error) {
            self->needsInitialManagedSave_ = false;
            self->saveFailurePresented_ = false;
            return;
        }
        Log::doc().error("Initial project save failed: %{private}s", {error->description});
        self->presentSaveFailure(*error);
    });
}

void VantoraDocument::registerUndo(const WorkspaceMutation& mutation) {
    const auto name = mutation.undoActionName();
    if (!name) return;
    // The undo manager is the document's own, so the step never outlives `this`.
    undoManager().registerUndo([this, mutation] { workspace_->reverse(mutation); });
    undoManager().setActionName(*name);
}

bool VantoraDocument::shouldScheduleAutosave() const {
    return !(needsInitialManagedSave_ && windowControllers().empty());
}

void VantoraDocument::autosaveWithImplicitCancellability(bool implicitlyCancellable, Completion completion) {
    if (needsInitialManagedSave_ && windowControllers().empty()) {
        if (completion) completion(std::nullopt);
        return;
    }
    std::weak_ptr<Document> weak = weak_from_this();
    Document::autosaveWithImplicitCancellability(
        implicitlyCancellable, [weak, completion = std::move(completion)](std::optional<DocumentError> error) {
            if (auto self = std::static_pointer_cast<VantoraDocument>(weak.lock()); self && !error) {
                self->saveFailurePresented_ = false;
                self->needsInitialManagedSave_ = false;
            }
            if (completion) completion(error);
        });
}

void VantoraDocument::save(Completion completion) {
    Log::doc().info("Cmd+S — flushing autosave and showing toast");
    if (needsInitialManagedSave_ && windowControllers().empty()) {
        showAutoSaveToastInAllWindows();
        if (completion) completion(std::nullopt);
        return;
    }
    std::weak_ptr<Document> weak = weak_from_this();
    autosaveWithImplicitCancellability(false, [weak, completion = std::move(completion)](std::optional<DocumentError> error) {
        auto self = std::static_pointer_cast<VantoraDocument>(weak.lock());
        if (!self) return;
        if (error) {
            Log::doc().error("autosave failed: %{private}s", {error->description});
            self->presentError(*error);  // asked for by the user: always shown
        } else {
            self->showAutoSaveToastInAllWindows();
        }
        if (completion) completion(error);
    });
}

void VantoraDocument::autosaveDidFinish(const std::optional<DocumentError>& error) {
    if (!error) return;
    Log::doc().error("autosave failed: %{private}s", {error->description});
    presentSaveFailure(*error);
}

void VantoraDocument::changesFlushed() {
    needsInitialManagedSave_ = false;
    saveFailurePresented_ = false;
}

void VantoraDocument::presentSaveFailure(const DocumentError& error) {
    // A failure that keeps repeating (disk full, folder gone) is shown once until a save
    // succeeds again; the project stays intact in memory and the next good save writes it all.
    if (saveFailurePresented_) return;
    saveFailurePresented_ = true;
    presentError(error);
}

void VantoraDocument::showAutoSaveToastInAllWindows() {
    for (const auto& controller : windowControllers()) {
        if (auto* project = dynamic_cast<ProjectWindowControllerBase*>(controller.get())) project->showAutoSaveToast();
    }
}

// --- Naming ----------------------------------------------------------------------------------

void VantoraDocument::setName(const std::string& name) {
    std::string next = trimmed(name);
    if (next.empty()) next = "Untitled";
    if (next == workspace_->name()) return;
    // The store keeps the name; the payload's copy follows it at once (it may not be stale).
    workspace_->setName(next);
    payload_->name = next;
    markWorkspaceChanged();
    for (const auto& controller : windowControllers()) {
        if (auto* project = dynamic_cast<ProjectWindowControllerBase*>(controller.get())) project->refreshTitle();
    }
}

// --- Fix source and project root -------------------------------------------------------------

bool VantoraDocument::setFixSource(const fs::path& folder) {
    auto bookmark = SecurityScopedAccess::makeBookmark(folder);
    payload_->fixSource = FixSourceReference{folder.string(), bookmark};
    markWorkspaceChanged();
    return bookmark.has_value();
}

std::optional<fs::path> VantoraDocument::resolvedFixSource() {
    if (!payload_->fixSource) return std::nullopt;
    auto resolution = SecurityScopedAccess::resolve(payload_->fixSource->bookmark, payload_->fixSource->path);
    if (resolution.refreshedBookmark) {
        payload_->fixSource = FixSourceReference{resolution.url.string(), resolution.refreshedBookmark};
        markWorkspaceChanged();
    }
    return resolution.url;
}

std::optional<fs::path> VantoraDocument::resolvedProjectRoot() {
    const auto& map = workspace_->projectMap();
    if (!map || map->rootPath.empty()) return std::nullopt;
    auto resolution = SecurityScopedAccess::resolve(map->bookmark, map->rootPath);
    if (resolution.refreshedBookmark) {
        ProjectMapSnapshot copy = *map;
        copy.bookmark = resolution.refreshedBookmark;
        copy.rootPath = resolution.url.string();
        workspace_->setProjectMap(copy);
    }
    return resolution.url;
}

} // namespace vantora

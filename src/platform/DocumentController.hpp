#pragma once
// The open documents of the application: opening (an already open document is brought
// forward), new untitled documents, the recent-documents list, and closing everything.

#include "platform/Document.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class DocumentController {
public:
    static DocumentController& shared();
    // Replaces the shared controller (tests); nullptr makes a fresh one on next use.
    static void setSharedForTesting(std::unique_ptr<DocumentController> controller);

    virtual ~DocumentController() = default;

    // Makes an empty document of the app's kind.
    using Factory = std::function<std::shared_ptr<Document>()>;
    void setDocumentFactory(Factory factory) { factory_ = std::move(factory); }

    const std::vector<std::shared_ptr<Document>>& documents() const { return documents_; }
    // The open document at `url` (compared by canonical path), if any.
    std::shared_ptr<Document> documentForURL(const std::filesystem::path& url) const;
    void addDocument(std::shared_ptr<Document> document);
    void removeDocument(Document* document);

    // The type for a file: the app's document type for the extension "vantora" in any letter
    // case; otherwise an error.
    virtual std::variant<std::string, DocumentError> typeForContentsOfURL(const std::filesystem::path& url) const;

    // Opens the document at `url` (or finds it open), optionally shows its windows, and reports
    // the document, whether it was open already, or the error. The completion runs before this
    // returns.
    using OpenCompletion = std::function<void(std::shared_ptr<Document>, bool alreadyOpen, std::optional<DocumentError>)>;
    virtual void openDocument(const std::filesystem::path& url, bool display, OpenCompletion completion);
    // The same, with the file read and decoded on a worker thread so the main loop keeps
    // running while a big project is read: the completion runs on the main context once the
    // document is open (or failed to open). A document already open, or a file of the wrong
    // type, is answered before this returns. Opening a file whose read is under way again
    // waits for that read (one document, every completion told; later ones as already open).
    void openDocumentInBackground(const std::filesystem::path& url, bool display, OpenCompletion completion);
    // Whether a read started by openDocumentInBackground has not ended yet.
    bool isOpening(const std::filesystem::path& url) const;
    // A new document from the factory; shown when `display`.
    virtual std::shared_ptr<Document> openUntitledDocument(bool display);

    // Recent documents, newest first, kept in the user defaults.
    std::vector<std::filesystem::path> recentDocumentURLs() const;
    void noteNewRecentDocumentURL(const std::filesystem::path& url);
    void clearRecentDocuments();
    static constexpr std::size_t maximumRecentDocumentCount = 10;
    static constexpr const char* recentDocumentsKey = "vantora.recentDocuments";

    // The application's document type.
    static constexpr const char* documentType = "app.morvaine.vantora.document";
    static constexpr const char* documentExtension = "vantora";

    // Quitting: writes every document with changes that an autosave would write, now, and
    // waits at most `limit` for the writes (they run on a worker thread, so a file system that
    // hangs cannot keep the application from ending). Pending autosaves are cancelled. Each
    // failure, and each write that did not finish in time, is logged and returned. Documents
    // whose write did not finish are not written again.
    struct SaveFailure {
        std::shared_ptr<Document> document;
        DocumentError error;
    };
    std::vector<SaveFailure> flushAllDocuments(std::chrono::milliseconds limit = defaultFlushLimit);
    static constexpr std::chrono::milliseconds defaultFlushLimit{10'000};

    // Hears every open and close.
    std::function<void()> onDocumentsChanged;

private:
    // What opening a read document does: adds it, notes it as recent, shows it when asked.
    void didReadDocument(const std::shared_ptr<Document>& document, const std::filesystem::path& url, const std::string& type,
                         bool display);
    // The checks made before any read; true when they answered the completion.
    bool answeredBeforeReading(const std::filesystem::path& url, bool display, const OpenCompletion& completion,
                               std::string& type);

    struct PendingOpen {
        std::string canonicalPath;
        bool display = false;
        std::vector<OpenCompletion> completions;
    };
    Factory factory_;
    std::vector<std::shared_ptr<Document>> documents_;
    std::vector<std::shared_ptr<PendingOpen>> pendingOpens_;
    Lifetime lifetime_;
};

} // namespace vantora

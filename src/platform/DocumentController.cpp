/*
 * Keeps the list of open documents and takes each one from a path to a registered, shown document,
 * reading either at once or on a worker. Both ways of opening answer first from what is already
 * known (open already, wrong type, no factory), then read, and finally register the document, note
 * it as recent and show it. Paths are compared in canonical form throughout, so one file does not
 * open twice under two spellings. At quit, a flush takes the unsaved trees on the main thread, has
 * one worker write them within a time limit, and then settles each document's change count and
 * waiting completions.
 */
#include "platform/DocumentController.hpp"

#include "platform/Defaults.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cctype>
#include <climits>
#include <cstdlib>

namespace vantora {
namespace fs = std::filesystem;

namespace {
// Holds the one controller in a function-local static, made on first use, so that code running
// during static initialization finds it constructed.
std::unique_ptr<DocumentController>& sharedSlot() {
    static std::unique_ptr<DocumentController> slot;
    return slot;
}

// Gives the text by which two paths count as the same file. realpath resolves symbolic links but
// fails for a path that does not exist; the fallback then only tidies the text, so /a/./b/../c
// becomes /a/c with no link followed.
std::string canonicalPathText(const fs::path& p) {
    char buffer[PATH_MAX];
    if (::realpath(p.c_str(), buffer)) return buffer;
    return fs::absolute(p).lexically_normal().string();
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 would be where char is signed.
std::string lowercase(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}
} // namespace

DocumentController& DocumentController::shared() {
    auto& slot = sharedSlot();
    if (!slot) slot = std::make_unique<DocumentController>();
    return *slot;
}

// Passing null drops the current controller, and the next call of shared() makes a fresh one.
// References obtained from shared() before this call dangle afterwards.
void DocumentController::setSharedForTesting(std::unique_ptr<DocumentController> controller) {
    sharedSlot() = std::move(controller);
}

// Documents without a location are passed over. Both sides are resolved again at each call, so a
// link or rename made since the document was opened counts.
std::shared_ptr<Document> DocumentController::documentForURL(const fs::path& url) const {
    const std::string wanted = canonicalPathText(url);
    for (const auto& doc : documents_) {
        if (doc->fileURL() && canonicalPathText(*doc->fileURL()) == wanted) return doc;
    }
    return nullptr;
}

// Null and a document already in the list are ignored without a notification, so listeners hear
// only of real changes.
void DocumentController::addDocument(std::shared_ptr<Document> document) {
    if (!document) return;
    if (std::find(documents_.begin(), documents_.end(), document) != documents_.end()) return;
    documents_.push_back(std::move(document));
    if (onDocumentsChanged) onDocumentsChanged();
}

// The list may hold the last reference, so the erase can destroy the document. Document::close
// therefore keeps itself alive with a shared pointer before calling this. A pointer that is not in
// the list changes nothing and notifies nobody.
void DocumentController::removeDocument(Document* document) {
    const auto before = documents_.size();
    std::erase_if(documents_, [document](const auto& d) { return d.get() == document; });
    if (documents_.size() != before && onDocumentsChanged) onDocumentsChanged();
}

// Decides by the file name alone and never looks at the contents. extension() includes the dot,
// which is removed before comparing, and the lowering of case makes the match ignore how the name
// was typed.
std::variant<std::string, DocumentError> DocumentController::typeForContentsOfURL(const fs::path& url) const {
    std::string ext = url.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    if (lowercase(ext) == documentExtension) return std::string(documentType);
    return DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadCorruptFile,
                         "The file “" + Paths::displayBasename(url) + "” couldn’t be opened because Vantora Studio can’t open files of this type.",
                         ""};
}

// True means the open is settled and the completion, if there is one, has already run; the caller
// must then stop. False means a read is needed, and only then is `type` filled in and factory_
// known to be set.
bool DocumentController::answeredBeforeReading(const fs::path& url, bool display, const OpenCompletion& completion,
                                               std::string& type) {
    // This comes before the type check, so a document that is already open is given back whatever
    // its extension.
    if (auto existing = documentForURL(url)) {
        if (display) existing->showWindows();
        if (completion) completion(existing, true, std::nullopt);
        return true;
    }
    auto typeOrError = typeForContentsOfURL(url);
    if (auto* error = std::get_if<DocumentError>(&typeOrError)) {
        if (completion) completion(nullptr, false, *error);
        return true;
    }
    if (!factory_) {
        if (completion)
            completion(nullptr, false, DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadUnknown,
                                                     "No document kind is registered.", ""});
        return true;
    }
    type = std::get<std::string>(typeOrError);
    return false;
}

// The location and type are set before addDocument, so a listener called from there already sees
// them. Windows come last, when the document is registered and complete.
void DocumentController::didReadDocument(const std::shared_ptr<Document>& document, const fs::path& url, const std::string& type,
                                         bool display) {
    document->setFileURL(url);
    document->setFileType(type);
    addDocument(document);
    noteNewRecentDocumentURL(url);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
}

// Reads on the calling thread, and the completion runs before this returns. A document that fails
// to read is dropped here without ever entering the list or the recent files.
void DocumentController::openDocument(const fs::path& url, bool display, OpenCompletion completion) {
    std::string type;
    if (answeredBeforeReading(url, display, completion, type)) return;
    // A conversion to a package that a crash cut short is finished (or undone) first.
    FileWrapper::recoverInterruptedReplacement(url);
    auto document = factory_();
    if (auto error = document->readFromURL(url, type)) {
        if (completion) completion(nullptr, false, *error);
        return;
    }
    didReadDocument(document, url, type, display);
    if (completion) completion(document, false, std::nullopt);
}

bool DocumentController::isOpening(const fs::path& url) const {
    const std::string wanted = canonicalPathText(url);
    return std::any_of(pendingOpens_.begin(), pendingOpens_.end(), [&](const auto& p) { return p->canonicalPath == wanted; });
}

// Opens of the same canonical path share one read: a later caller only adds its completion to the
// pending entry. The completion may run before this returns when no read is needed, otherwise
// after the read has ended.
void DocumentController::openDocumentInBackground(const fs::path& url, bool display, OpenCompletion completion) {
    const std::string canonical = canonicalPathText(url);
    for (const auto& pending : pendingOpens_) {
        if (pending->canonicalPath != canonical) continue;
        // One caller wanting windows is enough: a silent open joined by a displayed one ends up
        // displayed.
        pending->display = pending->display || display;
        pending->completions.push_back(std::move(completion));
        return;
    }
    std::string type;
    if (answeredBeforeReading(url, display, completion, type)) return;
    auto pending = std::make_shared<PendingOpen>(PendingOpen{canonical, display, {}});
    pending->completions.push_back(std::move(completion));
    pendingOpens_.push_back(pending);
    auto document = factory_();
    // The worker touches nothing of the document: it reads and decodes, and hands back what
    // adopts the result here.
    struct Work {
        Document::BackgroundRead read;
        Document::ReadAdoption adopt;
    };
    // The default read captures the document as a raw pointer. The closure that finishes the open
    // holds a shared pointer to it, which keeps it alive while the worker runs.
    auto work = std::make_shared<Work>(Work{document->backgroundReadFromURL(url, type), {}});
    postToWorker(
        [work, url] {
            // A conversion to a package that a crash cut short is finished (or undone) first.
            FileWrapper::recoverInterruptedReplacement(url);
            try {
                // An exception must not leave the worker. It leaves `adopt` empty, which the main
                // thread then reports as a failed open.
                work->adopt = work->read();
            } catch (const std::exception& error) {
                Log::doc().error("reading a document failed: %{public}s", {std::string(error.what())});
            }
            // Frees what the read captured here on the worker rather than later on the main
            // thread.
            work->read = nullptr;
        },
        [this, alive = lifetime_.weak(), work, pending, document, url, type] {
            // The controller may have been destroyed during the read; `this` must not be touched
            // then, and the waiting callers are not told.
            if (!alive) return;
            // Removed before any completion runs, so an open requested from inside one cannot
            // append to the vector of completions being walked.
            std::erase(pendingOpens_, pending);
            // Only the first caller counts as having opened the document; the rest are told it was
            // already open. With three waiters the flags are false, true, true, while on an error
            // each gets null, false and the error.
            auto tell = [&](const std::shared_ptr<Document>& opened, std::optional<DocumentError> error) {
                bool first = true;
                for (auto& waiter : pending->completions) {
                    if (waiter) waiter(error ? nullptr : opened, error ? false : !first, error);
                    first = false;
                }
            };
            // Opened meanwhile by a read on the main thread: that document stands.
            if (auto existing = documentForURL(url)) {
                if (pending->display) existing->showWindows();
                for (auto& waiter : pending->completions)
                    if (waiter) waiter(existing, true, std::nullopt);
                return;
            }
            if (!work->adopt) {
                tell(nullptr, DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileReadUnknown,
                                            "The file “" + Paths::displayBasename(url) + "” couldn’t be opened.", ""});
                return;
            }
            if (auto error = work->adopt()) {
                tell(nullptr, *error);
                return;
            }
            didReadDocument(document, url, type, pending->display);
            tell(document, std::nullopt);
        });
}

// The new document has no location, so it is not found by documentForURL and not noted as recent.
// Without a factory the result is null.
std::shared_ptr<Document> DocumentController::openUntitledDocument(bool display) {
    if (!factory_) return nullptr;
    auto document = factory_();
    addDocument(document);
    if (display) {
        document->makeWindowControllers();
        document->showWindows();
    }
    return document;
}

std::vector<fs::path> DocumentController::recentDocumentURLs() const {
    std::vector<fs::path> out;
    if (auto list = Defaults::standard().stringArray(recentDocumentsKey)) {
        for (const auto& s : *list) {
            if (auto path = Paths::fromStoredText(s)) out.push_back(std::move(*path));
        }
    }
    return out;
}

// Puts the path first and drops its older entry: noting b on a, b, c stores b, a, c. The size
// check counts the new entry too, so the oldest entries fall off the end. A path that has no
// stored form leaves the list as it was.
void DocumentController::noteNewRecentDocumentURL(const fs::path& url) {
    // Paths are bytes and the defaults are JSON text: each path is kept as a file URI, which
    // holds any name (not valid UTF-8 included) without loss.
    const std::string path = canonicalPathText(url);
    std::vector<std::string> list;
    const std::string stored = Paths::toStoredText(path);
    if (stored.empty()) return;
    list.push_back(stored);
    for (const auto& existing : recentDocumentURLs()) {
        if (existing.string() != path && list.size() < maximumRecentDocumentCount)
            list.push_back(Paths::toStoredText(existing));
    }
    if (!Defaults::standard().set(recentDocumentsKey, list))
        Log::doc().error("the recent documents could not be stored");
}

// Blocks the main thread until the writes end or time runs out. An empty result means no failure
// was met; otherwise each entry pairs a document with the error to show.
std::vector<DocumentController::SaveFailure> DocumentController::flushAllDocuments(std::chrono::milliseconds limit) {
    struct Job {
        std::shared_ptr<Document> document;
        std::shared_ptr<FileWrapper> wrapper;
        fs::path url;
        long changeCount = 0;
        std::optional<std::string> error;  // set with `done`
        bool done = false;
        std::vector<Document::QueuedSave> queued;  // saves waiting their turn: this write covers them
    };
    // Held by both this function and the detached worker, so after a timeout the worker still has
    // a live mutex and job list to report to.
    struct Shared {
        std::mutex mutex;
        std::condition_variable finished;
        std::vector<Job> jobs;
        std::size_t remaining = 0;
    };
    auto shared = std::make_shared<Shared>();
    std::vector<SaveFailure> failures;
    auto fail = [&failures](const std::shared_ptr<Document>& document, DocumentError error) {
        Log::doc().error("saving before quitting failed: %{private}s", {error.description});
        failures.push_back(SaveFailure{document, std::move(error)});
    };

    // The trees are taken on the main thread; only the disk work goes to the worker.
    const auto start = std::chrono::steady_clock::now();
    // Walks a copy, because code called from the loop could change documents_ and invalidate the
    // iteration.
    for (const auto& document : std::vector(documents_)) {
        // An edit still open in a text field (a name being typed) belongs to what is written.
        document->commitEditing();
        document->cancelScheduledAutosave();
        // A save running on a worker ends first (it holds the tree this flush would take);
        // changes made since it began are then still counted and written below.
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        // The documents share one limit here: with 10 s allowed and 3 s gone, the next may wait 7
        // s. Once the time is used up the wait is zero, which still settles a write that has
        // already ended.
        const bool inTime = document->settleWorkerWrite(std::max(std::chrono::milliseconds(0), limit - waited));
        // Saves still waiting their turn are not made one by one: this flush writes what they would.
        auto queued = document->takeQueuedSaves();
        if (!inTime) {
            // The late write may still be touching the destination. This flag makes later saves
            // fail at their start and keeps later flushes away from the document.
            document->writesAbandoned_ = true;
            DocumentError error{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                "The document “" + document->displayName() + "” could not be saved. Writing it took too long.",
                                ""};
            document->finishQueuedSaves(std::move(queued), error);
            fail(document, std::move(error));
            continue;
        }
        if (!document->hasChangesToFlush()) {
            // Nothing this flush may write: they are told whether their changes are on disk.
            std::optional<DocumentError> outcome;
            if (!document->discardOnClose_ && document->hasUnautosavedChanges())
                outcome = document->lastWriteFailure_
                              ? *document->lastWriteFailure_
                              : DocumentError{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                              "The document “" + document->displayName() + "” could not be saved.", ""};
            document->finishQueuedSaves(std::move(queued), outcome);
            continue;
        }
        // Asks for the tree directly instead of through writePlanOfType, so it is made here on the
        // main thread even for a document whose saves make theirs on a worker.
        auto result = document->fileWrapperOfType(document->fileType());
        if (auto* error = std::get_if<DocumentError>(&result)) {
            document->finishQueuedSaves(std::move(queued), *error);
            fail(document, *error);
            continue;
        }
        auto wrapper = std::get<std::shared_ptr<FileWrapper>>(result);
        if (!wrapper) {
            document->finishQueuedSaves(std::move(queued), std::nullopt);
            continue;
        }
        // The change count is recorded together with the tree, to tell afterwards whether the
        // written tree is still current.
        shared->jobs.push_back(
            Job{document, std::move(wrapper), *document->fileURL(), document->changeCount(), {}, false, std::move(queued)});
    }
    if (shared->jobs.empty()) return failures;
    shared->remaining = shared->jobs.size();

    // The worker holds the trees, never the documents.
    std::vector<std::pair<std::shared_ptr<FileWrapper>, fs::path>> work;
    // Entry i of `work` belongs to job i, and the worker reports by that index, so neither list
    // may be reordered or shortened once the thread has started.
    for (const auto& job : shared->jobs) work.emplace_back(job.wrapper, job.url);
    std::thread([shared, work = std::move(work)] {
        for (std::size_t i = 0; i < work.size(); ++i) {
            std::string error;
            // Written without the lock. Holding it here would keep the waiting main thread from
            // waking at its limit, since wait_for must take the mutex again to return.
            const bool written = work[i].first->write(work[i].second, &error);
            std::lock_guard lock(shared->mutex);
            if (!written) shared->jobs[i].error = error.empty() ? std::string("unknown error") : error;
            shared->jobs[i].done = true;
            --shared->remaining;
            shared->finished.notify_all();
        }
    }).detach();

    std::unique_lock lock(shared->mutex);
    // This wait has the full limit to itself, apart from the time spent in the loop above. The
    // lock stays held until the function returns, so `done` and `error` cannot change while the
    // results are read.
    shared->finished.wait_for(lock, limit, [&] { return shared->remaining == 0; });
    for (auto& job : shared->jobs) {
        auto& document = *job.document;
        const std::string couldNot = "The document “" + document.displayName() + "” could not be saved. ";
        // Jobs are judged one by one: if the first of two trees was written and the second was
        // not, only the second document fails and is abandoned.
        if (!job.done) {
            document.writesAbandoned_ = true;
            DocumentError error{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown,
                                couldNot + "Writing it took too long.", ""};
            document.finishQueuedSaves(std::move(job.queued), error);
            fail(job.document, std::move(error));
            continue;
        }
        if (job.error) {
            DocumentError error{DocumentErrorCode::domain, DocumentErrorCode::fileWriteUnknown, couldNot + *job.error, ""};
            // The change count is left alone, so the document still counts as unsaved and the
            // autosave scheduled below has something to write.
            document.lastWriteFailure_ = error;
            document.finishQueuedSaves(std::move(job.queued), error);
            fail(job.document, std::move(error));
            document.scheduleAutosave();  // when the application stays, autosave tries again
            continue;
        }
        document.lastWriteFailure_.reset();
        document.finishQueuedSaves(std::move(job.queued), std::nullopt);
        // Cleared only if the count is what it was when the tree was taken. Taken at 3 and still
        // 3, it becomes 0; if it is now 4 it stays 4, and the document remains to be saved.
        if (document.changeCount_ == job.changeCount) {
            document.changeCount_ = 0;
            document.autosavedChangeCount_ = 0;
        }
        document.changesFlushed();
    }
    return failures;
}

// Removes the whole stored entry, after which recentDocumentURLs gives an empty list; open
// documents are not affected.
void DocumentController::clearRecentDocuments() { Defaults::standard().remove(recentDocumentsKey); }

} // namespace vantora

/*
 * Drives documents through opening, editing, autosaving, saving, closing and the recent list,
 * using a small text document stored as a folder with one file. Each test starts with an in-memory
 * store, a reset shared controller and a virtual clock, so autosave delays pass only when the test
 * advances them. File writes and background reads run on worker threads, and the tests turn the
 * main loop until their effects show. Helpers hold those writes or reads at a chosen point, which
 * lets a test look at the state in between before releasing them.
 */
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A document whose content is one text file inside a folder.
class TextDocument : public Document {
public:
    std::string text;
    // Counts the trees made for saving, not the files written, so tests can tell when a save took
    // its content.
    int writes = 0;

    std::optional<DocumentError> readFromFileWrapper(const std::shared_ptr<FileWrapper>& wrapper,
                                                    const std::string&) override {
        // A plain file and a folder without "document.json" both end as a null child, and so give
        // the same error.
        auto file = wrapper->isDirectory() ? wrapper->child("document.json") : nullptr;
        if (!file) return DocumentError{"test", 259, "not a text package", ""};
        text = *file->contents();
        return std::nullopt;
    }
    WrapperResult fileWrapperOfType(const std::string&) override {
        ++writes;
        auto root = FileWrapper::directory();
        root->addChild("document.json", FileWrapper::regularFile(text));
        return root;
    }
    void edit(std::string next) {
        auto previous = text;
        text = std::move(next);
        // Undo runs edit with the old text, and that call registers the text it replaces, which is
        // what redo then restores. The action captures a bare this, so it must not run after the
        // document is gone.
        undoManager().registerUndo([this, previous] { edit(previous); });
        undoManager().setActionName("Edit");
        // Only a fresh edit is counted here. An undo or redo also comes through this method, and
        // counting it as done would raise the count where the tests expect undo to lower it.
        if (!undoManager().isUndoing() && !undoManager().isRedoing()) updateChangeCount(ChangeType::done);
    }
};

class DocumentTest : public ::testing::Test {
protected:
    // The controller is reset before the factory is set, because the factory belongs to the
    // controller that shared() returns. The delay is set each time, as it is static and would
    // carry over from another test.
    void SetUp() override {
        Defaults::setStandardForTesting(Defaults::inMemory());
        DocumentController::setSharedForTesting(nullptr);
        DocumentController::shared().setDocumentFactory([] { return std::make_shared<TextDocument>(); });
        Document::setAutosaveDelay(2000ms);
    }
    void TearDown() override {
        DocumentController::setSharedForTesting(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }
    // Writes on the calling thread through FileWrapper, so tests that hold writes make their
    // packages before creating a HeldWrites.
    fs::path makePackage(const std::string& name, const std::string& text) {
        const auto path = tmp.path() / name;
        auto root = FileWrapper::directory();
        root->addChild("document.json", FileWrapper::regularFile(text));
        root->write(path);
        return path;
    }
    test::TemporaryFolder tmp;
    VirtualClock clock;
    // Must come after clock: it is built from it, and reverse destruction lets it go while the
    // clock still exists.
    ScopedClock scoped{clock};
};

// Returns what the completion stored, which works only because openDocument calls it before
// returning. A later call would write through references to locals that are gone. The result is
// null when the open failed or the document is of another class.
std::shared_ptr<TextDocument> open(const fs::path& path, bool* alreadyOpen = nullptr,
                                   std::optional<DocumentError>* failure = nullptr) {
    std::shared_ptr<TextDocument> result;
    DocumentController::shared().openDocument(path, false,
                                              [&](std::shared_ptr<Document> doc, bool already, std::optional<DocumentError> error) {
                                                  result = std::dynamic_pointer_cast<TextDocument>(doc);
                                                  if (alreadyOpen) *alreadyOpen = already;
                                                  if (failure) *failure = error;
                                              });
    return result;
}

} // namespace

TEST_F(DocumentTest, OpeningFindsAnOpenDocumentAndRefusesOtherKinds) {
    const auto path = makePackage("A.vantora", "hello");
    bool already = true;
    auto doc = open(path, &already);
    ASSERT_TRUE(doc);
    EXPECT_FALSE(already);
    EXPECT_EQ(doc->text, "hello");
    EXPECT_EQ(doc->fileType(), "app.morvaine.vantora.document");
    // The extra "." spells the same package differently, so the lookup cannot rest on comparing
    // the paths as given.
    EXPECT_EQ(open(tmp.path() / "." / "A.vantora", &already), doc);
    EXPECT_TRUE(already);
    EXPECT_EQ(DocumentController::shared().documents().size(), 1u);

    const auto upper = makePackage("B.VANTORA", "upper case works");
    EXPECT_TRUE(open(upper));
    std::optional<DocumentError> failure;
    // The folder is a well-formed package, so only its extension can be the reason for the
    // refusal.
    EXPECT_FALSE(open(makePackage("C.txt", "x"), nullptr, &failure));
    ASSERT_TRUE(failure);
    fs::create_directories(tmp.path() / "Empty.vantora");
    EXPECT_FALSE(open(tmp.path() / "Empty.vantora", nullptr, &failure));
    EXPECT_EQ(failure->description, "not a text package");
    EXPECT_FALSE(open(tmp.path() / "Missing.vantora", nullptr, &failure));
    EXPECT_EQ(failure->code, 259);
}

TEST_F(DocumentTest, ChangesAutosaveAfterTheDelayAndUndoCountsDown) {
    auto doc = open(makePackage("A.vantora", "v1"));
    doc->edit("v2");
    EXPECT_TRUE(doc->isDocumentEdited());
    // The autosave delay is 2000 ms: nothing may happen at 1999, and the next millisecond starts
    // the save. The tree is made during advance itself, while the file is complete only after the
    // wait below.
    clock.advance(1999ms);
    EXPECT_EQ(doc->writes, 0);
    clock.advance(1ms);
    EXPECT_EQ(doc->writes, 1);
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "v2");
    EXPECT_FALSE(doc->isDocumentEdited());
    doc->undoManager().undo();
    EXPECT_EQ(doc->text, "v1");
    // The save of "v2" brought the count back to 0, so undoing past it gives -1. That still
    // differs from what is on disk and is autosaved in turn.
    EXPECT_EQ(doc->changeCount(), -1);
    EXPECT_TRUE(doc->hasUnautosavedChanges());
    clock.advance(2000ms);
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "v1");
    doc->undoManager().redo();
    // Saving "v1" set the count to 0 again, so the redo counts up from there to 1.
    EXPECT_EQ(doc->changeCount(), 1);
}

TEST_F(DocumentTest, ClosingWritesPendingChangesAndForgetsTheDocument) {
    auto doc = open(makePackage("A.vantora", "v1"));
    doc->edit("unsaved");
    doc->close();
    // Read without any waiting: the content has to be on disk by the time close returns.
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "unsaved");
    EXPECT_TRUE(DocumentController::shared().documents().empty());
    EXPECT_TRUE(doc->isClosed());
    // Well past the 2000 ms delay, so an autosave left scheduled by the edit would show as a
    // second write.
    clock.advance(5000ms);
    EXPECT_EQ(doc->writes, 1) << "no autosave after closing";
}

TEST_F(DocumentTest, SaveCompletionsRunLaterAndOnlyForLiveDocuments) {
    auto doc = std::make_shared<TextDocument>();
    doc->text = "x";
    bool called = false;
    doc->saveToURL(tmp.path() / "New.vantora", "app.morvaine.vantora.document", Document::SaveOperation::save,
                   [&](std::optional<DocumentError> error) {
                       called = true;
                       EXPECT_FALSE(error);
                   });
    EXPECT_TRUE(doc->isSaving());
    // The completion must not run inside the call that starts the save, so a caller can finish its
    // own work first.
    EXPECT_FALSE(called);
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_TRUE(called);
    EXPECT_EQ(doc->fileURL(), tmp.path() / "New.vantora");

    bool calledAfterDeath = false;
    doc->text = "y";
    doc->saveToURL(tmp.path() / "New.vantora", "t", Document::SaveOperation::save,
                   [&](std::optional<DocumentError>) { calledAfterDeath = true; });
    // Drops the only reference the test holds while the save is still under way.
    doc.reset();
    // The write goes on without the document; its completion does not run.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::readFile(tmp.path() / "New.vantora" / "document.json") == "y"; }));
    clock.runDue();
    // Gives a completion that was wrongly kept time to arrive before the flag is checked.
    test::runMainLoopFor(100ms);
    EXPECT_FALSE(calledAfterDeath);
}

TEST_F(DocumentTest, AFailedWriteReportsAnErrorAndKeepsTheChangeCount) {
    auto doc = std::make_shared<TextDocument>();
    doc->text = "x";
    // The text was assigned directly rather than through edit, so the change has to be counted by
    // hand for the check that it survives the failure.
    doc->updateChangeCount(Document::ChangeType::done);
    test::writeFile(tmp.path() / "blocker", "a file where a folder should go");
    std::optional<DocumentError> failure;
    doc->saveToURL(tmp.path() / "blocker" / "Blocked.vantora", "t", Document::SaveOperation::save,
                   [&](std::optional<DocumentError> error) { failure = error; });
    ASSERT_TRUE(test::waitForSaves(*doc));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->code, 512);
    // Written on a worker, reported as a write made here always was.
    EXPECT_TRUE(failure->description.starts_with("The document “Untitled” could not be saved. ")) << failure->description;
    // The failure stays readable on the document after the completion has been told.
    ASSERT_TRUE(doc->lastWriteFailure());
    EXPECT_EQ(doc->lastWriteFailure()->description, failure->description);
    EXPECT_TRUE(doc->isDocumentEdited());
    EXPECT_EQ(test::readFile(tmp.path() / "blocker"), "a file where a folder should go");
}

// Holds every file write of the document layer until released (at most 20 s, so that a write
// made on the main thread shows as a failure rather than a hang), noting the threads they ran on.
class HeldWrites {
public:
    HeldWrites() {
        // Each file written adds one entry before it waits. The test packages hold a single file,
        // so the size of the list equals the number of saves that have reached their write.
        FileWrapper::setBeforeFileWriteForTesting([this] {
            {
                // The lock ends before the wait below. Held any longer, it would block threads()
                // on the main thread and keep a second write from being noted.
                std::lock_guard lock(mutex_);
                threads_.push_back(std::this_thread::get_id());
            }
            const auto until = std::chrono::steady_clock::now() + 20s;
            while (!released_ && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        });
    }
    ~HeldWrites() {
        // Releases before clearing the hook, so that no write is left waiting. A write inside the
        // hook uses this object's members, so saves should have ended before it is destroyed.
        release();
        FileWrapper::setBeforeFileWriteForTesting(nullptr);
    }
    void release() { released_ = true; }
    // Hands out a copy made under the lock, because workers may add entries while the caller looks
    // at it.
    std::vector<std::thread::id> threads() {
        std::lock_guard lock(mutex_);
        return threads_;
    }

private:
    std::mutex mutex_;
    std::vector<std::thread::id> threads_;
    // Atomic because workers poll it without taking the mutex.
    std::atomic<bool> released_{false};
};

TEST_F(DocumentTest, SavesAreWrittenOffTheMainThreadOneAtATimeInTheOrderAskedFor) {
    auto doc = open(makePackage("A.vantora", "v1"));
    const auto mainThread = std::this_thread::get_id();
    HeldWrites held;
    std::vector<int> finished;
    auto save = [&](int number) {
        // The number is captured by value, since the parameter is gone when the completion runs;
        // the list outlives the saves and is captured by reference.
        doc->save([&, number](std::optional<DocumentError> error) {
            EXPECT_FALSE(error) << number;
            finished.push_back(number);
        });
    };
    doc->edit("v2");
    save(1);
    // The main loop turns while the first save is held in its write.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return held.threads().size() == 1; }));
    EXPECT_NE(held.threads()[0], mainThread);
    EXPECT_TRUE(doc->isSaving());
    doc->edit("v3");
    save(2);
    doc->edit("v4");
    save(3);
    // Only the "v2" tree exists so far. Saves 2 and 3 are queued, and as the text is already "v4",
    // that is what both will write when their turn comes. The virtual clock is not advanced, so no
    // autosave adds to the count.
    EXPECT_EQ(doc->writes, 1) << "a save waiting its turn makes its tree when it starts";
    clock.runDue();
    // Lets the loop turn so that a completion sent too early would show up in the list.
    test::runMainLoopFor(50ms);
    EXPECT_TRUE(finished.empty());
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "v1");
    held.release();
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_EQ(finished, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(test::readFile(tmp.path() / "A.vantora" / "document.json"), "v4");
    EXPECT_FALSE(doc->isDocumentEdited());
    for (const auto& thread : held.threads()) EXPECT_NE(thread, mainThread);
}

// Saves of different documents are written side by side: one held in its write (a slow disk)
// does not keep another document's save from being written meanwhile.
TEST_F(DocumentTest, AHeldSaveOfOneDocumentDoesNotHoldUpAnotherDocumentsSave) {
    auto first = open(makePackage("First.vantora", "a1"));
    auto second = open(makePackage("Second.vantora", "b1"));
    HeldWrites held;
    int finished = 0;
    first->edit("a2");
    first->save([&](std::optional<DocumentError> error) {
        EXPECT_FALSE(error);
        ++finished;
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return held.threads().size() == 1; }));
    second->edit("b2");
    second->save([&](std::optional<DocumentError> error) {
        EXPECT_FALSE(error);
        ++finished;
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return held.threads().size() == 2; }))
        << "the second document's save waited for the first one's write";
    // The first worker is still waiting in its write, so the second write can only have arrived on
    // another thread.
    EXPECT_NE(held.threads()[0], held.threads()[1]);
    EXPECT_EQ(finished, 0);
    held.release();
    ASSERT_TRUE(test::waitForSaves(*first));
    ASSERT_TRUE(test::waitForSaves(*second));
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(test::readFile(tmp.path() / "First.vantora" / "document.json"), "a2");
    EXPECT_EQ(test::readFile(tmp.path() / "Second.vantora" / "document.json"), "b2");
}

// Closing and quitting with a save being written and another waiting its turn: the running one
// ends, the latest content is written once, and the waiting save is told the outcome.
TEST_F(DocumentTest, ClosingAndQuittingWriteTheLatestContentAfterTheRunningSave) {
    // The two ways of ending share the same steps and differ only in the call made while one save
    // is held and another is queued.
    struct Case {
        const char* name;
        std::function<void(TextDocument&)> end;
    };
    const std::vector<Case> cases = {
        {"close", [](TextDocument& doc) { doc.close(); }},
        {"quit", [](TextDocument&) { EXPECT_TRUE(DocumentController::shared().flushAllDocuments().empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto doc = open(makePackage(std::string(c.name) + ".vantora", "v1"));
        const fs::path file = tmp.path() / (std::string(c.name) + ".vantora") / "document.json";
        // Kept on the heap so that it can be ended inside the round, which removes the hook before
        // the next case writes its package.
        auto held = std::make_unique<HeldWrites>();
        std::vector<std::pair<int, std::optional<DocumentError>>> finished;
        doc->edit("v2");
        doc->save([&](std::optional<DocumentError> error) { finished.emplace_back(1, error); });
        ASSERT_TRUE(test::runMainLoopUntil([&] { return held->threads().size() == 1; }));
        doc->edit("v3");
        doc->save([&](std::optional<DocumentError> error) { finished.emplace_back(2, error); });
        doc->edit("v4");
        // Closing and flushing block the main thread until the running write ends, so the release
        // has to come from another thread. The pause gives the main thread time to get into that
        // wait.
        std::thread releaser([&] {
            std::this_thread::sleep_for(200ms);
            held->release();
        });
        c.end(*doc);
        releaser.join();
        EXPECT_EQ(test::readFile(file), "v4") << "on disk when closing or quitting returns";
        EXPECT_FALSE(doc->hasUnautosavedChanges());
        // One tree for "v2", held in its write, and one for "v4" made by the closing or quitting.
        // The queued save is covered by the second, and "v3" never reaches the disk.
        EXPECT_EQ(doc->writes, 2) << "the waiting save made no tree of its own";
        // The file is ready when the call returns, but both completions are counted only after
        // this wait.
        ASSERT_TRUE(test::waitForSaves(*doc));
        ASSERT_EQ(finished.size(), 2u);
        EXPECT_FALSE(finished[0].second);
        EXPECT_FALSE(finished[1].second);
        held.reset();
        // Flushing for a quit leaves the document open, so it is closed here before the next case.
        if (!doc->isClosed()) doc->close();
    }
}

TEST_F(DocumentTest, RecentDocumentsAreNewestFirstWithoutDuplicates) {
    auto& controller = DocumentController::shared();
    // Twelve entries go into a list that keeps ten, leaving P11 down to P2. Noting P5 again moves
    // it to the front instead of adding it, so the order becomes P5, P11, P10 and the size stays
    // 10. None of these files exist, and noting them does not need them to.
    for (int i = 0; i < 12; ++i) controller.noteNewRecentDocumentURL(tmp.path() / ("P" + std::to_string(i) + ".vantora"));
    controller.noteNewRecentDocumentURL(tmp.path() / "P5.vantora");
    const auto recent = controller.recentDocumentURLs();
    ASSERT_EQ(recent.size(), 10u);
    EXPECT_EQ(recent[0].filename(), "P5.vantora");
    EXPECT_EQ(recent[1].filename(), "P11.vantora");
    controller.clearRecentDocuments();
    EXPECT_TRUE(controller.recentDocumentURLs().empty());
}

namespace {

// A text document whose read on the worker waits until the test lets it go.
class GatedTextDocument : public TextDocument {
public:
    GatedTextDocument(std::shared_future<void> gate, std::shared_ptr<std::atomic<int>> reads)
        : gate_(std::move(gate)), reads_(std::move(reads)) {}
    BackgroundRead backgroundReadFromURL(const fs::path& url, const std::string& type) override {
        // The base class prepares its read when this method is called, and the returned function
        // runs it later on the worker. It captures copies of the gate and the counter instead of
        // this, so these stay valid whatever happens to the document.
        return [read = TextDocument::backgroundReadFromURL(url, type), gate = gate_, reads = reads_] {
            // Counted before the wait, so a test can see that the read has started while it is
            // still held.
            ++*reads;
            gate.wait_for(std::chrono::minutes(2));  // never hangs the suite, even when broken
            return read();
        };
    }

private:
    std::shared_future<void> gate_;
    std::shared_ptr<std::atomic<int>> reads_;
};

// Collects the outcome of one open. The completion writes through a bare this, so the object must
// stay in place until the open has finished.
struct Opened {
    bool done = false;
    std::shared_ptr<Document> document;
    bool alreadyOpen = false;
    std::optional<DocumentError> error;
    DocumentController::OpenCompletion completion() {
        return [this](std::shared_ptr<Document> d, bool already, std::optional<DocumentError> e) {
            done = true;
            document = std::move(d);
            alreadyOpen = already;
            error = std::move(e);
        };
    }
};

} // namespace

TEST_F(DocumentTest, OpeningInTheBackgroundReadsOnAWorkerOnceAndTellsEveryCaller) {
    // A promise gives out its future only once, so the factory takes it a single time as a shared
    // future and copies that into each document it makes.
    std::promise<void> release;
    auto reads = std::make_shared<std::atomic<int>>(0);
    DocumentController::shared().setDocumentFactory(
        [gate = release.get_future().share(), reads] { return std::make_shared<GatedTextDocument>(gate, reads); });
    const auto path = makePackage("A.vantora", "read away from the main thread");

    Opened first, second;
    auto& controller = DocumentController::shared();
    controller.openDocumentInBackground(path, false, first.completion());
    // Asks for the same package under another spelling while the first read is pending; it has to
    // join that read instead of starting its own.
    controller.openDocumentInBackground(tmp.path() / "." / "A.vantora", false, second.completion());
    EXPECT_FALSE(first.done) << "the completion waits for the read";
    EXPECT_TRUE(controller.isOpening(path));
    // The read holds its worker, not this thread: the main loop turns meanwhile.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return reads->load() == 1; }));
    // Passing FALSE keeps each turn from blocking when nothing is ready. Twenty turns give an
    // early completion the chance to show itself.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_FALSE(first.done);
    EXPECT_FALSE(second.done);
    EXPECT_TRUE(controller.documents().empty()) << "nothing is open before it has been read";

    release.set_value();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return first.done && second.done; }));
    EXPECT_EQ(reads->load(), 1) << "the second open waited for the first read";
    EXPECT_FALSE(first.error);
    ASSERT_TRUE(first.document);
    EXPECT_FALSE(first.alreadyOpen);
    EXPECT_EQ(second.document, first.document);
    // Only the caller that started the read sees the document as newly opened; one that joined it
    // is told it was already open.
    EXPECT_TRUE(second.alreadyOpen);
    EXPECT_EQ(std::dynamic_pointer_cast<TextDocument>(first.document)->text, "read away from the main thread");
    EXPECT_EQ(first.document->fileURL(), path);
    EXPECT_EQ(controller.documents().size(), 1u);
    EXPECT_FALSE(controller.isOpening(path));
    ASSERT_FALSE(controller.recentDocumentURLs().empty());
    // The recent list holds the canonical path, which can differ from the path asked for when a
    // folder above is a symbolic link.
    EXPECT_EQ(controller.recentDocumentURLs().front(), fs::canonical(path));

    // Open now: answered at once, as already open.
    Opened third;
    controller.openDocumentInBackground(path, false, third.completion());
    // Checked without turning the main loop, so this completion must run inside the call.
    EXPECT_TRUE(third.done);
    EXPECT_EQ(third.document, first.document);
    EXPECT_TRUE(third.alreadyOpen);
}

TEST_F(DocumentTest, OpeningInTheBackgroundReportsEveryFailureAndOpensNothing) {
    auto& controller = DocumentController::shared();
    // The wrong kind of file is refused before any read.
    Opened text;
    controller.openDocumentInBackground(makePackage("C.txt", "x"), false, text.completion());
    // Unlike the cases below, this refusal arrives before the call returns.
    EXPECT_TRUE(text.done);
    EXPECT_TRUE(text.error);

    struct Case {
        const char* name;
        fs::path path;
        int code;
        const char* description;
    };
    fs::create_directories(tmp.path() / "Empty.vantora");
    // Both failures carry code 259, so the description tells them apart: the first comes from the
    // document class looking for its child, while the second has a general text because there is
    // nothing to read.
    const Case cases[] = {
        {"a package without its document", tmp.path() / "Empty.vantora", 259, "not a text package"},
        {"a missing file", tmp.path() / "Missing.vantora", 259,
         "The file couldn’t be opened because it isn’t in the correct format."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Opened opened;
        controller.openDocumentInBackground(c.path, false, opened.completion());
        EXPECT_FALSE(opened.done);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return opened.done; }));
        EXPECT_FALSE(opened.document);
        ASSERT_TRUE(opened.error);
        EXPECT_EQ(opened.error->code, c.code);
        EXPECT_EQ(opened.error->description, c.description);
        // A failed open must also clear its pending entry, or a later attempt on the same path
        // would wait for a read that has already ended.
        EXPECT_FALSE(controller.isOpening(c.path));
    }
    EXPECT_TRUE(controller.documents().empty());
    // The failed paths must not have been noted as recent either.
    EXPECT_TRUE(controller.recentDocumentURLs().empty());
}

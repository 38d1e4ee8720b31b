// A project's life on disk, end to end and headless: create, change through the store, undo and
// redo, autosave, reopen, list, delete; refusals of newer and broken files; crash safety.

#include "model/DocumentPackage.hpp"
#include "model/ProjectStorage.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "support/TestSupport.hpp"
#include "DocumentEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Stands in for a real project window and counts what the document asks of it. It reports that a
// window exists because a new project is not written to disk without one.
class RecordingWindow : public ProjectWindowControllerBase {
public:
    int titleRefreshes = 0, toasts = 0, shutDowns = 0;
    bool hasWindow() const override { return true; }
    void refreshTitle() override { ++titleRefreshes; }
    void showAutoSaveToast() override { ++toasts; }
    void shutDown() override { ++shutDowns; }
};

// Gives each test a document environment, a clock that moves only when told to, and window
// controllers that record calls. Tests change a project, move the clock so that timed saves start,
// then wait for the writing to end before looking at the disk.
class VantoraDocumentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The factory captures this fixture object, and gtest makes a new one for every test, so
        // it must be installed again each time.
        VantoraDocument::setWindowControllerFactory([this](VantoraDocument&) {
            auto window = std::make_shared<RecordingWindow>();
            // Keeping a second reference lets a test read the counters through `windows` after the
            // document has taken its controller.
            windows.push_back(window);
            return window;
        });
    }
    std::shared_ptr<VantoraDocument> newProjectWithWindow() {
        // Passing false leaves the project without a window, so the helper makes the controllers
        // itself. The cast is unchecked and relies on the controller creating `VantoraDocument`
        // objects.
        auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
        doc->makeWindowControllers();
        return doc;
    }
    // Opens as a test does (the read on this thread) or, with `inBackground`, as the app does.
    std::shared_ptr<VantoraDocument> reopen(const fs::path& url, std::optional<DocumentError>* failure = nullptr,
                                            bool inBackground = false) {
        std::shared_ptr<VantoraDocument> result;
        bool done = false;
        // The lambda writes to locals by reference, so it must have run before this function
        // returns. The caller's failure is overwritten on success as well, which clears an error
        // left from an earlier call.
        auto completion = [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError> e) {
            result = std::static_pointer_cast<VantoraDocument>(d);
            if (failure) *failure = e;
            done = true;
        };
        if (!inBackground) {
            // This path reads `result` straight away and so depends on the completion being called
            // before `openDocument` returns.
            DocumentController::shared().openDocument(url, false, completion);
            return result;
        }
        DocumentController::shared().openDocumentInBackground(url, false, completion);
        // The completion of a background open arrives through the main loop, which has to be run
        // here or `done` would stay false.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return done; }));
        return result;
    }
    static FrameModel frame(const std::string& id, double x) {
        FrameModel f;
        f.id = id;
        f.url = "https://example.com/" + id;
        f.label = id;
        f.x = x;
        f.w = 390;
        f.h = 844;
        return f;
    }

    // The order of these members matters: `tmp` and `presented` refer into `env`, and `scoped` is
    // built on `clock`. Members are destroyed in reverse, so each goes before the one it depends
    // on.
    test::DocumentEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    VirtualClock clock;
    ScopedClock scoped{clock};
    std::vector<std::shared_ptr<RecordingWindow>> windows;
    std::vector<std::string>& presented = env.presented;
};

} // namespace

TEST_F(VantoraDocumentTest, ANewProjectReachesTheDiskAtItsFirstChangeWithAWindow) {
    auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
    // A new project has its place in the projects folder from the start, although nothing exists
    // there yet.
    const fs::path url = *doc->fileURL();
    EXPECT_EQ(url.parent_path(), tmp.path());
    EXPECT_EQ(doc->fileType(), "app.morvaine.vantora.document");
    doc->workspace().createFrame(frame("a", 0));  // no window yet: nothing is written
    // Ten seconds is far beyond the three that the other tests allow for autosave, so the missing
    // file is not just a save still to come.
    clock.advance(10s);
    EXPECT_FALSE(fs::exists(url));

    doc->makeWindowControllers();
    doc->workspace().createFrame(frame("b", 500));
    // The first save is marked as in flight during the change itself, before the clock has run
    // anything.
    EXPECT_TRUE(doc->initialManagedSaveInFlight());
    doc->workspace().createFrame(frame("c", 900));  // a second change starts no second save
    // `runDue` starts work that is already due without moving time: the first save does not wait
    // for the autosave delay.
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_FALSE(doc->needsInitialManagedSave());
    EXPECT_TRUE(fs::exists(url / "document.json"));
}

TEST_F(VantoraDocumentTest, ChangesUndoRedoAutosaveAndReopenAsAnEqualProject) {
    auto doc = newProjectWithWindow();
    // The surrounding blanks and newline must be gone when the name is read back after reopening.
    doc->setName("  Checkout flow \n");
    auto& store = doc->workspace();
    store.createFrame(frame("a", 0));
    store.createFrame(frame("b", 500));
    store.moveFrame("a", {40, 60});
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Move Frames");
    doc->undoManager().undo();
    EXPECT_EQ(store.frame("a")->x, 0);
    EXPECT_EQ(doc->undoManager().redoMenuItemTitle(), "Redo Move Frames");
    doc->undoManager().redo();
    EXPECT_EQ(store.frame("a")->x, 40);
    store.resizeFrame("b", {800, 600});  // saved, but no undo step
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Move Frames");
    store.deleteFrame("b");
    ASSERT_FALSE(store.frame("b"));
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Delete Frame");
    doc->undoManager().undo();
    ASSERT_TRUE(store.frame("b"));
    // The frame was created 390 wide. Undoing the deletion must bring back its resized state, even
    // though the resize had no undo step of its own.
    EXPECT_EQ(store.frame("b")->w, 800);

    // Each redo and undo carries the name of the action it takes back or does again, not the
    // name of its reversal.
    AnnotationModel comment;
    comment.id = "c1";
    comment.frameId = "a";
    comment.num = 1;
    comment.xPct = 10;
    comment.yPct = 20;
    ASSERT_TRUE(store.createAnnotation(comment));
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Add Comment");
    doc->undoManager().undo();
    EXPECT_TRUE(store.annotations().empty());
    EXPECT_EQ(doc->undoManager().redoMenuItemTitle(), "Redo Add Comment");
    doc->undoManager().redo();
    EXPECT_EQ(store.annotations().size(), 1u);
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Add Comment");
    store.deleteAnnotation("c1");
    doc->undoManager().undo();
    EXPECT_EQ(doc->undoManager().redoMenuItemTitle(), "Redo Delete Comment");
    doc->undoManager().undo();
    EXPECT_EQ(doc->undoManager().redoMenuItemTitle(), "Redo Add Comment");
    // Two redos replay Add Comment and then Delete Comment. The two undos further down take both
    // back, which leaves Move Frames on top for the viewport check.
    doc->undoManager().redo();
    doc->undoManager().redo();
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Delete Comment");
    doc->undoManager().undo();
    doc->undoManager().undo();

    ViewportModel viewport;
    viewport.scale = 0.5;
    store.setViewport(viewport);
    EXPECT_EQ(doc->undoManager().undoMenuItemTitle(), "Undo Move Frames") << "viewport changes are not undone";
    clock.advance(3s);  // autosave
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_FALSE(doc->hasUnautosavedChanges());

    // The expected state is captured before the document is closed, and is compared later with
    // what a new document reads from disk.
    const auto expected = store.serialize();
    const fs::path url = *doc->fileURL();
    doc->close();
    EXPECT_TRUE(DocumentController::shared().documents().empty());

    auto again = reopen(url);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->payload().name, "Checkout flow");
    auto reread = again->workspace().serialize();
    // The name was checked just above through the payload, so it is evened out here and the
    // comparison covers the rest of the content.
    reread.name = expected.name;
    reread.version = expected.version;  // a new store counts its own schema version; files say 2
    // Sorted keys keep a mere difference in key order from failing the comparison.
    EXPECT_EQ(reread.jsonValue().write(JSONWriteOptions::prettySorted()).value(),
              expected.jsonValue().write(JSONWriteOptions::prettySorted()).value());
    // A viewport change can't be undone, yet it is saved with the project.
    EXPECT_EQ(again->workspace().viewport().scale, 0.5);

    const auto listed = ProjectStorage::listProjects();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].displayName, "Checkout flow");
    again->closeDiscardingChanges();
    EXPECT_EQ(ProjectStorage::remove(url), std::nullopt);
    EXPECT_TRUE(ProjectStorage::listProjects().empty());
}

TEST_F(VantoraDocumentTest, RenamingTrimsIgnoresTheSameNameAndRefreshesTheWindow) {
    auto doc = newProjectWithWindow();
    // A blank name trims to nothing and falls back to "Untitled", which this project is already
    // called.
    doc->setName("   ");
    EXPECT_EQ(doc->payload().name, "Untitled");
    EXPECT_FALSE(doc->isDocumentEdited()) << "\"Untitled\" again is no change";
    doc->setName("Alpha");
    EXPECT_TRUE(doc->initialManagedSaveInFlight()) << "a rename is a change: the new project is written";
    EXPECT_EQ(doc->displayName(), "Alpha");
    // Only the change to "Alpha" refreshed the title; the blank name before it did not reach the
    // window.
    EXPECT_EQ(windows.at(0)->titleRefreshes, 1);
    EXPECT_FALSE(doc->undoManager().canUndo());
}

TEST_F(VantoraDocumentTest, NewerAndBrokenFilesAreRefusedWithTheirTexts) {
    const fs::path newer = tmp.path() / "Newer.vantora";
    fs::create_directories(newer);
    // This file is complete and fails on its version alone, unlike the next one, which also lacks
    // required keys.
    test::writeFile(newer / "document.json",
                    R"({"version":3,"name":"N","frames":[],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1})");
    const fs::path broken = tmp.path() / "Broken.vantora";
    fs::create_directories(broken);
    test::writeFile(broken / "document.json", R"({"version":3,"name":"N"})");  // newer AND incomplete
    // Half written: the document stops in the middle of a frame.
    const fs::path halfWritten = tmp.path() / "Half.vantora";
    fs::create_directories(halfWritten);
    // The text ends inside a key, so it isn't even valid JSON, while its version is one that can
    // be read.
    const std::string half = R"({"version":2,"name":"H","frames":[{"id":"a","url":"https://example.com/a","x":0,"y)";
    test::writeFile(halfWritten / "document.json", half);

    // Both ways of opening (the read here, or on a worker as the app opens) say the same.
    for (const bool inBackground : {false, true}) {
        SCOPED_TRACE(inBackground ? "read on a worker" : "read on this thread");
        std::optional<DocumentError> failure;
        EXPECT_FALSE(reopen(newer, &failure, inBackground));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, 256);
        EXPECT_EQ(failure->description, "This project was saved by a newer version of Vantora Studio.");
        EXPECT_EQ(failure->recoverySuggestion,
                  "Update Vantora Studio (Vantora Studio › Check for Updates…) to open it. Format version 3; this build "
                  "reads up to 2.");

        std::vector<std::string> logged;
        // The sink holds a reference to `logged`, which ends with this loop turn. It is removed
        // before the ASSERT below, because a failing ASSERT leaves the test at once and would skip
        // any later cleanup.
        Log::setSink([&](const LogRecord& r) { logged.push_back(r.message); });
        EXPECT_FALSE(reopen(broken, &failure, inBackground));
        EXPECT_EQ(failure->code, 259) << "an unreadable payload wins over its version";
        EXPECT_EQ(failure->description, "This file is not a valid .vantora document.");
        EXPECT_FALSE(reopen(halfWritten, &failure, inBackground));
        EXPECT_EQ(failure->code, 259);
        EXPECT_EQ(failure->description, "This file is not a valid .vantora document.");
        // Nothing was created at this path: a missing project gives the same code as an unreadable
        // one.
        EXPECT_FALSE(reopen(tmp.path() / "Empty.vantora", &failure, inBackground));
        EXPECT_EQ(failure->code, 259);
        Log::setSink(nullptr);
        ASSERT_FALSE(logged.empty());
        // The log says that decoding failed but masks the detail, so no project data or path shows
        // up in it.
        EXPECT_EQ(logged[0], "failed to decode .vantora: <private>");
        EXPECT_EQ(test::readFile(broken / "document.json"), R"({"version":3,"name":"N"})") << "nothing changed on disk";
        EXPECT_EQ(test::readFile(halfWritten / "document.json"), half) << "nothing changed on disk";
        // A refused project must not stay registered as an open document.
        EXPECT_TRUE(DocumentController::shared().documents().empty());
    }
}

// The app opens projects with the read and the package's decoding on a worker: the project
// comes in whole, pictures included, and its next save writes only what changed.
TEST_F(VantoraDocumentTest, AProjectReadOnAWorkerOpensWholeAndItsNextSaveWritesNoPictureAgain) {
    const fs::path url = tmp.path() / "Pictures.vantora";
    // Each picture is 40,000 equal bytes, or 53,336 Base64 characters. The fill letter makes the
    // two differ, so a mix-up between frames would show.
    auto picture = [](char fill) { return "data:image/png;base64," + StrictBase64::encode(std::string(40'000, fill)); };
    DocumentPayload payload = DocumentPayload::empty();
    payload.name = "Pictures";
    for (char fill : {'a', 'b'}) {
        FrameModel f = frame(std::string(1, fill), fill == 'a' ? 0 : 500);
        f.url = "image://" + std::string(1, fill);
        f.isImage = true;
        f.extras["imgUrl"] = JSONValue(picture(fill));
        payload.frames.push_back(f.jsonValue());
    }
    ASSERT_TRUE(DocumentPackage::wrapper(payload, nullptr).value()->write(url));
    // The pictures are stored as separate files in the package, one for each of the two frames.
    ASSERT_EQ(std::distance(fs::directory_iterator(url / "images"), fs::directory_iterator()), 2);

    std::optional<DocumentError> failure;
    auto doc = reopen(url, &failure, true);
    ASSERT_TRUE(doc) << (failure ? failure->description : "");
    EXPECT_EQ(doc->fileURL(), url);
    EXPECT_EQ(doc->workspace().name(), "Pictures");
    for (const char* id : {"a", "b"}) {
        ASSERT_TRUE(doc->workspace().frame(id));
        const JSONValue* image = doc->workspace().frame(id)->extras.find("imgUrl") != doc->workspace().frame(id)->extras.end()
                                     ? &doc->workspace().frame(id)->extras.at("imgUrl")
                                     : nullptr;
        ASSERT_TRUE(image && image->asString());
        // The frame holds the full data URL again, the same as before the package was written.
        EXPECT_EQ(*image->asString(), picture(id[0]));
    }
    // Putting the pictures back while reading must not count as an edit, or merely opening a
    // project would cause a save.
    EXPECT_FALSE(doc->isDocumentEdited());

    doc->makeWindowControllers();
    int writes = 0;
    // The hook counts file writes through a reference to a local, so it is installed only after
    // the package has been built and is cleared before the test ends.
    FileWrapper::setBeforeFileWriteForTesting([&] { ++writes; });
    doc->workspace().moveFrame("a", {40, 60});
    clock.advance(3s);  // autosave
    ASSERT_TRUE(test::waitForSaves(*doc));
    FileWrapper::setBeforeFileWriteForTesting(nullptr);
    EXPECT_FALSE(doc->hasUnautosavedChanges());
    EXPECT_EQ(writes, 1) << "only document.json: the pictures are in the package already";
    doc->close();
}

TEST_F(VantoraDocumentTest, ASaveStoppedBeforeTheDocumentFileLeavesThePreviousProjectIntact) {
    auto doc = newProjectWithWindow();
    FrameModel image = frame("img", 0);
    image.isImage = true;
    // 4000 is a multiple of four, so the run of letters is valid Base64 without padding. The
    // second image uses another letter and therefore needs a file of its own.
    image.extras["imgUrl"] = JSONValue("data:image/png;base64," + std::string(4000, 'A'));
    doc->workspace().createFrame(image);
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    const fs::path url = *doc->fileURL();
    const std::string before = test::readFile(url / "document.json");

    FrameModel other = frame("img2", 800);
    other.extras["imgUrl"] = JSONValue("data:image/png;base64," + std::string(4000, 'B'));
    FileWrapper::setWriteFaultAfterForTesting(1);  // the new image is written, then the write stops
    doc->workspace().createFrame(other);
    clock.advance(3s);
    // `waitForSaves` reports that saving has ended, not that it worked; the failure itself shows
    // up in `presented`.
    ASSERT_TRUE(test::waitForSaves(*doc));
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    ASSERT_EQ(presented.size(), 1u);
    // Images are written before `document.json`, so an interrupted save can leave an extra image
    // behind but never a document that refers to a missing one.
    EXPECT_EQ(test::readFile(url / "document.json"), before);

    auto copy = std::make_shared<VantoraDocument>();
    // `readFromURL` returns the error, so false means success. A separate document reads the disk
    // here because `doc` still holds the unsaved second frame in memory.
    ASSERT_FALSE(copy->readFromURL(url, VantoraDocument::typeIdentifier));
    EXPECT_EQ(copy->workspace().frames().size(), 1u) << "the previous project opens intact";

    doc->workspace().moveFrame("img", {5, 5});  // the next good save writes all of it
    clock.advance(3s);
    ASSERT_TRUE(test::waitForSaves(*doc));
    auto after = std::make_shared<VantoraDocument>();
    ASSERT_FALSE(after->readFromURL(url, VantoraDocument::typeIdentifier));
    // Only "img" was moved, but "img2" is written too: the failed save left it in the store, and
    // the next save writes the whole project.
    EXPECT_EQ(after->workspace().frames().size(), 2u);
    EXPECT_EQ(presented.size(), 1u);
}

TEST_F(VantoraDocumentTest, ARepeatingSaveFailureIsPresentedOnceUntilASaveSucceeds) {
    auto doc = newProjectWithWindow();
    doc->workspace().createFrame(frame("a", 0));
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    // A fault after zero writes stops a save before its first file.
    FileWrapper::setWriteFaultAfterForTesting(0);
    for (int i = 0; i < 3; ++i) {
        doc->workspace().moveFrame("a", {double(i), 0});
        clock.advance(3s);
        ASSERT_TRUE(test::waitForSaves(*doc));
    }
    EXPECT_EQ(presented.size(), 1u);
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    // This save succeeds and ends the run of failures, so the next fault counts as a new one: one
    // error from the loop plus one from the last move makes two.
    doc->workspace().moveFrame("a", {9, 9});
    clock.advance(3s);
    ASSERT_TRUE(test::waitForSaves(*doc));
    FileWrapper::setWriteFaultAfterForTesting(0);
    doc->workspace().moveFrame("a", {10, 9});
    clock.advance(3s);
    ASSERT_TRUE(test::waitForSaves(*doc));
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    EXPECT_EQ(presented.size(), 2u) << "after a good save a new failure is shown again";
}

TEST_F(VantoraDocumentTest, SaveFlushesAutosaveAndToastsInEveryWindow) {
    auto doc = newProjectWithWindow();
    doc->workspace().createFrame(frame("a", 0));
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    doc->workspace().moveFrame("a", {1, 1});
    std::vector<std::string> logged;
    // The sink is installed after the first save has finished, so the first message recorded
    // belongs to the explicit save.
    Log::setSink([&](const LogRecord& r) { logged.push_back(r.message); });
    doc->save(nullptr);
    // The clock does not move here. The pending change is written because `save` brings the
    // autosave forward, not because its delay ran out.
    clock.runDue();
    ASSERT_TRUE(test::waitForSaves(*doc));
    Log::setSink(nullptr);
    EXPECT_EQ(windows.at(0)->toasts, 1);
    EXPECT_FALSE(doc->hasUnautosavedChanges());
    EXPECT_EQ(logged.at(0), "Cmd+S — flushing autosave and showing toast");

    auto windowless = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
    windowless->workspace().createFrame(frame("x", 0));
    // An explicit save does not override the rule that a new project needs a window before it is
    // written.
    windowless->save(nullptr);
    clock.advance(5s);
    EXPECT_FALSE(fs::exists(*windowless->fileURL())) << "a new project without a window is never written";
}

TEST_F(VantoraDocumentTest, SingleFileProjectsAreWrittenBackAsPackages) {
    const fs::path single = tmp.path() / "Single.vantora";
    // The project is a plain JSON file at the project path itself, where a package would be a
    // folder.
    test::writeFile(single,
                    R"({"version":1,"name":"Single","frames":[],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1})");
    auto doc = reopen(single);
    ASSERT_TRUE(doc);
    doc->makeWindowControllers();
    doc->workspace().createFrame(frame("a", 0));
    clock.advance(3s);
    ASSERT_TRUE(test::waitForSaves(*doc));
    // The first save after a change replaces the file with a folder of the same name and raises
    // the format version from 1 to 2.
    EXPECT_TRUE(fs::is_directory(single));
    EXPECT_NE(test::readFile(single / "document.json").find("\"version\" : 2"), std::string::npos);
}

TEST_F(VantoraDocumentTest, ClosingANewProjectThatNeverReachedTheDiskWritesNothing) {
    auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
    doc->workspace().createFrame(frame("a", 0));  // changed while it had no window
    // Getting a window does not by itself write the earlier change, and closing right afterwards
    // must leave no save waiting on the clock.
    doc->makeWindowControllers();
    doc->close();
    clock.advance(10s);
    EXPECT_TRUE(doc->isClosed());
    // The document still knows its path after closing, which lets the test check that nothing was
    // created there.
    EXPECT_FALSE(fs::exists(*doc->fileURL()));
    EXPECT_TRUE(DocumentController::shared().documents().empty());
}

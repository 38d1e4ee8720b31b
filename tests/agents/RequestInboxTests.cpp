// The request inbox of an open project, with a real document, its package on disk and its
// request folder: activation by the three switches, the pass, the bad requests an agent (or
// anyone) can put in the folder, saving and answering, and the response writes.

#include "InboxTestSupport.hpp"
#include "model/DocumentPayload.hpp"

#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/FileWrapper.hpp"
#include "platform/Log.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

using namespace vantora;
using namespace vantora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Inbox = CommentsMCPInbox;

namespace {

// GLib hands back a string the caller must free, so it is copied first. The cast keeps `toupper`
// within the values it is defined for, as a plain `char` may be negative.
std::string newStem() {
    gchar* uuid = g_uuid_string_random();
    std::string text = uuid;
    g_free(uuid);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

double inSeconds(double seconds) { return epochSeconds(std::chrono::system_clock::now()) + seconds; }

// Runs an inbox against one opened document. The defaults, the autosave delay and the test hooks
// belong to the whole process, so what a test sets there has to be undone in TearDown or it leaks
// into the next one. The test either starts the inbox itself or lets the document make it through
// the factory.
class InboxTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The request folder lies under this path, so it is set before the document is opened and
        // gives each test a folder of its own.
        g_setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), TRUE);
        // In-memory defaults start with the switches off and keep the user's own settings out of
        // the test.
        Defaults::setStandardForTesting(Defaults::inMemory());
        Document::setAutosaveDelay(60s);  // only the inbox's own saves write during a test
        package = writeProject(tmp.path(), "Shop.vantora", payload(inboxFrames(), inboxComments(), {}, "Shop"));
        document = openDocument();
    }
    void TearDown() override {
        // The inbox was made from a reference to the document, so it goes first. The document is
        // then closed if the test has not released it, and the main loop is drained so that work
        // still queued runs before the hooks and defaults are put back.
        inbox.reset();
        if (document) document->close();
        document.reset();
        drainMainLoop();
        Log::setSink(nullptr);
        FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
        VantoraDocument::setInboxFactory(nullptr);
        Defaults::setStandardForTesting(nullptr);
        Document::setAutosaveDelay(autosaveDelay);
    }

    // Reads the package directly, without the document controller. `readFromURL` gives back an
    // error if there is one, hence the `EXPECT_FALSE`; the file URL and type are set by hand so
    // that later saves go to the package.
    std::shared_ptr<VantoraDocument> openDocument() {
        auto opened = std::make_shared<VantoraDocument>();
        EXPECT_FALSE(opened->readFromURL(package, VantoraDocument::typeIdentifier));
        opened->setFileURL(package);
        opened->setFileType(VantoraDocument::typeIdentifier);
        return opened;
    }
    // The inbox as the app makes it: reading the three switches from the defaults.
    Inbox& startInbox() {
        inbox = std::make_unique<Inbox>(*document);
        inbox->start();
        return *inbox;
    }
    // A started inbox reacts within this call: tests look at `isActive()` straight after it,
    // without turning the main loop.
    static void setSwitch(const char* key, bool on) { Defaults::standard().set(key, on); }

    fs::path folder() const { return Inbox::directory(package); }
    // Writes a request the way a writer should: a temporary name, then renamed in.
    std::string put(const std::string& bytes, std::string stem = newStem()) {
        writeFile(folder() / ("." + stem + ".writing"), bytes);
        // A rename within one folder happens in one step, so the inbox sees either no request or a
        // complete one.
        fs::rename(folder() / ("." + stem + ".writing"), folder() / (stem + ".request"));
        return stem;
    }
    // The id inside a request must equal the name of its file, so both come from one stem; a
    // mismatch is answered with `Invalid request id.`
    std::string putRequest(Inbox::Request request) {
        const std::string stem = newStem();
        request.id = stem;
        return put(requestText(request), stem);
    }
    fs::path responseOf(const std::string& stem) const { return folder() / (stem + ".response.json"); }
    // Waits for the response to `stem` and reads it.
    JSONValue answerOf(const std::string& stem) {
        const fs::path file = responseOf(stem);
        // The inbox works on the main loop, so waiting has to turn it. If no answer comes, the
        // failure is recorded and an empty value is returned.
        EXPECT_TRUE(runMainLoopUntil([&] { return fs::exists(file); })) << "no response to " << stem;
        if (!fs::exists(file)) return {};
        auto parsed = JSONValue::parse(readFile(file));
        EXPECT_TRUE(parsed.ok());
        return parsed.ok() ? parsed.value() : JSONValue();
    }
    std::string savedDocument() const { return readFile(package / "document.json"); }
    std::string currentHash() const { return Inbox::imageHash(heroPicture()); }

    // Read when the fixture is constructed, before SetUp sets 60 seconds, so TearDown can restore
    // the value found.
    std::chrono::milliseconds autosaveDelay = Document::autosaveDelay();
    // Members are destroyed in reverse order, so the temporary folder outlives the document and
    // the inbox declared below it.
    TemporaryFolder tmp;
    fs::path package;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<Inbox> inbox;
};

} // namespace

TEST_F(InboxTest, TheFolderIsNamedByTheDigestOfTheResolvedPackagePath) {
    const fs::path expected = tmp.path() / "data" / "Vantora Studio" / "MCP Requests";
    const fs::path real = fs::canonical(package);
    EXPECT_EQ(Inbox::directory(package), expected / Inbox::imageHash(real.string()));
    fs::create_symlink(tmp.path(), tmp.path() / "link");
    // The package reached through a link, through `.` and through `..` must give one folder, or an
    // agent using another spelling would write where the app does not look.
    EXPECT_EQ(Inbox::directory(tmp.path() / "link" / "." / "Shop.vantora"), Inbox::directory(package));
    EXPECT_EQ(Inbox::directory(tmp.path() / "data" / ".." / "Shop.vantora"), Inbox::directory(package));
}

TEST_F(InboxTest, AllSwitchesOffDeletesTheFolderAndTurningOneOnCreatesItPrivateAndServesWaitingRequests) {
    fs::create_directories(folder());
    writeFile(folder() / "stale.txt", "x");
    // No switch is set yet, so the inbox is started but not active, and it removes the folder
    // together with the stray file.
    startInbox();
    EXPECT_TRUE(inbox->isStarted());
    EXPECT_FALSE(inbox->isActive());
    EXPECT_FALSE(fs::exists(folder()));

    // A request written while the inbox was off (the folder made by hand) is served on activation.
    fs::create_directories(folder());
    const std::string stem = putRequest(commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20)));
    // Opens the folder to everyone so that activation has something to correct; the mode checked
    // below is 0700.
    fs::permissions(folder(), fs::perms::all);
    setSwitch(Inbox::allowResolveCommentsKey, true);
    EXPECT_TRUE(inbox->isActive());
    EXPECT_EQ(fs::status(folder()).permissions() & fs::perms::all, fs::perms::owner_all);
    const JSONValue answer = answerOf(stem);
    ASSERT_TRUE(answer.find("ok"));
    EXPECT_EQ(*answer.find("ok"), JSONValue(true));

    // Another switch on changes nothing; all off removes the folder with what is in it.
    setSwitch(Inbox::allowUpdateFrameImagesKey, true);
    // The earlier answer is still there, so turning on the second switch did not empty the folder.
    EXPECT_TRUE(fs::exists(responseOf(stem)));
    setSwitch(Inbox::allowResolveCommentsKey, false);
    EXPECT_TRUE(inbox->isActive());
    setSwitch(Inbox::allowUpdateFrameImagesKey, false);
    EXPECT_FALSE(inbox->isActive());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(InboxTest, AResolveRequestIsAppliedAsOneUndoStepSavedAndAnswered) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    const std::string stem = putRequest(commentRequest(
        {{"c1", "Bigger title", false}, {"c2", "Fix the footer", false}, {"c3", "Align the logo", false}}, true, inSeconds(20)));
    const JSONValue answer = answerOf(stem);
    // `c3` was resolved before the request and is not changed by it, yet the answer lists it: the
    // ids come back as requested, not as changed.
    EXPECT_EQ(answer, JSONValue::object({{"ok", JSONValue(true)},
                                         {"ids", JSONValue::array({"c1", "c2", "c3"})},
                                         {"resolved", JSONValue(true)}}));
    // Applied, undoable in one step, and on disk before the answer was written.
    for (const char* id : {"c1", "c2", "c3"}) EXPECT_TRUE(document->workspace().annotation(id)->resolved) << id;
    // Three comments listed, one undo step. Undoing it below reopens `c1` and `c2`, while `c3`
    // stays resolved as it was before the request.
    EXPECT_EQ(document->undoManager().undoCount(), 1u);
    EXPECT_EQ(document->undoManager().undoActionName(), "Change Agent Comment Status");
    EXPECT_NE(savedDocument().find("\"resolvedBy\" : \"MCP agent\""), std::string::npos);
    EXPECT_FALSE(fs::exists(folder() / (stem + ".request")));
    struct stat info {};
    ASSERT_EQ(::stat(responseOf(stem).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    document->undoManager().undo();
    EXPECT_FALSE(document->workspace().annotation("c1")->resolved);
    EXPECT_FALSE(document->workspace().annotation("c2")->resolved);
    EXPECT_TRUE(document->workspace().annotation("c3")->resolved);
}

TEST_F(InboxTest, BadRequestsAreAnsweredWithTheirTextsAndChangeNothing) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    setSwitch(Inbox::allowUpdateFrameImagesKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    // The state on disk and the state in memory are both kept and compared after the loop, so a
    // bad request that was applied or saved shows up there.
    const std::string savedBefore = savedDocument();
    const DocumentPayload before = document->workspace().serialize();
    const std::string fresh = dataURLOf(pictureBytes(8, 6));

    auto padded = [](std::string text, std::size_t size) {
        // Pads a request's JSON with an ignored member to exactly `size` bytes.
        text.pop_back();
        text += ",\"pad\":\"";
        // Dropping the brace and adding the start of the member leaves `text` 7 bytes longer, and
        // 2 more close it. A 200-byte request is 207 bytes here, so for 128,001 it gets 127,792
        // letters: 207 + 127,792 + 2. `size` must be at least 9 more than the original length, or
        // the unsigned subtraction wraps.
        text += std::string(size - text.size() - 2, 'x');
        text += "\"}";
        return text;
    };
    // `write` is a function so that a request reaches the folder at its turn in the loop. Its
    // deadline is then worked out just before it is judged and not when the table is built.
    struct Case {
        std::string name;
        std::function<std::string()> write;  // puts the request in the folder, returns its stem
        std::string answer;                  // the error text, or its start for the decoder's own
        bool prefixOnly = false;
    };
    const fs::path outside = tmp.path() / "outside.json";
    std::vector<Case> cases = {
        {"symbolic link",
         [&] {
             // The request behind the link would be accepted as an ordinary file, so the link is
             // the reason for the refusal.
             const std::string stem = newStem();
             auto request = commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20));
             request.id = stem;
             writeFile(outside, requestText(request));
             fs::create_symlink(outside, folder() / (stem + ".request"));
             return stem;
         },
         "Invalid comment request."},
        {"128,001 bytes without a picture",
         [&] {
             // Valid apart from its length, one byte past 128,000. The picture case below is
             // padded to one byte past 12,000,000 instead, as a request with a picture may be
             // larger.
             const std::string stem = newStem();
             auto request = commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20));
             request.id = stem;
             return put(padded(requestText(request), 128'001), stem);
         },
         "Invalid comment request."},
        {"over 12 MB with a picture",
         [&] {
             const std::string stem = newStem();
             auto request = imageRequest("img", currentHash(), fresh, inSeconds(20));
             request.id = stem;
             return put(padded(requestText(request), 12'000'001), stem);
         },
         "Invalid comment request."},
        {"expired deadline",
         [&] { return putRequest(commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(-1))); },
         "Request expired. Read the comments again and retry."},
        {"wrong hash",
         [&] { return putRequest(imageRequest("img", std::string(64, 'a'), fresh, inSeconds(20))); },
         "The frame image changed since it was read. Read the latest frames and retry."},
        {"unknown kind",
         [&] {
             // Unknown members are ignored, so `deleteFrames` does nothing. What remains is a
             // comment request with an empty list, which is why the answer is about comment ids.
             const std::string stem = newStem();
             return put("{\"id\":\"" + stem + "\",\"deadline\":" + std::to_string(inSeconds(20)) +
                            ",\"resolved\":true,\"comments\":[],\"deleteFrames\":[\"img\"]}",
                        stem);
         },
         "Provide 1–100 unique comment ids."},
        {"malformed JSON", [&] { return put("{\"id\": \"oops\", "); }, "The request could not be read: ", true},
        {"id differs from the file name",
         [&] {
             // `put` is called without a stem and picks its own, so the file name and the id
             // differ.
             auto request = commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20));
             request.id = newStem();
             return put(requestText(request));
         },
         "Invalid request id."},
    };
    for (const auto& c : cases) {
        const std::string stem = c.write();
        const JSONValue answer = answerOf(stem);
        const std::string* text = answer.find("error") ? answer.find("error")->asString() : nullptr;
        ASSERT_TRUE(text) << c.name;
        if (c.prefixOnly) {
            EXPECT_EQ(text->rfind(c.answer, 0), 0u) << c.name << ": " << *text;
        } else {
            EXPECT_EQ(*text, c.answer) << c.name;
        }
        EXPECT_EQ(answer.asObject()->size(), 1u) << c.name;
        std::error_code ignored;
        // `symlink_status` looks at the link itself, so a link left behind would be seen whatever
        // it points at.
        EXPECT_FALSE(fs::exists(fs::symlink_status(folder() / (stem + ".request"), ignored))) << c.name;
    }
    EXPECT_TRUE(fs::exists(outside));  // the link went, not what it pointed at
    EXPECT_EQ(document->workspace().serialize(), before);
    EXPECT_EQ(savedDocument(), savedBefore);
    EXPECT_FALSE(document->undoManager().canUndo());
}

TEST_F(InboxTest, ARequestForAClosedProjectWaitsUnansweredAndIsRefusedAsExpiredWhenTheProjectOpensLate) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    // Stopping leaves the folder in place, unlike switching off, so a request can still be written
    // for a closed project.
    inbox->stop();
    document->close();
    document.reset();
    inbox.reset();

    const double deadline = inSeconds(0.3);
    const std::string stem = putRequest(commentRequest({{"c1", "Bigger title", false}}, true, deadline));
    // Longer than the 0.3 seconds allowed, so the deadline passes with nobody to serve the
    // request; the wait further down makes sure of it before the project is reopened.
    runMainLoopFor(500ms);
    EXPECT_FALSE(fs::exists(responseOf(stem)));
    ASSERT_TRUE(runMainLoopUntil([&] { return inSeconds(0) > deadline; }));

    const std::string savedBefore = savedDocument();
    document = openDocument();
    // Starting finds the request already in the folder. Its deadline is checked like that of a new
    // one, so the change is refused instead of being made late.
    startInbox();
    const JSONValue answer = answerOf(stem);
    EXPECT_EQ(answer, JSONValue::object({{"error", JSONValue("Request expired. Read the comments again and retry.")}}));
    EXPECT_FALSE(document->workspace().annotation("c1")->resolved);
    EXPECT_EQ(savedDocument(), savedBefore);
}

TEST_F(InboxTest, OnlyUUIDRequestNamesAreReadAndRejectedOnesBeforeAValidOneAreAnsweredInTheSamePass) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    // Left alone: not a request name.
    writeFile(folder() / "notes.txt", "x");
    // Right ending, wrong stem; the next file has a proper stem and the wrong ending. Both parts
    // have to match.
    writeFile(folder() / "not-a-uuid.request", "{}");
    writeFile(folder() / "00000000-0000-0000-0000-000000000000.req", "{}");
    // A folder named like a request is no request.
    fs::create_directories(folder() / "05000000-0000-0000-0000-000000000000.request");
    // Three requests in name order: a rejected one, a valid one, another rejected one.
    inbox->stop();
    // The three names sort in this order and are written while the inbox is stopped, so that a
    // single pass meets them together.
    const std::string first = "10000000-0000-0000-0000-000000000000";
    const std::string valid = "20000000-0000-0000-0000-000000000000";
    const std::string last = "30000000-0000-0000-0000-000000000000";
    put("not json", first);
    auto request = commentRequest({{"c2", "Fix the footer", false}}, true, inSeconds(20));
    request.id = valid;
    put(requestText(request), valid);
    put("not json either", last);
    inbox = std::make_unique<Inbox>(*document);
    inbox->start();
    // The pass answered the first and handed the valid one to its save, leaving the last.
    EXPECT_TRUE(fs::exists(responseOf(first)));
    // `start()` has returned and the main loop has not turned since, so this state comes from the
    // first pass. No further request is taken while the save is under way.
    EXPECT_TRUE(inbox->isBusy());
    EXPECT_TRUE(fs::exists(folder() / (last + ".request")));
    EXPECT_FALSE(fs::exists(responseOf(last)));
    // Waiting turns the main loop, so the save finishes, its answer is written and a later pass
    // takes the last request.
    EXPECT_EQ(*answerOf(valid).find("ok"), JSONValue(true));
    EXPECT_TRUE(answerOf(last).find("error"));
    for (const char* name : {"notes.txt", "not-a-uuid.request", "00000000-0000-0000-0000-000000000000.req"}) {
        EXPECT_TRUE(fs::exists(folder() / name)) << name;
    }
    EXPECT_FALSE(fs::exists(folder() / "not-a-uuid.response.json"));
    EXPECT_TRUE(fs::is_directory(folder() / "05000000-0000-0000-0000-000000000000.request"));
    EXPECT_FALSE(fs::exists(folder() / "05000000-0000-0000-0000-000000000000.response.json"));
}

TEST_F(InboxTest, AFolderOf250RequestsIsReadTwoHundredAtATimeAndTheNextPassTakesTheRest) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    fs::create_directories(folder());
    std::vector<std::string> stems;
    // `[]` is not an object, so it is refused with no save to wait for. That lets one pass get
    // through many requests and makes the limit of 200 visible.
    for (int i = 0; i < 250; ++i) stems.push_back(put("[]"));
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    // Requests are read in name order, so after sorting, index 199 is the last of the first 200
    // and index 200 is the first one left.
    std::sort(stems.begin(), stems.end());
    // The first pass looked at the first 200 requests only.
    EXPECT_TRUE(fs::exists(responseOf(stems[199])));
    EXPECT_FALSE(fs::exists(responseOf(stems[200])));
    // The responses it wrote do not count toward the next pass: nobody takes them, and the rest
    // are answered all the same.
    EXPECT_TRUE(runMainLoopUntil([&] { return fs::exists(responseOf(stems[249])); }));
    for (const auto& stem : stems) EXPECT_FALSE(fs::exists(folder() / (stem + ".request"))) << stem;
}

TEST_F(InboxTest, LeftoverResponsesAndStrayFilesNeverKeepARequestFromBeingRead) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    fs::create_directories(folder());
    // 300 entries that sort before the request: responses nobody collected and stray files.
    for (int i = 0; i < 150; ++i) {
        char stem[40];
        std::snprintf(stem, sizeof stem, "00000000-0000-0000-0000-%012d", i);
        writeFile(folder() / (std::string(stem) + ".response.json"), "{\"ok\":true}");
        writeFile(folder() / ("0-stray-" + std::to_string(i)), "x");
    }
    auto request = commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20));
    // Starts with `F`, so it sorts after the 300 entries that start with `0`. If those counted
    // toward the 200 of a pass, this request would be left out of the first one.
    const std::string stem = "FFFFFFFF-0000-0000-0000-000000000000";
    request.id = stem;
    put(requestText(request), stem);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    EXPECT_EQ(*answerOf(stem).find("ok"), JSONValue(true));
    EXPECT_TRUE(document->workspace().annotation("c1")->resolved);
}

TEST_F(InboxTest, ResponsesNobodyCollectedAreRemovedOnceFiveMinutesOld) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    fs::create_directories(folder());
    // File times have a clock of their own, so ages are counted back from that clock and not from
    // the system one.
    const auto ago = [](std::chrono::seconds age) {
        return fs::file_time_type::clock::now() - std::chrono::duration_cast<fs::file_time_type::duration>(age);
    };
    const fs::path old = folder() / "10000000-0000-0000-0000-000000000000.response.json";
    const fs::path fresh = folder() / "20000000-0000-0000-0000-000000000000.response.json";
    const fs::path stray = folder() / "notes.txt";
    for (const auto& file : {old, fresh, stray}) writeFile(file, "{}");
    // One response is 10 seconds past the lifetime and the other 60 seconds short of it, which
    // leaves room for a slow run. The stray file is as old as the first, so its name is what
    // spares it.
    fs::last_write_time(old, ago(Inbox::uncollectedResponseLifetime + 10s));
    fs::last_write_time(fresh, ago(Inbox::uncollectedResponseLifetime - 60s));
    fs::last_write_time(stray, ago(Inbox::uncollectedResponseLifetime + 10s));
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    EXPECT_FALSE(fs::exists(old));
    EXPECT_TRUE(fs::exists(fresh)) << "its writer may still come for it";
    EXPECT_TRUE(fs::exists(stray)) << "only responses are the inbox's to remove";
}

TEST_F(InboxTest, TheActiveInboxHoldsTheFolderLockAndLetsGoWhenItStops) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    EXPECT_TRUE(inbox->holdsLock());
    const fs::path lock = folder() / Inbox::lockFileName;
    const std::string holder = readFile(lock);
    EXPECT_EQ(holder.rfind(std::to_string(::getpid()) + " ", 0), 0u) << holder;
    struct stat info {};
    // `lstat` describes the file itself, so a link in its place would not pass with the mode of
    // its target.
    ASSERT_EQ(::lstat(lock.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Another open of the file cannot take the lock while the inbox holds it.
    auto tryLock = [&] {
        // A `flock` belongs to one open of the file and not to the process, so a second open
        // conflicts even within this test. Closing the descriptor drops a lock it did take, so
        // trying leaves nothing behind.
        const int fd = ::open(lock.c_str(), O_RDONLY | O_CLOEXEC);
        EXPECT_GE(fd, 0);
        const bool taken = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return taken;
    };
    EXPECT_FALSE(tryLock());
    // Stopping frees the lock but keeps the file, which the next try opens. Switching off at the
    // end removes the folder and the file with it.
    inbox->stop();
    EXPECT_FALSE(inbox->holdsLock());
    EXPECT_TRUE(tryLock()) << "a closed project holds no lock";
    inbox->start();
    EXPECT_FALSE(tryLock());
    setSwitch(Inbox::allowResolveCommentsKey, false);
    EXPECT_FALSE(inbox->holdsLock());
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(InboxTest, ARequestAppliedJustBeforeItsProjectClosesIsAnsweredOnceTheCloseHasSavedIt) {
    VirtualClock clock;  // the close comes before the save's completion has run
    ScopedClock scoped(clock);
    // The document owns the inbox. This pointer is for looking at it and is not used once the
    // document has been closed.
    Inbox* owned = nullptr;
    VantoraDocument::setInboxFactory([&owned](VantoraDocument& doc) -> std::unique_ptr<DocumentInbox> {
        auto made = std::make_unique<Inbox>(doc);
        owned = made.get();
        return made;
    });
    setSwitch(Inbox::allowResolveCommentsKey, true);
    document->makeWindowControllers();  // no window here; starts the document's inbox
    ASSERT_NE(owned, nullptr);
    ASSERT_TRUE(owned->isActive());
    const std::string stem = putRequest(commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20)));
    // Busy means the change is made in memory and its answer still waits for the save, which is
    // the moment the project has to close in.
    ASSERT_TRUE(runMainLoopUntil([&] { return owned->isBusy(); }));
    EXPECT_TRUE(document->workspace().annotation("c1")->resolved);
    EXPECT_FALSE(fs::exists(responseOf(stem)));

    document->close();
    document.reset();
    // Runs what was scheduled on the virtual clock. The project is closed by now, so the answer
    // must come without it being open, and the file is checked without turning the main loop.
    clock.advance(1ms);
    ASSERT_TRUE(fs::exists(responseOf(stem))) << "the agent must hear that its change was made";
    const auto answer = JSONValue::parse(readFile(responseOf(stem)));
    ASSERT_TRUE(answer.ok());
    EXPECT_EQ(*answer.value().find("ok"), JSONValue(true));
    EXPECT_NE(savedDocument().find("\"resolvedBy\" : \"MCP agent\""), std::string::npos);
}

TEST_F(InboxTest, AnAppliedRequestIsSavedOffTheMainThreadWhichKeepsTurningUntilTheAnswer) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    const auto mainThread = std::this_thread::get_id();
    // Set by the test and read by the writing thread, hence atomic; the list of writers is shared
    // in the same way and has the mutex.
    std::atomic<bool> release{false};
    std::mutex mutex;
    std::vector<std::thread::id> writers;
    // The disk holds every write until released (at most 20 s, so that a write on the main
    // thread shows as a failure rather than a hang).
    FileWrapper::setBeforeFileWriteForTesting([&] {
        {
            std::lock_guard lock(mutex);
            writers.push_back(std::this_thread::get_id());
        }
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    });
    // The destructor also runs when an ASSERT leaves the test early. It frees a waiting writer
    // first and then removes the hook, and it is declared after the variables the hook uses, so
    // they still exist while it runs.
    struct Restore {
        std::atomic<bool>& release;
        ~Restore() {
            release = true;
            FileWrapper::setBeforeFileWriteForTesting(nullptr);
        }
    } restore{release};
    // Returns a copy made under the lock, so a writer may add to the list while the caller looks
    // at it.
    auto writes = [&] {
        std::lock_guard lock(mutex);
        return writers;
    };
    const std::string stem = putRequest(commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20)));
    ASSERT_TRUE(runMainLoopUntil([&] { return !writes().empty(); }));
    EXPECT_NE(writes().front(), mainThread);
    // The main loop turns while the save waits for the disk; the agent is answered only once
    // the change is on disk.
    bool ticked = false;
    // A timer that fires while the write is held shows that the main thread is not waiting for the
    // disk.
    Clock::current().schedule(10ms, [&] { ticked = true; });
    EXPECT_TRUE(runMainLoopUntil([&] { return ticked; }, 5s));
    EXPECT_FALSE(fs::exists(responseOf(stem)));
    release = true;
    EXPECT_EQ(*answerOf(stem).find("ok"), JSONValue(true));
    EXPECT_NE(savedDocument().find("\"resolvedBy\" : \"MCP agent\""), std::string::npos);
    for (const auto& writer : writes()) EXPECT_NE(writer, mainThread);
}

TEST_F(InboxTest, ARequestWhoseSaveFailsAsItsProjectClosesIsAnsweredAsNotSaved) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    Inbox* owned = nullptr;
    VantoraDocument::setInboxFactory([&owned](VantoraDocument& doc) -> std::unique_ptr<DocumentInbox> {
        auto made = std::make_unique<Inbox>(doc);
        owned = made.get();
        return made;
    });
    setSwitch(Inbox::allowResolveCommentsKey, true);
    document->makeWindowControllers();
    ASSERT_NE(owned, nullptr);
    // Set after the inbox has started and before the request is written, so that the save of this
    // change is what fails.
    FileWrapper::setWriteFaultAfterForTesting(0);
    const std::string stem = putRequest(commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20)));
    ASSERT_TRUE(runMainLoopUntil([&] { return owned->isBusy(); }));
    document->close();
    document.reset();
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    clock.advance(1ms);
    ASSERT_TRUE(fs::exists(responseOf(stem)));
    const auto answer = JSONValue::parse(readFile(responseOf(stem)));
    ASSERT_TRUE(answer.ok() && answer.value().find("error"));
    // The start of the text is fixed and the reason for the failure follows it, so the start alone
    // is compared.
    EXPECT_EQ(answer.value().find("error")->asString()->rfind("Change applied in the app but could not be saved: ", 0), 0u);
}

TEST_F(InboxTest, ARequestWrittenInPlaceIsReadOnlyOnceItsWriterClosesIt) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    const std::string stem = newStem();
    auto request = commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20));
    request.id = stem;
    const std::string text = requestText(request);
    const fs::path file = folder() / (stem + ".request");
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // Half the text is not valid JSON, so reading it now would bring an error answer. The pause
    // gives the main loop time to notice the new file, and the check after it shows that it was
    // left alone.
    ASSERT_EQ(::write(fd, text.data(), text.size() / 2), ssize_t(text.size() / 2));
    runMainLoopFor(300ms);
    EXPECT_FALSE(fs::exists(responseOf(stem)));
    ASSERT_EQ(::write(fd, text.data() + text.size() / 2, text.size() - text.size() / 2), ssize_t(text.size() - text.size() / 2));
    ::close(fd);
    EXPECT_EQ(*answerOf(stem).find("ok"), JSONValue(true));
}

TEST_F(InboxTest, AResponseThatCannotBeWrittenIsTriedFourTimesTwoTenthsOfASecondApart) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    std::vector<std::string> logged;
    // Filters on the format, which is the same for each attempt, and keeps the message, where the
    // attempt number is filled in.
    Log::setSink([&](const LogRecord& record) {
        if (record.format.find("MCP reply write failed") != std::string::npos) logged.push_back(record.message);
    });
    // A folder in the response's place cannot be replaced by a file.
    const fs::path target = tmp.path() / "blocked.response.json";
    fs::create_directories(target / "inside");
    // `reply` is static and needs no inbox. It tries at once, which gives the first of the four
    // records before the clock moves.
    Inbox::reply(JSONValue::object({{"ok", JSONValue(true)}}), target);
    EXPECT_EQ(logged.size(), 1u);
    // Three of these steps bring attempts 2, 3 and 4; the other two show that no fifth follows.
    for (int i = 0; i < 5; ++i) clock.advance(200ms);
    ASSERT_EQ(logged.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_NE(logged[i].find("(attempt " + std::to_string(i + 1) + ")"), std::string::npos) << logged[i];
    }
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(InboxTest, AFolderThatCannotBeMadeLeavesTheInboxUnavailableWithTheReason) {
    // The data folder is a file (the document has made its own folder under "data" already).
    writeFile(tmp.path() / "blocked", "a file where the data folder should be");
    g_setenv("XDG_DATA_HOME", (tmp.path() / "blocked").c_str(), TRUE);
    setSwitch(Inbox::allowResolveCommentsKey, true);
    // A folder cannot be made beneath a file, so activation fails although a switch is on.
    startInbox();
    EXPECT_FALSE(inbox->isActive());
    ASSERT_TRUE(Inbox::unavailableReason());
    EXPECT_FALSE(Inbox::unavailableReason()->empty());
    // Retried at the next change of the switches, and cleared once it works.
    fs::remove(tmp.path() / "blocked");
    // Not the switch that was turned on first: a change of this one also makes the inbox try
    // again.
    setSwitch(Inbox::allowUpdateFrameImagesKey, true);
    EXPECT_TRUE(inbox->isActive());
    EXPECT_FALSE(Inbox::unavailableReason());
}

TEST_F(InboxTest, AChangeWhoseSaveFailsIsAnsweredAsAppliedButNotSavedAndStaysUndoable) {
    setSwitch(Inbox::allowResolveCommentsKey, true);
    startInbox();
    ASSERT_TRUE(inbox->isActive());
    // Makes the document's save fail. It stays set until the answer has been read, so the answer
    // itself gets through while saves fail.
    FileWrapper::setWriteFaultAfterForTesting(0);
    const std::string stem = putRequest(commentRequest({{"c1", "Bigger title", false}}, true, inSeconds(20)));
    const JSONValue answer = answerOf(stem);
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    ASSERT_TRUE(answer.find("error"));
    const std::string text = *answer.find("error")->asString();
    EXPECT_EQ(text.rfind("Change applied in the app but could not be saved: ", 0), 0u) << text;
    EXPECT_GT(text.size(), std::string("Change applied in the app but could not be saved: ").size());
    // The change is not rolled back when its save fails. It stays in the store with its undo step,
    // and the inbox is no longer busy once it has answered.
    EXPECT_TRUE(document->workspace().annotation("c1")->resolved);
    EXPECT_EQ(document->undoManager().undoActionName(), "Change Agent Comment Status");
    EXPECT_FALSE(inbox->isBusy());
}

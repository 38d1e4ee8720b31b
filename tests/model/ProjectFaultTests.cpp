// Projects against odd files: a FIFO in the projects folder, a conversion to a package that a
// crash cut short, folder names that are not UTF-8, huge documents; and the flush at quit.

#include "model/DocumentPackage.hpp"
#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "platform/FileWrapper.hpp"
#include "support/TestSupport.hpp"
#include "DocumentEnvironment.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <thread>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Every test gets its own temporary settings file, projects folder and virtual clock. The order of
// the members matters, because C++ builds them from top to bottom and destroys them in reverse:
// config must exist before env takes a path inside it, tmp and presented refer to parts of env,
// and scoped needs clock.
class ProjectFaults : public ::testing::Test {
protected:
    static void writeProject(const fs::path& path, const std::string& name) {
        auto payload = DocumentPayload::empty();
        payload.name = name;
        // The null tree means there is no earlier package to build on. A failed ASSERT leaves only
        // this helper, so the calling test would still run on.
        ASSERT_TRUE(DocumentPackage::wrapper(payload, nullptr).value()->write(path));
    }
    // Returns null when the controller hands over no document. The callback fills locals of this
    // function, so the result counts on openDocument calling back before it returns. The cast is
    // unchecked and relies on the documents here being VantoraDocument objects.
    std::shared_ptr<VantoraDocument> open(const fs::path& url, std::optional<DocumentError>* failure = nullptr) {
        std::shared_ptr<VantoraDocument> result;
        DocumentController::shared().openDocument(url, false, [&](std::shared_ptr<Document> d, bool, std::optional<DocumentError> e) {
            result = std::static_pointer_cast<VantoraDocument>(d);
            if (failure) *failure = e;
        });
        return result;
    }
    // Reads the name from document.json on disk, not from the open document, so a test can tell a
    // finished write from a change that is only in memory. Undecodable content gives a marker
    // string instead of a failure, which lets a caller poll while a write is under way.
    static std::string savedName(const fs::path& project) {
        auto payload = DocumentPayload::decode(test::readFile(project / "document.json"));
        return payload.ok() ? payload.value().name : "<unreadable>";
    }

    test::TemporaryFolder config;
    // A store with a file, as the app has: only a file shows what the JSON writer refuses.
    test::DocumentEnvironment env{std::make_unique<Defaults>(config.path() / "defaults.json")};
    const test::TemporaryFolder& tmp = env.projects();
    VirtualClock clock;
    ScopedClock scoped{clock};
    std::vector<std::string>& presented = env.presented;
};

} // namespace

TEST_F(ProjectFaults, FIFOsInTheProjectsFolderDoNotHangTheListing) {
    writeProject(tmp.path() / "Real.vantora", "Real");
    // Opening a FIFO for reading normally blocks until some process opens it for writing, and
    // nothing here does. One FIFO stands where a project would be, the other inside a package in
    // place of its document.
    ASSERT_EQ(::mkfifo((tmp.path() / "Pipe.vantora").c_str(), 0600), 0);
    fs::create_directories(tmp.path() / "Package.vantora");
    const auto packagedFifo = tmp.path() / "Package.vantora" / "document.json";
    ASSERT_EQ(::mkfifo(packagedFifo.c_str(), 0600), 0);

    // The listing runs on its own thread so that the test can time it. The future of std::async
    // waits in its destructor, so leaving the test while the listing is blocked would hang the
    // whole run.
    auto listing = std::async(std::launch::async, [] { return ProjectStorage::listProjects(); });
    if (listing.wait_for(5s) != std::future_status::ready) {
        // Release the blocked open so the test ends, then fail.
        for (const auto& fifo : {tmp.path() / "Pipe.vantora", packagedFifo}) {
            // With O_NONBLOCK, opening for writing succeeds only if a reader is there and
            // otherwise fails at once, so this loop cannot block itself. Opening lets the stuck
            // reader through, and closing gives it end of file.
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
        }
        listing.wait();
        FAIL() << "the listing blocked on a FIFO";
    }
    std::vector<std::string> names;
    for (const auto& entry : listing.get()) names.push_back(entry.url.filename().string() + "=" + entry.displayName);
    // Sorted so that the check does not depend on the order in which the listing returns projects.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Package.vantora=Untitled", "Real.vantora=Real"}))
        << "a FIFO is no project; a package with a FIFO for its document lists untitled";
    std::optional<DocumentError> failure;
    EXPECT_FALSE(open(tmp.path() / "Package.vantora", &failure));
    EXPECT_TRUE(failure);
}

TEST_F(ProjectFaults, AConversionToAPackageCutShortIsRecoveredByTheListingAndByOpening) {
    // What a crash between the two renames of the old conversion left: the project's name is
    // gone, only the hidden pair remains.
    for (bool byOpening : {false, true}) {
        // Listing has to be the first round: it expects exactly one entry, and the opening round
        // would leave Opened.vantora in the same folder.
        SCOPED_TRACE(byOpening ? "opening" : "listing");
        const auto path = tmp.path() / (byOpening ? "Opened.vantora" : "Listed.vantora");
        // For Listed.vantora the pair is .Listed.vantora.old, a single JSON file, and
        // .Listed.vantora.new, a complete package. The two carry different names, so the checks
        // below show that the package was the one kept.
        test::writeFile(tmp.path() / ("." + path.filename().string() + ".old"),
                        R"({"version":1,"name":"Old single file","frames":[],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1})");
        writeProject(tmp.path() / ("." + path.filename().string() + ".new"), "New package");
        if (byOpening) {
            auto doc = open(path);
            ASSERT_TRUE(doc);
            EXPECT_EQ(doc->payload().name, "New package");
        } else {
            const auto entries = ProjectStorage::listProjects();
            ASSERT_EQ(entries.size(), 1u);
            EXPECT_EQ(entries[0].url, path);
            EXPECT_EQ(entries[0].displayName, "New package");
        }
        EXPECT_TRUE(fs::is_directory(path));
        EXPECT_FALSE(fs::exists(tmp.path() / ("." + path.filename().string() + ".old")));
        EXPECT_FALSE(fs::exists(tmp.path() / ("." + path.filename().string() + ".new")));
    }
}

TEST_F(ProjectFaults, AFolderNameThatIsNotUTF8OpensAndIsRememberedByteForByte) {
    // The byte 0xFF never occurs in valid UTF-8. The hex escape ends at the dot because a dot is
    // not a hex digit; a letter from a to f there would be read as part of it.
    const fs::path odd = tmp.path() / "bad\xff.vantora";
    writeProject(odd, "Odd");
    auto doc = open(odd);
    ASSERT_TRUE(doc);
    const auto recent = DocumentController::shared().recentDocumentURLs();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0], fs::path(realPath(odd)));
    // The odd byte is stored percent-encoded, so the settings file holds plain ASCII for it and
    // the exact byte can be restored.
    EXPECT_NE(test::readFile(config.path() / "defaults.json").find("bad%FF.vantora"), std::string::npos);
    // A second, ordinary project joins the list; the odd one keeps its bytes.
    writeProject(tmp.path() / "Plain.vantora", "Plain");
    ASSERT_TRUE(open(tmp.path() / "Plain.vantora"));
    ASSERT_EQ(DocumentController::shared().recentDocumentURLs().size(), 2u);
    // The newest project comes first, so opening Plain moves the odd one from index 0 to index 1.
    EXPECT_EQ(DocumentController::shared().recentDocumentURLs()[1], fs::path(realPath(odd)));
}

TEST_F(ProjectFaults, TheListingReadsANameFromTheEndOfAHugeDocumentOnly) {
    const auto near = tmp.path() / "Near.vantora";
    const auto far = tmp.path() / "Far.vantora";
    fs::create_directories(near);
    fs::create_directories(far);
    // 8 << 20 is 8,388,608 bytes of filler. Both documents are about that size and differ in which
    // side of the filler the name is on: Near has it in the last few dozen bytes, Far in the first
    // few.
    const std::string filler = "{\n  \"frames\" : \"" + std::string(8 << 20, 'x') + "\",\n";
    test::writeFile(near / "document.json", filler + "  \"name\" : \"Near the end\"\n}");
    test::writeFile(far / "document.json", "{\n  \"name\" : \"At the start\",\n  \"frames\" : \"" + std::string(8 << 20, 'x') + "\"\n}");
    EXPECT_EQ(ProjectStorage::readDisplayName(near), "Near the end");
    EXPECT_EQ(ProjectStorage::readDisplayName(far), "Untitled") << "8 MiB are not read for a name";
}

TEST_F(ProjectFaults, QuittingWritesPendingChangesAndReportsTheOnesThatFail) {
    const auto good = tmp.path() / "Good.vantora";
    const auto bad = tmp.path() / "Bad.vantora";
    writeProject(good, "Good");
    writeProject(bad, "Bad");
    auto goodDoc = open(good);
    auto badDoc = open(bad);
    goodDoc->makeWindowControllers();
    badDoc->makeWindowControllers();
    goodDoc->setName("Good, renamed");
    badDoc->setName("Bad, renamed");
    // The virtual clock moves only when the test advances it, so neither autosave can run before
    // the flush.
    EXPECT_EQ(clock.pendingCount(), 2u) << "two autosaves wait for their delay";

    // Every write fails for the second document only: the first write of the flush succeeds.
    auto failures = [&] {
        // This relies on Good being flushed before Bad and using up the single write that is let
        // through. The fault is cleared straight after the flush, or the later autosave would fail
        // too.
        FileWrapper::setWriteFaultAfterForTesting(1);
        auto result = DocumentController::shared().flushAllDocuments();
        FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
        return result;
    }();
    EXPECT_EQ(savedName(good), "Good, renamed");
    EXPECT_FALSE(goodDoc->hasUnautosavedChanges());
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].document, badDoc);
    EXPECT_NE(failures[0].error.description.find("could not be saved"), std::string::npos);
    // The failed write must leave the previous project readable, and the document must still count
    // as changed or nothing would try again.
    EXPECT_EQ(savedName(bad), "Bad");
    EXPECT_TRUE(badDoc->hasUnautosavedChanges());
    // Staying in the application, autosave tries again.
    clock.advance(3s);
    // Advancing the clock only starts the autosave; the test then has to wait for the write itself
    // to end.
    ASSERT_TRUE(test::waitForSaves(*badDoc));
    EXPECT_EQ(savedName(bad), "Bad, renamed");
    EXPECT_TRUE(DocumentController::shared().flushAllDocuments().empty()) << "nothing left to write";
}

TEST_F(ProjectFaults, AWriteThatHangsAtQuitIsWaitedForOnlyAsLongAsTheLimit) {
    const auto project = tmp.path() / "Slow.vantora";
    writeProject(project, "Slow");
    auto doc = open(project);
    doc->makeWindowControllers();
    doc->setName("Slow, renamed");
    // The disk stops answering until the test lets it go.
    std::promise<void> release;
    // A shared future can be waited on by every file write that reaches the hook, and the hook
    // keeps its own copy. Once the promise is set, all these waits return at once.
    std::shared_future<void> released = release.get_future().share();
    FileWrapper::setBeforeFileWriteForTesting([released] { released.wait(); });
    const auto start = std::chrono::steady_clock::now();
    // The limit is 200 ms of real time. The check below allows 5 s so that a slow machine does not
    // fail it, while an unbounded wait would never get there, as the release comes later.
    auto failures = DocumentController::shared().flushAllDocuments(std::chrono::milliseconds(200));
    const auto waited = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].error.description.find("took too long"), std::string::npos) << failures[0].error.description;
    EXPECT_LT(waited, 5s) << "the wait is bounded";
    // The abandoned tree may still be in use: nothing writes this document again.
    std::optional<DocumentError> later;
    // The first write is still blocked at this point, so this save has to end with an error
    // instead of waiting behind it.
    doc->save([&](std::optional<DocumentError> error) { later = error; });
    ASSERT_TRUE(test::waitForSaves(*doc));
    EXPECT_TRUE(later);
    release.set_value();
    FileWrapper::setBeforeFileWriteForTesting(nullptr);
    // The abandoned write still finishes on its own thread.
    for (int i = 0; i < 500 && savedName(project) != "Slow, renamed"; ++i) std::this_thread::sleep_for(10ms);
    // The loop above polls for at most 500 times 10 ms, about 5 s, and an old or half-written
    // document just costs it another round.
    EXPECT_EQ(savedName(project), "Slow, renamed");
}

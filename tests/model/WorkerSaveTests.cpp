// Saves that make and write their package on a worker (pictures still to decode and hash):
// the main loop keeps turning, changes made meanwhile are saved by the next save, a quit flush
// during such a save writes everything, and a failed one leaves the old package and is reported
// once.

#include "model/DocumentPackage.hpp"
#include "model/ProjectStorage.hpp"
#include "model/StrictBase64.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"
#include "DocumentEnvironment.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <thread>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class WorkerSaveTest : public ::testing::Test {
protected:

    // A frame holding a picture of `bytes` random bytes (3 MB makes a 4 MB data URL).
    static FrameModel pictureFrame(const std::string& id, unsigned seed, std::size_t bytes = 3u << 20) {
        std::mt19937_64 random(seed);
        std::string raw(bytes, '\0');
        for (std::size_t b = 0; b + 8 <= raw.size(); b += 8) {
            const auto r = random();
            std::memcpy(raw.data() + b, &r, 8);
        }
        FrameModel f;
        f.id = id;
        f.url = "https://example.com/" + id;
        f.label = id;
        f.w = 390;
        f.h = 844;
        f.isImage = true;
        f.extras["imgUrl"] = JSONValue("data:image/png;base64," + StrictBase64::encode(raw));
        return f;
    }

    // The project as it is on disk, read into a document of its own.
    static std::shared_ptr<VantoraDocument> onDisk(const fs::path& url) {
        auto doc = std::make_shared<VantoraDocument>();
        EXPECT_FALSE(doc->readFromURL(url, VantoraDocument::typeIdentifier));
        return doc;
    }
    static std::optional<double> xOnDisk(const fs::path& url, const std::string& id) {
        auto frame = onDisk(url)->workspace().frame(id);
        if (!frame) return std::nullopt;
        return frame->x;
    }
    static std::size_t picturesOnDisk(const fs::path& url) {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(url / "images", ec)) count += entry.is_regular_file();
        return count;
    }

    // A project with a window whose first save (two new pictures) goes to a worker; the worker
    // waits in its first file write until `release` is set.
    std::shared_ptr<VantoraDocument> projectSavingOnAWorker() {
        FileWrapper::setBeforeFileWriteForTesting([this] {
            while (!release.load()) std::this_thread::sleep_for(1ms);
        });
        auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
        doc->workspace().createFrame(pictureFrame("a", 1));
        doc->workspace().createFrame(pictureFrame("b", 2));
        doc->makeWindowControllers();
        doc->workspace().moveFrame("a", {10, 0});  // the first change with a window saves
        return doc;
    }

    // A project with two large pictures kept as one file at `url` (as an older version or an
    // export leaves it), opened from there with a window; its first save goes to a worker.
    std::shared_ptr<VantoraDocument> projectOpenedFromOneFile(const fs::path& url) {
        auto source = std::make_shared<VantoraDocument>();
        source->workspace().createFrame(pictureFrame("a", 1));
        source->workspace().createFrame(pictureFrame("b", 2));
        FrameModel plain;
        plain.id = "plain";
        plain.url = "https://example.com/plain";
        plain.w = 390;
        plain.h = 844;
        source->workspace().createFrame(plain);
        test::writeFile(url, source->dataOfType(VantoraDocument::typeIdentifier).value());
        auto doc = std::make_shared<VantoraDocument>();
        doc->setFileURL(url);
        EXPECT_FALSE(doc->readFromURL(url, VantoraDocument::typeIdentifier));
        doc->makeWindowControllers();
        return doc;
    }
    // Every file below `folder` by its path inside it, with its bytes.
    static std::map<std::string, std::string> filesBelow(const fs::path& folder) {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = test::readFile(entry.path());
        }
        return files;
    }

    // Waits for the running save to end (its completion comes through the main loop from a
    // worker, or through the clock).
    bool saved(const std::shared_ptr<VantoraDocument>& doc) {
        return test::runMainLoopUntil([&] {
            clock.runDue();
            return !doc->isSaving();
        });
    }

    test::DocumentEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    VirtualClock clock;
    ScopedClock scoped{clock};
    std::vector<std::string>& presented = env.presented;
    std::atomic<bool> release{false};
};

} // namespace

TEST_F(WorkerSaveTest, AChangeMadeWhileAWorkerSaveRunsIsSavedByTheNextSave) {
    auto doc = projectSavingOnAWorker();
    const fs::path url = *doc->fileURL();
    ASSERT_TRUE(doc->hasWorkerWriteInFlight());
    EXPECT_TRUE(doc->isSaving());
    // The main thread is free: the store takes a change while the worker writes.
    doc->workspace().moveFrame("a", {20, 0});
    release = true;
    ASSERT_TRUE(saved(doc));
    EXPECT_TRUE(presented.empty());
    EXPECT_EQ(xOnDisk(url, "a"), 10.0) << "the save wrote the project as it was when it began";
    EXPECT_EQ(picturesOnDisk(url), 2u);
    EXPECT_TRUE(doc->isDocumentEdited()) << "the change made meanwhile is still to be saved";

    clock.advance(3s);  // autosave: the pictures are known now, so this one runs here
    ASSERT_TRUE(saved(doc));
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(xOnDisk(url, "a"), 20.0);
    EXPECT_TRUE(presented.empty());
}

TEST_F(WorkerSaveTest, AQuitFlushDuringAWorkerSaveWritesEveryChange) {
    auto doc = projectSavingOnAWorker();
    const fs::path url = *doc->fileURL();
    ASSERT_TRUE(doc->hasWorkerWriteInFlight());
    doc->workspace().moveFrame("b", {30, 0});
    std::thread releaser([this] {
        std::this_thread::sleep_for(20ms);
        release = true;
    });
    const auto failures = DocumentController::shared().flushAllDocuments();
    releaser.join();
    EXPECT_TRUE(failures.empty());
    EXPECT_FALSE(doc->hasWorkerWriteInFlight());
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(xOnDisk(url, "a"), 10.0);
    EXPECT_EQ(xOnDisk(url, "b"), 30.0);
    // The worker save's own completion comes later and changes nothing.
    ASSERT_TRUE(saved(doc));
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_TRUE(presented.empty());
}

TEST_F(WorkerSaveTest, AFailedWorkerSaveLeavesTheOldPackageReadableAndIsReportedOnce) {
    auto doc = std::static_pointer_cast<VantoraDocument>(DocumentController::shared().openUntitledDocument(false));
    doc->makeWindowControllers();
    doc->workspace().createFrame(pictureFrame("small", 3, 4096));  // first save, on this thread
    ASSERT_TRUE(saved(doc));
    const fs::path url = *doc->fileURL();
    ASSERT_EQ(picturesOnDisk(url), 1u);

    doc->workspace().createFrame(pictureFrame("a", 1));
    doc->workspace().createFrame(pictureFrame("b", 2));
    FileWrapper::setWriteFaultAfterForTesting(1);  // one picture written, then the disk fails
    clock.advance(3s);
    ASSERT_TRUE(doc->hasWorkerWriteInFlight());
    ASSERT_TRUE(saved(doc));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_TRUE(doc->isDocumentEdited());
    auto old = onDisk(url);
    EXPECT_EQ(old->workspace().frames().size(), 1u) << "the package on disk is the one before";

    // Failing again is not reported again.
    doc->workspace().moveFrame("a", {5, 0});
    clock.advance(3s);
    ASSERT_TRUE(saved(doc));
    EXPECT_EQ(presented.size(), 1u);

    // Once the disk works, the next save writes everything.
    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    doc->workspace().moveFrame("a", {6, 0});
    clock.advance(3s);
    ASSERT_TRUE(saved(doc));
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(onDisk(url)->workspace().frames().size(), 3u);
    EXPECT_EQ(xOnDisk(url, "a"), 6.0);
    EXPECT_EQ(picturesOnDisk(url), 3u);
    EXPECT_EQ(presented.size(), 1u);
}

// The first save of a project opened from one file writes each picture as soon as it is
// decoded and hashed; the package it leaves is byte for byte the one the plain write makes.
TEST_F(WorkerSaveTest, AFirstSaveFromOneFileWritesTheSamePackageAsThePlainWrite) {
    const fs::path url = tmp.path() / "Single.vantora";
    auto doc = projectOpenedFromOneFile(url);
    doc->workspace().moveFrame("a", {10, 0});
    clock.advance(3s);
    ASSERT_TRUE(doc->hasWorkerWriteInFlight());
    ASSERT_TRUE(saved(doc));
    EXPECT_TRUE(presented.empty());
    EXPECT_FALSE(doc->isDocumentEdited());
    ASSERT_TRUE(fs::is_directory(url));
    const fs::path reference = tmp.path() / "Reference.vantora";
    ASSERT_TRUE((*DocumentPackage::wrapper(doc->payload(), nullptr))->write(reference));
    const auto written = filesBelow(url);
    EXPECT_EQ(written.size(), 3u);
    EXPECT_TRUE(written == filesBelow(reference)) << "the same files with the same bytes";
    EXPECT_FALSE(fs::exists(tmp.path() / ".Single.vantora.new"));
    EXPECT_EQ(xOnDisk(url, "a"), 10.0);
}

TEST_F(WorkerSaveTest, AFailedPictureWriteInAFirstSaveFromOneFileLeavesTheFileAndIsReportedOnce) {
    const fs::path url = tmp.path() / "Single.vantora";
    auto doc = projectOpenedFromOneFile(url);
    const std::string before = test::readFile(url);
    FileWrapper::setWriteFaultAfterForTesting(1);  // one picture written, then the disk fails
    doc->workspace().moveFrame("a", {10, 0});
    clock.advance(3s);
    ASSERT_TRUE(doc->hasWorkerWriteInFlight());
    ASSERT_TRUE(saved(doc));
    ASSERT_EQ(presented.size(), 1u);
    EXPECT_NE(presented[0].find("simulated failure while writing"), std::string::npos) << presented[0];
    EXPECT_TRUE(doc->isDocumentEdited());
    ASSERT_TRUE(fs::is_regular_file(url));
    EXPECT_EQ(test::readFile(url), before) << "the project as one file is untouched";
    EXPECT_EQ(onDisk(url)->workspace().frames().size(), 3u);
    EXPECT_FALSE(fs::exists(tmp.path() / ".Single.vantora.new")) << "the folder being built is gone";

    doc->workspace().moveFrame("a", {11, 0});  // failing again is not reported again
    clock.advance(3s);
    ASSERT_TRUE(saved(doc));
    EXPECT_EQ(presented.size(), 1u);

    FileWrapper::setWriteFaultAfterForTesting(std::nullopt);
    doc->workspace().moveFrame("a", {12, 0});
    clock.advance(3s);
    ASSERT_TRUE(saved(doc));
    EXPECT_FALSE(doc->isDocumentEdited());
    ASSERT_TRUE(fs::is_directory(url));
    EXPECT_EQ(xOnDisk(url, "a"), 12.0);
    EXPECT_EQ(picturesOnDisk(url), 2u);
    EXPECT_EQ(presented.size(), 1u);
}

// kill -9 at random moments while a project with pictures is being saved, over and over: every
// time, the project on disk must open, and hold one whole generation (the name and every
// picture of the same save), never a mix and never something unreadable.
//
// A child process saves generation after generation the way the document does (the package
// node of the last read, changed in place, written incrementally); the parent kills it after a
// random delay and checks what is left. The CI size (VANTORA_KILL_TRIALS, default 40, and
// VANTORA_KILL_PICTURES_MB, default 4) takes a few seconds; the full trial of 100 MB of
// pictures is the same test with larger values.

#include "model/DocumentPackage.hpp"
#include "model/ProjectStorage.hpp"
#include "model/StrictBase64.hpp"
#include "platform/FileWrapper.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <random>
#include <atomic>
#include <thread>
#include <fcntl.h>
#include <sys/stat.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

constexpr int pictureCount = 12;
constexpr int picturesChangedPerSave = 4;

long envNumber(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end && *end == '\0' && value > 0) ? value : fallback;
}

// Picture `index` as generation `generation` saved it: a picture keeps its bytes for a few
// generations, so each save rewrites some files and leaves the others alone.
std::string pictureBytes(long generation, int index, std::size_t size) {
    const long version = (generation + index) / (pictureCount / picturesChangedPerSave);
    std::string bytes(size, '\0');
    std::mt19937_64 random(static_cast<std::uint64_t>(version) * 1000 + static_cast<std::uint64_t>(index));
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        const std::uint64_t word = random();
        std::memcpy(bytes.data() + i, &word, 8);
    }
    return bytes;
}

std::string pictureURL(long generation, int index, std::size_t size) {
    return "data:image/png;base64," + StrictBase64::encode(pictureBytes(generation, index, size));
}

DocumentPayload generationPayload(long generation, std::size_t pictureSize) {
    std::string json = R"({"version":2,"name":"Generation )" + std::to_string(generation) +
                       R"(","frames":[)";
    for (int i = 0; i < pictureCount; ++i) {
        if (i) json += ",";
        json += R"({"id":"f)" + std::to_string(i) + R"(","url":"image://f)" + std::to_string(i) +
                R"(","label":"Picture","x":0,"y":0,"w":100,"h":100,"isImage":true,"imgUrl":")" +
                pictureURL(generation, i, pictureSize) + R"("})";
    }
    json += R"(],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1})";
    auto payload = DocumentPayload::decode(json);
    if (!payload.ok()) std::abort();
    return payload.value();
}

bool save(const fs::path& path, long generation, std::size_t pictureSize, std::shared_ptr<FileWrapper>& tree) {
    auto wrapper = DocumentPackage::wrapper(generationPayload(generation, pictureSize), tree);
    if (!wrapper.ok()) return false;
    tree = wrapper.value();
    return tree->write(path);
}

// What is on disk: the generation it holds, -1 when unreadable, -2 when mixed.
long generationOnDisk(const fs::path& path, std::size_t pictureSize) {
    auto tree = FileWrapper::read(path);
    if (!tree) return -1;
    auto read = DocumentPackage::read(tree);
    auto* result = std::get_if<DocumentPackage::ReadResult>(&read);
    if (!result) return -1;
    const std::string prefix = "Generation ";
    if (result->payload.name.rfind(prefix, 0) != 0) return -1;
    const long generation = std::strtol(result->payload.name.c_str() + prefix.size(), nullptr, 10);
    if (static_cast<int>(result->payload.frames.size()) != pictureCount) return -2;
    for (int i = 0; i < pictureCount; ++i) {
        const auto* url = result->payload.frames[static_cast<std::size_t>(i)].find("imgUrl");
        if (!url || !url->asString() || *url->asString() != pictureURL(generation, i, pictureSize)) return -2;
    }
    return generation;
}

} // namespace

TEST(KillDuringSave, EveryKillLeavesOneWholeGenerationOnDisk) {
    const long trials = envNumber("VANTORA_KILL_TRIALS", 40);
    const std::size_t pictureSize =
        static_cast<std::size_t>(envNumber("VANTORA_KILL_PICTURES_MB", 4)) * 1024 * 1024 / pictureCount / 8 * 8;
    test::TemporaryFolder tmp;
    const fs::path project = tmp.path() / "Pictures.vantora";
    std::shared_ptr<FileWrapper> tree;
    ASSERT_TRUE(save(project, 0, pictureSize, tree));
    // How long one save takes here, so the kills land inside saves.
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(save(project, 1, pictureSize, tree));
    const auto saveTime = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
    ASSERT_EQ(generationOnDisk(project, pictureSize), 1);

    std::mt19937 random(20261214);
    std::uniform_int_distribution<long> delay(0, std::max<long>(1000, saveTime.count() * 3));
    long generation = 1, advanced = 0, mixed = 0, unreadable = 0;
    // One kill of a saving child after `wait` microseconds.
    auto killAfter = [&](long trial, long wait) {
        const long from = generation;
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Save the following generations, from what is on disk, until killed.
            auto childTree = FileWrapper::read(project);
            for (long next = from + 1;; ++next) {
                auto wrapper = DocumentPackage::wrapper(generationPayload(next, pictureSize),
                                                        childTree && childTree->isDirectory() ? childTree : nullptr);
                if (!wrapper.ok()) ::_exit(2);
                childTree = wrapper.value();
                if (!childTree->write(project)) ::_exit(3);
            }
        }
        ::usleep(static_cast<useconds_t>(wait));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the saving child stopped by itself, status " << status;
        generation = generationOnDisk(project, pictureSize);
        if (generation == -1) ++unreadable;
        if (generation == -2) ++mixed;
        ASSERT_GE(generation, from) << "trial " << trial << ": " << (generation == -1 ? "unreadable" : "mixed");
        if (generation > from) ++advanced;
    };
    for (long trial = 0; trial < trials; ++trial) {
        killAfter(trial, delay(random));
        if (::testing::Test::HasFatalFailure()) return;
    }
    // On a busy machine the child may not finish one save within three measured save times in
    // any trial: wait longer and longer (within a minute in all) until a kill comes after one.
    long wait = std::max<long>(1000, saveTime.count() * 3);
    for (long extra = 0; advanced == 0 && extra < 8; ++extra) {
        wait *= 2;
        killAfter(trials + extra, std::min<long>(wait, 20'000'000));
        if (::testing::Test::HasFatalFailure()) return;
    }
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(unreadable, 0);
    // Most kills hit a save in progress or after one; some trials show the disk moved on.
    EXPECT_GT(advanced, 0) << "no kill ever came after a finished save";
    RecordProperty("trials", static_cast<int>(trials));
    RecordProperty("advanced", static_cast<int>(advanced));
}

namespace {

// Sets a folder's times an hour back, as if an earlier run had made it.
void ageByAnHour(const fs::path& path) {
    struct timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

// A first save killed with SIGKILL half-way leaves the hidden folder it was building; listing the
// projects folder removes it, but never the folder of a save still running (in another process
// or in this one), however old that folder looks.
TEST(KillDuringSave, TheFolderOfAKilledFirstSaveGoesWhenTheProjectsFolderIsListed) {
    test::TemporaryFolder tmp;
    const fs::path project = tmp.path() / "First.vantora";
    const fs::path building = tmp.path() / ".First.vantora.new";
    const std::size_t pictureSize = 64 * 1024;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Save once; stop for good before the third file (killed there).
        int files = 0;
        FileWrapper::setBeforeFileWriteForTesting([&] {
            if (++files < 3) return;
            (void)!::write(ready[1], "x", 1);
            for (;;) ::pause();
        });
        std::shared_ptr<FileWrapper> tree;
        save(project, 1, pictureSize, tree);
        ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the saving child never got half-way";
    ::close(ready[0]);
    ASSERT_TRUE(fs::is_directory(building));
    ageByAnHour(building);
    EXPECT_TRUE(ProjectStorage::listProjectItems(tmp.path()).empty());
    EXPECT_TRUE(fs::is_directory(building)) << "the folder of a save in progress stays";

    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(fs::is_directory(building)) << "killed half-way";
    EXPECT_TRUE(ProjectStorage::listProjectItems(tmp.path()).empty());
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{}) << "nothing is left of the killed save";

    // A save of this process that is still building its folder keeps it, and then finishes.
    std::atomic<bool> halfWay{false}, go{false};
    FileWrapper::setBeforeFileWriteForTesting([&] {
        halfWay = true;
        while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    std::atomic<bool> saved{false};
    std::thread saving([&] {
        std::shared_ptr<FileWrapper> tree;
        saved = save(project, 2, pictureSize, tree);
    });
    while (!halfWay) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ageByAnHour(building);
    EXPECT_TRUE(ProjectStorage::listProjectItems(tmp.path()).empty());
    EXPECT_TRUE(fs::is_directory(building));
    go = true;
    saving.join();
    FileWrapper::setBeforeFileWriteForTesting(nullptr);
    ASSERT_TRUE(saved);
    EXPECT_EQ(generationOnDisk(project, pictureSize), 2);
    EXPECT_EQ(ProjectStorage::listProjectItems(tmp.path()).size(), 1u);
    EXPECT_EQ(namesIn(tmp.path()), std::vector<std::string>{"First.vantora"});
}

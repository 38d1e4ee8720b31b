/*
 * Checks how EvidenceStore places, protects, prunes and deletes its folders, against real files in
 * a temporary folder. The fixture redirects the support and data homes there, so the store's
 * static functions resolve to paths the test owns. Tests set modes and modification times by hand,
 * call the store, then list what is left. The removal test also drops root's privileges in a child
 * process, since root would otherwise get past the modes it depends on.
 */
#include "agents/EvidenceStore.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <glib.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// The overrides are built from tmp's path, so tmp has to stay the first member.
class EvidenceStoreTest : public ::testing::Test {
protected:
    test::TemporaryFolder tmp;
    test::EnvOverride support{"VANTORA_SUPPORT_DIR", (tmp.path() / "support").string()};
    test::EnvOverride data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
};

// Keeps only the nine permission bits. A failed stat leaves the struct zeroed, so a missing path
// reads as mode 0. Links are followed.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The time is set after the write, which would otherwise reset it. Only the file is dated; its
// folder keeps the time at which the entry was created.
void touch(const fs::path& file, fs::file_time_type time) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, "x");
    fs::last_write_time(file, time);
}

// Runs `work` with the permissions of an ordinary owner: as root (CI) in a child process without
// the capabilities that let root ignore a folder's modes. Returns work's result.
bool asOrdinaryOwner(const std::function<bool()>& work) {
    // In the forked case only files on disk and the returned bool reach the caller; variables that
    // work changes stay in the child.
    if (::geteuid() != 0) return work();
    pid_t child = ::fork();
    if (child == 0) {
        // Version 3 capability sets are 64 bits wide and passed as two 32-bit halves, hence the
        // array of two. Zeroed data clears the effective, permitted and inheritable sets, and pid
        // 0 means the calling thread.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        // Exit code 2 is a failed setup, which the parent reports as false just like a false
        // result. _exit skips the exit handlers and stream flushing inherited from the test
        // runner.
        if (::syscall(SYS_capset, &header, data) != 0) ::_exit(2);
        ::_exit(work() ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal also counts as false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

TEST_F(EvidenceStoreTest, ReadOnlyFoldersAreRemovedAndLinksAreNotFollowed) {
    // The connector's copy of the user's sources: read-only folders and files.
    auto run = tmp.path() / "support/Connector/RUN";
    auto source = run / "jobs/JOB/source";
    auto outside = tmp.path() / "outside";
    for (const auto& folder : {source / "src", source / "empty", outside}) fs::create_directories(folder);
    test::writeFile(source / "src/site.css", "h1 {}\n");
    test::writeFile(source / "index.html", "<h1></h1>\n");
    test::writeFile(outside / "keep.txt", "keep\n");
    ::chmod(outside.c_str(), 0500);
    fs::create_directory_symlink(outside, source / "link");
    for (const auto& file : {source / "src/site.css", source / "index.html"}) ::chmod(file.c_str(), 0400);
    // Deleting an entry needs write permission on its folder, not on the file, so 0500 is what
    // blocks removal. The files and the link must be in place before this. The empty folder then
    // loses every bit, so its owner cannot even list it.
    for (const auto& folder : {source / "src", source / "empty", source}) ::chmod(folder.c_str(), 0500);
    ::chmod((source / "empty").c_str(), 0);

    ASSERT_TRUE(fs::exists(source / "src/site.css"));
    // Before: the standard removal leaves the copy behind for its owner.
    EXPECT_FALSE(asOrdinaryOwner([&] {
        // The error_code overload reports the expected permission failure without throwing.
        std::error_code ec;
        fs::remove_all(run, ec);
        return !fs::exists(run);
    }));
    ASSERT_TRUE(fs::exists(source / "src/site.css"));
    EXPECT_TRUE(asOrdinaryOwner([&] {
        EvidenceStore::removeFolder(run);
        // symlink_status looks at the entry itself, so even a dangling link at this path would
        // count as still there.
        return !fs::exists(fs::symlink_status(run));
    }));
    EXPECT_FALSE(fs::exists(run));
    EXPECT_TRUE(fs::exists(outside / "keep.txt")) << "the link was removed, not followed";
    // Removal has to get past read-only modes inside the run; the unchanged 0500 shows that this
    // did not reach through the link.
    EXPECT_EQ(modeOf(outside), 0500u);
    ::chmod(outside.c_str(), 0700);

    // Removing what is not there, or a file, never fails.
    EvidenceStore::removeFolder(run);
    test::writeFile(tmp.path() / "file", "x");
    EvidenceStore::removeFolder(tmp.path() / "file");
    EXPECT_FALSE(fs::exists(tmp.path() / "file"));
}

TEST_F(EvidenceStoreTest, FoldersComeFromTheOverrideAndArePrivate) {
    EXPECT_EQ(EvidenceStore::connectorDirectory(), tmp.path() / "support/Connector");
    EXPECT_EQ(EvidenceStore::runsDirectory(), tmp.path() / "support/OrvexRuns");
    EXPECT_EQ(EvidenceStore::sampleDirectory(), tmp.path() / "support/OrvexDemo");
    auto run = EvidenceStore::newRunDirectory();
    EXPECT_EQ(run.parent_path(), EvidenceStore::runsDirectory());
    EXPECT_EQ(run.filename().string().size(), 36u);
    EXPECT_EQ(modeOf(run), 0700u);
    EXPECT_EQ(modeOf(EvidenceStore::baseDirectory()), 0700u);
    // The mode given by create_directories depends on the umask, so 0755 is then set outright.
    fs::create_directories(tmp.path() / "wide");
    ::chmod((tmp.path() / "wide").c_str(), 0755);
    EvidenceStore::privateDirectory(tmp.path() / "wide");
    EXPECT_EQ(modeOf(tmp.path() / "wide"), 0700u) << "an existing folder is tightened";
    test::EnvOverride empty("VANTORA_SUPPORT_DIR", "");
    // The base now falls back to the fixture's XDG_DATA_HOME instead of the support folder used
    // above.
    EXPECT_EQ(EvidenceStore::baseDirectory(), tmp.path() / "data/Vantora Studio");
}

TEST_F(EvidenceStoreTest, PruningKeepsTheNewestAndDropsTheOld) {
    auto folder = tmp.path() / "runs";
    auto now = fs::file_time_type::clock::now();
    // run0 is the newest and run4 is four minutes old, so a limit of three keeps run0, run1 and
    // run2.
    for (int i = 0; i < 5; ++i) touch(folder / ("run" + std::to_string(i)), now - std::chrono::minutes(i));
    touch(folder / "ancient", now - std::chrono::hours(24 * 31));
    // Far past the age limit, yet expected to stay: pruning passes over this dot entry.
    touch(folder / ".hidden", now - std::chrono::hours(24 * 400));
    EvidenceStore::prune(folder, 3, 2'592'000, now);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    // directory_iterator gives no fixed order, so the names are sorted before comparing.
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".hidden", "run0", "run1", "run2"}));
}

TEST_F(EvidenceStoreTest, ClearingAndTheLaunchCleanUpSpareOnlyTheGivenConnectorFolder) {
    auto connector = EvidenceStore::connectorDirectory();
    // The comma operator creates the folder first and then yields the path of the file to write in
    // it.
    for (const char* name : {"A", "B", ".hidden"}) test::writeFile((fs::create_directories(connector / name), connector / name / "f"), "x");
    test::writeFile((fs::create_directories(EvidenceStore::runsDirectory() / "R"), EvidenceStore::runsDirectory() / "R/f"), "x");
    // The trailing slash gives the path an empty last component; it must still be recognised as
    // folder A.
    EvidenceStore::migrateAndClean(connector / "A/");
    EXPECT_TRUE(fs::exists(connector / "A"));
    EXPECT_FALSE(fs::exists(connector / "B"));
    EXPECT_FALSE(fs::exists(connector / ".hidden"));
    EXPECT_TRUE(fs::exists(EvidenceStore::runsDirectory() / "R")) << "recent runs stay at launch";
    EXPECT_GT(EvidenceStore::diskUsage(), 0);
    // With no folder to spare, A goes too, and so do the recent runs that the launch clean-up
    // kept.
    EvidenceStore::clearAll(std::nullopt);
    EXPECT_FALSE(fs::exists(connector / "A"));
    EXPECT_FALSE(fs::exists(EvidenceStore::runsDirectory()));
    EXPECT_EQ(EvidenceStore::diskUsage(), 0);
}

TEST_F(EvidenceStoreTest, AFolderAtTheOldPlaceIsLeftToWhoeverOwnsIt) {
    // There is no earlier layout on this system; a "Vantora" folder in the data home may belong
    // to another program, so the launch clean-up neither moves nor deletes it.
    auto other = tmp.path() / "data/Vantora";
    test::writeFile((fs::create_directories(other / "OrvexRuns/OLD"), other / "OrvexRuns/OLD/shot.png"), "png");
    EvidenceStore::migrateAndClean(std::nullopt);
    EXPECT_EQ(test::readFile(other / "OrvexRuns/OLD/shot.png"), "png");
    EXPECT_FALSE(fs::exists(EvidenceStore::runsDirectory() / "OLD"));
}

TEST_F(EvidenceStoreTest, TwentyFiveRunsLeaveTwentyOneAfterANewRun) {
    auto runs = EvidenceStore::runsDirectory();
    auto now = fs::file_time_type::clock::now();
    // RUN-100 is the newest and RUN-124, 24 minutes older, the oldest. The numbers all have three
    // digits, so sorting by name also sorts from newest to oldest.
    for (int i = 0; i < 25; ++i) {
        auto run = runs / ("RUN-" + std::to_string(100 + i));
        fs::create_directories(run);
        fs::last_write_time(run, now - std::chrono::minutes(i));
    }
    test::writeFile(runs / ".keep", "");
    // No prune is called here: creating a run does the pruning. Of 25 runs 20 stay, and the new
    // one and .keep make 22 entries.
    auto fresh = EvidenceStore::newRunDirectory();
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(runs)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    ASSERT_EQ(left.size(), 22u) << "20 earlier runs, the new one and the hidden file";
    std::vector<std::string> kept;
    for (const auto& name : left) {
        if (name.rfind("RUN-", 0) == 0) kept.push_back(name);
    }
    ASSERT_EQ(kept.size(), 20u);
    EXPECT_EQ(kept.front(), "RUN-100");
    EXPECT_EQ(kept.back(), "RUN-119") << "the five oldest went";
    EXPECT_TRUE(std::count(left.begin(), left.end(), ".keep"));
    EXPECT_TRUE(std::count(left.begin(), left.end(), fresh.filename().string()));
}

TEST_F(EvidenceStoreTest, AnOldRunGoesEvenWhenFewAreKept) {
    auto runs = EvidenceStore::runsDirectory();
    auto now = fs::file_time_type::clock::now();
    touch(runs / "old/f", now);
    // Dated after the file inside is made, since adding an entry updates the folder's time. The
    // file itself is new, so the age must come from the folder: 31 days is 2,678,400 seconds, over
    // the limit of 2,592,000.
    fs::last_write_time(runs / "old", now - std::chrono::hours(24 * 31));
    touch(runs / "thirty/f", now);
    // Exactly at the limit, because prune gets this same now; only a greater age removes a run.
    fs::last_write_time(runs / "thirty", now - std::chrono::seconds(2'592'000));
    touch(runs / "loose-file", now);
    EvidenceStore::prune(runs, 20, 2'592'000, now);
    EXPECT_FALSE(fs::exists(runs / "old"));
    EXPECT_TRUE(fs::exists(runs / "thirty")) << "exactly 30 days old stays";
    EXPECT_TRUE(fs::exists(runs / "loose-file"));
}

TEST_F(EvidenceStoreTest, UnderATestHostTheBaseIsInTheTemporaryFolderAndLaunchDoesNothing) {
    test::EnvOverride host("XCTestConfigurationFilePath", "");
    auto leftover = EvidenceStore::connectorDirectory() / "LEFT";
    fs::create_directories(leftover);
    // Elsewhere this call deletes connector folders it is not told to spare; with the host
    // variable present it leaves them.
    EvidenceStore::migrateAndClean(std::nullopt);
    EXPECT_TRUE(fs::exists(leftover));
    test::EnvOverride unset("VANTORA_SUPPORT_DIR", std::nullopt);
    EXPECT_EQ(EvidenceStore::baseDirectory(), fs::path(g_get_tmp_dir()) / "VantoraTests-Support");
}

#include "agents/EvidenceStore.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

class EvidenceStoreTest : public ::testing::Test {
protected:
    test::TemporaryFolder tmp;
    test::EnvOverride support{"VANTORA_SUPPORT_DIR", (tmp.path() / "support").string()};
    test::EnvOverride data{"XDG_DATA_HOME", (tmp.path() / "data").string()};
};

mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

void touch(const fs::path& file, fs::file_time_type time) {
    fs::create_directories(file.parent_path());
    test::writeFile(file, "x");
    fs::last_write_time(file, time);
}

} // namespace

TEST_F(EvidenceStoreTest, FoldersComeFromTheOverrideAndArePrivate) {
    EXPECT_EQ(EvidenceStore::connectorDirectory(), tmp.path() / "support/Connector");
    EXPECT_EQ(EvidenceStore::runsDirectory(), tmp.path() / "support/OrvexRuns");
    EXPECT_EQ(EvidenceStore::sampleDirectory(), tmp.path() / "support/OrvexDemo");
    auto run = EvidenceStore::newRunDirectory();
    EXPECT_EQ(run.parent_path(), EvidenceStore::runsDirectory());
    EXPECT_EQ(run.filename().string().size(), 36u);
    EXPECT_EQ(modeOf(run), 0700u);
    EXPECT_EQ(modeOf(EvidenceStore::baseDirectory()), 0700u);
    fs::create_directories(tmp.path() / "wide");
    ::chmod((tmp.path() / "wide").c_str(), 0755);
    EvidenceStore::privateDirectory(tmp.path() / "wide");
    EXPECT_EQ(modeOf(tmp.path() / "wide"), 0700u) << "an existing folder is tightened";
    test::EnvOverride empty("VANTORA_SUPPORT_DIR", "");
    EXPECT_EQ(EvidenceStore::baseDirectory(), tmp.path() / "data/Vantora Studio");
}

TEST_F(EvidenceStoreTest, PruningKeepsTheNewestAndDropsTheOld) {
    auto folder = tmp.path() / "runs";
    auto now = fs::file_time_type::clock::now();
    for (int i = 0; i < 5; ++i) touch(folder / ("run" + std::to_string(i)), now - std::chrono::minutes(i));
    touch(folder / "ancient", now - std::chrono::hours(24 * 31));
    touch(folder / ".hidden", now - std::chrono::hours(24 * 400));
    EvidenceStore::prune(folder, 3, 2'592'000, now);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(folder)) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{".hidden", "run0", "run1", "run2"}));
}

TEST_F(EvidenceStoreTest, ClearingAndTheLaunchCleanUpSpareOnlyTheGivenConnectorFolder) {
    auto connector = EvidenceStore::connectorDirectory();
    for (const char* name : {"A", "B", ".hidden"}) test::writeFile((fs::create_directories(connector / name), connector / name / "f"), "x");
    test::writeFile((fs::create_directories(EvidenceStore::runsDirectory() / "R"), EvidenceStore::runsDirectory() / "R/f"), "x");
    EvidenceStore::migrateAndClean(connector / "A/");
    EXPECT_TRUE(fs::exists(connector / "A"));
    EXPECT_FALSE(fs::exists(connector / "B"));
    EXPECT_FALSE(fs::exists(connector / ".hidden"));
    EXPECT_TRUE(fs::exists(EvidenceStore::runsDirectory() / "R")) << "recent runs stay at launch";
    EXPECT_GT(EvidenceStore::diskUsage(), 0);
    EvidenceStore::clearAll(std::nullopt);
    EXPECT_FALSE(fs::exists(connector / "A"));
    EXPECT_FALSE(fs::exists(EvidenceStore::runsDirectory()));
    EXPECT_EQ(EvidenceStore::diskUsage(), 0);
}

TEST_F(EvidenceStoreTest, TheLegacyFolderIsMovedAtLaunch) {
    auto legacy = tmp.path() / "data/Vantora";
    test::writeFile((fs::create_directories(legacy / "OrvexRuns/OLD"), legacy / "OrvexRuns/OLD/shot.png"), "png");
    EvidenceStore::migrateAndClean(std::nullopt);
    EXPECT_FALSE(fs::exists(legacy));
    EXPECT_EQ(test::readFile(EvidenceStore::runsDirectory() / "OLD/shot.png"), "png");
}

/*
 * Checks how a folder bookmark is turned back into a path after the folder has been renamed,
 * moved, deleted or replaced. Each test makes a real folder in a temporary directory, bookmarks
 * it, changes the disk and then resolves the bookmark together with a saved path. The result holds
 * the path to use and, when the bookmark was out of date, a new bookmark to store. When the
 * bookmark leads nowhere, the saved path comes back unchanged.
 */
#include "model/ProjectStorage.hpp"
#include "model/SecurityScopedAccess.hpp"
#include "platform/Log.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace vantora;
namespace fs = std::filesystem;

namespace {
// Collects log records as "category message" while it is in scope. The sink holds a pointer to
// this object, so the destructor must remove it before lines goes away.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        Log::setSink([this](const LogRecord& r) { lines.push_back(r.category + " " + r.message); });
    }
    ~LogCapture() { Log::setSink(nullptr); }
};
} // namespace

TEST(SecurityScopedAccess, ABookmarkFollowsARenameOrMoveNearby) {
    test::TemporaryFolder tmp;
    const fs::path original = tmp.path() / "site";
    fs::create_directories(original / "src");
    auto bookmark = SecurityScopedAccess::makeBookmark(original);
    ASSERT_TRUE(bookmark);

    auto same = SecurityScopedAccess::resolve(bookmark, original.string());
    EXPECT_EQ(same.url.string(), realPath(original));
    EXPECT_FALSE(same.refreshedBookmark) << "not stale while the folder stays put";

    const fs::path renamed = tmp.path() / "site-renamed";
    fs::rename(original, renamed);
    // Uses the first bookmark with the old path on purpose: neither has been updated, yet the
    // renamed folder must be found.
    auto afterRename = SecurityScopedAccess::resolve(bookmark, original.string());
    EXPECT_EQ(afterRename.url.string(), realPath(renamed));
    ASSERT_TRUE(afterRename.refreshedBookmark);
    // The refreshed bookmark matches the new place, so resolving it asks for no further refresh.
    EXPECT_FALSE(SecurityScopedAccess::resolve(afterRename.refreshedBookmark, renamed.string()).refreshedBookmark);

    fs::create_directories(tmp.path() / "archive" / "2026");
    const fs::path moved = tmp.path() / "archive" / "2026" / "site";
    fs::rename(renamed, moved);
    // The first bookmark still works after two changes, a rename and then a move two levels down.
    EXPECT_EQ(SecurityScopedAccess::resolve(bookmark, original.string()).url.string(), realPath(moved));
}

TEST(SecurityScopedAccess, MissingOrBrokenBookmarksFallBackToTheSavedPath) {
    test::TemporaryFolder tmp;
    fs::create_directories(tmp.path() / "gone");
    auto bookmark = SecurityScopedAccess::makeBookmark(tmp.path() / "gone");
    fs::remove(tmp.path() / "gone");
    LogCapture log;
    auto deleted = SecurityScopedAccess::resolve(bookmark, "/saved/path");
    EXPECT_EQ(deleted.url, "/saved/path");
    EXPECT_FALSE(deleted.refreshedBookmark);
    EXPECT_EQ(SecurityScopedAccess::resolve(std::string("garbage"), "/saved").url, "/saved");
    EXPECT_EQ(SecurityScopedAccess::resolve(std::nullopt, "/saved").url, "/saved");
    // Three bookmarks were resolved but two lines are expected: the deleted folder and the garbage
    // text are logged, while having no bookmark at all is not treated as a failure.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"doc folder bookmark could not be resolved; using saved path",
                                                   "doc folder bookmark could not be resolved; using saved path"}));
    std::string error;
    EXPECT_FALSE(SecurityScopedAccess::makeBookmark(tmp.path() / "never", &error));
    // The folder's path must not reach the log, so the message carries a placeholder in its place.
    EXPECT_EQ(log.lines.back(), "doc folder bookmark creation failed: <private>");
}

TEST(SecurityScopedAccess, AFolderThatTookOverAGoneFoldersInodeIsNotTakenForIt) {
    test::TemporaryFolder tmp;
    fs::create_directories(tmp.path() / "newcomer");
    auto bookmark = SecurityScopedAccess::makeBookmark(tmp.path() / "newcomer");
    ASSERT_TRUE(bookmark);
    // The bookmark of a folder that was at "gone", whose inode number the newcomer now has: same
    // device and inode, born earlier.
    auto json = nlohmann::json::parse(bookmark->substr(std::string("vantora-bookmark:").size()));
    if (!json.contains("birth")) GTEST_SKIP() << "this file system keeps no birth times";
    // Makes the recorded birth earlier than the newcomer's real one, while the device and inode
    // still match. Matching on those two alone would wrongly return the newcomer.
    json["birth"] = json["birth"].get<std::uint64_t>() - 1'000'000'000u;
    // The recorded path must change as well, since the newcomer does exist at its own path and
    // could be found there.
    json["path"] = (fs::path(json["path"].get<std::string>()).parent_path() / "gone").string();
    LogCapture log;
    auto resolved = SecurityScopedAccess::resolve("vantora-bookmark:" + json.dump(), "/saved/path");
    EXPECT_EQ(resolved.url, "/saved/path");
    EXPECT_FALSE(resolved.refreshedBookmark);
    // The newcomer's own bookmark still finds it.
    EXPECT_EQ(SecurityScopedAccess::resolve(bookmark, "/saved").url.string(), realPath(tmp.path() / "newcomer"));
}

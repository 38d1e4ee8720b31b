/*
 * Works out where the app's support data lives, keeps those folders private and stops old runs
 * from piling up. Locations start at baseDirectory, which reads the environment on each call, so a
 * changed variable moves all three folders at once. A new run goes through newRunDirectory, which
 * prunes before it makes its own folder, while migrateAndClean does the same upkeep at launch.
 * Whole folders are deleted by removeFolder, which copes with read-only trees and does not follow
 * links.
 */
#include "agents/EvidenceStore.hpp"

#include "platform/Paths.hpp"
#include "platform/UUID.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdlib>
#include <sys/stat.h>
#include <vector>

namespace fs = std::filesystem;

namespace vantora {

namespace {

constexpr std::size_t keptRuns = 20;
// Thirty days: 2,592,000 / 86,400 seconds a day. A run is removed when it breaks either this limit
// or the count above.
constexpr double maxRunAgeSeconds = 2'592'000;

fs::path standardized(const fs::path& path) { return path.lexically_normal(); }

// Compares normalized text without asking the disk: "/a/./b/" equals "/a/b", but a link and its
// target differ. The size test keeps "/" from being stripped to nothing.
bool sameFolder(const fs::path& a, const fs::path& b) {
    auto left = standardized(a).string();
    auto right = standardized(b).string();
    while (left.size() > 1 && left.back() == '/') left.pop_back();
    while (right.size() > 1 && right.back() == '/') right.pop_back();
    return left == right;
}

// Sums the blocks really allocated, not the file lengths: st_blocks counts 512-byte units, so a
// file with 8 blocks adds 4,096 bytes. lstat keeps a link from being counted as its target. A
// missing folder gives 0, and an error midway gives the total so far.
std::int64_t allocatedSize(const fs::path& folder) {
    std::int64_t total = 0;
    std::error_code ec;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied, ec);
    if (ec) return 0;
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) != 0) continue;
        if (S_ISREG(info.st_mode)) total += static_cast<std::int64_t>(info.st_blocks) * 512;
    }
    return total;
}

} // namespace

fs::path EvidenceStore::baseDirectory() {
    if (const char* overridden = std::getenv("VANTORA_SUPPORT_DIR"); overridden && *overridden) return fs::path(overridden);
    if (std::getenv("XCTestConfigurationFilePath")) return fs::path(g_get_tmp_dir()) / "VantoraTests-Support";
    return Paths::applicationSupportDir();
}

fs::path EvidenceStore::runsDirectory() { return baseDirectory() / "OrvexRuns"; }
fs::path EvidenceStore::sampleDirectory() { return baseDirectory() / "OrvexDemo"; }
fs::path EvidenceStore::connectorDirectory() { return baseDirectory() / "Connector"; }

fs::path EvidenceStore::privateDirectory(const fs::path& folder) {
    // Each missing folder is made 0700 from the start, never widened and then narrowed.
    fs::path built;
    // Parents that already exist keep their mode: mkdir answers EEXIST for them, and only the last
    // folder gets the chmod below.
    for (const auto& part : folder) {
        built /= part;
        if (built == built.root_path() || built.empty()) continue;
        if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) {
            throw fs::filesystem_error("Could not create the folder", built, std::error_code(errno, std::generic_category()));
        }
    }
    std::error_code ec;
    // EEXIST also comes back when a plain file holds the name, so the result is checked here.
    if (!fs::is_directory(folder, ec)) {
        throw fs::filesystem_error("Not a folder", folder, std::make_error_code(std::errc::not_a_directory));
    }
    ::chmod(folder.c_str(), 0700);
    return folder;
}

fs::path EvidenceStore::newRunDirectory() {
    privateDirectory(runsDirectory());
    // Pruning comes first, so the new run is not a candidate; up to 20 old runs and the new one
    // can exist side by side.
    prune(runsDirectory(), keptRuns, maxRunAgeSeconds, fs::file_time_type::clock::now());
    return privateDirectory(runsDirectory() / newUppercaseUUID());
}

void EvidenceStore::removeFolder(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec))) {
        fs::remove(folder, ec);  // a file or a link itself
        return;
    }
    // Only folders need their write bit to have their entries removed; a folder is made
    // writable before it is listed, so read-only folders inside it can be listed too.
    std::vector<fs::path> pending{folder};
    while (!pending.empty()) {
        auto current = std::move(pending.back());
        pending.pop_back();
        struct stat info {};
        if (::lstat(current.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        // Adds the owner's three bits and keeps the rest: 0555 becomes 0755.
        if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(current.c_str(), (info.st_mode & 07777) | S_IRWXU);
        fs::directory_iterator listing(current, ec);
        if (ec) continue;
        for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            // is_directory follows links, so the link test is what keeps the walk, and its chmod,
            // inside this folder.
            if (it->is_directory(ec) && !it->is_symlink(ec)) pending.push_back(it->path());
        }
    }
    fs::remove_all(folder, ec);
}

void EvidenceStore::prune(const fs::path& folder, std::size_t keep, double maxAgeSeconds, fs::file_time_type now) {
    struct Entry {
        fs::path path;
        fs::file_time_type time;
    };
    std::vector<Entry> entries;
    std::error_code ec;
    fs::directory_iterator listing(folder, ec);
    if (ec) return;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return;
        auto name = it->path().filename().string();
        if (!name.empty() && name.front() == '.') continue;
        std::error_code timeError;
        auto time = fs::last_write_time(it->path(), timeError);
        entries.push_back({it->path(), timeError ? fs::file_time_type::min() : time});
    }
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.time > b.time; });
    // Newest first: with keep at 20, positions 0 to 19 survive unless too old, and position 20
    // onward goes whatever its age. An unreadable time was stored as the minimum, so that entry
    // sorts last and counts as too old.
    for (std::size_t position = 0; position < entries.size(); ++position) {
        const auto& entry = entries[position];
        bool tooOld = entry.time == fs::file_time_type::min() ||
                      std::chrono::duration<double>(now - entry.time).count() > maxAgeSeconds;
        if (position >= keep || tooOld) {
            removeFolder(entry.path);
        }
    }
}

void EvidenceStore::clearConnectorFolders(const std::optional<fs::path>& excludingConnector) {
    std::error_code ec;
    fs::directory_iterator listing(connectorDirectory(), ec);
    if (ec) return;
    // Paths are gathered before anything is deleted, because changing a folder during its listing
    // leaves it unspecified which entries still show up.
    std::vector<fs::path> doomed;
    for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (excludingConnector && sameFolder(it->path(), *excludingConnector)) continue;
        doomed.push_back(it->path());
    }
    for (const auto& path : doomed) removeFolder(path);
}

void EvidenceStore::migrateAndClean(const std::optional<fs::path>& excludingConnector) {
    if (std::getenv("XCTestConfigurationFilePath")) return;
    // Earlier versions kept their runs in a folder of another layout on another system; there is
    // none here, and a folder of that name may belong to another program, so nothing is moved.
    std::error_code ec;
    try {
        privateDirectory(baseDirectory());
    } catch (const fs::filesystem_error&) {
    }
    for (const auto& folder : {runsDirectory(), sampleDirectory()}) {
        // symlink_status does not follow a link, so a link in the folder's place is skipped and
        // its target keeps its mode.
        if (fs::is_directory(fs::symlink_status(folder, ec))) ::chmod(folder.c_str(), 0700);
    }
    prune(runsDirectory(), keptRuns, maxRunAgeSeconds, fs::file_time_type::clock::now());
    clearConnectorFolders(excludingConnector);
}

std::int64_t EvidenceStore::diskUsage() {
    return allocatedSize(runsDirectory()) + allocatedSize(sampleDirectory()) + allocatedSize(connectorDirectory());
}

void EvidenceStore::clearAll(const std::optional<fs::path>& excludingConnector) {
    removeFolder(runsDirectory());
    removeFolder(sampleDirectory());
    clearConnectorFolders(excludingConnector);
}

} // namespace vantora

#include "model/SecurityScopedAccess.hpp"

#include "model/ProjectStorage.hpp"
#include "platform/Log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace vantora {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view magic = "vantora-bookmark:";
// How far from the old place a moved folder is looked for.
constexpr int searchDepth = 3;
constexpr std::size_t searchBudget = 20'000;

struct Bookmark {
    std::string path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    // When the folder was made (nanoseconds), where the file system keeps it: an inode number is
    // reused once its folder is gone, so a new folder nearby may carry the old number.
    std::optional<std::uint64_t> birth;
};

// A folder's identity, without following a final link when `follow` is false.
struct Identity {
    std::uint64_t device = 0, inode = 0;
    std::optional<std::uint64_t> birth;
};
std::optional<Identity> folderIdentity(const fs::path& path, bool follow) {
    struct statx st {};
    const int flags = follow ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::statx(AT_FDCWD, path.c_str(), flags, STATX_TYPE | STATX_INO | STATX_BTIME, &st) != 0) return std::nullopt;
    if (!S_ISDIR(st.stx_mode)) return std::nullopt;
    Identity id{makedev(st.stx_dev_major, st.stx_dev_minor), st.stx_ino, std::nullopt};
    if (st.stx_mask & STATX_BTIME) {
        id.birth = static_cast<std::uint64_t>(st.stx_btime.tv_sec) * 1'000'000'000u + st.stx_btime.tv_nsec;
    }
    return id;
}

bool sameFolder(const Identity& id, const Bookmark& mark) {
    if (id.device != mark.device || id.inode != mark.inode) return false;
    return !mark.birth || !id.birth || *mark.birth == *id.birth;
}

std::optional<Bookmark> decode(const std::string& bytes) {
    if (bytes.compare(0, magic.size(), magic) != 0) return std::nullopt;
    auto json = nlohmann::json::parse(bytes.substr(magic.size()), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto path = json.find("path"), dev = json.find("dev"), ino = json.find("ino");
    if (path == json.end() || !path->is_string() || dev == json.end() || !dev->is_number_unsigned() ||
        ino == json.end() || !ino->is_number_unsigned())
        return std::nullopt;
    Bookmark mark{path->get<std::string>(), dev->get<std::uint64_t>(), ino->get<std::uint64_t>(), std::nullopt};
    // Bookmarks made before the birth time was kept have none.
    if (auto birth = json.find("birth"); birth != json.end() && birth->is_number_unsigned()) {
        mark.birth = birth->get<std::uint64_t>();
    }
    return mark;
}

bool matches(const fs::path& candidate, const Bookmark& mark) {
    auto id = folderIdentity(candidate, true);
    return id && sameFolder(*id, mark);
}

// Breadth-first search below `root` for the folder with the bookmark's inode, not following
// links, within a small depth and entry budget.
std::optional<fs::path> searchBelow(const fs::path& root, const Bookmark& mark, std::size_t& budget) {
    std::deque<std::pair<fs::path, int>> queue{{root, 0}};
    while (!queue.empty() && budget > 0) {
        auto [dir, depth] = queue.front();
        queue.pop_front();
        DIR* handle = ::opendir(dir.c_str());
        if (!handle) continue;
        while (dirent* entry = ::readdir(handle)) {
            if (budget == 0) break;
            --budget;
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            const fs::path child = dir / name;
            auto id = folderIdentity(child, false);
            if (!id) continue;
            if (sameFolder(*id, mark)) {
                ::closedir(handle);
                return child;
            }
            if (depth + 1 < searchDepth) queue.emplace_back(child, depth + 1);
        }
        ::closedir(handle);
    }
    return std::nullopt;
}

std::optional<fs::path> locate(const Bookmark& mark) {
    // Where it was: still there?
    if (matches(mark.path, mark)) return fs::path(mark.path);
    // Renamed or moved nearby: search from the nearest ancestors that still exist.
    std::size_t budget = searchBudget;
    fs::path ancestor = fs::path(mark.path).parent_path();
    for (int level = 0; level < 2 && !ancestor.empty(); ++level) {
        std::error_code ec;
        if (fs::is_directory(ancestor, ec)) {
            if (auto found = searchBelow(ancestor, mark, budget)) return found;
        }
        if (ancestor == ancestor.parent_path()) break;
        ancestor = ancestor.parent_path();
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> SecurityScopedAccess::makeBookmark(const fs::path& folder, std::string* error) {
    const std::string canonical = realPath(folder);
    auto id = folderIdentity(canonical, true);
    if (!id) {
        const std::string description = "The folder “" + folder.filename().string() + "” couldn’t be found.";
        Log::doc().error("folder bookmark creation failed: %{private}s", {description});
        if (error) *error = description;
        return std::nullopt;
    }
    nlohmann::json json = {{"path", canonical}, {"dev", id->device}, {"ino", id->inode}};
    if (id->birth) json["birth"] = *id->birth;
    return std::string(magic) + json.dump();
}

SecurityScopedAccess::Resolution SecurityScopedAccess::resolve(const std::optional<std::string>& bookmark,
                                                               const std::string& fallbackPath) {
    Resolution fallback{fs::path(fallbackPath), std::nullopt};
    if (!bookmark) return fallback;
    auto mark = decode(*bookmark);
    auto found = mark ? locate(*mark) : std::nullopt;
    if (!found) {
        Log::doc().error("folder bookmark could not be resolved; using saved path");
        return fallback;
    }
    if (found->string() == mark->path) return {*found, std::nullopt};
    // Found elsewhere: the bookmark is stale; make a new one for the new place.
    startAccessing(*found);
    auto refreshed = makeBookmark(*found);
    stopAccessing(*found);
    if (!refreshed) Log::doc().error("stale folder bookmark could not be refreshed");
    return {*found, refreshed};
}

} // namespace vantora

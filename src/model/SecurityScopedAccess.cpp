#include "model/SecurityScopedAccess.hpp"

#include "model/ProjectStorage.hpp"
#include "platform/Log.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <sys/stat.h>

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
};

std::optional<Bookmark> decode(const std::string& bytes) {
    if (bytes.compare(0, magic.size(), magic) != 0) return std::nullopt;
    auto json = nlohmann::json::parse(bytes.substr(magic.size()), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    auto path = json.find("path"), dev = json.find("dev"), ino = json.find("ino");
    if (path == json.end() || !path->is_string() || dev == json.end() || !dev->is_number_unsigned() ||
        ino == json.end() || !ino->is_number_unsigned())
        return std::nullopt;
    return Bookmark{path->get<std::string>(), dev->get<std::uint64_t>(), ino->get<std::uint64_t>()};
}

bool matches(const fs::path& candidate, const Bookmark& mark) {
    struct stat st {};
    return ::stat(candidate.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_dev == mark.device &&
           st.st_ino == mark.inode;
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
            struct stat st {};
            if (::lstat(child.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
            if (st.st_dev == mark.device && st.st_ino == mark.inode) {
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
    struct stat st {};
    const std::string canonical = realPath(folder);
    if (::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        const std::string description = "The folder “" + folder.filename().string() + "” couldn’t be found.";
        Log::doc().error("folder bookmark creation failed: %{private}s", {description});
        if (error) *error = description;
        return std::nullopt;
    }
    nlohmann::json json = {{"path", canonical},
                           {"dev", static_cast<std::uint64_t>(st.st_dev)},
                           {"ino", static_cast<std::uint64_t>(st.st_ino)}};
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

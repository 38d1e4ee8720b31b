#include "model/ProjectStorage.hpp"

#include "platform/FileWrapper.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/UUID.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vantora {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view needle = "\n  \"name\" : \"";
static_assert(needle.size() == 13);
constexpr size_t windowSize = 262'144;
constexpr size_t maximumValueDistance = 4095;
// The listing reads at most this much of a document from its end: the writer puts the name
// near the end, and a name missing there is not worth reading gigabytes for.
constexpr std::uint64_t maximumScannedBytes = 4 * windowSize;
// The full parse is a fallback for small documents of other writers (compact JSON).
constexpr std::uint64_t maximumFullParseSize = windowSize;

std::optional<fs::path>& directorySlot() {
    static std::optional<fs::path> slot;
    return slot;
}

fs::path workOutDirectory() {
    const char* override = std::getenv("VANTORA_PROJECTS_DIR");
    if (override && *override) {
        fs::path dir(override);
        std::error_code ec;
        fs::create_directories(dir, ec);  // a failure is ignored
        return dir;
    }
    if (std::getenv("XCTestConfigurationFilePath")) {
        fs::path dir = fs::temp_directory_path() / ("VantoraTests-Projects-" + newUppercaseUUID());
        std::error_code ec;
        fs::create_directories(dir, ec);
        return fs::path(realPath(dir));
    }
    fs::path dir = Paths::applicationSupportDir() / "Projects";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) Log::doc().error("failed to create projects dir: %{private}s", {ec.message()});
    return dir;
}

// Reads `length` bytes at `offset` into `out`; returns how many were read.
using WindowReader = std::function<size_t(std::uint64_t offset, size_t length, char* out)>;

std::optional<std::string> scanForName(std::uint64_t size, const WindowReader& read,
                                       std::uint64_t scanLimit = UINT64_MAX) {
    if (size == 0 || size < needle.size()) return std::nullopt;
    const std::uint64_t lowest = size > scanLimit ? size - scanLimit : 0;
    std::string window;
    // Windows from the end towards the start: the first is the last 256 KiB; each next one
    // starts 256 KiB before the previous start and ends needle - 1 bytes after it, so a needle
    // across the boundary is still found.
    std::uint64_t start = std::max(size > windowSize ? size - windowSize : 0, lowest);
    std::uint64_t end = size;
    while (true) {
        window.resize(static_cast<size_t>(end - start));
        window.resize(read(start, window.size(), window.data()));
        const size_t hit = window.find(needle);
        if (hit != std::string::npos) {
            const std::uint64_t openQuote = start + hit + needle.size() - 1;
            // Scan forward for the closing quote, at most 4095 bytes away.
            std::string value;
            const size_t span = static_cast<size_t>(std::min<std::uint64_t>(maximumValueDistance + 1, size - openQuote));
            value.resize(span);
            value.resize(read(openQuote, span, value.data()));
            for (size_t i = 1; i < value.size(); ++i) {
                if (value[i] == '\\') {
                    ++i;
                    continue;
                }
                if (value[i] == '"') {
                    auto parsed = nlohmann::json::parse(value.substr(0, i + 1), nullptr, false);
                    if (parsed.is_discarded() || !parsed.is_string()) return std::nullopt;
                    return parsed.get<std::string>();
                }
            }
            return std::nullopt;  // the data ended or the value is too long
        }
        if (start <= lowest) return std::nullopt;
        end = std::min<std::uint64_t>(size, start + needle.size() - 1);
        start = start > windowSize ? start - windowSize : 0;
        start = std::max(start, lowest);
    }
}

struct FileCloser {
    void operator()(int* fd) const {
        if (fd && *fd >= 0) ::close(*fd);
        delete fd;
    }
};

} // namespace

const fs::path& ProjectStorage::projectsDirectory() {
    auto& slot = directorySlot();
    if (!slot) slot = workOutDirectory();
    return *slot;
}

void ProjectStorage::resetForTesting() { directorySlot().reset(); }

fs::path ProjectStorage::newProjectURL() {
    return projectsDirectory() / (newUppercaseUUID() + "." + projectExtension);
}

std::optional<std::string> ProjectStorage::topLevelName(std::string_view prettyJSON) {
    return scanForName(prettyJSON.size(), [prettyJSON](std::uint64_t offset, size_t length, char* out) {
        if (offset >= prettyJSON.size()) return size_t(0);
        const size_t n = std::min<size_t>(length, prettyJSON.size() - static_cast<size_t>(offset));
        std::memcpy(out, prettyJSON.data() + offset, n);
        return n;
    });
}

std::string ProjectStorage::readDisplayName(const fs::path& url) {
    const std::string untitled = "Untitled";
    std::error_code ec;
    const fs::path file = fs::is_directory(url, ec) ? url / "document.json" : url;
    // Non-blocking, so a FIFO or device in the folder cannot stall the listing; only regular
    // files are read.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return untitled;
    std::unique_ptr<int, FileCloser> guard(new int(fd));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return untitled;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // pread windows, not a memory map: a file truncated meanwhile must not take the app down.
    auto name = scanForName(size, [fd](std::uint64_t offset, size_t length, char* out) {
        size_t got = 0;
        while (got < length) {
            const ssize_t n = ::pread(fd, out + got, length - got, static_cast<off_t>(offset + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        return got;
    }, maximumScannedBytes);
    if (name) return name->empty() ? untitled : *name;
    if (size > maximumFullParseSize) return untitled;
    std::string bytes(static_cast<size_t>(size), '\0');
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    auto parsed = nlohmann::json::parse(bytes, nullptr, false);
    if (parsed.is_object()) {
        auto it = parsed.find("name");
        if (it != parsed.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    }
    return untitled;
}

std::vector<ProjectStorage::Entry> ProjectStorage::listProjectItems() { return listProjectItems(projectsDirectory()); }

std::vector<ProjectStorage::Entry> ProjectStorage::listProjectItems(const fs::path& dir) {
    std::vector<Entry> entries;
    const std::string suffix = std::string(".") + projectExtension;
    auto hasSuffix = [](const std::string& name, const std::string& end) {
        return name.size() > end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
    };
    std::vector<std::string> names;
    std::vector<std::string> leftovers;
    if (DIR* handle = ::opendir(dir.c_str())) {
        while (dirent* child = ::readdir(handle)) {
            const std::string name = child->d_name;
            if (name.empty()) continue;
            if (name[0] == '.') {
                // ".X.vantora.old" / ".X.vantora.new": a conversion to a package that a crash cut short.
                for (const char* mark : {".old", ".new"}) {
                    if (hasSuffix(name, suffix + mark) && name.size() > 1 + suffix.size() + 4)
                        leftovers.push_back(name.substr(1, name.size() - 5));
                }
                continue;  // hidden items, "." and ".."
            }
            if (hasSuffix(name, suffix)) names.push_back(name);
        }
        ::closedir(handle);
    }
    std::sort(leftovers.begin(), leftovers.end());
    leftovers.erase(std::unique(leftovers.begin(), leftovers.end()), leftovers.end());
    for (const auto& name : leftovers) {
        // Only an item that is missing is recovered here: leftovers beside a present item may
        // belong to a save running right now, and the next open cleans them up.
        if (std::find(names.begin(), names.end(), name) == names.end() &&
            FileWrapper::recoverInterruptedReplacement(dir / name)) {
            Log::doc().info("recovered an interrupted package conversion: %{private}s", {name});
            names.push_back(name);
            continue;
        }
        // A folder an earlier run was building when it was killed (a first save cut short) is of
        // no use; one a save is building now is locked by it and stays.
        if (FileWrapper::removeAbandonedBuilding(dir / name)) {
            Log::doc().info("removed the unfinished folder of an earlier save: %{private}s", {name});
        }
    }
    for (const auto& name : names) {
        Entry entry;
        entry.url = dir / name;
        struct stat st {};
        if (::stat(entry.url.c_str(), &st) == 0) {
            // Only folders (packages) and regular files (single-file projects) are projects.
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) continue;
            entry.modifiedAt = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        } else {
            entry.modifiedAt = distantPast();
        }
        entries.push_back(std::move(entry));
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modifiedAt > b.modifiedAt; });
    return entries;
}

std::vector<ProjectStorage::Entry> ProjectStorage::listProjects() {
    auto entries = listProjectItems();
    for (auto& entry : entries) entry.displayName = readDisplayName(entry.url);
    return entries;
}

std::optional<std::string> ProjectStorage::remove(const fs::path& url) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(url, ec))) {
        return "The file “" + url.filename().string() + "” couldn’t be removed because it doesn’t exist.";
    }
    fs::remove_all(url, ec);
    if (ec) return ec.message();
    return std::nullopt;
}

std::string realPath(const fs::path& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    return path.string();
}

} // namespace vantora

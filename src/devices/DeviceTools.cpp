/*
 * Turns environment variables, a saved setting and fixed paths into places to look for developer
 * tools, and supplies the file and text helpers used around running them. The locators mostly
 * build paths, and the candidate lists leave it to the caller to find out which entry is usable.
 * Deletion works through open folder descriptors and recurses one folder at a time, so a path is
 * not resolved again from the top at every step. System call failures become exceptions built from
 * errno, which therefore has to survive until the throw.
 */
#include "devices/DeviceTools.hpp"

#include "model/SimulatorCaptureStep.hpp"
#include "platform/AtomicFile.hpp"
#include "platform/Defaults.hpp"
#include "platform/NaturalOrder.hpp"
#include "platform/Paths.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace vantora::DeviceTools {

namespace {

// A variable that is set but empty comes back as an empty string, not as nullopt. xcrun() and
// zip() treat that as unset, while the candidate lists pass it on.
std::optional<std::string> environment(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

[[noreturn]] void throwErrno(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Removes everything inside the open folder `fd` (which it closes).
void emptyFolder(int fd, const std::string& shown) {
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        // close() may overwrite errno, so the reason fdopendir() failed is kept for the exception.
        // The descriptor is closed by hand only here: once fdopendir() succeeds, the stream owns
        // it and closedir() releases it.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        throwErrno(shown);
    }
    std::unique_ptr<DIR, int (*)(DIR*)> closer(folder, ::closedir);
    // All names are read before anything is removed, because deleting entries during a readdir()
    // pass leaves it unspecified what the rest of the pass returns.
    std::vector<std::string> names;
    // readdir() returns null both at the end and on an error. Only errno tells them apart, so it
    // must be zero before the loop.
    errno = 0;
    while (dirent* entry = ::readdir(folder)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    if (errno != 0) throwErrno(shown);
    const int dirFD = ::dirfd(folder);
    for (const auto& name : names) {
        // Each entry is first tried as a file, which also removes links. ENOENT means it has
        // already gone, which is the wanted result.
        if (::unlinkat(dirFD, name.c_str(), 0) == 0 || errno == ENOENT) continue;
        // Linux answers EISDIR when a folder is unlinked this way and POSIX names EPERM, so both
        // lead on to the attempt to open it as a folder.
        if (errno != EISDIR && errno != EPERM) throwErrno(shown + "/" + name);
        // A folder: open it without following a link (a link swapped in fails with ENOTDIR or
        // ELOOP and is then removed as a file on the next try).
        const int child = ::openat(dirFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (errno == ENOTDIR || errno == ELOOP) {
                if (::unlinkat(dirFD, name.c_str(), 0) == 0) continue;
            }
            throwErrno(shown + "/" + name);
        }
        // The recursive call takes over `child` and closes it, even when it throws. This level's
        // stream stays open meanwhile, so each level of nesting costs one descriptor.
        emptyFolder(child, shown + "/" + name);
        if (::unlinkat(dirFD, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throwErrno(shown + "/" + name);
    }
}

} // namespace

std::filesystem::path xcrun() {
    auto value = environment("VANTORA_XCRUN");
    return value && !value->empty() ? std::filesystem::path(*value) : std::filesystem::path("/usr/bin/xcrun");
}

bool hasXcode() {
    const std::filesystem::path tool = xcrun();
    // An absolute path is checked directly; anything else, such as a bare "xcrun", goes through
    // GLib's program search.
    if (tool.is_absolute()) return isExecutableFile(tool.string());
    gchar* found = g_find_program_in_path(tool.c_str());
    const bool present = found != nullptr;
    g_free(found);
    return present;
}

std::filesystem::path zip() {
    auto value = environment("VANTORA_ZIP");
    return value && !value->empty() ? std::filesystem::path(*value) : std::filesystem::path("/usr/bin/zip");
}

// Entries are neither checked for existence nor freed of duplicates, so the same folder can appear
// twice when both variables name it.
std::vector<std::string> androidSDKCandidates() {
    std::vector<std::string> candidates;
    if (auto saved = Defaults::standard().stringValue("vantora.androidSDKPath")) candidates.push_back(*saved);
    if (auto home = environment("ANDROID_HOME")) candidates.push_back(*home);
    if (auto root = environment("ANDROID_SDK_ROOT")) candidates.push_back(*root);
    candidates.push_back((Paths::homeDir() / "Android" / "Sdk").string());
    candidates.push_back("/usr/lib/android-sdk");
    return candidates;
}

std::vector<std::string> jdkCandidates() {
    std::vector<std::string> candidates;
    if (auto home = environment("JAVA_HOME")) candidates.push_back(*home);
    candidates.push_back((Paths::homeDir() / "android-studio" / "jbr").string());
    candidates.push_back("/opt/android-studio/jbr");
    candidates.push_back("/usr/lib/jvm/default-java");
    // If javac is not found, or its real location is not in a "bin" folder, java gets a turn. A
    // link /usr/bin/javac to /opt/jdk/bin/javac yields /opt/jdk.
    for (const char* name : {"javac", "java"}) {
        gchar* found = g_find_program_in_path(name);
        if (!found) continue;
        std::error_code error;
        auto real = std::filesystem::canonical(found, error);
        g_free(found);
        // <home>/bin/javac → <home>
        if (!error && real.has_parent_path() && real.parent_path().filename() == "bin") {
            candidates.push_back(real.parent_path().parent_path().string());
            break;
        }
    }
    return candidates;
}

bool isExecutableFile(const std::string& path) {
    struct stat info {};
    // The regular file test matters because access() with X_OK also succeeds for a folder that may
    // be searched.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string text(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string result = trimmed(valid);
    g_free(valid);
    return result;
}

// Text after the last break is always added, even when empty: "a\r\nb\n" gives "a", "b" and "",
// and empty input gives one empty line.
std::vector<std::string> lines(std::string_view text) {
    std::vector<std::string> result;
    std::string current;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t breakLength = 0;
        if (c == '\r') {
            breakLength = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
        } else if (c == '\n' || c == '\v' || c == '\f') {
            // The multi-byte breaks below can be matched at any byte position, since a UTF-8 lead
            // byte never occurs inside another character. substr() shortens itself near the end of
            // the text, so a cut-off sequence simply does not match.
            breakLength = 1;
        } else if (text.substr(i, 2) == "\xC2\x85") {
            breakLength = 2;
        } else if (text.substr(i, 3) == "\xE2\x80\xA8" || text.substr(i, 3) == "\xE2\x80\xA9") {
            breakLength = 3;
        }
        if (breakLength) {
            result.push_back(std::move(current));
            current.clear();
            i += breakLength;
        } else {
            current.push_back(text[i]);
            ++i;
        }
    }
    result.push_back(std::move(current));
    return result;
}

std::string plainSortKey(std::string_view text) {
    gchar* normalized = g_utf8_normalize(text.data(), static_cast<gssize>(text.size()), G_NORMALIZE_NFD);
    // GLib returns null for invalid UTF-8; the raw bytes then serve as the key.
    if (!normalized) return std::string(text);
    std::string key(normalized);
    g_free(normalized);
    return key;
}

void removeTree(const std::filesystem::path& path) {
    // A bare name has no parent part, so it is looked up in the current folder.
    const auto parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const int parentFD = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (parentFD < 0) {
        if (errno == ENOENT) return;
        throwErrno(parent.string());
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closeParent{parentFD};
    const std::string name = path.filename().string();
    // A plain file or a link at `path` itself ends here; only a folder goes on to be emptied.
    if (::unlinkat(parentFD, name.c_str(), 0) == 0 || errno == ENOENT) return;
    const int fd = ::openat(parentFD, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) throwErrno(path.string());
    emptyFolder(fd, path.string());
    // emptyFolder() has closed `fd` by now, and the emptied folder is removed by name through its
    // parent.
    if (::unlinkat(parentFD, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) throwErrno(path.string());
}

void writePrivateFileAtomically(const std::filesystem::path& path, std::string_view bytes) {
    std::string error;
    if (!writeFileAtomically(path, bytes, 0600, &error)) throw std::runtime_error(error);
}

int createPrivateLogFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throwErrno(path.string());
    // O_EXCL makes the open fail if something has reappeared at the path since the unlink, so an
    // existing file is never reused.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throwErrno(path.string());
    return fd;
}

std::vector<std::string> newestFirst(const std::filesystem::path& folder, const std::string& file, bool executable) {
    std::vector<std::string> names;
    // A folder that is not there holds nothing (an SDK installed without build tools or
    // platforms); any other listing error is thrown.
    std::error_code ignored;
    // Other status errors are not reported here: they fall through to the directory iterator,
    // which throws them.
    const auto kind = std::filesystem::status(folder, ignored).type();
    if (kind == std::filesystem::file_type::not_found || kind == std::filesystem::file_type::regular) return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string inside = (entry.path() / file).string();
        // With an error code, an entry that cannot be examined is skipped instead of ending the
        // whole listing.
        std::error_code error;
        const bool usable = executable ? isExecutableFile(inside) : std::filesystem::is_regular_file(inside, error);
        if (usable) names.push_back(entry.path().filename().string());
    }
    // A positive comparison puts the greater name first, and names that compare equal keep the
    // order in which they were listed.
    std::stable_sort(names.begin(), names.end(),
                     [](const std::string& a, const std::string& b) { return compareNaturally(a, b) > 0; });
    return names;
}

} // namespace vantora::DeviceTools

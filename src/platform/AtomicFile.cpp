/*
 * Replaces files through a temporary sibling and reads regular files up to a size cap. Both write
 * overloads end in the producer version, which creates the temporary file, lets the producer
 * append to it through a lambda, then flushes, closes and renames it and flushes the folder.
 * Failures come back as false or an empty optional, with a message in the error string if the
 * caller passed one.
 */
#include "platform/AtomicFile.hpp"

#include <glib.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vantora {
namespace fs = std::filesystem;

namespace {
void setError(std::string* error, const std::string& what) {
    if (error) *error = what;
}
// Reads the current errno, so call it before cleanup such as close or unlink, which can overwrite
// the value.
std::string errnoText(const std::string& action, const fs::path& path) {
    return action + " " + path.string() + ": " + std::strerror(errno);
}
} // namespace

bool writeFileAtomically(const fs::path& path, unsigned mode,
                         const std::function<bool(const std::function<bool(std::string_view)>&, std::string*)>& produce,
                         std::string* error) {
    // A bare name such as "a.json" has an empty parent, so "." stands in for it. Staying in the
    // target's folder keeps the later rename within one file system.
    const fs::path folder = path.parent_path().empty() ? fs::path(".") : path.parent_path();
    std::string tmpl = (folder / ("." + path.filename().string() + ".XXXXXX")).string();
    // Fills in the X characters of tmpl in place, so the later rename and unlink use the name
    // actually created.
    const int fd = g_mkstemp_full(tmpl.data(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW, static_cast<int>(mode));
    if (fd < 0) {
        setError(error, errnoText("cannot create a temporary file next to", path));
        return false;
    }
    std::string writeError;
    auto append = [&](std::string_view bytes) {
        while (!bytes.empty()) {
            // write may accept fewer bytes than asked; the loop drops what was taken and carries
            // on with the rest.
            const ssize_t n = ::write(fd, bytes.data(), bytes.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                writeError = errnoText("cannot write", path);
                return false;
            }
            bytes.remove_prefix(static_cast<size_t>(n));
        }
        return true;
    };
    std::string produceError;
    const bool produced = produce(append, &produceError);
    // writeError is checked as well, so a producer that ignores a failed append and returns true
    // still cannot replace the file.
    if (!produced || !writeError.empty()) {
        setError(error, !writeError.empty() ? writeError
                        : !produceError.empty() ? produceError
                                                : "cannot write " + path.string());
        ::close(fd);
        ::unlink(tmpl.c_str());
        return false;
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        setError(error, errnoText("cannot flush", path));
        ::unlink(tmpl.c_str());
        return false;
    }
    // Must follow the flush, so that the name does not move to contents that have not reached the
    // disk.
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        setError(error, errnoText("cannot replace", path));
        ::unlink(tmpl.c_str());
        return false;
    }
    // The file is already replaced, so failing to open or flush the folder does not change the
    // result.
    const int dirfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd >= 0) {
        ::fsync(dirfd);
        ::close(dirfd);
    }
    return true;
}

bool writeFileAtomically(const fs::path& path, std::string_view bytes, unsigned mode, std::string* error) {
    return writeFileAtomically(
        path, mode, [bytes](const std::function<bool(std::string_view)>& append, std::string*) { return append(bytes); },
        error);
}

bool makePrivateDirectories(const fs::path& path, unsigned mode, std::string* error) {
    // A folder that already exists counts as success and keeps its present mode.
    if (g_mkdir_with_parents(path.c_str(), static_cast<int>(mode)) != 0) {
        setError(error, errnoText("cannot create the folder", path));
        return false;
    }
    return true;
}

std::optional<std::string> readFileCapped(const fs::path& path, std::uint64_t limit, std::string* error) {
    // Non-blocking: opening a FIFO must not wait for a writer. The type is checked before any
    // read, and only regular files are read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        setError(error, errnoText("cannot open", path));
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        setError(error, path.string() + " is not a regular file");
        ::close(fd);
        return std::nullopt;
    }
    if (static_cast<std::uint64_t>(st.st_size) > limit) {
        setError(error, path.string() + " is larger than " + std::to_string(limit) + " bytes");
        ::close(fd);
        return std::nullopt;
    }
    std::string out;
    // The buffer is sized from the checked length, so a file that grows meanwhile cannot push the
    // result past the limit.
    out.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < out.size()) {
        const ssize_t n = ::read(fd, out.data() + got, out.size() - got);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, errnoText("cannot read", path));
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;  // the file shrank while we read it
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    ::close(fd);
    return out;
}

} // namespace vantora

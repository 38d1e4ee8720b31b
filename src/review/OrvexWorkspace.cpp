/*
 * Gives access to the source files below one chosen folder: it lists them, reads them together
 * with a hash, and replaces a set of them while they still match the hashes the caller passes.
 * Paths go through `openSource`, which checks the text of the path and then walks down from the
 * root descriptor without following links. `replaceAll` stages, checks again and renames through
 * the descriptors that walk returned, so a folder path swapped in between doesn't redirect it.
 * When a journal folder is given, the journal is on record before the first temporary file is
 * made.
 */
#include "review/OrvexWorkspace.hpp"

#include "model/AgentProvider.hpp"
#include "model/ProjectStorage.hpp"
#include "model/SHA256.hpp"
#include "model/SecurityScopedAccess.hpp"
#include "project/SourcePolicy.hpp"
#include "review/OrvexWriteJournal.hpp"

#include <glib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace fs = std::filesystem;

namespace vantora {

namespace {

// A nonzero result is taken as the errno of the step about to run. It is asked with the plain path
// before a text is staged and with "rename " plus the path before the rename; an empty function is
// not called.
std::function<int(const std::string&)>& writeFault() {
    static std::function<int(const std::string&)> fault;
    return fault;
}

// Told the stages of `replaceAll` as they are reached: "staging", "committing", "renamed 0" and so
// on, then "done".
std::function<void(const std::string&)>& stepHook() {
    static std::function<void(const std::string&)> hook;
    return hook;
}

// Sole owner of one descriptor. Declaring the moves rules out copies, and a moved-from object
// holds -1, so no descriptor is closed twice.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        // Without this test a self-move would close the descriptor it is meant to keep.
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~FileDescriptor() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it, for a caller that has to see the result of close
    // itself.
    int release() { return std::exchange(fd_, -1); }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
};

// "a//b" gives "a", "", "b" and "a/" gives "a", "". The empty pieces are kept so that `openSource`
// can refuse such paths.
std::vector<std::string> splitKeepingEmpty(const std::string& path) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const auto slash = path.find('/', start);
        pieces.push_back(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return pieces;
}

// Looks for the dot in the last component only: "v1.2/notes" has no extension, "a/Main.CSS" gives
// "css". Only ASCII letters are lowered, so the locale plays no part.
std::string lowerExtension(const std::string& path) {
    const auto slash = path.rfind('/');
    const auto name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (auto& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return extension;
}

// Reads from the start of `fd` at most `limit` + 1 bytes, so a caller can tell "over the limit".
std::optional<std::string> readCapped(int fd, std::uint64_t limit, int& error) {
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(limit) + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        // Reading at an explicit offset leaves the file position alone, so the same descriptor can
        // be read from the start again; `replaceAll` hashes each target twice this way.
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
        if (n < 0) {
            if (errno == EINTR) continue;
            error = errno;
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    bytes.resize(got);
    return bytes;
}

// UTF-8 as the text decoder takes it: NUL characters are text too.
bool isUTF8(std::string_view bytes) {
    // GLib's check with a length refuses NUL bytes, so the text is validated in the stretches
    // between them: "a", NUL, "b" is checked as "a" and then "b".
    while (!bytes.empty()) {
        const auto nul = bytes.find('\0');
        const auto piece = bytes.substr(0, nul);
        if (!piece.empty() && !g_utf8_validate_len(piece.data(), piece.size(), nullptr)) return false;
        if (nul == std::string_view::npos) break;
        bytes.remove_prefix(nul + 1);
    }
    return true;
}

// Examines the entry itself, not what it points to. An entry that can't be examined counts as no
// link.
bool isLinkAt(int dirfd, const std::string& name) {
    struct stat info {};
    return ::fstatat(dirfd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

} // namespace

// One source file as opened below the root: its folder and the file itself, both held open.
class OrvexWorkspace::Opened {
public:
    // Later lookups, renames and unlinks are relative to this descriptor, so they stay in the
    // folder that was walked to even if its path changes.
    FileDescriptor folder;
    FileDescriptor file;
    std::string leaf;
    fs::path real;
    // Taken from the open file. Device and inode identify it again before the commit, and its
    // permission bits pass to the replacement.
    struct stat info {};
};

std::string OrvexWorkspace::credentialText() {
    // Built on each call, so it names the provider that is current at that moment.
    return "Credential files are never read or sent to " + AgentProvider::current().name() + ".";
}

const std::set<std::string>& OrvexWorkspace::readable() {
    // Lower case and without the dot, the form `lowerExtension` returns.
    static const std::set<std::string> extensions{"html", "css", "js", "jsx", "ts", "tsx", "json"};
    return extensions;
}

const std::set<std::string>& OrvexWorkspace::excluded() {
    // Compared with whole path components: "out/a.css" is refused, "outline/a.css" is not.
    static const std::set<std::string> names{"node_modules", "dist", "build", "out", "vendor", "coverage"};
    return names;
}

// Takes over `rootFd` and, when `scoped` is set, the started folder access; the destructor gives
// both back.
OrvexWorkspace::OrvexWorkspace(fs::path selected, fs::path root, bool scoped, int rootFd)
    : root_(std::move(root)), selectedURL_(std::move(selected)), scoped_(scoped), rootFd_(rootFd) {}

OrvexWorkspace::~OrvexWorkspace() {
    if (rootFd_ >= 0) ::close(rootFd_);
    if (scoped_) SecurityScopedAccess::stopAccessing(selectedURL_);
}

Result<std::shared_ptr<OrvexWorkspace>, OrvexError> OrvexWorkspace::open(const fs::path& folder) {
    const bool scoped = SecurityScopedAccess::startAccessing(folder);
    const fs::path root(realPath(folder));
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        // No object exists yet whose destructor would end the access, so it is ended by hand.
        if (scoped) SecurityScopedAccess::stopAccessing(folder);
        return OrvexError::message(chooseFolderText);
    }
    return std::shared_ptr<OrvexWorkspace>(new OrvexWorkspace(folder, root, scoped, fd));
}

// The checks on the path's text come before any open: "src/../a.css" fails at "..", "src//a.css"
// at the empty piece and "src/a.png" at its extension. On success the caller owns the open folder
// and file, and every later step should use those rather than the path.
Result<OrvexWorkspace::Opened, OrvexError> OrvexWorkspace::openSource(const std::string& path, bool writing) const {
    const auto outside = [] { return OrvexError::message(outsideScopeText); };
    if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos) return outside();
    const auto pieces = splitKeepingEmpty(path);
    for (const auto& piece : pieces) {
        // The leading dot covers ".", ".." and hidden names at once.
        if (piece.empty() || piece.front() == '.' || excluded().count(piece)) return outside();
    }
    if (!readable().count(lowerExtension(path))) return outside();
    if (SourcePolicy::isLikelySecret(path)) return OrvexError::message(credentialText());

    // Walk down one component at a time, never following a link. A missing piece is not an
    // error yet: the CSS rule comes first, then the system's own error.
    Opened opened;
    opened.real = root_ / path;
    opened.leaf = pieces.back();
    std::optional<OrvexError> deferred;
    // A duplicate, because the walk closes each folder as it moves on and `rootFd_` must stay open
    // for the next call.
    FileDescriptor current(::dup(rootFd_));
    if (!current) return OrvexError::fromErrno("Could not open", path, errno);
    // Stops before the last piece: "src/css/a.css" opens "src", then "css", and leaves "a.css" for
    // the file open below.
    for (std::size_t i = 0; i + 1 < pieces.size() && !deferred; ++i) {
        const int next = ::openat(current.get(), pieces[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0) {
            const int error = errno;
            // A link opened with O_DIRECTORY can be refused as "not a directory" instead of ELOOP,
            // so the entry is examined too.
            if (error == ELOOP || isLinkAt(current.get(), pieces[i])) return OrvexError::message(symlinkText);
            deferred = OrvexError::fromErrno("Could not open", path, error);
            break;
        }
        current = FileDescriptor(next);
    }
    if (!deferred) {
        // O_NONBLOCK keeps the open from waiting on a pipe with no writer; the file type is
        // checked only once the descriptor is there.
        const int fd = ::openat(current.get(), opened.leaf.c_str(),
                                O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (error == ELOOP || isLinkAt(current.get(), opened.leaf)) return OrvexError::message(symlinkText);
            deferred = OrvexError::fromErrno("Could not open", path, error);
        } else {
            opened.file = FileDescriptor(fd);
        }
    }
    // Stands before the deferred error, so writing to a missing "a.js" reports the CSS rule and
    // not a missing file.
    if (writing && lowerExtension(opened.real.filename().string()) != "css") return OrvexError::message(cssOnlyText);
    if (deferred) return *deferred;
    if (::fstat(opened.file.get(), &opened.info) != 0) return OrvexError::fromErrno("Could not read", path, errno);
    // A folder named "x.css" can be opened for reading as well, and it is turned away here.
    if (!S_ISREG(opened.info.st_mode) || opened.info.st_size < 0 ||
        static_cast<std::uint64_t>(opened.info.st_size) > sizeLimit) {
        return OrvexError::message(sizeText);
    }
    opened.folder = std::move(current);
    return opened;
}

// The descriptors close on return, so the result only says that the path passed at that moment.
Result<fs::path, OrvexError> OrvexWorkspace::resolve(const std::string& path, bool writing) const {
    auto opened = openSource(path, writing);
    if (!opened) return opened.error();
    return opened->real;
}

Result<OrvexWorkspace::Source, OrvexError> OrvexWorkspace::read(const std::string& path) const {
    auto opened = openSource(path, false);
    if (!opened) return opened.error();
    int error = 0;
    auto bytes = readCapped(opened->file.get(), sizeLimit, error);
    if (!bytes) return OrvexError::fromErrno("Could not read", path, error);
    // The file may have grown since its size was checked; the one extra byte `readCapped` allows
    // shows that.
    if (bytes->size() > sizeLimit || !isUTF8(*bytes)) return OrvexError::message(notUTF8Text);
    // Hashed before the bytes are moved into the result.
    auto digest = hash(*bytes);
    return Source{std::move(*bytes), std::move(digest)};
}

Result<void, OrvexError> OrvexWorkspace::replace(const std::string& path, bool writing, std::string_view bytes,
                                          const std::string& expectedHash, const std::string& changedText,
                                          const fs::path& journalFolder) const {
    return replaceAll({Replacement{path, bytes, expectedHash}}, writing, changedText, journalFolder);
}

// Opens and compares all targets, writes the journal, stages the new texts, checks again, marks
// the journal as committing and then renames one by one. A failure before the renames leaves the
// targets as they were. Each rename is atomic by itself but the set is not, so `renamed` tells how
// many targets already hold their new text.
Result<void, OrvexError> OrvexWorkspace::replaceAll(const std::vector<Replacement>& set, bool writing,
                                             const std::string& changedText, const fs::path& journalFolder,
                                             std::size_t* renamed) const {
    if (renamed) *renamed = 0;
    const auto step = [](const std::string& name) {
        if (const auto& hook = stepHook()) hook(name);
    };
    struct Staged {
        Opened opened;
        std::string temporary;
        // True only while a temporary file made by this call exists, so `discard` doesn't remove a
        // file it didn't create.
        bool created = false;
    };
    std::vector<Staged> staged;
    staged.reserve(set.size());
    // An unreadable or oversized file gives no value, which equals no expected hash and so counts
    // as changed.
    const auto currentHash = [](const Opened& opened) -> std::optional<std::string> {
        int error = 0;
        auto current = readCapped(opened.file.get(), sizeLimit, error);
        if (!current || current->size() > sizeLimit) return std::nullopt;
        return hash(*current);
    };
    // Whether the name still is the very file that was opened and holds the expected bytes.
    const auto unchanged = [&](const Opened& opened, const std::string& expectedHash) {
        struct stat now {};
        // The hash alone is not enough: it reads the descriptor held open, which still shows the
        // old bytes after an editor has renamed a new file over the name. Comparing device and
        // inode catches that.
        return ::fstatat(opened.folder.get(), opened.leaf.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
               S_ISREG(now.st_mode) && now.st_dev == opened.info.st_dev && now.st_ino == opened.info.st_ino &&
               currentHash(opened) == expectedHash;
    };
    // Nothing is written in this loop, so a mismatch on the last target can return with nothing to
    // clean up.
    for (const auto& replacement : set) {
        auto opened = openSource(replacement.path, writing);
        if (!opened) return opened.error();
        if (currentHash(*opened) != replacement.expectedHash) return OrvexError::message(changedText);
        Staged entry{std::move(*opened), {}, false};
        // A name no file has yet; O_EXCL below settles any race.
        for (int attempt = 0; attempt < 16; ++attempt) {
            // Staged in the target's own folder, which lets the final rename replace it in one
            // step. The leading dot keeps the file out of `files()` and makes `openSource` refuse
            // it.
            entry.temporary = "." + entry.opened.leaf + "." + std::to_string(g_random_int()) + ".tmp";
            struct stat info {};
            if (::fstatat(entry.opened.folder.get(), entry.temporary.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) break;
        }
        staged.push_back(std::move(entry));
    }

    const bool journalled = !journalFolder.empty();
    OrvexWriteJournal journal;
    for (std::size_t i = 0; i < set.size(); ++i) {
        const auto& opened = staged[i].opened;
        // With both hashes on record, a target's content shows whether it still has the old text
        // or already the new one.
        journal.entries.push_back({opened.real.parent_path(), opened.leaf, staged[i].temporary, set[i].expectedHash,
                                   hash(set[i].bytes)});
    }
    // Entries already renamed have `created` cleared, so only temporary files still waiting are
    // removed.
    const auto discard = [&] {
        for (auto& entry : staged) {
            if (entry.created) ::unlinkat(entry.opened.folder.get(), entry.temporary.c_str(), 0);
            entry.created = false;
        }
        if (journalled) OrvexWriteJournal::remove(journalFolder);
    };
    const auto journalError = [](const std::string& error) {
        return OrvexError::system("Could not write \u201C" + std::string(OrvexWriteJournal::fileName) + "\u201D: " + error,
                                  errno ? errno : EIO);
    };
    if (journalled) {
        std::string error;
        // Comes before the first temporary file, so names that an interrupted run could leave
        // behind are already recorded.
        if (!journal.write(journalFolder, &error)) {
            return journalError(error);
        }
    }
    step("staging");

    // Every new text beside its target, on disk.
    for (std::size_t i = 0; i < set.size(); ++i) {
        auto& entry = staged[i];
        const std::string& path = set[i].path;
        const auto fail = [&](int error) {
            discard();
            return OrvexError::fromErrno("Could not write", path, error);
        };
        if (const auto& fault = writeFault()) {
            if (const int error = fault(path)) return fail(error);
        }
        const int folder = entry.opened.folder.get();
        FileDescriptor out(::openat(folder, entry.temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!out) return fail(errno);
        // Set right after the creation, so any failure below removes the file again.
        entry.created = true;
        std::string_view rest = set[i].bytes;
        while (!rest.empty()) {
            const ssize_t n = ::write(out.get(), rest.data(), rest.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                return fail(errno);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        // The new file takes the old one's permission bits (the creation mode is private so
        // nobody reads it half-written).
        if (::fchmod(out.get(), entry.opened.info.st_mode & 0777) != 0) return fail(errno);
        // The data must be on disk before the rename; otherwise a crash could leave the target's
        // name on a file with missing content.
        if (::fsync(out.get()) != 0) return fail(errno);
        // Closed by hand because the destructor ignores the result, and released first so that it
        // isn't closed again.
        if (::close(out.release()) != 0) return fail(errno);
    }

    // Right before the commit: every name must still be the file we opened, holding the bytes
    // the caller reviewed.
    for (std::size_t i = 0; i < set.size(); ++i) {
        if (!unchanged(staged[i].opened, set[i].expectedHash)) {
            discard();
            return OrvexError::message(changedText);
        }
    }
    if (journalled) {
        // Reached only with every new text staged in full and every target checked, so this state
        // means that renaming may have begun.
        journal.state = OrvexWriteJournal::State::committing;
        std::string error;
        if (!journal.write(journalFolder, &error)) {
            discard();
            return journalError(error);
        }
    }
    step("committing");

    for (std::size_t i = 0; i < set.size(); ++i) {
        auto& entry = staged[i];
        const int folder = entry.opened.folder.get();
        int fault = 0;
        if (const auto& hook = writeFault()) fault = hook("rename " + set[i].path);
        // A simulated fault is tested first, so the real rename is then not attempted.
        if (fault != 0 || ::renameat(folder, entry.temporary.c_str(), folder, entry.opened.leaf.c_str()) != 0) {
            // Saved before `discard`, whose system calls can overwrite errno.
            const int error = fault != 0 ? fault : errno;
            discard();
            return OrvexError::fromErrno("Could not write", set[i].path, error);
        }
        // The temporary name is gone after the rename, so there is nothing left for `discard` to
        // remove.
        entry.created = false;
        ::fsync(folder);
        if (renamed) *renamed = i + 1;
        step("renamed " + std::to_string(i));
    }
    if (journalled) OrvexWriteJournal::remove(journalFolder);
    step("done");
    return {};
}

// Walks the tree under two limits and keeps what `resolve` accepts for reading, so the list
// follows the same rules as `read`. A root that can't be walked gives an empty list.
std::vector<std::string> OrvexWorkspace::files() const {
    std::vector<std::string> kept;
    std::error_code ec;
    fs::recursive_directory_iterator walk(root_, fs::directory_options::skip_permission_denied, ec);
    if (ec) return kept;
    std::size_t seen = 0;
    const auto rootText = root_.string();
    for (auto it = walk; it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const auto name = it->path().filename().string();
        const auto type = it->symlink_status(ec).type();
        if (ec) {
            ec.clear();
        }
        if (!name.empty() && name.front() == '.') {  // hidden entries are never listed or entered
            // Skipping the entry alone would still let the walk go into the folder.
            if (type == fs::file_type::directory) it.disable_recursion_pending();
            continue;
        }
        // Hidden entries were passed over above and don't count, whereas folders, links and
        // excluded names do.
        if (++seen > maxListedEntries || kept.size() >= maxListedFiles) break;
        if (type == fs::file_type::symlink) continue;
        if (excluded().count(name)) {
            if (type == fs::file_type::directory) it.disable_recursion_pending();
            continue;
        }
        if (type == fs::file_type::directory) continue;
        const auto full = it->path().string();
        if (full.size() <= rootText.size() + 1 || full.compare(0, rootText.size(), rootText) != 0) continue;
        // Root "/home/p" turns "/home/p/src/a.css" into "src/a.css". A root of "/" already ends in
        // the separator, so no further character is dropped.
        auto relative = full.substr(rootText.size() + (rootText.back() == '/' ? 0 : 1));
        if (resolve(relative, false)) kept.push_back(std::move(relative));
    }
    // The walk's order is unspecified; sorting gives the same files the same order each time.
    std::sort(kept.begin(), kept.end());
    return kept;
}

std::string OrvexWorkspace::hash(std::string_view bytes) { return sha256Hex(bytes); }

// Applies to all workspaces in the process until it is set again; an empty function turns it off.
void OrvexWorkspace::setWriteFaultForTesting(std::function<int(const std::string&)> fault) {
    writeFault() = std::move(fault);
}

void OrvexWorkspace::setStepHookForTesting(std::function<void(const std::string&)> hook) { stepHook() = std::move(hook); }

} // namespace vantora

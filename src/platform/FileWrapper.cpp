#include "platform/FileWrapper.hpp"

#include "platform/AtomicFile.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>

namespace vantora {
namespace fs = std::filesystem;

namespace {

std::optional<int>& writeFaultAfter() {
    static std::optional<int> value;
    return value;
}

// Files written ahead take from the budget on several threads.
bool consumeWriteBudget(std::string* error) {
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    auto& budget = writeFaultAfter();
    if (!budget) return true;
    if (*budget <= 0) {
        if (error) *error = "simulated failure while writing";
        return false;
    }
    --*budget;
    return true;
}

void setError(std::string* error, std::string text) {
    if (error) *error = std::move(text);
}

std::function<void()>& beforeFileWrite() {
    static std::function<void()> hook;
    return hook;
}

std::optional<bool>& exchangeSupportedOverride() {
    static std::optional<bool> value;
    return value;
}

std::optional<FileWrapper::ReplacementStep>& replacementStopSlot() {
    static std::optional<FileWrapper::ReplacementStep> value;
    return value;
}

// A test stops a replacement at `step`, as a crash there would.
bool stopsAt(FileWrapper::ReplacementStep step, std::string* error) {
    if (replacementStopSlot() != step) return false;
    setError(error, "simulated crash while replacing");
    return true;
}

void syncFolder(const fs::path& folder) {
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Swaps two names in one step; false with errno set when the file system cannot.
bool exchangeNames(const fs::path& a, const fs::path& b) {
    if (exchangeSupportedOverride() == false) {
        errno = EINVAL;
        return false;
    }
    return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0;
}

// The hidden names a replacement of `path` uses beside it.
fs::path buildingName(const fs::path& path) { return path.parent_path() / ("." + path.filename().string() + ".new"); }
fs::path asideName(const fs::path& path) { return path.parent_path() / ("." + path.filename().string() + ".old"); }

// An advisory lock on a hidden folder a write builds, held until the write is done with it: the
// projects folder's lister removes only folders nobody holds (a killed writer's lock is gone).
// -1 when the folder cannot be opened.
int lockBuilding(const fs::path& building) {
    const int fd = ::open(building.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

void unlockBuilding(int& fd) {
    if (fd >= 0) ::close(fd);  // releases the lock
    fd = -1;
}

struct BuildingLock {
    int fd = -1;
    ~BuildingLock() { unlockBuilding(fd); }
};

// A message about the hidden folder built beside `path`, naming `path` instead: the place the
// user knows.
std::string namingThePlace(std::string text, const fs::path& building, const fs::path& path) {
    const std::string hidden = building.string(), shown = path.string();
    for (auto at = text.find(hidden); at != std::string::npos; at = text.find(hidden, at + shown.size()))
        text.replace(at, hidden.size(), shown);
    return text;
}

bool entryExists(const fs::path& path, struct stat* st = nullptr) {
    struct stat local {};
    return ::lstat(path.c_str(), st ? st : &local) == 0;
}

// Names of the temporary files writeFileAtomically leaves behind when a write is cut short:
// "." + name + "." + six random characters.
bool isStrayTemporary(const std::string& name) {
    if (name.size() < 9 || name[0] != '.' || name[name.size() - 7] != '.') return false;
    return std::all_of(name.end() - 6, name.end(), [](unsigned char c) { return std::isalnum(c); });
}

// Removes something that stands where a package entry of the other kind must go (a link, a
// FIFO, a file where a folder belongs or a folder where a file belongs). It lies inside the
// package, the reader never took it in, and nothing is ever followed: a link is unlinked.
bool clearObstacle(const fs::path& path, std::string* error) {
    std::error_code ec;
    fs::remove_all(path, ec);  // does not follow links
    if (ec) {
        setError(error, "cannot replace " + path.string() + ": " + ec.message());
        return false;
    }
    return true;
}

std::int64_t nanoseconds(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

} // namespace

struct FileWrapper::ReadState {
    const ReadLimits& limits;
    std::uint64_t total = 0;
    std::size_t entries = 0;
};

std::shared_ptr<FileWrapper> FileWrapper::regularFile(Bytes contents) {
    auto node = std::shared_ptr<FileWrapper>(new FileWrapper(Kind::file));
    node->contents_ = contents ? std::move(contents) : std::make_shared<const std::string>();
    return node;
}

std::shared_ptr<FileWrapper> FileWrapper::regularFile(std::string contents) {
    return regularFile(std::make_shared<const std::string>(std::move(contents)));
}

std::shared_ptr<FileWrapper> FileWrapper::directory() {
    return std::shared_ptr<FileWrapper>(new FileWrapper(Kind::directory));
}

std::shared_ptr<FileWrapper> FileWrapper::child(const std::string& name) const {
    auto it = children_.find(name);
    return it == children_.end() ? nullptr : it->second;
}

std::string FileWrapper::addChild(const std::string& preferredName, std::shared_ptr<FileWrapper> node) {
    std::string name = preferredName;
    if (children_.count(name)) {
        const fs::path p(preferredName);
        const std::string stem = p.stem().string(), ext = p.extension().string();
        for (int n = 2;; ++n) {
            name = stem + " " + std::to_string(n) + ext;
            if (!children_.count(name)) break;
        }
    }
    children_[name] = std::move(node);
    stamp_.reset();
    return name;
}

void FileWrapper::removeChild(const std::string& name) {
    if (children_.erase(name)) stamp_.reset();
}

void FileWrapper::setWriteFaultAfterForTesting(std::optional<int> files) { writeFaultAfter() = files; }
void FileWrapper::setBeforeFileWriteForTesting(std::function<void()> hook) { beforeFileWrite() = std::move(hook); }
void FileWrapper::setExchangeSupportedForTesting(std::optional<bool> supported) {
    exchangeSupportedOverride() = supported;
}
void FileWrapper::setReplacementStopForTesting(std::optional<ReplacementStep> step) { replacementStopSlot() = step; }

bool FileWrapper::recoverInterruptedReplacement(const fs::path& path) {
    const fs::path building = buildingName(path), aside = asideName(path);
    struct stat buildingStat {};
    const bool hasBuilding = entryExists(building, &buildingStat);
    const bool hasAside = entryExists(aside);
    if (!hasBuilding && !hasAside) return false;
    std::error_code ec;
    if (entryExists(path)) {
        // The item is whole: whatever lies beside it is an unfinished folder (stopped before
        // the swap) or the previous single file (stopped after it).
        if (hasBuilding) fs::remove_all(building, ec);
        if (hasAside) fs::remove_all(aside, ec);
        return true;
    }
    // Only the step-by-step replacement leaves the item missing: the old file was moved aside,
    // and the new folder, complete before that move, was not renamed in yet.
    bool recovered = false;
    if (hasAside && hasBuilding && S_ISDIR(buildingStat.st_mode)) {
        recovered = ::rename(building.c_str(), path.c_str()) == 0;
        if (recovered) fs::remove_all(aside, ec);
    } else if (hasAside) {
        recovered = ::rename(aside.c_str(), path.c_str()) == 0;
    }
    if (recovered) syncFolder(path.parent_path());
    return recovered;
}

bool FileWrapper::removeAbandonedBuilding(const fs::path& path) {
    const fs::path building = buildingName(path);
    struct stat st {};
    if (::lstat(building.c_str(), &st) != 0) return false;
    // A file under the name is the previous single file a swap put there: opening the item
    // finishes that replacement (recoverInterruptedReplacement).
    if (!S_ISDIR(st.st_mode)) return false;
    std::error_code ec;
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    if (nanoseconds(now) - nanoseconds(st.st_mtim) < 1'000'000'000) return false;
    const int fd = ::open(building.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool removed = false;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        fs::remove_all(building, ec);  // never follows links
        removed = !ec;
        if (removed) syncFolder(path.parent_path());
    }
    ::close(fd);
    return removed;
}

void FileWrapper::rebaseDiskPaths(const fs::path& from, const fs::path& to) {
    if (diskPath_ && *diskPath_ == from) diskPath_ = to;
    for (auto& [name, child] : children_) child->rebaseDiskPaths(from / name, to / name);
}

std::shared_ptr<FileWrapper> FileWrapper::read(const fs::path& path, std::string* error, const ReadLimits& limits) {
    ReadState state{limits};
    return readNode(path, 0, state, error);
}

std::shared_ptr<FileWrapper> FileWrapper::readNode(const fs::path& path, int depth, ReadState& state, std::string* error) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        setError(error, "cannot read " + path.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    if (++state.entries > state.limits.maximumEntries) {
        setError(error, path.string() + " holds too many files");
        return nullptr;
    }
    if (S_ISREG(st.st_mode)) {
        std::string readError;
        auto bytes = readFileCapped(path, state.limits.maximumFileSize, &readError);
        if (!bytes) {
            setError(error, readError);
            return nullptr;
        }
        state.total += bytes->size();
        if (state.total > state.limits.maximumTotalSize) {
            setError(error, path.string() + " is too large");
            return nullptr;
        }
        auto node = FileWrapper::regularFile(std::move(*bytes));
        // Remember where the bytes came from so an unchanged file is not rewritten.
        node->diskPath_ = path;
        return node;
    }
    if (!S_ISDIR(st.st_mode)) {
        setError(error, path.string() + " is neither a file nor a folder");
        return nullptr;
    }
    if (depth >= state.limits.maximumDepth) {
        setError(error, path.string() + " is nested too deeply");
        return nullptr;
    }
    DIR* dir = ::opendir(path.c_str());
    if (!dir) {
        setError(error, "cannot list " + path.string() + ": " + std::strerror(errno));
        return nullptr;
    }
    auto node = FileWrapper::directory();
    std::vector<std::string> names;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    }
    ::closedir(dir);
    for (const auto& name : names) {
        const fs::path childPath = path / name;
        struct stat cst {};
        if (::lstat(childPath.c_str(), &cst) != 0) continue;
        if (S_ISLNK(cst.st_mode)) continue;  // never follow links out of the package
        if (!S_ISREG(cst.st_mode) && !S_ISDIR(cst.st_mode)) continue;  // FIFOs, sockets, devices
        // A temporary file of a write that was cut short; the next write removes it.
        if (S_ISREG(cst.st_mode) && isStrayTemporary(name)) continue;
        auto child = readNode(childPath, depth + 1, state, error);
        if (!child) return nullptr;
        node->addChild(name, std::move(child));
    }
    node->diskPath_ = path;
    return node;
}

bool FileWrapper::write(const fs::path& path, std::string* error, const WriteOptions& options,
                        FileWriteAhead* ahead) {
    if (ahead) {
        if (auto failure = ahead->failure()) {
            setError(error, namingThePlace(*failure, buildingName(path), path));
            ahead->abandon();
            return false;
        }
    }
    struct stat existing {};
    const bool exists = kind_ == Kind::directory && ::lstat(path.c_str(), &existing) == 0;
    if (ahead && exists) {
        // Files written ahead into a new package built beside `path` are of no use now that
        // something stands there: that folder goes, and the write puts the files in place.
        bool builtNew = false;
        {
            std::lock_guard lock(ahead->mutex_);
            builtNew = ahead->newPackage_ && ahead->path_ == path;
        }
        if (builtNew) ahead->abandon();
    }
    if (kind_ == Kind::directory && !exists) return writeNewPackage(path, error, options, ahead);
    if (exists && S_ISLNK(existing.st_mode)) {
        setError(error, path.string() + " is a symbolic link; it is never written through");
        return false;
    }
    if (exists && !S_ISDIR(existing.st_mode)) {
        // A folder replaces a single file (a project saved as one file becomes a package). The
        // folder is built whole beside the file, then the two names are swapped in one step, so
        // a crash at any point leaves the old file or the new folder under the name. Where the
        // file system cannot swap, the file is moved aside first; a crash between the two
        // renames is undone by recoverInterruptedReplacement on the next open.
        const fs::path building = buildingName(path);
        const fs::path aside = asideName(path);
        const fs::path folder = path.parent_path();
        std::error_code ec;
        // Files written ahead for this write are already in the folder being built.
        bool builtAhead = false;
        if (ahead) {
            std::lock_guard lock(ahead->mutex_);
            builtAhead = ahead->replacing_ && ahead->path_ == path;
        }
        BuildingLock held;
        if (!builtAhead) {
            fs::remove_all(building, ec);
            if (::mkdir(building.c_str(), options.directoryMode) == 0) held.fd = lockBuilding(building);
        }
        fs::remove_all(aside, ec);
        std::vector<fs::path> stale;
        if (!writeNode(building, true, error, options, stale)) {
            fs::remove_all(building, ec);
            return false;
        }
        // The folder is not in place yet: what it should not hold goes before the swap.
        for (const auto& entry : stale) fs::remove_all(entry, ec);
        syncFolder(folder);
        if (stopsAt(ReplacementStep::beforeSwap, error)) return false;
        if (exchangeNames(building, path)) {
            syncFolder(folder);
            if (stopsAt(ReplacementStep::afterSwap, error)) return false;
            fs::remove_all(building, ec);  // the old file now
        } else if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            if (::rename(path.c_str(), aside.c_str()) != 0) {
                setError(error, "cannot replace " + path.string() + ": " + std::strerror(errno));
                fs::remove_all(building, ec);
                return false;
            }
            syncFolder(folder);
            if (stopsAt(ReplacementStep::betweenRenames, error)) return false;
            if (::rename(building.c_str(), path.c_str()) != 0) {
                setError(error, "cannot replace " + path.string() + ": " + std::strerror(errno));
                ::rename(aside.c_str(), path.c_str());
                fs::remove_all(building, ec);
                return false;
            }
            syncFolder(folder);
            fs::remove_all(aside, ec);
        } else {
            setError(error, "cannot replace " + path.string() + ": " + std::strerror(errno));
            fs::remove_all(building, ec);
            return false;
        }
        // The nodes now live under `path`.
        rebaseDiskPaths(building, path);
        return true;
    }
    std::vector<fs::path> stale;
    if (!writeNode(path, true, error, options, stale, exists ? &existing : nullptr)) return false;
    // Last, remove what the tree no longer holds; the new state is already complete on disk,
    // so a failure here loses nothing.
    for (const auto& entry : stale) {
        std::error_code ec;
        fs::remove_all(entry, ec);
    }
    return true;
}

bool FileWrapper::writeNewPackage(const fs::path& path, std::string* error, const WriteOptions& options,
                                  FileWriteAhead* ahead) {
    // Nothing stands at `path`: the folder is built whole beside it under a hidden name and
    // renamed into place once complete, so a write that fails part-way (a full disk) leaves
    // nothing under the name, and a reader never finds a package without its document.
    const fs::path building = buildingName(path);
    const fs::path folder = path.parent_path();
    std::error_code ec;
    bool builtAhead = false;
    if (ahead) {
        std::lock_guard lock(ahead->mutex_);
        builtAhead = ahead->newPackage_ && ahead->path_ == path;
    }
    BuildingLock held;
    if (!builtAhead) {
        fs::remove_all(building, ec);  // left by a write that a crash cut short
        if (::mkdir(building.c_str(), options.directoryMode) == 0) held.fd = lockBuilding(building);
    }
    std::vector<fs::path> stale;
    if (!writeNode(building, true, error, options, stale)) {
        fs::remove_all(building, ec);
        if (error) *error = namingThePlace(*error, building, path);
        return false;
    }
    for (const auto& entry : stale) fs::remove_all(entry, ec);
    syncFolder(building);
    // Never over something that appeared meanwhile (a rename would replace an empty folder).
    bool moved = ::renameat2(AT_FDCWD, building.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0;
    if (!moved && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) == 0)
            errno = EEXIST;
        else
            moved = ::rename(building.c_str(), path.c_str()) == 0;
    }
    if (!moved) {
        setError(error, "cannot create " + path.string() + ": " + std::strerror(errno));
        fs::remove_all(building, ec);
        return false;
    }
    syncFolder(folder);
    rebaseDiskPaths(building, path);
    return true;
}

bool FileWrapper::writeFiles(const std::vector<std::pair<FileWrapper*, fs::path>>& files, std::uint64_t bytes,
                             std::string* error, const WriteOptions& options) {
    std::vector<fs::path> none;  // file nodes leave no stale entries
    constexpr std::uint64_t bytesForSeveral = 8u << 20;
    // Tests that count or slow down file writes see them one after the other.
    const bool inTurn = files.size() < 2 || bytes < bytesForSeveral || writeFaultAfter() || beforeFileWrite();
    if (inTurn) {
        for (const auto& [file, filePath] : files) {
            if (!file->writeNode(filePath, false, error, options, none)) return false;
        }
        return true;
    }
    // Several writes at a time keep the disk busy while another file waits for its fsync.
    const std::size_t threads = std::min<std::size_t>(4, files.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    std::string firstError;
    auto run = [&] {
        std::vector<fs::path> stale;
        for (std::size_t k; !failed.load() && (k = next.fetch_add(1)) < files.size();) {
            std::string writeError;
            if (!files[k].first->writeNode(files[k].second, false, &writeError, options, stale)) {
                std::lock_guard lock(errorMutex);
                if (!failed.exchange(true)) firstError = writeError;
            }
        }
    };
    std::vector<std::thread> workers;
    for (std::size_t t = 1; t < threads; ++t) workers.emplace_back(run);
    run();
    for (auto& worker : workers) worker.join();
    if (failed) setError(error, firstError);
    return !failed;
}

bool FileWrapper::writeFileContents(const fs::path& path, bool folderThere, std::string* error,
                                    const WriteOptions& options) {
    if (!consumeWriteBudget(error)) return false;
    if (auto& hook = beforeFileWrite()) hook();
    // A folder cannot be renamed over; links and FIFOs are replaced by the rename itself.
    if (folderThere && !clearObstacle(path, error)) return false;
    if (!writeFileAtomically(path, *contents_, options.fileMode, error)) return false;
    diskPath_ = path;
    return true;
}

bool FileWrapper::writeNode(const fs::path& path, bool top, std::string* error, const WriteOptions& options,
                            std::vector<fs::path>& staleEntries, const struct stat* known) {
    if (kind_ == Kind::file) {
        struct stat st {};
        const bool present = ::lstat(path.c_str(), &st) == 0;
        if (diskPath_ && *diskPath_ == path && present && S_ISREG(st.st_mode) &&
            static_cast<std::uint64_t>(st.st_size) == contents_->size()) {
            return true;  // already there, unchanged
        }
        return writeFileContents(path, !top && present && S_ISDIR(st.st_mode), error, options);
    }

    struct stat st {};
    bool present = true;
    if (known)
        st = *known;
    else
        present = ::lstat(path.c_str(), &st) == 0;
    auto stampOf = [](const struct stat& folder) {
        return FolderStamp{static_cast<std::uint64_t>(folder.st_dev), static_cast<std::uint64_t>(folder.st_ino),
                           nanoseconds(folder.st_mtim), nanoseconds(folder.st_ctim)};
    };
    // Unchanged here and on disk since a complete write: nothing to write, nothing stale.
    if (stamp_ && present && S_ISDIR(st.st_mode) && diskPath_ && diskPath_->native() == path.native() &&
        *stamp_ == stampOf(st))
        return true;
    stamp_.reset();
    if (present && !S_ISDIR(st.st_mode)) {
        // The top folder is the caller's; inside the package a link, file or FIFO where a
        // folder belongs is removed (never followed), so it cannot stop every later save.
        if (top) {
            setError(error, path.string() + " exists and is not a folder");
            return false;
        }
        if (!clearObstacle(path, error)) return false;
        present = false;
    }
    if (!present && ::mkdir(path.c_str(), options.directoryMode) != 0) {
        setError(error, "cannot create the folder " + path.string() + ": " + std::strerror(errno));
        return false;
    }

    auto isLast = [&](const std::string& name) {
        return top && std::find(options.lastWritten.begin(), options.lastWritten.end(), name) != options.lastWritten.end();
    };
    // One listing of the folder serves both the check of the files already there and, at the
    // end, the entries the tree no longer holds.
    const int folderFD = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    std::map<std::string, unsigned char> listing;
    if (folderFD >= 0) {
        // Read straight from the open folder (no second descriptor, no stream set up).
        alignas(dirent64) char buffer[16384];
        for (ssize_t got; (got = ::getdents64(folderFD, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
                at += entry->d_reclen;
                const char* name = entry->d_name;
                if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
                listing.emplace(name, entry->d_type);
            }
        }
    }
    // A file node read from, or written to, this very place whose entry is still a regular file
    // of the same size is not written again (the check writeNode makes, without a path walk).
    // Removed, replaced (by a link or anything else) or resized behind our back, it is.
    std::string childPath = path.native();
    childPath.push_back('/');
    const std::size_t prefixLength = childPath.size();
    auto upToDate = [&](const FileWrapper& file, const std::string& name) {
        if (!file.diskPath_ || folderFD < 0) return false;
        childPath.resize(prefixLength);
        childPath += name;
        if (file.diskPath_->native() != childPath) return false;
        const auto listed = listing.find(name);
        if (listed == listing.end() || (listed->second != DT_REG && listed->second != DT_UNKNOWN)) return false;
        struct stat entry {};
        if (::fstatat(folderFD, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) return false;
        return S_ISREG(entry.st_mode) && static_cast<std::uint64_t>(entry.st_size) == file.contents_->size();
    };
    auto closeFolder = [&] {
        if (folderFD >= 0) ::close(folderFD);
    };

    // Everything but the files written last: folders in turn, then the files to write, several
    // at a time when there is much to write.
    std::vector<std::pair<FileWrapper*, fs::path>> files;
    std::uint64_t fileBytes = 0;
    for (auto& [name, child] : children_) {
        if (isLast(name)) continue;
        if (child->kind_ == Kind::file) {
            if (upToDate(*child, name)) continue;
            files.emplace_back(child.get(), path / name);
            fileBytes += child->contents_->size();
            continue;
        }
        // Looked at relative to the open folder (no path walk).
        struct stat folderStat {};
        const bool looked = folderFD >= 0 && ::fstatat(folderFD, name.c_str(), &folderStat, AT_SYMLINK_NOFOLLOW) == 0;
        if (!child->writeNode(path / name, false, error, options, staleEntries, looked ? &folderStat : nullptr)) {
            closeFolder();
            return false;
        }
    }
    if (!writeFiles(files, fileBytes, error, options)) {
        closeFolder();
        return false;
    }
    // Then the files that make the new state current.
    for (auto& [name, child] : children_) {
        if (!isLast(name)) continue;
        if (child->kind_ == Kind::file) {
            if (upToDate(*child, name)) continue;
            // The listing tells what stands there (nothing, or a regular file the rename
            // replaces): no further look at it is needed before writing.
            const auto listed = listing.find(name);
            if (folderFD >= 0 && (listed == listing.end() || listed->second == DT_REG)) {
                if (!child->writeFileContents(path / name, false, error, options)) {
                    closeFolder();
                    return false;
                }
                continue;
            }
        }
        if (!child->writeNode(path / name, false, error, options, staleEntries)) {
            closeFolder();
            return false;
        }
    }
    // Entries the tree no longer holds are removed by the caller once everything is written.
    // Symbolic links are left alone: the reader never took them in.
    bool complete = folderFD >= 0;
    for (const auto& [name, type] : listing) {
        if (children_.count(name)) continue;
        complete = false;
        if (type == DT_LNK) continue;
        if (type == DT_UNKNOWN) {
            struct stat entry {};
            if (::lstat((path / name).c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) continue;
        }
        staleEntries.push_back(path / name);
    }
    // A folder of files that holds exactly the tree's entries now is stamped, when its time
    // stamps are old enough to tell a later change apart.
    complete = complete && std::all_of(children_.begin(), children_.end(),
                                       [](const auto& child) { return child.second->kind_ == Kind::file; });
    struct stat now {};
    if (complete && ::fstat(folderFD, &now) == 0) {
        struct timespec clock {};
        ::clock_gettime(CLOCK_REALTIME, &clock);
        const std::int64_t trustBefore =
            nanoseconds(clock) - std::chrono::duration_cast<std::chrono::nanoseconds>(folderTrustAge).count();
        if (nanoseconds(now.st_mtim) < trustBefore && nanoseconds(now.st_ctim) < trustBefore) stamp_ = stampOf(now);
    }
    closeFolder();
    diskPath_ = path;
    return true;
}

FileWriteAhead::FileWriteAhead(fs::path path, FileWrapperWriteOptions options)
    : path_(std::move(path)), options_(std::move(options)) {}

FileWriteAhead::~FileWriteAhead() { unlockBuilding(buildingLock_); }

void FileWriteAhead::fail(std::string text) {
    std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(text);
}

std::optional<std::string> FileWriteAhead::failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
}

std::shared_ptr<FileWrapper> FileWriteAhead::written(const std::string& relative) const {
    std::lock_guard lock(mutex_);
    auto it = written_.find(relative);
    return it == written_.end() ? nullptr : it->second;
}

void FileWriteAhead::abandon() {
    std::lock_guard lock(mutex_);
    // A folder made here (beside a single file, or beside where nothing was) is no package yet.
    if (!replacing_ && !newPackage_) return;
    std::error_code ec;
    fs::remove_all(place_, ec);
    unlockBuilding(buildingLock_);
    replacing_ = newPackage_ = false;
    state_ = State::off;
}

bool FileWriteAhead::prepare() {
    if (state_ != State::unprepared) return state_ == State::ready;
    state_ = State::off;
    struct stat st {};
    if (::lstat(path_.c_str(), &st) != 0) {
        // A new package: built beside its place and renamed into it by the write, as here.
        if (errno != ENOENT) return false;
        place_ = buildingName(path_);
        newPackage_ = true;
        std::error_code ec;
        fs::remove_all(place_, ec);
        if (::mkdir(place_.c_str(), options_.directoryMode) != 0) {
            failure_ = "cannot create the folder " + place_.string() + ": " + std::strerror(errno);
            return false;
        }
        buildingLock_ = lockBuilding(place_);
    } else if (S_ISLNK(st.st_mode)) {
        return false;  // the write refuses it
    } else if (S_ISDIR(st.st_mode)) {
        place_ = path_;
    } else {
        // A folder replaces a single file: it is built beside it, from nothing, as the write does.
        place_ = buildingName(path_);
        replacing_ = true;
        std::error_code ec;
        fs::remove_all(place_, ec);
        fs::remove_all(asideName(path_), ec);
        if (::mkdir(place_.c_str(), options_.directoryMode) != 0) {
            failure_ = "cannot create the folder " + place_.string() + ": " + std::strerror(errno);
            return false;
        }
        buildingLock_ = lockBuilding(place_);
    }
    state_ = State::ready;
    return true;
}

bool FileWriteAhead::folderUsable(const std::string& folder) {
    if (folder.empty()) return true;
    auto known = folders_.find(folder);
    if (known != folders_.end()) return known->second;
    const fs::path at = place_ / folder;
    struct stat st {};
    bool usable = false;
    if (::lstat(at.c_str(), &st) == 0) {
        usable = S_ISDIR(st.st_mode);  // anything else is the write's to clear
    } else if (errno == ENOENT) {
        usable = ::mkdir(at.c_str(), options_.directoryMode) == 0 || errno == EEXIST;
        if (!usable) failure_ = "cannot create the folder " + at.string() + ": " + std::strerror(errno);
    }
    folders_.emplace(folder, usable);
    return usable;
}

std::shared_ptr<FileWrapper> FileWriteAhead::write(const std::string& relative, FileWrapper::Bytes bytes) {
    if (!bytes) return nullptr;
    const auto slash = relative.find('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    const std::string name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || folder == "." ||
        folder == "..")
        return nullptr;
    // The files that make a new state current are the write's alone.
    if (folder.empty() && std::find(options_.lastWritten.begin(), options_.lastWritten.end(), name) !=
                              options_.lastWritten.end())
        return nullptr;
    fs::path target;
    {
        std::lock_guard lock(mutex_);
        if (failure_ || !prepare() || !folderUsable(folder) || failure_) return nullptr;
        if (!claimed_.insert(relative).second) return nullptr;
        target = place_ / relative;
    }
    struct stat st {};
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return nullptr;  // the write clears it
    std::string error;
    if (!consumeWriteBudget(&error)) {
        fail(std::move(error));
        return nullptr;
    }
    if (auto& hook = beforeFileWrite()) hook();
    if (!writeFileAtomically(target, *bytes, options_.fileMode, &error)) {
        fail(std::move(error));
        return nullptr;
    }
    auto node = FileWrapper::regularFile(std::move(bytes));
    node->diskPath_ = std::move(target);
    std::lock_guard lock(mutex_);
    written_.emplace(relative, node);
    return node;
}

} // namespace vantora

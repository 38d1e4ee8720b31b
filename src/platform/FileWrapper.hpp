#pragma once
// An in-memory tree of files and folders, read from and written to disk as a whole: the form
// in which a document hands its package to the disk and gets it back.
//
// Writing is incremental and crash-safe: a file node that was read from, or already written
// to, the same place is not rewritten; new files are written through temporary files; the
// files named in `lastWritten` (document.json for projects) are replaced after every other
// file is in place; entries that the tree no longer holds are removed last. A write that stops
// half-way therefore leaves the previous package readable; a new package is built beside its
// place and renamed into it when complete, so a first write that fails leaves nothing. Each
// folder is listed once; a file counts as already there when its entry is still a regular file
// of its size (removed, replaced or resized behind our back, it is written again). Many new
// files (8 MB and more in one folder) are written several at a time.
//
// A folder of files whose node is unchanged since a write that found it complete is not
// listed or checked file by file again while the folder itself is unchanged on disk: same
// device, inode, modification and change times. Removing, adding, renaming or replacing an
// entry changes those times; a time stamp younger than `folderTrustAge` is not trusted, since
// a change in the same clock tick would leave it as it was. (A file changed in place, without
// touching its folder, is not seen in such a folder: nothing of ours does that.)
//
// Files may also be written before the tree is complete, through a FileWriteAhead (end of this
// file) handed to the write, which then finds them in place.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct stat;

namespace vantora {

// Limits for reading trees from disk (nothing real comes near them).
struct FileWrapperReadLimits {
    std::uint64_t maximumFileSize = 1ull << 30;
    std::uint64_t maximumTotalSize = 8ull << 30;
    int maximumDepth = 16;
    std::size_t maximumEntries = 200'000;
};

struct FileWrapperWriteOptions {
    // Names (at the top of a folder) replaced only after everything else is in place.
    std::vector<std::string> lastWritten = {"document.json"};
    unsigned fileMode = 0644;
    unsigned directoryMode = 0755;
};

class FileWriteAhead;

class FileWrapper {
public:
    using Bytes = std::shared_ptr<const std::string>;

    static std::shared_ptr<FileWrapper> regularFile(Bytes contents);
    static std::shared_ptr<FileWrapper> regularFile(std::string contents);
    static std::shared_ptr<FileWrapper> directory();

    bool isRegularFile() const { return kind_ == Kind::file; }
    bool isDirectory() const { return kind_ == Kind::directory; }

    // A regular file's bytes (null for folders).
    const Bytes& contents() const { return contents_; }

    // A folder's children by name.
    const std::map<std::string, std::shared_ptr<FileWrapper>>& children() const { return children_; }
    std::shared_ptr<FileWrapper> child(const std::string& name) const;
    // Adds under `preferredName`; when taken, a numbered variant ("name 2.ext") is used.
    // Returns the name used.
    std::string addChild(const std::string& preferredName, std::shared_ptr<FileWrapper> node);
    void removeChild(const std::string& name);

    using ReadLimits = FileWrapperReadLimits;

    // Reads a regular file or a folder tree. Symbolic links are never followed: a link at the
    // top is refused, links inside a folder are skipped, and so are FIFOs, sockets, devices and
    // temporary files left by a write that was cut short. Nothing on failure, with `error` set.
    static std::shared_ptr<FileWrapper> read(const std::filesystem::path& path, std::string* error = nullptr,
                                             const ReadLimits& limits = ReadLimits());

    using WriteOptions = FileWrapperWriteOptions;
    // Writes the tree to `path` (see the top of this file). Returns false with `error` set on
    // failure; what was on disk before stays readable.
    // Files written ahead by `ahead` for this very write are found in place and not written
    // again; when one of them failed, so does the write, with that failure, before touching
    // anything.
    bool write(const std::filesystem::path& path, std::string* error = nullptr,
               const WriteOptions& options = WriteOptions(), FileWriteAhead* ahead = nullptr);

    // Where this node's bytes are known to be on disk already (set by read and write).
    const std::optional<std::filesystem::path>& diskPath() const { return diskPath_; }

    // How old a folder's time stamps must be before a write trusts them (see the top).
    static constexpr std::chrono::milliseconds folderTrustAge{50};

    // Tests stop a write after this many file writes, to show what a crash leaves behind.
    static void setWriteFaultAfterForTesting(std::optional<int> files);
    // Tests: runs before each file is written, on the writing thread (a slow disk).
    static void setBeforeFileWriteForTesting(std::function<void()> hook);

    // A folder written where nothing stands is built beside its place as ".<name>.new" and
    // renamed into it once complete. A folder written over a single file is built there too
    // and swapped in; where the file system cannot swap two names, the file goes to
    // ".<name>.old" first.
    // Finishes or undoes such a replacement that a crash cut short: afterwards `path` holds
    // the new folder or the old file, and the hidden names are gone. True when it found any.
    static bool recoverInterruptedReplacement(const std::filesystem::path& path);
    // Removes the hidden folder ".<name>.new" beside `path` when an earlier run left it: a first
    // save or a replacement killed before its rename. A write in progress, in this process or
    // another, holds an advisory lock on the folder it builds (taken right after making it), and
    // a folder changed within the last second may be one whose lock is being taken: both stay.
    // True when it removed one.
    static bool removeAbandonedBuilding(const std::filesystem::path& path);
    // Tests: pretend the file system cannot swap names (false), or let it decide (nothing).
    static void setExchangeSupportedForTesting(std::optional<bool> supported);
    // Tests: stop a replacement at a step, as a crash there would.
    enum class ReplacementStep { beforeSwap, afterSwap, betweenRenames };
    static void setReplacementStopForTesting(std::optional<ReplacementStep> step);

private:
    friend class FileWriteAhead;
    enum class Kind { file, directory };
    explicit FileWrapper(Kind kind) : kind_(kind) {}

    struct ReadState;
    static std::shared_ptr<FileWrapper> readNode(const std::filesystem::path& path, int depth, ReadState& state,
                                                 std::string* error);
    void rebaseDiskPaths(const std::filesystem::path& from, const std::filesystem::path& to);
    // Writes a folder where nothing stands yet: built beside `path`, then renamed into place.
    bool writeNewPackage(const std::filesystem::path& path, std::string* error, const WriteOptions& options,
                         FileWriteAhead* ahead);
    // Writes file nodes (several at a time when there is much to write); false at the first
    // failure.
    static bool writeFiles(const std::vector<std::pair<FileWrapper*, std::filesystem::path>>& files,
                           std::uint64_t bytes, std::string* error, const WriteOptions& options);
    // `known`: what lstat of `path` gave just before, when the caller has it.
    bool writeNode(const std::filesystem::path& path, bool top, std::string* error, const WriteOptions& options,
                   std::vector<std::filesystem::path>& staleEntries, const struct stat* known = nullptr);
    // Writes a file node's bytes to `path` (clearing a folder that stands there first).
    bool writeFileContents(const std::filesystem::path& path, bool folderThere, std::string* error,
                           const WriteOptions& options);

    // A folder as a complete write left it (see the top of the file).
    struct FolderStamp {
        std::uint64_t device = 0, inode = 0;
        std::int64_t modified = 0, changed = 0;  // nanoseconds
        friend bool operator==(const FolderStamp&, const FolderStamp&) = default;
    };
    Kind kind_;
    Bytes contents_;
    std::optional<FolderStamp> stamp_;
    std::map<std::string, std::shared_ptr<FileWrapper>> children_;
    std::optional<std::filesystem::path> diskPath_;
};

// Files of a tree written while the rest of the tree is still being made (a picture as soon as
// it is decoded), to the place where `FileWrapper::write` of the tree to `path` puts them: the
// folder at `path`, or the hidden folder built beside it (where nothing stands yet, or a single
// file that the new folder replaces). Each is
// written as that write writes a file (temporary name, fsync, rename, folder fsync), so a crash
// at any point leaves no half-written file under its final name, and the previous package
// readable (files written last, such as document.json, are never written ahead). The write,
// given this object, then finds them in place. Any thread may call `write`.
class FileWriteAhead {
public:
    explicit FileWriteAhead(std::filesystem::path path, FileWrapperWriteOptions options = {});
    ~FileWriteAhead();
    FileWriteAhead(const FileWriteAhead&) = delete;
    FileWriteAhead& operator=(const FileWriteAhead&) = delete;

    // Writes `bytes` at `relative` ("name", or "folder/name") below the place the tree goes,
    // making the folder when it is missing, and gives the node to put in the tree there. Nothing
    // when the file is left to the write: a name written last or nested deeper, a place already
    // claimed here, something other than a folder where the folder goes (or a folder where the
    // file goes), a link at `path`, or any call after a failure (see `failure`).
    std::shared_ptr<FileWrapper> write(const std::string& relative, FileWrapper::Bytes bytes);
    // The node written at `relative`, if any.
    std::shared_ptr<FileWrapper> written(const std::string& relative) const;
    // The first failure, which the write of the tree reports as its own.
    std::optional<std::string> failure() const;
    // The tree will not be written after all (or its write failed): a folder made here (built
    // beside a single file, or beside where nothing was) goes. Files written into a package folder
    // that was there stay; they are whole, nothing refers to them, and the next write removes
    // them.
    void abandon();

private:
    friend class FileWrapper;
    enum class State { unprepared, ready, off };
    // Finds (or makes) the place the tree goes; under `mutex_`.
    bool prepare();
    // Whether files may be written ahead into `folder` below the place; under `mutex_`.
    bool folderUsable(const std::string& folder);
    void fail(std::string text);

    const std::filesystem::path path_;
    const FileWrapperWriteOptions options_;
    mutable std::mutex mutex_;
    State state_ = State::unprepared;
    bool replacing_ = false;   // the place is the hidden folder beside a single file
    bool newPackage_ = false;  // the place is the hidden folder beside where nothing was
    std::filesystem::path place_;
    int buildingLock_ = -1;  // held on a hidden folder made here while this object lives
    std::map<std::string, bool> folders_;  // usable or not
    std::set<std::string> claimed_;
    std::map<std::string, std::shared_ptr<FileWrapper>> written_;
    std::optional<std::string> failure_;
};

} // namespace vantora

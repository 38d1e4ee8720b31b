#pragma once
// The sandbox over the source folder chosen for a review or a comment fix. Every listing,
// reading and writing of the user's source files by the review features passes through it.
//
// Paths crossing this interface are relative, "/"-separated, as the agent sees them. Only
// paths that stay inside the folder are admitted: no hidden names, no build-output or
// dependency folders, no credential-like files, no symbolic link anywhere along the path, only
// the seven text extensions and regular files of at most 128 KiB. Files are opened one path
// component at a time below the folder's own descriptor, never following a link, and checked,
// read and written through what was opened, so nothing can swap a link in between a check and
// its use. A digest ("hash") is the SHA-256 of the bytes in 64 lower-case hex digits.
//
// Shared by reference (std::shared_ptr) between the review window, the connector client and
// the patch services; immutable after opening; main thread by convention (nothing is locked).

#include "review/OrvexError.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class OrvexWorkspace {
public:
    static constexpr std::uint64_t sizeLimit = 131'072;
    static constexpr std::size_t maxListedEntries = 2'000;
    static constexpr std::size_t maxListedFiles = 200;

    static constexpr const char* chooseFolderText = "Choose a source folder.";
    static constexpr const char* outsideScopeText = "Path is outside the allowed source scope.";
    static constexpr const char* symlinkText = "Symlinks and paths outside the source folder are not allowed.";
    static constexpr const char* cssOnlyText = "This preview only applies changes to one CSS file.";
    static constexpr const char* sizeText = "Source must be a regular text file smaller than 128 KB.";
    static constexpr const char* notUTF8Text = "Cannot read this source as UTF-8 text.";
    // "Credential files are never read or sent to <agent>."
    static std::string credentialText();

    // Opens the workspace over a folder (its real path); "Choose a source folder." when it is
    // not a readable folder.
    static Result<std::shared_ptr<OrvexWorkspace>, OrvexError> open(const std::filesystem::path& folder);
    ~OrvexWorkspace();
    OrvexWorkspace(const OrvexWorkspace&) = delete;
    OrvexWorkspace& operator=(const OrvexWorkspace&) = delete;

    // The folder with every link resolved.
    const std::filesystem::path& root() const { return root_; }
    // The folder as it was handed in; access is started and stopped on it.
    const std::filesystem::path& selectedURL() const { return selectedURL_; }
    bool scoped() const { return scoped_; }
    static const std::set<std::string>& readable();  // html css js jsx ts tsx json
    static const std::set<std::string>& excluded();  // node_modules dist build out vendor coverage

    // At most 200 readable paths from at most the first 2,000 entries, sorted; never fails.
    std::vector<std::string> files() const;
    // The real location of a path that passes every rule; `writing` also asks for a ".css" file.
    Result<std::filesystem::path, OrvexError> resolve(const std::string& path, bool writing) const;

    struct Source {
        std::string text;
        std::string hash;
    };
    Result<Source, OrvexError> read(const std::string& path) const;

    // Replaces the file at `path` with `bytes` atomically (a temporary file in the same folder,
    // renamed over the name), keeping the file's permission bits. The file is opened and its
    // digest compared with `expectedHash` again right before the rename, and the name must still
    // be the very file that was opened (not a link, not another file swapped in); otherwise
    // nothing is written and the call fails with `changedText`. Resolution failures of `path`
    // (with `writing`) pass on unchanged, write failures as system errors.
    // With a `journalFolder` (a run folder) the write is journalled there (see replaceAll), so a
    // temporary left by a killed process is removed at the next start.
    Result<void, OrvexError> replace(const std::string& path, bool writing, std::string_view bytes,
                              const std::string& expectedHash, const std::string& changedText,
                              const std::filesystem::path& journalFolder = {}) const;

    struct Replacement {
        std::string path;
        std::string_view bytes;
        std::string expectedHash;
    };
    // Replaces a set of files together, all or none, also when the process is killed half-way:
    // every new text is first written and flushed beside its target, the set is recorded in a
    // journal in `journalFolder` (OrvexWriteJournal), and only then are the temporaries renamed
    // over their targets. Every target is checked (the very file opened, its digest still
    // `expectedHash`) before the first rename; a difference fails with `changedText` and writes
    // nothing. Should a rename itself fail, `renamed` says how many targets (from the front)
    // already hold their new bytes; the caller puts them back. Without a journal folder the set
    // is not journalled (a kill can then leave a mix).
    Result<void, OrvexError> replaceAll(const std::vector<Replacement>& set, bool writing, const std::string& changedText,
                                 const std::filesystem::path& journalFolder, std::size_t* renamed = nullptr) const;

    static std::string hash(std::string_view bytes);

    // Tests: a hook asked before each replacement is written (with the path) and before it is
    // renamed over its target (with "rename " and the path); returning an errno makes that step
    // fail with it (0 lets it go on). Null removes the hook.
    static void setWriteFaultForTesting(std::function<int(const std::string& path)> fault);
    // Tests: called at each step of a set replacement ("staging", "committing", "renamed 0",
    // "renamed 1", ..., "done"), so a test can stop or kill the writer there. Null removes it.
    static void setStepHookForTesting(std::function<void(const std::string& step)> hook);

private:
    class Opened;
    OrvexWorkspace(std::filesystem::path selected, std::filesystem::path root, bool scoped, int rootFd);
    Result<Opened, OrvexError> openSource(const std::string& path, bool writing) const;

    std::filesystem::path root_;
    std::filesystem::path selectedURL_;
    bool scoped_ = false;
    int rootFd_ = -1;  // owned: the folder as opened, every path is walked below it
};

} // namespace vantora

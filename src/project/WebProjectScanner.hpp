#pragma once
// Reads a local web project folder into a project map: its pages (routes), the links between
// them, its component candidates and its design tokens. It reads files and never runs them:
// no package manager, build tool, script or server of the project is started and nothing is
// written into the folder.
//
// The walk opens every folder relative to its parent (openat/fdopendir) and never follows a
// symbolic link; hidden entries (names beginning with a dot) are not enumerated, and folders of
// installed packages, build output and version control are not entered. The walk stops at
// 12000 entries, 2000 stored files or 12,000,000 bytes of stored text; a single file over
// 300000 bytes, or whose text is not UTF-8, is skipped with a note.
//
// The extraction passes work on text with ICU regular expressions (case-sensitive, "^" and "$"
// at every line). Every stored file is converted, masked and searched once per scan; the walk
// from each page then only joins precomputed per-file facts.
//
// Stateless and free of shared state: any thread may call it, several scans may run at once.
// No GTK.

#include "model/ProjectMapSnapshot.hpp"

#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

// An error of the project map features (domain "ProjectMap"); its text is shown unchanged.
class ProjectMapError : public std::runtime_error {
public:
    static constexpr const char* domain = "ProjectMap";
    ProjectMapError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
    int code() const { return code_; }

private:
    int code_;
};

namespace WebProjectScanner {

inline constexpr std::size_t maxEntries = 12000;
inline constexpr std::size_t maxFiles = 2000;
inline constexpr std::size_t maxBytes = 12'000'000;
inline constexpr std::size_t maxFileBytes = 300'000;

inline constexpr const char* unreadableFolderText = "This folder could not be read.";
inline constexpr const char* limitWarning = "Scan limit reached; this is a partial inventory.";
inline constexpr const char* largeFilePrefix = "Skipped large file: ";
// A name that is not UTF-8 text cannot be a page path or a stored path: the entry is passed over
// with a note naming it (invalid bytes shown as U+FFFD).
inline constexpr const char* nonUTF8NamePrefix = "Skipped a name that is not UTF-8 text: ";
// A file whose text is not UTF-8 cannot be searched: it is passed over with a note naming it.
inline constexpr const char* nonUTF8TextPrefix = "Skipped a file whose text is not UTF-8: ";
// A root whose own path is not UTF-8 text cannot be stored in the project.
inline constexpr const char* nonUTF8RootText =
    "This folder's path is not UTF-8 text, so the project cannot keep it. Rename the folder and try again.";
inline constexpr const char* noRoutesWarning =
    "No supported routes found. Choose a Next.js app folder or a folder containing HTML pages.";
inline constexpr const char* closingWarning =
    "Static inventory: conditional rendering, custom aliases and generated routes may be incomplete. "
    "Nothing in this folder was executed.";
inline constexpr const char* nextFramework = "Next.js routes";
inline constexpr const char* staticFramework = "Static HTML";

// Folder (and file) names that are never entered or read.
bool isIgnored(std::string_view name);
// The stored files of a scan: relative path ("app/blog/page.tsx") → text.
using Files = std::map<std::string, std::string>;

// The whole scan. Throws ProjectMapError code 1 when the folder cannot be read, and a
// ProjectMapError naming the entry when an entry's attributes cannot be read.
ProjectMapSnapshot scan(const std::filesystem::path& root);

// The page path of a stored file, or nothing when it is not a page.
std::optional<std::string> routePath(std::string_view relativePath, bool next);

// The text with every comment (and with `literals`, every string literal) replaced by spaces of
// the same UTF-16 length, line feeds kept.
std::string masked(std::string_view text, bool literals);

// Every match of `pattern` in `text`, in text order: the whole match, then each group ("" for a
// group that took no part). A pattern that does not compile gives nothing.
std::vector<std::vector<std::string>> matches(std::string_view pattern, std::string_view text);

// The stored file an import specifier names, or nothing.
std::optional<std::string> resolve(std::string_view specifier, std::string_view from, const Files& files);

// The passes that run once the files and routes are known: fills each route's links and the
// snapshot's components and tokens. `files` in ascending path order.
void extract(ProjectMapSnapshot& snapshot, const Files& files, bool next);

// The order pages are listed in: case-insensitive, digit runs by value (a stable sort).
void sortRoutes(std::vector<ProjectRoute>& routes);

} // namespace WebProjectScanner

} // namespace vantora

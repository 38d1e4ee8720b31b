#pragma once
// Remembered folders that follow a rename or move. A bookmark is our own opaque token: the
// folder's canonical path with its device and inode numbers. Resolving finds the folder at its
// path, or, when the path no longer leads to it, by its inode near where it was; a bookmark
// that found the folder somewhere else is stale and is made anew. Access start and stop are
// no-ops on this system.

#include <filesystem>
#include <optional>
#include <string>

namespace vantora {

class SecurityScopedAccess {
public:
    struct Resolution {
        std::filesystem::path url;
        std::optional<std::string> refreshedBookmark;
    };

    // The bookmark bytes for an existing folder; nothing (and a logged error) otherwise.
    static std::optional<std::string> makeBookmark(const std::filesystem::path& folder, std::string* error = nullptr);

    // Never fails: falls back to the saved path when the bookmark is missing or does not resolve.
    static Resolution resolve(const std::optional<std::string>& bookmark, const std::string& fallbackPath);

    static bool startAccessing(const std::filesystem::path&) { return true; }
    static void stopAccessing(const std::filesystem::path&) {}
};

} // namespace vantora

#pragma once
// The managed projects folder: where new projects go, the project list with names and dates,
// and a cheap way to read a project's name without parsing megabytes of image data.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora {

class ProjectStorage {
public:
    using Clock = std::chrono::system_clock;

    struct Entry {
        std::filesystem::path url;      // the package folder or single file
        std::string displayName;
        Clock::time_point modifiedAt;   // distant past when unreadable
    };

    static constexpr const char* projectExtension = "vantora";

    // Worked out once per run (VANTORA_PROJECTS_DIR, a test run's fresh temporary folder, or
    // <data>/Vantora Studio/Projects), created when missing.
    static const std::filesystem::path& projectsDirectory();
    // Forgets the folder so the next call works it out again (tests).
    static void resetForTesting();

    // projectsDirectory / <new upper-case UUID>.vantora; nothing is created.
    static std::filesystem::path newProjectURL();

    // Projects newest first (stable for equal dates); never fails. Any thread.
    static std::vector<Entry> listProjects();
    // The same items without their names (displayName empty): one directory read and one
    // stat per item. A conversion to a package that a crash cut short is finished first.
    static std::vector<Entry> listProjectItems();
    static std::vector<Entry> listProjectItems(const std::filesystem::path& folder);

    // The project's name, "Untitled" when none can be read. Reads at most the last 1 MiB of a
    // document (the whole of one up to 256 KiB), never blocks on a FIFO or device, any thread.
    static std::string readDisplayName(const std::filesystem::path& url);

    // The top-level "name" member of a pretty-printed payload, found by scanning backwards
    // from the end in 256 KiB windows; nothing when the pretty form's name line is not found.
    static std::optional<std::string> topLevelName(std::string_view prettyJSON);

    // Removes the project item (folder or file). Returns an error description on failure.
    static std::optional<std::string> remove(const std::filesystem::path& url);

    static constexpr std::chrono::system_clock::time_point distantPast() {
        return std::chrono::system_clock::time_point::min();
    }
};

// The canonical absolute path (links, "." and ".." resolved), or the path itself when it
// cannot be resolved (for example when nothing exists there).
std::string realPath(const std::filesystem::path& path);

} // namespace vantora

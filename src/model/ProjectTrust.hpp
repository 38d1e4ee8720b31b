#pragma once
// Per-folder permission to run a project's own code or share its sources with the agent:
// asked once per folder, kept in the user defaults, revocable from the settings.

#include "platform/Task.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

// An alert the model asks the application to show. `window` is the window to attach a sheet
// to (the application decides between a sheet and an application-modal alert); the answer is
// the index of the chosen button, or -1 when the alert was dismissed otherwise.
struct AlertRequest {
    std::string messageText;
    std::string informativeText;
    std::vector<std::string> buttons;
    void* window = nullptr;
};
using AlertRunner = std::function<void(const AlertRequest&, std::function<void(int)>)>;

class ProjectTrust {
public:
    static constexpr const char* defaultsKey = "vantora.trustedProjectRoots";

    struct Purpose {
        enum Kind { devServer, library, codex };
        Kind kind = library;
        std::string command;                // devServer
        std::optional<std::string> notice;  // devServer

        static Purpose makeDevServer(std::string command, std::optional<std::string> notice = std::nullopt) {
            return {devServer, std::move(command), std::move(notice)};
        }
        static Purpose makeLibrary() { return {library, {}, {}}; }
        static Purpose makeCodex() { return {codex, {}, {}}; }

        std::string title() const;
        std::string confirmTitle() const;
        std::string message(const std::filesystem::path& root) const;
    };

    static std::string canonicalPath(const std::filesystem::path& folder);
    static std::vector<std::string> trustedFolders();
    static bool isTrusted(const std::filesystem::path& folder);
    static void trust(const std::filesystem::path& folder);
    static void revoke(const std::filesystem::path& folder);
    static void revokeAll();

    // Asks unless trusted; true when the folder is or becomes trusted. The callback form calls
    // back before returning when the folder is already trusted.
    static void confirm(const std::filesystem::path& folder, const Purpose& purpose, void* window,
                        std::function<void(bool)> completion);
    static Task<bool> confirm(std::filesystem::path folder, Purpose purpose, void* window);

    // The application installs the alert runner; without one every question is declined.
    static void setAlertRunner(AlertRunner runner);
    // The installed runner (empty when none): other per-project consents ask through it too.
    static const AlertRunner& alertRunner();

private:
    static std::set<std::string> trustedPaths();
    static void store(const std::set<std::string>& paths);
};

} // namespace vantora

#pragma once
// What runs a web project's development server: the launch plan (tool, arguments, environment,
// the command as the user reads it, an optional notice), made from the project's package.json,
// its lock files and the user's tool folders. Nothing here runs anything. No GTK.

#include "model/ProjectMapSnapshot.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace vantora {

struct DevServerLaunch {
    std::filesystem::path executable;
    std::vector<std::string> arguments;
    std::map<std::string, std::string> environment;
    std::string displayCommand;
    std::optional<std::string> notice;
};

// A tool the search path does not hold.
struct MissingDevTool {
    std::string name;             // "npm", "pnpm", "yarn", "bun" or "Python 3"
    std::string installationURL;  // the tool's official installation guide

    std::string errorDescription() const { return name + " is required to run this project."; }
    static MissingDevTool missingTool(const std::string& name);
};

// An error of domain "WebSource" (10: no readable package.json, 11: no dev script).
struct WebSourceError {
    static constexpr const char* domain = "WebSource";
    int code = 0;
    std::string description;
};

// The two keys read of <root>/package.json. A present key of another JSON type makes the whole
// manifest unreadable; other keys are ignored.
struct PackageManifest {
    std::optional<std::map<std::string, std::string>> scripts;
    std::optional<std::string> packageManager;

    static std::optional<PackageManifest> decode(std::string_view text);
    static std::optional<PackageManifest> read(const std::filesystem::path& root);
};

// The application's side of a plan: the home folder and the environment (tests give their own).
struct DevServerContext {
    std::string home;
    std::map<std::string, std::string> environment;
    // The fixed system folders searched after the user's tool folders (tests give a fake one).
    std::vector<std::string> systemFolders{"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin", "/bin"};

    // This process's: HOME (or the password database's home) and its environment, less the
    // app's own diagnostic variables.
    static DevServerContext current();
};

using DevServerLaunchResult = std::variant<DevServerLaunch, MissingDevTool, WebSourceError>;

class DevServerPlanner {
public:
    // The folders searched for a tool, in order, without repeats.
    static std::vector<std::string> searchPath(const DevServerContext& context);
    // The explicit port of the address, else 80 (also for https and addresses that do not parse).
    static int port(const std::string& address);

    static DevServerLaunchResult launch(const std::filesystem::path& root, const std::string& address,
                                        const std::string& framework,
                                        const DevServerContext& context = DevServerContext::current());

    // Whether a map that was just built may start its server: local http base address, and a
    // static site or a non-empty dev script.
    static bool canStartImportedServer(const ProjectMapSnapshot& map);
};

} // namespace vantora

#pragma once
// The one place that finds the programs the app runs as child processes: the script runtime
// (node), the app's own scripts (resources folder "Tools/"), a project's component-catalogue
// runtime and the two coding agents' command-line tools. Nothing is cached: every call looks at
// the file system and the process environment again, so an agent installed while the app runs
// is found at the next attempt. Failures carry the texts shown to the user; nothing is logged.
//
// On Linux the packaged runtime is the system's node (/usr/bin/node), or the file named by
// VANTORA_NODE_BINARY when that is set (tests and custom installs). Agents installed as
// desktop applications are looked for in /opt and ~/Applications, and command-line tools also in
// npm's per-user global folder.

#include "model/AgentProvider.hpp"
#include "agents/ConnectionSettingsError.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class BundledTools {
public:
    static constexpr const char* nodeOverrideKey = "VANTORA_NODE_BINARY";
    static constexpr const char* systemNodePath = "/usr/bin/node";

    static constexpr const char* missingScriptText =
        "A helper is missing from this build. Reinstall Vantora Studio.";
    // Node.js is the system's here, not part of the app: the text names the file looked for and
    // the package that provides it.
    static std::string missingRuntimeText(const std::string& path = systemNodePath);
    static constexpr const char* missingCodexText =
        "Install Codex and sign in, then click Connect Codex again.";
    static constexpr const char* missingClaudeText =
        "Install Claude Code and run `claude` once to sign in, then click Connect Claude again.";
    static constexpr const char* catalogueRuntimeText =
        "This project's CSS plugins need its own Node.js (22.12+). Install the project's runtime, then refresh Library.";

    // "Tools"/name inside the resources folder ("codex-bridge.mjs", "comments-mcp.mjs", ...);
    // name may hold subfolders but never leaves the Tools folder. A folder there also passes.
    static Result<std::filesystem::path, ConnectionSettingsError> script(const std::string& name);
    // The packaged script runtime: an executable file or the failure.
    static Result<std::filesystem::path, ConnectionSettingsError> node();
    // `claude` for Claude, `codex` otherwise.
    static Result<std::filesystem::path, ConnectionSettingsError> agent(AgentProvider provider);
    static Result<std::filesystem::path, ConnectionSettingsError> codex();
    static Result<std::filesystem::path, ConnectionSettingsError> claude();
    // The runtime for a project's component catalogue: the project's own node when its CSS
    // set-up needs one (never the app's own), else the packaged runtime.
    static Result<std::filesystem::path, ConnectionSettingsError> catalogueNode(const std::filesystem::path& projectRoot);

    // Exposed for tests: the folders a command is looked for in, in order, and the command
    // search itself.
    static std::vector<std::filesystem::path> searchFolders();
    // The folder npm installs global packages into when the user set one of their own
    // (NPM_CONFIG_PREFIX, or "prefix=" in ~/.npmrc or the file NPM_CONFIG_USERCONFIG names);
    // its "bin" is searched after ~/.cargo/bin.
    static std::optional<std::filesystem::path> npmUserPrefix();
    static std::optional<std::filesystem::path> executable(const std::string& name);

private:
    static std::optional<std::filesystem::path> codexAppExecutable(const std::filesystem::path& app);
    static std::filesystem::path appFolder();
};

} // namespace vantora

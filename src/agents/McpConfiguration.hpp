#pragma once
// How an MCP client starts the app's MCP server script, and how that is registered in a
// client's configuration file.
//
//   ClaudeMCPConfiguration   the runtime, the script and the optional one project it serves,
//                            with the server name, the argument list, the desktop JSON entry
//                            and the command line of the command-line client
//   MCPClient                the clients the setup knows, with the place of their file
//   MCPInstallPlan           the merge of one server entry into a client's JSON file, and its
//                            write: links are never followed, the file keeps its mode, the old
//                            content is backed up (0600) beside it, and a file changed since it
//                            was read is never overwritten
//
// No GTK here. Main thread (or any one thread at a time).

#include "agents/ConnectionSettingsError.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

struct ClaudeMCPConfiguration {
    std::string command;                     // the script runtime's path
    std::string script;                      // the MCP server script's path
    std::optional<std::string> projectPath;  // the one project served; none: every saved one

    static constexpr const char* scriptName = "comments-mcp.mjs";
    static constexpr const char* missingProjectText =
        "Add a frame or comment to save this project, then set up Claude.";

    // The configuration for one project package (or all saved projects), with the packaged
    // runtime and script.
    static Result<ClaudeMCPConfiguration, ConnectionSettingsError> resolve(const std::optional<std::filesystem::path>& projectURL);

    // "vantora", or "vantora-<cleaned file name>-<8 hex digits of the path's SHA-256>".
    std::string serverName() const;
    // The script, then "--project" and the project when one is set.
    std::vector<std::string> arguments() const;
    // {"mcpServers": {name: {"args": [...], "command": runtime}}}, pretty, keys sorted, "/"
    // not escaped.
    Result<std::string, ConnectionSettingsError> desktopJSON() const;
    // The "claude mcp add" command line, every part quoted for the shell.
    std::string codeCommand() const;

    // The character rule of server names, applied to a lower-cased file name.
    static std::string cleanedName(const std::string& lowerCasedName);
    // One shell word in single quotes.
    static std::string shellQuoted(const std::string& text);

    friend bool operator==(const ClaudeMCPConfiguration&, const ClaudeMCPConfiguration&) = default;
};

enum class MCPClient { claudeDesktop, claudeCode, other };

// The popup's titles, in the order of the cases.
const std::vector<std::string>& mcpClientTitles();

// The client's configuration file, or none when the user copies the entry by hand.
// Claude Desktop: $XDG_CONFIG_HOME/Claude/claude_desktop_config.json (absolute values only),
// else home/.config/Claude/…; Claude Code: $CLAUDE_CONFIG_DIR/.claude.json when that begins
// with "/", else home/.claude.json.
std::optional<std::filesystem::path> configurationURL(MCPClient client, const std::filesystem::path& home,
                                                      const std::map<std::string, std::string>& environment);
// The process's own environment as a map (for configurationURL).
std::map<std::string, std::string> processEnvironment();

struct MCPInstallPlan {
    std::filesystem::path url;
    std::optional<std::string> previous;  // the file's content when the plan was made
    std::string updated;                  // what install writes

    static constexpr std::uint64_t sizeLimit = 4'000'000;

    // Reads the file (without following links) and merges the entry; writes nothing.
    static Result<MCPInstallPlan, ConnectionSettingsError> prepare(const ClaudeMCPConfiguration& configuration,
                                                  const std::filesystem::path& at);
    // Writes the plan; the backup made, or none (no file before, or nothing to change).
    Result<std::optional<std::filesystem::path>, ConnectionSettingsError> install() const;
};

} // namespace vantora

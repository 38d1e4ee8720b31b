#pragma once
// The local check of the MCP server before it is installed into a client: the server is started
// as a client would start it (the runtime with the configuration's arguments, standard input and
// output as pipes, an environment of PATH and HOME only), given a fixed conversation
// (initialize, initialized, tools/list, a list_projects call), and judged by its answers once
// its input has ended and it has exited. A server that does not finish in time is terminated.
// No GTK here.

#include "agents/ConnectionSettingsError.hpp"
#include "agents/McpConfiguration.hpp"
#include "platform/Task.hpp"

#include <string>

namespace vantora {

class MCPConnectionProbe {
public:
    static constexpr const char* failedText =
        "MCP check failed or timed out. Reinstall Vantora Studio or check that the selected board still exists.";
    static constexpr const char* tooMuchDataText = "The MCP helper returned too much data. Reinstall Vantora Studio.";
    static constexpr std::size_t outputLimit = 256'000;
    static constexpr std::size_t chunkSize = 16'384;

    // Runs the probe on a worker thread and returns to the caller's (main) thread with the
    // status line ("Connected · N tools · M saved projects"); throws ConnectionSettingsError.
    static Task<std::string> check(ClaudeMCPConfiguration configuration, double timeoutSeconds);

    // The probe itself, blocking (a worker thread).
    static Result<std::string, ConnectionSettingsError> run(const ClaudeMCPConfiguration& configuration, double timeoutSeconds);
    // The judgement of a finished server's output.
    static Result<std::string, ConnectionSettingsError> judge(const std::string& output, bool exitedWithZero, bool projectScope);
    // The four lines sent, each ended by "\n".
    static std::string conversation();
};

} // namespace vantora

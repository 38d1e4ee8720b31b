#pragma once
// Per-project consent to build the user's app locally before a capture: building runs the
// project's own build scripts, so it is allowed only for projects the user approved once. The
// consent is the list of canonical project paths under "vantora.simulatorBuildProjects".

#include "model/ProjectTrust.hpp"
#include "platform/Task.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace vantora {

class SimulatorBuildTrust {
public:
    static constexpr const char* defaultsKey = "vantora.simulatorBuildProjects";

    // The stored canonical paths; a missing key or a value that is not an array of strings is
    // an empty list.
    static std::vector<std::string> approvedProjects();
    static bool isTrusted(const std::filesystem::path& project);
    // True at once for an allowed project; otherwise asks through the application's alert
    // runner (declined when none is installed) and stores the project when the user allows it.
    static Task<bool> approve(std::filesystem::path project, void* window);
    static void revoke(const std::filesystem::path& project);

    // The consent question for a project path exactly as the user chose it.
    static AlertRequest consentRequest(const std::filesystem::path& project, void* window);
};

} // namespace vantora

/*
 * Keeps the user's consent to local builds as a list of project paths in Defaults, and asks for
 * that consent when a project is not yet listed. Nothing is cached here: each lookup, approval and
 * removal reads the stored list again. Approval runs as a coroutine that shows the alert, waits
 * for the button and then stores the path.
 */
#include "model/SimulatorBuildTrust.hpp"

#include "platform/Defaults.hpp"

#include <algorithm>
#include <memory>
#include <optional>

namespace vantora {

namespace {

// Lookup, approval and removal all go through this one form. A path stored or compared in another
// spelling would not match.
std::string canonicalProjectPath(const std::filesystem::path& project) {
    return ProjectTrust::canonicalPath(project.lexically_normal());
}

void store(const std::vector<std::string>& paths) {
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json(paths));
}

} // namespace

std::vector<std::string> SimulatorBuildTrust::approvedProjects() {
    const auto value = Defaults::standard().value(defaultsKey);
    if (!value || !value->is_array()) return {};
    std::vector<std::string> paths;
    for (const auto& element : *value) {
        // A single element that is not a string empties the whole answer, so a damaged list grants
        // no consent.
        if (!element.is_string()) return {};
        paths.push_back(element.get<std::string>());
    }
    return paths;
}

bool SimulatorBuildTrust::isTrusted(const std::filesystem::path& project) {
    const auto paths = approvedProjects();
    return std::find(paths.begin(), paths.end(), canonicalProjectPath(project)) != paths.end();
}

AlertRequest SimulatorBuildTrust::consentRequest(const std::filesystem::path& project, void* window) {
    return AlertRequest{
        "Allow Local Builds for This Project?",
        "Vantora Studio will run Xcode / Gradle and this project’s build scripts on your computer, then update the app on "
        "the selected simulator.\n\n" +
            project.string() +
            "\n\nThis also permits agent-requested captures to rebuild this saved project when simulator capture is "
            "enabled. Sources are not uploaded. You can revoke this permission in Simulator Capture settings.",
        {"Allow Builds", "Cancel"},
        window};
}

Task<bool> SimulatorBuildTrust::approve(std::filesystem::path project, void* window) {
    if (isTrusted(project)) co_return true;
    const AlertRunner& runner = ProjectTrust::alertRunner();
    if (!runner) co_return false;
    // Shared by the alert callback and the waiting coroutine, which may get here in either order.
    // An answer given while runner is still running finds no waiter; await_ready then returns true
    // and the coroutine does not suspend.
    struct Wait {
        std::optional<int> answer;
        std::coroutine_handle<> waiter;
    };
    auto wait = std::make_shared<Wait>();
    runner(consentRequest(project, window), [wait](int button) {
        if (wait->answer) return;  // answers count once
        wait->answer = button;
        // The answer is set before resuming because await_resume reads it. The waiter is emptied
        // first, so the handle is used once.
        if (auto handle = std::exchange(wait->waiter, {})) handle.resume();
    });
    struct Awaiter {
        std::shared_ptr<Wait> wait;
        bool await_ready() const { return wait->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) { wait->waiter = handle; }
        int await_resume() const { return *wait->answer; }
    };
    // A named awaiter: GCC 12 destroys a temporary one inside a larger expression twice.
    Awaiter answer{wait};
    const int button = co_await answer;
    // Button 0 is "Allow Builds", the first in consentRequest's list, so the order there must stay
    // as it is. Other answers store nothing.
    if (button != 0) co_return false;
    // Read the list again: another approval may have been stored while the question was up.
    auto paths = approvedProjects();
    paths.push_back(canonicalProjectPath(project));
    // unique drops only neighbouring duplicates, hence the sort: "b", "a" plus a second "b"
    // becomes "a", "b", "b" and then "a", "b".
    std::sort(paths.begin(), paths.end());
    paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
    store(paths);
    co_return true;
}

// Removing a path that is not listed leaves the entries as they were, though the list is still
// written back.
void SimulatorBuildTrust::revoke(const std::filesystem::path& project) {
    const std::string path = canonicalProjectPath(project);
    auto paths = approvedProjects();
    paths.erase(std::remove(paths.begin(), paths.end(), path), paths.end());
    store(paths);
}

} // namespace vantora

/*
 * Keeps a set of folder paths in the user defaults and asks for consent through an installed alert
 * runner before a folder joins it. Reads, additions and removals of a folder go through
 * canonicalPath, so different spellings of a folder meet in one entry. Consent belongs to the
 * folder, not to the purpose: after one approval, later questions of any kind are answered yes
 * without an alert. The coroutine form of confirm wraps the callback form.
 */
#include "model/ProjectTrust.hpp"

#include "model/AgentProvider.hpp"
#include "platform/Defaults.hpp"
#include "platform/Log.hpp"

#include <climits>
#include <cstdlib>
#include <memory>

namespace vantora {
namespace fs = std::filesystem;

namespace {
// The function-local static is built on first use, so a runner can be installed during start-up
// whatever the order of static initialisation.
AlertRunner& runnerSlot() {
    static AlertRunner runner;
    return runner;
}

// Names both running scripts and sending sources whatever the purpose, because the stored approval
// covers all of them.
std::string tail(const std::string& agent) {
    return "Approving lets Vantora Studio run this project’s scripts and build tooling and send its sources to " + agent +
           " from now on. Project scripts can execute code on your computer.";
}
} // namespace

std::string ProjectTrust::Purpose::title() const {
    switch (kind) {
    case devServer: return "Run This Project’s Dev Server?";
    case library: return "Render This Project’s Components?";
    case codex: return "Share This Project’s Sources with " + AgentProvider::current().name() + "?";
    }
    return {};
}

std::string ProjectTrust::Purpose::confirmTitle() const {
    switch (kind) {
    case devServer: return "Run Server";
    case library: return "Render";
    case codex: return "Continue";
    }
    return {};
}

std::string ProjectTrust::Purpose::message(const fs::path& root) const {
    const std::string agent = AgentProvider::current().name();
    const std::string path = root.string();
    switch (kind) {
    case devServer: {
        std::string text = "Vantora Studio will run:\n\n" + command + "\n\nin " + path + ".";
        if (notice) text += "\n\n" + *notice;
        return text + "\n\n" + tail(agent);
    }
    case library:
        return "Library builds previews with the project’s own configuration (PostCSS plugins, TypeScript, imports) in " +
               path + ".\n\n" + tail(agent);
    case codex:
        return "Fix with " + agent + " uploads a snapshot of the source files in " + path + " to " + agent +
               " and, after your review, writes approved changes back there.\n\n" + tail(agent);
    }
    return {};
}

// Gives the key under which a folder is stored and looked up. A folder that realpath cannot
// resolve keeps its normalised text.
std::string ProjectTrust::canonicalPath(const fs::path& folder) {
    // Standardise first (remove "." and ".."), then resolve links.
    const fs::path standard = folder.lexically_normal();
    char buffer[PATH_MAX];
    if (::realpath(standard.c_str(), buffer)) return buffer;
    std::string out = standard.string();
    // Normalising "/p/app/" keeps the trailing slash, so it is cut to match "/p/app"; the size
    // check leaves the root "/" whole.
    if (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// A missing or non-array value reads as an empty set, and elements that are not strings are
// skipped. Since store writes the whole set back, the next change also drops those elements from
// the defaults.
std::set<std::string> ProjectTrust::trustedPaths() {
    std::set<std::string> out;
    auto value = Defaults::standard().value(defaultsKey);
    if (!value || !value->is_array()) return out;
    for (const auto& element : *value) {
        if (element.is_string()) out.insert(element.get<std::string>());
    }
    return out;
}

void ProjectTrust::store(const std::set<std::string>& paths) {
    Defaults::standard().set(defaultsKey, std::vector<std::string>(paths.begin(), paths.end()));
}

std::vector<std::string> ProjectTrust::trustedFolders() {
    auto paths = trustedPaths();
    return {paths.begin(), paths.end()};
}

bool ProjectTrust::isTrusted(const fs::path& folder) { return trustedPaths().count(canonicalPath(folder)) > 0; }

void ProjectTrust::trust(const fs::path& folder) {
    auto paths = trustedPaths();
    const auto path = canonicalPath(folder);
    paths.insert(path);
    store(paths);
    Log::doc().info("project trusted path=%{private}s", {path});
}

void ProjectTrust::revoke(const fs::path& folder) {
    auto paths = trustedPaths();
    paths.erase(canonicalPath(folder));
    store(paths);
}

void ProjectTrust::revokeAll() { Defaults::standard().remove(defaultsKey); }

void ProjectTrust::setAlertRunner(AlertRunner runner) { runnerSlot() = std::move(runner); }
const AlertRunner& ProjectTrust::alertRunner() { return runnerSlot(); }

// Calls back at once when the folder is trusted (true) or no runner is installed (false);
// otherwise the runner's answer decides.
void ProjectTrust::confirm(const fs::path& folder, const Purpose& purpose, void* window,
                           std::function<void(bool)> completion) {
    if (isTrusted(folder)) {
        completion(true);
        return;
    }
    auto& runner = runnerSlot();
    if (!runner) {
        completion(false);
        return;
    }
    // The button order matters: index 0 is the approval, so "Cancel" (1) and a dismissal (-1) both
    // decline.
    AlertRequest request{purpose.title(), purpose.message(folder), {purpose.confirmTitle(), "Cancel"}, window};
    // Copies of the runner's callback share this one completion, so an answer through one copy
    // uses it up for the others too.
    auto shared = std::make_shared<std::function<void(bool)>>(std::move(completion));
    runner(request, [folder, shared](int button) {
        if (!*shared) return;
        // Moved out and cleared before it is called, so a second answer arriving during the call
        // finds nothing to run.
        auto done = std::move(*shared);
        *shared = nullptr;  // answers run once
        if (button == 0) {
            // Stored before the completion runs, so code started by it already finds the folder
            // trusted.
            trust(folder);
            done(true);
        } else {
            done(false);
        }
    });
}

// Takes its arguments by value because the coroutine may outlive the caller's objects while it is
// suspended.
Task<bool> ProjectTrust::confirm(fs::path folder, Purpose purpose, void* window) {
    if (isTrusted(folder)) co_return true;
    struct Wait {
        std::optional<bool> answer;
        std::coroutine_handle<> waiter;
    };
    // Shared between the callback and the coroutine, as either may be the last to need it.
    auto wait = std::make_shared<Wait>();
    confirm(folder, purpose, window, [wait](bool answer) {
        wait->answer = answer;
        // The answer is set first because resuming reads it straight away. With no waiter yet, the
        // callback ran before the co_await, and await_ready then skips the suspension.
        if (auto h = std::exchange(wait->waiter, {})) h.resume();
    });
    struct Awaiter {
        std::shared_ptr<Wait> wait;
        bool await_ready() const { return wait->answer.has_value(); }
        void await_suspend(std::coroutine_handle<> h) { wait->waiter = h; }
        bool await_resume() const { return *wait->answer; }
    };
    Awaiter answer{wait};  // named: GCC 12 destroys a braced temporary of a co_await twice
    co_return co_await answer;
}

} // namespace vantora

/*
 * Works out how to start a project's development server without starting it. The environment and
 * home folder are captured once into a context. From that context an ordered list of tool folders
 * is built, which serves both to find the executable and as the PATH of the resulting plan.
 * Planning reads package.json and the lock files to choose a package manager, or uses Python for
 * static pages. It yields either a ready plan, a missing tool with its download page, or an error.
 * A separate check tells from a stored project map whether a start may be offered at all.
 */
#include "devserver/DevServerLaunch.hpp"

#include "platform/NaturalOrder.hpp"
#include "sources/LocalServerDiscovery.hpp"

#include <glib.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include <sys/stat.h>
#include <unistd.h>

// POSIX leaves it to the program to declare this variable; no header is required to do so.
extern char** environ;

namespace vantora {
namespace fs = std::filesystem;

namespace {

// Environment variables of our own diagnostics that a project's server has no business seeing.
constexpr const char* diagnosticVariables[] = {"VANTORA_LOG_PRIVATE"};

// The regular file test is needed because folders normally carry the execute bit too and would
// pass access() alone. stat follows links, so a link to an executable counts.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    return ::access(path.c_str(), X_OK) == 0;
}

// The first folder holding the tool wins, so the order made by searchPath decides which of several
// installed copies runs.
std::optional<fs::path> findTool(const std::vector<std::string>& folders, const std::string& name) {
    for (const auto& folder : folders) {
        const std::string candidate = folder + "/" + name;
        if (isExecutableFile(candidate)) return fs::path(candidate);
    }
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

// The error_code overload makes an unreadable location count as absent instead of throwing.
bool fileExists(const fs::path& path) {
    std::error_code error;
    return fs::exists(path, error);
}

} // namespace

// npm comes with Node.js, so it takes the default page, as does a name not listed here. The names
// compared must stay the same as those launch passes, "Python 3" included.
MissingDevTool MissingDevTool::missingTool(const std::string& name) {
    std::string url = "https://nodejs.org/en/download";
    if (name == "pnpm") url = "https://pnpm.io/installation";
    else if (name == "yarn") url = "https://yarnpkg.com/getting-started/install";
    else if (name == "bun") url = "https://bun.sh/docs/installation";
    else if (name == "Python 3") url = "https://www.python.org/downloads/";
    return {name, url};
}

// An absent or null field is left unset, but a field of the wrong type rejects the whole manifest:
// one script with a number as its value gives nullopt, even if "dev" itself is a proper string.
// Parsing runs with exceptions off, so malformed text ends up as a discarded value.
std::optional<PackageManifest> PackageManifest::decode(std::string_view text) {
    const auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::nullopt;
    PackageManifest manifest;
    if (auto it = json.find("scripts"); it != json.end() && !it->is_null()) {
        if (!it->is_object()) return std::nullopt;
        std::map<std::string, std::string> scripts;
        for (const auto& [key, value] : it->items()) {
            if (!value.is_string()) return std::nullopt;
            scripts.emplace(key, value.get<std::string>());
        }
        manifest.scripts = std::move(scripts);
    }
    if (auto it = json.find("packageManager"); it != json.end() && !it->is_null()) {
        if (!it->is_string()) return std::nullopt;
        manifest.packageManager = it->get<std::string>();
    }
    return manifest;
}

std::optional<PackageManifest> PackageManifest::read(const fs::path& root) {
    std::ifstream file(root / "package.json", std::ios::binary);
    if (!file) return std::nullopt;
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) return std::nullopt;
    return decode(text.str());
}

DevServerContext DevServerContext::current() {
    DevServerContext context;
    context.home = g_get_home_dir();
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        // Only the first equals sign splits, so "A=b=c" gives the name A and the value "b=c".
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        context.environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    // Erased here, before any plan copies the environment, so no launch made from this context
    // passes them on.
    for (const char* name : diagnosticVariables) context.environment.erase(name);
    return context;
}

// Earlier folders take precedence: Node versions under .nvm, then other per-user tool folders,
// then the context's system folders, and PATH last.
std::vector<std::string> DevServerPlanner::searchPath(const DevServerContext& context) {
    std::vector<std::string> folders;
    const std::string& home = context.home;
    {
        std::vector<std::string> versions;
        std::error_code error;
        fs::directory_iterator it(home + "/.nvm/versions/node", error);
        if (!error) {
            for (; it != fs::directory_iterator(); it.increment(error)) {
                if (error) break;
                versions.push_back(it->path().filename().string());
            }
        }
        // Descending natural order puts the highest version first, so "v10" comes before "v9",
        // which plain text order would reverse.
        std::stable_sort(versions.begin(), versions.end(), [](const std::string& a, const std::string& b) {
            return compareNaturally(a, b, LetterCase::ignored) > 0;
        });
        for (const auto& version : versions) folders.push_back(home + "/.nvm/versions/node/" + version + "/bin");
    }
    for (const char* tail : {"/.volta/bin", "/.local/share/pnpm", "/Library/pnpm", "/.bun/bin", "/.asdf/shims",
                             "/.mise/shims"})
        folders.push_back(home + tail);
    folders.insert(folders.end(), context.systemFolders.begin(), context.systemFolders.end());
    if (auto it = context.environment.find("PATH"); it != context.environment.end()) {
        std::string_view rest = it->second;
        while (!rest.empty()) {
            const auto colon = rest.find(':');
            const auto part = rest.substr(0, colon);
            // Empty parts are dropped, so "/a::/b" gives /a and /b; in a PATH an empty part would
            // mean the current folder.
            if (!part.empty()) folders.emplace_back(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Keeps the first occurrence of each folder, so a repeat later in PATH cannot change the
    // precedence.
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (auto& folder : folders)
        if (seen.insert(folder).second) unique.push_back(std::move(folder));
    return unique;
}

// Falls back to 80 when the address cannot be parsed or names no port, for which GLib reports -1.
int DevServerPlanner::port(const std::string& address) {
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
    if (!uri) return 80;
    const int port = g_uri_get_port(uri);
    g_uri_unref(uri);
    return port > 0 ? port : 80;
}

DevServerLaunchResult DevServerPlanner::launch(const fs::path& root, const std::string& address,
                                               const std::string& framework, const DevServerContext& context) {
    const auto folders = searchPath(context);
    DevServerLaunch plan;
    plan.environment = context.environment;
    // The server's own child processes look tools up through this PATH, so a package manager found
    // in a per-user folder can also find node there.
    plan.environment["PATH"] = joined(folders, ":");
    const std::string portText = std::to_string(port(address));

    const auto manifest = PackageManifest::read(root);
    const bool hasDev = manifest && manifest->scripts && manifest->scripts->count("dev");
    // A dev script takes precedence over the framework, so a "Static HTML" project that has one is
    // still started through its package manager.
    if (hasDev) {
        std::string manager;
        if (manifest->packageManager) {
            std::string_view text = *manifest->packageManager;
            while (!text.empty() && text.front() == '@') text.remove_prefix(1);
            const std::string first(text.substr(0, text.find('@')));
            if (first == "npm" || first == "pnpm" || first == "yarn" || first == "bun") manager = first;
        }
        if (manager.empty()) {
            // With several lock files present the first match in this order wins, and npm is the
            // choice when none is found.
            if (fileExists(root / "bun.lock") || fileExists(root / "bun.lockb")) manager = "bun";
            else if (fileExists(root / "pnpm-lock.yaml")) manager = "pnpm";
            else if (fileExists(root / "yarn.lock")) manager = "yarn";
            else manager = "npm";
        }
        std::vector<std::string> arguments{"run", "dev"};
        // npm would take --port as an option of its own; after "--" it hands it to the script. For
        // port 3000 the command becomes "npm run dev -- --port 3000".
        if (manager == "npm") arguments.emplace_back("--");
        arguments.emplace_back("--port");
        arguments.push_back(portText);
        if (auto tool = findTool(folders, manager)) {
            plan.executable = *tool;
            plan.arguments = arguments;
            plan.displayCommand = manager + " " + joined(arguments, " ");
            return plan;
        }
        // Corepack can run these two managers without their being installed, with the manager's
        // name as its first argument: "corepack yarn run dev --port 3000".
        if (manager == "pnpm" || manager == "yarn") {
            if (auto corepack = findTool(folders, "corepack")) {
                plan.executable = *corepack;
                plan.arguments = arguments;
                plan.arguments.insert(plan.arguments.begin(), manager);
                plan.displayCommand = "corepack " + joined(plan.arguments, " ");
                plan.notice = "Corepack may download the project\u2019s " + manager + " version before starting the server.";
                return plan;
            }
        }
        return MissingDevTool::missingTool(manager);
    }
    if (framework == "Static HTML") {
        auto python = findTool(folders, "python3");
        if (!python) return MissingDevTool::missingTool("Python 3");
        plan.executable = *python;
        // Without --bind, http.server listens on all interfaces; this keeps the pages reachable
        // from this machine only.
        plan.arguments = {"-m", "http.server", portText, "--bind", "127.0.0.1"};
        plan.displayCommand = "python3 " + joined(plan.arguments, " ");
        return plan;
    }
    // Error 10 covers a package.json that is absent, unreadable or rejected by decode; error 11
    // means it was read but has no dev script.
    if (!manifest) return WebSourceError{10, "No readable package.json was found in " + root.string() + "."};
    return WebSourceError{11, "package.json does not define a dev script."};
}

// Does not look for the tools themselves, so launch may still report a missing one after this
// returns true.
bool DevServerPlanner::canStartImportedServer(const ProjectMapSnapshot& map) {
    if (!LocalServerDiscovery::isLocal(map.baseURL)) return false;
    GUri* uri = g_uri_parse(map.baseURL.c_str(), G_URI_FLAGS_NON_DNS, nullptr);
    if (!uri) return false;
    // The scheme text belongs to uri, so it has to be compared before the unref.
    const bool http = std::string_view(g_uri_get_scheme(uri)) == "http";
    g_uri_unref(uri);
    if (!http) return false;
    // Static pages need no manifest, so the project folder is not read for them.
    if (map.framework == "Static HTML") return true;
    const auto manifest = PackageManifest::read(fs::path(map.rootPath));
    if (!manifest || !manifest->scripts) return false;
    auto it = manifest->scripts->find("dev");
    return it != manifest->scripts->end() && !it->second.empty();
}

} // namespace vantora

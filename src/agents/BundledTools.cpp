/*
 * Finds programs and scripts by trying known places in a fixed order and returning the first path
 * that passes. executable() is the general search: it walks the folders from searchFolders() and
 * applies passesCandidateTest() to each. codex() and claude() try an environment override and
 * known install places first and fall back to that search, while node() tests a single path.
 * catalogueNode() chooses between node() and a runtime found by the search, depending on the
 * project's PostCSS set-up. Failures of these lookups come back as ConnectionSettingsError values,
 * not exceptions.
 */
#include "agents/BundledTools.hpp"

#include "platform/Paths.hpp"
#include "platform/NaturalOrder.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace vantora {

namespace {

// An unset variable gives nullopt, but one set to nothing gives an empty string; callers that
// treat both alike have to test for empty themselves.
std::optional<std::string> environmentValue(const char* key) {
    const char* value = std::getenv(key);
    if (!value) return std::nullopt;
    return std::string(value);
}

// The candidate test: an absolute path naming an executable file (not a folder).
bool passesCandidateTest(const std::string& candidate) {
    if (candidate.empty() || candidate.front() != '/') return false;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0) return false;
    // Folders normally carry the execute bit too, so access() alone would accept a folder that has
    // the tool's name. stat() follows links, so a link to a program passes and a dangling one has
    // already failed.
    if (S_ISDIR(info.st_mode)) return false;
    return ::access(candidate.c_str(), X_OK) == 0;
}

// Caps what is read of a project's package.json; larger files count as having no key.
constexpr std::uintmax_t maxPackageJSONBytes = 8 * 1024 * 1024;

bool packageJSONHasPostCSSKey(const fs::path& root) {
    std::error_code ec;
    auto file = root / "package.json";
    if (!fs::is_regular_file(file, ec)) return false;
    auto size = fs::file_size(file, ec);
    if (ec || size > maxPackageJSONBytes) return false;
    std::ifstream in(file, std::ios::binary);
    if (!in) return false;
    // With exceptions off, broken JSON gives a discarded value, which is not an object, so it
    // counts as having no key.
    auto parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    return parsed.is_object() && parsed.contains("postcss");
}

// npm's value of `key` in an ini-style config file: "key = value" lines, ";" and "#" comments,
// values in quotes or bare, "${NAME}" replaced from the environment and a leading "~/" by home.
std::optional<std::string> npmConfigValue(const fs::path& file, const std::string& key, const fs::path& home) {
    std::error_code ec;
    // file_size() returns the largest possible value on an error, so the size limit turns that
    // case away as well.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > 256 * 1024 || ec) return std::nullopt;
    std::ifstream in(file);
    std::optional<std::string> found;
    auto trim = [](std::string text) {
        auto first = text.find_first_not_of(" \t\r");
        if (first == std::string::npos) return std::string();
        auto last = text.find_last_not_of(" \t\r");
        return text.substr(first, last - first + 1);
    };
    for (std::string line; std::getline(in, line);) {
        line = trim(line);
        if (line.empty() || line.front() == ';' || line.front() == '#') continue;
        auto equals = line.find('=');
        // The line is split at its first "=", so a value may contain more of them. The key must
        // match in full and in case.
        if (equals == std::string::npos || trim(line.substr(0, equals)) != key) continue;
        auto value = trim(line.substr(equals + 1));
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        found = value;  // the last one counts
    }
    // An empty last value hides earlier ones: "prefix=/a" followed by "prefix=" gives nullopt.
    if (!found || found->empty()) return std::nullopt;
    std::string expanded;
    for (size_t at = 0; at < found->size();) {
        auto open = found->find("${", at);
        auto close = open == std::string::npos ? std::string::npos : found->find('}', open);
        // No "${" left, or one without its "}": the rest is copied as it stands. With
        // HOME=/home/u, "${HOME}/npm" has open 0 and close 6, so the name is the 4 characters from
        // 2, and copying goes on at 7 to give "/home/u/npm".
        if (close == std::string::npos) {
            expanded += found->substr(at);
            break;
        }
        expanded += found->substr(at, open - at);
        const char* variable = std::getenv(found->substr(open + 2, close - open - 2).c_str());
        expanded += variable ? variable : "";
        at = close + 1;
    }
    // Done after the variables, so a "~/" that came from one is replaced too. "~/npm" loses its
    // first character and becomes home + "/npm"; "~other/npm" stays unchanged.
    if (expanded == "~" || expanded.rfind("~/", 0) == 0) expanded = home.string() + expanded.substr(1);
    return expanded;
}

bool isInside(const fs::path& path, const fs::path& folder) {
    auto prefix = folder.string();
    while (prefix.size() > 1 && prefix.back() == '/') prefix.pop_back();
    // The closing slash keeps neighbours apart: "/opt/app" must not match "/opt/app-old/node".
    // Only the text of the paths is compared.
    prefix += "/";
    return path.string().rfind(prefix, 0) == 0;
}

} // namespace

// The order decides which copy of a tool wins: PATH comes first, the nvm versions last. Folders
// may be listed twice or not exist; that only costs executable() a failed test.
std::vector<fs::path> BundledTools::searchFolders() {
    std::vector<fs::path> folders;
    if (auto path = environmentValue("PATH")) {
        size_t start = 0;
        while (start <= path->size()) {
            auto end = path->find(':', start);
            if (end == std::string::npos) end = path->size();
            // Empty entries are skipped: "/a::/b" gives "/a" and "/b". A shell would read the
            // empty one as the current folder.
            if (end > start) folders.emplace_back(path->substr(start, end - start));
            start = end + 1;
        }
    }
    auto home = Paths::homeDir();
    // Homebrew on Linux lives in /home/linuxbrew rather than /opt/homebrew.
    folders.emplace_back("/home/linuxbrew/.linuxbrew/bin");
    folders.emplace_back("/usr/local/bin");
    folders.push_back(home / ".volta/bin");
    folders.push_back(home / ".local/bin");
    folders.push_back(home / ".cargo/bin");
    if (auto prefix = npmUserPrefix()) folders.push_back(*prefix / "bin");
    folders.emplace_back("/usr/bin");
    folders.emplace_back("/bin");

    std::vector<fs::path> versions;
    std::error_code ec;
    // With the error code, a missing nvm folder leaves the list empty instead of throwing.
    fs::directory_iterator listing(home / ".nvm/versions/node", ec);
    if (!ec) {
        for (auto it = listing; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            versions.push_back(it->path());
        }
    }
    // Descending, so the highest version name is searched first. Plain text order would put
    // "v9.11.0" above "v20.1.0".
    std::stable_sort(versions.begin(), versions.end(), [](const fs::path& a, const fs::path& b) {
        return compareNaturally(a.filename().string(), b.filename().string()) > 0;
    });
    for (const auto& version : versions) folders.push_back(version / "bin");
    return folders;
}

std::optional<fs::path> BundledTools::npmUserPrefix() {
    // What `npm config get prefix` answers when the user moved global installs into a folder of
    // their own, read without starting npm: the environment, then the user's npmrc.
    for (const char* key : {"NPM_CONFIG_PREFIX", "npm_config_prefix"}) {
        // An empty or relative value does not end the lookup; the next variable is tried, then the
        // npmrc file.
        if (auto value = environmentValue(key); value && !value->empty() && value->front() == '/') return fs::path(*value);
    }
    auto home = Paths::homeDir();
    fs::path userConfig = home / ".npmrc";
    for (const char* key : {"NPM_CONFIG_USERCONFIG", "npm_config_userconfig"}) {
        if (auto value = environmentValue(key); value && !value->empty()) {
            // The first variable that is not empty replaces ~/.npmrc; the two files are not
            // merged.
            userConfig = *value;
            break;
        }
    }
    auto prefix = npmConfigValue(userConfig, "prefix", home);
    if (!prefix || prefix->front() != '/') return std::nullopt;
    return fs::path(*prefix);
}

std::optional<fs::path> BundledTools::executable(const std::string& name) {
    // A name with a slash could lead out of the listed folders, so only bare command names are
    // accepted.
    if (name.empty() || name.find('/') != std::string::npos) return std::nullopt;
    for (const auto& folder : searchFolders()) {
        auto candidate = folder / name;
        // The test demands an absolute path, so a relative PATH entry such as "bin" or "." never
        // yields a match.
        if (passesCandidateTest(candidate.string())) return candidate;
    }
    return std::nullopt;
}

fs::path BundledTools::appFolder() {
    // The app's own files: its resources folder. A runtime found there belongs to the app.
    return Paths::resourcesDir().value_or(fs::path());
}

Result<fs::path, ConnectionSettingsError> BundledTools::script(const std::string& name) {
    auto resources = Paths::resourcesDir();
    if (!resources || name.empty()) return ConnectionSettingsError(missingScriptText);
    fs::path relative(name);
    // Joining an absolute path with "/" would drop the Tools folder and use that path alone, so it
    // is refused before the join.
    if (relative.is_absolute()) return ConnectionSettingsError(missingScriptText);
    for (const auto& part : relative) {
        // Any ".." part is refused, even in "a/../b", which would stay inside Tools.
        if (part == "..") return ConnectionSettingsError(missingScriptText);
    }
    auto path = *resources / "Tools" / relative;
    std::error_code ec;
    if (!fs::exists(path, ec)) return ConnectionSettingsError(missingScriptText);
    return path;
}

Result<fs::path, ConnectionSettingsError> BundledTools::node() {
    // An override that is set but fails the test is reported as missing; the system's node does
    // not step in for it. This includes an override set to an empty string.
    std::string path = environmentValue(nodeOverrideKey).value_or(systemNodePath);
    if (!passesCandidateTest(path)) return ConnectionSettingsError(missingRuntimeText(path));
    return fs::path(path);
}

std::string BundledTools::missingRuntimeText(const std::string& path) {
    // Compared by text, so an override that names /usr/bin/node itself also gets the advice to
    // install the package.
    if (path == systemNodePath) {
        return std::string("Node.js is missing: there is no program at ") + systemNodePath +
               ". Install the package nodejs (sudo apt install nodejs), then try again.";
    }
    return "Node.js is missing: " + path + " (named by " + nodeOverrideKey +
           ") is not an executable file. Point it at Node.js or unset it to use the nodejs package.";
}

Result<fs::path, ConnectionSettingsError> BundledTools::agent(AgentProvider provider) {
    return provider == AgentProvider::claude ? claude() : codex();
}

std::optional<fs::path> BundledTools::codexAppExecutable(const fs::path& app) {
    // An Electron application folder keeps its bundled files in "resources".
    for (const char* inner : {"resources/codex", "resources/codex-cli/bin/codex"}) {
        auto candidate = app / inner;
        if (passesCandidateTest(candidate.string())) return candidate;
    }
    return std::nullopt;
}

Result<fs::path, ConnectionSettingsError> BundledTools::codex() {
    if (auto overridden = environmentValue(AgentProvider(AgentProvider::codex).binaryOverrideKey().c_str())) {
        // Unlike in node(), an override that fails the test is passed over without an error and
        // the search goes on.
        if (passesCandidateTest(*overridden)) return fs::path(*overridden);
    }
    for (const auto& applications : {fs::path("/opt"), Paths::homeDir() / "Applications"}) {
        // Both names are tried in /opt before ~/Applications, and a desktop application wins over
        // a codex command on PATH.
        for (const char* app : {"Codex", "ChatGPT"}) {
            if (auto found = codexAppExecutable(applications / app)) return *found;
        }
    }
    if (auto found = executable("codex")) return *found;
    return ConnectionSettingsError(missingCodexText);
}

Result<fs::path, ConnectionSettingsError> BundledTools::claude() {
    if (auto overridden = environmentValue(AgentProvider(AgentProvider::claude).binaryOverrideKey().c_str())) {
        if (passesCandidateTest(*overridden)) return fs::path(*overridden);
    }
    // This per-user install is tried before PATH, so it wins when both exist.
    auto local = Paths::homeDir() / ".claude/local/claude";
    if (passesCandidateTest(local.string())) return local;
    if (auto found = executable("claude")) return *found;
    return ConnectionSettingsError(missingClaudeText);
}

// Only files directly in projectRoot are looked at. One config file is enough, whatever it
// contains; package.json is read only when none of them exists.
Result<fs::path, ConnectionSettingsError> BundledTools::catalogueNode(const fs::path& projectRoot) {
    static constexpr std::array<const char*, 11> configFiles = {
        "postcss.config.mjs", "postcss.config.cjs", "postcss.config.js", "postcss.config.ts",
        ".postcssrc", ".postcssrc.json", ".postcssrc.yml", ".postcssrc.yaml",
        ".postcssrc.js", ".postcssrc.cjs", ".postcssrc.mjs"};
    bool needsOwnRuntime = false;
    for (const char* file : configFiles) {
        std::error_code ec;
        if (fs::exists(projectRoot / file, ec)) {
            needsOwnRuntime = true;
            break;
        }
    }
    if (!needsOwnRuntime) needsOwnRuntime = packageJSONHasPostCSSKey(projectRoot);
    if (!needsOwnRuntime) return node();

    auto own = executable("node");
    auto app = appFolder();
    // An empty app folder has to skip isInside(): its prefix would become "/", which matches every
    // absolute path, and so every node found would be refused. When the project needs its own
    // runtime and none qualifies, the call fails rather than using node().
    if (own && (app.empty() || !isInside(*own, app))) return *own;
    return ConnectionSettingsError(catalogueRuntimeText);
}

} // namespace vantora

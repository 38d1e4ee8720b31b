/*
 * Works out the app's folders from environment variables with fallbacks below the home folder,
 * finds the resources folder, and converts paths to text for display or storage. The folder
 * getters only build paths; they neither create nor check them. The resource lookup and its error
 * description share one candidate list, so the message names the same places the lookup tries.
 */
#include "platform/Paths.hpp"

#include <glib.h>

#include <cstdlib>
#include <vector>

#ifndef VANTORA_SOURCE_RESOURCES_DIR
#define VANTORA_SOURCE_RESOURCES_DIR ""
#endif

namespace vantora {
namespace fs = std::filesystem;

namespace {

// Unset, empty and relative values all give nothing, so callers have a single fallback case.
std::optional<fs::path> absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || !*value) return std::nullopt;
    fs::path p(value);
    if (!p.is_absolute()) return std::nullopt;  // XDG: relative values are ignored
    return p;
}

// Order matters, because resourcesDir() takes the first candidate that is a directory.
std::vector<fs::path> resourceCandidates() {
    std::vector<fs::path> out;
    if (auto env = absoluteEnv("VANTORA_RESOURCES_DIR")) {
        out.push_back(*env);
        return out;  // an explicit choice is the only place looked at
    }
    const fs::path exe = Paths::executablePath();
    // The two parent steps drop the file name and its folder: /usr/bin/app leads to
    // /usr/share/vantora.
    if (!exe.empty()) out.push_back(exe.parent_path().parent_path() / "share" / "vantora");
    const std::string source = VANTORA_SOURCE_RESOURCES_DIR;
    if (!source.empty()) out.emplace_back(source);
    return out;
}

} // namespace

fs::path Paths::homeDir() {
    if (auto home = absoluteEnv("HOME")) return *home;
    return fs::path(g_get_home_dir());
}

fs::path Paths::dataHome() {
    if (auto p = absoluteEnv("XDG_DATA_HOME")) return *p;
    return homeDir() / ".local" / "share";
}

fs::path Paths::cacheHome() {
    if (auto p = absoluteEnv("XDG_CACHE_HOME")) return *p;
    return homeDir() / ".cache";
}

fs::path Paths::configHome() {
    if (auto p = absoluteEnv("XDG_CONFIG_HOME")) return *p;
    return homeDir() / ".config";
}

fs::path Paths::runtimeDir() {
    if (auto p = absoluteEnv("XDG_RUNTIME_DIR")) return *p;
    return cacheHome();
}

fs::path Paths::applicationSupportDir() { return dataHome() / "Vantora Studio"; }
fs::path Paths::cachesDir() { return cacheHome() / "Vantora Studio"; }
fs::path Paths::configDir() { return configHome() / "vantora"; }

std::optional<fs::path> Paths::resourcesDir() {
    for (const auto& candidate : resourceCandidates()) {
        // The error_code overload makes a candidate that cannot be examined count as absent
        // instead of throwing.
        std::error_code ec;
        if (fs::is_directory(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::optional<fs::path> Paths::rendererLogo() {
    auto resources = resourcesDir();
    if (!resources) return std::nullopt;
    for (const auto& candidate : {*resources / "Renderer" / "logo.svg", *resources / "logo.svg"}) {
        std::error_code ec;
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

std::string Paths::resourcesSearchDescription() {
    std::string out = "looked in ";
    bool first = true;
    for (const auto& candidate : resourceCandidates()) {
        if (!first) out += ", ";
        out += candidate.string();
        first = false;
    }
    // Still true only when the loop saw no candidate.
    if (first) out += "nowhere";
    return out;
}

fs::path Paths::executablePath() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    // An empty path tells resourceCandidates() to leave out the installed location.
    return ec ? fs::path() : p;
}

} // namespace vantora

namespace vantora {

std::string Paths::displayName(const std::filesystem::path& path) {
    // GLib allocates the text, so it is copied and then released with g_free.
    char* text = g_filename_display_name(path.c_str());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string Paths::displayBasename(const std::filesystem::path& path) {
    char* text = g_filename_display_basename(path.c_str());
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

std::string Paths::toStoredText(const std::filesystem::path& absolutePath) {
    char* uri = g_filename_to_uri(absolutePath.c_str(), nullptr, nullptr);
    if (!uri) return {};
    std::string out(uri);
    g_free(uri);
    return out;
}

std::optional<std::filesystem::path> Paths::fromStoredText(const std::string& text) {
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (text.rfind("file://", 0) == 0) {
        char* name = g_filename_from_uri(text.c_str(), nullptr, nullptr);
        if (!name) return std::nullopt;
        std::filesystem::path out(name);
        g_free(name);
        return out;
    }
    // A plain path is taken literally, without decoding percent signs.
    if (!text.empty() && text.front() == '/') return std::filesystem::path(text);
    return std::nullopt;
}

} // namespace vantora

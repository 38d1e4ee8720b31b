#pragma once
// Where the app keeps and finds things: the XDG base folders and the resources folder.
// Every answer reads the environment when asked, so tests can point them elsewhere.

#include <filesystem>
#include <optional>
#include <string>

namespace vantora {

class Paths {
public:
    static std::filesystem::path homeDir();
    static std::filesystem::path dataHome();    // $XDG_DATA_HOME or ~/.local/share
    static std::filesystem::path cacheHome();   // $XDG_CACHE_HOME or ~/.cache
    static std::filesystem::path configHome();  // $XDG_CONFIG_HOME or ~/.config
    static std::filesystem::path runtimeDir();  // $XDG_RUNTIME_DIR or the cache home

    // The app's own folders below those.
    static std::filesystem::path applicationSupportDir();  // <data>/Vantora Studio
    static std::filesystem::path cachesDir();              // <cache>/Vantora Studio
    static std::filesystem::path configDir();              // <config>/vantora

    // The resources folder: $VANTORA_RESOURCES_DIR when set, else <prefix>/share/vantora next to
    // the installed executable, else the source tree's resources/ for a build-tree run.
    // Nothing when none of them exists.
    static std::optional<std::filesystem::path> resourcesDir();
    // The places resourcesDir() looks, for error messages.
    static std::string resourcesSearchDescription();
    // The application's logo in the resources (Renderer/logo.svg, else logo.svg); nothing when absent.
    static std::optional<std::filesystem::path> rendererLogo();

    // Paths are bytes, not text. For showing: the path or its last component as UTF-8, with
    // bytes that are not valid replaced (GLib's filename display rules).
    static std::string displayName(const std::filesystem::path& path);
    static std::string displayBasename(const std::filesystem::path& path);
    // For storing in text (JSON): a lossless ASCII form of an absolute path (a file URI with
    // percent-escapes), and back. `fromStoredText` also takes a plain absolute path written by
    // older builds; nothing for text that is neither.
    static std::string toStoredText(const std::filesystem::path& absolutePath);
    static std::optional<std::filesystem::path> fromStoredText(const std::string& text);

    // The running executable's path (/proc/self/exe), empty when unknown.
    static std::filesystem::path executablePath();
};

} // namespace vantora

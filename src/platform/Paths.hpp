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

    // The running executable's path (/proc/self/exe), empty when unknown.
    static std::filesystem::path executablePath();
};

} // namespace vantora

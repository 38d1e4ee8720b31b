#include "platform/ChildProcessWatchdog.hpp"

namespace vantora {

const std::string& ChildProcessWatchdog::script() {
    static const std::string text =
        "parent=$PPID\n"
        "\"$@\" &\n"
        "child=$!\n"
        "tree() { echo \"$1\"; for c in $(pgrep -P \"$1\" 2>/dev/null); do tree \"$c\"; done; }\n"
        "stop() { for p in $(tree \"$child\"); do kill -\"$1\" \"$p\" 2>/dev/null; done; }\n"
        "trap 'stop TERM' INT TERM\n"
        "while kill -0 \"$child\" 2>/dev/null; do\n"
        "  if ! kill -0 \"$parent\" 2>/dev/null; then\n"
        "    stop TERM; sleep 2; stop KILL\n"
        "    break\n"
        "  fi\n"
        "  sleep 1\n"
        "done\n"
        "wait \"$child\"";
    return text;
}

std::pair<std::filesystem::path, std::vector<std::string>> ChildProcessWatchdog::wrap(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-c", script(), "vantora-watchdog", executable.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return {std::filesystem::path("/bin/sh"), std::move(all)};
}

} // namespace vantora

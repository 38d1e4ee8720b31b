#include "platform/ChildProcessWatchdog.hpp"

#include "platform/Task.hpp"

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <memory>
#include <string_view>

namespace vantora {

const std::string& ChildProcessWatchdog::script() {
    // `tree` adds a process and, depth first, its descendants to `list`; `stop` lists every
    // descendant of the shell first (its own short-lived helpers included, which is harmless),
    // then signals them, parents before children: a child of a process that dies at once is
    // still on the list. The command runs
    // in a session and group of its own (setsid execs it in place, so `$!` is the command), and
    // its group ends with it, not with the shell, which may stay a moment longer. Traps come first:
    // a signal that arrives while the command starts is not lost. `wait` returns early for a
    // trapped signal, hence the loop; a zombie still answers `kill -0`, so the last `wait`
    // always collects the command's own status. Afterwards the shell stays while anything is
    // left below it; a signal to its group (Stop's TERM) also ends the `pgrep` that looks, and a
    // `pgrep` ended by a signal found nothing only because it was cut short: look again.
    // Everything below the shell carries the tree's mark ("<app pid>-<shell pid>") in its
    // environment, so the app still finds what is left when the shell itself was killed.
    static const std::string text =
        "tree() { list=\"$list $1\"; for c in $(pgrep -P \"$1\" 2>/dev/null); do tree \"$c\"; done; }\n"
        "stop() { list=; for c in $(pgrep -P $$ 2>/dev/null); do tree \"$c\"; done\n"
        "  for p in $child $list; do kill -\"$1\" \"$p\" 2>/dev/null; done; }\n"
        "gone() { stop TERM; sleep 2; stop KILL; exit 129; }\n"
        "child=\n"
        "VANTORA_WATCHDOG_TREE=\"$PPID-$$\"; export VANTORA_WATCHDOG_TREE\n"
        "trap 'stop TERM' INT TERM\n"
        "trap gone HUP\n"
        "report=${VANTORA_WATCHDOG_STATUS_FD-}\n"
        "unset VANTORA_WATCHDOG_STATUS_FD\n"
        "command -v setsid >/dev/null 2>&1 && set -- setsid -- \"$@\"\n"
        "\"$@\" 3>&- &\n"
        "child=$!\n"
        "while :; do\n"
        "  wait \"$child\"; status=$?\n"
        "  kill -0 \"$child\" 2>/dev/null || break\n"
        "done\n"
        "child=\n"
        "if [ \"$report\" = 3 ]; then echo \"$status\" >&3; exec 3>&-; fi\n"
        "while pgrep -P $$ >/dev/null 2>&1 || [ $? -gt 128 ]; do sleep 1 & wait $!; done\n"
        "exit \"$status\"";
    return text;
}

std::pair<std::filesystem::path, std::vector<std::string>> ChildProcessWatchdog::wrap(
    const std::filesystem::path& executable, const std::vector<std::string>& arguments) {
    std::vector<std::string> all{"-c", script(), "vantora-watchdog", executable.string()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    return {std::filesystem::path("/bin/sh"), std::move(all)};
}

void ChildProcessWatchdog::prepareChild(void* appPid) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    ::prctl(PR_SET_PDEATHSIG, SIGHUP);
    // The app may have gone before the parent-death signal was asked for.
    if (::getppid() != static_cast<pid_t>(reinterpret_cast<std::intptr_t>(appPid))) ::_exit(129);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) ::sigaction(signal, &standard, nullptr);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

namespace {

// Every process's parent, from /proc/<pid>/stat (the field after the state, past the command
// name in parentheses, which may itself hold spaces or parentheses).
std::multimap<pid_t, pid_t> childrenByParent() {
    std::multimap<pid_t, pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (!proc) return children;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0') continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
        std::FILE* file = std::fopen(path, "re");
        if (!file) continue;
        char buffer[512];
        const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
        std::fclose(file);
        buffer[n] = '\0';
        const std::string_view text(buffer, n);
        const auto close = text.rfind(')');
        if (close == std::string_view::npos || close + 4 >= text.size()) continue;
        const long parent = std::strtol(buffer + close + 4, nullptr, 10);  // ") S <ppid>"
        children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return children;
}

} // namespace

void ChildProcessWatchdog::watchStatus(int readEnd, std::function<void(std::optional<int> status)> ended) {
    struct Reading {
        std::string text;
        std::function<void(std::optional<int>)> ended;
    };
    auto reading = std::make_shared<Reading>(Reading{{}, std::move(ended)});
    // The status is one short decimal line; anything else ends the watch without one.
    watchDescriptorUntilDone(readEnd, [reading](int fd) {
        char chunk[64];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
        if (n > 0) {
            reading->text.append(chunk, static_cast<std::size_t>(n));
            if (reading->text.size() < 16 && reading->text.back() != '\n') return true;
        }
        std::optional<int> status;
        if (!reading->text.empty() && reading->text.back() == '\n') status = std::atoi(reading->text.c_str());
        if (auto call = std::exchange(reading->ended, {})) call(status);
        return false;
    });
}

std::vector<pid_t> ChildProcessWatchdog::descendants(pid_t pid) {
    const auto children = childrenByParent();
    std::vector<pid_t> found;
    std::vector<pid_t> pending{pid};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

std::string ChildProcessWatchdog::treeMark(pid_t shell) {
    return std::string(markVariable) + "=" + std::to_string(::getpid()) + "-" + std::to_string(shell);
}

std::vector<pid_t> ChildProcessWatchdog::marked(pid_t shell) {
    if (shell <= 0) return {};
    const std::string mark = treeMark(shell);
    return withMark([&](const std::string& entry) { return entry == mark; });
}

std::vector<pid_t> ChildProcessWatchdog::withMark(const std::function<bool(const std::string&)>& matches) {
    std::vector<pid_t> found;
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
        // A process's environment as it was started (a zombie's reads empty); capped.
        std::FILE* file = std::fopen(path, "re");
        if (!file) continue;
        std::string environment;
        char buffer[4096];
        std::size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && environment.size() < (1u << 20))
            environment.append(buffer, n);
        std::fclose(file);
        for (std::size_t at = 0; at < environment.size();) {
            const std::size_t next = environment.find('\0', at);
            const std::size_t length = (next == std::string::npos ? environment.size() : next) - at;
            if (environment.compare(at, markVariable.size() + 1, std::string(markVariable) + "=") == 0 &&
                matches(environment.substr(at, length))) {
                found.push_back(static_cast<pid_t>(pid));
                break;
            }
            if (next == std::string::npos) break;
            at = next + 1;
        }
    }
    ::closedir(proc);
    return found;
}

void ChildProcessWatchdog::endLeftovers(pid_t shell, int signal) {
    const std::string mark = treeMark(shell);
    for (int round = 0; round < (signal == SIGKILL ? 8 : 1); ++round) {
        const auto left = withMark([&](const std::string& entry) { return entry == mark; });
        if (left.empty()) break;
        for (pid_t pid : left) ::kill(pid, signal);
    }
}

void ChildProcessWatchdog::endAllLeftovers(std::chrono::milliseconds grace) {
    // Any tree of this app: "VANTORA_WATCHDOG_TREE=<this pid>-".
    const std::string prefix = treeMark(0).substr(0, treeMark(0).size() - 1);
    auto ours = [&](const std::string& entry) { return entry.rfind(prefix, 0) == 0; };
    auto left = withMark(ours);
    if (left.empty()) return;
    for (pid_t pid : left) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!(left = withMark(ours)).empty() && std::chrono::steady_clock::now() < deadline) ::usleep(20'000);
    for (int round = 0; round < 8 && !(left = withMark(ours)).empty(); ++round) {
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        ::usleep(10'000);
    }
}

void ChildProcessWatchdog::endTree(pid_t shell, int signal) {
    if (shell <= 0) return;
    endLeftovers(shell, signal);
    // A killed process's children move to the shell (it is their subreaper): look again until
    // nothing is left below it, a few times at most.
    for (int round = 0; round < (signal == SIGKILL ? 8 : 1); ++round) {
        const auto below = descendants(shell);
        if (below.empty()) break;
        for (pid_t pid : below) ::kill(pid, signal);
    }
    ::kill(-shell, signal);
}

} // namespace vantora

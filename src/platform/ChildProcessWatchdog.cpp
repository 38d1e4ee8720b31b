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

// A process's parent and state from /proc/<pid>/stat; 0 and '?' when it is gone.
std::pair<pid_t, char> statOf(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    std::FILE* file = std::fopen(path, "re");
    if (!file) return {0, '?'};
    char buffer[512];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, file);
    std::fclose(file);
    buffer[n] = '\0';
    const std::string_view text(buffer, n);
    const auto close = text.rfind(')');
    if (close == std::string_view::npos || close + 4 >= text.size()) return {0, '?'};
    return {static_cast<pid_t>(std::strtol(buffer + close + 4, nullptr, 10)), buffer[close + 2]};
}

pid_t parentOf(pid_t pid) { return statOf(pid).first; }
char stateOf(pid_t pid) { return statOf(pid).second; }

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
    std::vector<pid_t> found;
    if (shell <= 0) return found;
    const std::string mark = treeMark(shell);
    const pid_t self = ::getpid();
    DIR* proc = ::opendir("/proc");
    if (!proc) return found;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self) continue;
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%ld/environ", pid);
        // Only our own processes' environments can be read; the mark is near the start of a
        // marked environment, but read it whole (capped) all the same.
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
            if (length == mark.size() && environment.compare(at, length, mark) == 0) {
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

namespace {

// Orphans the app adopted (it is a subreaper) and signalled: no child watch of the app's knows
// their ids, so they are collected here once they have ended. Main thread only.
std::vector<pid_t>& adoptedToCollect() {
    static std::vector<pid_t> pending;
    return pending;
}

bool collectorRunning = false;

void collectAdopted(int triesLeft) {
    auto& pending = adoptedToCollect();
    std::erase_if(pending, [](pid_t pid) { return ::waitpid(pid, nullptr, WNOHANG) != 0; });
    collectorRunning = !pending.empty() && triesLeft > 0;
    if (!collectorRunning) return;
    Clock::current().schedule(std::chrono::milliseconds(200), [triesLeft] { collectAdopted(triesLeft - 1); });
}

} // namespace

void ChildProcessWatchdog::endLeftovers(pid_t shell, int signal) {
    const pid_t self = ::getpid();
    auto& adopted = adoptedToCollect();
    for (int round = 0; round < (signal == SIGKILL ? 8 : 1); ++round) {
        const auto left = marked(shell);
        if (left.empty()) break;
        for (pid_t pid : left) {
            ::kill(pid, signal);
            if (parentOf(pid) == self && std::find(adopted.begin(), adopted.end(), pid) == adopted.end())
                adopted.push_back(pid);
        }
    }
    // A minute of looking covers the grace period between TERM and KILL.
    if (!adopted.empty() && !collectorRunning) collectAdopted(300);
}

void ChildProcessWatchdog::becomeSubreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }

void ChildProcessWatchdog::endDescendants(std::chrono::milliseconds grace) {
    const pid_t self = ::getpid();
    auto living = [self] {
        std::vector<pid_t> out;
        for (pid_t pid : descendants(self)) {
            if (stateOf(pid) != 'Z') out.push_back(pid);
        }
        return out;
    };
    auto left = living();
    if (left.empty()) return;
    for (pid_t pid : left) ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!(left = living()).empty() && std::chrono::steady_clock::now() < deadline) {
        while (::waitpid(-1, nullptr, WNOHANG) > 0) {
        }
        ::usleep(20'000);
    }
    for (int round = 0; round < 8 && !(left = living()).empty(); ++round) {
        for (pid_t pid : left) ::kill(pid, SIGKILL);
        ::usleep(10'000);
    }
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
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

// Runs a command (the test run) as a child subreaper and fails when anything the run started
// outlives it: every process below it whose parent went (a daemon that double-forked, called
// setsid and was left behind) is handed to this process rather than to init, so after the
// command has ended whatever is still below it is a survivor of the run. Survivors get a
// while to end by themselves (a tree ending with its app takes a few seconds); those still
// there are listed, killed, and the exit status is 1. Processes outside the run are never
// looked at.
//
// Usage: vantora-run-reaper <command> [arguments…]

#include <dirent.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

pid_t command = 0;

void passOn(int signal) {
    if (command > 0) ::kill(command, signal);
}

// Live processes below `root` (zombies are collected, not listed), from /proc.
std::vector<pid_t> below(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    std::map<pid_t, char> states;
    if (DIR* proc = ::opendir("/proc")) {
        while (const dirent* entry = ::readdir(proc)) {
            char* end = nullptr;
            const long pid = std::strtol(entry->d_name, &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
            std::string line;
            std::getline(stat, line);
            const auto close = line.rfind(')');
            if (close == std::string::npos || close + 4 >= line.size()) continue;
            children.emplace(static_cast<pid_t>(std::atol(line.c_str() + close + 4)), static_cast<pid_t>(pid));
            states[static_cast<pid_t>(pid)] = line[close + 2];
        }
        ::closedir(proc);
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending{root};
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        auto [from, to] = children.equal_range(parent);
        for (auto it = from; it != to; ++it) {
            if (states[it->second] != 'Z') found.push_back(it->second);
            pending.push_back(it->second);
        }
    }
    return found;
}

void collectZombies() {
    int status = 0;
    while (::waitpid(-1, &status, WNOHANG) > 0) {
    }
}

std::string commandLine(pid_t pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(file)), {});
    for (char& c : text)
        if (c == '\0') c = ' ';
    if (!text.empty() && text.back() == ' ') text.pop_back();
    return text.size() > 300 ? text.substr(0, 300) + "…" : text;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <command> [arguments…]\n", argv[0]);
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("vantora-run-reaper: PR_SET_CHILD_SUBREAPER");
        return 2;
    }
    command = ::fork();
    if (command < 0) {
        std::perror("vantora-run-reaper: fork");
        return 2;
    }
    if (command == 0) {
        ::execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        ::_exit(127);
    }
    // An interrupt from the terminal reaches the command too; the reaper stays for the check.
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::signal(signal, passOn);

    int commandStatus = 0;
    while (true) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended == command) {
            commandStatus = status;
            break;
        }
        if (ended < 0 && errno != EINTR) break;
    }
    const int exitStatus = WIFEXITED(commandStatus) ? WEXITSTATUS(commandStatus) : 128 + WTERMSIG(commandStatus);

    // What still ends by itself gets ten seconds; nothing left means no wait at all.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<pid_t> left;
    while (true) {
        collectZombies();
        left = below(::getpid());
        if (left.empty() || std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (left.empty()) return exitStatus;

    std::fprintf(stderr, "\nProcesses the test run started are still running after it ended:\n");
    for (const pid_t pid : left) std::fprintf(stderr, "  %d %s\n", static_cast<int>(pid), commandLine(pid).c_str());
    std::fflush(stderr);
    // Killed ones hand their children to this process: look again until none is left.
    for (int round = 0; round < 20; ++round) {
        const auto still = below(::getpid());
        if (still.empty()) break;
        for (const pid_t pid : still) ::kill(pid, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        collectZombies();
    }
    return exitStatus != 0 ? exitStatus : 1;
}

#include "devserver/WebProcessCPU.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

namespace vantora {

namespace {

// Processes taken by a watcher: a new web process is never given to two contexts.
std::set<int>& taken() {
    static std::set<int> pids;
    return pids;
}

// Watchers whose context started a process not found yet, in the order they started them.
std::vector<WebProcessCPU*>& waiting() {
    static std::vector<WebProcessCPU*> watchers;
    return watchers;
}

long ticksPerSecond() {
    static const long ticks = [] {
        const long value = ::sysconf(_SC_CLK_TCK);
        return value > 0 ? value : 100;
    }();
    return ticks;
}

} // namespace

WebProcessCPU::~WebProcessCPU() { release(); }

void WebProcessCPU::release() {
    if (pid_) taken().erase(*pid_);
    pid_.reset();
    std::erase(waiting(), this);
    starting_ = false;
}

void WebProcessCPU::processStarting() {
    release();
    const auto running = webProcesses();
    before_ = std::set<int>(running.begin(), running.end());
    starting_ = true;
    asked_ = std::chrono::steady_clock::now();
    waiting().push_back(this);
}

std::optional<std::chrono::milliseconds> WebProcessCPU::mainThreadTime() {
    // A context whose new process did not show within two seconds (WebKit gave it one it had
    // started earlier, ahead of need) keeps its time unknown and stops holding the others up.
    const auto now = std::chrono::steady_clock::now();
    for (WebProcessCPU* other : std::vector<WebProcessCPU*>(waiting())) {
        if (now - other->asked_ > std::chrono::seconds(2)) {
            other->starting_ = false;
            std::erase(waiting(), other);
        }
    }
    if (!pid_ && starting_) {
        // The processes new since this one was asked for. Several contexts may have started one
        // each at the same moment (a page loading again while a check starts): as many new
        // processes as contexts waiting are theirs in the order they were started.
        std::vector<int> fresh;
        for (const int pid : webProcesses())
            if (!before_.contains(pid) && !taken().contains(pid)) fresh.push_back(pid);
        std::sort(fresh.begin(), fresh.end());
        const auto& queue = waiting();
        const auto rank = static_cast<std::size_t>(std::find(queue.begin(), queue.end(), this) - queue.begin());
        if (!fresh.empty() && fresh.size() == queue.size() && rank < fresh.size()) {
            pid_ = fresh[rank];
            taken().insert(*pid_);
            starting_ = false;
            before_.clear();
            std::erase(waiting(), this);
        }
    }
    if (!pid_) return std::nullopt;
    auto time = threadTime(*pid_);
    if (!time) release();
    return time;
}

std::optional<std::chrono::milliseconds> WebProcessCPU::threadTime(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!file || !std::getline(file, text)) return std::nullopt;
    // The command name may hold spaces and parentheses: the fields follow its last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // state(3) ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime(14) stime(15)
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 3 && (field == "Z" || field == "X")) return std::nullopt;
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
    }
    if (!fields) return std::nullopt;
    return std::chrono::milliseconds((utime + stime) * 1000 / static_cast<unsigned long long>(ticksPerSecond()));
}

namespace {

// The parent of a process (0 when it cannot be read).
int parentOf(int pid) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!file || !std::getline(file, text)) return 0;
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    int parent = 0;
    fields >> state >> parent;
    return fields ? parent : 0;
}

// Started by this process: its child, or a child of a child (a sandbox launcher in between).
bool startedHere(int pid) {
    const int self = static_cast<int>(::getpid());
    for (int level = 0, at = pid; level < 4 && at > 1; ++level) {
        at = parentOf(at);
        if (at == self) return true;
    }
    return false;
}

} // namespace

std::vector<int> WebProcessCPU::webProcesses() {
    std::vector<int> pids;
    DIR* proc = ::opendir("/proc");
    if (!proc) return pids;
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (!end || *end || pid <= 0) continue;
        std::ifstream comm(std::string("/proc/") + entry->d_name + "/comm");
        std::string name;
        // The kernel keeps 15 characters of "WebKitWebProcess".
        if (comm && std::getline(comm, name) && name.starts_with("WebKitWebProces") && startedHere(static_cast<int>(pid)))
            pids.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return pids;
}

} // namespace vantora

#include "devserver/WebProcessCPU.hpp"

#include <dirent.h>
#include <unistd.h>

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
}

void WebProcessCPU::processStarting() {
    release();
    const auto running = webProcesses();
    before_ = std::set<int>(running.begin(), running.end());
    starting_ = true;
}

std::optional<std::chrono::milliseconds> WebProcessCPU::mainThreadTime() {
    if (!pid_ && starting_) {
        std::vector<int> fresh;
        for (const int pid : webProcesses())
            if (!before_.contains(pid) && !taken().contains(pid)) fresh.push_back(pid);
        if (fresh.size() == 1) {
            pid_ = fresh.front();
            taken().insert(*pid_);
            starting_ = false;
            before_.clear();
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
        if (comm && std::getline(comm, name) && name.starts_with("WebKitWebProces")) pids.push_back(static_cast<int>(pid));
    }
    ::closedir(proc);
    return pids;
}

} // namespace vantora

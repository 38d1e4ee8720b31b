#pragma once
// The CPU time of one web context's web process, as the kernel counts it for the process's main
// thread (the thread that runs its pages' scripts). WebKit does not say which process serves a
// web context, so the process is found by elimination: the owner calls processStarting() when
// the context is about to start one (its "initialize-web-process-extensions" signal), which
// notes the web processes this app has running; the one that appears after that, and that no
// other watcher has taken, is this context's (several contexts that started one each at once
// get theirs in the order they asked). While that is not certain (none new within two seconds:
// WebKit gave the context a process it had started ahead of need; or more new ones than
// contexts waiting), the time is unknown. Linux /proc only; main thread only.

#include <chrono>
#include <optional>
#include <set>
#include <vector>

namespace vantora {

class WebProcessCPU {
public:
    WebProcessCPU() = default;
    ~WebProcessCPU();
    WebProcessCPU(const WebProcessCPU&) = delete;
    WebProcessCPU& operator=(const WebProcessCPU&) = delete;

    // The context is about to start a web process (the previous one, if any, is gone or going).
    void processStarting();
    // The CPU time (user and system) that the process's main thread has used so far.
    std::optional<std::chrono::milliseconds> mainThreadTime();
    std::optional<int> pid() const { return pid_; }

    // The CPU time of a process's main thread (/proc/<pid>/task/<pid>/stat), when it runs.
    static std::optional<std::chrono::milliseconds> threadTime(int pid);
    // The running web processes that this process started (by their command name).
    static std::vector<int> webProcesses();

private:
    void release();

    bool starting_ = false;
    std::chrono::steady_clock::time_point asked_;
    std::set<int> before_;
    std::optional<int> pid_;
};

} // namespace vantora

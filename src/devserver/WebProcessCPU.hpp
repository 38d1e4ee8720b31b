#pragma once
// The CPU time of one web context's web processes, as the kernel counts it for each process's
// main thread (the thread that runs its pages' scripts). WebKit does not say which process serves
// a web context, so each process is put on the context whose start of a process came nearest to
// the process's own start: the owner calls processStarting() when the context is about to start
// one (its "initialize-web-process-extensions" signal), and every web process this app started
// goes to the watcher whose signal lies closest to its start time (within a second). A context
// may have more than one (WebKit starts one ahead of need); their times add up (an idle one adds
// nothing), and the time of one that ended stays counted. Unknown while the context has none.
// Also their resident memory (of the ones running now). Linux /proc only; main thread only.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace vantora {

class WebProcessCPU {
public:
    WebProcessCPU() = default;
    ~WebProcessCPU();
    WebProcessCPU(const WebProcessCPU&) = delete;
    WebProcessCPU& operator=(const WebProcessCPU&) = delete;

    // The context is about to start a web process.
    void processStarting();
    // The CPU time (user and system) that the main threads of the context's processes have used
    // (unknown while it has none).
    std::optional<std::chrono::milliseconds> mainThreadTime();
    // The time the main threads of the context's processes have spent ready to run but waiting
    // for a CPU (the scheduler's run-queue wait, /proc/<pid>/task/<pid>/schedstat): how much a
    // busy machine kept them from running. Unknown while it has no process; none counted where
    // the kernel does not keep it.
    std::optional<std::chrono::milliseconds> mainThreadWait();
    // The resident memory of the context's running processes together, in MiB (unknown while it
    // has none).
    std::optional<std::uint64_t> residentMiB();
    // The processes found for the context so far.
    std::vector<int> pids() const;

    // The CPU time of a process's main thread (/proc/<pid>/task/<pid>/stat), when it runs.
    static std::optional<std::chrono::milliseconds> threadTime(int pid);
    // The run-queue wait of a process's main thread, when it runs and the kernel keeps it.
    static std::optional<std::chrono::milliseconds> threadWait(int pid);
    // A process's resident memory in KiB not shared with files (/proc/<pid>/statm: resident less
    // shared), while it runs.
    static std::optional<std::uint64_t> residentKiB(int pid);
    // The running web processes that this process started (by their command name).
    static std::vector<int> webProcesses();

private:
    // The sum over the context's processes of what `read` gives for each main thread, each
    // process's last reading kept in `kept` (one that ended keeps it).
    std::optional<std::chrono::milliseconds> mainThreadTotal(std::map<int, std::chrono::milliseconds>& kept,
                                                             std::optional<std::chrono::milliseconds> (*read)(int));

    std::map<int, std::chrono::milliseconds> owned_;  // pid → its time when last read
    std::map<int, std::chrono::milliseconds> waited_;  // pid → its run-queue wait when last read
};

} // namespace vantora

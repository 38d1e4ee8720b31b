#pragma once
// A long-running server child process (a project's dev server, the component preview helper):
// started under the child-process watchdog in a process group of its own, with standard output
// and standard error on one pipe and standard input from the null device. Output and the exit
// arrive on the main context (GIO's asynchronous reads and wait), never on another thread.
// Stopping signals the whole group: first `first` (TERM or INT), then KILL after the grace
// unless the process has ended. The exit is reported once the process has ended and its output
// has been read to the end (or half a second after the end, for a descendant that keeps the pipe
// open). A process its owners let go of while it still runs is stopped as `stop` stops it (TERM
// now, KILL after the grace even though the object is gone): nothing it started outlives it.
// No GTK.

#include "devserver/ServerOutput.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

typedef struct _GSubprocess GSubprocess;
typedef struct _GCancellable GCancellable;

namespace vantora {

class ServerProcess : public std::enable_shared_from_this<ServerProcess> {
public:
    struct Spec {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::filesystem::path workingDirectory;
        bool watchdog = true;  // run under ChildProcessWatchdog
    };
    struct Exit {
        int status = 0;         // the exit status, or the signal number when a signal ended it
        bool signalled = false;
    };

    // The started process, or the platform's description of why it did not start.
    static std::variant<std::shared_ptr<ServerProcess>, std::string> start(const Spec& spec);
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    // Called on the main context. Once stopped, the process keeps itself alive until the exit
    // was reported.
    std::function<void(std::string_view chunk)> onOutput;  // raw bytes of each chunk
    std::function<void(Exit)> onExit;

    int pid() const { return pid_; }
    bool running() const { return running_; }
    const ServerOutput& output() const { return output_; }

    // `signal` to the process group; KILL goes to everything below the watchdog shell first, so
    // that nothing it adopted is orphaned by the shell's own end.
    void signalGroup(int signal);
    // `first` to the group now; KILL after `grace` if the process still runs. The timer holds
    // the process weakly. Harmless after the end.
    void stop(int first = SIGTERM, std::chrono::milliseconds grace = std::chrono::milliseconds(2000));

private:
    ServerProcess() = default;
    void readNext();
    void finishIfDone();

    GSubprocess* process_ = nullptr;
    GCancellable* cancellable_ = nullptr;
    int pid_ = 0;
    bool running_ = true;
    bool watchdog_ = true;
    bool outputDone_ = false;
    bool exitReported_ = false;
    std::optional<Exit> exit_;
    ServerOutput output_;
    std::shared_ptr<ServerProcess> keepAlive_;  // from `stop` until the exit was reported
    Clock::TimerID eofTimer_ = 0;
};

} // namespace vantora

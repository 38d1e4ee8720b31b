#pragma once
// The project's development server while a canvas runs one: the child process (a shared
// GSubprocess), the web source it serves, whether it is being stopped, and the project map a
// restart waits for. The canvas owns one; starting and restarting the server arrive with the
// project map. No GTK.

#include "model/ProjectMapSnapshot.hpp"

#include <memory>
#include <optional>
#include <string>

typedef struct _GSubprocess GSubprocess;

namespace vantora {

class ManagedDevServer {
public:
    using Process = std::shared_ptr<GSubprocess>;
    // Takes the reference.
    static Process adoptProcess(GSubprocess* process);

    ManagedDevServer() = default;
    ManagedDevServer(const ManagedDevServer&) = delete;
    ManagedDevServer& operator=(const ManagedDevServer&) = delete;

    // The running server of a web source.
    void adopt(Process process, std::string sourceID);
    const Process& process() const { return process_; }
    const std::optional<std::string>& sourceID() const { return sourceID_; }
    bool stopping() const { return stopping_; }

    // Interrupts the server (SIGINT) and forgets it; still running two seconds later, it is
    // terminated. The timer holds the process, not this object, so it runs to the end even when
    // the canvas is gone. Nothing without a server.
    void stop();

    // The project map a restart of the server waits for.
    std::optional<ProjectMapSnapshot>& pendingRestart() { return pendingRestart_; }

private:
    Process process_;
    std::optional<std::string> sourceID_;
    bool stopping_ = false;
    std::optional<ProjectMapSnapshot> pendingRestart_;
};

} // namespace vantora

#pragma once
// The app's local connector: the packaged script "codex-bridge.mjs" run by the script runtime,
// which drives the chosen coding agent and serves the review features over loopback HTTP.
// `start()` launches it with a private run folder and waits for its announcement
// ("connection.json": address and a fresh token); `stop()` ends it. The connector runs under
// the child-process watchdog: everything it and its agents start ends with it and with the app,
// however the app ends; stopping sends TERM to the whole tree and KILL after a grace period,
// and the connector's own end stops what it left. Main thread only.

#include "agents/OrvexCodexClient.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

typedef struct _GSubprocess GSubprocess;
typedef struct _GCancellable GCancellable;

namespace vantora {

class CodexConnectorProcess {
public:
    static constexpr int maxAttempts = 80;
    static constexpr std::chrono::milliseconds attemptInterval{100};
    static constexpr std::size_t maxConnectionFileBytes = 16383;
    static constexpr std::chrono::milliseconds killGrace{3000};

    static CodexConnectorProcess& shared();

    // The record of a connector started with the current agent and model; starts one when
    // needed. Throws ConnectionSettingsError, OrvexFailure, filesystem_error, a launch error
    // (std::runtime_error) or CancelledError. Not re-entrant.
    Task<OrvexCodexConnection> start(CancellationToken token = {});
    // Stops and forgets the connector; never fails.
    void stop();

    const std::optional<std::filesystem::path>& runDirectory() const { return runDirectory_; }
    bool isRunning() const;
    // The process id of the connector's watchdog shell (its process group; the connector runs
    // below it), 0 when none runs.
    int processID() const;
    const std::optional<std::string>& runningConfiguration() const { return runningConfiguration_; }

    // The start configuration: agent raw value, "|", model or "".
    static std::string currentConfiguration();

private:
    CodexConnectorProcess() = default;
    void handleExit(GSubprocess* ended);

    GSubprocess* process_ = nullptr;
    int shell_ = 0;  // the watchdog shell's id, kept after it was collected
    GCancellable* watch_ = nullptr;  // exit and output handlers; cancelled by stop()
    std::optional<std::filesystem::path> runDirectory_;
    std::optional<OrvexCodexConnection> cached_;
    std::optional<std::string> runningConfiguration_;
};

} // namespace vantora

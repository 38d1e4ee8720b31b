#pragma once
// One recording or live session on a device: owns its transport, holds the capture service's
// one reservation while its runner lives, and keeps the phase, the status text for the user, the
// latest screen and the recorded steps. In recording mode the Record Actions window sends the
// user's actions one at a time and finally asks for the recipe with the recorded steps; in live
// mode a frame card only pulls pictures. Every visible change is announced through `onChange`.
//
// Made with `make` and held by a shared pointer: the lifetime task keeps the session alive until
// the runner has ended and everything is cleaned up. Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/SimulatorRecordingTransport.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture;

class SimulatorRecordingSession : public std::enable_shared_from_this<SimulatorRecordingSession> {
public:
    enum class Mode { recording, live };
    enum class Phase { idle, starting, ready, working, finishing, stopped, failed };

    static constexpr std::size_t maxSteps = 30;
    static constexpr double actionTimeout = 45;

    static std::shared_ptr<SimulatorRecordingSession> make(SimulatorCaptureRecipe recipe, SimulatorCapture& service, Mode mode);
    ~SimulatorRecordingSession();

    // Launches the runner and returns once its first screen has arrived.
    Task<void> start();
    // Recording mode: carries out one action and records the step it became.
    Task<void> perform(SimulatorRecordingAction action);
    // Ends the recording: the session's recipe with the recorded steps.
    Task<SimulatorCaptureRecipe> finish();
    // Stops everything without waiting; `where` only goes into the event trace.
    void cancel(const std::string& where = "session");
    Task<void> cancelAndWait(const std::string& where = "session");
    // Live mode: the newest picture, or nothing; `decoder` checks it on a worker. The device's
    // screen check runs first unless the caller has just run checkLiveScreen (`screenChecked`).
    Task<std::optional<SimulatorCapturedImage>> nextLiveImage(SimulatorCapturedImage::Decoder decoder = SimulatorCapturedImage::decodes,
                                                              bool screenChecked = false);
    // Live mode: the screen check the next picture is taken after (throws its failure).
    Task<void> checkLiveScreen();

    // How long the first screen may take: 180 s plus 15 s for each step the runner performs
    // first (the recipe's steps in live mode, none when recording) and each preparation step of
    // its test state.
    static double firstScreenTimeout(const SimulatorCaptureRecipe& resolved);
    static std::string_view name(Phase phase);

    Mode mode() const { return mode_; }
    Phase phase() const { return phase_; }
    const std::optional<SimulatorRecordingSnapshot>& snapshot() const { return snapshot_; }
    const std::vector<SimulatorCaptureStep>& steps() const { return steps_; }
    const std::string& status() const { return status_; }
    // The error that ended the session's usefulness, as its text.
    const std::optional<std::string>& failure() const { return failureText_; }
    const SimulatorRecordingTransport& transport() const { return *transport_; }

    std::function<void()> onChange;

private:
    SimulatorRecordingSession(SimulatorCaptureRecipe recipe, SimulatorCapture& service, Mode mode);
    static Task<void> lifetime(std::shared_ptr<SimulatorRecordingSession> self, SimulatorCaptureRecipe resolved,
                               CancellationToken token);
    void changed();
    void fail(std::exception_ptr error);
    void trace(const std::string& event) const;

    Mode mode_;
    Phase phase_ = Phase::idle;
    std::optional<SimulatorRecordingSnapshot> snapshot_;
    std::vector<SimulatorCaptureStep> steps_;
    std::string status_ = "Preparing recorder\u2026";
    std::exception_ptr failure_;
    std::optional<std::string> failureText_;
    SimulatorCaptureRecipe base_;
    SimulatorCapture& service_;
    std::unique_ptr<SimulatorRecordingTransport> transport_;
    CancellationSource lifetimeCancel_;
    bool lifetimeRunning_ = false;
};

} // namespace vantora

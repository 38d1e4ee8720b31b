#pragma once
// Starts the device runner for one recording or live session, carries the channel's file
// exchange between the application and the runner, hands out live pictures and tears it all
// down again: runner process, channel folder, device theme, work folder.
//
// Android: the runner is the capture instrumentation started with `am instrument`; every
// channel file operation is a shell command run as the runner package over the device bridge.
// iOS: the runner is an XCTest run, and the channel is a folder inside the runner's data
// container that it announces on its output; it is written and read directly. (Xcode's tools do
// not exist on Linux: starting an iOS runner fails with its launch error.)
//
// One transport serves one session and one runner start. Main thread only; the live frame
// buffer alone is shared with the stream's reader.

#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "devices/SimulatorAppearanceLease.hpp"
#include "devices/SimulatorCapturedImage.hpp"
#include "devices/SimulatorLiveFrameBuffer.hpp"
#include "devices/SimulatorRecordingChannel.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture;

class SimulatorRecordingTransport {
public:
    using Progress = std::function<void(const std::string&)>;

    static constexpr const char* runnerPackage = "app.morvaine.vantora.capture";
    static constexpr const char* runnerComponent = "app.morvaine.vantora.capture/.CaptureInstrumentation";
    static constexpr const char* iosRunnerBundle = "app.morvaine.vantora.capture.xctrunner";
    static constexpr double runnerDeadline = 1020;

    explicit SimulatorRecordingTransport(SimulatorCapture& service);
    ~SimulatorRecordingTransport();
    SimulatorRecordingTransport(const SimulatorRecordingTransport&) = delete;
    SimulatorRecordingTransport& operator=(const SimulatorRecordingTransport&) = delete;

    // Prepares device and app, launches the runner and returns once it runs (not when its first
    // reply has come).
    Task<void> start(SimulatorCaptureRecipe recipe, bool live, Progress progress);
    // Writes the bytes as "command.json".
    Task<void> send(std::string command);
    // One channel file (Android: the bridge's output, also when empty; iOS: nothing when it
    // cannot be read).
    Task<std::optional<std::string>> read(std::string name);
    // Waits up to `timeout` seconds for the reply to `id` and makes its snapshot.
    Task<SimulatorRecordingSnapshot> reply(std::string id, double timeout);
    // The newest live picture, or nothing when none is available; `decoder` checks it on a
    // worker (a caller that shows it can make its texture there too). Android runs the screen
    // check first, unless the caller has just run it (`screenChecked`).
    Task<std::optional<SimulatorCapturedImage>> liveImage(SimulatorCapturedImage::Decoder decoder = SimulatorCapturedImage::decodes,
                                                          bool screenChecked = false);
    // The check a live picture is taken after: Android refuses a screen that blocks screenshots
    // (its failure thrown); iOS has nothing to check.
    Task<void> checkLiveScreen();
    // Android: starts streaming the live screen into the frame buffer; iOS: nothing.
    void startLiveReader();
    // Sends the stop command; does not wait for the runner to end.
    Task<void> stop();
    // Cancels the runner and the live reader; returns at once.
    void cancel();
    // Waits for the runner to end and throws what it ended with.
    Task<void> wait();
    // Tears everything down, to the end even when the session was cancelled; answers the theme
    // restore's failure ("Could not restore the device theme: …"), or nothing.
    Task<std::optional<std::string>> cleanup();

    // Reads the iOS runner's output tail for the channel announcement.
    void acceptOutput(std::string_view output, const SimulatorCaptureRecipe& recipe, const Progress& progress);

    // The recipe replies' steps are checked against (set by `start`; tests of the iOS channel,
    // which cannot start here, set it directly).
    void setRecipeForTesting(SimulatorCaptureRecipe recipe) { recipe_ = std::move(recipe); }

    const std::string& id() const { return id_; }
    const std::filesystem::path& runFolder() const { return run_; }
    const std::optional<std::filesystem::path>& directory() const { return directory_; }
    const std::optional<std::string>& serial() const { return serial_; }
    bool ended() const { return process_ && process_->ended; }
    // "files/recording-<id>", relative to the runner package's private data folder.
    std::string remote() const { return "files/recording-" + id_; }

    // The iOS channel announcement folder's expected place: where the device's data containers
    // are ("…/<udid>/data/Containers/Data/Application/<UUID>/Documents/VantoraRecording-<id>").
    static bool isChannelFolder(const std::filesystem::path& resolved, const std::string& deviceID, const std::string& id);

    // The diagnostics folder ("VT_RECORDING_DIAGNOSTICS"), when set.
    static std::optional<std::filesystem::path> diagnosticsFolder();

private:
    // A task the transport started and may wait for.
    struct Background {
        CancellationSource cancel;
        bool ended = false;
        std::exception_ptr error;
    };

    void launch(std::function<Task<void>(CancellationToken)> body);
    Task<void> startAndroid(SimulatorCaptureRecipe recipe, bool live);
    Task<void> startIOS(SimulatorCaptureRecipe recipe, bool live, Progress progress);
    [[noreturn]] void throwEnded(const char* fallback) const;
    void checkCancelled() const {
        if (cancelled_) throw CancelledError();
    }
    static Task<void> waitFor(std::shared_ptr<Background> task);

    SimulatorCapture& service_;
    std::string id_;
    std::filesystem::path run_;
    std::optional<SimulatorCaptureRecipe> recipe_;
    std::optional<std::filesystem::path> directory_;
    std::optional<std::string> serial_;
    std::shared_ptr<Background> process_;
    std::unique_ptr<SimulatorAppearanceLease> appearance_;
    std::shared_ptr<Background> liveReader_;
    std::shared_ptr<SimulatorLiveFrameBuffer> liveFrames_ = std::make_shared<SimulatorLiveFrameBuffer>();
    bool cancelled_ = false;  // cancel() was called: every later wait, send and picture stops
};

} // namespace vantora

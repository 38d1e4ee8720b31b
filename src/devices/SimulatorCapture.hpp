#pragma once
// The application's one device-capture service: the location of the packaged runner sources,
// the capture cache, the build permission, the one capture reservation and the apps built and
// installed during it. It also runs every developer tool that device capture, app builds and
// recording run to completion. Used on the main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "devices/ExternalCommandRunner.hpp"
#include "devices/SimulatorCapturedImage.hpp"
#include "devices/SimulatorDevice.hpp"
#include "model/SimulatorAppBuild.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class AndroidEmulatorCapture;
class SimulatorLiveFrameBuffer;

class SimulatorCapture {
public:
    using BuildPermission = std::function<bool(const std::filesystem::path& project)>;
    using Device = SimulatorDevice;
    using App = SimulatorApp;
    using Progress = std::function<void(const std::string&)>;
    // The capture function a reservation hands its body: one capture, under the reservation.
    using CaptureFunction = std::function<Task<SimulatorCapturedImage>(SimulatorCaptureRecipe, Progress)>;
    // Builds and installs a recipe's app from its build section.
    using AppBuilder = std::function<Task<void>(SimulatorCapture&, SimulatorCaptureRecipe, Progress, CancellationToken)>;

    // One app built and installed during the current reservation.
    struct PreparedApp {
        SimulatorAppBuild build;
        std::string deviceID;
        SimulatorCaptureRecipe::Platform platform = SimulatorCaptureRecipe::Platform::iOS;
        std::string appID;
        friend bool operator==(const PreparedApp&, const PreparedApp&) = default;
        struct Hash {
            std::size_t operator()(const PreparedApp& app) const;
        };
    };

    // Stores what it is given; without a cache folder, the default one. Creates nothing on disk.
    explicit SimulatorCapture(std::optional<std::filesystem::path> runnerRoot = std::nullopt,
                              std::optional<std::filesystem::path> cache = std::nullopt,
                              BuildPermission buildPermission = {});

    // Made on first use with the packaged runner folder, the default cache and the saved build
    // consent.
    static SimulatorCapture& shared();

    // <cache home>/app.morvaine.vantora/SimulatorCapture.
    static std::filesystem::path defaultCache();
    // <resources>/Tools/SimulatorCapture; nothing when the resources cannot be found.
    static std::optional<std::filesystem::path> defaultRunnerRoot();

    // The one error of device capture: domain "Vantora.SimulatorCapture", code 1.
    static SimulatorCaptureFailure failure(std::string message) { return SimulatorCaptureFailure(std::move(message)); }

    // Runs a developer tool to completion (see ExternalCommandRunner); `timeout` in seconds.
    static Task<std::string> runCommand(std::filesystem::path executable, std::vector<std::string> arguments,
                                        double timeout, std::map<std::string, std::string> environment = {},
                                        std::optional<std::filesystem::path> workingDirectory = std::nullopt,
                                        ExternalCommandRunner::Observer observeOutput = {},
                                        CancellationToken token = {});
    // Xcode's tools: xcrun (DeviceTools::xcrun(), "/usr/bin/xcrun" unless overridden) with the
    // tool's name first, no added environment.
    static Task<std::string> command(std::vector<std::string> arguments, double timeout,
                                     ExternalCommandRunner::Observer observeOutput = {}, CancellationToken token = {});
    static ExternalCommandRunner::Request commandRequest(std::vector<std::string> arguments, double timeout,
                                                         ExternalCommandRunner::Observer observeOutput = {});
    // Sees every request that runCommand and command are about to run (tests: the exact
    // executable, arguments, deadline and added environment). Empty: none.
    static void setRequestObserverForTesting(std::function<void(const ExternalCommandRunner::Request&)> observer);

    // A timeout in seconds as the clock's duration; negative or not finite counts as none left,
    // beyond a year as a year.
    static Clock::Duration timeoutDuration(double seconds);

    // Runs the program that streams a device's live screen (under the watchdog, in a process
    // group of its own) and feeds its standard output into `frames` until it exits: returns on
    // exit status 0, throws "The live device connection ended." on another, "Live preview ended
    // after 15 minutes." 1020 s after the launch, or the cancellation error (each after
    // terminating the group, with SIGKILL 3 s later). `frames` is finished however it ends.
    static Task<void> runLivePipe(std::filesystem::path executable, std::vector<std::string> arguments,
                                  std::shared_ptr<SimulatorLiveFrameBuffer> frames, CancellationToken token = {});

    // The Android emulator service, made fresh for each use; `token` cancels its operations.
    AndroidEmulatorCapture android(CancellationToken token = {});

    // Devices of a platform, apps on one device, starting a device and waiting for its boot.
    Task<std::vector<Device>> devices(SimulatorCapturePlatform platform, CancellationToken token = {});
    Task<std::vector<App>> apps(std::string deviceID, SimulatorCapturePlatform platform, CancellationToken token = {});
    Task<void> startDevice(std::string id, SimulatorCapturePlatform platform, CancellationToken token = {});

    // One capture under its own reservation.
    Task<SimulatorCapturedImage> capture(SimulatorCaptureRecipe recipe, Progress progress = {},
                                         CancellationToken token = {});
    // Holds the one capture reservation for the whole body, which may capture any number of
    // times, one after another. Fails at once with "Another simulator capture is running. Wait
    // for it to finish." while another reservation is held.
    Task<void> withCaptureSession(std::function<Task<void>(CaptureFunction)> body, CancellationToken token = {});
    // Builds and installs the recipe's app when it has a build section (once per reservation
    // for each distinct app).
    Task<void> prepareApplication(SimulatorCaptureRecipe recipe, Progress progress, CancellationToken token = {});

    // The iOS screen runner: built for testing once per Xcode version and runner sources; the
    // products folder. And the test-run specification of one run, written into `run`.
    Task<std::filesystem::path> prepareRunner(std::string deviceID, CancellationToken token = {});
    Task<std::filesystem::path> runnerSpecification(SimulatorCaptureRecipe recipe, std::filesystem::path run,
                                                    std::optional<std::string> recordingID, bool live,
                                                    CancellationToken token = {});

    // Builds and installs a recipe's app (SimulatorAppBuilder::run unless replaced, as tests do).
    AppBuilder appBuilder;

    bool busy = false;
    std::unordered_set<PreparedApp, PreparedApp::Hash> preparedApps;
    const std::optional<std::filesystem::path>& runnerRoot() const { return runnerRoot_; }
    const std::filesystem::path& cache() const { return cache_; }
    const BuildPermission& buildPermission() const { return buildPermission_; }

private:
    Task<SimulatorCapturedImage> captureReserved(SimulatorCaptureRecipe recipe, Progress progress, CancellationToken token);
    Task<SimulatorCapturedImage> capturePrepared(SimulatorCaptureRecipe recipe, Progress progress, CancellationToken token);

    std::optional<std::filesystem::path> runnerRoot_;
    std::filesystem::path cache_;
    BuildPermission buildPermission_;
};

} // namespace vantora

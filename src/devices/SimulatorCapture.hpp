#pragma once
// The application's one device-capture service: the location of the packaged runner sources,
// the capture cache, the build permission, the one capture reservation and the apps built and
// installed during it. It also runs every developer tool that device capture, app builds and
// recording run to completion. Used on the main thread only.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "devices/ExternalCommandRunner.hpp"
#include "model/SimulatorAppBuild.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture {
public:
    using BuildPermission = std::function<bool(const std::filesystem::path& project)>;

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
    // Xcode's tools: "/usr/bin/xcrun" with the tool's name first, no added environment.
    static Task<std::string> command(std::vector<std::string> arguments, double timeout,
                                     ExternalCommandRunner::Observer observeOutput = {}, CancellationToken token = {});
    static ExternalCommandRunner::Request commandRequest(std::vector<std::string> arguments, double timeout,
                                                         ExternalCommandRunner::Observer observeOutput = {});
    // A timeout in seconds as the clock's duration; negative or not finite counts as none left,
    // beyond a year as a year.
    static Clock::Duration timeoutDuration(double seconds);

    bool busy = false;
    std::unordered_set<PreparedApp, PreparedApp::Hash> preparedApps;
    const std::optional<std::filesystem::path>& runnerRoot() const { return runnerRoot_; }
    const std::filesystem::path& cache() const { return cache_; }
    const BuildPermission& buildPermission() const { return buildPermission_; }

private:
    std::optional<std::filesystem::path> runnerRoot_;
    std::filesystem::path cache_;
    BuildPermission buildPermission_;
};

} // namespace vantora

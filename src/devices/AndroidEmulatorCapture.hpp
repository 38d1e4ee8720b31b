#pragma once
// The Android side of device capture: finds the user's Android SDK, lists running emulators and
// startable virtual devices (AVDs), starts one and waits for its boot, lists launcher apps,
// builds and signs the instrumentation runner once per set of inputs, and captures a screen —
// either as it is or after the runner has opened the recipe's app and performed its actions.
//
// Every tool runs through the capture service's command runner, except the emulator itself,
// which is started directly, in a session of its own, and left running. Made fresh for every
// use by `SimulatorCapture::android()`; keeps no state. Main thread only. The token given at
// construction cancels every operation of the instance.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devices/SimulatorCapturedImage.hpp"
#include "devices/SimulatorDevice.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture;

class AndroidEmulatorCapture {
public:
    using Progress = std::function<void(const std::string&)>;

    static constexpr const char* runnerPackage = "app.morvaine.vantora.capture";
    static constexpr const char* runnerComponent = "app.morvaine.vantora.capture/.CaptureInstrumentation";
    // A Base64 recipe longer than this is pushed to the device as a file instead of being put on
    // the command line (old device bridges cap a shell command at 4 KiB).
    static constexpr std::size_t inlineRecipeLimit = 3000;

    AndroidEmulatorCapture(SimulatorCapture& commands, std::optional<std::filesystem::path> sources,
                           std::filesystem::path cache, CancellationToken token = {});

    // The SDK folder: the first candidate whose "<candidate>/platform-tools/adb" is executable.
    static std::filesystem::path sdkRoot();
    // `a` in apostrophes, each apostrophe inside written '\''.
    static std::string shellQuote(std::string_view argument);
    static bool hasSecureVisibleWindow(std::string_view dump);
    // "<home>/app.morvaine.vantora/AndroidRunnerSigning" in the cache home.
    static std::filesystem::path signingFolder();

    Task<std::string> adb(std::vector<std::string> arguments, double timeout);
    Task<std::string> shell(std::string serial, std::vector<std::string> arguments, double timeout);

    Task<std::vector<SimulatorDevice>> devices();
    Task<std::optional<std::string>> serial(std::string deviceID);
    Task<void> startDevice(std::string deviceID);
    Task<std::vector<SimulatorApp>> apps(std::string deviceID);

    Task<SimulatorCapturedImage> capture(SimulatorCaptureRecipe recipe, Progress progress);
    Task<std::filesystem::path> prepareRunner();
    Task<void> launchApp(SimulatorCaptureRecipe recipe, std::string serial);
    Task<void> checkScreenProtection(std::string serial);
    // Never fails and is never cut short by the instance's token.
    Task<void> cleanup(std::string serial, std::string screenshot, std::optional<std::string> recipeFile = std::nullopt);

    // The clock of the boot wait (its 240 s and half-second pauses); nullptr: Clock::current().
    static void setBootClockForTesting(Clock* clock);

    const std::filesystem::path& cache() const { return cache_; }
    const std::optional<std::filesystem::path>& sources() const { return sources_; }

private:
    Task<std::vector<std::pair<std::string, std::string>>> running();
    Task<std::string> installRunner(std::string serial, std::filesystem::path apk);
    void startEmulator(const std::string& avd);

    SimulatorCapture& commands_;
    std::optional<std::filesystem::path> sources_;
    std::filesystem::path cache_;
    CancellationToken token_;
};

} // namespace vantora

#pragma once
// Builds the user's app from a capture recipe's build section and installs it on the recipe's
// device over the app already there, keeping the app's data: Xcode for iOS (through xcrun), the
// project's own Gradle wrapper for Android. Consent and the project's presence are checked
// before the build and again between every long step, so withdrawing consent or moving the
// project while a build runs stops the operation before anything is installed.
//
// One builder performs one build; the capture service makes it when a capture needs a fresh
// build and drops it afterwards. Main thread only; every command runs through the capture
// service's command runner, one at a time.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/SimulatorAppBuild.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

namespace vantora {

class SimulatorCapture;

class SimulatorAppBuilder {
public:
    using Permission = std::function<bool(const std::filesystem::path& project)>;
    // Runs one command to completion and answers its standard output (the two Xcode commands).
    using Execute = std::function<Task<std::string>(std::filesystem::path executable, std::vector<std::string> arguments,
                                                    double timeout, std::map<std::string, std::string> environment)>;
    using Progress = std::function<void(const std::string&)>;

    static constexpr std::uintmax_t maxMetadataBytes = 2097152;
    static constexpr int maxMetadataFiles = 100;

    // Without `execute`, the Xcode commands go to the service's command runner (no working
    // directory, no observer). `token` cancels the running command and every later step.
    SimulatorAppBuilder(SimulatorCapture& service, std::filesystem::path cache, Permission permission,
                        Execute execute = {}, CancellationToken token = {});

    // The whole operation: validate, build, start the device, install. A recipe without a build
    // section returns at once, with nothing run, reported or logged.
    Task<void> buildAndInstall(SimulatorCaptureRecipe recipe, Progress progress);

    // The capture service's app builder: one builder over the service's "AppBuilds" cache and
    // build permission, used for one build.
    static Task<void> run(SimulatorCapture& service, SimulatorCaptureRecipe recipe, Progress progress,
                          CancellationToken token);

    // The derived-data folder's name for a project and a device: the lower-case hexadecimal
    // SHA-256 of "<canonical project path>\n<device id>".
    static std::string derivedDataKey(std::string_view canonicalProjectPath, std::string_view deviceID);
    // The twelve arguments every xcodebuild call of a build starts with.
    static std::vector<std::string> xcodebuildArguments(const SimulatorAppBuild& build, const std::string& canonicalProject,
                                                        const std::string& deviceID,
                                                        const std::filesystem::path& derivedData);
    // "debug" → "Debug", "freeRelease" → "FreeRelease".
    static std::string taskVariant(std::string_view variant);
    // ":<module>:assemble<TaskVariant>".
    static std::string gradleTask(std::string_view module, std::string_view variant);
    // <resolved project>/<module with ":" as "/">/build/outputs/apk.
    static std::filesystem::path outputsFolder(const std::filesystem::path& project, std::string_view module);

    // The one simulator app of the build settings JSON for `bundleID`, inside `derived`.
    static std::filesystem::path iosProduct(std::string_view settings, const std::string& bundleID,
                                            const std::filesystem::path& derived);
    // The one universal APK that the output metadata under `outputs` declare for the app id and
    // variant.
    static std::filesystem::path androidProduct(const std::filesystem::path& outputs, const std::string& variant,
                                                const std::string& bundleID);
    // Whether `url`, standardised with its links resolved, lies strictly inside `root` (resolved
    // likewise). Nothing is inside itself.
    static bool contains(const std::filesystem::path& url, const std::filesystem::path& root);

private:
    std::filesystem::path authorized(const SimulatorAppBuild& build) const;
    Task<std::string> xcrun(std::vector<std::string> arguments, double timeout);
    Task<std::filesystem::path> buildIOS(SimulatorAppBuild build, SimulatorCaptureRecipe recipe, Progress progress);
    Task<std::filesystem::path> buildAndroid(SimulatorAppBuild build, SimulatorCaptureRecipe recipe, Progress progress);
    Task<void> installAndroid(SimulatorCaptureRecipe recipe, std::filesystem::path apk);

    SimulatorCapture& service_;
    std::filesystem::path cache_;
    Permission permission_;
    Execute execute_;
    CancellationToken token_;
};

} // namespace vantora

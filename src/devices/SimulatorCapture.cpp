/*
 * Sets up the capture service and runs its outside commands. `command` checks for Xcode, has
 * `commandRequest` build an `xcrun` request and runs it, while `runCommand` starts an executable
 * of the caller's choice without that check. Both convert their limit with `timeoutDuration` and
 * show the request to the test observer before it is handed to `ExternalCommandRunner`. The shared
 * instance is also what makes the one-capture rule hold between its callers, because `busy`
 * belongs to the instance.
 */
#include "devices/SimulatorCapture.hpp"

#include "devices/SimulatorAppBuilder.hpp"

#include "devices/DeviceTools.hpp"
#include "model/SimulatorBuildTrust.hpp"
#include "platform/Paths.hpp"

#include <cmath>

namespace vantora {

// Mixes in the same four parts that `prepareApplication` puts into the key. The shifts make the
// result depend on order, so swapping two values gives a different seed.
std::size_t SimulatorCapture::PreparedApp::Hash::operator()(const PreparedApp& app) const {
    std::size_t seed = app.build.hash();
    auto combine = [&](std::size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); };
    combine(std::hash<std::string>{}(app.deviceID));
    combine(std::hash<std::string_view>{}(rawValue(app.platform)));
    combine(std::hash<std::string>{}(app.appID));
    return seed;
}

SimulatorCapture::SimulatorCapture(std::optional<std::filesystem::path> runnerRoot,
                                   std::optional<std::filesystem::path> cache, BuildPermission buildPermission)
    : runnerRoot_(std::move(runnerRoot)),
      cache_(cache ? std::move(*cache) : defaultCache()),
      buildPermission_(buildPermission ? std::move(buildPermission) : BuildPermission(SimulatorBuildTrust::isTrusted)) {
    appBuilder = SimulatorAppBuilder::run;
}

SimulatorCapture& SimulatorCapture::shared() {
    // Created on the first call; C++ guarantees that this happens once even with several threads.
    static SimulatorCapture service(defaultRunnerRoot());
    return service;
}

std::filesystem::path SimulatorCapture::defaultCache() {
    // Paths falls back to ~/.cache when XDG_CACHE_HOME is unset or relative, so there always is one.
    return Paths::cacheHome() / "app.morvaine.vantora" / "SimulatorCapture";
}

std::optional<std::filesystem::path> SimulatorCapture::defaultRunnerRoot() {
    auto resources = Paths::resourcesDir();
    if (!resources) return std::nullopt;
    return *resources / "Tools" / "SimulatorCapture";
}

namespace {
// One observer for the whole process, not one per service; setting an empty function turns it off.
std::function<void(const ExternalCommandRunner::Request&)>& requestObserver() {
    static std::function<void(const ExternalCommandRunner::Request&)> observer;
    return observer;
}
} // namespace

void SimulatorCapture::setRequestObserverForTesting(std::function<void(const ExternalCommandRunner::Request&)> observer) {
    requestObserver() = std::move(observer);
}

// Turns seconds into clock ticks of a millisecond: 0.5 gives 500. Zero, negative, infinite and NaN
// input gives 0. Finite values are capped at a year, 31536000 seconds, so the cast to an integer
// can't overflow.
Clock::Duration SimulatorCapture::timeoutDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return Clock::Duration(0);
    constexpr double year = 365.0 * 24 * 3600;
    return Clock::Duration(static_cast<Clock::Duration::rep>(std::min(seconds, year) * 1000.0));
}

Task<std::string> SimulatorCapture::runCommand(std::filesystem::path executable, std::vector<std::string> arguments,
                                               double timeout, std::map<std::string, std::string> environment,
                                               std::optional<std::filesystem::path> workingDirectory,
                                               ExternalCommandRunner::Observer observeOutput, CancellationToken token) {
    ExternalCommandRunner::Request request{std::move(executable), std::move(arguments), timeoutDuration(timeout),
                                           std::move(environment), std::move(workingDirectory), std::move(observeOutput)};
    // Has to come before the run, which moves the request away.
    if (requestObserver()) requestObserver()(request);
    auto run = ExternalCommandRunner::run(std::move(request), std::move(token));
    co_return co_await std::move(run);
}

ExternalCommandRunner::Request SimulatorCapture::commandRequest(std::vector<std::string> arguments, double timeout,
                                                                ExternalCommandRunner::Observer observeOutput) {
    // `xcrun` takes the tool's name as its first argument, so callers pass for example "simctl",
    // "boot" and the device.
    return {DeviceTools::xcrun(), std::move(arguments), timeoutDuration(timeout), {}, std::nullopt, std::move(observeOutput)};
}

Task<std::string> SimulatorCapture::command(std::vector<std::string> arguments, double timeout,
                                            ExternalCommandRunner::Observer observeOutput, CancellationToken token) {
    if (!DeviceTools::hasXcode()) throw failure(std::string(DeviceTools::xcodeMissing));
    auto request = commandRequest(std::move(arguments), timeout, std::move(observeOutput));
    if (requestObserver()) requestObserver()(request);
    auto run = ExternalCommandRunner::run(std::move(request), std::move(token));
    co_return co_await std::move(run);
}

} // namespace vantora

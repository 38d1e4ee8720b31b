// The one capture reservation and the orchestration of one capture inside it: test state,
// app build, device start and theme, the capture step, and putting the theme back.

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "devices/SimulatorAppearanceLease.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <glib.h>
#include <sys/stat.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

namespace vantora {

namespace {

std::string readWhole(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::system_error(errno ? errno : ENOENT, std::generic_category(), path.string());
    std::ostringstream data;
    // For an empty file the insertion sets the fail bit on `data`, which nobody checks, so the
    // result is simply an empty string.
    data << in.rdbuf();
    return data.str();
}

// The exported file of the first attachment named "VantoraCapture…" in the manifest of an
// attachment export; a name with a folder part counts as none.
std::string screenshotAttachment(const std::string& manifest) {
    // Gives each malformed manifest the same opening words; a well-formed manifest without a
    // usable screenshot ends in the different error at the bottom.
    const auto fault = [](const std::string& what) {
        return std::runtime_error("The test attachments could not be read: " + what + ".");
    };
    nlohmann::json root;
    try {
        root = nlohmann::json::parse(manifest);
    } catch (const nlohmann::json::exception&) {
        throw fault("the manifest is not JSON");
    }
    if (!root.is_array()) throw fault("the manifest is not a list");
    // The whole manifest is checked and collected before a name is looked at, so a malformed entry
    // fails the capture even when a good screenshot comes before it.
    std::vector<std::pair<std::string, std::string>> attachments;  // (exported, suggested)
    for (const auto& entry : root) {
        if (!entry.is_object() || !entry.contains("attachments") || !entry["attachments"].is_array())
            throw fault("an entry has no attachments");
        for (const auto& attachment : entry["attachments"]) {
            for (const char* key : {"exportedFileName", "suggestedHumanReadableName"}) {
                if (!attachment.is_object() || !attachment.contains(key) || !attachment[key].is_string())
                    throw fault(std::string("an attachment has no \"") + key + "\"");
            }
            attachments.emplace_back(attachment["exportedFileName"].get<std::string>(),
                                     attachment["suggestedHumanReadableName"].get<std::string>());
        }
    }
    for (const auto& [exported, suggested] : attachments) {
        // `rfind` with position 0 is a prefix test: "VantoraCapture_1.png" passes,
        // "MyVantoraCapture.png" does not.
        if (suggested.rfind("VantoraCapture", 0) != 0) continue;
        // The caller appends this name to the export folder, so it has to be a bare file name:
        // "a/b.png" differs from its own `filename()`, "b.png". The empty name, "." and ".." equal
        // theirs and need their own tests. The `break` gives up at once instead of trying a later
        // attachment.
        if (exported.empty() || exported != std::filesystem::path(exported).filename().string() || exported == "." ||
            exported == "..")
            break;
        return exported;
    }
    throw SimulatorCapture::failure("The screen flow finished without a screenshot.");
}

// Ends a reservation however its body ends.
struct Reservation {
    SimulatorCapture& service;
    explicit Reservation(SimulatorCapture& owner) : service(owner) {
        // Throwing here leaves the object unconstructed, so its destructor doesn't run and the
        // flag of the capture that holds the reservation stays set.
        if (service.busy) throw SimulatorCapture::failure("Another simulator capture is running. Wait for it to finish.");
        service.busy = true;
        // Cleared at both ends, so an app counts as prepared only within the reservation that
        // built it.
        service.preparedApps.clear();
    }
    ~Reservation() {
        service.busy = false;
        service.preparedApps.clear();
    }
    // A copy would clear `busy` when it is destroyed, while the original still holds the
    // reservation.
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
};

} // namespace

// Keeps one reservation for the whole of `body`, so several captures can share the apps prepared
// in it. A second session or a single `capture` started meanwhile throws instead of waiting.
Task<void> SimulatorCapture::withCaptureSession(std::function<Task<void>(CaptureFunction)> body, CancellationToken token) {
    // The test and the setting of `busy` happen before the first suspension.
    Reservation reservation(*this);
    // Goes straight to `captureReserved`, because `capture` would find `busy` set and throw.
    // Nothing here checks for a reservation, so `body` must not keep this function and call it
    // after it has ended. Each capture uses the session's token.
    CaptureFunction captureFunction = [this, token](SimulatorCaptureRecipe recipe, Progress progress) {
        return captureReserved(std::move(recipe), std::move(progress), token);
    };
    auto run = body(std::move(captureFunction));
    co_await std::move(run);
}

Task<SimulatorCapturedImage> SimulatorCapture::capture(SimulatorCaptureRecipe recipe, Progress progress,
                                                       CancellationToken token) {
    // Lives in the coroutine frame, so it is held across each suspension and released when the
    // capture returns or throws.
    Reservation reservation(*this);
    auto run = captureReserved(std::move(recipe), std::move(progress), std::move(token));
    co_return co_await std::move(run);
}

// Builds and installs the recipe's app, or does nothing when the recipe has no build. Permission
// is asked before the list of prepared apps is consulted, so withdrawing it takes effect in the
// middle of a batch too.
Task<void> SimulatorCapture::prepareApplication(SimulatorCaptureRecipe recipe, Progress progress, CancellationToken token) {
    if (!recipe.build) co_return;
    std::filesystem::path project = recipe.build->project();
    std::error_code error;
    // Resolves symbolic links so that permission is asked for the real folder; if that fails, the
    // path is used as the recipe gives it.
    if (auto resolved = std::filesystem::canonical(project, error); !error) project = resolved;
    if (!buildPermission_ || !buildPermission_(project))
        throw failure("Local builds are not allowed for this project. Choose / authorize it in Simulator Capture settings.");
    // All four parts must match: the same build on a second device is built and installed again.
    const PreparedApp key{*recipe.build, recipe.deviceID, recipe.platform, recipe.appBundleID};
    // The list counts only inside a reservation; a call without one builds each time and records
    // nothing.
    if (busy && preparedApps.count(key)) {
        if (progress) progress("Using the app built and installed for this batch\u2026");
        co_return;
    }
    if (!appBuilder) throw failure("Building apps from source is not available in this version of Vantora Studio.");
    auto build = appBuilder(*this, recipe, progress, token);
    co_await std::move(build);
    // Reached only when the build did not throw, so a failed build is tried again by the next
    // capture.
    if (busy) preparedApps.insert(key);
}

// Runs one capture and expects the caller to hold the reservation. Order matters: the app is
// prepared before the lease exists, so a failed build leaves no theme to put back, and the lease
// outlives both attempts to restore it.
Task<SimulatorCapturedImage> SimulatorCapture::captureReserved(SimulatorCaptureRecipe recipe, Progress progress,
                                                               CancellationToken token) {
    if (!progress) progress = [](const std::string&) {};
    token.checkCancellation();
    const SimulatorCaptureRecipe resolved = recipe.resolvingTestState();
    auto prepare = prepareApplication(resolved, progress, token);
    co_await std::move(prepare);
    SimulatorAppearanceLease lease(*this, resolved, token);

    std::optional<SimulatorCapturedImage> image;
    // The error is carried out of the handler because `co_await` is not allowed inside a `catch`
    // block, and restoring needs one. This local also hides the member function of the same name,
    // hence the qualified `SimulatorCapture::failure` further down.
    std::exception_ptr failure;
    try {
        // The device has to be running before its theme can be changed. Without a test state
        // neither step is done here, and starting the device is left to the capture step.
        if (resolved.testState) {
            progress("Preparing test state: " + resolved.testState->name + "\u2026");
            auto start = startDevice(resolved.deviceID, resolved.platform, token);
            co_await std::move(start);
            auto apply = lease.apply();
            co_await std::move(apply);
        }
        auto step = capturePrepared(resolved, progress, token);
        image.emplace(co_await std::move(step));
        // Inside the `try` on purpose: if the theme can't be put back, the call goes to the second
        // attempt and ends in an error, although the image was already taken.
        auto restore = lease.restore();
        co_await std::move(restore);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure) co_return std::move(*image);

    // A second restore: a retry when the first failed, nothing when no theme was applied.
    std::optional<std::string> restoreFailure;
    try {
        auto again = lease.restore();
        co_await std::move(again);
    } catch (const SimulatorCaptureFailure& error) {
        restoreFailure = error.description();
    } catch (const std::exception& error) {
        restoreFailure = error.what();
    }
    // This error replaces the first one, since the user has to know that the device is still in
    // the wrong theme. When the second restore works, the original error is thrown, cancellation
    // included.
    if (restoreFailure) throw SimulatorCapture::failure("Could not restore device appearance: " + *restoreFailure);
    std::rethrow_exception(failure);
}

// Takes the picture on a device whose app and theme are already set up. Android goes to its own
// service; for iOS the work happens in a temporary folder that is removed on success and on
// failure.
Task<SimulatorCapturedImage> SimulatorCapture::capturePrepared(SimulatorCaptureRecipe recipe, Progress progress,
                                                               CancellationToken token) {
    if (recipe.platform == SimulatorCapturePlatform::android) {
        // Kept in a named local so that the service lives until the awaited capture has finished.
        auto service = android(token);
        auto run = service.capture(std::move(recipe), std::move(progress));
        co_return co_await std::move(run);
    }
    const std::filesystem::path work = std::filesystem::path(g_get_tmp_dir()) / ("VantoraCapture-" + newUppercaseUUID());
    // A new private folder: an existing one (made by someone else) is an error, never reused.
    if (::mkdir(work.c_str(), 0700) != 0) throw std::system_error(errno, std::generic_category(), work.string());
    std::optional<SimulatorCapturedImage> image;
    std::exception_ptr failure;
    try {
        auto list = devices(SimulatorCapturePlatform::iOS, token);
        const auto all = co_await std::move(list);
        const auto device = std::find_if(all.begin(), all.end(), [&](const Device& d) { return d.id == recipe.deviceID; });
        if (device == all.end())
            throw SimulatorCapture::failure("The saved simulator is unavailable. Choose another device in Simulator Capture.");
        // `simctl boot` reports an error for a device that is already booted, so it is skipped
        // then.
        if (!device->booted) {
            progress("Starting " + device->name + "\u2026");
            auto boot = command({"simctl", "boot", recipe.deviceID}, 30, {}, token);
            co_await std::move(boot);
        }
        // `simctl boot` returns before the system has finished starting; this waits for the end of
        // the start, and also covers a device that was listed as booted but is still coming up.
        auto wait = command({"simctl", "bootstatus", recipe.deviceID, "-b"}, 120, {}, token);
        co_await std::move(wait);
        // Without an app the screen is taken as it stands: no runner is built and the recipe's
        // steps are not carried out.
        if (recipe.appBundleID.empty()) {
            progress("Capturing the current screen\u2026");
            const auto screen = work / "screen.png";
            auto shot = command({"simctl", "io", recipe.deviceID, "screenshot", "--type=png", screen.string()}, 30, {}, token);
            co_await std::move(shot);
            token.checkCancellation();
            auto load = SimulatorCapturedImage::load(readWhole(screen));
            image.emplace(co_await std::move(load));
        } else {
            auto listApps = apps(recipe.deviceID, SimulatorCapturePlatform::iOS, token);
            const auto installed = co_await std::move(listApps);
            // Checked before the runner is prepared, so a missing app is reported without waiting
            // for a build that can take minutes.
            if (std::none_of(installed.begin(), installed.end(), [&](const App& app) { return app.id == recipe.appBundleID; }))
                throw SimulatorCapture::failure("The saved app is not installed on this simulator. Choose an installed app.");
            progress("Preparing screen automation (first run can take a minute)\u2026");
            auto specify = runnerSpecification(recipe, work, std::nullopt, false, token);
            const auto specification = co_await std::move(specify);
            progress("Opening the app and running " + std::to_string(recipe.steps.size()) + " screen actions\u2026");
            // Preparation steps lengthen the time limit below, but the progress text counts only
            // the recipe's own steps.
            const std::size_t preparation = recipe.testState ? recipe.testState->preparation.size() : 0;
            const auto bundle = work / "Capture.xcresult";
            // Parallel testing is off so that Xcode runs the test on this very device and not on
            // clones of it. The time limit grows with the work: 3 steps and 2 preparation steps
            // give 120 + 15 * 5 = 195 seconds.
            auto test = command({"xcodebuild", "test-without-building", "-xctestrun", specification.string(), "-destination",
                                 "platform=iOS Simulator,id=" + recipe.deviceID, "-parallel-testing-enabled", "NO",
                                 "-maximum-concurrent-test-simulator-destinations", "1", "-resultBundlePath",
                                 bundle.string()},
                                120.0 + 15.0 * static_cast<double>(recipe.steps.size() + preparation), {}, token);
            co_await std::move(test);
            const auto screenshots = work / "Screenshots";
            // The export writes the attachments under generated names, together with a
            // "manifest.json" that links them to the names given in the test.
            auto exportAttachments = command({"xcresulttool", "export", "attachments", "--path", bundle.string(),
                                              "--output-path", screenshots.string()},
                                             30, {}, token);
            co_await std::move(exportAttachments);
            const std::string file = screenshotAttachment(readWhole(screenshots / "manifest.json"));
            token.checkCancellation();
            auto load = SimulatorCapturedImage::load(readWhole(screenshots / file));
            image.emplace(co_await std::move(load));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike. The image was loaded from bytes in memory, so the
    // files are no longer needed, and a failed removal must not hide the result or the first
    // error.
    try {
        DeviceTools::removeTree(work);
    } catch (const std::exception&) {
        // A folder that cannot be removed is left to the system's clean-up of temporary files.
    }
    if (failure) std::rethrow_exception(failure);
    // `image` is set here: both branches above either fill it or throw.
    co_return std::move(*image);
}

} // namespace vantora

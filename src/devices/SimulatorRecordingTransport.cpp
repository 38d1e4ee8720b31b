/*
 * Carries commands, replies and screens between the session and a native runner on the device.
 * start prepares the device, its theme and the app, then launches the runner as a background task
 * whose end and error are kept in process_. After that, send writes a command file and reply polls
 * for the matching answer, then reads its screen. Once serial_ is set, file traffic goes through
 * adb; otherwise it uses the local folder in directory_. cleanup must follow a start, even a
 * failed one, because it ends the tasks, removes the channel and restores the theme.
 */
#include "devices/SimulatorRecordingTransport.hpp"

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/JSONValue.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/StrictBase64.hpp"
#include "platform/AtomicFile.hpp"

#include <glib.h>

#include <fstream>
#include <sstream>
#include <system_error>

namespace vantora {

namespace fs = std::filesystem;

namespace {

// The pause between two looks for a reply; on Android a look costs an adb call.
constexpr auto replyPoll = std::chrono::milliseconds(250);
constexpr auto backgroundPoll = std::chrono::milliseconds(50);

// Tool output may hold broken UTF-8, which GLib replaces with U+FFFD so that the text can be
// searched and shown. The returned buffer is ours to free.
std::string repairedText(std::string_view bytes) {
    gchar* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    std::string text = valid;
    g_free(valid);
    return text;
}

// An empty file gives an empty string; nothing is returned when it cannot be opened or read.
std::optional<std::string> readWhole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return data.str();
}

// The last `count` characters (code points) of UTF-8 text.
std::string lastCharacters(const std::string& text, std::size_t count) {
    const glong length = g_utf8_strlen(text.c_str(), static_cast<gssize>(text.size()));
    if (length <= static_cast<glong>(count)) return text;
    // Counts in characters so that the cut does not split one: of 1500 characters with `count`
    // 1000, the text from character 500 on is kept.
    const char* start = g_utf8_offset_to_pointer(text.c_str(), length - static_cast<glong>(count));
    return std::string(start);
}

} // namespace

// Two separate UUIDs: id_ names the run and its channel to the runner, while run_ is a temporary
// folder on this computer.
SimulatorRecordingTransport::SimulatorRecordingTransport(SimulatorCapture& service)
    : service_(service),
      id_(newUppercaseUUID()),
      run_(fs::path(g_get_tmp_dir()) / ("VantoraRecording-" + newUppercaseUUID())) {}

// A destructor cannot await, so it only signals. The background tasks can still end afterwards, as
// their completions share ownership of their state.
SimulatorRecordingTransport::~SimulatorRecordingTransport() { cancel(); }

std::optional<fs::path> SimulatorRecordingTransport::diagnosticsFolder() {
    const char* value = std::getenv("VT_RECORDING_DIAGNOSTICS");
    if (!value || !*value) return std::nullopt;
    return fs::path(value);
}

void SimulatorRecordingTransport::launch(std::function<Task<void>(CancellationToken)> body) {
    // Shared by process_ and the completion below, so the outcome has somewhere to go even after
    // the transport is gone.
    auto background = std::make_shared<Background>();
    process_ = background;
    auto task = body(background->cancel.token());
    spawn(std::move(task), [background](std::exception_ptr error) {
        background->error = error;
        background->ended = true;
    });
}

// Waits for the end and does not rethrow the task's error: wait does that itself, while cleanup
// goes on regardless.
Task<void> SimulatorRecordingTransport::waitFor(std::shared_ptr<Background> task) {
    while (!task->ended) co_await sleepFor(backgroundPoll);
}

// The runner's own error says more than the fallback, which serves when it ended without one.
void SimulatorRecordingTransport::throwEnded(const char* fallback) const {
    if (process_ && process_->error) std::rethrow_exception(process_->error);
    throw SimulatorCapture::failure(fallback);
}

Task<void> SimulatorRecordingTransport::start(SimulatorCaptureRecipe recipe, bool live, Progress progress) {
    if (!progress) progress = [](const std::string&) {};
    // Stored before the first await, since cleanup needs the platform and device even when the
    // start fails halfway.
    recipe_ = recipe;
    std::string made;
    if (!makePrivateDirectories(run_, 0700, &made)) throw std::runtime_error(made);
    progress("Starting " + recipe.deviceName + "\u2026");
    auto prepare = service_.prepareApplication(recipe, progress);
    co_await std::move(prepare);
    // No background task exists yet that a cancel could interrupt, so a cancel during these steps
    // takes effect at the checks between them.
    checkCancelled();
    auto boot = service_.startDevice(recipe.deviceID, recipe.platform);
    co_await std::move(boot);
    checkCancelled();
    // Stored before it is applied: a lease whose apply failed is still restored by the clean-up.
    appearance_ = std::make_unique<SimulatorAppearanceLease>(service_, recipe);
    auto theme = appearance_->apply();
    co_await std::move(theme);
    auto list = service_.apps(recipe.deviceID, recipe.platform);
    const auto apps = co_await std::move(list);
    // Asked after the app was prepared and the device started, so a missing app is reported here,
    // before the recorder is set up.
    if (std::none_of(apps.begin(), apps.end(), [&](const SimulatorApp& app) { return app.id == recipe.appBundleID; })) {
        throw SimulatorCapture::failure("The selected app is not installed on this device.");
    }
    checkCancelled();
    progress("Preparing native recorder (first run can take a minute)\u2026");
    if (recipe.platform == SimulatorCapturePlatform::android) {
        auto steps = startAndroid(std::move(recipe), live);
        co_await std::move(steps);
    } else {
        auto steps = startIOS(std::move(recipe), live, std::move(progress));
        co_await std::move(steps);
    }
}

Task<void> SimulatorRecordingTransport::startAndroid(SimulatorCaptureRecipe recipe, bool live) {
    AndroidEmulatorCapture android = service_.android();
    auto find = android.serial(recipe.deviceID);
    // Setting this switches send, read and cleanup to adb. From here on a failed start also gets
    // its runner stopped and its channel removed on the device.
    serial_ = co_await std::move(find);
    if (!serial_) throw SimulatorCapture::failure("Android emulator disconnected.");
    auto prepare = android.prepareRunner();
    const fs::path runner = co_await std::move(prepare);
    // With -r an already installed runner is replaced instead of making the install fail.
    auto install = android.adb({"-s", *serial_, "install", "-r", runner.string()}, 60);
    const std::string installed = repairedText(co_await std::move(install));
    if (installed.find("Success") == std::string::npos) throw SimulatorCapture::failure("Could not install the native recorder.");
    auto open = android.launchApp(recipe, *serial_);
    co_await std::move(open);
    auto check = android.checkScreenProtection(*serial_);
    co_await std::move(check);

    auto json = recipe.jsonValue();
    if (!json) throw SimulatorCapture::failure("The recipe could not be written.");
    auto text = json->write(JSONWriteOptions::compactEscapingSlashes());
    if (!text) throw SimulatorCapture::failure(text.error().description);
    // Base64 has no quotes, spaces or line breaks in this form, so the JSON passes the device's
    // shell as one plain argument.
    const std::string encoded = StrictBase64::encode(*text);
    const std::string serial = *serial_;
    const std::string runID = id_;
    // The task below captures copies and this pointer rather than the transport itself; the
    // service has to outlive the run.
    SimulatorCapture* service = &service_;
    launch([service, serial, encoded, runID, live](CancellationToken token) -> Task<void> {
        // Made with the task's token, so cancel can interrupt this long command. The short calls
        // elsewhere use an instance without one.
        AndroidEmulatorCapture instrumentation = service->android(token);
        // -w keeps the command running until the instrumentation is over, so the end of this task
        // is the end of the runner. -r prints the raw result lines tested below.
        auto run = instrumentation.shell(serial,
                                         {"am", "instrument", "-w", "-r", "-e", "recipe", encoded, "-e", "runID", runID, "-e",
                                          "recording", "true", "-e", "live", live ? "true" : "false", runnerComponent},
                                         runnerDeadline);
        const std::string output = repairedText(co_await std::move(run));
        // Both are needed: the runner's own ok, and code -1, which is Android's RESULT_OK. The end
        // of the output goes into the message, since that is where a crash tends to show.
        if (output.find("INSTRUMENTATION_RESULT: vtResult=ok") == std::string::npos ||
            output.find("INSTRUMENTATION_CODE: -1") == std::string::npos) {
            throw SimulatorCapture::failure("Android recorder ended unexpectedly. " + lastCharacters(output, 1000));
        }
    });
}

Task<void> SimulatorRecordingTransport::startIOS(SimulatorCaptureRecipe recipe, bool live, Progress progress) {
    (void)live;
    (void)progress;
    (void)recipe;
    // The screen runner is an Xcode test project: it is built and run only where Xcode is.
    throw SimulatorCapture::failure("Recording an iOS simulator needs Xcode on macOS.");
    // Not reached, but it makes this function a coroutine, so the failure arrives through the
    // awaited task like that of startAndroid.
    co_return;
}

bool SimulatorRecordingTransport::isChannelFolder(const fs::path& resolved, const std::string& deviceID,
                                                  const std::string& id) {
    // `resolved` must already be free of links and dot segments, because the comparison is purely
    // on text.
    const std::string path = resolved.string();
    const std::string containers = "/" + deviceID + "/data/Containers/Data/Application/";
    const auto at = path.find(containers);
    if (at == std::string::npos) return false;
    if (resolved.filename() != "VantoraRecording-" + id) return false;
    if (resolved.parent_path().filename() != "Documents") return false;
    // Exactly …/Application/<container UUID>/Documents/VantoraRecording-<id>: nothing else
    // between, so clean-up can only ever remove this one leaf.
    const fs::path container = resolved.parent_path().parent_path();
    // The text up to and including "/Application/" must be the container's whole parent. With one
    // more folder, as in Application/<UUID>/a/Documents, the container would be "a", which is not
    // a UUID; a UUID in its place would fail on the longer parent.
    return isUUIDText(container.filename().string()) && container.parent_path().string() + "/" == path.substr(0, at + containers.size());
}

// Picks the runner's own lines out of its output, saves them when diagnostics are on, and takes
// the channel folder from an announcement that passes every check. Lines that fail are skipped,
// and an accepted folder stays in force.
void SimulatorRecordingTransport::acceptOutput(std::string_view output, const SimulatorCaptureRecipe& recipe,
                                               const Progress& progress) {
    const std::string text = repairedText(output);
    std::vector<std::string> lines;
    for (const auto& line : DeviceTools::lines(text)) {
        if (line.find("VT_RECORDING_") != std::string::npos) lines.push_back(line);
    }
    if (lines.empty()) return;
    if (auto folder = diagnosticsFolder()) {
        std::string joined;
        for (std::size_t i = 0; i < lines.size(); ++i) joined += (i ? "\n" : "") + lines[i];
        std::error_code error;
        if (fs::is_directory(*folder, error)) {
            // Diagnostics never disturb a recording: a failed write is ignored.
            (void)writeFileAtomically(*folder / "ios-channel.txt", joined, 0600);
        }
    }
    static constexpr std::string_view marker = "VT_RECORDING_CHANNEL ";
    for (const auto& line : lines) {
        // Looked for anywhere in the line, since log output may put a prefix before it.
        const auto at = line.find(marker);
        if (at == std::string::npos) continue;
        const std::string path = trimmed(std::string_view(line).substr(at + marker.size()));
        if (path.empty() || path.front() != '/') continue;
        std::error_code error;
        // Links and ".." are resolved before the check, so the path that is tested is the one
        // later written to and removed. The weak form also accepts a tail that does not exist yet.
        fs::path resolved = fs::weakly_canonical(fs::path(path).lexically_normal(), error);
        if (error) continue;
        if (!isChannelFolder(resolved, recipe.deviceID, id_)) continue;
        // The same folder may be announced repeatedly; progress is reported when it changes.
        if (directory_ != resolved) {
            directory_ = resolved;
            if (progress) progress("Native recorder connected; preparing screen\u2026");
        }
    }
}

Task<void> SimulatorRecordingTransport::send(std::string command) {
    checkCancelled();
    if (ended()) throwEnded("Recording has ended.");
    if (serial_) {
        AndroidEmulatorCapture android = service_.android();
        auto check = android.checkScreenProtection(*serial_);
        co_await std::move(check);
        std::string encoded = StrictBase64::encode(command);
        // Written under another name and then renamed within the folder, so the runner cannot pick
        // up half a command. Base64 keeps the JSON's own quoting out of the script.
        const std::string script = "printf %s " + AndroidEmulatorCapture::shellQuote(encoded) + " | base64 -d > " + remote() +
                                   "/command.tmp && mv " + remote() + "/command.tmp " + remote() + "/command.json";
        auto write = android.shell(*serial_, {"run-as", runnerPackage, "sh", "-c", script}, 30);
        co_await std::move(write);
        co_return;
    }
    // Without a serial the folder is known only once acceptOutput has accepted an announcement.
    if (!directory_) throw SimulatorCapture::failure("Recorder is not ready.");
    std::string error;
    if (!writeFileAtomically(*directory_ / "command.json", command, 0644, &error)) throw std::runtime_error(error);
}

Task<std::optional<std::string>> SimulatorRecordingTransport::read(std::string name) {
    if (serial_) {
        AndroidEmulatorCapture android = service_.android();
        // exec-out passes raw bytes without terminal translation, which a PNG would not survive;
        // run-as gives access to the runner's private files.
        auto cat = android.adb({"-s", *serial_, "exec-out", "run-as", runnerPackage, "cat", remote() + "/" + name}, 30);
        co_return co_await std::move(cat);
    }
    if (!directory_) co_return std::nullopt;
    co_return readWhole(*directory_ / name);
}

// Polls until the reply to `id` is there, then loads the screen that belongs to it. The deadline
// is tested between rounds, so a slow device call can carry the wait past `timeout`.
Task<SimulatorRecordingSnapshot> SimulatorRecordingTransport::reply(std::string id, double timeout) {
    Clock& clock = Clock::current();
    const Clock::Duration deadline = clock.now() + SimulatorCapture::timeoutDuration(timeout);
    while (clock.now() < deadline) {
        checkCancelled();
        auto readReply = read("reply.json");
        const auto bytes = co_await std::move(readReply);
        if (bytes) {
            // The file may still hold the answer to an earlier command; that counts as no reply
            // yet, and polling goes on.
            if (auto accepted = SimulatorRecordingChannel::replyTo(*bytes, id)) {
                SimulatorRecordingChannel::checkReply(*accepted);
                auto readScreen = read("screen.png");
                const auto screen = co_await std::move(readScreen);
                // Once the reply has matched, a missing screen is an error and no longer a reason
                // to keep polling.
                if (!screen) throw SimulatorCapture::failure("Invalid recorder response.");
                // Checked again after the picture was read: if this throws, the picture is not
                // handed on.
                if (serial_) {
                    AndroidEmulatorCapture android = service_.android();
                    auto check = android.checkScreenProtection(*serial_);
                    co_await std::move(check);
                }
                auto load = SimulatorCapturedImage::load(*screen);
                SimulatorCapturedImage image = co_await std::move(load);
                // Derived before the next line moves the nodes out of the same reply.
                auto step = SimulatorRecordingChannel::recordedStep(*accepted, recipe_ ? *recipe_ : SimulatorCaptureRecipe{});
                co_return SimulatorRecordingSnapshot{std::move(image), std::move(accepted->nodes), std::move(step)};
            }
        }
        // Tested after the read, so a reply left by a runner that has just ended is still
        // accepted.
        if (ended()) throwEnded("Recorder ended before sending a screen.");
        co_await sleepFor(clock, replyPoll);
    }
    throw SimulatorCapture::failure("Recorder did not respond. Start a new recording.");
}

Task<void> SimulatorRecordingTransport::checkLiveScreen() {
    // A runner that has ended answers as a picture asked of it would, before any device call.
    checkCancelled();
    if (ended()) throwEnded("Live preview ended.");
    if (!serial_) co_return;
    AndroidEmulatorCapture android = service_.android();
    auto check = android.checkScreenProtection(*serial_);
    co_await std::move(check);
}

Task<std::optional<SimulatorCapturedImage>> SimulatorRecordingTransport::liveImage(SimulatorCapturedImage::Decoder decoder,
                                                                                 bool screenChecked) {
    checkCancelled();
    if (ended()) throwEnded("Live preview ended.");
    std::optional<std::string> bytes;
    if (serial_) {
        // Spares a second device call when the caller has just made the check. It precedes the
        // take, so a failing check leaves the waiting frame where it is.
        if (!screenChecked) {
            auto check = checkLiveScreen();
            co_await std::move(check);
        }
        bytes = liveFrames_->take();
    } else {
        auto readScreen = read("screen.png");
        bytes = co_await std::move(readScreen);
    }
    // No new picture is a normal answer, not a failure.
    if (!bytes) co_return std::nullopt;
    auto load = SimulatorCapturedImage::load(std::move(*bytes), std::move(decoder));
    co_return co_await std::move(load);
}

void SimulatorRecordingTransport::startLiveReader() {
    if (!serial_) return;
    const fs::path adb = AndroidEmulatorCapture::sdkRoot() / "platform-tools" / "adb";
    // Kept apart from process_: a broken picture stream stores its error here, and wait, which
    // looks at the runner's task, does not end because of it.
    auto background = std::make_shared<Background>();
    liveReader_ = background;
    auto task = SimulatorCapture::runLivePipe(adb, {"-s", *serial_, "exec-out", "run-as", runnerPackage, "cat", remote() + "/frames"},
                                              liveFrames_, background->cancel.token());
    spawn(std::move(task), [background](std::exception_ptr error) {
        background->error = error;
        background->ended = true;
    });
}

// Returns once the command is written, without asking for a reply; the runner's end shows through
// wait.
Task<void> SimulatorRecordingTransport::stop() {
    auto send = this->send(simulatorRecordingStopCommand(newUppercaseUUID()));
    co_await std::move(send);
}

// Signals and returns, and may be repeated: the session, cleanup and the destructor each call it.
// Waiting for the tasks to end is left to cleanup.
void SimulatorRecordingTransport::cancel() {
    cancelled_ = true;
    if (process_) process_->cancel.cancel();
    if (liveReader_) liveReader_->cancel.cancel();
}

Task<void> SimulatorRecordingTransport::wait() {
    // Nothing was launched, so there is nothing to wait for.
    if (!process_) co_return;
    auto done = waitFor(process_);
    co_await std::move(done);
    if (process_->error) std::rethrow_exception(process_->error);
}

Task<std::optional<std::string>> SimulatorRecordingTransport::cleanup() {
    cancel();
    // Everything below awaits with tokens that are never cancelled: the clean-up runs to its end
    // also when the session was cancelled.
    if (liveReader_) {
        // Both background tasks must be over before the channel is removed, so neither is still
        // using it.
        auto done = waitFor(liveReader_);
        co_await std::move(done);
    }
    if (process_) {
        auto done = waitFor(process_);
        co_await std::move(done);
    }
    if (serial_) {
        AndroidEmulatorCapture android = service_.android();
        try {
            // The runner is stopped before its folder goes, or it could write there again. Each
            // step has its own try, so one that fails does not keep the later ones from running.
            auto stopRunner = android.shell(*serial_, {"am", "force-stop", runnerPackage}, 30);
            co_await std::move(stopRunner);
        } catch (const std::exception&) {
        }
        try {
            auto removeChannel = android.shell(*serial_, {"run-as", runnerPackage, "rm", "-rf", remote()}, 30);
            co_await std::move(removeChannel);
        } catch (const std::exception&) {
        }
    } else if (recipe_ && recipe_->platform == SimulatorCapturePlatform::iOS) {
        try {
            auto terminate = SimulatorCapture::command({"simctl", "terminate", recipe_->deviceID, iosRunnerBundle}, 30);
            co_await std::move(terminate);
        } catch (const std::exception&) {
        }
        if (directory_) {
            // Only the announced leaf, never following links (its place was checked when it was
            // accepted).
            try {
                DeviceTools::removeTree(*directory_);
            } catch (const std::exception&) {
            }
        }
    }
    std::optional<std::string> result;
    // Set once start has reached the theme. This is the one clean-up failure reported, as it
    // leaves the user's device changed; it is returned as text so that the steps after it still
    // run.
    if (appearance_) {
        try {
            auto restore = appearance_->restore();
            co_await std::move(restore);
        } catch (const SimulatorCaptureFailure& error) {
            result = "Could not restore the device theme: " + error.description();
        } catch (const std::exception& error) {
            result = std::string("Could not restore the device theme: ") + error.what();
        }
    }
    try {
        DeviceTools::removeTree(run_);
    } catch (const std::exception&) {
    }
    co_return result;
}

} // namespace vantora

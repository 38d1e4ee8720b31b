/*
 * Runs one recorder session as two cooperating parts: a background lifetime task that launches the
 * runner, waits for its end and cleans up, and the calls a window makes meanwhile. They meet in
 * phase_, snapshot_ and failure_. start spawns the task and polls until the phase leaves starting;
 * perform then moves ready to working and back for each action, and finish asks the runner to stop
 * and polls until the task is over. Cancelling merely signals: the final phase is set once the
 * task has unwound.
 */
#include "devices/SimulatorRecordingSession.hpp"

#include "devices/SimulatorCapture.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

namespace vantora {

namespace {

// How often start, finish and cancelAndWait look again at what the lifetime task has changed.
constexpr auto startPoll = std::chrono::milliseconds(100);

// What the session needs from an exception: the text is for the user, domain and code go to the
// trace, and the two flags decide how the session goes on.
struct Described {
    std::string text;
    std::string domain;
    int code = 0;
    bool cancelled = false;
    bool runnerError = false;
};

// Handlers are tried in order, so std::system_error has to stand before std::exception, its base,
// or its category and code would be lost. The pointer must not be null.
Described described(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        return {"Cancelled.", "Cancellation", 0, true, false};
    } catch (const SimulatorRecordingActionError& e) {
        return {e.description(), SimulatorRecordingActionError::domain, SimulatorRecordingActionError::code, false, true};
    } catch (const SimulatorCaptureFailure& e) {
        return {e.description(), SimulatorCaptureFailure::domain, SimulatorCaptureFailure::code, false, false};
    } catch (const std::system_error& e) {
        return {e.what(), e.code().category().name(), e.code().value(), false, false};
    } catch (const std::exception& e) {
        return {e.what(), "Vantora", 0, false, false};
    } catch (...) {
        return {"Unknown error.", "Vantora", 0, false, false};
    }
}

} // namespace

std::shared_ptr<SimulatorRecordingSession> SimulatorRecordingSession::make(SimulatorCaptureRecipe recipe,
                                                                           SimulatorCapture& service, Mode mode) {
    // The constructor is private, which rules out make_shared. Building the shared pointer here
    // also guarantees that shared_from_this works in the tasks below.
    return std::shared_ptr<SimulatorRecordingSession>(new SimulatorRecordingSession(std::move(recipe), service, mode));
}

SimulatorRecordingSession::SimulatorRecordingSession(SimulatorCaptureRecipe recipe, SimulatorCapture& service, Mode mode)
    : mode_(mode),
      base_(std::move(recipe)),
      service_(service),
      transport_(std::make_unique<SimulatorRecordingTransport>(service)) {}

SimulatorRecordingSession::~SimulatorRecordingSession() = default;

std::string_view SimulatorRecordingSession::name(Phase phase) {
    switch (phase) {
    case Phase::idle: return "idle";
    case Phase::starting: return "starting";
    case Phase::ready: return "ready";
    case Phase::working: return "working";
    case Phase::finishing: return "finishing";
    case Phase::stopped: return "stopped";
    case Phase::failed: return "failed";
    }
    return "idle";
}

double SimulatorRecordingSession::firstScreenTimeout(const SimulatorCaptureRecipe& resolved) {
    const std::size_t preparation = resolved.testState ? resolved.testState->preparation.size() : 0;
    // Four steps and two preparation steps give 180 + 15 * 6 = 270 s; in recording mode start has
    // cleared the steps, which leaves 210 s.
    return 180.0 + 15.0 * static_cast<double>(resolved.steps.size() + preparation);
}

void SimulatorRecordingSession::changed() {
    if (onChange) onChange();
}

// Keeps the exception itself, so that waiting calls can rethrow it, next to its text for display.
// It does not call changed; that is left to the caller.
void SimulatorRecordingSession::fail(std::exception_ptr error) {
    const Described about = described(error);
    failure_ = error;
    failureText_ = about.text;
    status_ = about.text;
    phase_ = Phase::failed;
}

void SimulatorRecordingSession::trace(const std::string& event) const {
    const auto folder = SimulatorRecordingTransport::diagnosticsFolder();
    if (!folder) return;
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[40];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S +0000", &utc);
    char identity[32];
    // The object's address tells the lines of several sessions in one log apart.
    std::snprintf(identity, sizeof identity, "%p", static_cast<const void*>(this));
    const std::string line = std::string(when) + " " + (base_.platform == SimulatorCapturePlatform::android ? "android" : "ios") +
                             " " + identity + " " + std::string(name(phase_)) + ": " + event + "\n";
    const std::string path = (*folder / "recording-events.log").string();
    // Created private when missing; never through a link; every failure writes nothing.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The whole line goes out in one append write rather than in pieces, so sessions sharing the
    // log do not split each other's lines.
    const ssize_t written = ::write(fd, line.data(), line.size());
    (void)written;
    ::close(fd);
}

Task<void> SimulatorRecordingSession::start() {
    // Whatever throws before the phase changes below leaves the session idle, so start may be
    // called again after a bad recipe.
    if (phase_ != Phase::idle) throw SimulatorCapture::failure("Recording already started.");
    SimulatorCaptureRecipe resolved = base_.resolvingTestState();
    // Recording begins at the app's opening screen, so the runner gets no steps to replay. base_
    // keeps its own, which finish later replaces.
    if (mode_ == Mode::recording) resolved.steps.clear();
    resolved.validate();
    if (resolved.appBundleID.empty()) throw SimulatorCapture::failure("Choose an installed app before recording.");
    trace("start");
    phase_ = Phase::starting;
    changed();
    // Set before the task is spawned, so that a cancelAndWait issued right afterwards waits for
    // it.
    lifetimeRunning_ = true;
    spawn(lifetime(shared_from_this(), std::move(resolved), lifetimeCancel_.token()), [](std::exception_ptr) {});
    while (phase_ == Phase::starting) co_await sleepFor(startPoll);
    // The phase has left starting in one of three ways: with a failure, with a first screen, or
    // stopped without either, as after a cancel. A first screen counts as success even if the
    // runner has ended since the last poll.
    if (failure_) {
        cancel("start");
        std::rethrow_exception(failure_);
    }
    if (snapshot_) co_return;
    cancel("start");
    throw SimulatorCapture::failure("Recorder stopped before the first screen: " + status_);
}

// A static coroutine taking `self` by value: the shared pointer sits in the coroutine's own frame,
// which is what lets the owner drop the session early.
Task<void> SimulatorRecordingSession::lifetime(std::shared_ptr<SimulatorRecordingSession> self,
                                               SimulatorCaptureRecipe resolved, CancellationToken token) {
    SimulatorCapture& service = self->service_;
    std::exception_ptr outcome;
    // Another holder owns the reservation, so this path neither cleans up nor clears the flag.
    if (service.busy) {
        outcome = std::make_exception_ptr(
            SimulatorCapture::failure("Another simulator capture is running. Wait for it to finish."));
    } else {
        // Nothing is awaited between the test and this line, so on the main thread two sessions
        // cannot both reserve the service.
        service.busy = true;
        service.preparedApps.clear();
        SimulatorRecordingTransport& transport = *self->transport_;
        std::exception_ptr error;
        try {
            // Weak, so a callback held by the transport, which the session owns, cannot keep the
            // session alive in a circle.
            auto progress = [weak = std::weak_ptr<SimulatorRecordingSession>(self)](const std::string& text) {
                if (auto session = weak.lock()) {
                    session->status_ = text;
                    session->changed();
                }
            };
            auto launch = transport.start(resolved, self->mode_ == Mode::live, progress);
            co_await std::move(launch);
            token.checkCancellation();
            self->trace("runner launched");
            // The first screen answers to the fixed id "ready"; later replies are asked for by the
            // UUID of their command.
            auto first = transport.reply("ready", firstScreenTimeout(resolved));
            SimulatorRecordingSnapshot snapshot = co_await std::move(first);
            snapshot.step.reset();  // the first screen's step is not recorded
            self->snapshot_ = std::move(snapshot);
            // Started before the phase becomes ready, because nextLiveImage is admitted from then
            // on.
            if (self->mode_ == Mode::live) transport.startLiveReader();
            self->trace("first screen received");
            self->phase_ = Phase::ready;
            self->status_ = "Click or swipe the screen. Tap a field before typing.";
            self->changed();
            // The task rests here while the user works: perform and finish use the same transport
            // meanwhile, and the reservation stays held.
            auto running = transport.wait();
            co_await std::move(running);
            self->trace("runner ended");
        } catch (...) {
            error = std::current_exception();
        }
        // The clean-up runs to its end whatever happened; its own failure (the theme) wins.
        auto clean = transport.cleanup();
        const std::optional<std::string> cleanupFailure = co_await std::move(clean);
        if (cleanupFailure) {
            outcome = std::make_exception_ptr(SimulatorCapture::failure(*cleanupFailure));
        } else {
            outcome = error;
        }
        // Released after the clean-up, so that the next capture does not begin while this one is
        // still restoring the device.
        service.busy = false;
        service.preparedApps.clear();
    }

    // Nothing is awaited from here to the end, so whoever polls this flag also finds the final
    // phase and failure.
    self->lifetimeRunning_ = false;
    if (!outcome) {
        // perform may have failed the session already; a runner that ends without an error must
        // not turn that into stopped.
        if (self->phase_ != Phase::failed) self->phase_ = Phase::stopped;
    } else {
        const Described about = described(outcome);
        if (about.cancelled) {
            self->trace("lifetime cancelled");
            self->phase_ = Phase::stopped;
        } else {
            self->trace("lifetime failed: " + about.domain + " " + std::to_string(about.code));
            self->fail(outcome);
        }
    }
    self->changed();
}

Task<void> SimulatorRecordingSession::perform(SimulatorRecordingAction action) {
    if (mode_ == Mode::live) throw SimulatorCapture::failure("Live preview is view-only.");
    if (phase_ != Phase::ready) throw SimulatorCapture::failure("Wait for the recorder to finish its current action.");
    // A refresh is exempt: with 30 steps recorded a tap is refused, but the screen can still be
    // fetched again.
    if (action.kind() != SimulatorRecordingAction::Kind::refresh && steps_.size() >= maxSteps) {
        throw SimulatorCapture::failure("Recording limit reached (30 actions). Use this recording or start another.");
    }
    const std::string id = newUppercaseUUID();
    const std::string command = action.command(id);
    // Leaving ready before the first await is what keeps a second perform or a finish out while
    // this action runs.
    phase_ = Phase::working;
    status_ = "Performing " + std::string(action.name()) + "\u2026";
    changed();
    auto self = shared_from_this();  // the owner may drop the session while the action runs
    std::exception_ptr error;
    std::optional<SimulatorRecordingSnapshot> result;
    try {
        auto send = transport_->send(command);
        co_await std::move(send);
        auto answer = transport_->reply(id, actionTimeout);
        result = co_await std::move(answer);
        // A cancel that came while the reply was under way discards the result, so no step is
        // added.
        lifetimeCancel_.token().checkCancellation();
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        const Described about = described(error);
        // The runner reported that this action failed but can go on: the session returns to ready
        // with its steps unchanged, and the caller still gets the error. Other errors fail the
        // session and cancel the runner.
        if (about.runnerError) {
            phase_ = Phase::ready;
            status_ = about.text;
            changed();
        } else {
            fail(error);
            cancel("perform");
        }
        std::rethrow_exception(error);
    }
    // A reply without a step still renews the screen and leaves the count as it was.
    if (result->step) steps_.push_back(*result->step);
    snapshot_ = std::move(result);
    phase_ = Phase::ready;
    status_ = std::to_string(steps_.size()) + " actions recorded";
    changed();
}

Task<SimulatorCaptureRecipe> SimulatorRecordingSession::finish() {
    if (phase_ != Phase::ready || steps_.empty()) throw SimulatorCapture::failure("Record at least one action first.");
    // Built and validated before the phase changes and the runner is told to stop, so a recipe
    // that does not validate leaves the session ready. It starts from base_, not from the resolved
    // copy that start handed to the runner.
    SimulatorCaptureRecipe recipe = base_;
    recipe.steps = steps_;
    recipe.validate();
    phase_ = Phase::finishing;
    status_ = "Finishing recording\u2026";
    changed();
    auto self = shared_from_this();
    std::exception_ptr error;
    try {
        auto stop = transport_->stop();
        co_await std::move(stop);
    } catch (...) {
        error = std::current_exception();
    }
    if (error) {
        cancel("finish");
        std::rethrow_exception(error);
    }
    while (lifetimeRunning_) co_await sleepFor(startPoll);
    // A device theme that could not be restored arrives here too; the caller then gets that error
    // instead of the recipe.
    if (failure_) {
        cancel("finish");
        std::rethrow_exception(failure_);
    }
    co_return recipe;
}

void SimulatorRecordingSession::cancel(const std::string& where) {
    // Traced first, so the line shows the phase the cancel found. The token below stops the
    // session's own checkpoints, the transport's cancel its background tasks.
    trace("cancel from " + where);
    lifetimeCancel_.cancel();
    transport_->cancel();
}

Task<void> SimulatorRecordingSession::cancelAndWait(const std::string& where) {
    cancel(where);
    // Holds the session through the polling, even if the caller lets go of it.
    auto self = shared_from_this();
    while (lifetimeRunning_) co_await sleepFor(startPoll);
}

Task<std::optional<SimulatorCapturedImage>> SimulatorRecordingSession::nextLiveImage(SimulatorCapturedImage::Decoder decoder,
                                                                                   bool screenChecked) {
    // Tested before the phase, so the caller learns the real cause and not just that the preview
    // is not ready.
    if (failure_) std::rethrow_exception(failure_);
    if (mode_ != Mode::live || phase_ != Phase::ready) throw SimulatorCapture::failure("Live preview is not ready.");
    auto image = transport_->liveImage(std::move(decoder), screenChecked);
    co_return co_await std::move(image);
}

Task<void> SimulatorRecordingSession::checkLiveScreen() {
    if (failure_) std::rethrow_exception(failure_);
    if (mode_ != Mode::live || phase_ != Phase::ready) throw SimulatorCapture::failure("Live preview is not ready.");
    auto check = transport_->checkLiveScreen();
    co_await std::move(check);
}

} // namespace vantora

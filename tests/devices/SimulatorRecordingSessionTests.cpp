// The recording session against a fake emulator whose runner records: its phases and texts, the
// recorded steps, the limits and refusals, cancellation and the event trace.

#include "devices/SimulatorRecordingSession.hpp"
#include "FakeRecordingDevice.hpp"

#include "devices/SimulatorCapture.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <sstream>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

using AndroidRecordingTest = test::AndroidRecordingTest;


using Phase = SimulatorRecordingSession::Phase;
using Mode = SimulatorRecordingSession::Mode;

// The events of the session that wrote the log's first line ("<date> <time> <offset> <platform>
// <session> <phase>: <event>").
std::vector<std::string> eventsOf(const fs::path& log) {
    std::vector<std::string> events;
    std::istringstream in(test::readFile(log));
    std::string first;
    for (std::string line; std::getline(in, line);) {
        // Extraction splits on white space, so the fifth field is the session.
        std::istringstream fields(line);
        std::string date, time, offset, platform, session;
        fields >> date >> time >> offset >> platform >> session;
        // The first line settles which session is followed. Lines of another session writing to
        // the same log, such as a second one that was refused the device, are skipped.
        if (first.empty()) first = session;
        // The search is for a colon followed by a space, so colons inside the time do not match.
        // The event is everything after the first such pair.
        if (session == first) events.push_back(line.substr(line.find(": ") + 2));
    }
    return events;
}

} // namespace

TEST(RecordingSessionRules, TheFirstScreenWaitGrowsWithTheStepsTheRunnerPerformsFirst) {
    SimulatorCaptureRecipe recording = test::recordingRecipe();
    SimulatorTestState state;
    state.preparation = {{SimulatorCaptureStep::Action::tap, "A"}, {SimulatorCaptureStep::Action::tap, "B"},
                         {SimulatorCaptureStep::Action::tap, "C"}};
    recording.testState = state;
    // Both expected values fit 180 plus 15 for each step: three preparation steps give 180 + 45 =
    // 225, and the two steps below give 180 + 30 = 210. A recording counts the test state's
    // preparation, a live view the recipe's own steps, and a swipe weighs as much as a tap.
    EXPECT_EQ(SimulatorRecordingSession::firstScreenTimeout(recording), 225);
    SimulatorCaptureRecipe live = test::recordingRecipe();
    live.steps = {{SimulatorCaptureStep::Action::tap, "A"}, {SimulatorCaptureStep::Action::swipeUp, ""}};
    EXPECT_EQ(SimulatorRecordingSession::firstScreenTimeout(live), 210);
}

TEST_F(AndroidRecordingTest, ARecordingCollectsStepsAndFinishesWithTheRecipe) {
    const fs::path diagnostics = tools.root() / "diagnostics";
    fs::create_directories(diagnostics);
    ::setenv("VT_RECORDING_DIAGNOSTICS", diagnostics.c_str(), 1);
    SimulatorCaptureRecipe base = test::recordingRecipe();
    // Set so that the end of the test can show that finish() changes the steps and carries the
    // other settings over.
    base.deeplink = "shop://cart";
    auto session = SimulatorRecordingSession::make(base, tools.service(), Mode::recording);
    std::vector<std::string> statuses;
    // The session is captured by reference, so the callback stored inside it does not keep it
    // alive.
    session->onChange = [&] { statuses.push_back(session->status()); };

    // Refusals before anything starts.
    EXPECT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::refresh())).failure,
              "Wait for the recorder to finish its current action.");
    EXPECT_EQ(test::finish(session->finish()).failure, "Record at least one action first.");

    ASSERT_EQ(test::finishVoid(session->start(), 150s).failure, "");
    EXPECT_EQ(session->phase(), Phase::ready);
    EXPECT_EQ(session->status(), "Click or swipe the screen. Tap a field before typing.");
    // The service stays busy for the whole session, not just while starting, and that is what
    // turns the second session away below.
    EXPECT_TRUE(tools.service().busy);
    EXPECT_EQ(test::finishVoid(session->start()).failure, "Recording already started.");
    // A second session on the same service cannot take the device.
    auto other = SimulatorRecordingSession::make(test::recordingRecipe(), tools.service(), Mode::recording);
    EXPECT_EQ(test::finishVoid(other->start(), 60s).failure, "Another simulator capture is running. Wait for it to finish.");
    // The refused session ends as failed. The first one keeps the device, as its next action
    // shows.
    EXPECT_EQ(other->phase(), Phase::failed);

    ASSERT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::tap(0.5, 0.84)), 90s).failure, "");
    EXPECT_EQ(session->status(), "1 actions recorded");
    // A refresh updates the screen but adds no step; a runner's refusal keeps the session usable.
    ASSERT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::refresh()), 90s).failure, "");
    // The count is still 1, from the tap; the refresh was performed but not recorded.
    EXPECT_EQ(session->steps().size(), 1u);
    // The fake runner answers this text with an error. The session shows it as its status and
    // returns to ready, so one failed action does not end the recording.
    EXPECT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::type("fail")), 90s).failure,
              "other: No editable field is focused.");
    EXPECT_EQ(session->phase(), Phase::ready);
    EXPECT_EQ(session->status(), "No editable field is focused.");
    // Bad input is refused with nothing changed.
    EXPECT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::tap(1.5, 0))).failure, "Tap inside the preview.");
    EXPECT_EQ(session->phase(), Phase::ready);
    ASSERT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::type("me@example.com")), 90s).failure, "");
    // The two are the accepted tap and this text. The refresh, the refused text and the tap
    // outside the preview left no step behind.
    EXPECT_EQ(session->status(), "2 actions recorded");

    auto finished = test::finish(session->finish(), 120s);
    ASSERT_TRUE(finished.value) << finished.failure;
    ASSERT_EQ(finished.value->steps.size(), 2u);
    // The recorded value is the selector of the element, not the coordinates that were tapped.
    EXPECT_EQ(finished.value->steps[0].value, "button:Sign in");
    EXPECT_EQ(finished.value->steps[1].value, "me@example.com");
    EXPECT_EQ(finished.value->deeplink, base.deeplink) << "everything else of the recipe is kept";
    EXPECT_EQ(session->phase(), Phase::stopped);
    EXPECT_FALSE(tools.service().busy);
    EXPECT_EQ(statuses.front(), "Preparing recorder\u2026");
    // "runner ended" is already logged here because finish() returns after the runner has stopped.
    // The refused session's events are left out by eventsOf.
    EXPECT_EQ(eventsOf(diagnostics / "recording-events.log"),
              (std::vector<std::string>{"start", "runner launched", "first screen received", "runner ended"}));
    ::unsetenv("VT_RECORDING_DIAGNOSTICS");
}

TEST_F(AndroidRecordingTest, ALiveSessionIsViewOnlyAndACancelledOneStopsAndCleansUp) {
    const fs::path diagnostics = tools.root() / "diagnostics";
    fs::create_directories(diagnostics);
    ::setenv("VT_RECORDING_DIAGNOSTICS", diagnostics.c_str(), 1);
    SimulatorCaptureRecipe noApp = test::recordingRecipe();
    noApp.appBundleID.clear();
    // A live view needs an app as well. eventsOf follows the session of the log's first line, so
    // the checks at the end also depend on this refused start writing nothing there.
    EXPECT_EQ(test::finishVoid(SimulatorRecordingSession::make(noApp, tools.service(), Mode::live)->start()).failure,
              "Choose an installed app before recording.");

    auto session = SimulatorRecordingSession::make(test::recordingRecipe(), tools.service(), Mode::live);
    EXPECT_EQ(test::finish(session->nextLiveImage()).failure, "Live preview is not ready.");
    ASSERT_EQ(test::finishVoid(session->start(), 150s).failure, "");
    EXPECT_EQ(test::finishVoid(session->perform(SimulatorRecordingAction::refresh())).failure, "Live preview is view-only.");
    std::optional<SimulatorCapturedImage> picture;
    // A call can succeed without an image when no new frame has arrived, so it is repeated. The
    // loop also stops at the first failure, and the ASSERT on picture then tells the two endings
    // apart.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto next = test::finish(session->nextLiveImage());
        if (next.value && *next.value) picture = std::move(**next.value);
        return picture.has_value() || !next.failure.empty();
    }, 60s));
    ASSERT_TRUE(picture);

    // The channel's path is copied before the cancellation, because it is needed afterwards to see
    // that the folder is gone from the device.
    const std::string remote = session->transport().remote();
    ASSERT_EQ(test::finishVoid(session->cancelAndWait("the test"), 120s).failure, "");
    EXPECT_EQ(session->phase(), Phase::stopped);
    // Cancelling counts as a normal end: the phase is stopped, not failed, and no failure is
    // stored.
    EXPECT_FALSE(session->failure());
    EXPECT_FALSE(tools.service().busy);
    EXPECT_FALSE(fs::exists(device() / remote)) << "the channel is removed";
    const auto events = eventsOf(diagnostics / "recording-events.log");
    // size() is unsigned, so with fewer than two events the index size() - 2 would wrap round to a
    // huge number.
    ASSERT_GE(events.size(), 2u);
    // The argument of cancelAndWait appears in the event, so the log names who asked for the
    // cancellation. It must come before the end of the session's lifetime.
    EXPECT_EQ(events[events.size() - 2], "cancel from the test");
    EXPECT_EQ(events.back(), "lifetime cancelled");
    ::unsetenv("VT_RECORDING_DIAGNOSTICS");
}

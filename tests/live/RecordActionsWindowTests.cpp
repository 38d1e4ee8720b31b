// The Record Actions window: the gesture rule and the drawn screen's rectangle as tables, and the
// real window against the fake emulator whose runner records (pointer gestures through the
// window's own gesture, typed text, the list, "Use Recording", closing).

#include "devices/FakeRecordingDevice.hpp"
#include "devices/SimulatorRecordingSession.hpp"
#include "devices/SimulatorRecordingWindowController.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>

#include <csignal>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Kind = SimulatorRecordingAction::Kind;

namespace {

TEST(SimulatorRecordingGesture, PressAndReleaseBecomeTapsSwipesOrNothing) {
    struct Case {
        const char* name;
        Point from;
        Point to;
        std::optional<Kind> expected;
    };
    const std::vector<Case> cases = {
        {"0.03 apart: a tap at the release", {0.50, 0.50}, {0.53, 0.50}, Kind::tap},
        {"0.05 apart sideways: nothing", {0.50, 0.50}, {0.55, 0.50}, std::nullopt},
        {"a drag up with a small sideways move", {0.40, 0.80}, {0.50, 0.50}, Kind::swipeUp},
        {"a drag up with a large sideways move", {0.40, 0.80}, {0.65, 0.50}, std::nullopt},
        {"0.2 straight down", {0.50, 0.30}, {0.50, 0.50}, Kind::swipeDown},
        {"0.1 straight down: too short for either", {0.50, 0.30}, {0.50, 0.40}, std::nullopt},
        {"exactly 0.12 up", {0.50, 0.62}, {0.50, 0.50}, Kind::swipeUp},
        {"no move at all", {0.20, 0.70}, {0.20, 0.70}, Kind::tap},
        {"mostly horizontal and long", {0.10, 0.50}, {0.90, 0.55}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto action = SimulatorRecordingPreview::action(c.from, c.to);
        // ASSERT, because the lines below read both optionals. Once the two agree, skipping the
        // empty action also makes it certain that `expected` holds a value.
        ASSERT_EQ(action.has_value(), c.expected.has_value());
        if (!action) continue;
        EXPECT_EQ(action->kind(), *c.expected);
        if (action->kind() == Kind::tap) {
            EXPECT_DOUBLE_EQ(action->x(), c.to.x) << "the tap lands where the button was released";
            EXPECT_DOUBLE_EQ(action->y(), c.to.y);
        }
    }
}

TEST(SimulatorRecordingGesture, TheScreenIsFittedAndPointsOutsideItDoNothing) {
    // A 90 × 160 screen in a 400 × 320 view: 180 × 320, centred (letterbox 110 on each side).
    const Rect rect = SimulatorRecordingPreview::imageRect({400, 320}, Size{90, 160});
    // The smaller of the two scales wins: 400 / 90 is about 4.4 and 320 / 160 is 2, so the screen
    // is drawn at 2, which gives 180 × 320. The spare width of 220 is split into 110 on each side.
    EXPECT_DOUBLE_EQ(rect.x, 110);
    EXPECT_DOUBLE_EQ(rect.y, 0);
    EXPECT_DOUBLE_EQ(rect.width, 180);
    EXPECT_DOUBLE_EQ(rect.height, 320);
    // A width of zero stands for "no screen drawn". It is the answer both when there is no picture
    // yet and when the view itself has no width.
    EXPECT_EQ(SimulatorRecordingPreview::imageRect({400, 320}, std::nullopt).width, 0);
    EXPECT_EQ(SimulatorRecordingPreview::imageRect({0, 320}, Size{90, 160}).width, 0);
}

TEST(SimulatorRecordingGesture, TheActionsListShowsTitlesValuesAndOnlyTheLengthOfTypedText) {
    using Action = SimulatorCaptureStep::Action;
    // The typed word has an accented letter, so it is 6 bytes in UTF-8 but 5 characters; the list
    // must count characters. A swipe has no value and shows its title alone, and a blank line
    // separates the entries.
    EXPECT_EQ(SimulatorRecordingWindowController::actionsText(
                  {{Action::tap, "button:Sign in"}, {Action::type, "h\u00e9llo"}, {Action::swipeUp, ""},
                   {Action::wait, "label:Welcome"}, {Action::swipeDown, ""}}),
              "1. Tap \u00b7 button:Sign in\n\n2. Type text (5 characters)\n\n3. Swipe up\n\n4. Wait for \u00b7 "
              "label:Welcome\n\n5. Swipe down");
    EXPECT_EQ(SimulatorRecordingWindowController::actionsText({}), "");
}

// Runs the real recorder window against the fake device. `completions` collects what the window
// hands back, and ready() tells when it has finished its current work and can take the next
// action.
class RecordActionsWindowTest : public test::AndroidRecordingTest {
protected:
    void SetUp() override {
        // Real pointer and key input: on an X server of its own, where no other test's windows are.
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        VANTORA_REQUIRE_DISPLAY();
        test::AndroidRecordingTest::SetUp();
        ::setenv("VANTORA_FAKE_SCREEN", tools.png(90, 160).c_str(), 1);
        env = std::make_unique<test::AppEnvironment>();
        env->useAppTheme();
    }
    // Dropping the recorder comes first, and the service must then stop being busy while the main
    // loop runs. `env` and the base class's tools stay until that is done, because the stopping
    // runner still uses the service.
    void TearDown() override {
        recorder.reset();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !tools.service().busy; }, 120s)) << "the runner stops";
        test::drainMainLoop();
        env.reset();
        test::AndroidRecordingTest::TearDown();
    }
    void open() {
        // The callback captures the fixture and appends instead of overwriting, so a second
        // delivery shows up as a second entry. An entry without a recipe means cancelled, which
        // differs from an empty list, where nothing has been delivered yet.
        recorder = SimulatorRecordingWindowController::make(test::recordingRecipe(), tools.service(),
                                                            [this](std::optional<SimulatorCaptureRecipe> recipe) {
                                                                completions.push_back(std::move(recipe));
                                                            });
    }
    // A picture alone isn't enough, as the one from before an action stays around while the action
    // runs. The refresh button's state tells whether the window is idle.
    bool ready() { return recorder->refreshButton().get_sensitive() && recorder->preview().texture(); }
    // A point of the drawn screen, in preview coordinates.
    Point at(double x, double y) {
        // Turns fractions of the screen into view coordinates. With the screen drawn at x = 110
        // and 180 wide, a fraction of 0.5 lands at 110 + 90 = 200. The rectangle is read on each
        // call, so the result fits the window's present size.
        const Rect rect = recorder->preview().imageRect();
        return {rect.x + x * rect.width, rect.y + y * rect.height};
    }
    bool runnerEnded() const {
        for (const auto& call : tools.calls()) {
            // The fifth argument is compared with its shell quotes included, so 'instrument' must
            // be matched together with them. The size is checked first because other calls may
            // have fewer arguments. Signal 0 only asks whether the process is still there.
            if (call.args.size() > 4 && call.args[4] == "'instrument'" && ::kill(call.pid, 0) == 0) return false;
        }
        return true;
    }

    std::unique_ptr<test::AppEnvironment> env;
    std::shared_ptr<SimulatorRecordingWindowController> recorder;
    std::vector<std::optional<SimulatorCaptureRecipe>> completions;
};

TEST_F(RecordActionsWindowTest, GesturesAndTextBecomeStepsAndUseRecordingHandsBackTheRecipeOnce) {
    open();
    EXPECT_EQ(recorder->window().get_title(), "Record Actions \u00b7 Pixel_8");
    EXPECT_EQ(recorder->statusLabel().get_text(), "Preparing recorder\u2026");
    EXPECT_FALSE(recorder->window().get_visible()) << "shown by start";
    // Everything that needs a running recorder is disabled before start. The same refresh button
    // is what ready() looks at later, so this also shows that ready() can't be true too early.
    for (Gtk::Widget* control : std::vector<Gtk::Widget*>{&recorder->useButton(), &recorder->refreshButton(),
                                                          &recorder->sendTextButton(), &recorder->textInput()}) {
        EXPECT_FALSE(control->get_sensitive());
    }
    recorder->start(nullptr);
    // A failure ends the wait as well, so a broken start is reported at once with its status text
    // and not after the full 150 seconds. The next line then tells the two outcomes apart.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return ready() || recorder->session().failure(); }, 150s))
        << recorder->statusLabel().get_text();
    ASSERT_TRUE(ready()) << recorder->statusLabel().get_text();
    EXPECT_TRUE(recorder->cancelButton().get_sensitive());
    EXPECT_FALSE(recorder->useButton().get_sensitive()) << "nothing recorded yet";
    EXPECT_EQ(recorder->statusLabel().get_text(), "Click or swipe the screen. Tap a field before typing.");

    // Real pointer input: a click on the screen is a tap; a drag up is a swipe; a press in the
    // letterbox beside the screen is nothing.
    test::XInput input;
    ASSERT_TRUE(input.ok());
    SimulatorRecordingPreview& preview = recorder->preview();
    const Point tap = at(0.5, 0.82);
    input.click(preview, tap.x, tap.y);
    // Both conditions are needed: the step count shows that the action was recorded, and ready()
    // that the window accepts the next one. Sending input earlier would lose it, since clicks
    // during a running action are ignored.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->session().steps().size() == 1 && ready(); }, 90s))
        << recorder->statusLabel().get_text();
    EXPECT_EQ(recorder->actionsShown(), "1. Tap \u00b7 button:Sign in");
    EXPECT_TRUE(recorder->useButton().get_sensitive());
    const auto sent = commandsReceived();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["action"], "tap");
    // The pointer moves in whole pixels, so the fraction comes back slightly off. On a screen
    // drawn 180 wide one pixel is about 0.006, well within the 0.02 allowed.
    EXPECT_NEAR(sent[0]["x"].get<double>(), 0.5, 0.02);
    EXPECT_NEAR(sent[0]["y"].get<double>(), 0.82, 0.02);

    // The drag goes 0.4 up and only 0.02 sideways, which is clearly a swipe by the gesture table
    // above.
    const Point from = at(0.5, 0.8);
    const Point to = at(0.52, 0.4);
    input.moveTo(preview, from.x, from.y);
    input.press();
    // Moves in five parts, at heights 0.72, 0.64, 0.56, 0.48 and 0.40, so that the window sees a
    // drag with motion events between press and release, as from a real hand.
    for (int step = 1; step <= 5; ++step) {
        input.moveTo(preview, from.x + (to.x - from.x) * step / 5, from.y + (to.y - from.y) * step / 5);
    }
    input.release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->session().steps().size() == 2 && ready(); }, 90s))
        << recorder->statusLabel().get_text();
    EXPECT_EQ(commandsReceived().back()["action"], "swipeUp");

    const Rect screen = preview.imageRect();
    // The click below needs a bar to the left of the screen. Without this check a window that
    // happened to fit the screen exactly would turn the click into a real tap.
    ASSERT_GT(screen.x, 5) << "the screen is letterboxed in the window";
    input.click(preview, screen.x / 2, screen.y + screen.height / 2);
    // A short drag that is neither a tap nor a swipe: nothing either.
    const Point shortFrom = at(0.3, 0.5);
    input.moveTo(preview, shortFrom.x, shortFrom.y);
    input.press();
    // 0.08 of the height lies in the zone between a tap and the 0.12 of a swipe. There is no event
    // to wait for when nothing happens, so the proof comes later, when the device has received
    // three commands in all.
    input.moveTo(preview, shortFrom.x, shortFrom.y + 0.08 * screen.height);
    input.release();

    // Typed text: Return in the field sends it; the field empties; the list shows its length only.
    recorder->textInput().set_text("hello");
    recorder->sendText();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->session().steps().size() == 3 && ready(); }, 90s))
        << recorder->statusLabel().get_text();
    EXPECT_EQ(recorder->textInput().get_text(), "");
    EXPECT_EQ(recorder->actionsShown(),
              "1. Tap \u00b7 button:Sign in\n\n2. Swipe up\n\n3. Type text (5 characters)");
    EXPECT_EQ(commandsReceived().size(), 3u) << "the letterbox press and the short drag sent nothing";

    // A refused action shows its text in the status label and records nothing.
    recorder->textInput().set_text("fail");
    recorder->sendText();
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // The text and ready() must hold together: the refusal has been shown and the window has
        // recovered from it. The fake runner refuses the text "fail", and the steps recorded so
        // far must survive that.
        return recorder->statusLabel().get_text() == "No editable field is focused." && ready();
    }, 90s)) << recorder->statusLabel().get_text();
    EXPECT_EQ(recorder->session().steps().size(), 3u);
    EXPECT_EQ(recorder->textInput().get_text(), "fail") << "kept for another try";

    const fs::path picture = test::renderOutputDir() / "record-actions-window.png";
    EXPECT_TRUE(test::renderWidgetToPng(recorder->window(), picture)) << picture;

    recorder->useRecording();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !completions.empty(); }, 120s)) << recorder->statusLabel().get_text();
    ASSERT_EQ(completions.size(), 1u);
    ASSERT_TRUE(completions[0]);
    ASSERT_EQ(completions[0]->steps.size(), 3u);
    EXPECT_EQ(completions[0]->steps[0].action, SimulatorCaptureStep::Action::tap);
    EXPECT_EQ(completions[0]->steps[1].action, SimulatorCaptureStep::Action::swipeUp);
    EXPECT_EQ(completions[0]->steps[2].action, SimulatorCaptureStep::Action::type);
    // The list shows only the length of the typed text, but the recipe carries the text itself, as
    // a replay needs it.
    EXPECT_EQ(completions[0]->steps[2].value, "hello");
    EXPECT_EQ(completions[0]->appBundleID, "com.example.app");
    EXPECT_FALSE(recorder->window().get_visible()) << "the window closes";
    // Lets any work left over from closing run first. Counting before that could miss a second
    // delivery that was still queued.
    test::drainMainLoop();
    EXPECT_EQ(completions.size(), 1u) << "closing does not deliver a second time";
    EXPECT_EQ(commandsReceived().back()["action"], "stop");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return runnerEnded(); }, 60s));
}

// Uses the preview's pressAt and releaseAt directly, so it tests the window's rules without
// depending on real pointer events.
TEST_F(RecordActionsWindowTest, ClosingTheWindowDeliversNothingAndStopsTheRunner) {
    open();
    recorder->start(nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return ready() || recorder->session().failure(); }, 150s));
    ASSERT_TRUE(ready()) << recorder->statusLabel().get_text();
    recorder->useRecording();
    test::drainMainLoop();
    EXPECT_EQ(recorder->statusLabel().get_text(), "Record at least one action first.")
        << "finishing before the first step (the button is disabled then)";
    EXPECT_TRUE(completions.empty());
    // Pressing and releasing at the same point is a tap. The main loop doesn't run before the
    // second click, so the first action is certainly still under way then; one step and one
    // command at the end show that the second was dropped and not queued.
    recorder->preview().pressAt(at(0.5, 0.82));
    recorder->preview().releaseAt(at(0.5, 0.82));
    // A click while the action still runs is ignored.
    recorder->preview().pressAt(at(0.5, 0.3));
    recorder->preview().releaseAt(at(0.5, 0.3));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->session().steps().size() == 1 && ready(); }, 90s));
    EXPECT_EQ(commandsReceived().size(), 1u);

    recorder->window().close();  // as its close button does
    // The callback runs inside close(), before the main loop turns. It delivers an empty optional
    // even though a step was recorded, so closing discards the recording. The runner ends later,
    // which is why that part is polled.
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_FALSE(completions[0]) << "closing hands back nothing";
    EXPECT_TRUE(recorder->finished());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !tools.service().busy && runnerEnded(); }, 120s))
        << "the device runner is stopped";
    // A second close must not call the callback again, so the count stays at one.
    recorder->window().close();
    EXPECT_EQ(completions.size(), 1u);
}

TEST_F(RecordActionsWindowTest, AFailedStartShowsItsTextAndKeepsTheWindowOpen) {
    SimulatorCaptureRecipe noApp = test::recordingRecipe();
    // With no app id there is nothing to record, so start fails with a message of its own. The
    // window stays open to show it, and nothing is delivered until the user closes or cancels.
    noApp.appBundleID.clear();
    recorder = SimulatorRecordingWindowController::make(noApp, tools.service(), [this](auto recipe) {
        completions.push_back(std::move(recipe));
    });
    recorder->start(nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return recorder->statusLabel().get_text() == "Choose an installed app before recording.";
    }, 30s)) << recorder->statusLabel().get_text();
    EXPECT_TRUE(recorder->window().get_visible());
    EXPECT_FALSE(recorder->refreshButton().get_sensitive());
    EXPECT_TRUE(completions.empty());
    // Escape cancels.
    test::XInput input;
    if (input.ok()) {
        input.focusWindow(recorder->window());
        // Key events go to the window that has the focus, so the key is sent only once this one is
        // active. Otherwise Escape could go nowhere and the wait below would time out.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return recorder->window().is_active(); }, 20s));
        input.key(0xff1b);  // Escape
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !completions.empty(); }, 20s));
        EXPECT_FALSE(completions[0]);
        EXPECT_FALSE(recorder->window().get_visible());
    }
}

} // namespace

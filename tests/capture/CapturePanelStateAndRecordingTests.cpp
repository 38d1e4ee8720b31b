// The capture panel's "Test State…" sheet and "Record Actions…": what the panel hands to the
// test-state editor and to the recording window (a stand-in here), how it locks itself while a
// recording runs, and how the results come back.

#include "CaptureTestKit.hpp"

#include "capture/CaptureHooks.hpp"
#include "devices/SimulatorBuildPanel.hpp"
#include "devices/SimulatorTestStatePanel.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>
#include <gtkmm/textview.h>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// Stands in for the action-recording window: remembers what it was given.
struct FakeRecorder {
    // Stands for the window the panel opens. It keeps a plain pointer to its recorder, so the
    // recorder has to outlive it; the tests that use one declare the recorder before the hosted
    // panel, which is therefore destroyed first. Closing the window ends the recording with no
    // recipe, the same result as finish(std::nullopt).
    struct Window : SimulatorRecordingWindow {
        FakeRecorder* owner;
        explicit Window(FakeRecorder* recorder) : owner(recorder) {}
        void start(Gtk::Window* parent) override {
            owner->started = true;
            owner->parent = parent;
        }
        void close() override { owner->finish(std::nullopt); }
    };
    // The recipe from the latest factory call, empty until a window has been asked for.
    std::optional<SimulatorCaptureRecipe> recipe;
    // The panel's callback, held from the factory call until finish() hands over the result. While
    // it is empty there is no recording to end.
    CaptureHooks::RecordingCompletion completion;
    bool started = false;
    Gtk::Window* parent = nullptr;
    // Counts factory calls rather than starts, so a refused request shows as a number that did not
    // change.
    int made = 0;

    // The factory is installed through a static hook and captures this, so the recorder must stay
    // at its address while the hook is set. It goes in before the hosted panel is built, because
    // the record button stays disabled when no factory is set.
    FakeRecorder() {
        CaptureHooks::setRecordingWindowFactory([this](SimulatorCaptureRecipe given, SimulatorCapture&,
                                                       CaptureHooks::RecordingCompletion complete) {
            ++made;
            recipe = std::move(given);
            completion = std::move(complete);
            return std::make_shared<Window>(this);
        });
    }
    // Clears the hook, which would otherwise keep a dangling pointer to this recorder and would
    // also leave a factory in place for the test that expects none.
    ~FakeRecorder() { CaptureHooks::setRecordingWindowFactory({}); }
    // Ends the recording at most once. The callback is moved out and the member cleared before the
    // call, so a close() that arrives while the panel handles the result finds nothing to run. The
    // explicit nullptr matters because a move alone need not leave the source empty.
    void finish(std::optional<SimulatorCaptureRecipe> recorded) {
        if (auto done = std::move(completion)) {
            completion = nullptr;
            done(std::move(recorded));
        }
    }
};

// A recipe with an app, a restart, a link and three steps filled in, so that the tests can tell
// which of these the panel passes to a recording and which it drops.
SimulatorCaptureRecipe shopRecipe() {
    SimulatorCaptureRecipe recipe = test::phoneRecipe();
    recipe.appBundleID = "com.example.shop";
    recipe.restartApp = true;
    recipe.deeplink = "shop://cart";
    recipe.steps = {{SimulatorCaptureStep::Action::tap, "Cart"}, {SimulatorCaptureStep::Action::swipeUp, ""},
                    {SimulatorCaptureStep::Action::wait, "Total"}};
    return recipe;
}

void setText(Gtk::TextView& view, const std::string& text) { view.get_buffer()->set_text(text); }

} // namespace

TEST(CapturePanelRecording, RecordActionsLocksThePanelAndTheRecordingReplacesTheRows) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    FakeRecorder recorder;
    test::HostedPanel hosted(shopRecipe(), tools.service());
    EXPECT_FALSE(hosted.panel->recordButton().get_sensitive());  // disabled at creation
    ASSERT_TRUE(hosted.waitUntilSettled());
    ASSERT_TRUE(hosted.panel->recordButton().get_sensitive());

    // The click runs the factory and start() before it returns, so the recorder can be checked at
    // once without turning the main loop.
    test::click(hosted.panel->recordButton());
    ASSERT_TRUE(recorder.started);
    EXPECT_EQ(recorder.parent, &hosted.window);
    ASSERT_TRUE(recorder.recipe);
    EXPECT_EQ(recorder.recipe->appBundleID, "com.example.shop");
    EXPECT_TRUE(recorder.recipe->restartApp);
    EXPECT_EQ(recorder.recipe->deeplink, std::optional<std::string>("shop://cart"));
    // The three steps of the recipe are left out: a recording starts from an empty list, while the
    // app, the restart and the link go along.
    EXPECT_TRUE(recorder.recipe->steps.empty());
    // The panel reports itself as not valid for as long as the recording runs; the last report
    // turns true again after finish().
    EXPECT_FALSE(hosted.probe->validity.back());
    EXPECT_TRUE(hosted.panel->recordingWindow());
    // The old rows are still there during the recording, locked along with the rest, since it is
    // not yet known whether a result will replace them.
    for (Gtk::Widget* control : std::initializer_list<Gtk::Widget*>{
             &hosted.panel->appPopup(), &hosted.panel->link(), &hosted.panel->addActionButton(),
             &hosted.panel->recordButton(), &hosted.panel->buildPanel()->enabledCheck(),
             &hosted.panel->steps()[0]->value(), &hosted.panel->steps()[0]->removeButton()}) {
        EXPECT_FALSE(control->get_sensitive()) << control->get_name();
    }
    // A second press while recording opens nothing.
    hosted.panel->recordActions();
    EXPECT_EQ(recorder.made, 1);

    SimulatorCaptureRecipe recorded = *recorder.recipe;
    recorded.appBundleID = "com.example.other";  // only the steps are taken over
    recorded.steps = {{SimulatorCaptureStep::Action::type, "hello"}};
    recorder.finish(recorded);
    // Three rows became one: the recorded steps replace the old ones and are not appended to them.
    ASSERT_EQ(hosted.panel->steps().size(), 1u);
    EXPECT_EQ(hosted.panel->steps()[0]->step(), (SimulatorCaptureStep{SimulatorCaptureStep::Action::type, "hello"}));
    EXPECT_FALSE(hosted.panel->recordingWindow());
    EXPECT_TRUE(hosted.panel->appPopup().get_sensitive());
    EXPECT_TRUE(hosted.panel->link().get_sensitive());
    EXPECT_TRUE(hosted.panel->recordButton().get_sensitive());
    EXPECT_TRUE(hosted.probe->validity.back());
    EXPECT_EQ(hosted.panel->recipe(false).appBundleID, "com.example.shop");

    // Closed without using it: the rows stay.
    test::click(hosted.panel->recordButton());
    recorder.finish(std::nullopt);
    // This is the row from the first recording. The window was made a second time, which is why
    // the count at the end of the test is 2.
    EXPECT_EQ(hosted.panel->steps().size(), 1u);

    // With the build section on, the app menu ends disabled again after a recording.
    hosted.panel->buildPanel()->enabledCheck().set_active(true);
    EXPECT_FALSE(hosted.panel->appPopup().get_sensitive());

    // Current screen: the button is off, and the read-back would refuse.
    hosted.panel->buildPanel()->enabledCheck().set_active(false);
    // Entry 0 of the app menu together with an empty link leaves the panel with no app to record
    // against.
    hosted.panel->appPopup().set_selected(0);
    hosted.panel->link().set_text("");
    EXPECT_FALSE(hosted.panel->recordButton().get_sensitive());
    // Called past the disabled button again, to reach the message; the count below stays at 2
    // because the refusal comes before a window is made.
    hosted.panel->recordActions();
    EXPECT_EQ(hosted.status(), "Choose an installed app before recording.");
    EXPECT_EQ(recorder.made, 2);
}

// The same recipe and device rules enable the button in the test above, so the absent factory is
// what keeps it disabled here. This relies on the recorder of an earlier test having cleared the
// hook.
TEST(CapturePanelRecording, WithoutARecordingWindowTheButtonsStayDisabled) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    test::HostedPanel hosted(shopRecipe(), tools.service());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_FALSE(hosted.panel->recordButton().get_sensitive());
}

TEST(CapturePanelTestState, UseStateTakesTheEditorsStateAndARejectedOneChangesNothing) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    // Scripted sheets are not shown but kept in a list, and the test answers them. The indexes
    // below follow the order of opening: 0 and 1 are editors, 2 is the error, 3 is the cancelled
    // editor and 4 the one that switches the state off.
    auto& sheets = environment.useScriptedSheets();
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    test::HostedPanel hosted(shopRecipe(), tools.service());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "Existing app state");

    test::click(hosted.panel->stateButton());
    ASSERT_EQ(sheets.requests().size(), 1u);
    const auto& spec = sheets.requests()[0].spec;
    EXPECT_EQ(spec.messageText, "Test State");
    EXPECT_EQ(spec.informativeText, "Prepare account, data and appearance before opening this screen.");
    ASSERT_EQ(spec.effectiveButtons().size(), 2u);
    EXPECT_EQ(spec.effectiveButtons()[0].title, "Use State");
    EXPECT_EQ(spec.effectiveButtons()[1].title, "Cancel");
    auto* editor = dynamic_cast<SimulatorTestStatePanel*>(spec.accessory);
    ASSERT_TRUE(editor);
    editor->enabled().set_active(true);
    editor->name().set_text("Signed in");
    editor->account().set_text("demo@example.test");
    editor->ready().set_text("Home");
    setText(editor->data(), R"({"plan": "pro"})");
    // Counted before the answer, so that accepting the state can be shown to cause exactly one
    // more validity report.
    const std::size_t reports = hosted.probe->validity.size();
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    // Still one request: a refused state would have opened an error sheet, whose text is printed
    // if that happens.
    ASSERT_EQ(sheets.requests().size(), 1u) << sheets.requests().back().spec.messageText;
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "State: Signed in");
    ASSERT_TRUE(hosted.panel->testState());
    EXPECT_EQ(hosted.panel->testState()->data.at("plan"), "pro");
    EXPECT_EQ(hosted.probe->validity.size(), reports + 1);
    EXPECT_TRUE(hosted.probe->validity.back());
    EXPECT_EQ(hosted.panel->recipe(false).testState->account, "demo@example.test");

    // Rejected input: the error on the panel's window, the state kept.
    test::click(hosted.panel->stateButton());
    // The editor is looked up again from the new request, as the pointer from the first sheet
    // belongs to a sheet already answered.
    editor = dynamic_cast<SimulatorTestStatePanel*>(sheets.requests()[1].spec.accessory);
    ASSERT_TRUE(editor);
    // Valid JSON, but 3 is a number and the values have to be strings, so the whole input is
    // refused.
    setText(editor->data(), R"({"plan": 3})");
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_EQ(sheets.requests().size(), 3u);
    EXPECT_EQ(sheets.requests()[2].spec.messageText, "Test data must be a JSON object with string values.");
    EXPECT_EQ(sheets.requests()[2].window, &hosted.window);
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "State: Signed in");

    // Cancel changes nothing; the section off removes the state.
    test::click(hosted.panel->stateButton());
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "State: Signed in");
    test::click(hosted.panel->stateButton());
    editor = dynamic_cast<SimulatorTestStatePanel*>(sheets.requests()[4].spec.accessory);
    editor->enabled().set_active(false);
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "Existing app state");
    EXPECT_FALSE(hosted.panel->testState());
    EXPECT_TRUE(hosted.probe->validity.back());
}

TEST(CapturePanelTestState, RecordPreparationRecordsAgainstTheAppWithARestartAndNoStateOrDeeplink) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    auto& sheets = environment.useScriptedSheets();
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    FakeRecorder recorder;
    SimulatorCaptureRecipe recipe = shopRecipe();
    // Switched off so that the restart seen in the recorder's recipe must come from the panel. The
    // link and the test state are filled in for the opposite reason: their absence there shows
    // that they were removed.
    recipe.restartApp = false;
    recipe.testState = SimulatorTestState{};
    recipe.testState->name = "Old";
    recipe.testState->readySelector = "Home";
    test::HostedPanel hosted(recipe, tools.service());

    // While devices are still being found there is no recipe to record against.
    test::click(hosted.panel->stateButton());
    auto* editor = dynamic_cast<SimulatorTestStatePanel*>(sheets.requests()[0].spec.accessory);
    ASSERT_TRUE(editor);
    test::click(editor->record());
    ASSERT_EQ(sheets.requests().size(), 2u);
    EXPECT_EQ(sheets.requests()[1].spec.messageText, "Choose an available simulator.");
    EXPECT_EQ(recorder.made, 0);
    // (The error stays open; the test-state alert is still the oldest one.)
    ASSERT_TRUE(hosted.waitUntilSettled());

    // The editor from before is still usable because its sheet has not been answered.
    test::click(editor->record());
    ASSERT_EQ(recorder.made, 1);
    EXPECT_TRUE(recorder.recipe->restartApp);
    EXPECT_FALSE(recorder.recipe->deeplink);
    EXPECT_FALSE(recorder.recipe->testState);
    EXPECT_EQ(recorder.recipe->appBundleID, "com.example.shop");
    EXPECT_FALSE(editor->record().get_sensitive());
    test::click(editor->record());  // locked: nothing more
    EXPECT_EQ(recorder.made, 1);
    auto taken = *recorder.recipe;
    taken.steps = {{SimulatorCaptureStep::Action::tap, "Sign in"}};
    recorder.finish(taken);
    // The result goes to the editor that asked for it, as one of its preparation actions.
    ASSERT_EQ(editor->actions().size(), 1u);
    EXPECT_EQ(editor->actions()[0]->step().value, "Sign in");
    EXPECT_TRUE(editor->record().get_sensitive());
    EXPECT_FALSE(hosted.panel->recordingWindow());
    // Cancelled although the editor now holds a recorded action: the panel's summary still names
    // the state it was opened with.
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "State: Old");
}

// The real sheet, opened and cancelled with the pointer: it has the editor's size (520 × 580
// and the alert around it), not the width of its longest help line.
TEST(CapturePanelTestState, TheSheetHasTheEditorsSizeAndCancelClosesIt) {
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    // Widget sizes depend on the theme's CSS, so the app's own theme is applied before anything is
    // measured.
    environment.useAppTheme();
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    test::HostedPanel hosted(shopRecipe(), tools.service());
    ASSERT_TRUE(hosted.waitUntilSettled());
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    input.focusWindow(hosted.window);
    Gtk::Button& state = hosted.panel->stateButton();
    // The click position is half the button's size, which is zero until the button has been laid
    // out.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return state.get_width() > 0; }));
    input.click(state, state.get_width() / 2.0, state.get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertWindows().size() == 1; }));
    Gtk::Window& alert = *test::alertWindows().back();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return alert.get_width() > 0; }));
    EXPECT_EQ(test::alertMessage(alert), "Test State");
    // With a real sheet there is no request to take the accessory from, so the editor is found by
    // its widget name.
    auto* editor = dynamic_cast<SimulatorTestStatePanel*>(test::findNamed(alert, "capture.state"));
    ASSERT_TRUE(editor);
    EXPECT_EQ(editor->get_width(), 520);
    EXPECT_GE(alert.get_width(), 520);
    // The editor takes 520 of these pixels, which leaves at most 120 for the alert around it; a
    // help line that did not wrap would push the width past this.
    EXPECT_LE(alert.get_width(), 640) << "the sheet spans " << alert.get_width() << " pixels";
    EXPECT_LE(editor->get_height(), 700);
    ASSERT_TRUE(test::waitForRepaint(alert));
    EXPECT_TRUE(test::renderWidgetToPng(alert, test::renderOutputDir() / "capture-test-state-sheet.png"));

    // Button 1 is Cancel, after Use State at 0.
    Gtk::Button* cancel = test::alertButton(alert, 1);
    ASSERT_TRUE(cancel);
    input.click(*cancel, cancel->get_width() / 2.0, cancel->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertWindows().empty(); }));
    EXPECT_EQ(hosted.panel->stateSummary().get_text(), "Existing app state");
}

// The capture settings sheet and the single-capture sheet on a real window, against the fake
// xcrun: the buttons and their enabling, what Capture / Save Recipe / Cancel call, the progress
// texts, the captured image handed over, and errors shown as sheets.

#include "CaptureTestKit.hpp"

#include "capture/SimulatorCaptureUI.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test owns one scene, so the window, the fake device tools and the app environment start
// fresh. SimulatorCaptureUI is called through static functions, and the fake service reaches it
// through a global setting that the constructor installs and the destructor clears. The members
// are destroyed in reverse order, window first and environment last, after the destructor body has
// run.
struct SheetScene {
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    Gtk::Window window;

    SheetScene() {
        environment.useAppTheme();
        // Must happen before a test opens a sheet, because settings() and run() take no service
        // argument.
        SimulatorCaptureUI::setServiceForTesting(&tools.service());
        window.set_default_size(700, 500);
        window.add_css_class("vt-dark");
        window.present();
    }
    // The order matters: alerts end while the window and the fake service still exist, and the
    // service pointer is cleared before the tools it points into are destroyed. Draining the loop
    // last lets callbacks queued by the closing windows run while the members are still alive.
    ~SheetScene() {
        Sheets::shared().endAllAlerts();
        SimulatorCaptureUI::setServiceForTesting(nullptr);
        window.destroy();
        test::drainMainLoop();
    }
    // Runs the main loop until at least count alerts are open and returns the last in the list, or
    // nullptr when the wait runs out. With the default of 1 it returns at once if an older alert
    // is still open, so a caller expecting a second alert needs a further condition.
    Gtk::Window* waitForAlert(std::size_t count = 1) {
        if (!test::runMainLoopUntil([&] { return test::alertWindows().size() >= count; })) return nullptr;
        return test::alertWindows().back();
    }
};


} // namespace

TEST(CaptureSheets, SettingsButtonsStartDisabledFollowThePanelAndSaveRecipeOnlySaves) {
    VANTORA_REQUIRE_DISPLAY();
    SheetScene scene;
    scene.tools.setRules(test::iosRules());
    std::vector<SimulatorCaptureRecipe> saved, captured;
    // The flag after the save callback decides the button row. With true the sheet has Capture,
    // Save Recipe and Cancel at 0, 1 and 2; with false, as in the next test, Cancel moves up to 1.
    SimulatorCaptureUI::settings(
        scene.window, std::nullopt, [&](const SimulatorCaptureRecipe& r) { saved.push_back(r); }, true,
        [&](const SimulatorCaptureRecipe& r) { captured.push_back(r); });
    Gtk::Window* alert = scene.waitForAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(test::alertMessage(*alert), "Simulator Capture");
    EXPECT_EQ(test::alertInformative(*alert), "Save a screen recipe and refresh this frame whenever the app changes.");
    ASSERT_TRUE(test::alertButton(*alert, 0) && test::alertButton(*alert, 1) && test::alertButton(*alert, 2));
    // Cancel works from the start, so the user can leave before the panel has a recipe to offer.
    EXPECT_FALSE(test::alertButton(*alert, 0)->get_sensitive());
    EXPECT_FALSE(test::alertButton(*alert, 1)->get_sensitive());
    EXPECT_TRUE(test::alertButton(*alert, 2)->get_sensitive());
    auto* panel = dynamic_cast<SimulatorCapturePanel*>(test::findNamed(*alert, "capture.panel"));
    ASSERT_TRUE(panel);
    // Only Capture is waited for. Save Recipe is then checked without another turn of the loop, so
    // both have to be enabled together.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertButton(*alert, 0)->get_sensitive(); }, 60s));
    EXPECT_TRUE(test::alertButton(*alert, 1)->get_sensitive());
    const fs::path file = test::renderOutputDir() / "capture-settings-sheet.png";
    ASSERT_TRUE(test::waitForRepaint(*alert));
    ASSERT_TRUE(test::renderWidgetToPng(*alert, file)) << file;

    test::click(*test::alertButton(*alert, 1));  // Save Recipe
    // No loop runs between the click and this check, so the save callback has to be called during
    // the click itself. The assertion also guards the saved[0] below.
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].deviceID, test::phoneID);
    EXPECT_TRUE(captured.empty());
}

TEST(CaptureSheets, CaptureSavesThenCapturesAndCancelDoesNeither) {
    VANTORA_REQUIRE_DISPLAY();
    SheetScene scene;
    scene.tools.setRules(test::iosRules());
    // Both callbacks write to one list, which makes the order testable: the recipe has to be saved
    // before the capture begins.
    std::vector<std::string> calls;
    auto save = [&](const SimulatorCaptureRecipe& r) { calls.push_back("save " + r.deviceName); };
    auto capture = [&](const SimulatorCaptureRecipe& r) { calls.push_back("capture " + r.deviceName); };
    SimulatorCaptureUI::settings(scene.window, std::nullopt, save, false, capture);
    Gtk::Window* alert = scene.waitForAlert();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(test::alertButton(*alert, 1));
    EXPECT_FALSE(test::alertButton(*alert, 2));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertButton(*alert, 0)->get_sensitive(); }, 60s));
    test::click(*test::alertButton(*alert, 0));
    EXPECT_EQ(calls, (std::vector<std::string>{"save iPhone 15", "capture iPhone 15"}));

    calls.clear();
    SimulatorCaptureUI::settings(scene.window, test::phoneRecipe(), save, false, capture);
    alert = scene.waitForAlert();
    ASSERT_TRUE(alert);
    test::click(*test::alertButton(*alert, 1));  // Cancel, while devices are still being found
    // Waiting for the sheet to go first means a callback made while it closes would still be
    // caught by the check below.
    ASSERT_TRUE(test::runMainLoopUntil([] { return test::alertWindows().empty(); }));
    EXPECT_TRUE(calls.empty());
}

TEST(CaptureSheets, ARecipeThePanelCannotProduceIsShownAndNothingIsCalled) {
    VANTORA_REQUIRE_DISPLAY();
    SheetScene scene;
    scene.tools.setRules(test::iosRules());
    // One counter serves both callbacks, since neither may run for a recipe that is refused.
    int calls = 0;
    SimulatorCaptureUI::settings(
        scene.window, std::nullopt, [&](const SimulatorCaptureRecipe&) { ++calls; }, true,
        [&](const SimulatorCaptureRecipe&) { ++calls; });
    Gtk::Window* alert = scene.waitForAlert();
    ASSERT_TRUE(alert);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertButton(*alert, 0)->get_sensitive(); }, 60s));
    auto* panel = dynamic_cast<SimulatorCapturePanel*>(test::findNamed(*alert, "capture.panel"));
    ASSERT_TRUE(panel);
    panel->appPopup().set_selected(1);
    // The Capture button was already enabled before this text went in, so the refusal is expected
    // from the click and not from the button's state.
    panel->link().set_text("javascript:alert(1)");
    test::click(*test::alertButton(*alert, 0));
    Gtk::Window* error = scene.waitForAlert();
    ASSERT_TRUE(error);
    // The settings sheet alone satisfies waitForAlert(), so its result may not be the error yet.
    // This waits until the newest alert carries a different message.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertMessage(*test::alertWindows().back()) != "Simulator Capture"; }));
    EXPECT_EQ(test::alertMessage(*test::alertWindows().back()), "Enter an app deeplink such as myapp://screen.");
    EXPECT_EQ(calls, 0);
}

TEST(CaptureSheets, ASingleCaptureShowsItsProgressAndHandsOverTheImage) {
    VANTORA_REQUIRE_DISPLAY();
    SheetScene scene;
    // Scripted sheets are recorded as requests instead of being answered by a click. A request
    // keeps its spec, the texts it showed and its response, which stays empty while the sheet is
    // open.
    auto& sheets = scene.environment.useScriptedSheets();
    auto rules = test::iosRules();
    rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}));
    // The unusual 5 by 4 size comes back in the completion, which shows that the image handed over
    // is the one this rule produced.
    rules.push_back(test::screenshotRule(scene.tools, test::phoneID, 5, 4));
    scene.tools.setRules(rules);
    std::optional<std::pair<int, int>> received;
    SimulatorCaptureUI::run(scene.window, test::phoneRecipe(), [&](const SimulatorCapturedImage& image) {
        // Handed over while the progress sheet still shows.
        EXPECT_TRUE(sheets.hasAttachedSheet(scene.window));
        received = {image.width(), image.height()};
    });
    // Checked before the loop runs, so run() has to put up the progress sheet before it returns.
    ASSERT_EQ(sheets.requests().size(), 1u);
    const auto& progress = sheets.requests()[0];
    EXPECT_EQ(progress.spec.messageText, "Capturing iPhone 15\u2026");
    EXPECT_EQ(progress.spec.informativeText, "Preparing simulator\u2026");
    ASSERT_EQ(progress.spec.effectiveButtons().size(), 1u);
    EXPECT_EQ(progress.spec.effectiveButtons()[0].title, "Cancel");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests()[0].response.has_value(); }, 60s));
    // stopResponse marks a sheet closed by the capture code itself, as opposed to one closed with
    // its Cancel button.
    EXPECT_EQ(*sheets.requests()[0].response, SimulatorCaptureUI::stopResponse);
    ASSERT_TRUE(received);
    EXPECT_EQ(*received, std::make_pair(5, 4));
    EXPECT_EQ(sheets.requests()[0].informativeTexts,
              (std::vector<std::string>{"Preparing simulator\u2026", "Capturing the current screen\u2026"}));
    EXPECT_EQ(sheets.requests().size(), 1u);  // nothing else shown
}

TEST(CaptureSheets, AFailedCompletionOrCaptureIsShownAndCancelShowsNothing) {
    VANTORA_REQUIRE_DISPLAY();
    SheetScene scene;
    auto& sheets = scene.environment.useScriptedSheets();
    auto rules = test::iosRules();
    rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}));
    rules.push_back(test::screenshotRule(scene.tools, test::phoneID));
    scene.tools.setRules(rules);
    // The capture itself succeeds here and the completion throws. The progress sheet still has to
    // close with stopResponse, and the thrown message becomes a second sheet on the same window.
    SimulatorCaptureUI::run(scene.window, test::phoneRecipe(), [](const SimulatorCapturedImage&) {
        throw SimulatorCapture::failure("The frame changed during capture. The new screenshot was not applied; refresh again.");
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == 2; }, 60s));
    EXPECT_EQ(*sheets.requests()[0].response, SimulatorCaptureUI::stopResponse);
    EXPECT_EQ(sheets.requests()[1].spec.messageText,
              "The frame changed during capture. The new screenshot was not applied; refresh again.");
    EXPECT_EQ(sheets.requests()[1].window, &scene.window);
    // Closes the error sheet, so the next answer() goes to the progress sheet of the second run.
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));

    // Cancel: the sheet closes, the capture stops and nothing is shown.
    rules = test::iosRules();
    // The 30 second sleep holds the boot step open, so Cancel arrives while the capture is still
    // at work.
    rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}, "", {{"sleep", 30}}));
    scene.tools.setRules(rules);
    bool completed = false;
    SimulatorCaptureUI::run(scene.window, test::phoneRecipe(), [&](const SimulatorCapturedImage&) { completed = true; });
    ASSERT_EQ(sheets.requests().size(), 3u);
    // Two progress texts show that the capture has moved on from its first step before Cancel is
    // pressed.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests()[2].informativeTexts.size() >= 2; }, 60s));
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !scene.tools.service().busy; }, 60s));
    // The service is idle by now. The extra time gives a late completion or error sheet the chance
    // to appear before the count is checked to be still 3.
    test::runMainLoopFor(200ms);
    EXPECT_FALSE(completed);
    EXPECT_EQ(sheets.requests().size(), 3u);
}

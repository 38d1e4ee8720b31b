// "Capture from Simulator…" in the add-frame dialog's image tab: the capture settings sheet
// without a recipe or Save Recipe, the capture, and the screenshot joining the list with its
// recipe.

#include "CaptureTestKit.hpp"
#include "model/JSONValue.hpp"

#include "capture/DeviceCaptureCommands.hpp"
#include "capture/SimulatorCaptureUI.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/ImageTabPanel.hpp"
#include "support/gui/LoggedWarnings.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <optional>

using namespace vantora;
using namespace std::chrono_literals;

// Follows one capture from the button to the tab's output: the settings sheet is request 0, the
// progress sheet request 1, and the finished screenshot appears in pending() and then in
// currentSpec().
TEST(ImageTabCapture, TheScreenshotJoinsTheListWithItsRecipe) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    auto& sheets = environment.useScriptedSheets();
    test::FakeDeviceTools tools;
    auto rules = test::iosRules();
    rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}));
    rules.push_back(test::screenshotRule(tools, test::phoneID, 9, 8));
    tools.setRules(rules);
    SimulatorCaptureUI::setServiceForTesting(&tools.service());

    {  // Without device capture installed the button stays disabled.
        ImageTabPanel tab([] {});
        EXPECT_FALSE(tab.captureButton().get_sensitive());
    }
    // The capturer is installed for the ImageTabPanel class, not for one tab, and before the
    // second tab is built; that tab's button is then enabled.
    DeviceCaptureCommands::installImageTabCapturer();
    Gtk::Window window;
    int validity = 0;
    auto* tab = Gtk::make_managed<ImageTabPanel>([&] { ++validity; });
    window.set_child(*tab);
    window.present();
    ASSERT_TRUE(tab->captureButton().get_sensitive());
    test::click(tab->captureButton());
    ASSERT_EQ(sheets.requests().size(), 1u);
    const auto& settings = sheets.requests()[0].spec;
    EXPECT_EQ(settings.messageText, "Simulator Capture");
    // There is no Save Recipe here, so Cancel is at index 1 instead of 2 as in a frame's own
    // settings sheet.
    ASSERT_EQ(settings.effectiveButtons().size(), 2u);
    EXPECT_EQ(settings.effectiveButtons()[1].title, "Cancel");
    auto* panel = dynamic_cast<SimulatorCapturePanel*>(settings.accessory);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !panel->isLoading() && panel->isIdle(); }, 60s));
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_EQ(sheets.requests().size(), 2u);
    EXPECT_EQ(sheets.requests()[1].spec.messageText, "Capturing iPhone 15\u2026");
    // Waits for the list entry itself, since that is what the checks below read.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab->pending().size() == 1; }, 60s));

    const auto& item = tab->pending()[0];
    EXPECT_EQ(item.name, "iPhone 15");
    // The size is that of the 9 by 8 screenshot in the rule above.
    EXPECT_EQ(item.natW, 9);
    EXPECT_EQ(item.natH, 8);
    EXPECT_EQ(item.dataURL.rfind("data:image/png;base64,iVBOR", 0), 0u);
    ASSERT_TRUE(item.simulatorCapture);
    const auto spec = tab->currentSpec();
    ASSERT_TRUE(spec);
    const auto& images = *spec->at("images").asArray();
    ASSERT_EQ(images.size(), 1u);
    // Reads the recipe back from the JSON the dialog would hand on, which shows that it survives
    // the conversion and not just that the pending item holds it.
    const auto recipe = SimulatorCaptureRecipe::fromJSON(images[0].asObject()->at("simulatorCapture"));
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->deviceID, test::phoneID);
    EXPECT_GT(validity, 0);

    // Both settings are global and would outlive this test, while the service is owned by the
    // local `tools`, so they are cleared before it goes out of scope.
    ImageTabPanel::setSimulatorCapturer({});
    SimulatorCaptureUI::setServiceForTesting(nullptr);
    // `validity` is declared after `window` and so is destroyed before it. Removing the tab here
    // releases the window's hold on it while the counter its callback refers to still exists.
    window.unset_child();
}

// The capture settings sheet opened by the real pointer from the image tab's button logs no GTK
// warning or critical (the drop-downs' own search fields are no text fields of the sheet), and
// Return in its deeplink field still presses Capture.
TEST(ImageTabCapture, TheSheetOpensWithoutAWarningAndReturnInItsFieldCaptures) {
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    // Scripted sheets are not turned on here, so the capture settings open as a real alert window
    // that the pointer and keyboard can reach.
    test::AppEnvironment environment;
    environment.useAppTheme();
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    test::FakeDeviceTools tools;
    auto rules = test::iosRules();
    rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}));
    rules.push_back(test::screenshotRule(tools, test::phoneID, 9, 8));
    tools.setRules(rules);
    SimulatorCaptureUI::setServiceForTesting(&tools.service());
    DeviceCaptureCommands::installImageTabCapturer();

    Gtk::Window window;
    window.set_default_size(640, 480);
    auto* tab = Gtk::make_managed<ImageTabPanel>([] {});
    window.set_child(*tab);
    window.present();
    Gtk::Button& button = tab->captureButton();
    // The click position is half the button's size, which means nothing until the button is mapped
    // and has been given a width.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return button.get_mapped() && button.get_width() > 0; }));
    input.focusWindow(window);

    // Collecting starts just before the click. The optional allows it to end at reset(), so the
    // typing and the capture further down are not covered by the check.
    std::optional<test::LoggedWarnings> warnings(std::in_place);
    input.click(button, button.get_width() / 2.0, button.get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([] { return !test::alertWindows().empty(); }));
    Gtk::Window& alert = *test::alertWindows().back();
    EXPECT_EQ(test::alertMessage(alert), "Simulator Capture");
    // Button 0 is Capture; it becomes sensitive once the panel has something valid to capture.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::alertButton(alert, 0)->get_sensitive(); }, 60s));
    // The sheet is drawn once before the log is read, so warnings raised while painting count too.
    ASSERT_TRUE(test::waitForRepaint(alert));
    EXPECT_TRUE(warnings->texts().empty()) << ::testing::PrintToString(warnings->texts());
    warnings.reset();

    auto* link = dynamic_cast<Gtk::Entry*>(test::findNamed(alert, "capture.deeplink"));
    ASSERT_TRUE(link);
    input.focusWindow(alert);
    input.click(*link, link->get_width() / 2.0, link->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        Gtk::Widget* focus = alert.get_focus();
        // A GTK entry passes keyboard focus to a text widget inside it, so the focus may be a
        // descendant of the entry and not the entry itself.
        return focus && (focus == link || focus->is_ancestor(*link));
    }));
    // The key is sent only once the field has focus, because the test is about Return pressed
    // inside that field.
    input.key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab->pending().size() == 1; }, 60s)) << "Return pressed Capture";
    EXPECT_EQ(tab->pending()[0].name, "iPhone 15");

    ImageTabPanel::setSimulatorCapturer({});
    SimulatorCaptureUI::setServiceForTesting(nullptr);
    window.unset_child();
}

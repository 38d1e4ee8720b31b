// "Capture from Simulator…" in the add-frame dialog's image tab: the capture settings sheet
// without a recipe or Save Recipe, the capture, and the screenshot joining the list with its
// recipe.

#include "CaptureTestKit.hpp"

#include "capture/DeviceCaptureCommands.hpp"
#include "capture/SimulatorCaptureUI.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/ImageTabPanel.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace std::chrono_literals;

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
    ASSERT_EQ(settings.effectiveButtons().size(), 2u);
    EXPECT_EQ(settings.effectiveButtons()[1].title, "Cancel");
    auto* panel = dynamic_cast<SimulatorCapturePanel*>(settings.accessory);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !panel->isLoading() && panel->isIdle(); }, 60s));
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_EQ(sheets.requests().size(), 2u);
    EXPECT_EQ(sheets.requests()[1].spec.messageText, "Capturing iPhone 15\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return tab->pending().size() == 1; }, 60s));

    const auto& item = tab->pending()[0];
    EXPECT_EQ(item.name, "iPhone 15");
    EXPECT_EQ(item.natW, 9);
    EXPECT_EQ(item.natH, 8);
    EXPECT_EQ(item.dataURL.rfind("data:image/png;base64,iVBOR", 0), 0u);
    ASSERT_TRUE(item.simulatorCapture);
    const auto spec = tab->currentSpec();
    ASSERT_TRUE(spec);
    const auto& images = *spec->at("images").asArray();
    ASSERT_EQ(images.size(), 1u);
    const auto recipe = SimulatorCaptureRecipe::fromJSON(images[0].asObject()->at("simulatorCapture"));
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->deviceID, test::phoneID);
    EXPECT_GT(validity, 0);

    ImageTabPanel::setSimulatorCapturer({});
    SimulatorCaptureUI::setServiceForTesting(nullptr);
    window.unset_child();
}

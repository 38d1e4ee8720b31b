// The capture panel's buttons and drop-downs with the real pointer, against the fake xcrun and
// adb: a device chosen from its list and started, an app, the restart box, a screen-action row
// (its action menu and remove button), the platform switched to Android and the SDK folder
// chosen in the real file chooser.

#include "CaptureTestKit.hpp"

#include "platform/Defaults.hpp"
#include "support/gui/RealChooser.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WidgetLookup.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>
#include <gtkmm/dropdown.h>

using namespace vantora;
using namespace std::chrono_literals;
using nlohmann::json;

namespace {

class CapturePanelPointerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        VANTORA_REQUIRE_DISPLAY();
        input.emplace();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        environment.useAppTheme();
    }
    void clickMiddle(Gtk::Widget& widget) {
        ASSERT_TRUE(test::runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0 && widget.get_sensitive(); }))
            << widget.get_name();
        // Clicked once GTK has the pointer over it: a popup that just closed may still hold it.
        input->moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
        (void)test::runMainLoopUntil([&] { return (widget.get_state_flags() & Gtk::StateFlags::PRELIGHT) == Gtk::StateFlags::PRELIGHT; }, 5s);
        input->click(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
    }
    // Opens `popup`'s list with a click and clicks its item `title`.
    void choose(Gtk::DropDown& popup, const std::string& title) {
        clickMiddle(popup);
        Gtk::Popover* list = nullptr;
        Gtk::Widget* item = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            list = test::popoverBelow(popup);
            return list && list->get_mapped() && (item = test::shownLabel(*list, title)) != nullptr;
        })) << title;
        ASSERT_TRUE(test::waitForRepaint(*item));
        clickMiddle(*item);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !list->get_mapped(); }));
        const auto titles = test::itemTitles(popup);
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            const guint at = popup.get_selected();
            return at < titles.size() && titles[at] == title;
        })) << title;
    }

    test::AppEnvironment environment;
    std::optional<test::XInput> input;
};

const std::string padApps = R"({ "com.example.pad" = { ApplicationType = User; CFBundleDisplayName = Pad; }; })";

} // namespace

TEST_F(CapturePanelPointerTest, DevicesAppsActionsAndThePlatformAreChosenWithThePointer) {
    test::FakeDeviceTools tools;
    json rules = test::iosRules();
    rules.push_back(test::xcrunRule({"simctl", "listapps", test::padID}, padApps));
    tools.setRules(rules);
    tools.defineAVD("Pixel_8");
    test::HostedPanel hosted(std::nullopt, tools.service());
    ASSERT_TRUE(hosted.waitUntilSettled());
    input->focusWindow(hosted.window);
    SimulatorCapturePanel& panel = *hosted.panel;
    ASSERT_EQ(panel.platformPopup().get_selected(), 0u) << "the fake xcrun offers iOS";

    // The shut-down iPad: offered to start; started, it lists its app.
    choose(panel.devicePopup(), "iPad Air \u00b7 iOS 18 2");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.startDevice().get_visible() && panel.isIdle(); }));
    EXPECT_EQ(hosted.status(), "Start this simulator to choose an app, or capture its current screen.");
    json booted = json::array({test::xcrunRule({"simctl", "list", "devices", "available", "-j"}, test::simulatorList(true)),
                               test::xcrunRule({"simctl", "bootstatus", test::padID, "-b"}),
                               test::xcrunRule({"simctl", "listapps", test::padID}, padApps)});
    for (const auto& rule : test::androidRules()) booted.push_back(rule);
    tools.setRules(booted);
    clickMiddle(panel.startDevice());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !panel.startDevice().get_visible() && panel.isIdle(); }, 60s))
        << hosted.status();
    EXPECT_EQ(hosted.status(), "Ready. Your frame keeps its size, comments and links.");

    // An app, the restart box, and one screen action whose menu and remove button work.
    choose(panel.appPopup(), "Pad \u00b7 com.example.pad");
    clickMiddle(panel.restart());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.restart().get_active(); }));
    clickMiddle(panel.addActionButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.steps().size() == 1; }));
    SimulatorCapturePanel::StepRow& step = *panel.steps().front();
    const auto actions = test::itemTitles(step.actionPopup());
    ASSERT_GE(actions.size(), 2u);
    choose(step.actionPopup(), actions[1]);
    clickMiddle(step.value());
    input->type("Buy");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return step.value().get_text().raw() == "Buy"; })) << step.value().get_text();
    auto recipe = panel.recipe(false);
    EXPECT_EQ(recipe.deviceID, test::padID);
    EXPECT_EQ(recipe.appBundleID, "com.example.pad");
    EXPECT_TRUE(recipe.restartApp);
    ASSERT_EQ(recipe.steps.size(), 1u);
    EXPECT_EQ(recipe.steps[0].value, "Buy");
    EXPECT_EQ(std::string(SimulatorCaptureStep::title(recipe.steps[0].action)), actions[1]);
    EXPECT_EQ(panel.steps().front()->actionPopup().get_selected(), 1u);
    ASSERT_TRUE(test::waitForRepaint(hosted.window));
    EXPECT_TRUE(test::renderWidgetToPng(hosted.window, test::renderOutputDir() / "capture-panel-pointer.png"));
    clickMiddle(panel.steps().front()->removeButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.steps().empty(); }));

    // Android: its emulator listed; the SDK folder chosen in the real chooser is remembered.
    choose(panel.platformPopup(), "Android Emulator");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.sdkButton().get_visible() && panel.isIdle(); }, 60s));
    EXPECT_EQ(hosted.deviceTitles(), (std::vector<std::string>{"Pixel_8 \u00b7 Android Emulator \u00b7 Running"}));
    EXPECT_EQ(panel.recipe(false).platform, SimulatorCapturePlatform::android);
    clickMiddle(panel.sdkButton());
    ASSERT_TRUE(test::chooseInRealChooser(*input, tools.sdk()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return Defaults::standard().stringValue("vantora.androidSDKPath").has_value(); }));
    EXPECT_EQ(*Defaults::standard().stringValue("vantora.androidSDKPath"), tools.sdk().string());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.deviceTitles(), (std::vector<std::string>{"Pixel_8 \u00b7 Android Emulator \u00b7 Running"}));
}

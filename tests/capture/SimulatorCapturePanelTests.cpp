// The capture panel in a real window, listing devices and apps from the fake xcrun and adb:
// discovery, the saved recipe's device and app, starting a device, the read-back and its
// messages, the screen-action rows and the Android SDK chooser.

#include "CaptureTestKit.hpp"

#include "capture/CaptureHooks.hpp"
#include "devices/SimulatorBuildPanel.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// An empty app id stands for the current screen. The platform keeps its default, so an Android
// recipe must set it afterwards. The name Saved matches no listed device, which leaves the id to
// find the device by.
SimulatorCaptureRecipe savedRecipe(const std::string& deviceID, const std::string& app = "") {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = deviceID;
    recipe.deviceName = "Saved";
    recipe.appBundleID = app;
    return recipe;
}

} // namespace

// Follows a new panel from its first status to a readable recipe, then changes its controls one at
// a time and reads the recipe again after each change.
TEST(CapturePanel, WithoutARecipeTheFirstDeviceAndCurrentScreenAreChosenOnceAppsHaveLoaded) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    environment.useAppTheme();
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    test::HostedPanel hosted(std::nullopt, tools.service());
    // Checked before the main loop has run, so this is the state right after construction: the
    // listing is under way and no device can be read back yet.
    EXPECT_EQ(hosted.status(), "Finding devices\u2026");
    EXPECT_EQ(hosted.readBackFailure(), "Choose an available simulator.");
    EXPECT_EQ(test::itemTitles(hosted.panel->platformPopup()), (std::vector<std::string>{"iOS Simulator", "Android Emulator"}));
    EXPECT_FALSE(hosted.panel->sdkButton().get_visible());
    ASSERT_TRUE(hosted.waitUntilSettled());

    // A title is the name, the runtime and, for a booted device alone, Running. The iPad is
    // therefore the device that is shut down in these rules.
    EXPECT_EQ(hosted.deviceTitles(), (std::vector<std::string>{"iPhone 15 \u00b7 iOS 18 2 \u00b7 Running",
                                                               "iPad Air \u00b7 iOS 18 2"}));
    // Row 0 is the current screen and the installed apps follow, so Notes is row 1 and Shop is row
    // 2 in the selections below.
    EXPECT_EQ(hosted.appTitles(), (std::vector<std::string>{"Current screen (no app actions)", "Notes \u00b7 com.example.notes",
                                                            "Shop \u00b7 com.example.shop"}));
    EXPECT_EQ(hosted.panel->devicePopup().get_selected(), 0u);
    EXPECT_EQ(hosted.panel->appPopup().get_selected(), 0u);
    EXPECT_EQ(hosted.status(), "Ready. Your frame keeps its size, comments and links.");
    EXPECT_FALSE(hosted.panel->startDevice().get_visible());
    // Reported invalid while listing and loading, valid once the apps are in.
    ASSERT_FALSE(hosted.probe->validity.empty());
    EXPECT_TRUE(hosted.probe->validity.back());
    // Together with the true report at the end, a count of one proves that the panel never called
    // itself valid earlier, while the lists were still loading.
    EXPECT_EQ(std::count(hosted.probe->validity.begin(), hosted.probe->validity.end(), true), 1);

    // Current screen: no app id, and restart is off whatever the box shows.
    hosted.panel->restart().set_active(true);
    auto recipe = hosted.panel->recipe(false);
    EXPECT_EQ(recipe.deviceID, test::phoneID);
    EXPECT_EQ(recipe.deviceName, "iPhone 15");
    EXPECT_EQ(recipe.appBundleID, "");
    EXPECT_FALSE(recipe.restartApp);
    // The box stays ticked but cannot be used without an app. Its tick counts again as soon as an
    // app is chosen, which is why restartApp turns true below without another click.
    EXPECT_FALSE(hosted.panel->restart().get_sensitive());

    // An app: its id; a blank deeplink is none; step values stay exactly as typed.
    hosted.panel->appPopup().set_selected(2);
    EXPECT_TRUE(hosted.panel->restart().get_sensitive());
    hosted.panel->link().set_text("   ");
    hosted.panel->addStep();
    hosted.panel->steps().back()->value().set_text("  Buy  ");
    recipe = hosted.panel->recipe(false);
    EXPECT_EQ(recipe.appBundleID, "com.example.shop");
    EXPECT_TRUE(recipe.restartApp);
    EXPECT_FALSE(recipe.deeplink);
    ASSERT_EQ(recipe.steps.size(), 1u);
    EXPECT_EQ(recipe.steps[0].value, "  Buy  ");
    // Passing true leaves the screen actions out of the recipe; the row itself stays in the panel.
    EXPECT_TRUE(hosted.panel->recipe(true).steps.empty());
    // A deeplink is trimmed at both ends, unlike the step value above, which keeps its spaces.
    hosted.panel->link().set_text(" myapp://screen ");
    EXPECT_EQ(hosted.panel->recipe(false).deeplink, std::optional<std::string>("myapp://screen"));

    const fs::path file = test::renderOutputDir() / "capture-panel-ios.png";
    ASSERT_TRUE(test::waitForRepaint(hosted.window));
    ASSERT_TRUE(test::renderWidgetToPng(hosted.window, file)) << file;
}

// Each block hosts its own panel, which is gone before the next one starts, while the fake tools
// are shared. The blocks differ in what the saved recipe can still find, and each case has its own
// status text.
TEST(CapturePanel, TheSavedDeviceAndAppAreChosenAndTheirAbsenceIsSaid) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());

    {  // Saved device and app present: both selected.
        test::HostedPanel hosted(savedRecipe(test::phoneID, "com.example.notes"), tools.service());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.panel->appPopup().get_selected(), 1u);
        EXPECT_EQ(hosted.panel->recipe(false).appBundleID, "com.example.notes");
    }
    {  // The saved device is gone: nothing selected, no apps, invalid.
        // This id is in no listing. The panel must not fall back to the first device as it does
        // without a recipe, since that would quietly change what the frame captures.
        test::HostedPanel hosted(savedRecipe("99999999-2222-3333-4444-555555555555"), tools.service());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.status(), "Saved simulator is unavailable. Choose a replacement.");
        EXPECT_EQ(hosted.panel->devicePopup().get_selected(), GTK_INVALID_LIST_POSITION);
        // Without a device even the current screen row is missing.
        EXPECT_TRUE(hosted.appTitles().empty());
        EXPECT_FALSE(hosted.probe->validity.back());
        EXPECT_EQ(hosted.readBackFailure(), "Choose an available simulator.");
    }
    {  // The saved app is not installed on the saved, running device.
        test::HostedPanel hosted(savedRecipe(test::phoneID, "com.example.gone"), tools.service());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.status(), "Saved app is not installed. Choose another app, or Current screen.");
        EXPECT_EQ(hosted.panel->appPopup().get_selected(), GTK_INVALID_LIST_POSITION);
        // The validity report and the read-back differ here: a device is chosen and its apps are
        // loaded, so the report is true, while recipe reading still refuses because no app row is
        // selected.
        EXPECT_TRUE(hosted.probe->validity.back());
        EXPECT_EQ(hosted.readBackFailure(), "Choose an installed app or Current screen.");
    }
    {  // The saved device is shut down: start it to restore the app.
        // The iPad is not running, so its apps cannot be compared with the saved one. The status
        // asks for a start instead of calling the app missing.
        test::HostedPanel hosted(savedRecipe(test::padID, "com.example.notes"), tools.service());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.status(), "Start this simulator to restore the saved app recipe.");
        EXPECT_TRUE(hosted.panel->startDevice().get_visible());
    }
    {  // Switching to the other platform forgets the recipe's choices.
        // Both Android sources are empty: adb prints its header with no device below it, and the
        // emulator tool names no AVD.
        tools.setRules(json::array({test::toolRule("adb", {"devices"}, "List of devices attached\n"),
                                    test::toolRule("emulator", {"-list-avds"}, "")}));
        test::HostedPanel hosted(savedRecipe(test::padID, "com.example.notes"), tools.service());
        // Switched before the main loop runs, so the iOS listing begun by the constructor is
        // overtaken. The final status must belong to Android and must not mention the saved
        // simulator.
        hosted.panel->platformPopup().set_selected(1);
        EXPECT_TRUE(hosted.panel->sdkButton().get_visible());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.status(), "No Android emulators found. Create an AVD in Android Studio.");
        EXPECT_EQ(hosted.readBackFailure(), "Choose an available simulator.");
    }
}

TEST(CapturePanel, ADeviceThatIsNotRunningOffersTheCurrentScreenAndCanBeStarted) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    auto rules = test::iosRules();
    // This rule could answer with an app from the start, yet the menu below offers just the
    // current screen, so apps are not shown for a device that is shut down.
    rules.push_back(test::xcrunRule({"simctl", "listapps", test::padID}, R"({ "com.example.pad" = { ApplicationType = User; CFBundleDisplayName = Pad; }; })"));
    tools.setRules(rules);
    test::HostedPanel hosted(savedRecipe(test::padID), tools.service());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.status(), "Start this simulator to choose an app, or capture its current screen.");
    EXPECT_TRUE(hosted.panel->startDevice().get_visible());
    EXPECT_EQ(hosted.appTitles(), (std::vector<std::string>{"Current screen (no app actions)"}));
    auto recipe = hosted.panel->recipe(false);
    EXPECT_EQ(recipe.appBundleID, "");
    EXPECT_FALSE(recipe.restartApp);
    // A deeplink or a screen action needs an app.
    hosted.panel->link().set_text("myapp://screen");
    EXPECT_EQ(hosted.readBackFailure(), "Choose an app to launch or run screen actions.");
    // Cleared so that the next refusal can only come from the screen action.
    hosted.panel->link().set_text("");
    hosted.panel->addStep();
    // The step gets a value because a blank Tap has a message of its own, which would hide the one
    // about the missing app.
    hosted.panel->steps().back()->value().set_text("Buy");
    EXPECT_EQ(hosted.readBackFailure(), "Choose an app to launch or run screen actions.");
    test::click(hosted.panel->steps().back()->removeButton());
    EXPECT_TRUE(hosted.panel->steps().empty());

    // Starting it boots it, lists again, keeps it chosen and loads its apps.
    tools.setRules(json::array({test::xcrunRule({"simctl", "list", "devices", "available", "-j"}, test::simulatorList(true)),
                                test::xcrunRule({"simctl", "bootstatus", test::padID, "-b"}),
                                test::xcrunRule({"simctl", "listapps", test::padID},
                                                R"({ "com.example.pad" = { ApplicationType = User; CFBundleDisplayName = Pad; }; })")}));
    test::click(hosted.panel->startDevice());
    // Read straight after the click, before the loop turns: the status, the validity report and
    // the read-back all change at once, so no recipe can be taken while the device boots.
    EXPECT_EQ(hosted.status(), "Starting simulator\u2026");
    EXPECT_FALSE(hosted.probe->validity.back());
    EXPECT_EQ(hosted.readBackFailure(), "Choose an available simulator.");
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.status(), "Ready. Your frame keeps its size, comments and links.");
    // The title is looked up through the selected row, which proves that the iPad stayed chosen
    // across the new listing and is now reported as running.
    EXPECT_EQ(hosted.deviceTitles()[hosted.panel->devicePopup().get_selected()], "iPad Air \u00b7 iOS 18 2 \u00b7 Running");
    EXPECT_EQ(hosted.appTitles(), (std::vector<std::string>{"Current screen (no app actions)", "Pad \u00b7 com.example.pad"}));
    EXPECT_FALSE(hosted.panel->startDevice().get_visible());
}

TEST(CapturePanel, ListingFailuresShowInTheStatusLineAndBlockTheReadBack) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    // On Linux there is no xcrun: a new recipe starts on Android, and iOS says in one sentence
    // what it needs instead of the shell's launch error.
    environment.useAppTheme();
    ::setenv("VANTORA_XCRUN", (tools.root() / "missing" / "xcrun").c_str(), 1);
    {
        // The tool path points to a missing file and there is no recipe, so the panel picks the
        // platform itself and settles on row 1, Android.
        test::HostedPanel hosted(std::nullopt, tools.service());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.panel->platformPopup().get_selected(), 1u) << "Android first without Xcode";
        EXPECT_TRUE(hosted.panel->sdkButton().get_visible());
        hosted.panel->platformPopup().set_selected(0);
        // Choosing iOS starts a new listing. Waiting for idle together with a text avoids reading
        // an empty status in between.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return hosted.panel->isIdle() && !hosted.status().empty(); }));
        EXPECT_EQ(hosted.status(), "iOS Simulator capture needs macOS with Xcode.");
        // The tool's name must not leak into the sentence, as it would if the launch error were
        // passed on.
        EXPECT_EQ(hosted.status().find("xcrun"), std::string::npos);
        EXPECT_TRUE(hosted.deviceTitles().empty());
        EXPECT_FALSE(hosted.probe->validity.back());
        EXPECT_EQ(hosted.readBackFailure(), "Choose an available simulator.");
        const fs::path file = test::renderOutputDir() / "capture-panel-no-xcode.png";
        ASSERT_TRUE(test::waitForRepaint(hosted.window));
        ASSERT_TRUE(test::renderWidgetToPng(hosted.window, file)) << file;
    }
    {  // An empty iOS list.
        ::setenv("VANTORA_XCRUN", tools.xcrun().c_str(), 1);
        // A listing that succeeds with no devices must be told apart from a tool that cannot be
        // started. With the fake tool in place again, a new panel is back on iOS.
        tools.setRules(json::array({test::xcrunRule({"simctl", "list", "devices", "available", "-j"}, R"({"devices":{}})")}));
        test::HostedPanel hosted(std::nullopt, tools.service());
        ASSERT_TRUE(hosted.waitUntilSettled());
        EXPECT_EQ(hosted.status(), "No iOS simulators found. Create one in Xcode.");
    }
}

// Starts from a saved Android recipe that resolves fully, then runs the folder chooser twice,
// first with a wrong folder and then with a right one, to show what each does to the stored path
// and the read-back.
TEST(CapturePanel, AndroidEmulatorsAndTheirAppsAreListedAndTheSDKChooserChecksForAdb) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    auto& sheets = environment.useScriptedSheets();
    test::FakeDeviceTools tools;
    tools.setRules(test::androidRules());
    // The AVD must be defined before the panel is created. The saved device id is android-avd:
    // followed by this same name.
    tools.defineAVD("Pixel_8");
    SimulatorCaptureRecipe android = savedRecipe("android-avd:Pixel_8", "com.example.shop");
    android.platform = SimulatorCapturePlatform::android;
    test::HostedPanel hosted(android, tools.service());
    EXPECT_EQ(hosted.panel->platformPopup().get_selected(), 1u);
    EXPECT_TRUE(hosted.panel->sdkButton().get_visible());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.deviceTitles(), (std::vector<std::string>{"Pixel_8 \u00b7 Android Emulator \u00b7 Running"}));
    EXPECT_EQ(hosted.status(), "Ready. Your frame keeps its size, comments and links.");
    auto recipe = hosted.panel->recipe(false);
    EXPECT_EQ(recipe.platform, SimulatorCapturePlatform::android);
    EXPECT_EQ(recipe.appBundleID, "com.example.shop");

    // A folder without an executable platform-tools/adb: the message, the default unchanged,
    // and no read-back until a listing succeeds again.
    test::TemporaryFolder folder;
    // The chooser's answer is queued before the click, since the scripted panel replies from what
    // it was given beforehand.
    sheets.scriptOpenPanel(std::vector<std::string>{folder.path().string()});
    test::click(hosted.panel->sdkButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return hosted.status() == "This folder does not contain platform-tools/adb."; }));
    ASSERT_EQ(sheets.openPanelRequests().size(), 1u);
    EXPECT_EQ(sheets.openPanelRequests()[0].title, "Choose the Android SDK folder containing platform-tools/adb.");
    EXPECT_TRUE(sheets.openPanelRequests()[0].canChooseDirectories);
    // A rejected folder is not stored, so a wrong choice does not replace the setting.
    EXPECT_FALSE(Defaults::standard().stringValue("vantora.androidSDKPath"));
    // The recipe could be read a moment ago; the failed choice takes that away until the devices
    // have been listed again.
    EXPECT_EQ(hosted.readBackFailure(), "Choose an available simulator.");

    // The fake SDK's folder: remembered, and the devices are listed again.
    sheets.scriptOpenPanel(std::vector<std::string>{tools.sdk().string()});
    test::click(hosted.panel->sdkButton());
    // The stored path is awaited first and the listing second. Waiting just for the panel to
    // settle could succeed before the answer has been handled.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return Defaults::standard().stringValue("vantora.androidSDKPath").has_value(); }));
    EXPECT_EQ(*Defaults::standard().stringValue("vantora.androidSDKPath"), tools.sdk().string());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.readBackFailure(), "");
}

TEST(CapturePanel, RowsFollowTheRecipeAndAddActionStopsAtThirty) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    SimulatorCaptureRecipe recipe = savedRecipe(test::phoneID, "com.example.shop");
    // One step more than the limit of 30. Swipes need no value, so the count is the only thing
    // wrong with this recipe.
    for (int i = 0; i < 31; ++i) recipe.steps.push_back({SimulatorCaptureStep::Action::swipeDown, ""});
    recipe.steps[0] = {SimulatorCaptureStep::Action::type, "hello"};
    test::HostedPanel hosted(recipe, tools.service());
    // Rows are built for all 31 saved steps. The limit blocks adding and reading back, but it does
    // not drop what was saved.
    ASSERT_EQ(hosted.panel->steps().size(), 31u);
    EXPECT_EQ(test::itemTitles(hosted.panel->steps()[0]->actionPopup()),
              (std::vector<std::string>{"Tap", "Wait for", "Type text", "Swipe up", "Swipe down"}));
    EXPECT_EQ(hosted.panel->steps()[0]->step(), (SimulatorCaptureStep{SimulatorCaptureStep::Action::type, "hello"}));
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.readBackFailure(), "Choose a simulator and an installed app. A flow can contain up to 30 steps.");
    // Without the steps the same panel reads back well, so a recipe that is too long does not
    // block a read-back that leaves them out.
    EXPECT_EQ(hosted.readBackFailure(true), "");
    hosted.panel->addStep();
    EXPECT_EQ(hosted.panel->steps().size(), 31u);
    test::click(hosted.panel->steps()[1]->removeButton());
    // After the first removal the following row moves up to index 1, so the same expression now
    // removes another one: 31 becomes 29, and the Type text row at index 0 stays.
    test::click(hosted.panel->steps()[1]->removeButton());
    EXPECT_EQ(hosted.panel->steps().size(), 29u);
    EXPECT_EQ(hosted.readBackFailure(), "");
    hosted.panel->addStep();
    EXPECT_EQ(hosted.panel->steps().back()->step(), (SimulatorCaptureStep{SimulatorCaptureStep::Action::tap, ""}));
    // The new row is a Tap with no label and makes 30 rows. The message is about the label and not
    // the count, so exactly 30 steps are allowed.
    EXPECT_EQ(hosted.readBackFailure(), "Enter a label or accessibility identifier for each Tap / Wait step, and text for Type text.");
    EXPECT_EQ(hosted.panel->steps().size(), 30u);
    hosted.panel->addStep();
    EXPECT_EQ(hosted.panel->steps().size(), 30u);
}

TEST(CapturePanel, WithTheBuildSectionOnTheAppComesFromItAndTheAppMenuIsOff) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    tools.setRules(test::iosRules());
    const fs::path project = tools.root() / "Shop.xcodeproj";
    // The folder has to exist, because fs::canonical below throws for a missing path. The
    // remembered projects hold the canonical path, while the recipe carries the path as it was
    // built here.
    fs::create_directories(project);
    Defaults::standard().set("vantora.simulatorBuildProjects", json::array({fs::canonical(project).string()}));
    // This app id is in neither row of the installed apps. Without a build it would give the
    // message about an app that is not installed; with one, the panel is ready and keeps the id.
    SimulatorCaptureRecipe recipe = savedRecipe(test::phoneID, "com.example.built");
    recipe.build = SimulatorAppBuild{project.string(), "Shop", "Debug", "app", "Debug"};
    test::HostedPanel hosted(recipe, tools.service());
    ASSERT_TRUE(hosted.waitUntilSettled());
    EXPECT_EQ(hosted.status(), "Ready. The source app will be built and installed before capture.");
    EXPECT_FALSE(hosted.panel->appPopup().get_sensitive());
    // Restart stays usable although the app menu is off, since the built app is still an app to
    // launch.
    EXPECT_TRUE(hosted.panel->restart().get_sensitive());
    const auto read = hosted.panel->recipe(false);
    EXPECT_EQ(read.appBundleID, "com.example.built");
    ASSERT_TRUE(read.build);
    EXPECT_EQ(read.build->scheme, "Shop");

    // Turning the section off gives the app menu back; the trial read-back is reported.
    const std::size_t reports = hosted.probe->validity.size();
    hosted.panel->buildPanel()->enabledCheck().set_active(false);
    EXPECT_TRUE(hosted.panel->appPopup().get_sensitive());
    // More reports than before the click: the switch itself makes the panel check its recipe
    // again, with no new listing needed.
    EXPECT_GT(hosted.probe->validity.size(), reports);
    EXPECT_FALSE(hosted.panel->recipe(false).build);
    // Switching platform empties the section and lists again.
    tools.setRules(json::array({test::toolRule("adb", {"devices"}, "List of devices attached\n"),
                                test::toolRule("emulator", {"-list-avds"}, "")}));
    hosted.panel->platformPopup().set_selected(1);
    // The build section follows the platform menu at once, before the Android listing has come
    // back.
    EXPECT_EQ(hosted.panel->buildPanel()->platform(), SimulatorCapturePlatform::android);
    ASSERT_TRUE(hosted.waitUntilSettled());
}

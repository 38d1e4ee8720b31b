// The build settings section of the capture panel: what it shows for a recipe and a platform,
// choosing and approving a source project, revoking the permission, and the build section it
// assembles with its messages.

#include "devices/SimulatorBuildPanel.hpp"

#include "CaptureViewsTestSupport.hpp"
#include "devices/CaptureFormViews.hpp"
#include "devices/SimulatorCapture.hpp"
#include "model/ProjectTrust.hpp"
#include "model/SimulatorBuildTrust.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/Sheets.hpp"

using namespace vantora;
using namespace vantora::test;
namespace fs = std::filesystem;

namespace {

// Gives each test three empty project folders, a scripted file chooser and a scripted answer to
// the permission question, so no dialog waits for a person.
class BuildPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must stay first, since the theme and the widgets need a display.
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
        // The question is stored and answered at once: 0 allows, 1 refuses. consent is read when
        // the question comes, so a test can change it between two choices.
        ProjectTrust::setAlertRunner([this](const AlertRequest& request, std::function<void(int)> answer) {
            questions.push_back(request);
            answer(consent ? 0 : 1);
        });
        shop = folder("Shop.xcworkspace");
        app = folder("App.xcodeproj");
        android = folder("android-app");
    }
    // The canonical path is returned because the tests compare it with the panel's standardised
    // one. A link in the temporary folder's path would otherwise make equal folders look
    // different.
    fs::path folder(const std::string& name) {
        const fs::path path = env.projects().path() / name;
        fs::create_directories(path);
        return fs::canonical(path);
    }
    // The device ID follows the platform, as the two kinds have different forms. Without a build
    // the recipe leaves building switched off in the panel.
    static SimulatorCaptureRecipe recipe(SimulatorCapturePlatform platform, std::optional<SimulatorAppBuild> build = {}) {
        SimulatorCaptureRecipe made;
        made.platform = platform;
        made.deviceID = platform == SimulatorCapturePlatform::iOS ? "11111111-2222-3333-4444-555555555555" : "android-avd:Pixel_8";
        made.deviceName = "Phone";
        made.appBundleID = "com.example.shop";
        made.build = std::move(build);
        return made;
    }
    // Returns the message when the settings are refused and an empty text when they are accepted.
    // An exception of another type is not caught and fails the test.
    static std::string settingsFailure(const SimulatorBuildPanel& panel) {
        try {
            (void)panel.settings();
        } catch (const SimulatorCaptureFailure& failure) {
            return failure.message;
        }
        return "";
    }
    // Chooses `path` through the (scripted) file chooser and waits until the choice is settled.
    void choose(SimulatorBuildPanel& panel, const fs::path& path) {
        // The answer has to be queued before the chooser opens, because an unscripted chooser
        // counts as cancelled.
        sheets.scriptOpenPanel(std::vector<std::string>{path.string()});
        panel.chooseProject();
        // Even a scripted choice ends later, on the main loop, so the panel must report itself
        // busy right after the call. A failed ASSERT in here leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(panel.isChoosing());
        ASSERT_TRUE(runMainLoopUntil([&] { return !panel.isChoosing(); }));
    }

    AppEnvironment env;
    // Its initialiser calls env, so env has to be declared above it.
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::vector<AlertRequest> questions;
    bool consent = true;
    fs::path shop, app, android;
};

TEST_F(BuildPanelTest, ANewRecipeShowsOnlyTheCheckboxWithTheDefaultFields) {
    SimulatorBuildPanel panel;
    // The window is declared after the panel and so destroyed before it, which matters as it shows
    // a panel it does not own.
    ViewWindow window(520, 300);
    ASSERT_TRUE(window.show(panel));
    EXPECT_EQ(panel.platform(), SimulatorCapturePlatform::iOS);
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_EQ(std::string(panel.enabledCheck().get_label()), "Build and install before capture");
    EXPECT_EQ(panel.enabledCheck().get_name(), "capture.buildEnabled");
    EXPECT_EQ(panel.chooseButton().get_name(), "capture.buildProject");
    EXPECT_EQ(std::string(panel.chooseButton().get_label()), "Choose Project\u2026");
    EXPECT_EQ(std::string(panel.revokeButton().get_label()), "Revoke Build Permission");
    EXPECT_TRUE(showsOnScreen(panel.enabledCheck()));
    // The check walks up through the parents, so it does not matter whether a widget is hidden
    // itself or lies in a hidden container.
    for (Gtk::Widget* hidden : {static_cast<Gtk::Widget*>(&panel.chooseButton()), static_cast<Gtk::Widget*>(&panel.revokeButton()),
                                static_cast<Gtk::Widget*>(&panel.pathLabel()), static_cast<Gtk::Widget*>(&panel.fieldsStack())}) {
        EXPECT_FALSE(showsOnScreen(*hidden)) << hidden->get_name();
    }
    // Both platforms' fields get their defaults, whichever platform is set. Scheme and bundle ID
    // have no sensible default and stay empty.
    EXPECT_EQ(std::string(panel.configurationField().get_text()), "Debug");
    EXPECT_EQ(std::string(panel.moduleField().get_text()), "app");
    EXPECT_EQ(std::string(panel.variantField().get_text()), "Debug");
    EXPECT_EQ(std::string(panel.schemeField().get_text()), "");
    EXPECT_EQ(std::string(panel.bundleField().get_text()), "");
    EXPECT_EQ(std::string(panel.pathLabel().get_text()), "No source project selected");
    // With the checkbox off the result is "no build", not a failure over the missing project.
    EXPECT_EQ(panel.settings(), std::nullopt);
    // Labels, placeholders and tool tips.
    const std::pair<Gtk::Entry*, std::string> fields[] = {{&panel.schemeField(), "Scheme"},
                                                          {&panel.configurationField(), "Configuration"},
                                                          {&panel.moduleField(), "Module"},
                                                          {&panel.variantField(), "Variant"},
                                                          {&panel.bundleField(), "Bundle / Application ID"}};
    // The visible hint is short, while the accessible name has "Build " in front: "Scheme" is read
    // out as "Build Scheme".
    for (const auto& [field, label] : fields) {
        EXPECT_EQ(std::string(field->get_placeholder_text()), label);
        EXPECT_EQ(std::string(field->get_tooltip_text()), label);
        EXPECT_EQ(CaptureFormViews::accessibleLabel(*field), "Build " + label);
    }
}

TEST_F(BuildPanelTest, AnIOSRecipeForAnAllowedProjectShowsTheXcodeFieldsAndTheRevokeButton) {
    // The permission is stored before the panel is made, so the panel can show it from the start.
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json::array({app.string()}));
    // Given with a "." piece and a doubled separator: the panel keeps the project standardised.
    const std::string given = (app.parent_path() / "." / "").string() + "/" + app.filename().string();
    // For a project at /p/App.xcodeproj the given text is /p/.//App.xcodeproj, which names the
    // same folder in other characters.
    SimulatorBuildPanel panel(recipe(SimulatorCapturePlatform::iOS, SimulatorAppBuild{given, "App", "Release", "", ""}));
    ViewWindow window(520, 300);
    ASSERT_TRUE(window.show(panel));
    EXPECT_TRUE(panel.isEnabled());
    ASSERT_TRUE(panel.project());
    EXPECT_EQ(*panel.project(), app);
    EXPECT_TRUE(showsOnScreen(panel.xcodeRow()));
    EXPECT_FALSE(showsOnScreen(panel.gradleRow()));
    EXPECT_TRUE(showsOnScreen(panel.bundleField()));
    EXPECT_TRUE(showsOnScreen(panel.revokeButton()));
    EXPECT_EQ(std::string(panel.pathLabel().get_text()), app.string() + " \u00b7 Builds allowed");
    EXPECT_EQ(std::string(panel.schemeField().get_text()), "App");
    EXPECT_EQ(std::string(panel.configurationField().get_text()), "Release");
    EXPECT_EQ(panel.appID(), "com.example.shop");
    const auto build = panel.settings();
    ASSERT_TRUE(build);
    // The path comes back in its standardised form. The empty module and variant stay empty and do
    // not take the "app" and "Debug" of a new panel.
    EXPECT_EQ(*build, (SimulatorAppBuild{app.string(), "App", "Release", "", ""}));
    window.render("capture-build-panel-ios");
}

TEST_F(BuildPanelTest, AnotherPlatformForgetsTheProjectSchemeAndAppIDAndTurnsBuildingOff) {
    SimulatorBuildPanel panel(recipe(SimulatorCapturePlatform::iOS, SimulatorAppBuild{app.string(), "App", "Release", "feature:home", "Free"}));
    int changes = 0;
    panel.onChange = [&] { ++changes; };
    // Setting the platform it already has must not count as a switch, or a mere refresh would wipe
    // the user's project.
    panel.setPlatform(SimulatorCapturePlatform::iOS);  // the same platform: nothing changes
    EXPECT_TRUE(panel.isEnabled());
    EXPECT_TRUE(panel.project());
    EXPECT_EQ(std::string(panel.schemeField().get_text()), "App");

    panel.setPlatform(SimulatorCapturePlatform::android);
    // Project, scheme and app ID belong to one platform's app, so they go, and building is
    // switched off because it could not run without them.
    EXPECT_FALSE(panel.isEnabled());
    EXPECT_FALSE(panel.project());
    EXPECT_EQ(std::string(panel.schemeField().get_text()), "");
    EXPECT_EQ(panel.appID(), "");
    // The other fields keep their text.
    EXPECT_EQ(std::string(panel.configurationField().get_text()), "Release");
    EXPECT_EQ(std::string(panel.moduleField().get_text()), "feature:home");
    EXPECT_EQ(std::string(panel.variantField().get_text()), "Free");
    // The switch empties fields whose edits are normally reported, yet no change is announced. The
    // caller that sets the platform already knows of it.
    EXPECT_EQ(changes, 0);

    panel.enabledCheck().set_active(true);
    // Ticking the box is a user's change, and it is reported exactly once.
    EXPECT_EQ(changes, 1);
    // This panel is in no window, so each row's own visibility flag is read.
    EXPECT_FALSE(panel.xcodeRow().get_visible());
    EXPECT_TRUE(panel.gradleRow().get_visible());
}

TEST_F(BuildPanelTest, ChoosingAnAllowedWorkspaceProposesItsSchemeAndRefusingKeepsThePreviousOne) {
    SimulatorBuildPanel panel(recipe(SimulatorCapturePlatform::iOS, SimulatorAppBuild{app.string(), "App", "Debug", "", ""}));
    ViewWindow window(520, 300);
    ASSERT_TRUE(window.show(panel));
    int changes = 0;
    panel.onChange = [&] { ++changes; };

    // Refusing comes first, while another project is set, so that there is something to keep.
    consent = false;
    choose(panel, shop);
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0].messageText, "Allow Local Builds for This Project?");
    // The question must name the very folder that the permission would cover.
    EXPECT_NE(questions[0].informativeText.find(shop.string()), std::string::npos);
    EXPECT_EQ(*panel.project(), app);
    EXPECT_EQ(std::string(panel.schemeField().get_text()), "App");
    EXPECT_EQ(changes, 0);
    ASSERT_EQ(sheets.openPanelRequests().size(), 1u);
    EXPECT_EQ(sheets.openPanelRequests()[0].title, "Choose the .xcodeproj or .xcworkspace for the simulator app.");

    consent = true;
    // The same folder is chosen again and asked about again: a refusal is not remembered.
    choose(panel, shop);
    EXPECT_EQ(*panel.project(), shop);
    // The proposed scheme is the workspace's name without its extension, so Shop.xcworkspace gives
    // "Shop", and it replaces the earlier "App".
    EXPECT_EQ(std::string(panel.schemeField().get_text()), "Shop");
    // Project and scheme both change, but the listener hears of it once.
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(SimulatorBuildTrust::isTrusted(shop));
    EXPECT_EQ(std::string(panel.pathLabel().get_text()), shop.string() + " \u00b7 Builds allowed");

    // A folder that is no Xcode project is passed over without a question.
    choose(panel, android);
    // One refusal and one consent make two questions. The plain folder added none, so its kind is
    // checked before the permission is asked for.
    EXPECT_EQ(questions.size(), 2u);
    EXPECT_EQ(*panel.project(), shop);

    // Cancelling the chooser changes nothing either.
    panel.chooseProject();
    ASSERT_TRUE(runMainLoopUntil([&] { return !panel.isChoosing(); }));
    EXPECT_EQ(*panel.project(), shop);
    EXPECT_EQ(changes, 1);
}

TEST_F(BuildPanelTest, AnAndroidProjectIsAFolderAndKeepsTheScheme) {
    SimulatorBuildPanel panel(recipe(SimulatorCapturePlatform::android));
    ViewWindow window(520, 300);
    ASSERT_TRUE(window.show(panel));
    panel.enabledCheck().set_active(true);
    // Building is on but there is no project yet. Asking for the settings then fails with this
    // message, unlike the quiet "no build" of an unticked box.
    EXPECT_EQ(settingsFailure(panel), "Choose and authorize a source project before building.");
    choose(panel, android);
    ASSERT_EQ(sheets.openPanelRequests().size(), 1u);
    EXPECT_EQ(sheets.openPanelRequests()[0].title, "Choose the Android project folder containing gradlew.");
    EXPECT_TRUE(sheets.openPanelRequests()[0].canChooseDirectories);
    EXPECT_EQ(*panel.project(), android);
    // Spaces and a line break around the text are removed when the settings are read.
    panel.variantField().set_text("  Debug \n");
    const auto build = panel.settings();
    ASSERT_TRUE(build);
    EXPECT_EQ(build->variant, "Debug");
    EXPECT_EQ(build->module, "app");
    // The module is written without the leading colon of a Gradle path: "app" passed just above,
    // ":app" is refused.
    panel.moduleField().set_text(":app");
    EXPECT_EQ(settingsFailure(panel), "Enter an Android module (such as app) and variant (such as Debug).");
    window.render("capture-build-panel-android");
}

TEST_F(BuildPanelTest, RevokingKeepsTheProjectAndTheNextCaptureIsRefusedBeforeAnyBuild) {
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json::array({app.string()}));
    SimulatorBuildPanel panel(recipe(SimulatorCapturePlatform::iOS, SimulatorAppBuild{app.string(), "App", "Debug", "", ""}));
    int changes = 0;
    panel.onChange = [&] { ++changes; };
    ASSERT_TRUE(panel.revokeButton().get_visible());
    // The real click signal is raised, so the button's connection to the panel is tested along
    // with its effect.
    g_signal_emit_by_name(panel.revokeButton().gobj(), "clicked");
    EXPECT_EQ(changes, 1);
    // Only the permission goes. The project stays selected, the path label says what is lacking,
    // and the button hides as there is nothing left to revoke.
    EXPECT_EQ(*panel.project(), app);
    EXPECT_FALSE(panel.revokeButton().get_visible());
    EXPECT_EQ(std::string(panel.pathLabel().get_text()), app.string() + " \u00b7 Build permission required");
    EXPECT_FALSE(SimulatorBuildTrust::isTrusted(app));

    // The panel still hands out its build settings after the permission is gone. A saved recipe
    // can therefore hold a project without permission, and the capture service has to ask again.
    SimulatorCaptureRecipe saved = recipe(SimulatorCapturePlatform::iOS, panel.settings());
    // The permission check is passed in as a function and asked when a capture is prepared, so a
    // permission revoked after saving still counts.
    SimulatorCapture service(std::nullopt, env.projects().path() / "cache", SimulatorBuildTrust::isTrusted);
    bool built = false;
    // Stands in for the real build and only records that it was reached. The flag is held by
    // reference, which works because the test waits for the task to end.
    service.appBuilder = [&](SimulatorCapture&, SimulatorCaptureRecipe, SimulatorCapture::Progress, CancellationToken) -> Task<void> {
        built = true;
        co_return;
    };
    auto outcome = startTask(service.prepareApplication(saved, {}));
    ASSERT_TRUE(runMainLoopUntil([&] { return outcome->done; }));
    EXPECT_EQ(outcome->failure,
              "Local builds are not allowed for this project. Choose / authorize it in Simulator Capture settings.");
    // The message alone would not show the order of events. The unset flag shows that the refusal
    // came before the builder was called.
    EXPECT_FALSE(built);
}

TEST_F(BuildPanelTest, TheAssembledSectionIsTrimmedAndValidatedForThePlatform) {
    SimulatorBuildPanel panel(recipe(SimulatorCapturePlatform::iOS, SimulatorAppBuild{app.string(), "App", "Debug", "", ""}));
    int changes = 0;
    panel.onChange = [&] { ++changes; };
    panel.schemeField().set_text("   ");
    // Only more than zero is asked for, since replacing a field's text can delete and insert in
    // two steps, each with its own signal.
    EXPECT_GT(changes, 0);  // every edit is reported
    // A scheme of nothing but spaces counts as missing.
    EXPECT_EQ(settingsFailure(panel), "Choose an Xcode project / workspace, scheme and configuration.");
    panel.schemeField().set_text(" Shop\t");
    panel.bundleField().set_text("  com.example.shop \n");
    EXPECT_EQ(panel.settings()->scheme, "Shop");
    // The app ID is read apart from the build settings but trimmed in the same way.
    EXPECT_EQ(panel.appID(), "com.example.shop");
    // The fields still hold a valid build here, so it is the checkbox alone that decides whether
    // one is returned.
    panel.enabledCheck().set_active(false);
    EXPECT_EQ(panel.settings(), std::nullopt);
}

} // namespace

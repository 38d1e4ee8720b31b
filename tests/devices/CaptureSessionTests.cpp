// The capture reservation, the orchestration around the capture step, and the device theme
// lease, against fake tools.

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/SimulatorAppearanceLease.hpp"
#include "FakeDeviceTools.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The fixed device identifier stands in the listing, the recipes and the rules' arguments alike,
// so a capture finds its device and its commands meet their rules.
const std::string phone = "11111111-2222-3333-4444-555555555555";

// One rule for the fake tools: a call of `name` with `args` prints `out`. Whatever `extra` holds
// is merged last, so a key there would replace one of the three basic ones. The tests use it to
// delay a tool, make it fail, match by prefix or limit how often a rule applies.
json tool(const std::string& name, std::vector<std::string> args, const std::string& out = "", json extra = json::object()) {
    json r{{"tool", name}, {"args", args}, {"stdout", out}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

// `adb shell` hands its arguments to a shell on the device, so the code under test quotes each
// one. Rules must hold the quoted form or they would not match the logged call.
std::string q(const std::string& a) { return AndroidEmulatorCapture::shellQuote(a); }

// With an empty `extra` this is the rule for reading the night mode; with {"yes"} or {"no"} it is
// the rule for setting it. `more` passes through to `tool`, for a failing exit status for
// instance.
json night(std::vector<std::string> extra, const std::string& out = "", json more = json::object()) {
    std::vector<std::string> args{"-s", "emulator-5554", "shell", q("cmd"), q("uimode"), q("night")};
    for (const auto& e : extra) args.push_back(q(e));
    return tool("adb", args, out, std::move(more));
}

std::string deviceList(const std::string& state = "Booted") {
    // The nesting follows `simctl list -j`: runtimes are keys, each with an array of devices. The
    // array is spelled out because nlohmann's brace lists turn pairs starting with a string into
    // an object.
    return json{{"devices", {{"com.apple.CoreSimulator.SimRuntime.iOS-18-2",
                              json::array({{{"udid", phone}, {"name", "iPhone 15"}, {"state", state}}})}}}}
        .dump();
}

// Without an app, a build or a test state a capture needs just the listing, the boot status and
// the screenshot.
SimulatorCaptureRecipe iosRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = phone;
    recipe.deviceName = "iPhone 15";
    return recipe;
}

// Dark is what makes a capture take the theme lease; with the system theme the lease would run no
// command.
SimulatorTestState darkState() {
    SimulatorTestState state;
    state.name = "Signed in";
    state.account = "ann@example.com";
    state.theme = SimulatorTestState::Theme::dark;
    state.readySelector = "Home";
    return state;
}

// The part of the device ID after "android-avd:" must equal the name the emulator reports in
// `runningEmulator`, or the capture finds no serial for it.
SimulatorCaptureRecipe androidRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = "android-avd:Pixel_8";
    recipe.deviceName = "Pixel_8";
    recipe.platform = SimulatorCapturePlatform::android;
    recipe.appBundleID = "com.example.shop";
    recipe.testState = darkState();
    return recipe;
}

// The answers that lead from a virtual device's name to a usable serial: one attached device, its
// name, and a finished boot. The name's reply carries a trailing "OK" line that is not part of the
// name.
json runningEmulator() {
    return json::array({
        tool("adb", {"devices"}, "emulator-5554\tdevice\n"),
        tool("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\nOK"),
        tool("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "1"),
    });
}

// Takes `a` by value and appends, so the rules of `a` stay ahead of those of `b`.
json concat(json a, const json& b) {
    for (const auto& r : b) a.push_back(r);
    return a;
}

// Cuts each logged night mode command down to its end, in the order they ran: a line ending in
// 'uimode' 'night' 'yes' becomes 'night' 'yes'. A read is therefore a bare 'night', which lets a
// test compare the whole sequence of read, set and restore.
std::vector<std::string> nightCommands(const test::FakeDeviceTools& tools) {
    std::vector<std::string> found;
    for (const auto& line : tools.commandLines())
        if (line.find("'uimode'") != std::string::npos) found.push_back(line.substr(line.find("'night'")));
    return found;
}

} // namespace

TEST(CaptureSession, OneCaptureAtATimeAndTheReservationIsFreeAfterwards) {
    test::FakeDeviceTools tools;
    // The capture picks the path of its screenshot and passes it as the last argument. The
    // screenshot rule therefore matches by prefix and has the fake tool put this image at that
    // path.
    const auto png = tools.png();
    // The first capture's listing takes a moment.
    tools.setRules(json::array({tool("xcrun", {"simctl", "list", "devices", "available", "-j"}, deviceList(), {{"sleep", 1}}),
                                tool("xcrun", {"simctl", "bootstatus", phone, "-b"}),
                                tool("xcrun", {"simctl", "io", phone, "screenshot", "--type=png"}, "",
                                     {{"prefix", true}, {"create", json::array({"file:" + png.string() + "=>arg:-1"})}})}));
    auto first = test::start(tools.service().capture(iosRecipe()));
    // The main loop has not turned yet, so the reservation is taken as the task starts and not at
    // some later step. Otherwise two captures started back to back could both get through.
    EXPECT_TRUE(tools.service().busy);
    // A second capture, of the same device or another, and a batch fail at once.
    auto second = test::start(tools.service().capture(iosRecipe()));
    // Done without a turn of the main loop: a refused capture neither waits in a queue nor starts
    // a tool.
    EXPECT_TRUE(second->done);
    EXPECT_EQ(second->failure, "Another simulator capture is running. Wait for it to finish.");
    // An Android recipe against a running iOS capture: the reservation belongs to the service, not
    // to a device or a platform.
    auto other = androidRecipe();
    other.testState.reset();
    other.appBundleID.clear();
    auto third = test::start(tools.service().capture(other));
    EXPECT_EQ(third->failure, "Another simulator capture is running. Wait for it to finish.");
    bool bodyRan = false;
    // A batch takes the same reservation as a single capture, and takes it before its body is
    // called.
    auto batch = test::startVoid(tools.service().withCaptureSession([&](SimulatorCapture::CaptureFunction) -> Task<void> {
        bodyRan = true;
        co_return;
    }));
    EXPECT_EQ(batch->failure, "Another simulator capture is running. Wait for it to finish.");
    EXPECT_FALSE(bodyRan);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return first->done; }, 60s));
    EXPECT_TRUE(first->value) << first->failure;
    EXPECT_FALSE(tools.service().busy);

    // A cancelled task: the cancellation, no command, and the reservation free again.
    tools.clearLog();
    CancellationSource source;
    source.cancel();
    auto cancelled = test::finish(tools.service().capture(iosRecipe(), {}, source.token()));
    EXPECT_TRUE(cancelled.cancelled);
    EXPECT_TRUE(tools.calls().empty());
    EXPECT_FALSE(tools.service().busy);
}

TEST(CaptureSession, ABatchBuildsEachDistinctAppOnceAndRevokedProjectsBuildNothing) {
    test::FakeDeviceTools tools;
    tools.setRules(json::array({tool("xcrun", {"simctl", "list", "devices", "available", "-j"}, R"({"devices":{}})")}));
    // Collects the scheme of each build that is attempted, including one that then fails.
    std::vector<std::string> built;
    // Stands in for the real build and runs no tool. The device listing above is empty, so a frame
    // whose build succeeds still fails afterwards, at the device lookup. That separates the two
    // steps: a finished build is kept for the batch even though its frame failed.
    tools.service().appBuilder = [&](SimulatorCapture&, SimulatorCaptureRecipe recipe, SimulatorCapture::Progress,
                                     CancellationToken) -> Task<void> {
        built.push_back(recipe.build->scheme);
        if (recipe.build->scheme == "Broken") throw SimulatorCapture::failure("Build failed.");
        co_return;
    };
    test::TemporaryFolder project;
    fs::create_directories(project.path() / "App.xcodeproj");
    auto recipe = iosRecipe();
    recipe.appBundleID = "com.example.app";
    recipe.build = SimulatorAppBuild{(project.path() / "App.xcodeproj").string(), "App", "Debug", "", ""};
    // Differs from `recipe` in the scheme alone, so its own build shows that the scheme is part of
    // what makes an app distinct.
    auto otherScheme = recipe;
    otherScheme.build->scheme = "Other";
    auto broken = recipe;
    broken.build->scheme = "Broken";
    // Shared pointers, copied into the callbacks, keep both lists alive for as long as a callback
    // can still write to them.
    auto progress = std::make_shared<std::vector<std::string>>();
    auto failures = std::make_shared<std::vector<std::string>>();
    auto outcome = test::finishVoid(tools.service().withCaptureSession(
        [&, progress, failures](SimulatorCapture::CaptureFunction capture) -> Task<void> {
            // Frame 1 builds App, frames 2 and 3 reuse it, frame 4 builds Other, and frames 5 and
            // 6 each try Broken. That makes four build attempts and six failures.
            for (const auto& frame : {recipe, recipe, recipe, otherScheme, broken, broken}) {
                try {
                    auto one = capture(frame, [progress](const std::string& text) { progress->push_back(text); });
                    co_await std::move(one);
                } catch (const SimulatorCaptureFailure& failure) {
                    failures->push_back(failure.description());
                }
            }
        }));
    // The body catches the failure of each frame, so a failed frame does not end the batch.
    EXPECT_EQ(outcome.failure, "");
    // App, Other, and the broken one tried again for the next frame.
    EXPECT_EQ(built, (std::vector<std::string>{"App", "Other", "Broken", "Broken"}));
    // The second and third frames of App. Other appears once, and a failed build leaves nothing to
    // reuse.
    EXPECT_EQ(std::count(progress->begin(), progress->end(), "Using the app built and installed for this batch\u2026"), 2);
    // Index 0 is a frame that was built and then found no device; index 4 is the first Broken
    // frame, after the four that failed at the lookup.
    EXPECT_EQ(failures->at(0), "The saved simulator is unavailable. Choose another device in Simulator Capture.");
    EXPECT_EQ(failures->at(4), "Build failed.");
    // Prepared apps last no longer than their batch, so a later capture cannot use an outdated
    // build.
    EXPECT_TRUE(tools.service().preparedApps.empty());
    EXPECT_FALSE(tools.service().busy);

    // Two single captures of the same recipe both build.
    built.clear();
    (void)test::finish(tools.service().capture(recipe));
    (void)test::finish(tools.service().capture(recipe));
    EXPECT_EQ(built.size(), 2u);

    // A project whose permission was revoked: the message and no command.
    SimulatorCapture refusing(tools.runnerRoot(), tools.serviceCache(), [](const fs::path&) { return false; });
    tools.clearLog();
    // The permission callback of this service answers no for every path, and the refusal has to
    // come before any tool runs.
    EXPECT_EQ(test::finish(refusing.capture(recipe)).failure,
              "Local builds are not allowed for this project. Choose / authorize it in Simulator Capture settings.");
    EXPECT_TRUE(tools.calls().empty());
}

TEST(CaptureSession, TheThemeIsRestoredWhenTheCaptureFails) {
    test::FakeDeviceTools tools;
    // The app is not on the emulator: the capture step fails after the dark theme was applied.
    tools.setRules(concat(runningEmulator(),
                          json::array({night({}, "Night mode: no"), night({"yes"}, "Night mode: yes"), night({"no"}),
                                       tool("adb",
                                            {"-s", "emulator-5554", "shell", q("cmd"), q("package"), q("query-activities"),
                                             q("--brief"), q("-a"), q("android.intent.action.MAIN"), q("-c"),
                                             q("android.intent.category.LAUNCHER")},
                                            "com.example.other/.Main")})));
    auto progress = std::make_shared<std::vector<std::string>>();
    auto outcome = test::finish(
        tools.service().capture(androidRecipe(), [progress](const std::string& text) { progress->push_back(text); }));
    // The restore succeeded here, so the caller gets the failure of the capture itself.
    EXPECT_EQ(outcome.failure, "The saved app is not installed on this Android emulator.");
    // The test state is announced first, which places it ahead of the search for the app.
    EXPECT_EQ(progress->front(), "Preparing test state: Signed in\u2026");
    EXPECT_EQ(nightCommands(tools), (std::vector<std::string>{"'night'", "'night' 'yes'", "'night' 'no'"}));

    // The restore fails as well: its failure replaces the capture's.
    tools.clearLog();
    // The second `setRules` makes the restore exit with 1. The package queries match by prefix and
    // print nothing, so the app is again not found and both failures occur in one capture.
    tools.setRules(concat(runningEmulator(),
                          json::array({night({}, "Night mode: no"), night({"yes"}),
                                       night({"no"}, "", {{"exit", 1}, {"stderr", "cmd: Can't find service: uimode"}}),
                                       tool("adb", {"-s", "emulator-5554", "shell", q("cmd"), q("package")}, "",
                                            {{"prefix", true}})})));
    auto failed = test::finish(tools.service().capture(androidRecipe()));
    EXPECT_EQ(failed.failure,
              "Could not restore device appearance: Simulator operation failed.\n\ncmd: Can't find service: uimode");
    // One restore command only: the capture does not repeat a failed restore by itself.
    EXPECT_EQ(nightCommands(tools), (std::vector<std::string>{"'night'", "'night' 'yes'", "'night' 'no'"}));
    // The reservation is given back even when the cleanup fails, or no later capture could start.
    EXPECT_FALSE(tools.service().busy);
}

TEST(DeviceThemeLease, AppliesAndRestoresExactlyOnce) {
    test::FakeDeviceTools tools;
    // iOS: light is read, dark set, light put back once.
    tools.setRules(json::array({tool("xcrun", {"simctl", "ui", phone, "appearance"}, "light\n"),
                                tool("xcrun", {"simctl", "ui", phone, "appearance", "dark"}),
                                tool("xcrun", {"simctl", "ui", phone, "appearance", "light"})}));
    auto recipe = iosRecipe();
    recipe.appBundleID = "com.example.app";
    recipe.testState = darkState();
    SimulatorAppearanceLease lease(tools.service(), recipe);
    EXPECT_EQ(test::finishVoid(lease.apply()).failure, "");
    // The answer was "light\n"; the line break is trimmed before the value is kept for the
    // restore.
    EXPECT_EQ(lease.previous(), "light");
    EXPECT_EQ(test::finishVoid(lease.restore()).failure, "");
    // The first restore cleared the debt, so this one succeeds without a command. The exact list
    // below would show a fourth entry otherwise.
    EXPECT_EQ(test::finishVoid(lease.restore()).failure, "");
    EXPECT_EQ(tools.commandLines(), (std::vector<std::string>{"xcrun simctl ui " + phone + " appearance",
                                                              "xcrun simctl ui " + phone + " appearance dark",
                                                              "xcrun simctl ui " + phone + " appearance light"}));
    EXPECT_EQ(tools.deadlineOf("appearance"), 30);

    // The system theme runs nothing; an unreadable appearance changes nothing.
    tools.clearLog();
    recipe.testState->theme = SimulatorTestState::Theme::system;
    SimulatorAppearanceLease system(tools.service(), recipe);
    EXPECT_EQ(test::finishVoid(system.apply()).failure, "");
    EXPECT_EQ(test::finishVoid(system.restore()).failure, "");
    EXPECT_TRUE(tools.calls().empty());
    recipe.testState->theme = SimulatorTestState::Theme::light;
    tools.setRules(json::array({tool("xcrun", {"simctl", "ui", phone, "appearance"}, "unsupported")}));
    SimulatorAppearanceLease unreadable(tools.service(), recipe);
    EXPECT_EQ(test::finishVoid(unreadable.apply()).failure, "Cannot read simulator appearance.");
    // Nothing was recorded, so nothing is owed. The rules hold no command that sets a theme, since
    // apply must stop after the failed read.
    EXPECT_FALSE(unreadable.previous());
}

TEST(DeviceThemeLease, AndroidNightModesAndFailedCommands) {
    test::FakeDeviceTools tools;
    // An empty `failure` means that apply succeeds; `previous` without a value means that the
    // lease owes no restore.
    struct Case {
        const char* name;
        std::string answer;
        std::string failure;
        std::optional<std::string> previous;
    };
    // The mode is what follows the separator, trimmed: "Night mode: yes\n" gives "yes". Without a
    // separator the whole answer is trimmed, so "  auto " gives "auto". Other values, the empty
    // one included, are refused.
    for (const auto& c : std::vector<Case>{{"separator then yes", "Night mode: yes\n", "", "yes"},
                                           {"no separator", "  auto ", "", "auto"},
                                           {"custom", "Night mode: custom",
                                            "Choose a standard emulator night mode before applying a test theme.", std::nullopt},
                                           {"empty after the separator", "Night mode: ",
                                            "Choose a standard emulator night mode before applying a test theme.", std::nullopt}}) {
        tools.clearLog();
        tools.setRules(concat(runningEmulator(), json::array({night({}, c.answer), night({"yes"})})));
        SimulatorAppearanceLease lease(tools.service(), androidRecipe());
        EXPECT_EQ(test::finishVoid(lease.apply()).failure, c.failure) << c.name;
        EXPECT_EQ(lease.previous(), c.previous) << c.name;
        // A refused mode stops apply after the read, so the device was not changed and restore has
        // nothing to run.
        if (!c.previous) {
            EXPECT_EQ(nightCommands(tools), (std::vector<std::string>{"'night'"})) << c.name;
            tools.clearLog();
            EXPECT_EQ(test::finishVoid(lease.restore()).failure, "");
            EXPECT_TRUE(tools.calls().empty()) << c.name;
        }
    }

    // Setting fails: the old value is still owed and put back. A failed restore is tried again
    // with the same command, on the serial found when applying.
    tools.clearLog();
    // Two rules answer the same 'no' command. The first fails and is used up after one call ("max"
    // is 1), so the second attempt reaches the rule that succeeds.
    tools.setRules(concat(runningEmulator(),
                          json::array({night({}, "Night mode: no"), night({"yes"}, "", {{"exit", 1}}),
                                       night({"no"}, "", {{"exit", 1}, {"max", 1}}), night({"no"})})));
    SimulatorAppearanceLease lease(tools.service(), androidRecipe());
    EXPECT_NE(test::finishVoid(lease.apply()).failure, "");
    // The serial stays with the lease, so restoring addresses the emulator that was changed.
    EXPECT_EQ(lease.serial(), "emulator-5554");
    EXPECT_NE(test::finishVoid(lease.restore()).failure, "");
    // The old value is dropped only after a successful restore; dropping it earlier would make the
    // retry below do nothing.
    EXPECT_EQ(lease.previous(), "no");
    EXPECT_EQ(test::finishVoid(lease.restore()).failure, "");
    EXPECT_FALSE(lease.previous());
    EXPECT_EQ(nightCommands(tools), (std::vector<std::string>{"'night'", "'night' 'yes'", "'night' 'no'", "'night' 'no'"}));

    // No running emulator for the id: the message before any shell command.
    tools.clearLog();
    // Only the heading of the listing and no device, so there is no serial to send a command to.
    tools.setRules(json::array({tool("adb", {"devices"}, "List of devices attached\n")}));
    SimulatorAppearanceLease gone(tools.service(), androidRecipe());
    EXPECT_EQ(test::finishVoid(gone.apply()).failure, "Android emulator disconnected.");
    EXPECT_EQ(tools.commandLines(), (std::vector<std::string>{"adb devices"}));
}

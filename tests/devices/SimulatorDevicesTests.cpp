// iOS simulator devices, apps, boot and plain capture against a fake xcrun.

#include "devices/DeviceTools.hpp"
#include "FakeDeviceTools.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <glib.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Both ids have the UUID shape because apps() refuses anything else with "Choose a simulator." In
// the list below phone is Booted and pad is Shutdown, and the start and capture tests rely on that
// difference.
const std::string phone = "11111111-2222-3333-4444-555555555555";
const std::string pad = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// Builds one rule for the fake: the arguments to match and the text to print. Members of extra are
// copied in last, so they add to the rule or replace a member of the same name.
json xcrun(std::vector<std::string> args, const std::string& out = "", json extra = json::object()) {
    json r{{"tool", "xcrun"}, {"args", args}, {"stdout", out}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

std::string deviceList() {
    // The names tell sort rules apart: by character code "Zebra" comes before "apple", while a
    // sort that ignores case would swap them. The watch is Booted and its name sorts before
    // "iPhone 15", so it would head the result if its runtime were let through. The empty iOS 17.5
    // runtime must add nothing. One device carries isAvailable and the others omit it, yet all the
    // iOS ones are expected in the list.
    json devices = {
        {"com.apple.CoreSimulator.SimRuntime.iOS-18-2",
         json::array({{{"udid", "C"}, {"name", "iPhone 14"}, {"state", "Shutdown"}, {"isAvailable", true}},
                      {{"udid", phone}, {"name", "iPhone 15"}, {"state", "Booted"}},
                      {{"udid", pad}, {"name", "iPad Air"}, {"state", "Shutdown"}},
                      {{"udid", "Z"}, {"name", "Zebra"}, {"state", "Shutdown"}},
                      {{"udid", "a"}, {"name", "apple"}, {"state", "Shutdown"}}})},
        {"com.apple.CoreSimulator.SimRuntime.iOS-17-5", json::array()},
        {"com.apple.CoreSimulator.SimRuntime.watchOS-11-0",
         json::array({{{"udid", "W"}, {"name", "Apple Watch"}, {"state", "Booted"}}})},
    };
    return json{{"devices", devices}}.dump(2);
}

} // namespace

TEST(SimulatorDevices, TheListKeepsIOSRuntimesAndSortsBootedFirstThenByName) {
    test::FakeDeviceTools tools;
    tools.setRules(json::array({xcrun({"simctl", "list", "devices", "available", "-j"}, deviceList())}));
    auto outcome = test::finish(tools.service().devices(SimulatorCapturePlatform::iOS));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    std::vector<std::string> names;
    for (const auto& device : *outcome.value) names.push_back(device.name);
    // "iPhone 15" leads because it is the booted one. The rest follow in character order, where
    // upper case precedes lower case and "iPad" precedes "iPhone" since 'a' is before 'h'.
    EXPECT_EQ(names, (std::vector<std::string>{"iPhone 15", "Zebra", "apple", "iPad Air", "iPhone 14"}));
    // The runtime text is the last part of the identifier with its hyphens turned into spaces:
    // "iOS-18-2" becomes "iOS 18 2".
    EXPECT_EQ(outcome.value->front(), (SimulatorDevice{phone, "iPhone 15", true, "iOS 18 2", SimulatorCapturePlatform::iOS}));
    EXPECT_EQ(tools.calls().at(0).path, tools.xcrun().string());
    EXPECT_EQ(tools.deadlineOf("list"), 30);

    // A device without a state: the whole listing fails to read.
    tools.setRules(json::array({xcrun({"simctl", "list", "devices", "available", "-j"},
                                      R"({"devices":{"x.iOS-18-0":[{"udid":"A","name":"B"}]}})")}));
    EXPECT_EQ(test::finish(tools.service().devices(SimulatorCapturePlatform::iOS)).failure,
              "other: The simulator list could not be read: a device has no \"state\".");

    // Without Xcode's tools (no xcrun at all, as on Linux) every iOS path says what it needs,
    // and nothing is run.
    ::setenv("VANTORA_XCRUN", (tools.root() / "missing" / "xcrun").c_str(), 1);
    // The count is taken before the call, so an unchanged count afterwards shows that the refusal
    // came without starting a process.
    const std::size_t calls = tools.calls().size();
    const auto missing = test::finish(tools.service().devices(SimulatorCapturePlatform::iOS)).failure;
    EXPECT_EQ(missing, "iOS Simulator capture needs macOS with Xcode.");
    EXPECT_EQ(tools.calls().size(), calls);
}

TEST(SimulatorDevices, InstalledAppsComeFromTheOldStylePropertyList) {
    test::FakeDeviceTools tools;
    // The entries walk down the choice of name: "App 9" beats the bundle name "Nine", "beta" is
    // used where there is no display name, and the bare entry falls back to its identifier. The
    // last two must be dropped, one for being a System app, the other, though marked User, for
    // being the capture's own test runner.
    const std::string list = R"({
    "com.example.nine" =     {
        ApplicationType = User;
        CFBundleDisplayName = "App 9";
        CFBundleName = Nine;
    };
    "com.example.ten" =     {
        ApplicationType = User;
        CFBundleDisplayName = "App 10";
    };
    "com.example.named" = { ApplicationType = User; CFBundleName = "beta"; };
    "com.example.bare" = { ApplicationType = User; };
    "com.apple.mobilesafari" = { ApplicationType = System; CFBundleDisplayName = Safari; };
    "app.morvaine.vantora.captureUITests.xctrunner" = { ApplicationType = User; };
})";
    // The answer for pad is an array, not a dictionary keyed by bundle identifier, so apps() has
    // to report it as unreadable.
    tools.setRules(json::array({xcrun({"simctl", "listapps", phone}, list), xcrun({"simctl", "listapps", pad}, "( a, b )")}));
    auto outcome = test::finish(tools.service().apps(phone, SimulatorCapturePlatform::iOS));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    // "App 9" has to stand before "App 10". A plain character sort would reverse them, because '1'
    // is lower than '9'.
    EXPECT_EQ(*outcome.value, (std::vector<SimulatorApp>{{"com.example.nine", "App 9"},
                                                         {"com.example.ten", "App 10"},
                                                         {"com.example.named", "beta"},
                                                         {"com.example.bare", "com.example.bare"}}));
    EXPECT_EQ(test::finish(tools.service().apps(pad, SimulatorCapturePlatform::iOS)).failure, "Unable to read installed apps.");
    // Earlier calls are cleared so that the empty log below speaks for the malformed id alone: it
    // is refused before xcrun runs.
    tools.clearLog();
    EXPECT_EQ(test::finish(tools.service().apps("not-a-uuid", SimulatorCapturePlatform::iOS)).failure, "Choose a simulator.");
    EXPECT_TRUE(tools.calls().empty());
}

TEST(SimulatorDevices, StartingBootsOnlyAShutDownSimulatorAndAlwaysWaits) {
    test::FakeDeviceTools tools;
    // There is a bootstatus rule for both devices but a boot rule for pad alone, as phone is
    // already booted in the list.
    tools.setRules(json::array({xcrun({"simctl", "list", "devices", "available", "-j"}, deviceList()),
                                xcrun({"simctl", "boot", pad}), xcrun({"simctl", "bootstatus", pad, "-b"}),
                                xcrun({"simctl", "bootstatus", phone, "-b"})}));
    EXPECT_EQ(test::finishVoid(tools.service().startDevice(phone, SimulatorCapturePlatform::iOS)).failure, "");
    EXPECT_EQ(tools.commandLines(), (std::vector<std::string>{"xcrun simctl list devices available -j",
                                                              "xcrun simctl bootstatus " + phone + " -b"}));
    tools.clearLog();
    EXPECT_EQ(test::finishVoid(tools.service().startDevice(pad, SimulatorCapturePlatform::iOS)).failure, "");
    // The order matters: the listing decides whether a boot is needed, and bootstatus then waits
    // for it to complete.
    EXPECT_EQ(tools.commandLines(),
              (std::vector<std::string>{"xcrun simctl list devices available -j", "xcrun simctl boot " + pad,
                                        "xcrun simctl bootstatus " + pad + " -b"}));
    EXPECT_EQ(tools.deadlineOf("boot"), 30);
    EXPECT_EQ(tools.deadlineOf("bootstatus"), 120);
    tools.clearLog();
    // This id is well formed but not in the list, so one listing has to run before the device can
    // be called unavailable. Neither boot nor bootstatus may follow.
    EXPECT_EQ(test::finishVoid(tools.service().startDevice("99999999-2222-3333-4444-555555555555",
                                                           SimulatorCapturePlatform::iOS))
                  .failure,
              "The simulator is unavailable.");
    EXPECT_EQ(tools.commandLines().size(), 1u);
}

TEST(SimulatorDevices, ACaptureWithoutAnAppIsTheSimulatorsScreenAndLeavesNoWorkingFolder) {
    test::FakeDeviceTools tools;
    const auto png = tools.png(4, 3);
    // The screenshot's path lies in a folder whose name is not known beforehand, so that rule
    // matches on its leading arguments. Its create member puts the sample PNG at the path given as
    // the last argument, which gives the capture a real image to load.
    tools.setRules(json::array({xcrun({"simctl", "list", "devices", "available", "-j"}, deviceList()),
                                xcrun({"simctl", "boot", pad}), xcrun({"simctl", "bootstatus", pad, "-b"}),
                                xcrun({"simctl", "io", pad, "screenshot", "--type=png"}, "",
                                      {{"prefix", true}, {"create", json::array({"file:" + png.string() + "=>arg:-1"})}})}));
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = pad;
    recipe.deviceName = "iPad Air";
    // The callback holds its own share of the list, so the texts have a valid home for as long as
    // the callback is kept.
    auto progress = std::make_shared<std::vector<std::string>>();
    auto outcome = test::finish(tools.service().capture(recipe, [progress](const std::string& t) { progress->push_back(t); }));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_EQ(outcome.value->width(), 4);
    EXPECT_EQ(*progress, (std::vector<std::string>{"Starting iPad Air\u2026", "Capturing the current screen\u2026"}));
    const auto calls = tools.calls();
    // The four calls are list, boot, bootstatus and screenshot. This has to be an ASSERT, since
    // calls[3] is read next.
    ASSERT_EQ(calls.size(), 4u);
    const fs::path screen = calls[3].args.back();
    EXPECT_EQ(screen.filename(), "screen.png");
    const std::string work = screen.parent_path().filename().string();
    // rfind with start position 0 can match only at the beginning, so this tests for a prefix. The
    // rest of the folder's name is left open.
    EXPECT_EQ(work.rfind("VantoraCapture-", 0), 0u);
    EXPECT_EQ(screen.parent_path().parent_path(), fs::path(g_get_tmp_dir()));
    EXPECT_FALSE(fs::exists(screen.parent_path()));
    EXPECT_FALSE(tools.service().busy);

    // A simulator that is gone: the message after one listing.
    tools.clearLog();
    // The recipe keeps its name and changes its id alone, so the device is looked up by id. The
    // message differs from the one startDevice gives for the same condition.
    recipe.deviceID = "99999999-2222-3333-4444-555555555555";
    EXPECT_EQ(test::finish(tools.service().capture(recipe)).failure,
              "The saved simulator is unavailable. Choose another device in Simulator Capture.");
    ASSERT_EQ(tools.calls().size(), 1u);
}

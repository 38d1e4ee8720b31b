// The Android emulator service against fake SDK tools: device and app lists, boot, the runner
// build.

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "FakeDeviceTools.hpp"
#include "model/SHA256.hpp"

#include <sys/stat.h>
#include <algorithm>
#include <unistd.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json rule(const std::string& tool, std::vector<std::string> args, const std::string& out = "", json extra = json::object()) {
    json r{{"tool", tool}, {"args", args}, {"stdout", out}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string q(const std::string& a) { return AndroidEmulatorCapture::shellQuote(a); }

} // namespace

TEST(AndroidEmulator, DevicesListRunningEmulatorsAndStartableAVDsSorted) {
    test::FakeDeviceTools tools;
    // A definition file that points elsewhere, one in the default place, one without any
    // configuration, and one that is running.
    fs::create_directories(tools.root() / "elsewhere" / "Pixel_Tablet.avd");
    test::writeFile(tools.root() / "elsewhere" / "Pixel_Tablet.avd" / "config.ini", "");
    test::writeFile(tools.avdHome() / "Pixel_Tablet.ini", "avd.ini.encoding=UTF-8\npath=" +
                                                              (tools.root() / "elsewhere" / "Pixel_Tablet.avd").string() + "\n");
    tools.defineAVD("a_phone");
    tools.defineAVD("Pixel_8");
    test::writeFile(tools.avdHome() / "Broken.ini", "path.rel=avd/Broken.avd\n");
    tools.setRules(json::array({
        rule("adb", {"devices"},
             "List of devices attached\nemulator-5554\tdevice product:sdk model:Pixel_8 transport_id:1\n"
             "emulator-5556 device\nemulator-5558\toffline\nemulator-5560\tunauthorized\nR58M123\tdevice\n\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\r\nOK\r\n"),
        rule("adb", {"-s", "emulator-5556", "emu", "avd", "name"}, "OK\r\n"),
        rule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "1\n"),
        rule("adb", {"-s", "emulator-5556", "shell", q("getprop"), q("sys.boot_completed")}, "\n"),
        rule("emulator", {"-list-avds"},
             "INFO    | Storing crashdata in: /tmp/x\nPixel_8\na_phone\nPixel_Tablet\nBroken\nwith space\n"),
    }));
    auto outcome = test::finish(tools.service().devices(SimulatorCapturePlatform::android));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    std::vector<SimulatorDevice> expected{
        {"android-avd:Pixel_8", "Pixel_8", true, "Android Emulator", SimulatorCapturePlatform::android},
        {"android-avd:Pixel_Tablet", "Pixel_Tablet", false, "Android Emulator", SimulatorCapturePlatform::android},
        {"android-avd:a_phone", "a_phone", false, "Android Emulator", SimulatorCapturePlatform::android},
        {"emulator-5556", "emulator-5556", false, "Android Emulator", SimulatorCapturePlatform::android},
    };
    EXPECT_EQ(*outcome.value, expected);
    const auto sdk = tools.sdk().string();
    EXPECT_EQ(tools.commandLines(), (std::vector<std::string>{
                                        "adb devices",
                                        "adb -s emulator-5554 emu avd name",
                                        "adb -s emulator-5556 emu avd name",
                                        "adb -s emulator-5554 shell 'getprop' 'sys.boot_completed'",
                                        "adb -s emulator-5556 shell 'getprop' 'sys.boot_completed'",
                                        "emulator -list-avds",
                                    }));
    // Each tool ran in a process group of its own, not the test's.
    for (const auto& call : tools.calls()) EXPECT_NE(call.pgid, ::getpgrp());
}

TEST(AndroidEmulator, AppsAreLauncherPackagesOnceEachWithoutTheRunner) {
    test::FakeDeviceTools tools;
    tools.setRules(json::array({
        rule("adb", {"devices"}, "List of devices attached\nemulator-5554\tdevice\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\nOK"),
        rule("adb",
             {"-s", "emulator-5554", "shell", q("cmd"), q("package"), q("query-activities"), q("--brief"), q("-a"),
              q("android.intent.action.MAIN"), q("-c"), q("android.intent.category.LAUNCHER")},
             "priority=0 preferredOrder=0\n  com.example.shop/.Main\n  com.example.shop/.Second\n"
             "app.morvaine.vantora.capture/.X\n  com.Zed.app/.A\n  noslash\n  bad..name/.A\n  single/.A\n  com.android.settings/.Settings\n"),
    }));
    auto outcome = test::finish(tools.service().apps("android-avd:Pixel_8", SimulatorCapturePlatform::android));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_EQ(*outcome.value, (std::vector<SimulatorApp>{{"com.Zed.app", "app"},
                                                         {"com.android.settings", "settings"},
                                                         {"com.example.shop", "shop"}}));
    // An emulator that is not running has no apps to offer.
    tools.clearLog();
    auto missing = test::finish(tools.service().apps("android-avd:Other", SimulatorCapturePlatform::android));
    EXPECT_EQ(missing.failure, "Start this Android emulator first.");
    EXPECT_EQ(tools.commandLines().size(), 2u);
}

TEST(AndroidEmulator, StartingAnAVDLaunchesTheEmulatorAndWaitsForItsBoot) {
    test::FakeDeviceTools tools;
    tools.defineAVD("Pixel_8");
    // A link planted where the log goes is replaced, never written through.
    fs::create_directories(tools.serviceCache() / "Android");
    test::writeFile(tools.root() / "victim", "keep");
    fs::create_symlink(tools.root() / "victim", tools.serviceCache() / "Android" / "emulator.log");
    tools.setRules(json::array({
        rule("adb", {"devices"}, "List of devices attached\n", {{"max", 2}}),
        rule("adb", {"devices"}, "List of devices attached\nemulator-5554\tdevice\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\nOK"),
        rule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "0", {{"max", 1}}),
        rule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "1"),
        rule("emulator", {"-list-avds"}, "Pixel_8\n"),
        rule("emulator", {"-avd", "Pixel_8", "-no-snapshot-save"}, "emulator: booting Pixel_8\n", {{"stderr", "warning\n"}}),
    }));
    auto outcome = test::finishVoid(tools.service().startDevice("android-avd:Pixel_8", SimulatorCapturePlatform::android));
    EXPECT_EQ(outcome.failure, "");
    // The emulator is started and left running: its own call may be logged after the boot
    // wait's first look, so it is checked apart from the ordered calls of the wait.
    auto lines = tools.commandLines();
    const auto launch = std::find(lines.begin(), lines.end(), "emulator -avd Pixel_8 -no-snapshot-save");
    ASSERT_NE(launch, lines.end());
    EXPECT_GE(launch - lines.begin(), 3) << "launched after the lists";
    const auto launchIndex = static_cast<std::size_t>(launch - lines.begin());
    lines.erase(launch);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "adb devices",
                         "adb devices",
                         "emulator -list-avds",
                         "adb devices",
                         "adb -s emulator-5554 emu avd name",
                         "adb -s emulator-5554 shell 'getprop' 'sys.boot_completed'",
                         "adb devices",
                         "adb -s emulator-5554 emu avd name",
                         "adb -s emulator-5554 shell 'getprop' 'sys.boot_completed'",
                     }));
    // The emulator is not under the watchdog: it runs in a session of its own.
    const auto calls = tools.calls();
    EXPECT_EQ(calls[launchIndex].pgid, calls[launchIndex].pid);
    const auto log = tools.serviceCache() / "Android" / "emulator.log";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::readFile(log).find("warning") != std::string::npos; }));
    EXPECT_FALSE(fs::is_symlink(log));
    EXPECT_EQ(modeOf(log), 0600u);
    EXPECT_EQ(test::readFile(tools.root() / "victim"), "keep");

    // Already booted: one listing and one boot query, no emulator started.
    tools.clearLog();
    tools.setRules(json::array({
        rule("adb", {"devices"}, "emulator-5554\tdevice\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\nOK"),
        rule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "1"),
    }));
    EXPECT_EQ(test::finishVoid(tools.service().startDevice("android-avd:Pixel_8", SimulatorCapturePlatform::android)).failure, "");
    EXPECT_EQ(tools.commandLines().size(), 5u);

    // A malformed id runs nothing; a serial whose emulator quit cannot be started.
    tools.clearLog();
    EXPECT_EQ(test::finishVoid(tools.service().startDevice("android-avd:bad name", SimulatorCapturePlatform::android)).failure,
              "Choose an Android emulator.");
    EXPECT_TRUE(tools.commandLines().empty());
    EXPECT_EQ(test::finishVoid(tools.service().startDevice("emulator-5556", SimulatorCapturePlatform::android)).failure,
              "The saved Android emulator is unavailable.");
}

TEST(AndroidEmulator, TheBootWaitEndsAfter240SecondsOrWhenCancelled) {
    test::FakeDeviceTools tools;
    // The wait's own clock is virtual; the tools run on the real one.
    VirtualClock clock;
    AndroidEmulatorCapture::setBootClockForTesting(&clock);
    struct Restore {
        ~Restore() { AndroidEmulatorCapture::setBootClockForTesting(nullptr); }
    } restore;
    // An emulator that booted is running but never finishes booting; an offline one never counts.
    tools.setRules(json::array({
        rule("adb", {"devices"}, "emulator-5554\tdevice\nemulator-5556\toffline\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Slow"),
        rule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "0"),
    }));
    CancellationSource source;
    auto android = tools.service().android(source.token());
    auto waiting = test::startVoid([](AndroidEmulatorCapture service) -> Task<void> {
        co_await service.startDevice("android-avd:Slow");
    }(android));
    // Two questions find the emulator, then each pass asks three times and pauses. A pause ends
    // at its due time (0.5 s after the pass) and the clock then stands a minute later, so the
    // passes begin at 0, 0.5, 60.5, 120.5 and 180.5 s and the check at 240.5 s ends the wait.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (!waiting->done && clock.pendingCount() == 1) clock.advance(60s);
            return waiting->done;
        },
        100s));
    EXPECT_EQ(waiting->failure, "Android emulator did not finish booting. Check the AVD in Android Studio.");
    EXPECT_EQ(tools.calls().size(), 2u + 5 * 3);

    // Cancelling during the wait ends it with the cancellation; the emulator is left alone.
    tools.clearLog();
    auto cancelled = test::startVoid([](AndroidEmulatorCapture service) -> Task<void> {
        co_await service.startDevice("android-avd:Slow");
    }(android));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return clock.pendingCount() == 1; }, 60s));
    source.cancel();
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            clock.runDue();
            return cancelled->done;
        },
        30s));
    EXPECT_TRUE(cancelled->cancelled);
    EXPECT_EQ(tools.calls().size(), 5u);
    // A serial id whose emulator is offline cannot be started.
    tools.clearLog();
    auto offline = test::finishVoid(tools.service().startDevice("emulator-5556", SimulatorCapturePlatform::android));
    EXPECT_EQ(offline.failure, "The saved Android emulator is unavailable.");
}

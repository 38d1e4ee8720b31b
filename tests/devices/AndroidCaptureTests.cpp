// Android capture from start to a validated PNG against fake SDK tools: the current screen, the
// runner's way, its failures, clean-up, cancellation, app launch and screen protection.

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/DeviceTools.hpp"
#include "FakeDeviceTools.hpp"
#include "model/JSONValue.hpp"
#include "model/SHA256.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/StrictBase64.hpp"

#include <glib.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Quotes a word for the device's shell with the production code's own function, so expected
// commands match what is sent. On it rest the builders: rule() describes one answer of the fake
// adb, shellRule() does so for a quoted shell command, and scenario() joins them into a complete
// successful run. A test puts its own rules in front, runs capture() and then compares the image,
// the progress texts and the recorded command lines. Where the app runner is needed,
// prebuildRunner() must come before the capture.
std::string q(const std::string& a) { return AndroidEmulatorCapture::shellQuote(a); }

// Describes one adb call and its answer. The extra keys change the match or the behavior: "prefix"
// accepts further arguments after the given ones, "max" limits how often the rule applies, and
// others set the exit code, error text, output file or a delay.
json rule(std::vector<std::string> args, const std::string& out = "", json extra = json::object()) {
    json r{{"tool", "adb"}, {"args", args}, {"stdout", out}};
    // The extras are written last, so they can also replace a key set above.
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

// adb shell hands its words to a shell on the device, which would split and expand them again, so
// each word of the command is quoted. The serial and "shell" are read by adb itself and stay bare.
std::vector<std::string> shellArgs(std::vector<std::string> command) {
    std::vector<std::string> all{"-s", "emulator-5554", "shell"};
    for (const auto& c : command) all.push_back(q(c));
    return all;
}

json shellRule(std::vector<std::string> command, const std::string& out = "", json extra = json::object()) {
    return rule(shellArgs(std::move(command)), out, std::move(extra));
}

// This is how the capture learns which apps can be launched. Tests answer it with another package
// to make the saved app count as not installed.
const std::vector<std::string> launcherQuery{"cmd", "package", "query-activities", "--brief", "-a",
                                             "android.intent.action.MAIN", "-c", "android.intent.category.LAUNCHER"};

// A booted emulator for the AVD Pixel_8 with the shop app, a runner that succeeds and a safe
// screen. `before` rules take precedence.
json scenario(const test::FakeDeviceTools& tools, json before = json::array()) {
    // A test's rules come first in the list. One with "max" 1 steps aside once used, and the next
    // matching call falls through to the normal answer below.
    json rules = std::move(before);
    // The two ways to get an image answer with different sizes: the runner's file is 5 by 4 and
    // screencap gives 3 by 2. A test can therefore tell from the width which way was taken.
    const json tail = json::array({
        rule({"devices"}, "List of devices attached\nemulator-5554\tdevice\n"),
        rule({"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\r\nOK\r\n"),
        shellRule({"getprop", "sys.boot_completed"}, "1\n"),
        shellRule(launcherQuery, "com.example.shop/.MainActivity\n"),
        rule({"-s", "emulator-5554", "install", "-r"}, "Performing Streamed Install\nSuccess\n", {{"prefix", true}}),
        shellRule({"cmd", "package", "resolve-activity", "--brief", "-a", "android.intent.action.MAIN", "-c",
                   "android.intent.category.LAUNCHER", "com.example.shop"},
                  "priority=0 preferredOrder=0 match=0x108000\ncom.example.shop/.MainActivity\n"),
        shellRule({"am", "start", "-W", "-n", "com.example.shop/.MainActivity"}, "Starting: Intent\nStatus: ok\n",
                  {{"prefix", true}}),
        rule(shellArgs({"am", "instrument"}), "INSTRUMENTATION_RESULT: vtResult=ok\nINSTRUMENTATION_CODE: -1\n",
             {{"prefix", true}}),
        shellRule({"dumpsys", "window", "windows"}, "WINDOW MANAGER\n  Window #0 Window{1}:\n fl=#1000000\n isVisible=true\n"),
        rule({"-s", "emulator-5554", "exec-out", "run-as", "app.morvaine.vantora.capture", "cat"}, "",
             {{"prefix", true}, {"stdoutFile", tools.png(5, 4).string()}}),
        rule({"-s", "emulator-5554", "exec-out", "screencap", "-p"}, "", {{"stdoutFile", tools.png(3, 2).string()}}),
        shellRule({"am", "force-stop", "app.morvaine.vantora.capture"}),
        shellRule({"am", "force-stop", "com.example.shop"}),
        rule(shellArgs({"run-as", "app.morvaine.vantora.capture", "rm", "-f"}), "", {{"prefix", true}}),
        rule(shellArgs({"rm", "-f"}), "", {{"prefix", true}}),
        rule({"-s", "emulator-5554", "push"}, "1 file pushed\n", {{"prefix", true}}),
    });
    for (const auto& r : tail) rules.push_back(r);
    return rules;
}

// Puts a finished runner where the build would leave it, so captures skip the build.
void prebuildRunner(test::FakeDeviceTools& tools) {
    const auto sources = tools.runnerRoot() / "Android";
    // The folder name is a hash over the SDK path, build tools version, platform, JDK path and
    // both source files, joined in this order. It has to match the capture code's own key exactly;
    // otherwise the prepared runner is not found and a build starts.
    const std::string key = sha256Hex(tools.sdk().string() + "35.0.0" + "android-35" + tools.jdk().string() +
                                      test::readFile(sources / "CaptureInstrumentation.java") +
                                      test::readFile(sources / "AndroidManifest.xml"));
    const auto folder = tools.serviceCache() / "Android" / key;
    fs::create_directories(folder);
    // The content is of no importance here, since the install is answered by the fake adb.
    test::writeFile(folder / "runner.apk", "apk");
}

// With zero steps the recipe still names an app, so the capture goes through the runner; clearing
// appBundleID is what selects the plain screen capture.
SimulatorCaptureRecipe shopRecipe(std::size_t steps = 1) {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = "android-avd:Pixel_8";
    recipe.deviceName = "Pixel_8";
    recipe.platform = SimulatorCapturePlatform::android;
    recipe.appBundleID = "com.example.shop";
    for (std::size_t i = 0; i < steps; ++i) recipe.steps.push_back({SimulatorCaptureStep::Action::tap, "Cart"});
    return recipe;
}

struct Capture {
    test::Outcome<SimulatorCapturedImage> outcome;
    std::vector<std::string> progress;
};

// Runs one capture to its end on the main loop and returns its outcome with the progress texts.
Capture capture(test::FakeDeviceTools& tools, SimulatorCaptureRecipe recipe, CancellationToken token = {}) {
    // The list is shared with the callback, so it stays valid for as long as the running capture
    // holds that callback.
    auto progress = std::make_shared<std::vector<std::string>>();
    auto android = tools.service().android(token);
    auto run = android.capture(std::move(recipe),
                                                      [progress](const std::string& text) { progress->push_back(text); });
    Capture result{test::finish(std::move(run), 150s), {}};
    // The texts are copied after the run, because they are collected while finish() drives the
    // capture.
    result.progress = *progress;
    return result;
}

std::string lastLine(const std::vector<std::string>& lines) { return lines.empty() ? "" : lines.back(); }

} // namespace

TEST(AndroidCapture, WithoutAnAppTheCurrentScreenIsCaptured) {
    test::FakeDeviceTools tools;
    tools.setRules(scenario(tools));
    SimulatorCaptureRecipe recipe = shopRecipe(0);
    // Without a bundle id there is nothing to launch, so no runner is prepared here and none may
    // be installed.
    recipe.appBundleID.clear();
    auto result = capture(tools, recipe);
    ASSERT_TRUE(result.outcome.value) << result.outcome.failure;
    EXPECT_EQ(result.outcome.value->width(), 3);
    EXPECT_EQ(result.outcome.value->height(), 2);
    EXPECT_EQ(result.progress, (std::vector<std::string>{"Starting Android emulator\u2026",
                                                         "Capturing the current Android screen\u2026"}));
    // The start finds the emulator, then its boot wait looks again and asks for the boot.
    EXPECT_EQ(tools.commandLines(), (std::vector<std::string>{
                                        "adb devices",
                                        "adb -s emulator-5554 emu avd name",
                                        "adb devices",
                                        "adb -s emulator-5554 emu avd name",
                                        "adb -s emulator-5554 shell 'getprop' 'sys.boot_completed'",
                                        "adb devices",
                                        "adb -s emulator-5554 emu avd name",
                                        "adb -s emulator-5554 shell 'dumpsys' 'window' 'windows'",
                                        "adb -s emulator-5554 exec-out screencap -p",
                                    }));
    EXPECT_EQ(tools.deadlineOf("screencap"), 30);
    EXPECT_EQ(tools.deadlineOf("'dumpsys'"), 30);
    EXPECT_EQ(tools.deadlineOf("devices"), 30);
}

TEST(AndroidCapture, WithAnAppTheRunnerPerformsTheStepsAndIsCleanedUpAfter) {
    test::FakeDeviceTools tools;
    prebuildRunner(tools);
    tools.setRules(scenario(tools));
    auto recipe = shopRecipe(1);
    // This adds the force-stop of the app that is expected between the install and the launch.
    recipe.restartApp = true;
    auto result = capture(tools, recipe);
    ASSERT_TRUE(result.outcome.value) << result.outcome.failure;
    EXPECT_EQ(result.outcome.value->width(), 5);
    EXPECT_EQ(result.progress, (std::vector<std::string>{"Starting Android emulator\u2026",
                                                         "Preparing Vantora Studio' Android screen runner\u2026",
                                                         "Running 1 Android screen actions\u2026"}));
    const auto calls = tools.calls();
    const auto lines = tools.commandLines();
    // The checks below use fixed positions, so the number of commands is settled first. An extra
    // lookup at the start would otherwise shift them all and give misleading failures.
    ASSERT_EQ(lines.size(), 19u) << testing::PrintToString(lines);
    EXPECT_EQ(lines[10].rfind("adb -s emulator-5554 install -r ", 0), 0u);
    // The name of the middle folder is taken from the argument itself, so this checks the layout:
    // the cache, "Android", one folder and the APK in it.
    EXPECT_EQ(calls[10].args.back(), (tools.serviceCache() / "Android").string() + "/" +
                                        fs::path(calls[10].args.back()).parent_path().filename().string() + "/runner.apk");
    EXPECT_EQ(lines[11], "adb -s emulator-5554 shell 'am' 'force-stop' 'com.example.shop'");
    EXPECT_EQ(lines[13], "adb -s emulator-5554 shell 'am' 'start' '-W' '-n' 'com.example.shop/.MainActivity'");
    // The instrumentation: the recipe as Base64 JSON, a fresh upper-case run id.
    const auto& instrument = calls[14].args;
    // Seven words lead up to "-r", then come "-e recipe value" and "-e runID value" with three
    // each, and the component is last: 7 + 3 + 3 + 1 = 14.
    ASSERT_EQ(instrument.size(), 14u);
    EXPECT_EQ(std::vector<std::string>(instrument.begin(), instrument.begin() + 7),
              shellArgs({"am", "instrument", "-w", "-r"}));
    EXPECT_EQ(instrument[7], q("-e"));
    EXPECT_EQ(instrument[8], q("recipe"));
    // Base64 contains no single quote, so removing the first and last character undoes the shell
    // quoting completely.
    const auto decoded = StrictBase64::decode(instrument[9].substr(1, instrument[9].size() - 2));
    ASSERT_TRUE(decoded);
    // Comparing the decoded text with the recipe's own JSON also fixes its form: compact, with
    // escaped slashes.
    EXPECT_EQ(*decoded, *recipe.jsonValue()->write(JSONWriteOptions::compactEscapingSlashes()));
    EXPECT_EQ(instrument[11], q("runID"));
    // The 36 characters of the id follow the opening quote. A lower-case letter among them would
    // fail the next check.
    const std::string runID = instrument[12].substr(1, 36);
    EXPECT_EQ(runID.find_first_not_of("0123456789ABCDEF-"), std::string::npos);
    EXPECT_EQ(instrument[13], q("app.morvaine.vantora.capture/.CaptureInstrumentation"));
    // The protection check stands between the run and the read, because the steps may have led to
    // a protected screen.
    EXPECT_EQ(lines[15], "adb -s emulator-5554 shell 'dumpsys' 'window' 'windows'");
    // The run id names the file inside the runner's private folder. Reading and removing must use
    // the same name, and both go through run-as since other users cannot open that folder.
    const std::string screenshot = "files/capture-" + runID + ".png";
    EXPECT_EQ(lines[16], "adb -s emulator-5554 exec-out run-as app.morvaine.vantora.capture cat " + screenshot);
    EXPECT_EQ(lines[17], "adb -s emulator-5554 shell 'am' 'force-stop' 'app.morvaine.vantora.capture'");
    EXPECT_EQ(lines[18], "adb -s emulator-5554 shell 'run-as' 'app.morvaine.vantora.capture' 'rm' '-f' '" + screenshot + "'");
    // Time limits: install 60 s, instrumentation 60 s + 15 s a step, the read 30 s.
    EXPECT_EQ(tools.deadlineOf("install"), 60);
    // One step gives 60 + 1 * 15 = 75 seconds.
    EXPECT_EQ(tools.deadlineOf("'instrument'"), 75);
    EXPECT_EQ(tools.deadlineOf("cat"), 30);

    // A second capture uses a new run id; thirty steps give the instrumentation 510 s.
    tools.clearLog();
    tools.clearRequests();
    auto again = capture(tools, shopRecipe(30));
    ASSERT_TRUE(again.outcome.value) << again.outcome.failure;
    EXPECT_EQ(tools.deadlineOf("'instrument'"), 510);
    EXPECT_EQ(lastLine(again.progress), "Running 30 Android screen actions\u2026");
    // The last command removes the screenshot file, so its name shows that the first run's id was
    // not used again.
    EXPECT_EQ(tools.commandLines().back().find(runID), std::string::npos);
}

namespace {

// The output is what the fake instrumentation prints, and expected is the complete message for the
// user, compared character by character.
struct RunnerFailureCase {
    const char* name;
    std::string output;
    std::string expected;
};

// Runs a capture whose instrumentation prints the given output, then checks the message and that
// the clean-up took place as after a success.
void expectRunnerFailure(const RunnerFailureCase& c) {
    test::FakeDeviceTools tools;
    prebuildRunner(tools);
    // The rule in front hides the scenario's successful instrumentation; the rest of the run stays
    // normal.
    tools.setRules(scenario(tools, json::array({rule(shellArgs({"am", "instrument"}), c.output, {{"prefix", true}})})));
    auto result = capture(tools, shopRecipe(0));
    EXPECT_EQ(result.outcome.failure, c.expected) << c.name;
    // The runner was stopped and its file removed; no screenshot was read.
    const auto lines = tools.commandLines();
    // Without two commands the index below would wrap around, since the size is unsigned.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "adb -s emulator-5554 shell 'am' 'force-stop' 'app.morvaine.vantora.capture'");
    EXPECT_NE(lines.back().find("'rm' '-f'"), std::string::npos);
    // The image is read with cat, so no such command may appear: a failed run must not deliver a
    // picture from the device.
    for (const auto& line : lines) EXPECT_EQ(line.find(" cat "), std::string::npos) << c.name;
}

} // namespace

// The text after "vtError=" is shown up to the end of its line, without a prefix; the status line
// before it and the code after it are left out.
TEST(AndroidCapture, ARunnerErrorIsShownExactly) {
    expectRunnerFailure({"vtError", "INSTRUMENTATION_STATUS: x\nINSTRUMENTATION_RESULT: vtError=Could not find \"Cart\" to tap.\nINSTRUMENTATION_CODE: 0\n",
                         "Could not find \"Cart\" to tap."});
}

TEST(AndroidCapture, ACrashedRunnerShowsTheEndOfItsOutput) {
    const std::string noise(1500, 'x');
    // The output after the first line is 1500 + 24 characters long, and the message keeps the last
    // 1000: 976 of the x and the closing code line. The short message at the start is cut off.
    expectRunnerFailure({"crash", "INSTRUMENTATION_RESULT: shortMsg=Process crashed.\n" + noise + "\nINSTRUMENTATION_CODE: 0",
                         "Android screen runner failed. " + (noise + "\nINSTRUMENTATION_CODE: 0").substr(1500 + 24 - 1000)});
}

// A good result line alone is not enough: success is code -1, as in the scenario. The output is
// shorter than 1000 characters, so it appears whole, without its final newline.
TEST(AndroidCapture, SuccessNeedsTheResultCodeToo) {
    expectRunnerFailure({"code 0", "INSTRUMENTATION_RESULT: vtResult=ok\nINSTRUMENTATION_CODE: 0\n",
                         "Android screen runner failed. INSTRUMENTATION_RESULT: vtResult=ok\nINSTRUMENTATION_CODE: 0"});
}

TEST(AndroidCapture, ASecureWindowAfterTheRunRefusesTheScreenshot) {
    test::FakeDeviceTools tools;
    prebuildRunner(tools);
    // FLAG_SECURE is the bit 0x2000. It is set in 0x81012000 and the window is visible, so the
    // screen is protected; the scenario's 0x1000000 does not have the bit.
    tools.setRules(scenario(tools, json::array({shellRule({"dumpsys", "window", "windows"},
                                                          "WINDOW MANAGER WINDOWS\n  Window #3 Window{bank}:\n"
                                                          "  mAttrs={fl=#81012000}\n"
                                                          "  isVisible=true\n  mHasSurface=true\n")})));
    auto result = capture(tools, shopRecipe(0));
    EXPECT_EQ(result.outcome.failure,
              "This Android screen blocks screenshots (FLAG_SECURE). Allow screenshots in the app's own settings before "
              "capture. The old frame image was kept.");
    const auto lines = tools.commandLines();
    // The runner has already succeeded and its screenshot exists on the device, yet it is not
    // read.
    for (const auto& line : lines) EXPECT_EQ(line.find(" cat "), std::string::npos);
    // The refusal does not skip the clean-up: the unread file is still removed as the last
    // command.
    EXPECT_NE(lines.back().find("'rm' '-f'"), std::string::npos);
}

TEST(AndroidCapture, ALongRecipeIsPushedAsAFileAndAnIncompatibleRunnerIsReplacedOnce) {
    test::FakeDeviceTools tools;
    prebuildRunner(tools);
    // This install rule applies once and fails with the signature conflict. After the uninstall
    // the second attempt reaches the scenario's rule and succeeds.
    tools.setRules(scenario(tools, json::array({rule({"-s", "emulator-5554", "install", "-r"},
                                                     "Performing Streamed Install\n",
                                                     {{"prefix", true}, {"max", 1}, {"exit", 1},
                                                      {"stderr", "adb: failed to install runner.apk: Failure "
                                                                 "[INSTALL_FAILED_UPDATE_INCOMPATIBLE: signatures do not match]\n"}}),
                                                rule({"-s", "emulator-5554", "uninstall", "app.morvaine.vantora.capture"},
                                                     "Success\n")})));
    auto recipe = shopRecipe(30);
    // The values alone come to 30 * 100 = 3000 characters, enough to send the recipe as a file and
    // not as an argument.
    for (auto& step : recipe.steps) step.value = std::string(100, 'a');
    auto result = capture(tools, recipe);
    ASSERT_TRUE(result.outcome.value) << result.outcome.failure;
    const auto calls = tools.calls();
    std::vector<std::string> installs;
    // Both pointers refer to elements of calls, which is const and lives until the test ends.
    const test::FakeCall* push = nullptr;
    const test::FakeCall* instrument = nullptr;
    for (const auto& call : calls) {
        // The first two arguments are "-s" and the serial, so adb's own command is at index 2. For
        // shell commands the words start at index 3, which puts "instrument" at 4.
        if (call.args.size() > 2 && (call.args[2] == "install" || call.args[2] == "uninstall")) installs.push_back(call.args[2]);
        if (call.args.size() > 2 && call.args[2] == "push") push = &call;
        if (call.args.size() > 4 && call.args[4] == q("instrument")) instrument = &call;
    }
    // One replacement is made, not a loop: uninstall follows the failed install, and a single
    // further install ends it.
    EXPECT_EQ(installs, (std::vector<std::string>{"install", "uninstall", "install"}));
    ASSERT_NE(push, nullptr);
    ASSERT_NE(instrument, nullptr);
    // A push names the local file at index 3 and the device path at index 4.
    const std::string remote = push->args[4];
    EXPECT_EQ(remote.rfind("/data/local/tmp/vantora-recipe-", 0), 0u);
    // The extra has another name than the inline recipe, which tells the runner to expect a path
    // here.
    EXPECT_EQ(instrument->args[8], q("recipeFile"));
    EXPECT_EQ(instrument->args[9], q(remote));
    // The local copy is gone at once; the device's copy is removed with the clean-up.
    EXPECT_FALSE(fs::exists(push->args[3]));
    // This file lies in the shell user's temporary folder, so a plain rm removes it; the
    // screenshot in the runner's own folder needs run-as.
    EXPECT_EQ(tools.commandLines().back(), "adb -s emulator-5554 shell 'rm' '-f' '" + remote + "'");
}

TEST(AndroidCapture, CancellingDuringTheRunStopsItCleansUpAndLeavesNothingRunning) {
    test::FakeDeviceTools tools;
    prebuildRunner(tools);
    const auto pidFile = tools.root() / "instrument.pid";
    // The instrumentation would sleep for 120 seconds and ignores TERM, so the capture can end in
    // time only if the process is killed by force.
    tools.setRules(scenario(tools, json::array({rule(shellArgs({"am", "instrument"}), "INSTRUMENTATION_STATUS: running\n",
                                                     {{"prefix", true}, {"sleep", 120}, {"ignoreTerm", true},
                                                      {"pidFile", pidFile.string()}})})));
    CancellationSource source;
    auto progress = std::make_shared<std::vector<std::string>>();
    // The object is kept in a variable because the capture runs on while the test waits and
    // cancels.
    auto android = tools.service().android(source.token());
    // start() returns at once, unlike finish(), so the cancellation can be sent in the middle of
    // the run.
    auto outcome = test::start(android.capture(shopRecipe(2), [](const std::string&) {}));
    // The file can exist before its content is written, so the test waits until it is no longer
    // empty. From then on the instrumentation is surely running.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(pidFile) && !test::readFile(pidFile).empty(); }, 100s));
    // If the call was not recorded this gives 0, and the check below stops the test. As a group
    // number 0 would mean the test's own processes.
    const int group = [&] {
        for (const auto& call : tools.calls())
            if (call.args.size() > 4 && call.args[4] == q("instrument")) return call.pgid;
        return 0;
    }();
    ASSERT_GT(group, 0);
    source.cancel();
    // The limit of 60 seconds is half the instrumentation's sleep, so merely waiting for it to
    // finish would fail here.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    EXPECT_TRUE(outcome->cancelled) << outcome->failure;
    // The runner's stop and the file's removal still ran, after the cancellation.
    const auto lines = tools.commandLines();
    // The clean-up has to run although the token is already cancelled; commands that obeyed it
    // would leave the runner and its file on the device.
    EXPECT_EQ(lines[lines.size() - 2], "adb -s emulator-5554 shell 'am' 'force-stop' 'app.morvaine.vantora.capture'");
    EXPECT_NE(lines.back().find("'run-as' 'app.morvaine.vantora.capture' 'rm' '-f' 'files/capture-"), std::string::npos);
    // The instrumentation (which ignored TERM) and its whole process group are gone, as soon as
    // the kernel has finished the killed processes and their parents have collected them.
    const auto gone = [](pid_t group) {
        // An older error code must not be mistaken for the result of the call below.
        errno = 0;
        // Signal 0 sends nothing and just asks whether a target exists, and the negative number
        // addresses the whole group. ESRCH means no process is left in it; another error would not
        // prove that.
        return ::kill(-group, 0) == -1 && errno == ESRCH;
    };
    EXPECT_TRUE(test::runMainLoopUntil([&] { return gone(group); }, 30s));
    // The same must hold for the groups of the other commands, including those of the clean-up.
    for (const auto& call : tools.calls())
        EXPECT_TRUE(test::runMainLoopUntil([&] { return gone(call.pgid); }, 30s)) << call.tool << " " << testing::PrintToString(call.args);
}

TEST(AndroidCapture, MissingAppsAndDisconnectedEmulatorsFailBeforeAnythingIsInstalled) {
    test::FakeDeviceTools tools;
    // The query succeeds but lists a different package, so the app counts as missing. No runner is
    // prepared, because the capture must end before it needs one.
    tools.setRules(scenario(tools, json::array({shellRule(launcherQuery, "com.example.other/.Main\n")})));
    auto result = capture(tools, shopRecipe(0));
    EXPECT_EQ(result.outcome.failure, "The saved app is not installed on this Android emulator.");
    // The runner is not put on a device where the app cannot be captured anyway.
    for (const auto& line : tools.commandLines()) EXPECT_EQ(line.find("install"), std::string::npos);
}

// Calls launchApp directly with a known serial, so the recorded commands are the launch alone,
// without emulator lookup or runner.
TEST(AndroidCapture, LaunchingTheAppFollowsTheRecipe) {
    test::FakeDeviceTools tools;
    auto android = tools.service().android();
    const std::vector<std::string> resolve{"cmd", "package", "resolve-activity", "--brief", "-a", "android.intent.action.MAIN",
                                           "-c", "android.intent.category.LAUNCHER", "com.example.shop"};
    // A case replaces the whole rule list, adjusts a plain recipe through change, and gives the
    // exact failure text, empty for success, with the exact commands in order.
    struct Case {
        const char* name;
        json rules;
        std::function<void(SimulatorCaptureRecipe&)> change;
        std::string failure;
        std::vector<std::string> lines;
    };
    const std::string start = "adb -s emulator-5554 shell 'am' 'start' '-W' '-n' 'com.example.shop/.Main'";
    const std::string resolveLine = "adb -s emulator-5554 shell 'cmd' 'package' 'resolve-activity' '--brief' '-a' "
                                    "'android.intent.action.MAIN' '-c' 'android.intent.category.LAUNCHER' 'com.example.shop'";
    // A "Warning:" passes while an "Error:" line fails the launch, and its output is shown. The
    // package is compared up to the slash, since com.example.shopping also begins with
    // com.example.shop. A deeplink is a second start, limited to the app by "-p". Its single quote
    // is sent as '\'' because a quote cannot stand inside a single-quoted word: it's becomes
    // 'it'\''s'.
    const std::vector<Case> cases{
        {"plain: no stop, a warning is no error",
         json::array({shellRule(resolve, "com.example.shop/.Main"),
                      shellRule({"am", "start", "-W", "-n", "com.example.shop/.Main"},
                                "Warning: Activity not started, its current task has been brought to the front")}),
         [](SimulatorCaptureRecipe&) {}, "", {resolveLine, start}},
        {"a longer package's activity is not ours",
         json::array({shellRule(resolve, "priority=0\ncom.example.shopping/.Main")}), [](SimulatorCaptureRecipe&) {},
         "The selected Android app has no launcher activity.", {resolveLine}},
        {"launch error", json::array({shellRule(resolve, "com.example.shop/.Main"),
                                      shellRule({"am", "start", "-W", "-n", "com.example.shop/.Main"},
                                                "Starting: Intent\nError: Activity class does not exist.\n")}),
         [](SimulatorCaptureRecipe&) {},
         "Android app launch failed: Starting: Intent\nError: Activity class does not exist.", {resolveLine, start}},
        {"deeplink refused",
         json::array({shellRule(resolve, "com.example.shop/.Main"),
                      shellRule({"am", "start", "-W", "-n", "com.example.shop/.Main"}, "Status: ok"),
                      shellRule({"am", "start", "-W", "-a", "android.intent.action.VIEW", "-d", "shop://it's/1", "-p",
                                 "com.example.shop"},
                                "Error: Activity not started, unable to resolve Intent")}),
         [](SimulatorCaptureRecipe& r) { r.deeplink = "shop://it's/1"; }, "The selected app cannot open this deeplink.",
         {resolveLine, start,
          "adb -s emulator-5554 shell 'am' 'start' '-W' '-a' 'android.intent.action.VIEW' '-d' 'shop://it'\\''s/1' '-p' "
          "'com.example.shop'"}},
    };
    for (const auto& c : cases) {
        tools.setRules(c.rules);
        // The same tools serve all cases, so the log is emptied to keep one case's commands out of
        // the next comparison.
        tools.clearLog();
        auto recipe = shopRecipe(0);
        c.change(recipe);
        auto outcome = test::finishVoid(android.launchApp(recipe, "emulator-5554"));
        EXPECT_EQ(outcome.failure, c.failure) << c.name;
        EXPECT_EQ(tools.commandLines(), c.lines) << c.name;
    }

    // With a test state: the app is stopped first, the four extras go in key order as single
    // words, and the deeplink is left to the runner.
    SimulatorTestState state;
    state.name = "Signed in";
    state.account = "ann's \"account\"";
    // The value contains shell syntax on purpose: it must reach the app as text, with nothing in
    // it run or expanded on the device.
    state.data = {{"plan", "pro; rm -rf $HOME"}};
    state.theme = SimulatorTestState::Theme::dark;
    auto recipe = shopRecipe(0);
    recipe.deeplink = "shop://cart";
    recipe.testState = state;
    const auto environment = state.launchEnvironment();
    std::vector<std::string> launch{"am", "start", "-W", "-n", "com.example.shop/.Main"};
    // The pairs are added in the order of the environment, and the rule below has no "prefix".
    // Another order or a value split into several words would therefore not match.
    for (const auto& [key, value] : environment) launch.insert(launch.end(), {"--es", key, value});
    tools.setRules(json::array({shellRule({"am", "force-stop", "com.example.shop"}), shellRule(resolve, "com.example.shop/.Main"),
                                shellRule(launch, "Status: ok")}));
    tools.clearLog();
    auto outcome = test::finishVoid(android.launchApp(recipe, "emulator-5554"));
    EXPECT_EQ(outcome.failure, "");
    const auto calls = tools.calls();
    // Stop, resolve and start make three commands. A fourth would mean that the deeplink had been
    // opened here as well.
    ASSERT_EQ(calls.size(), 3u);
    // A call without a rule was not expected in this form, so this is what proves the quoting of
    // the extras.
    for (const auto& call : calls) EXPECT_TRUE(call.rule.has_value()) << testing::PrintToString(call.args);
    ASSERT_EQ(environment.size(), 4u);
    // The keys are sorted, so the account comes before the others; the start command above relies
    // on that order.
    EXPECT_EQ(environment.begin()->first, "VANTORA_TEST_ACCOUNT");
}

TEST(AndroidCapture, AFailedRestoreAfterASuccessfulCaptureDropsTheScreenshot) {
    test::FakeDeviceTools tools;
    prebuildRunner(tools);
    // Without a further word this command prints the current mode. Its answer "auto" is the value
    // that has to be set again after the capture.
    const std::vector<std::string> read{"cmd", "uimode", "night"};
    // The first restore fails, its retry succeeds.
    auto rules = scenario(tools, json::array({shellRule(read, "Night mode: auto"), shellRule({"cmd", "uimode", "night", "yes"}),
                                              shellRule({"cmd", "uimode", "night", "auto"}, "",
                                                        {{"max", 1}, {"exit", 1}, {"stderr", "device busy"}}),
                                              shellRule({"cmd", "uimode", "night", "auto"})}));
    tools.setRules(rules);
    auto recipe = shopRecipe(0);
    SimulatorTestState state;
    state.name = "Night";
    state.account = "ann";
    // The dark theme becomes "night yes" on the device, which differs from the "auto" found there,
    // so there is something to restore.
    state.theme = SimulatorTestState::Theme::dark;
    state.readySelector = "Home";
    recipe.testState = state;
    auto progress = std::make_shared<std::vector<std::string>>();
    // This goes through the service's own capture, which puts the test state around the Android
    // run, and not through the android() object used above.
    auto outcome = test::finish(
        tools.service().capture(recipe, [progress](const std::string& text) { progress->push_back(text); }), 150s);
    // The retry did put the mode back, but the first failure still decides the outcome: no image
    // is returned, and the message carries that attempt's error text.
    EXPECT_FALSE(outcome.value);
    EXPECT_EQ(outcome.failure, "Simulator operation failed.\n\ndevice busy");
    std::vector<std::string> night;
    for (const auto& line : tools.commandLines())
        if (line.find("'uimode'") != std::string::npos) night.push_back(line.substr(line.find("'night'")));
    // Reading, setting, the failed restore and its retry, in this order. The text before 'night'
    // is cut off to keep the comparison short.
    EXPECT_EQ(night, (std::vector<std::string>{"'night'", "'night' 'yes'", "'night' 'auto'", "'night' 'auto'"}));
    EXPECT_EQ(progress->front(), "Preparing test state: Night\u2026");
    // The runner got the extras of the test state; the screenshot was read before the restore.
    bool read_ = false;
    // A single matching command is enough, so the result is collected over the whole log.
    for (const auto& line : tools.commandLines()) read_ = read_ || line.find(" cat files/capture-") != std::string::npos;
    EXPECT_TRUE(read_);
    // The failure must release the service as well, or it would count as busy from then on.
    EXPECT_FALSE(tools.service().busy);
}

// The iOS screen runner's build and test-run specification, and a capture with an app, against
// a fake xcrun.

#include "devices/PropertyList.hpp"
#include "FakeDeviceTools.hpp"
#include "model/JSONValue.hpp"
#include "model/SHA256.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/StrictBase64.hpp"

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string phone = "11111111-2222-3333-4444-555555555555";

// Builds one rule for the fake tool: the arguments to match and the output to print. Keys in extra
// are copied last, so they add options such as "prefix" and "create" and would also replace a
// default such as "stdout".
json xcrun(std::vector<std::string> args, const std::string& out = "", json extra = json::object()) {
    json r{{"tool", "xcrun"}, {"args", args}, {"stdout", out}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

// The three targets differ in their environment: one holds only strings, one holds an integer, one
// has none. The placeholder also stands inside longer strings, in an array and as a key, so that
// each kind of rewriting can be checked in one document.
const char* testRun = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>TestConfigurations</key>
	<array>
		<dict>
			<key>TestTargets</key>
			<array>
				<dict>
					<key>TestBundlePath</key>
					<string>__TESTROOT__/Debug-iphonesimulator/Runner.xctest</string>
					<key>EnvironmentVariables</key>
					<dict>
						<key>OS_ACTIVITY_DT_MODE</key>
						<string>YES at __TESTROOT__</string>
					</dict>
					<key>Paths</key>
					<array><string>a/__TESTROOT__/b</string><integer>7</integer></array>
					<key>IsUITestBundle</key>
					<true/>
				</dict>
				<dict>
					<key>TestBundlePath</key>
					<string>other</string>
					<key>EnvironmentVariables</key>
					<dict><key>N</key><integer>1</integer></dict>
				</dict>
				<dict>
					<key>TestBundlePath</key>
					<string>third</string>
				</dict>
			</array>
		</dict>
	</array>
	<key>__TESTROOT__</key>
	<date>2025-01-02T03:04:05Z</date>
	<key>Blob</key>
	<data>SGVsbG8=</data>
</dict>
</plist>
)";

// Sets up a small packaged runner project and knows which cache folder and tool calls follow from
// it. It keeps a reference to the fake tools, so those must be declared first and live longer.
struct Runner {
    test::FakeDeviceTools& tools;
    fs::path testRunFile;

    explicit Runner(test::FakeDeviceTools& fake) : tools(fake) {
        const auto root = tools.runnerRoot();
        fs::create_directories(root / "VantoraCapture.xcodeproj" / "xcshareddata" / "xcschemes");
        fs::create_directories(root / "Runner");
        // The contents of these three files are repeated in folder(), where they go into the hash.
        // Change a text here and it must change there too.
        test::writeFile(root / "VantoraCapture.xcodeproj" / "project.pbxproj", "// project");
        test::writeFile(root / "VantoraCapture.xcodeproj" / "xcshareddata" / "xcschemes" / "VantoraCapture.xcscheme", "<Scheme/>");
        test::writeFile(root / "Runner" / "CaptureRunner.swift", "// runner");
        testRunFile = tools.root() / "Written.xctestrun";
        test::writeFile(testRunFile, testRun);
    }

    // The cache folder is named by a hash of the version output followed by the runner source, the
    // project and the scheme, in that order. The version text goes in raw, with its line breaks.
    // The Android files copied along are not part of it.
    fs::path folder(const std::string& version = "Xcode 16.2\nBuild version 16C5032a\n") const {
        return tools.serviceCache() / sha256Hex(version + "// runner" + "// project" + "<Scheme/>");
    }

    // The version query must match in full, while the build matches by its first two arguments, as
    // the rest holds paths. With "-derivedDataPath D" the create entry copies the prepared
    // document to D/Build/Products, where a real build would leave its specification.
    json rules(const std::string& version = "Xcode 16.2\nBuild version 16C5032a\n") const {
        return json::array(
            {xcrun({"xcodebuild", "-version"}, version),
             xcrun({"xcodebuild", "build-for-testing"}, "** TEST BUILD SUCCEEDED **",
                   {{"prefix", true},
                    {"create", json::array({"file:" + testRunFile.string() +
                                            "=>after:-derivedDataPath/Build/Products/VantoraCapture_iphonesimulator18.2-arm64.xctestrun"})}})});
    }
};

// The number of steps is a parameter because both the time limit of the test run and a progress
// message depend on it. Each target holds a slash, which matters for how the recipe's JSON is
// written.
SimulatorCaptureRecipe appRecipe(std::size_t steps) {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = phone;
    recipe.deviceName = "iPhone 15";
    recipe.appBundleID = "com.example.app";
    for (std::size_t i = 0; i < steps; ++i) recipe.steps.push_back({SimulatorCaptureStep::Action::tap, "Cart/1"});
    return recipe;
}

} // namespace

TEST(SimulatorRunner, IsBuiltOncePerXcodeAndSourcesAndItsSpecificationCarriesTheRecipe) {
    test::FakeDeviceTools tools;
    Runner runner(tools);
    tools.setRules(runner.rules());
    test::TemporaryFolder run;
    const auto recipe = appRecipe(2);
    // The specification goes into the run's own folder, apart from the cached products, so one
    // build can serve many runs.
    auto written = test::finish(tools.service().runnerSpecification(recipe, run.path(), std::nullopt, false));
    ASSERT_TRUE(written.value) << written.failure;
    EXPECT_EQ(*written.value, run.path() / "Capture.xctestrun");
    const auto folder = runner.folder();
    const auto products = folder / "DerivedData" / "Build" / "Products";
    // The project path lies in the cache folder: the build works on a copy of the sources, and the
    // packaged project stays untouched.
    EXPECT_EQ(tools.commandLines(),
              (std::vector<std::string>{"xcrun xcodebuild -version",
                                        "xcrun xcodebuild build-for-testing -project " +
                                            (folder / "Source" / "VantoraCapture.xcodeproj").string() +
                                            " -scheme VantoraCapture -destination platform=iOS Simulator,id=" + phone +
                                            " -derivedDataPath " + (folder / "DerivedData").string()}));
    EXPECT_EQ(tools.deadlineOf("-version"), 30);
    EXPECT_EQ(tools.deadlineOf("build-for-testing"), 180);
    // The marker tells later calls that this folder holds a finished build.
    EXPECT_TRUE(fs::exists(folder / "ready"));
    EXPECT_TRUE(fs::exists(folder / "Source" / "Runner" / "CaptureRunner.swift"));
    EXPECT_TRUE(fs::exists(folder / "Source" / "Android" / "AndroidManifest.xml"));

    const auto plist = PropertyList::parse(test::readFile(*written.value));
    const auto& targets = plist.find("TestConfigurations")->items.at(0).find("TestTargets")->items;
    ASSERT_EQ(targets.size(), 3u);
    const auto* environment = targets[0].find("EnvironmentVariables");
    ASSERT_TRUE(environment);
    // Xcode reads __TESTROOT__ as the folder of the specification file. This one is written away
    // from the products, so the placeholder has to become the full products path or the test
    // bundle would not be found.
    EXPECT_EQ(environment->find("OS_ACTIVITY_DT_MODE")->text, "YES at " + products.string());
    const auto decoded = StrictBase64::decode(environment->find("VT_CAPTURE_RECIPE")->text);
    ASSERT_TRUE(decoded);
    // The recipe travels as Base64 of its JSON, and the bytes must match exactly. The slash in
    // "Cart/1" makes the escaping option count.
    EXPECT_EQ(*decoded, *recipe.jsonValue()->write(JSONWriteOptions::compactEscapingSlashes()));
    // Without a recording and without live mode the two variables are left out altogether, not set
    // to empty values.
    EXPECT_FALSE(environment->find("VT_RECORDING_ID"));
    EXPECT_FALSE(environment->find("VT_CAPTURE_LIVE"));
    EXPECT_EQ(targets[0].find("TestBundlePath")->text, products.string() + "/Debug-iphonesimulator/Runner.xctest");
    // The placeholder is replaced in the middle of a string too, and the integer beside it keeps
    // its kind.
    EXPECT_EQ(targets[0].find("Paths")->items[0].text, "a/" + products.string() + "/b");
    EXPECT_EQ(targets[0].find("Paths")->items[1].kind, PropertyList::Value::Kind::integer);
    EXPECT_TRUE(targets[0].find("IsUITestBundle")->boolean);
    // Not a mapping of strings: replaced. None: added.
    EXPECT_EQ(targets[1].find("EnvironmentVariables")->entries.size(), 1u);
    // One entry in each of these targets is the recipe alone. For the second target it means N was
    // dropped, since keeping it would give two.
    EXPECT_EQ(targets[2].find("EnvironmentVariables")->entries.size(), 1u);
    // Keys are never rewritten; dates and data pass unchanged.
    EXPECT_EQ(plist.find("__TESTROOT__")->kind, PropertyList::Value::Kind::date);
    EXPECT_EQ(plist.find("__TESTROOT__")->text, "2025-01-02T03:04:05Z");
    EXPECT_EQ(plist.find("Blob")->text, "Hello");

    // Again, with a recording and live: no build, the two variables added.
    tools.clearLog();
    // The same run folder is used again, so the earlier specification is replaced. Only the
    // version is asked for, as its output is needed to find the cache folder before the marker can
    // be seen.
    auto again = test::finish(tools.service().runnerSpecification(recipe, run.path(), std::string("REC-1"), true));
    ASSERT_TRUE(again.value) << again.failure;
    EXPECT_EQ(tools.commandLines(), (std::vector<std::string>{"xcrun xcodebuild -version"}));
    const auto live = PropertyList::parse(test::readFile(*again.value));
    const auto* liveEnvironment =
        live.find("TestConfigurations")->items[0].find("TestTargets")->items[0].find("EnvironmentVariables");
    EXPECT_EQ(liveEnvironment->find("VT_RECORDING_ID")->text, "REC-1");
    EXPECT_EQ(liveEnvironment->find("VT_CAPTURE_LIVE")->text, "1");

    // A new Xcode: a new folder and a full build; the old one stays.
    tools.clearLog();
    // Only the version text differs, and that alone gives another hash and so another folder.
    tools.setRules(runner.rules("Xcode 16.3\n"));
    auto updated = test::finish(tools.service().prepareRunner(phone));
    ASSERT_TRUE(updated.value) << updated.failure;
    EXPECT_EQ(*updated.value, runner.folder("Xcode 16.3\n") / "DerivedData" / "Build" / "Products");
    EXPECT_EQ(tools.commandLines().size(), 2u);
    EXPECT_TRUE(fs::exists(folder / "ready"));

    // "ready" without a specification: built again into the same folder.
    fs::remove(products / "VantoraCapture_iphonesimulator18.2-arm64.xctestrun");
    // Back to the first version, so the hash leads to the damaged folder again. Two commands then
    // mean the version query plus a build.
    tools.setRules(runner.rules());
    tools.clearLog();
    EXPECT_TRUE(test::finish(tools.service().prepareRunner(phone)).value);
    EXPECT_EQ(tools.commandLines().size(), 2u);

    // No runner project packaged.
    SimulatorCapture bare(std::nullopt, tools.serviceCache());
    EXPECT_EQ(test::finish(bare.prepareRunner(phone)).failure,
              "The bundled simulator runner is missing. Reinstall Vantora Studio.");
}

TEST(SimulatorRunner, ACaptureWithAnAppRunsTheTestAndTakesTheNamedAttachment) {
    test::FakeDeviceTools tools;
    Runner runner(tools);
    const auto png = tools.png(6, 5);
    const auto manifest = tools.root() / "manifest.json";
    // Two attachments have a fitting name, but only shot.png is created by the export rule below.
    // The log is passed over by its name, and the first fitting picture is the one to take.
    test::writeFile(manifest, json::array({{{"testIdentifier", "t"},
                                            {"attachments", json::array({{{"exportedFileName", "a.txt"},
                                                                          {"suggestedHumanReadableName", "Log"}},
                                                                         {{"exportedFileName", "shot.png"},
                                                                          {"suggestedHumanReadableName", "VantoraCapture_1"}}})}},
                                           {{"attachments", json::array({{{"exportedFileName", "late.png"},
                                                                          {"suggestedHumanReadableName", "VantoraCapture_2"}}})}}})
                                  .dump());
    // The device is listed as booted already, so the calls expected later include no separate boot
    // command.
    const std::string list =
        json{{"devices", {{"com.apple.CoreSimulator.SimRuntime.iOS-18-2",
                           json::array({{{"udid", phone}, {"name", "iPhone 15"}, {"state", "Booted"}}})}}}}
            .dump();
    // The runner's two rules and these five make seven, one for each expected call.
    json rules = runner.rules();
    for (const auto& r : json::array({
             xcrun({"simctl", "list", "devices", "available", "-j"}, list),
             xcrun({"simctl", "bootstatus", phone, "-b"}),
             xcrun({"simctl", "listapps", phone}, "{ \"com.example.app\" = { ApplicationType = User; CFBundleName = App; }; }"),
             xcrun({"xcodebuild", "test-without-building"}, "** TEST EXECUTE SUCCEEDED **", {{"prefix", true}}),
             xcrun({"xcresulttool", "export", "attachments"}, "",
                   {{"prefix", true},
                    {"create", json::array({"file:" + manifest.string() + "=>after:--output-path/manifest.json",
                                            "file:" + png.string() + "=>after:--output-path/shot.png"})}}),
         }))
        rules.push_back(r);
    tools.setRules(rules);
    // The callback holds its own share of the list, so the list stays alive as long as the
    // callback does.
    auto progress = std::make_shared<std::vector<std::string>>();
    auto outcome = test::finish(
        tools.service().capture(appRecipe(4), [progress](const std::string& text) { progress->push_back(text); }));
    ASSERT_TRUE(outcome.value) << outcome.failure;
    EXPECT_EQ(outcome.value->width(), 6);
    EXPECT_EQ(*progress, (std::vector<std::string>{"Preparing screen automation (first run can take a minute)\u2026",
                                                   "Opening the app and running 4 screen actions\u2026"}));
    const auto calls = tools.calls();
    // Five calls come before the test run: the device list, the boot status, the app list, the
    // version and the build. The test run is therefore index 5 and the export index 6.
    ASSERT_EQ(calls.size(), 7u);
    // This local name hides the namespace for plain use, yet "test::" further down still works,
    // because a name before "::" is looked up only among namespaces and types.
    const auto& test = calls[5].args;
    // The work folder's name is not known in advance, so it is taken from the specification path,
    // the fourth argument, and the other paths are checked against it.
    const fs::path work = fs::path(test.at(3)).parent_path();
    EXPECT_EQ(test, (std::vector<std::string>{"xcodebuild", "test-without-building", "-xctestrun", (work / "Capture.xctestrun").string(),
                                              "-destination", "platform=iOS Simulator,id=" + phone,
                                              "-parallel-testing-enabled", "NO",
                                              "-maximum-concurrent-test-simulator-destinations", "1", "-resultBundlePath",
                                              (work / "Capture.xcresult").string()}));
    EXPECT_EQ(calls[6].args, (std::vector<std::string>{"xcresulttool", "export", "attachments", "--path",
                                                       (work / "Capture.xcresult").string(), "--output-path",
                                                       (work / "Screenshots").string()}));
    // The limit grows with the flow: 120 plus 15 for each of the 4 steps gives 180.
    EXPECT_EQ(tools.deadlineOf("test-without-building"), 120 + 15 * 4);
    EXPECT_EQ(tools.deadlineOf("xcresulttool"), 30);
    // The work folder, with its result bundle and exported pictures, is gone once the capture has
    // returned its image.
    EXPECT_FALSE(fs::exists(work));

    // An attachment whose file name reaches into the parent folder is no screenshot.
    test::writeFile(manifest, json::array({{{"attachments", json::array({{{"exportedFileName", "../shot.png"},
                                                                         {"suggestedHumanReadableName", "VantoraCapture"}}})}}})
                                  .dump());
    tools.clearLog();
    // With no steps the app's screen flow still runs, and the rejected file name ends in the same
    // message as a run without any screenshot.
    EXPECT_EQ(test::finish(tools.service().capture(appRecipe(0))).failure, "The screen flow finished without a screenshot.");
}

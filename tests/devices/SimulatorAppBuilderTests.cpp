// Building the user's app before a capture: the derived-data key, the argument rules, choosing
// the built app or APK, and whole builds against fake Xcode, Gradle, aapt2 and adb.

#include "devices/SimulatorAppBuilder.hpp"
#include "FakeDeviceTools.hpp"
#include "FakeRecordingDevice.hpp"

#include "devices/AndroidEmulatorCapture.hpp"
#include "devices/ExternalCommandRunner.hpp"
#include "devices/PropertyList.hpp"
#include "model/ProjectTrust.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <signal.h>
#include <unistd.h>

#include <fstream>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The recipe, the expected xcodebuild destination, the derived-data key and the simctl rules all
// use this one id. If one of them used another id, the expected commands would no longer match
// what the builder runs.
constexpr const char* kUDID = "A1B2C3D4-0000-4000-8000-0123456789AB";
// Compared as a whole string for each refused product, so a change to the wording in the builder
// has to be made here too.
constexpr const char* kSchemeFailure =
    "The scheme did not produce one simulator app with bundle ID com.example.shop. Check the project, scheme and app ID.";
constexpr const char* kVariantFailure =
    "The variant did not produce one universal APK for com.example.app. Check module, variant and application ID; "
    "split APKs are not supported.";

// Builds one canned answer for a fake tool: which tool, which arguments, and what it prints. The
// entries of extra are assigned last, so they add keys such as "prefix", "exit" or "create", and
// would replace "stdout" if they named it.
json rule(const std::string& tool, std::vector<std::string> args, const std::string& out = "", json extra = json::object()) {
    json r{{"tool", tool}, {"args", args}, {"stdout", out}};
    for (auto& [key, value] : extra.items()) r[key] = value;
    return r;
}

// Words after "adb shell" pass through the device's shell, so the builder sends them quoted. Rules
// have to use the same quoting, for example 'getprop' 'sys.boot_completed', to equal the real
// argument list.
std::string q(const std::string& a) { return AndroidEmulatorCapture::shellQuote(a); }


// The identifier and the platform are the two values the tests vary. The arrays, the boolean and
// the integer around them make the plist reader handle more than plain strings.
std::string infoPlist(const std::string& identifier, const std::string& platform = "iPhoneSimulator") {
    // The raw string is closed and reopened around each inserted value. The values go in without
    // XML escaping, so a caller must not pass characters such as & or <.
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>)" + identifier + R"(</string>
	<key>CFBundleSupportedPlatforms</key>
	<array>
		<string>)" + platform + R"(</string>
	</array>
	<key>UIRequiredDeviceCapabilities</key>
	<array><string>arm64</string></array>
	<key>LSRequiresIPhoneOS</key>
	<true/>
	<key>CFBundleVersion</key>
	<integer>7</integer>
</dict>
</plist>
)";
}

// One entry of the list that xcodebuild prints for -showBuildSettings -json. TARGET_BUILD_DIR
// joined with FULL_PRODUCT_NAME gives the path of the built app, so a test moves the candidate by
// changing folder or name. WRAPPER_EXTENSION stays "app" even when the name ends in .xctest.
json target(const std::string& identifier, const fs::path& folder, const std::string& name = "Shop.app",
            const std::string& platform = "iphonesimulator") {
    return {{"target", "Shop"},
            {"buildSettings",
             {{"PRODUCT_BUNDLE_IDENTIFIER", identifier},
              {"WRAPPER_EXTENSION", "app"},
              {"PLATFORM_NAME", platform},
              {"TARGET_BUILD_DIR", folder.string()},
              {"FULL_PRODUCT_NAME", name}}}};
}

// The shape of Gradle's output-metadata.json. The application ID and the variant name apply to the
// whole file, while each entry of elements names one output file.
json metadata(const std::string& applicationID, const std::string& variant, json elements) {
    return {{"version", 3}, {"applicationId", applicationID}, {"variantName", variant}, {"elements", elements}};
}

// An empty filters list is what makes an output universal. The file name plays no part, so
// "app-debug.apk" is universal here and can be a split in another test.
json universal(const std::string& file) { return {{"type", "SINGLE"}, {"filters", json::array()}, {"outputFile", file}}; }

// One ABI filter is enough to make the output a split, which is never chosen, even if its file
// exists.
json split(const std::string& file) {
    return {{"filters", json::array({{{"filterType", "ABI"}, {"value", "x86_64"}}})}, {"outputFile", file}};
}

// The recipes of the whole-build tests.
SimulatorCaptureRecipe iosRecipe(const fs::path& project) {
    SimulatorCaptureRecipe recipe;
    recipe.platform = SimulatorCapturePlatform::iOS;
    recipe.deviceID = kUDID;
    recipe.deviceName = "iPhone 16";
    recipe.appBundleID = "com.example.shop";
    // The fields are project, scheme, configuration, module and variant, in that order. An iOS
    // build leaves the last two empty.
    recipe.build = SimulatorAppBuild{project.string(), "Shop", "Debug", "", ""};
    return recipe;
}

// The defaults exercise the harder naming: a nested module, whose colon becomes a folder level,
// and a variant with a capital inside it, of which only the first letter is raised for the task
// name.
SimulatorCaptureRecipe androidRecipe(const fs::path& project, const std::string& module = "feature:home",
                                     const std::string& variant = "freeRelease") {
    SimulatorCaptureRecipe recipe;
    recipe.platform = SimulatorCapturePlatform::android;
    // This names the virtual device, not an adb serial. The serial emulator-5554 has to be found
    // by listing the devices and asking for the emulator's name.
    recipe.deviceID = "android-avd:Pixel_8";
    recipe.deviceName = "Pixel_8";
    recipe.appBundleID = "com.example.app";
    // The scheme and configuration fields stay empty for an Android build. The module and variant
    // take the last two places.
    recipe.build = SimulatorAppBuild{project.string(), "", "", module, variant};
    return recipe;
}

// The adb answers of a running, booted Pixel_8 and the install of an APK.
json runningEmulator(const fs::path& apk) {
    // The answers follow the path from device name to install: the list gives the serial, the
    // serial gives the name (ended with CR LF), and "1" says that booting is complete. The install
    // rule holds the exact APK path, so it stands for that one file.
    return json::array({
        rule("adb", {"devices"}, "List of devices attached\nemulator-5554\tdevice\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\r\nOK\r\n"),
        rule("adb", {"-s", "emulator-5554", "shell", q("getprop"), q("sys.boot_completed")}, "1\n"),
        rule("adb", {"-s", "emulator-5554", "install", "-r", apk.string()}, "Success\n"),
    });
}

// Shared ground for the whole-build tests: fake tools in a temporary root, a consent callback that
// counts and can refuse, and a record of the progress lines. The counters and records are not
// reset between two builds in one test, so a test that builds again clears what it wants to check.
class AppBuilderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Android builds are expected to run with JAVA_HOME set to this folder, so it needs a
        // bin/java before a build starts.
        tools.installFake(tools.jdk() / "bin" / "java");
        permission = [this](const fs::path& project) {
            // Counted before the comparison below, so the first check has number 1. With
            // allowAfter at 1, check 1 passes (1 <= 1) and check 2 is refused (2 <= 1 is false).
            ++permissionChecks;
            asked.push_back(project);
            return allowAfter < 0 || permissionChecks <= allowAfter;
        };
    }

    // Each call makes a new builder over the same fake service and cache folder. The default token
    // is one that no test cancels; the cancellation test passes its own.
    SimulatorAppBuilder builder(CancellationToken token = {}) {
        return SimulatorAppBuilder(tools.service(), cache(), permission, {}, token);
    }
    // The iOS test computes the derived-data folder from this path, so it must be the same folder
    // that the builder is given.
    fs::path cache() const { return tools.serviceCache() / "AppBuilds"; }

    // A Gradle project whose wrapper is the fake tool itself (a copy, so it lies inside the project).
    fs::path androidProject() {
        const fs::path project = tools.root() / "ShopAndroid";
        fs::create_directories(project);
        // Call this once per test: copy_file without options throws if gradlew already exists in
        // the project.
        fs::copy_file(test::sourceDir() / "tests" / "fakes" / "bin" / "fake-tool", project / "gradlew");
        // The builder refuses a wrapper that is not executable, so the owner's execute bit is set
        // here and does not depend on the copied file.
        fs::permissions(project / "gradlew", fs::perms::owner_all);
        return project;
    }

    // Runs a whole build with the progress lines kept.
    test::VoidOutcome build(const SimulatorCaptureRecipe& recipe, CancellationToken token = {}) {
        // The builder is a local variable because the task uses it while running. finishVoid runs
        // the task to its end and returns only the outcome, so nothing refers to the builder after
        // this function returns.
        SimulatorAppBuilder one = builder(token);
        return test::finishVoid(one.buildAndInstall(recipe, [this](const std::string& line) { reports.push_back(line); }));
    }

    test::FakeDeviceTools tools;
    SimulatorAppBuilder::Permission permission;
    // Counts across builds. A test that expects a certain number after a second build has to set
    // it back to 0 first.
    int permissionChecks = 0;
    int allowAfter = -1;  // checks that pass before consent is withdrawn; -1: always
    // The paths as the builder handed them to the callback, in order of asking, so a test can
    // check that consent was asked for the resolved project.
    std::vector<fs::path> asked;
    std::vector<std::string> reports;
};

} // namespace

// Pins the pure functions that turn a build description into a cache key, an xcodebuild command, a
// Gradle task and an outputs folder. No tool runs here, and the paths need not exist.
TEST(AppBuilderRules, KeysArgumentsAndNames) {
    // The derived-data folder: SHA-256 of the canonical project path, a line feed and the device.
    EXPECT_EQ(SimulatorAppBuilder::derivedDataKey("/Users/me/Shop/Shop.xcodeproj", kUDID),
              "d70fe3eef12506d101c894d9eeb2800b8c1493126fe1597ed9f98e180adf85fa");
    // The device is part of the key, so builds of one project for two devices never share a
    // derived-data folder.
    EXPECT_NE(SimulatorAppBuilder::derivedDataKey("/Users/me/Shop/Shop.xcodeproj", "other"),
              SimulatorAppBuilder::derivedDataKey("/Users/me/Shop/Shop.xcodeproj", kUDID));

    const SimulatorAppBuild project{"/w/Shop.xcodeproj", "Shop", "Debug", "", ""};
    const SimulatorAppBuild workspace{"/w/Shop.xcworkspace", "Shop", "Release", "", ""};
    // The vectors are compared position by position, so the order counts as well as the content.
    // The first word is "xcodebuild" and not "xcrun" because the list is passed to xcrun as its
    // arguments.
    const std::vector<std::string> expected{"xcodebuild", "-project", "/w/Shop.xcodeproj", "-scheme", "Shop",
                                            "-configuration", "Debug", "-destination",
                                            std::string("platform=iOS Simulator,id=") + kUDID, "-derivedDataPath",
                                            "/c/key", "CODE_SIGNING_ALLOWED=NO"};
    EXPECT_EQ(SimulatorAppBuilder::xcodebuildArguments(project, "/w/Shop.xcodeproj", kUDID, "/c/key"), expected);
    // Position 1 is the flag that introduces the path. It follows the kind of project: -workspace
    // for an .xcworkspace and -project for an .xcodeproj.
    EXPECT_EQ(SimulatorAppBuilder::xcodebuildArguments(workspace, "/w/Shop.xcworkspace", kUDID, "/c/key")[1], "-workspace");

    // The task is a colon, the module, ":assemble" and the variant with its first letter raised;
    // the rest of the variant keeps its case. For the folder, colons become slashes, so
    // feature:home lies in feature/home. Hyphens, underscores and digits pass through unchanged,
    // and so does a variant that already starts with a capital.
    const struct {
        const char* module;
        const char* variant;
        const char* task;
        const char* outputs;
    } gradle[] = {
        {"app", "debug", ":app:assembleDebug", "/p/app/build/outputs/apk"},
        {"feature:home", "freeRelease", ":feature:home:assembleFreeRelease", "/p/feature/home/build/outputs/apk"},
        {"core-ui_2", "Debug", ":core-ui_2:assembleDebug", "/p/core-ui_2/build/outputs/apk"},
    };
    for (const auto& c : gradle) {
        EXPECT_EQ(SimulatorAppBuilder::gradleTask(c.module, c.variant), c.task);
        EXPECT_EQ(SimulatorAppBuilder::outputsFolder("/p", c.module), fs::path(c.outputs));
    }
}

TEST(AppBuilderRules, ContainmentResolvesLinksAndNeverContainsItself) {
    test::TemporaryFolder folder;
    const fs::path root = folder.path() / "project";
    fs::create_directories(root / "inside");
    fs::create_directories(folder.path() / "outside");
    fs::create_directories(folder.path() / "project-2");
    // The two links point in opposite directions: "escape" lies inside the project but leads out,
    // and "link-in" lies outside but leads in. The answer must follow where a link leads, not
    // where it lies.
    fs::create_symlink(folder.path() / "outside", root / "escape");
    fs::create_symlink(root / "inside", folder.path() / "link-in");
    EXPECT_TRUE(SimulatorAppBuilder::contains(root / "inside", root));
    // The last part, x, does not exist. Containment must still resolve the existing part of the
    // path, since a build output may be asked about before it is there.
    EXPECT_TRUE(SimulatorAppBuilder::contains(root / "inside" / ".." / "inside" / "x", root));
    EXPECT_TRUE(SimulatorAppBuilder::contains(folder.path() / "link-in" / "a.apk", root));
    EXPECT_FALSE(SimulatorAppBuilder::contains(root, root));
    EXPECT_FALSE(SimulatorAppBuilder::contains(root / "escape" / "a.apk", root));
    // "project-2" begins with the text "project", so a plain comparison of string prefixes would
    // wrongly accept it. The paths have to be compared one component at a time.
    EXPECT_FALSE(SimulatorAppBuilder::contains(folder.path() / "project-2" / "a", root));
    EXPECT_FALSE(SimulatorAppBuilder::contains(root / ".." / "outside", root));
}

TEST(AppBuilderRules, TheBuiltSimulatorAppIsTheOneWellFormedCandidate) {
    test::TemporaryFolder folder;
    const fs::path derived = folder.path() / "derived";
    const fs::path products = derived / "Build" / "Products" / "Debug-iphonesimulator";
    // Creates an app folder that holds nothing but an Info.plist, which is all that the selection
    // needs, and returns its path.
    auto app = [&](const fs::path& where, const std::string& plist) {
        fs::create_directories(where);
        test::writeFile(where / "Info.plist", plist);
        return where;
    };
    // All the candidates below exist on disk with a readable plist, so a refusal further down
    // comes from the rule under test and not from a missing file.
    const fs::path good = app(products / "Shop.app", infoPlist("com.example.shop"));
    app(products / "Widget.app", infoPlist("com.example.shop"));
    app(folder.path() / "custom" / "Shop.app", infoPlist("com.example.shop"));
    app(products / "Device.app", infoPlist("com.example.shop", "iPhoneOS"));
    app(products / "Other.app", infoPlist("com.example.other"));
    const std::string id = "com.example.shop";
    // Gives the targets as the text of a JSON array, the form in which iosProduct receives the
    // output of xcodebuild.
    auto settings = [](std::initializer_list<json> targets) { return json(targets).dump(); };

    // The second target has another identifier and an .xctest product, so it does not make the
    // choice ambiguous. The result is the resolved path, hence the canonical form on the expected
    // side.
    EXPECT_EQ(SimulatorAppBuilder::iosProduct(settings({target(id, products), target("com.example.tests", products, "T.xctest")}),
                                              id, derived),
              fs::canonical(good));
    // Each row breaks one rule and keeps the others intact. The slash row joins to the very path
    // of the good Shop.app, so only the form of the name refuses it. The device-build row also
    // points at the good app and fails on PLATFORM_NAME alone, while Device.app has simulator
    // settings and fails on its plist.
    const struct {
        const char* name;
        std::string settings;
    } refused[] = {
        {"two simulator apps with the app id", settings({target(id, products), target(id, products, "Widget.app")})},
        {"none at all", settings({target("com.example.other", products)})},
        {"built outside the derived data", settings({target(id, folder.path() / "custom")})},
        {"a product name with a slash", settings({target(id, products.parent_path(), "Debug-iphonesimulator/Shop.app")})},
        {"a device build", settings({target(id, products, "Shop.app", "iphoneos")})},
        {"an Info.plist without the simulator platform", settings({target(id, products, "Device.app")})},
        {"an Info.plist with another identifier", settings({target(id, products, "Other.app")})},
    };
    for (const auto& c : refused) {
        try {
            SimulatorAppBuilder::iosProduct(c.settings, id, derived);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const SimulatorCaptureFailure& error) {
            // Every refusal carries the same text, so c.name is needed to tell which row went
            // wrong.
            EXPECT_EQ(error.description(), kSchemeFailure) << c.name;
        }
    }
    // Output that is not the settings record is a decoding failure of its own, not the scheme's.
    for (const std::string bad : {"not json", R"([{"target": "x"}])", R"([{"buildSettings": {"A": 1}}])"}) {
        // The three inputs fail at different depths: text that is not JSON, an entry without
        // buildSettings, and a setting whose value is a number where a string belongs.
        try {
            SimulatorAppBuilder::iosProduct(bad, id, derived);
            ADD_FAILURE() << bad << ": accepted";
        } catch (const SimulatorCaptureFailure& error) {
            // Handlers are tried in order, so this one must stay above the general one. A scheme
            // failure then shows up as the wrong kind of error instead of being checked for its
            // text.
            ADD_FAILURE() << bad << ": " << error.description();
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("correct format"), std::string::npos) << error.what();
        }
    }
}

TEST(AppBuilderRules, TheAPKIsTheOneUniversalOutputOfTheVariant) {
    test::TemporaryFolder folder;
    const fs::path outputs = folder.path() / "app" / "build" / "outputs" / "apk";
    // Writes the metadata and, separately, only the files that are listed. An output that the
    // metadata names but the list leaves out is therefore missing on disk, which one case below
    // relies on.
    auto variantFolder = [&](const std::string& name, const json& meta, std::initializer_list<const char*> files) {
        const fs::path where = outputs / name;
        fs::create_directories(where);
        test::writeFile(where / "output-metadata.json", meta.dump());
        // The content is not a real APK. The selection goes by metadata and paths only; the
        // application ID inside the APK is checked later, with aapt2, in a whole build.
        for (const char* file : files) test::writeFile(where / file, "apk");
        return where;
    };
    // Turns both outcomes into one string, a path or "failure: " with the message, so each case is
    // a single comparison. Any other exception escapes and fails the test.
    auto select = [&](const std::string& variant = "freeRelease") {
        try {
            return SimulatorAppBuilder::androidProduct(outputs, variant, "com.example.app").string();
        } catch (const SimulatorCaptureFailure& error) {
            return "failure: " + error.description();
        }
    };

    // Missing outputs, then the one universal APK of a variant named in another case.
    EXPECT_EQ(select(), "failure: Gradle did not create APK output metadata.");
    // The folder free/release is two levels deep, so the search has to descend. The file says
    // "FreeRelease" while "freeRelease" is asked for, so variant names match without regard to
    // case. The split comes first in the list and must be skipped, not taken as the first hit.
    const fs::path release = variantFolder("free/release", metadata("com.example.app", "FreeRelease",
                                                                     {split("app-x86.apk"), universal("app-universal.apk")}),
                                           {"app-x86.apk", "app-universal.apk"});
    variantFolder("debug", metadata("com.example.app", "debug", {universal("app-debug.apk")}), {"app-debug.apk"});
    // The right variant but another application ID. Together with the debug folder, this shows
    // that both values have to match.
    variantFolder("other-app", metadata("com.example.other", "freeRelease", {universal("o.apk")}), {"o.apk"});
    // Hidden folders are not looked into.
    variantFolder(".cache", metadata("com.example.app", "freeRelease", {universal("hidden.apk")}), {"hidden.apk"});
    EXPECT_EQ(select(), fs::canonical(release / "app-universal.apk").string());

    // A second universal APK for the variant, an .aab and a missing file.
    const fs::path extra = variantFolder("more", metadata("com.example.app", "freerelease",
                                                          {universal("bundle.aab"), universal("missing.apk")}),
                                         {"bundle.aab"});
    // bundle.aab exists but has the wrong extension, and missing.apk has the right extension but
    // no file. Neither counts as a second match.
    EXPECT_EQ(select(), fs::canonical(release / "app-universal.apk").string()) << "the .aab and the missing file are passed over";
    test::writeFile(extra / "output-metadata.json",
                    metadata("com.example.app", "freeRelease", {universal("second.apk")}).dump());
    test::writeFile(extra / "second.apk", "apk");
    // Two universal APKs now fit. The selection refuses instead of picking one, since the order in
    // which folders are read should not decide what gets installed.
    EXPECT_EQ(select(), std::string("failure: ") + kVariantFailure);
    // Leaves a single match for freeRelease again, which the later cases build on.
    fs::remove_all(extra);

    // Only split APKs.
    EXPECT_EQ(select("debug"), fs::canonical(outputs / "debug" / "app-debug.apk").string());
    // Only the metadata changes; app-debug.apk is still on disk. The filter alone turns the
    // accepted output of the line before into a refused one.
    test::writeFile(outputs / "debug" / "output-metadata.json",
                    metadata("com.example.app", "debug", {split("app-debug.apk")}).dump());
    EXPECT_EQ(select("debug"), std::string("failure: ") + kVariantFailure);

    // An output file that leads out of the outputs folder is passed over.
    test::writeFile(folder.path() / "evil.apk", "apk");
    // Five steps up from apk/debug pass apk, outputs, build and app and end in the temporary
    // folder, where evil.apk really exists. The refusal is therefore due to its place, not to a
    // missing file.
    test::writeFile(outputs / "debug" / "output-metadata.json",
                    metadata("com.example.app", "debug", {universal("../../../../../evil.apk")}).dump());
    EXPECT_EQ(select("debug"), std::string("failure: ") + kVariantFailure);

    // A metadata file that is too large, one linked from outside, and the 101st file.
    const std::string invalid = "failure: Invalid Android build output metadata.";
    fs::create_directories(outputs / "big");
    // One byte over the limit. Such a file fails the whole selection even though a valid match
    // lies in another folder; it is not skipped.
    test::writeFile(outputs / "big" / "output-metadata.json",
                    std::string(SimulatorAppBuilder::maxMetadataBytes + 1, ' '));
    EXPECT_EQ(select(), invalid);
    fs::remove_all(outputs / "big");
    fs::create_directories(outputs / "linked");
    test::writeFile(folder.path() / "outside.json", metadata("com.example.app", "x", json::array()).dump());
    // The linked file is well-formed and small, so only its place outside the outputs folder can
    // make it invalid.
    fs::create_symlink(folder.path() / "outside.json", outputs / "linked" / "output-metadata.json");
    EXPECT_EQ(select(), invalid);
    fs::remove_all(outputs / "linked");
    // Three files so far (release, debug, another app's); 97 more make 100.
    for (int i = 0; i < 97; ++i) {
        // The variant "none" with no elements can never match, so these files add to the count and
        // nothing else.
        variantFolder("many/" + std::to_string(i), metadata("com.example.app", "none", json::array()), {});
    }
    EXPECT_EQ(select(), fs::canonical(release / "app-universal.apk").string()) << "100 files are still read";
    variantFolder("many/97", metadata("com.example.app", "none", json::array()), {});
    EXPECT_EQ(select(), invalid) << "the 101st file fails even after a match";
}

// Follows a whole iOS build through the fake xcrun: build, read the build settings, start the
// simulator, install. The app comes into being only when the build rule runs, so later steps
// depend on the earlier ones as they do with real tools.
TEST_F(AppBuilderTest, AnIOSBuildBuildsQueriesStartsAndInstallsInOrder) {
    const fs::path project = tools.root() / "Shop" / "Shop.xcodeproj";
    fs::create_directories(project);
    const std::string canonical = ProjectTrust::canonicalPath(project);
    // Computed from the resolved path and the device, as the builder does it. With the unresolved
    // path the key would differ wherever the temporary folder lies behind a link, and the rules
    // would not match.
    const fs::path derived = cache() / SimulatorAppBuilder::derivedDataKey(canonical, kUDID);
    const fs::path products = derived / "Build" / "Products" / "Debug-iphonesimulator";
    test::writeFile(tools.root() / "Info.plist", infoPlist("com.example.shop"));
    // The build and the settings query share these arguments, including the derived-data path. The
    // query thus reports the folder into which the build wrote; only the tail differs.
    auto base = SimulatorAppBuilder::xcodebuildArguments(*iosRecipe(project).build, canonical, kUDID, derived);
    auto with = [&](std::initializer_list<std::string> tail) {
        auto all = base;
        all.insert(all.end(), tail);
        return all;
    };
    const json settings = json::array({target("com.example.shop", products)});
    // The build rule puts the Info.plist under the folder given after -derivedDataPath. The
    // simulator is already listed as booted. The install rule matches by prefix, and the exact app
    // path is checked on the command line at the end.
    tools.setRules(json::array({
        rule("xcrun", with({"-quiet", "build"}), "** BUILD SUCCEEDED **\n",
             {{"create", {"file:" + (tools.root() / "Info.plist").string() + "=>after:-derivedDataPath/" +
                          "Build/Products/Debug-iphonesimulator/Shop.app/Info.plist"}}}),
        rule("xcrun", with({"-showBuildSettings", "-json"}), settings.dump()),
        rule("xcrun", {"simctl", "list", "devices", "available", "-j"},
             json{{"devices",
                   {{"com.apple.CoreSimulator.SimRuntime.iOS-18-0",
                     {{{"udid", kUDID}, {"name", "iPhone 16"}, {"state", "Booted"}, {"isAvailable", true}}}}}}}
                 .dump()),
        rule("xcrun", {"simctl", "bootstatus", kUDID, "-b"}),
        rule("xcrun", {"simctl", "install", kUDID}, "", {{"prefix", true}}),
    }));

    const auto outcome = build(iosRecipe(project));
    EXPECT_EQ(outcome.failure, "");
    const auto lines = tools.commandLines();
    ASSERT_GE(lines.size(), 4u);
    // rfind with position 0 tests whether the line starts with the text.
    EXPECT_EQ(lines.front().rfind("xcrun xcodebuild -project " + canonical + " -scheme Shop", 0), 0u) << lines.front();
    EXPECT_NE(lines.front().find("-quiet build"), std::string::npos);
    EXPECT_NE(lines[1].find("-showBuildSettings -json"), std::string::npos);
    EXPECT_EQ(lines.back(), "xcrun simctl install " + std::string(kUDID) + " " + fs::canonical(products / "Shop.app").string());
    // The middle dot and the ellipsis are part of the text shown to the user, and the list must
    // match in full, so an extra or missing progress line fails too.
    EXPECT_EQ(reports, (std::vector<std::string>{"Building iOS \u00b7 Shop \u00b7 Debug\u2026", "Starting iPhone 16\u2026",
                                                 "Installing com.example.shop (keeping app data)\u2026"}));
    // Consent was asked with the resolved project, before the build and between the steps.
    EXPECT_EQ(permissionChecks, 4);
    // The callback gets the resolved path, so a consent given for a project does not depend on the
    // spelling through which it was reached.
    EXPECT_EQ(asked.front(), fs::canonical(project));
}

TEST_F(AppBuilderTest, WithdrawnConsentOrAMovedProjectStopsBeforeAnythingIsInstalled) {
    const fs::path project = tools.root() / "Shop" / "Shop.xcodeproj";
    fs::create_directories(project);
    // Matches every xcodebuild call. A settings query made after consent is withdrawn would thus
    // get an answer and appear in the log, where the count of one would catch it.
    tools.setRules(json::array({rule("xcrun", {"xcodebuild"}, "", {{"prefix", true}})}));

    // Consent withdrawn while the build runs: the build finishes, nothing else runs.
    allowAfter = 1;
    auto outcome = build(iosRecipe(project));
    EXPECT_EQ(outcome.failure,
              "Local builds are not allowed for this project. Choose / authorize it in Simulator Capture settings. The "
              "old screenshot was kept.");
    // The single line is the build itself. The second consent check is refused before the settings
    // query, so no simctl command follows either.
    ASSERT_EQ(tools.commandLines().size(), 1u);
    EXPECT_NE(tools.commandLines().front().find("-quiet build"), std::string::npos);

    // A project moved away: the first check fails and nothing runs.
    tools.clearLog();
    // Consent is given again, so the missing folder is the only thing left that can stop this
    // build.
    allowAfter = -1;
    fs::remove_all(project);
    // The first build left its progress lines here; without this the check for an empty list would
    // fail on them.
    reports.clear();
    outcome = build(iosRecipe(project));
    EXPECT_EQ(outcome.failure,
              "The saved source project is unavailable. Choose its new location in Simulator Capture settings.");
    EXPECT_TRUE(tools.commandLines().empty());
    EXPECT_TRUE(reports.empty());

    // A recipe without a build section runs, reports and checks nothing.
    SimulatorCaptureRecipe plain = iosRecipe(project);
    // The project folder is still gone at this point, so the recipe succeeds only if the builder
    // leaves the project alone when there is no build section.
    plain.build.reset();
    permissionChecks = 0;
    outcome = build(plain);
    EXPECT_EQ(outcome.failure, "");
    EXPECT_EQ(permissionChecks, 0);
    EXPECT_TRUE(tools.commandLines().empty());
}

TEST_F(AppBuilderTest, AnAndroidBuildRunsTheWrapperChecksTheAPKAndInstallsKeepingData) {
    const fs::path project = androidProject();
    const std::string canonical = ProjectTrust::canonicalPath(project);
    const fs::path outputs = project / "feature" / "home" / "build" / "outputs" / "apk" / "free" / "release";
    test::writeFile(tools.root() / "meta.json",
                    metadata("com.example.app", "FreeRelease", {universal("home-free-release.apk")}).dump());
    test::writeFile(tools.root() / "app.apk", "apk");
    // The expected path starts from the resolved project, because the same path appears word for
    // word in the aapt2 and adb commands.
    const fs::path apk = fs::canonical(project) / "feature/home/build/outputs/apk/free/release/home-free-release.apk";
    // The fake wrapper takes the folder given after -p as the base, so the copied files land
    // inside the project as Gradle's outputs would.
    const std::string metaTarget = "after:-p/feature/home/build/outputs/apk/free/release/";
    json rules = json::array({
        rule("gradlew", {"-p", canonical, "--no-daemon", "--console=plain", ":feature:home:assembleFreeRelease"},
             "BUILD SUCCESSFUL\n",
             {{"create",
               {"file:" + (tools.root() / "meta.json").string() + "=>" + metaTarget + "output-metadata.json",
                "file:" + (tools.root() / "app.apk").string() + "=>" + metaTarget + "home-free-release.apk"}}}),
        rule("aapt2", {"dump", "badging", apk.string()},
             "package: name='com.example.app' versionCode='3' versionName='1.2'\nsdkVersion:'24'\n"),
    });
    // Appended after the build rules, so the aapt2 rule keeps index 1, which the check at the end
    // of the test uses.
    for (const auto& r : runningEmulator(apk)) rules.push_back(r);
    tools.setRules(rules);
    // An older build-tools entry is passed over for the newest; one without aapt2 does not count.
    tools.installFake(tools.sdk() / "build-tools" / "9.0.0" / "aapt2");
    fs::create_directories(tools.sdk() / "build-tools" / "36.0.0");

    const auto outcome = build(androidRecipe(project));
    EXPECT_EQ(outcome.failure, "");
    const auto calls = tools.calls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0].tool, "gradlew");
    // The wrapper runs in the project folder, as well as being told the folder with -p.
    EXPECT_EQ(calls[0].cwd, fs::canonical(project).string());
    EXPECT_EQ(calls[0].env.at("JAVA_HOME"), tools.jdk().string());
    EXPECT_EQ(calls[0].env.at("ANDROID_HOME"), tools.sdk().string());
    EXPECT_EQ(calls[0].env.at("ANDROID_SDK_ROOT"), tools.sdk().string());
    // The build has a process group of its own, so a signal sent to that group reaches the
    // processes in it without hitting the test program.
    EXPECT_NE(calls[0].pgid, ::getpgrp());
    const auto lines = tools.commandLines();
    // aapt2 comes directly after the wrapper and before any adb call: the APK's identity is
    // settled before the emulator is touched.
    EXPECT_EQ(lines[1], "aapt2 dump badging " + apk.string());
    // The -r option replaces an installed app and keeps its data, which is what the progress line
    // promises.
    EXPECT_EQ(lines.back(), "adb -s emulator-5554 install -r " + apk.string());
    EXPECT_EQ(reports, (std::vector<std::string>{"Building Android \u00b7 feature:home \u00b7 FreeRelease\u2026",
                                                 "Starting Pixel_8\u2026",
                                                 "Installing com.example.app (keeping app data)\u2026"}));
    bool usedNewest = false;
    for (const auto& call : calls) usedNewest = usedNewest || (call.tool == "aapt2" && call.rule == 1);
    EXPECT_TRUE(usedNewest);
}

TEST_F(AppBuilderTest, AnAPKOfAnotherAppOrAFailedBuildInstallsNothing) {
    const fs::path project = androidProject();
    const std::string canonical = ProjectTrust::canonicalPath(project);
    const std::string task = ":app:assembleDebug";
    test::writeFile(tools.root() / "meta.json", metadata("com.example.app", "debug", {universal("app-debug.apk")}).dump());
    test::writeFile(tools.root() / "app.apk", "apk");
    const std::string metaTarget = "after:-p/app/build/outputs/apk/debug/";
    const fs::path apk = fs::canonical(project) / "app/build/outputs/apk/debug/app-debug.apk";
    json rules = json::array({
        rule("gradlew", {"-p", canonical, "--no-daemon", "--console=plain", task}, "",
             {{"create",
               {"file:" + (tools.root() / "meta.json").string() + "=>" + metaTarget + "output-metadata.json",
                "file:" + (tools.root() / "app.apk").string() + "=>" + metaTarget + "app-debug.apk"}}}),
        // The id followed by ".debug" is another app: the quote after the id is part of the test.
        rule("aapt2", {"dump", "badging", apk.string()}, "package: name='com.example.app.debug' versionCode='3'\n"),
    });
    // The emulator and the install would both answer with success, so a missing install in the log
    // means that the builder stopped on its own.
    for (const auto& r : runningEmulator(apk)) rules.push_back(r);
    tools.setRules(rules);
    auto outcome = build(androidRecipe(project, "app", "debug"));
    EXPECT_EQ(outcome.failure, "The APK application ID does not match the saved recipe. Nothing was installed.");
    // Looks for the word anywhere in each command, so an install in whatever form would be caught.
    for (const auto& line : tools.commandLines()) EXPECT_EQ(line.find("install"), std::string::npos) << line;

    // A failing build: the end of its long log, with the runner's text; nothing after it runs.
    tools.clearLog();
    std::string log;
    // 20000 lines come to about 609,000 bytes. The failure text may keep 2000 characters, so only
    // about the last 60 of them can survive.
    for (int i = 0; i < 20000; ++i) log += "> Task :app:compile line " + std::to_string(i) + "\n";
    test::writeFile(tools.root() / "gradle.log", log);
    tools.setRules(json::array({rule("gradlew", {"-p", canonical, "--no-daemon", "--console=plain", task}, "",
                                     {{"stdoutFile", (tools.root() / "gradle.log").string()},
                                      {"stderr", "FAILURE: Build failed with an exception.\n"},
                                      {"exit", 1}})}));
    outcome = build(androidRecipe(project, "app", "debug"));
    ASSERT_EQ(outcome.failure.rfind("Simulator operation failed.\n\n", 0), 0u) << outcome.failure.substr(0, 200);
    // Standard error follows standard output with nothing in between. The tail has to reach to the
    // very end, where the actual cause stands.
    EXPECT_NE(outcome.failure.find("line 19999\nFAILURE: Build failed with an exception.\n"), std::string::npos);
    EXPECT_EQ(outcome.failure.find("line 1\n"), std::string::npos);
    EXPECT_LE(outcome.failure.size(), std::string("Simulator operation failed.\n\n").size() + 2000);
    EXPECT_EQ(tools.commandLines().size(), 1u);

    // No wrapper, or no Java: refused before anything runs.
    tools.clearLog();
    fs::remove(project / "gradlew");
    // The link leads to an executable file, so the refusal comes from its target lying outside the
    // project and not from a missing permission.
    fs::create_symlink(test::sourceDir() / "tests" / "fakes" / "bin" / "fake-tool", project / "gradlew");
    outcome = build(androidRecipe(project, "app", "debug"));
    EXPECT_EQ(outcome.failure, "Choose the Android project folder containing an executable gradlew.")
        << "a wrapper that leads out of the project";
    fs::remove(project / "gradlew");
    fs::copy_file(test::sourceDir() / "tests" / "fakes" / "bin" / "fake-tool", project / "gradlew");
    // Now the wrapper is a regular file inside the project but lacks the execute bit. It is
    // refused with the same text as the link.
    fs::permissions(project / "gradlew", fs::perms::owner_read | fs::perms::owner_write);
    outcome = build(androidRecipe(project, "app", "debug"));
    EXPECT_EQ(outcome.failure, "Choose the Android project folder containing an executable gradlew.");
    EXPECT_TRUE(tools.commandLines().empty());
}

// Cancels while the wrapper is known to be running, then checks both the outcome and the operating
// system's view of the process.
TEST_F(AppBuilderTest, ACancelledBuildLeavesNoProcessBehind) {
    const fs::path project = androidProject();
    const fs::path pidFile = tools.root() / "gradle.pid";
    tools.setRules(json::array({rule("gradlew", {"-p"}, "", {{"prefix", true}, {"sleep", 60}, {"pidFile", pidFile.string()}})}));
    CancellationSource source;
    // Has to stay alive until the outcome is done, because startVoid returns while the task is
    // still running.
    SimulatorAppBuilder one = builder(source.token());
    auto outcome = test::startVoid(one.buildAndInstall(androidRecipe(project, "app", "debug"), {}));
    // A file can exist before its content is written, so the size is checked too; stoi would throw
    // on an empty file. Waiting here also makes sure that the cancellation meets a started
    // process.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; }, 60s));
    const pid_t pid = std::stoi(test::readFile(pidFile));
    source.cancel();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, 60s));
    // A cancellation is reported as such and not as a failed build.
    EXPECT_TRUE(outcome->cancelled) << outcome->failure;
    // Signal 0 delivers nothing and only asks whether the process exists. An ended process still
    // counts until its parent has collected it, so the check is repeated for a while instead of
    // made once.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return ::kill(pid, 0) != 0; }, 30s)) << "the build's process is gone";
    EXPECT_EQ(tools.commandLines().size(), 1u);
}

TEST_F(AppBuilderTest, ACaptureThatNeedsABuildBuildsInstallsThenCapturesAndABatchBuildsOnce) {
    // The real builder behind the capture service, a prebuilt runner and a booted emulator.
    const fs::path project = androidProject();
    const std::string canonical = ProjectTrust::canonicalPath(project);
    test::writeFile(tools.root() / "meta.json", metadata("com.example.app", "debug", {universal("app-debug.apk")}).dump());
    test::writeFile(tools.root() / "app.apk", "apk");
    const std::string metaTarget = "after:-p/app/build/outputs/apk/debug/";
    const fs::path apk = fs::canonical(project) / "app/build/outputs/apk/debug/app-debug.apk";
    test::prebuildAndroidRunner(tools);
    // Quotes each word by itself, so the logged command reads shell 'am' 'instrument', which is
    // also the prefix searched for below.
    auto shell = [](std::vector<std::string> command) {
        std::vector<std::string> all{"-s", "emulator-5554", "shell"};
        for (const auto& c : command) all.push_back(q(c));
        return all;
    };
    // Commands whose later arguments vary match by prefix. The install rule accepts any APK, so
    // the order check below looks for the app's own path to tell its install from others.
    json rules = json::array({
        rule("gradlew", {"-p", canonical, "--no-daemon", "--console=plain", ":app:assembleDebug"}, "",
             {{"create",
               {"file:" + (tools.root() / "meta.json").string() + "=>" + metaTarget + "output-metadata.json",
                "file:" + (tools.root() / "app.apk").string() + "=>" + metaTarget + "app-debug.apk"}}}),
        rule("aapt2", {"dump", "badging", apk.string()}, "package: name='com.example.app' versionCode='3'\n"),
        rule("adb", {"devices"}, "List of devices attached\nemulator-5554\tdevice\n"),
        rule("adb", {"-s", "emulator-5554", "emu", "avd", "name"}, "Pixel_8\r\nOK\r\n"),
        rule("adb", shell({"getprop", "sys.boot_completed"}), "1\n"),
        rule("adb", shell({"cmd", "package", "query-activities"}), "com.example.app/.MainActivity\n", {{"prefix", true}}),
        rule("adb", {"-s", "emulator-5554", "install", "-r"}, "Success\n", {{"prefix", true}}),
        rule("adb", shell({"cmd", "package", "resolve-activity"}), "priority=0\ncom.example.app/.MainActivity\n",
             {{"prefix", true}}),
        rule("adb", shell({"am", "start"}), "Status: ok\n", {{"prefix", true}}),
        rule("adb", shell({"am", "instrument"}), "INSTRUMENTATION_RESULT: vtResult=ok\nINSTRUMENTATION_CODE: -1\n",
             {{"prefix", true}}),
        rule("adb", shell({"dumpsys", "window", "windows"}), "Window #0 Window{1}:\n isVisible=true\n"),
        rule("adb", {"-s", "emulator-5554", "exec-out", "run-as", "app.morvaine.vantora.capture", "cat"}, "",
             {{"prefix", true}, {"stdoutFile", tools.png(5, 4).string()}}),
        rule("adb", shell({"am", "force-stop"}), "", {{"prefix", true}}),
        rule("adb", shell({"run-as", "app.morvaine.vantora.capture", "rm", "-f"}), "", {{"prefix", true}}),
    });
    tools.setRules(rules);
    SimulatorCaptureRecipe recipe = androidRecipe(project, "app", "debug");
    recipe.steps.push_back({SimulatorCaptureStep::Action::tap, "Cart"});

    // Held by shared pointers that the lambdas copy, so the vectors live as long as any callback
    // that may still write to them.
    auto sizes = std::make_shared<std::vector<int>>();
    auto progress = std::make_shared<std::vector<std::string>>();
    auto outcome = test::finishVoid(tools.service().withCaptureSession(
        [&, sizes, progress](SimulatorCapture::CaptureFunction capture) -> Task<void> {
            // Both captures run inside one session with the same recipe, which is the condition
            // for the second to use the first one's build.
            for (int i = 0; i < 2; ++i) {
                auto one = capture(recipe, [progress](const std::string& text) { progress->push_back(text); });
                const SimulatorCapturedImage image = co_await std::move(one);
                sizes->push_back(image.width());
            }
        }), 150s);
    EXPECT_EQ(outcome.failure, "");
    // The fake screenshot is 5 wide and 4 high, so two fives mean that both captures returned that
    // image.
    EXPECT_EQ(*sizes, (std::vector<int>{5, 5}));
    const auto lines = tools.commandLines();
    // Gives the index of the first command that starts with the prefix, or -1 if there is none.
    auto at = [&](const std::string& prefix) {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (lines[i].rfind(prefix, 0) == 0) return static_cast<long>(i);
        }
        return -1L;
    };
    const long gradle = at("gradlew "), badging = at("aapt2 dump badging"),
               install = at("adb -s emulator-5554 install -r " + apk.string()),
               instrument = at("adb -s emulator-5554 shell 'am' 'instrument'");
    // Checking the first index is enough. The others must each be larger than the one before, so a
    // missing command, with index -1, fails the comparison with its predecessor.
    ASSERT_GE(gradle, 0);
    EXPECT_LT(gradle, badging);
    EXPECT_LT(badging, install);
    EXPECT_LT(install, instrument) << "build, install, then capture";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("gradlew ", 0) == 0; }), 1)
        << "the batch's second capture reuses the build";
    // Once, because only the second capture finds the build ready; the first one made it.
    EXPECT_EQ(std::count(progress->begin(), progress->end(), "Using the app built and installed for this batch\u2026"), 1);
}

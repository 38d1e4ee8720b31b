/*
 * Checks the rules for simulator capture recipes, for the test states and app builds they can
 * hold, and for their JSON form. Most tests start from a valid sample, change one thing and
 * compare the message of the thrown failure with the expected text, where an empty text means that
 * validation passed. Since only one failure is reported, some cases break two rules to fix which
 * is checked first. Other tests follow a recipe through placeholder expansion, through JSON and
 * back, and through the workspace store.
 */
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/WorkspaceStore.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace vantora;
using Action = SimulatorCaptureStep::Action;
using Platform = SimulatorCapturePlatform;

namespace {

// One message covers several rules. This one stands for a wrong device ID, a malformed app ID and
// too many steps alike, so a case pins down its rule by the input it changes and not by the text.
constexpr const char* deviceText = "Choose a simulator and an installed app. A flow can contain up to 30 steps.";
constexpr const char* stepText = "Enter a label or accessibility identifier for each Tap / Wait step, and text for Type text.";
constexpr const char* noAppText = "Choose an app to launch or run screen actions.";
constexpr const char* deeplinkText = "Enter an app deeplink such as myapp://screen.";
constexpr const char* stateText =
    "Name the test state, choose a ready label / identifier, and use up to 32 test data values and 30 preparation actions.";
constexpr const char* preparationText = "Complete each preparation action.";
constexpr const char* unknownText = "Unknown test-state placeholder. Use {{account}} or {{data.key}}.";
constexpr const char* unclosedText = "Unclosed test-state placeholder.";
constexpr const char* uuid = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";

// The message of the failure `check` throws; "" when it passes.
std::string failureOf(const std::function<void()>& check) {
    try {
        check();
    } catch (const SimulatorCaptureFailure& failure) {
        EXPECT_STREQ(SimulatorCaptureFailure::domain, "Vantora.SimulatorCapture");
        EXPECT_EQ(SimulatorCaptureFailure::code, 1);
        return failure.description();
    }
    return "";
}

// The valid starting point for the iOS cases. It has no steps, deeplink, build or test state, so a
// case that adds one of these tests just that part.
SimulatorCaptureRecipe iosRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = uuid;
    recipe.deviceName = "iPhone 15";
    recipe.appBundleID = "com.example.app";
    return recipe;
}

// The platform and the device ID have to change together, because the form of the ID is checked
// against the platform: a UUID for iOS, an emulator serial or "android-avd:" name for Android.
SimulatorCaptureRecipe androidRecipe() {
    SimulatorCaptureRecipe recipe = iosRecipe();
    recipe.platform = Platform::android;
    recipe.deviceID = "emulator-5554";
    return recipe;
}

// A valid test state whose account and two data entries serve as the source for the placeholder
// tests, for example {{data.city}} giving "Lisbon".
SimulatorTestState validState() {
    SimulatorTestState state;
    state.name = "Checkout as Ana";
    state.account = "ana@example.com";
    state.data = {{"card", "4242"}, {"city", "Lisbon"}};
    state.readySelector = "cart.ready";
    return state;
}

// The values are given by position: project path, scheme, configuration, Android module, Android
// variant. An iOS build leaves the last two empty. The path does not have to exist for validation.
SimulatorAppBuild iosBuild() { return {"/Users/me/App.xcodeproj", "App", "Debug", "", ""}; }

} // namespace

// The order of the checks is part of what is tested. A relative build path is reported before the
// bad device ID "x", and so is a blank state name. With both a state and a build but no app ID,
// the message about the state wins over the one about the build.
TEST(SimulatorCaptureRecipe, ValidationReportsTheFirstBrokenRule) {
    struct Case {
        const char* name;
        std::function<void(SimulatorCaptureRecipe&)> change;
        std::string expected;
    };
    // Declared before the table because several cases capture it by reference and run only in the
    // loop further down.
    const std::string big4096(4096, 'x');
    const std::vector<Case> cases = {
        {"a plain iOS recipe", [](auto&) {}, ""},
        {"upper- and lower-case UUID", [](auto& r) { r.deviceID = "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"; }, ""},
        {"iOS with an emulator serial", [](auto& r) { r.deviceID = "emulator-5554"; }, deviceText},
        {"iOS UUID without dashes", [](auto& r) { r.deviceID = "0A1B2C3D4E5F60718293A4B5C6D7E8F9"; }, deviceText},
        {"Android with a UUID", [](auto& r) { r = androidRecipe(); r.deviceID = uuid; }, deviceText},
        {"Android avd name", [](auto& r) { r = androidRecipe(); r.deviceID = "android-avd:Pixel_8_API_35"; }, ""},
        {"Android serial", [](auto& r) { r = androidRecipe(); }, ""},
        {"Android avd without a name", [](auto& r) { r = androidRecipe(); r.deviceID = "android-avd:"; }, deviceText},
        {"Android serial with letters", [](auto& r) { r = androidRecipe(); r.deviceID = "emulator-55a"; }, deviceText},
        {"30 steps", [](auto& r) { r.steps.assign(30, {Action::swipeUp, ""}); }, ""},
        {"31 steps", [](auto& r) { r.steps.assign(31, {Action::swipeUp, ""}); }, deviceText},
        {"app id of 255 bytes", [](auto& r) { r.appBundleID = "com." + std::string(251, 'a'); }, ""},
        {"app id of 256 bytes", [](auto& r) { r.appBundleID = "com." + std::string(252, 'a'); }, deviceText},
        {"com.example on iOS", [](auto& r) { r.appBundleID = "com.example"; }, ""},
        {"com.example on Android", [](auto& r) { r = androidRecipe(); r.appBundleID = "com.example"; }, ""},
        {"one part on iOS", [](auto& r) { r.appBundleID = "example"; }, deviceText},
        {"one part on Android", [](auto& r) { r = androidRecipe(); r.appBundleID = "example"; }, deviceText},
        {"digit first on iOS", [](auto& r) { r.appBundleID = "com.1example"; }, ""},
        {"digit first on Android", [](auto& r) { r = androidRecipe(); r.appBundleID = "com.1example"; }, deviceText},
        {"hyphen first on iOS", [](auto& r) { r.appBundleID = "-com.example"; }, deviceText},
        {"hyphen first on Android", [](auto& r) { r = androidRecipe(); r.appBundleID = "-com.example"; }, deviceText},
        {"empty part", [](auto& r) { r.appBundleID = "com..example"; }, deviceText},
        {"blank tap", [](auto& r) { r.steps = {{Action::tap, "  \n"}}; }, stepText},
        {"blank wait (no-break space)", [](auto& r) { r.steps = {{Action::wait, "\u00A0"}}; }, stepText},
        {"empty swipe", [](auto& r) { r.steps = {{Action::swipeDown, ""}}; }, ""},
        {"type of 4096 bytes", [&](auto& r) { r.steps = {{Action::type, big4096}}; }, ""},
        {"type of 4097 bytes", [&](auto& r) { r.steps = {{Action::type, big4096 + "x"}}; }, stepText},
        {"swipe of 4097 bytes", [&](auto& r) { r.steps = {{Action::swipeUp, big4096 + "x"}}; }, stepText},
        {"plain screenshot", [](auto& r) { r.appBundleID = ""; }, ""},
        {"screenshot with an empty deeplink", [](auto& r) { r.appBundleID = ""; r.deeplink = ""; }, noAppText},
        {"screenshot with a restart", [](auto& r) { r.appBundleID = ""; r.restartApp = true; }, noAppText},
        {"screenshot with a step", [](auto& r) { r.appBundleID = ""; r.steps = {{Action::swipeUp, ""}}; }, noAppText},
        {"deeplink myapp://screen", [](auto& r) { r.deeplink = "myapp://screen"; }, ""},
        {"deeplink https", [](auto& r) { r.deeplink = "https://example.com/a"; }, ""},
        {"deeplink JavaScript", [](auto& r) { r.deeplink = "JavaScript:alert(1)"; }, deeplinkText},
        {"deeplink javascript", [](auto& r) { r.deeplink = "javascript:alert(1)"; }, deeplinkText},
        {"deeplink DATA", [](auto& r) { r.deeplink = "DATA:text/plain,hi"; }, deeplinkText},
        {"deeplink file", [](auto& r) { r.deeplink = "File:///etc/passwd"; }, deeplinkText},
        {"deeplink without a scheme", [](auto& r) { r.deeplink = "screen"; }, deeplinkText},
        {"deeplink of 4097 bytes", [](auto& r) { r.deeplink = "myapp://" + std::string(4089, 'a'); }, deeplinkText},
        {"deeplink of 4096 bytes", [](auto& r) { r.deeplink = "myapp://" + std::string(4088, 'a'); }, ""},
        {"build with an empty app id", [](auto& r) { r.build = iosBuild(); r.appBundleID = ""; },
         "Enter the bundle / application ID of the app to build."},
        {"broken build first", [](auto& r) { r.build = iosBuild(); r.build->projectPath = "App.xcodeproj"; r.deviceID = "x"; },
         "Choose an absolute local project path."},
        {"state and build with an empty app id",
         [](auto& r) { r.build = iosBuild(); r.testState = validState(); r.appBundleID = ""; },
         "Choose an app for test-state preparation."},
        {"broken state before the device", [](auto& r) { r.testState = validState(); r.testState->name = " "; r.deviceID = "x"; },
         stateText},
        {"Android launch argument", [](auto& r) { r = androidRecipe(); r.testState = validState(); r.testState->launchArguments = {"-a"}; },
         "Launch arguments are available for iOS; Android receives test context as intent extras."},
        {"iOS launch argument", [](auto& r) { r.testState = validState(); r.testState->launchArguments = {"-a"}; }, ""},
    };
    for (const auto& c : cases) {
        // Starts each case from a new recipe, so a change made by one case cannot leak into the
        // next.
        SimulatorCaptureRecipe recipe = iosRecipe();
        c.change(recipe);
        EXPECT_EQ(failureOf([&] { recipe.validate(); }), c.expected) << c.name;
    }
}

TEST(SimulatorCaptureRecipe, WithATestStateTheWholeRecipeMustFitIn64KiB) {
    // Pad the recipe through a data value until its compact JSON is exactly the limit.
    SimulatorCaptureRecipe recipe = iosRecipe();
    recipe.testState = validState();
    // Emptied before measuring, so that base is the size of everything except the name. Each "n"
    // then adds exactly one byte, and 65536 minus base letters bring the recipe to the limit.
    recipe.deviceName = "";
    // Measures with slashes escaped, the same form the limit is checked in. With plain slashes the
    // padding would come out a few bytes wrong for a recipe that contains them.
    auto size = [&] { return recipe.jsonValue()->write(JSONWriteOptions::compactEscapingSlashes())->size(); };
    const std::size_t base = size();
    recipe.deviceName = std::string(65536 - base, 'n');
    ASSERT_EQ(size(), 65536u);
    EXPECT_EQ(failureOf([&] { recipe.validate(); }), "");
    recipe.deviceName += "n";
    EXPECT_EQ(failureOf([&] { recipe.validate(); }), "The complete test recipe must fit within 64 KiB.");
    // Slashes count escaped: one "/" is two bytes.
    recipe.deviceName.resize(recipe.deviceName.size() - 2);
    // The recipe stood at 65537 bytes. Removing two letters gives 65535, and the slash adds two,
    // so it is back at 65537 although the name is one character shorter.
    recipe.deviceName += "/";
    EXPECT_EQ(size(), 65537u);
    EXPECT_EQ(failureOf([&] { recipe.validate(); }), "The complete test recipe must fit within 64 KiB.");
    // Without a test state the size is not checked.
    recipe.testState.reset();
    EXPECT_EQ(failureOf([&] { recipe.validate(); }), "");
    // On Android a launch argument is reported before the size.
    SimulatorCaptureRecipe android = androidRecipe();
    android.testState = validState();
    android.testState->launchArguments = {"-x"};
    // The name alone is longer than 65536 bytes, so this recipe breaks both rules and shows which
    // one is reported.
    android.deviceName = std::string(70000, 'n');
    EXPECT_EQ(failureOf([&] { android.validate(); }),
              "Launch arguments are available for iOS; Android receives test context as intent extras.");
}

TEST(SimulatorCaptureRecipe, JSONReadsWhatItWritesAndDropsUnknownKeys) {
    SimulatorCaptureRecipe recipe = androidRecipe();
    recipe.deeplink = "myapp://a/b";
    recipe.steps = {{Action::tap, "Buy"}, {Action::swipeDown, ""}};
    // An Android build fills the path, module and variant and leaves the scheme and configuration
    // empty, in the same positions as iosBuild.
    recipe.build = SimulatorAppBuild{"/p", "", "", "app", "Debug"};
    recipe.testState = validState();
    const JSONValue json = *recipe.jsonValue();
    EXPECT_EQ(SimulatorCaptureRecipe::fromJSON(json), recipe);
    EXPECT_EQ(*json.find("steps")->asArray()->at(1).find("action")->asString(), "swipeDown");

    // Parts that are not set are left out of the JSON instead of being written as null, whereas
    // the list of steps is written even when it is empty.
    const JSONValue plain = *iosRecipe().jsonValue();
    EXPECT_EQ(plain.find("deeplink"), nullptr);
    EXPECT_EQ(plain.find("build"), nullptr);
    EXPECT_EQ(plain.find("testState"), nullptr);
    EXPECT_EQ(*plain.find("platform")->asString(), "ios");
    EXPECT_TRUE(plain.find("steps")->isArray());

    // Older or foreign JSON is read leniently in three ways: a missing platform means iOS, an
    // unknown key is ignored, and a null deeplink does not make the recipe unreadable.
    JSONValue withoutPlatform = plain;
    withoutPlatform.erase("platform");
    withoutPlatform.set("extra", "kept?");
    withoutPlatform.set("deeplink", nullptr);
    auto read = SimulatorCaptureRecipe::fromJSON(withoutPlatform);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->platform, Platform::iOS);
    // The unknown key was not kept anywhere, so it is gone once the recipe is written again.
    EXPECT_EQ(read->jsonValue()->find("extra"), nullptr);

    // Applies a change to a copy of readable JSON and tells whether reading then fails. Working on
    // a copy keeps plain intact for the next call.
    auto unreadable = [&](const std::function<void(JSONValue&)>& change) {
        JSONValue value = plain;
        change(value);
        return !SimulatorCaptureRecipe::fromJSON(value).has_value();
    };
    EXPECT_TRUE(unreadable([](JSONValue& v) { v.set("platform", "windows"); }));
    // An action name outside the known set makes the whole recipe unreadable; the step is not
    // skipped.
    EXPECT_TRUE(unreadable([](JSONValue& v) { v.set("steps", JSONValue::array({JSONValue::object({{"action", "pinch"}, {"value", ""}})})); }));
    // Unlike the platform, this key has no default when it is missing.
    EXPECT_TRUE(unreadable([](JSONValue& v) { v.erase("restartApp"); }));
    EXPECT_TRUE(unreadable([](JSONValue& v) { v.set("deviceName", 3); }));
    // A fault inside a nested build reaches the top: the recipe is refused as a whole and not read
    // without its build.
    EXPECT_TRUE(unreadable([](JSONValue& v) {
        JSONValue build = SimulatorAppBuild{"/p", "", "", "app", "Debug"}.jsonValue();
        build.erase("variant");
        v.set("build", build);
    }));
    EXPECT_TRUE(unreadable([](JSONValue& v) {
        JSONValue state = validState().jsonValue();
        state.erase("launchArguments");
        v.set("testState", state);
    }));
    // An unknown theme is treated like an unknown platform or action, with no fallback to a
    // default.
    EXPECT_TRUE(unreadable([](JSONValue& v) {
        JSONValue state = validState().jsonValue();
        state.set("theme", "sepia");
        v.set("testState", state);
    }));
}

TEST(SimulatorCaptureRecipe, TheStoreDropsUnknownKeysOnlyWhenAChangedRecipeIsWritten) {
    WorkspaceStore store;
    FrameModel frame;
    frame.id = "img";
    frame.isImage = true;
    frame.url = "image://x";
    JSONValue stored = *iosRecipe().jsonValue();
    // Stands for a key this program does not know. It has to survive for as long as the recipe
    // itself is not changed.
    stored.set("future", 1);
    frame.extras["simulatorCapture"] = stored;
    ASSERT_TRUE(store.createFrame(frame));
    // Reading skips the unknown key, so the recipe compares equal to one without it. That equality
    // is why the next call writes nothing.
    EXPECT_EQ(store.frames()[0].simulatorCapture(), iosRecipe());
    store.setSimulatorCapture("img", iosRecipe());  // equal: nothing is written
    EXPECT_NE(store.frames()[0].extras.at("simulatorCapture").find("future"), nullptr);
    // One differing field is enough to trigger a write. The stored value is then replaced as a
    // whole by the recipe's own JSON, which takes the unknown key with it.
    SimulatorCaptureRecipe changed = iosRecipe();
    changed.restartApp = true;
    store.setSimulatorCapture("img", changed);
    EXPECT_EQ(store.frames()[0].extras.at("simulatorCapture").find("future"), nullptr);
    EXPECT_EQ(store.frames()[0].simulatorCapture(), changed);
}

TEST(SimulatorTestState, ValidationLimits) {
    struct Case {
        const char* name;
        std::function<void(SimulatorTestState&)> change;
        std::string expected;
    };
    // Builds count entries with distinct valid keys k0, k1 and so on, so that only the number of
    // entries can break a rule.
    auto keyed = [](int count) {
        std::map<std::string, std::string> data;
        for (int i = 0; i < count; ++i) data["k" + std::to_string(i)] = "v";
        return data;
    };
    // The name is measured with its outer spaces: 254 letters and two spaces make the allowed 256
    // bytes, while 255 letters and two spaces fail at 257. The texts with a NUL are built with an
    // explicit length, since otherwise the string would end at the NUL and the case would test
    // nothing. Too many blank taps give the general state message, so the count is checked before
    // the single steps.
    const std::vector<Case> cases = {
        {"valid", [](auto&) {}, ""},
        {"name of spaces", [](auto& s) { s.name = "   "; }, stateText},
        {"name of 256 bytes", [](auto& s) { s.name = " " + std::string(254, 'n') + " "; }, ""},
        {"name of 257 bytes with spaces", [](auto& s) { s.name = " " + std::string(255, 'n') + " "; }, stateText},
        {"empty account", [](auto& s) { s.account = ""; }, ""},
        {"account of 513 bytes", [](auto& s) { s.account = std::string(513, 'a'); }, stateText},
        {"NUL in the account", [](auto& s) { s.account = std::string("a\0b", 3); }, stateText},
        {"NUL in a preparation value", [](auto& s) { s.preparation = {{Action::tap, std::string("a\0", 2)}}; }, stateText},
        {"32 data entries", [&](auto& s) { s.data = keyed(32); }, ""},
        {"33 data entries", [&](auto& s) { s.data = keyed(33); }, stateText},
        {"key starting with a digit", [](auto& s) { s.data = {{"1a", "v"}}; }, stateText},
        {"key with a hyphen", [](auto& s) { s.data = {{"a-b", "v"}}; }, stateText},
        {"key with a dot", [](auto& s) { s.data = {{"a.b", "v"}}; }, stateText},
        {"key of 64 letters", [](auto& s) { s.data = {{std::string(64, 'k'), "v"}}; }, ""},
        {"key of 65 letters", [](auto& s) { s.data = {{std::string(65, 'k'), "v"}}; }, stateText},
        {"value of 4096 bytes", [](auto& s) { s.data = {{"v", std::string(4096, 'x')}}; }, ""},
        {"data over 16 KiB as JSON", [](auto& s) {
             // Five values of 4000 bytes make 20000, over the 16384 allowed in total, while each
             // value stays under its own limit of 4096 and the number of entries is well below 32.
             for (int i = 0; i < 5; ++i) s.data["k" + std::to_string(i)] = std::string(4000, 'x');
         }, stateText},
        {"30 preparation steps", [](auto& s) { s.preparation.assign(30, {Action::swipeUp, ""}); }, ""},
        {"31 blank taps", [](auto& s) { s.preparation.assign(31, {Action::tap, ""}); }, stateText},
        {"31 launch arguments", [](auto& s) { s.launchArguments.assign(31, "-a"); }, stateText},
        {"blank ready selector", [](auto& s) { s.readySelector = " \n\t"; }, stateText},
        {"ready selector of 4097 bytes", [](auto& s) { s.readySelector = std::string(4097, 'r'); }, stateText},
        {"blank tap", [](auto& s) { s.preparation = {{Action::tap, "   "}}; }, preparationText},
        {"empty swipe down", [](auto& s) { s.preparation = {{Action::swipeDown, ""}}; }, ""},
        {"swipe of 4097 bytes", [](auto& s) { s.preparation = {{Action::swipeDown, std::string(4097, 's')}}; }, preparationText},
    };
    for (const auto& c : cases) {
        SimulatorTestState state = validState();
        c.change(state);
        EXPECT_EQ(failureOf([&] { state.validate(); }), c.expected) << c.name;
    }
}

TEST(SimulatorTestState, PlaceholdersExpandOnceFromLeftToRight) {
    SimulatorTestState state = validState();
    state.account = "ana";
    struct Case {
        std::string value;
        std::string expected;  // or the failure
        bool fails = false;
    };
    // A placeholder name must match exactly, so inner spaces and a capital letter make it unknown.
    // Closing braces without an opening pair are plain text, but an opening pair without an end
    // fails the whole value, even after a placeholder that could be expanded. In "{{{account}}}"
    // the inner pairs form the placeholder and the outer braces remain, which gives "{ana}".
    const std::vector<Case> cases = {
        {"Hello {{account}}", "Hello ana"},
        {"{{data.city}}/{{data.card}}", "Lisbon/4242"},
        {"{{ account }}", unknownText, true},
        {"{{Account}}", unknownText, true},
        {"{{data.missing}}", unknownText, true},
        {"{{data.}}", unknownText, true},
        {"{{password}}", unknownText, true},
        {"open {{account", unclosedText, true},
        {"{{{{}}}}", unclosedText, true},
        {"{{account}} then {{", unclosedText, true},
        {"only }} here", "only }} here"},
        {"{{{account}}}", "{ana}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        if (c.fails) {
            EXPECT_EQ(failureOf([&] { (void)state.expand(c.value); }), c.expected) << c.value;
        } else {
            EXPECT_EQ(state.expand(c.value), c.expected) << c.value;
        }
    }
    // Inserted text is never scanned again.
    state.account = "{{data.city}}";
    // The sample state has a city, so a second pass would have turned this into "Lisbon".
    EXPECT_EQ(state.expand("{{account}}"), "{{data.city}}");
    state.account = "";
    // An empty account is a valid value and inserts nothing; it does not count as missing.
    EXPECT_EQ(state.expand("as {{account}}"), "as ");
    // The result is capped even when every inserted value was valid on its own.
    state.data = {{"a", std::string(4000, 'a')}};
    // 96 letters and the 4000 inserted bytes make exactly 4096. One more letter gives 4097 and is
    // refused.
    EXPECT_EQ(state.expand(std::string(96, 'x') + "{{data.a}}").size(), 4096u);
    EXPECT_EQ(failureOf([&] { (void)state.expand(std::string(97, 'x') + "{{data.a}}"); }),
              "Expanded test-state value exceeds 4 KiB.");
}

TEST(SimulatorTestState, ResolvingARecipeExpandsEveryPlaceInItsOrder) {
    SimulatorCaptureRecipe plain = iosRecipe();
    // With no test state there is nothing to expand, and the recipe comes back equal to the
    // original.
    EXPECT_EQ(plain.resolvingTestState(), plain);

    SimulatorCaptureRecipe recipe = iosRecipe();
    recipe.deeplink = "myapp://{{account}}";
    recipe.steps = {{Action::type, "{{account}}"}, {Action::tap, "Pay {{data.card}}"}};
    recipe.testState = validState();
    recipe.testState->preparation = {{Action::wait, "{{data.city}}"}};
    recipe.testState->readySelector = "ready-{{data.city}}";
    recipe.testState->launchArguments = {"-user", "{{account}}"};
    // Expansion covers the values of steps and preparation actions, the ready selector and the
    // launch arguments. It returns a new recipe, and the actions themselves stay as they are.
    const SimulatorCaptureRecipe resolved = recipe.resolvingTestState();
    EXPECT_EQ(resolved.steps[0].value, "ana@example.com");
    EXPECT_EQ(resolved.steps[1].value, "Pay 4242");
    EXPECT_EQ(resolved.steps[1].action, Action::tap);
    EXPECT_EQ(resolved.testState->preparation[0].value, "Lisbon");
    EXPECT_EQ(resolved.testState->readySelector, "ready-Lisbon");
    EXPECT_EQ(resolved.testState->launchArguments, (std::vector<std::string>{"-user", "ana@example.com"}));
    EXPECT_EQ(resolved.deeplink, "myapp://{{account}}");  // not expanded
    EXPECT_EQ(resolved.testState->account, recipe.testState->account);
    EXPECT_EQ(recipe.steps[0].value, "{{account}}");  // the stored recipe is untouched

    // Valid before expansion, blank after it: the second validation refuses it.
    recipe.testState->account = "";
    recipe.testState->preparation = {{Action::tap, "{{account}}"}};
    EXPECT_EQ(failureOf([&] { (void)recipe.resolvingTestState(); }), preparationText);
    // A name that does not exist fails with the placeholder message instead of the one for an
    // incomplete action.
    recipe.testState->preparation = {{Action::tap, "{{nope}}"}};
    EXPECT_EQ(failureOf([&] { (void)recipe.resolvingTestState(); }), unknownText);
}

TEST(SimulatorTestState, LaunchEnvironmentAndJSON) {
    SimulatorTestState state = validState();
    // The entries are given in reverse order, while the expected JSON lists "a" before "b": the
    // data is a sorted map, so the variable's text does not depend on the order of entry.
    state.data = {{"b", "2"}, {"a", "1"}};
    state.theme = SimulatorTestState::Theme::dark;
    const auto environment = state.launchEnvironment();
    EXPECT_EQ(environment, (std::map<std::string, std::string>{{"VANTORA_TEST_ACCOUNT", "ana@example.com"},
                                                               {"VANTORA_TEST_DATA", R"({"a":"1","b":"2"})"},
                                                               {"VANTORA_TEST_STATE", "Checkout as Ana"},
                                                               {"VANTORA_TEST_THEME", "dark"}}));
    // With no data the variable is still present and holds an empty JSON object, so an app that
    // parses it needs no special case for a missing value.
    state.data.clear();
    EXPECT_EQ(state.launchEnvironment().at("VANTORA_TEST_DATA"), "{}");
    const JSONValue json = state.jsonValue();
    // The state's keys are written even when their lists are empty, as the launch arguments and
    // preparation are here. Reading needs them: a state without "launchArguments" makes a recipe
    // unreadable.
    for (const char* key : {"name", "account", "data", "theme", "launchArguments", "preparation", "readySelector"})
        EXPECT_NE(json.find(key), nullptr) << key;
    EXPECT_EQ(SimulatorTestState::fromJSON(json), state);
}

TEST(SimulatorAppBuild, ValidationPerPlatform) {
    const char* pathText = "Choose an absolute local project path.";
    const char* androidText = "Enter an Android module (such as app) and variant (such as Debug).";
    const char* iosText = "Choose an Xcode project / workspace, scheme and configuration.";
    // Holds the build and the platform it is checked for, since the same fields are judged
    // differently: iOS looks at the project path, scheme and configuration, Android at the path,
    // module and variant.
    struct Case {
        SimulatorAppBuild build;
        Platform platform;
        std::string expected;
    };
    // One slash and 4096 letters make 4097 bytes, so the path is absolute and fails by its length.
    const std::string longPath = "/" + std::string(4096, 'p');
    // A ".." segment is refused outright, while a doubled or trailing slash is accepted. The Xcode
    // extension must be in lower case. Names that start with a hyphen are refused, as xcodebuild
    // would read "-destination" as an option. A module may have parts joined by colons, such as
    // "feature:home", but no colon at either end. A scheme may have 200 bytes and not 201, a
    // variant 100 ("V" and 99 letters) and not 101.
    const std::vector<Case> cases = {
        {{"relative/App.xcodeproj", "App", "Debug", "", ""}, Platform::iOS, pathText},
        {{"/Users/me/../App.xcodeproj", "App", "Debug", "", ""}, Platform::iOS, pathText},
        {{"/a/..", "", "", "app", "Debug"}, Platform::android, pathText},
        {{longPath, "", "", "app", "Debug"}, Platform::android, pathText},
        {{std::string("/a\0b", 4), "", "", "app", "Debug"}, Platform::android, pathText},
        {{"/Users/me/App.xcodeproj/", "App", "Debug", "", ""}, Platform::iOS, ""},
        {{"/Users/me//App.xcworkspace", "App", "Debug", "", ""}, Platform::iOS, ""},
        {{"/Users/me/App.XCODEPROJ", "App", "Debug", "", ""}, Platform::iOS, iosText},
        {{"/Users/me/App.xcodeproj", "-destination", "Debug", "", ""}, Platform::iOS, iosText},
        {{"/Users/me/App.xcodeproj", "App", "", "", ""}, Platform::iOS, iosText},
        {{"/Users/me/App.xcodeproj", "A\tpp", "Debug", "", ""}, Platform::iOS, iosText},
        {{"/Users/me/App.xcodeproj", "A\u200Bpp", "Debug", "", ""}, Platform::iOS, iosText},
        {{"/Users/me/App.xcodeproj", std::string(200, 's'), "Debug", "", ""}, Platform::iOS, ""},
        {{"/Users/me/App.xcodeproj", std::string(201, 's'), "Debug", "", ""}, Platform::iOS, iosText},
        {{"/p", "", "", "app", "Debug"}, Platform::android, ""},
        {{"/p", "", "", "feature:home", "freeRelease"}, Platform::android, ""},
        {{"/p", "", "", "core-ui_2", "Debug"}, Platform::android, ""},
        {{"/p", "", "", ":app", "Debug"}, Platform::android, androidText},
        {{"/p", "", "", "app:", "Debug"}, Platform::android, androidText},
        {{"/p", "", "", "2app", "Debug"}, Platform::android, androidText},
        {{"/p", "", "", "my app", "Debug"}, Platform::android, androidText},
        {{"/p", "", "", "app", "free-release"}, Platform::android, androidText},
        {{"/p", "", "", "app", ""}, Platform::android, androidText},
        {{"/p", "", "", "app", "V" + std::string(99, 'v')}, Platform::android, ""},
        {{"/p", "", "", "app", "V" + std::string(100, 'v')}, Platform::android, androidText},
    };
    for (const auto& c : cases) {
        // The cases have no names, so a failure prints the build's own fields. They are cut short
        // because some are thousands of bytes long.
        EXPECT_EQ(failureOf([&] { c.build.validate(c.platform); }), c.expected)
            << c.build.projectPath.substr(0, 40) << " " << c.build.scheme.substr(0, 20) << " " << c.build.module << " "
            << c.build.variant.substr(0, 20);
    }
}

/*
 * Reads, writes, checks and resolves the recipe for one device screenshot. fromJSON settles only
 * the shape of the data, while validate applies the rules on devices, apps, steps and links and
 * throws a sentence for the user at the first broken one. resolvingTestState validates, fills in
 * the test state's placeholders on a copy and validates that copy again. The JSON form also serves
 * the size limit and the hash, so a change to jsonValue affects both.
 */
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/JSONValue.hpp"
#include "model/ProjectMapSnapshot.hpp"

#include "model/SimulatorCaptureFailure.hpp"

#include <glib.h>

#include <cctype>

namespace vantora {

namespace {

constexpr const char* deviceMessage = "Choose a simulator and an installed app. A flow can contain up to 30 steps.";

[[noreturn]] void fail(const char* message) { throw SimulatorCaptureFailure(message); }

bool isAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "android-avd:" + [A-Za-z0-9_.-]+ or "emulator-" + digits.
bool isAndroidDevice(std::string_view text) {
    // An empty rest is refused, so a bare "emulator-" or "android-avd:" names no device.
    auto all = [](std::string_view rest, auto allowed) {
        if (rest.empty()) return false;
        for (char c : rest) {
            if (!allowed(c)) return false;
        }
        return true;
    };
    // substr shortens the count when the text is too short, so a short identifier simply fails to
    // match. 12 and 9 are the lengths of the two prefixes and must change with them.
    if (text.substr(0, 12) == "android-avd:")
        return all(text.substr(12), [](char c) { return isAlpha(c) || isDigit(c) || c == '_' || c == '.' || c == '-'; });
    if (text.substr(0, 9) == "emulator-") return all(text.substr(9), isDigit);
    return false;
}

// At least two dot-separated parts. iOS: each part [A-Za-z0-9_-]+; Android: each part a letter or
// "_" followed by letters, digits or "_".
bool isAppID(std::string_view id, SimulatorCapturePlatform platform) {
    // "com.example.app" has three parts and passes; "app" has one and fails, and "com..app" fails
    // on its empty part. "com.example.2048" passes for iOS but not for Android, where a part may
    // not start with a digit.
    std::size_t parts = 0;
    std::size_t start = 0;
    while (true) {
        std::size_t dot = id.find('.', start);
        const std::string_view part = id.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (part.empty()) return false;
        for (std::size_t i = 0; i < part.size(); ++i) {
            const char c = part[i];
            const bool ok = platform == SimulatorCapturePlatform::iOS
                                ? (isAlpha(c) || isDigit(c) || c == '_' || c == '-')
                                : (isAlpha(c) || c == '_' || (i > 0 && isDigit(c)));
            if (!ok) return false;
        }
        ++parts;
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return parts >= 2;
}

bool isAllowedDeeplink(const std::string& link) {
    // The NUL check must come before the GLib calls: c_str() ends at the first NUL for them, so
    // they would judge only the front of the link.
    if (link.size() > 4096 || link.find('\0') != std::string::npos) return false;
    if (!g_uri_is_valid(link.c_str(), G_URI_FLAGS_NONE, nullptr)) return false;
    const char* scheme = g_uri_peek_scheme(link.c_str());  // lower-cased, interned
    if (!scheme) return false;
    const std::string lower(scheme);
    // The scheme is compared in lower case, so "FILE:" is refused just like "file:".
    return lower != "file" && lower != "javascript" && lower != "data";
}

} // namespace

std::optional<SimulatorCaptureRecipe> SimulatorCaptureRecipe::fromJSON(const JSONValue& value) {
    if (!value.isObject()) return std::nullopt;
    SimulatorCaptureRecipe recipe;
    const JSONValue* deviceID = value.find("deviceID");
    const JSONValue* deviceName = value.find("deviceName");
    const JSONValue* appID = value.find("appBundleID");
    const JSONValue* restart = value.find("restartApp");
    const JSONValue* steps = value.find("steps");
    // These five keys must be there, even when their text is empty. Whether the values make sense
    // is left to validate.
    if (!deviceID || !deviceID->isString() || !deviceName || !deviceName->isString() || !appID || !appID->isString() ||
        !restart || !restart->isBool() || !steps)
        return std::nullopt;
    recipe.deviceID = *deviceID->asString();
    recipe.deviceName = *deviceName->asString();
    recipe.appBundleID = *appID->asString();
    recipe.restartApp = *restart->asBool();
    auto decodedSteps = simulatorCaptureSteps(*steps);
    if (!decodedSteps) return std::nullopt;
    recipe.steps = std::move(*decodedSteps);

    // Treats an explicit null like a missing key, so "deeplink": null reads as no deeplink. A
    // missing platform keeps the default, iOS.
    auto present = [&](const char* key) -> const JSONValue* {
        const JSONValue* member = value.find(key);
        return member && !member->isNull() ? member : nullptr;
    };
    if (const JSONValue* platform = present("platform")) {
        const std::string* raw = platform->asString();
        auto decoded = raw ? simulatorCapturePlatform(*raw) : std::nullopt;
        if (!decoded) return std::nullopt;
        recipe.platform = *decoded;
    }
    if (const JSONValue* link = present("deeplink")) {
        if (!link->isString()) return std::nullopt;
        recipe.deeplink = *link->asString();
    }
    if (const JSONValue* build = present("build")) {
        // A build section that is there but does not read fails the whole recipe; dropping it
        // would quietly turn the recipe into one without a build. The test state below follows the
        // same rule.
        recipe.build = SimulatorAppBuild::fromJSON(*build);
        if (!recipe.build) return std::nullopt;
    }
    if (const JSONValue* state = present("testState")) {
        recipe.testState = SimulatorTestState::fromJSON(*state);
        if (!recipe.testState) return std::nullopt;
    }
    return recipe;
}

std::optional<JSONValue> SimulatorCaptureRecipe::jsonValue() const {
    JSONObject object{{"deviceID", JSONValue(deviceID)},
                      {"deviceName", JSONValue(deviceName)},
                      {"platform", JSONValue(rawValue(platform))},
                      {"appBundleID", JSONValue(appBundleID)},
                      {"restartApp", JSONValue(restartApp)},
                      {"steps", vantora::jsonValue(steps)}};
    // Absent sections are left out rather than written as null. Reading the object back gives the
    // same empty optionals.
    if (deeplink) object.emplace("deeplink", JSONValue(*deeplink));
    if (build) object.emplace("build", build->jsonValue());
    if (testState) object.emplace("testState", testState->jsonValue());
    return JSONValue(std::move(object));
}

// The order of the checks decides which message the user sees when several rules are broken. The
// build and test-state sections come first, then the device, the app with its steps, and last the
// deeplink.
void SimulatorCaptureRecipe::validate() const {
    if (build) build->validate(platform);
    if (testState) {
        testState->validate();
        if (platform == Platform::android && !testState->launchArguments.empty())
            fail("Launch arguments are available for iOS; Android receives test context as intent extras.");
        // The limit covers the whole recipe as compact JSON, not the test state alone, and only
        // recipes with a test state are measured. Exactly 65536 bytes still passes.
        auto json = jsonValue();
        auto text = json ? json->write(JSONWriteOptions::compactEscapingSlashes()) : Result<std::string, JSONError>(JSONError{"no JSON"});
        if (!text) throw SimulatorCaptureFailure(text.error().description);
        if (text->size() > maxRecipeBytes) fail("The complete test recipe must fit within 64 KiB.");
        if (appBundleID.empty()) fail("Choose an app for test-state preparation.");
    }
    if (build && appBundleID.empty()) fail("Enter the bundle / application ID of the app to build.");
    const bool deviceOK = platform == Platform::iOS ? isUUIDText(deviceID) : isAndroidDevice(deviceID);
    if (!deviceOK) fail(deviceMessage);
    // The leading "-" needs its own check because isAppID lets it through for iOS: "-a.b" has two
    // valid parts there. An empty identifier is allowed at this point and handled below.
    if (steps.size() > maxSteps || appBundleID.size() > 255 || (!appBundleID.empty() && appBundleID.front() == '-'))
        fail(deviceMessage);
    if (!appBundleID.empty()) {
        if (!isAppID(appBundleID, platform)) fail(deviceMessage);
        for (const auto& step : steps) {
            // The length limit holds for every step, swipes included; only tap, wait and type
            // steps must also have text that is not blank.
            if (step.value.size() > 4096 || (Step::needsValue(step.action) && isBlank(step.value)))
                fail("Enter a label or accessibility identifier for each Tap / Wait step, and text for Type text.");
        }
    } else if (!steps.empty() || deeplink || restartApp) {
        // Without an app, only a plain screenshot is possible. Steps, a deeplink or a restart each
        // need one.
        fail("Choose an app to launch or run screen actions.");
    }
    if (deeplink && !isAllowedDeeplink(*deeplink)) fail("Enter an app deeplink such as myapp://screen.");
}

SimulatorCaptureRecipe SimulatorCaptureRecipe::resolvingTestState() const {
    validate();
    if (!testState) return *this;
    SimulatorCaptureRecipe resolved = *this;
    // Refers to this recipe's own test state, not the copy's. The loops below rewrite the copy,
    // and each expansion must still see the original values.
    const SimulatorTestState& state = *testState;
    for (auto& step : resolved.steps) step.value = state.expand(step.value);
    for (auto& step : resolved.testState->preparation) step.value = state.expand(step.value);
    resolved.testState->readySelector = state.expand(state.readySelector);
    for (auto& argument : resolved.testState->launchArguments) argument = state.expand(argument);
    // Expansion can change lengths and content, so the first check does not cover the result. A
    // step of 4090 bytes that grows to 4100 passes the first time and fails here.
    resolved.validate();
    return resolved;
}

// Hashing the JSON brings in each section that is present. A recipe without a JSON form hashes to
// 0, which is still a valid hash, only a shared one.
std::size_t SimulatorCaptureRecipe::hash() const {
    auto json = jsonValue();
    return json ? json->hash() : 0;
}

} // namespace vantora

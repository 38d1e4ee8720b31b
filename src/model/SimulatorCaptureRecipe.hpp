#pragma once
// How a frame's device screenshot is made: the device, the app to open (or none, for the screen
// as it is), whether to restart it, an optional deeplink, up to 30 screen actions, and the
// optional build and test-state sections. Stored in the frame's extras under
// "simulatorCapture"; `validate()` is the one gate before a recipe is saved, captured, recorded
// or run for an agent.

#include <optional>
#include <string>
#include <vector>

#include "model/JSONValueFwd.hpp"
#include "model/SimulatorAppBuild.hpp"
#include "model/SimulatorCaptureStep.hpp"
#include "model/SimulatorTestState.hpp"

namespace vantora {

struct SimulatorCaptureRecipe {
    using Platform = SimulatorCapturePlatform;
    using Step = SimulatorCaptureStep;

    std::string deviceID;    // iOS: the simulator's UDID; Android: "android-avd:<name>" or "emulator-<digits>"
    std::string deviceName;  // shown only
    Platform platform = Platform::iOS;
    std::string appBundleID;  // empty: a screenshot of whatever the device shows
    bool restartApp = false;
    std::optional<std::string> deeplink;
    std::vector<Step> steps;
    std::optional<SimulatorAppBuild> build;
    std::optional<SimulatorTestState> testState;

    static constexpr std::size_t maxSteps = 30;
    static constexpr std::size_t maxRecipeBytes = 65536;

    // Reads a stored recipe without validating it; nothing when a required key is missing or of
    // the wrong type, or a platform or action is outside its table. Unknown keys are dropped.
    static std::optional<SimulatorCaptureRecipe> fromJSON(const JSONValue& value);
    // The recipe's JSON object ("deeplink", "build" and "testState" only when present).
    std::optional<JSONValue> jsonValue() const;

    // Throws SimulatorCaptureFailure with the message of the first broken rule.
    void validate() const;
    // A validated copy with the test state's placeholders expanded in the steps, the preparation
    // steps, the ready selector and the launch arguments, validated again. Throws the first
    // failure.
    SimulatorCaptureRecipe resolvingTestState() const;

    friend bool operator==(const SimulatorCaptureRecipe&, const SimulatorCaptureRecipe&) = default;
    std::size_t hash() const;
};

} // namespace vantora

#pragma once
// The device a recipe targets and one screen action: shared by capture recipes, the test
// state's preparation list and recorded actions.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/JSONValueFwd.hpp"

namespace vantora {

enum class SimulatorCapturePlatform { iOS, android };

// "ios" / "android".
std::string_view rawValue(SimulatorCapturePlatform platform);
std::optional<SimulatorCapturePlatform> simulatorCapturePlatform(std::string_view raw);

struct SimulatorCaptureStep {
    enum class Action { tap, wait, type, swipeUp, swipeDown };

    Action action = Action::tap;
    std::string value;

    // What step editors show for an action ("Tap", "Wait for", …).
    static std::string_view title(Action action);
    static std::string_view rawValue(Action action);
    static std::optional<Action> actionFrom(std::string_view raw);
    // Tap, wait and type steps need a value that is not blank; swipes do not.
    static bool needsValue(Action action) { return action == Action::tap || action == Action::wait || action == Action::type; }

    // {"action": raw value, "value": string}; nothing when a key is missing, of the wrong type,
    // or the action is not one of the five.
    static std::optional<SimulatorCaptureStep> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;

    friend bool operator==(const SimulatorCaptureStep&, const SimulatorCaptureStep&) = default;
};

// Reads an array of step objects; nothing when any element does not read.
std::optional<std::vector<SimulatorCaptureStep>> simulatorCaptureSteps(const JSONValue& value);
JSONValue jsonValue(const std::vector<SimulatorCaptureStep>& steps);

// True when the text is empty after trimming white space and line breaks at both ends (Unicode
// space separators, line and paragraph separators, tab to carriage return and U+0085).
bool isBlank(std::string_view text);
std::string trimmed(std::string_view text);

} // namespace vantora

#pragma once
// The named test state of a capture recipe: account, test data, device theme, launch arguments,
// preparation steps and the label that marks the screen as ready. Stored under the recipe's
// "testState" key; its placeholders ({{account}}, {{data.<key>}}) are expanded per capture.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/JSONValueFwd.hpp"
#include "model/SimulatorCaptureStep.hpp"

namespace vantora {

struct SimulatorTestState {
    enum class Theme { system, light, dark };

    std::string name;
    std::string account;
    std::map<std::string, std::string> data;
    Theme theme = Theme::system;
    std::vector<std::string> launchArguments;
    std::vector<SimulatorCaptureStep> preparation;
    std::string readySelector;

    static std::string_view rawValue(Theme theme);
    static std::optional<Theme> themeFrom(std::string_view raw);

    // Throws SimulatorCaptureFailure with the message of the first broken rule.
    void validate() const;
    // The value with its placeholders replaced by the account and data values; throws
    // SimulatorCaptureFailure for an unknown or unclosed placeholder or a result over 4 KiB.
    std::string expand(std::string_view value) const;
    // VANTORA_TEST_STATE, VANTORA_TEST_ACCOUNT, VANTORA_TEST_DATA (compact JSON, sorted keys)
    // and VANTORA_TEST_THEME.
    std::map<std::string, std::string> launchEnvironment() const;

    // All seven keys are required; other keys are ignored.
    static std::optional<SimulatorTestState> fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;

    friend bool operator==(const SimulatorTestState&, const SimulatorTestState&) = default;
};

} // namespace vantora

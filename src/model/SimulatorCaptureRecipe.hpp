#pragma once
// A frame's device-capture recipe, as the store sees it: stored, compared and restored whole,
// never read field by field. Until device capture defines the recipe's fields, the recipe is the
// JSON object stored under the frame's extras "simulatorCapture".

#include <optional>

#include "model/JSONValue.hpp"

namespace vantora {

struct SimulatorCaptureRecipe {
    JSONValue json;  // always an object

    // Nothing when the value is not an object (it does not decode as a recipe).
    static std::optional<SimulatorCaptureRecipe> fromJSON(const JSONValue& value) {
        if (!value.isObject()) return std::nullopt;
        return SimulatorCaptureRecipe{value};
    }
    // The recipe as JSON; nothing when it cannot be encoded.
    std::optional<JSONValue> jsonValue() const {
        if (!json.isObject()) return std::nullopt;
        return json;
    }
    friend bool operator==(const SimulatorCaptureRecipe&, const SimulatorCaptureRecipe&) = default;
};

} // namespace vantora

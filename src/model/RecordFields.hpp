#pragma once
// The value readers that every record uses when it reads itself from a JSONValue.
//
// A field accepts only its own JSON kind: a string field only a JSON string, a number field
// only a JSON number, a Boolean field only a JSON Boolean. Any other value (null, a string where
// a number is expected, the number 1 where a Boolean is expected, an array) counts as absent.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/JSONValue.hpp"

namespace vantora {

std::optional<std::string> stringField(const JSONObject& object, std::string_view key);
std::optional<double> numberField(const JSONObject& object, std::string_view key);
std::optional<bool> boolField(const JSONObject& object, std::string_view key);

// Truncation toward zero (2.9 gives 2, -2.9 gives -2); nothing when the double is not finite
// or lies outside the signed 64-bit range. Never undefined behaviour.
std::optional<std::int64_t> truncatedInt64(double value);
// The same, for a whole number only (2.5 gives nothing).
std::optional<std::int64_t> wholeInt64(double value);

// The members of `object` whose keys are not in `typedKeys`, values unchanged.
template <std::size_t N>
JSONObject extrasOf(const JSONObject& object, const std::string_view (&typedKeys)[N]) {
    JSONObject extras;
    for (const auto& [key, value] : object) {
        bool typed = false;
        for (std::string_view typedKey : typedKeys) {
            if (key == typedKey) {
                typed = true;
                break;
            }
        }
        if (!typed) extras.emplace_hint(extras.end(), key, value);
    }
    return extras;
}

} // namespace vantora

namespace vantora {

// Mixes `value` into `seed` (for the records' hashes).
inline std::size_t hashCombine(std::size_t seed, std::size_t value) {
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4));
}
// Hash of a double consistent with ==: 0 and -0 alike.
std::size_t hashDouble(double value);

} // namespace vantora

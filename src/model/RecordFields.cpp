/*
 * Reads typed values from a JSON object, narrows doubles to 64-bit integers and hashes doubles. In
 * the field readers a missing key and a value of another kind look the same to the caller: both
 * give nothing.
 */
#include "model/RecordFields.hpp"

#include <cmath>

namespace vantora {

std::optional<std::string> stringField(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (const std::string* value = it->second.asString()) return *value;
    return std::nullopt;
}

std::optional<double> numberField(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return it->second.asNumber();
}

std::optional<bool> boolField(const JSONObject& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    return it->second.asBool();
}

std::optional<std::int64_t> truncatedInt64(double value) {
    if (!std::isfinite(value)) return std::nullopt;
    const double truncated = std::trunc(value);
    // -2^63 is exact as a double; 2^63 is the first value beyond the range.
    constexpr double lowest = -9223372036854775808.0;
    // Hence the uneven test below: -2^63 itself is accepted, while 2^63 is refused, since casting
    // it would be undefined.
    constexpr double beyond = 9223372036854775808.0;
    if (truncated < lowest || truncated >= beyond) return std::nullopt;
    return static_cast<std::int64_t>(truncated);
}

// Accepts 3.0 and refuses 2.5; the range check is left to truncatedInt64.
std::optional<std::int64_t> wholeInt64(double value) {
    if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
    return truncatedInt64(value);
}

} // namespace vantora

namespace vantora {

// -0.0 == 0 holds, so both zeros are hashed as 0.0 and equal values get equal hashes.
std::size_t hashDouble(double value) { return std::hash<double>{}(value == 0 ? 0.0 : value); }

} // namespace vantora

#pragma once
// The value readers that every record uses when it reads itself from a JSONValue.
//
// A field accepts only its own JSON kind: a string field only a JSON string, a number field
// only a JSON number, a Boolean field only a JSON Boolean. Any other value (null, a string where
// a number is expected, the number 1 where a Boolean is expected, an array) counts as absent.

#include <array>
#include <cmath>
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

// --- The field table ---------------------------------------------------------------------------
// A record type lists its typed fields once, in a table of RecordField: the key, how it is read
// and how it is written. readRecord and writeRecord run the table; every other member of the
// object is kept as it was, in the record's `extras`, and written back beneath the typed fields.
// The field kinds below say, each in one place, what absent means and when a field is left out.

template <typename Record>
struct RecordField {
    std::string_view key;
    // Reads the field into the record; false when a required field is absent (no record).
    bool (*read)(const JSONObject& object, std::string_view key, Record& record);
    // Writes the field into the object, or takes it out (a field written only when set).
    void (*write)(const Record& record, std::string_view key, JSONObject& object);
};

template <typename Record, std::size_t N>
using RecordFieldTable = std::array<RecordField<Record>, N>;

namespace detail {
template <typename>
struct MemberTraits;
template <typename R, typename T>
struct MemberTraits<T R::*> {
    using Record = R;
};
template <auto member>
using RecordOf = typename MemberTraits<decltype(member)>::Record;

inline void put(JSONObject& object, std::string_view key, JSONValue value) {
    object.insert_or_assign(std::string(key), std::move(value));
}
inline void takeOut(JSONObject& object, std::string_view key) {
    if (auto it = object.find(key); it != object.end()) object.erase(it);
}
} // namespace detail

namespace RecordFieldKinds {

// A string the record cannot do without.
template <auto member>
constexpr RecordField<detail::RecordOf<member>> requiredString(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key,
            [](const JSONObject& object, std::string_view k, R& record) {
                auto value = stringField(object, k);
                if (!value) return false;
                record.*member = std::move(*value);
                return true;
            },
            [](const R& record, std::string_view k, JSONObject& object) { detail::put(object, k, JSONValue(record.*member)); }};
}

// A value of one JSON kind, read by `reader` (stringField, numberField, boolField); absent or of
// another kind keeps the member's default. Always written.
template <auto member, auto reader>
constexpr RecordField<detail::RecordOf<member>> plain(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key,
            [](const JSONObject& object, std::string_view k, R& record) {
                if (auto value = reader(object, k)) record.*member = std::move(*value);
                return true;
            },
            [](const R& record, std::string_view k, JSONObject& object) { detail::put(object, k, JSONValue(record.*member)); }};
}

template <auto member>
constexpr auto string(std::string_view key) { return plain<member, &stringField>(key); }
template <auto member>
constexpr auto number(std::string_view key) { return plain<member, &numberField>(key); }
template <auto member>
constexpr auto boolean(std::string_view key) { return plain<member, &boolField>(key); }

// A string written only when not empty.
template <auto member>
constexpr RecordField<detail::RecordOf<member>> nonEmptyString(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key, string<member>(key).read, [](const R& record, std::string_view k, JSONObject& object) {
                if (!(record.*member).empty()) detail::put(object, k, JSONValue(record.*member));
                else detail::takeOut(object, k);
            }};
}

// An optional string: absent is nothing, and nothing is left out.
template <auto member>
constexpr RecordField<detail::RecordOf<member>> optionalString(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key,
            [](const JSONObject& object, std::string_view k, R& record) {
                record.*member = stringField(object, k);
                return true;
            },
            [](const R& record, std::string_view k, JSONObject& object) {
                if (record.*member) detail::put(object, k, JSONValue(*(record.*member)));
                else detail::takeOut(object, k);
            }};
}

// A finite number (with `positive`, above zero too); anything else keeps the default.
template <auto member, bool positive = false>
constexpr RecordField<detail::RecordOf<member>> finiteNumber(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key,
            [](const JSONObject& object, std::string_view k, R& record) {
                if (auto value = numberField(object, k); value && std::isfinite(*value) && (!positive || *value > 0)) {
                    record.*member = *value;
                }
                return true;
            },
            number<member>(key).write};
}

// A whole number stored as a JSON number, truncated toward zero (not finite or out of range: 0).
template <auto member>
constexpr RecordField<detail::RecordOf<member>> truncatedInteger(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key,
            [](const JSONObject& object, std::string_view k, R& record) {
                if (auto value = numberField(object, k)) record.*member = truncatedInt64(*value).value_or(0);
                return true;
            },
            [](const R& record, std::string_view k, JSONObject& object) {
                detail::put(object, k, JSONValue(static_cast<double>(record.*member)));
            }};
}

// A Boolean written only when true.
template <auto member>
constexpr RecordField<detail::RecordOf<member>> flag(std::string_view key) {
    using R = detail::RecordOf<member>;
    return {key, boolean<member>(key).read, [](const R& record, std::string_view k, JSONObject& object) {
                if (record.*member) detail::put(object, k, JSONValue(true));
                else detail::takeOut(object, k);
            }};
}

} // namespace RecordFieldKinds

// The record the table reads from `value` (nothing when it is not an object or a required field
// is absent), with the other members in `extras`.
template <typename Record, std::size_t N>
std::optional<Record> readRecord(const JSONValue& value, const RecordFieldTable<Record, N>& table) {
    const JSONObject* object = value.asObject();
    if (!object) return std::nullopt;
    Record record;
    for (const auto& field : table) {
        if (!field.read(*object, field.key, record)) return std::nullopt;
    }
    JSONObject extras;
    for (const auto& [key, member] : *object) {
        bool typed = false;
        for (const auto& field : table) {
            if (key == field.key) {
                typed = true;
                break;
            }
        }
        if (!typed) extras.emplace_hint(extras.end(), key, member);
    }
    record.extras = std::move(extras);
    return record;
}

// The record's extras with its typed fields written over them.
template <typename Record, std::size_t N>
JSONValue writeRecord(const Record& record, const RecordFieldTable<Record, N>& table) {
    JSONObject object = record.extras;
    for (const auto& field : table) field.write(record, field.key, object);
    return JSONValue(std::move(object));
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

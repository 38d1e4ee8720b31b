#pragma once
// The program's own tree of JSON data: what keeps project files forward-compatible.
//
// Six cases in this order: null, bool, number (always a double; there is no integer case),
// string, array, object. A JSONValue is a value: changing a copy never changes the original.
// Strings, arrays and objects are held behind shared, immutable storage, so copying a value
// (or a record, or a whole payload) never copies the bytes of a multi-megabyte data URL;
// mutating a shared array or object detaches it first (copy on write).
//
// Object keys are kept sorted by their UTF-8 bytes (which is code-point order), so every
// writer sees members in the order the project file wants, and equality never depends on the
// order in which members were inserted.

#include "model/JSONValueFwd.hpp"
#include "platform/Result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vantora {

// How a JSON text is read.
struct JSONReadOptions {
    // Arrays and objects nested deeper than this are refused (the top level is depth 1).
    std::size_t maxDepth = 512;
};

// How a JSON text is written. Keys always come out in ascending byte order.
struct JSONWriteOptions {
    // Each member and element on its own line, indented by two spaces per level, members as
    // `"key" : value`. Empty arrays and objects stay `[]` and `{}`.
    bool pretty = false;
    // A "/" inside a string is written as "\/".
    bool escapeSlashes = false;

    // The form of a project's "document.json" and of other pretty, sorted files:
    // pretty, sorted keys, slashes escaped.
    static JSONWriteOptions projectFile() { return {true, true}; }
    // Pretty and sorted, slashes left alone.
    static JSONWriteOptions prettySorted() { return {true, false}; }
    // One line, no spaces, sorted keys, slashes left alone.
    static JSONWriteOptions compact() { return {false, false}; }
    // One line, sorted keys, slashes escaped.
    static JSONWriteOptions compactEscapingSlashes() { return {false, true}; }
};

class JSONValue {
public:
    enum class Kind : std::uint8_t { null = 0, boolean = 1, number = 2, string = 3, array = 4, object = 5 };

    JSONValue() = default;
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : storage_(value) {}
    // Any arithmetic type other than bool becomes a number (held as a double).
    template <class N, std::enable_if_t<std::is_arithmetic_v<N> && !std::is_same_v<N, bool>, int> = 0>
    JSONValue(N value) : storage_(static_cast<double>(value)) {}
    JSONValue(std::string value) : storage_(std::make_shared<const std::string>(std::move(value))) {}
    JSONValue(std::string_view value) : JSONValue(std::string(value)) {}
    JSONValue(const char* value) : JSONValue(std::string(value)) {}
    // Shares an existing immutable string without copying it (null pointer: empty string).
    JSONValue(std::shared_ptr<const std::string> value);
    JSONValue(JSONArray value) : storage_(std::make_shared<const JSONArray>(std::move(value))) {}
    JSONValue(JSONObject value) : storage_(std::make_shared<const JSONObject>(std::move(value))) {}

    static JSONValue null() { return {}; }
    static JSONValue array(std::initializer_list<JSONValue> elements = {}) { return JSONValue(JSONArray(elements)); }
    static JSONValue object(std::initializer_list<std::pair<const std::string, JSONValue>> members = {}) {
        return JSONValue(JSONObject(members));
    }

    Kind kind() const { return static_cast<Kind>(storage_.index()); }
    bool isNull() const { return kind() == Kind::null; }
    bool isBool() const { return kind() == Kind::boolean; }
    bool isNumber() const { return kind() == Kind::number; }
    bool isString() const { return kind() == Kind::string; }
    bool isArray() const { return kind() == Kind::array; }
    bool isObject() const { return kind() == Kind::object; }

    // Typed reads: the payload when the value is of that case, else nothing. A string, array
    // or object pointer stays valid as long as this value (or a copy sharing it) lives and is
    // not mutated.
    std::optional<bool> asBool() const;
    std::optional<double> asNumber() const;
    const std::string* asString() const;
    const JSONArray* asArray() const;
    const JSONObject* asObject() const;
    // The shared storage of a string value (nothing for other cases).
    std::shared_ptr<const std::string> sharedString() const;

    // The member under `key` of an object value; nothing for a missing key or a non-object.
    const JSONValue* find(std::string_view key) const;

    // Mutable access to an array or object: detaches shared storage first, so other copies
    // keep their contents. Nothing when the value is of another case.
    JSONArray* mutableArray();
    JSONObject* mutableObject();

    // Object convenience: sets a member (a non-object value becomes an empty object first),
    // or removes one (true when it was there).
    void set(std::string key, JSONValue value);
    bool erase(std::string_view key);

    // Equality: same case and equal payloads. Numbers as doubles (0 == -0, NaN equals
    // nothing); arrays in order; objects by key set and members. Shared string storage
    // short-cuts; arrays and objects are always walked, so a tree holding a NaN is unequal
    // even to its own copy.
    friend bool operator==(const JSONValue& a, const JSONValue& b);
    // Consistent with equality: the case's position, then the payload (order-independent for
    // object members).
    std::size_t hash() const;

    // Reads one JSON text. Numbers of any size become doubles (a number beyond the double
    // range is refused); nesting is capped; invalid UTF-8 is refused with the decoding error;
    // nothing after the value other than white space is accepted.
    static Result<JSONValue, JSONError> parse(std::string_view text, const JSONReadOptions& options = {});

    // Writes the value as JSON text. A number that is not finite has no JSON form: the whole
    // write fails with an error and nothing is produced.
    Result<std::string, JSONError> write(const JSONWriteOptions& options = JSONWriteOptions::compact()) const;
    // Appends the text to `out`; on failure `out` is left as it was.
    std::optional<JSONError> writeTo(std::string& out, const JSONWriteOptions& options) const;
    // Hands the same text to `consume` in pieces (of at most a megabyte), in order, without
    // ever holding all of it: for writing large files straight to disk. `consume` returns false
    // to stop; the write then fails. On a number that is not finite the write fails too, after
    // some pieces may have been handed on: the receiver discards what it got.
    std::optional<JSONError> writeStreaming(const std::function<bool(std::string_view)>& consume,
                                            const JSONWriteOptions& options) const;

    // Converts an untyped platform value (nlohmann's tree, as produced by its reader or
    // accepted by its writer). Never fails: booleans stay booleans, any number becomes a
    // number, null, strings, arrays and objects convert level by level; anything else
    // (binary data, a discarded value) becomes null.
    static JSONValue from(const nlohmann::json& platformValue);

    // The name of a case as people read it ("null", "bool", "number", "string", "array", "object").
    static std::string_view kindName(Kind kind);

private:
    using Storage = std::variant<std::monostate, bool, double, std::shared_ptr<const std::string>,
                                 std::shared_ptr<const JSONArray>, std::shared_ptr<const JSONObject>>;
    Storage storage_;
};

inline bool operator!=(const JSONValue& a, const JSONValue& b) { return !(a == b); }

// Equality and hashing of a whole object map (records' extras).
bool jsonObjectsEqual(const JSONObject& a, const JSONObject& b);
std::size_t hashJSONObject(const JSONObject& object);

// Writes one string as a JSON string literal (quotes included) with the escapes the writer
// uses; exposed for writers that assemble text themselves.
void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes);
// Appends the shortest text that reads back to the same double; whole numbers without a
// fraction. The caller checks finiteness.
void appendJSONNumber(std::string& out, double number);

} // namespace vantora

template <>
struct std::hash<vantora::JSONValue> {
    std::size_t operator()(const vantora::JSONValue& value) const noexcept { return value.hash(); }
};

#pragma once
// Reads the old-style (text) property lists that the simulator tools print: dictionaries
// { key = value; }, arrays ( a, b ), quoted and unquoted strings and <hex data>. Strings and
// data both read as JSON strings; nothing else is produced. Throws std::runtime_error with the
// place of the first fault.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace vantora::PropertyList {

nlohmann::json parseText(std::string_view text);

// A property-list value that keeps its type (for rewriting a file without changing what the
// rewrite does not touch). Numbers and dates keep their text; data keeps its bytes.
struct Value {
    enum class Kind { dictionary, array, string, integer, real, boolean, date, data };
    Kind kind = Kind::string;
    std::string text;  // string, integer, real, date: as written; data: the bytes
    bool boolean = false;
    std::vector<std::pair<std::string, Value>> entries;  // dictionary, in file order
    std::vector<Value> items;                            // array

    Value* find(std::string_view key);
    const Value* find(std::string_view key) const;
    void set(std::string key, Value value);
    static Value string(std::string text) {
        Value v;
        v.text = std::move(text);
        return v;
    }
};

// Reads an XML property list (the form Xcode writes) or an old-style text one. Throws
// std::runtime_error when it does not read.
Value parse(std::string_view bytes);
// Writes an XML property list.
std::string writeXML(const Value& value);

} // namespace vantora::PropertyList

#pragma once
// The names of the JSON tree for headers that only pass values along (parameters, return
// types, function signatures) and the error type of a read or write. What holds or reads a
// value includes model/JSONValue.hpp.

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace vantora {

class JSONValue;
using JSONArray = std::vector<JSONValue>;
using JSONObject = std::map<std::string, JSONValue, std::less<>>;

// The error of a JSON read or write, or of decoding a record tree that needs every part
// (returned as the error of a `Result`).
struct JSONError {
    std::string description;
};

} // namespace vantora

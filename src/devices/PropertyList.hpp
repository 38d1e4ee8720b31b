#pragma once
// Reads the old-style (text) property lists that the simulator tools print: dictionaries
// { key = value; }, arrays ( a, b ), quoted and unquoted strings and <hex data>. Strings and
// data both read as JSON strings; nothing else is produced. Throws std::runtime_error with the
// place of the first fault.

#include <string_view>

#include <nlohmann/json.hpp>

namespace vantora::PropertyList {

nlohmann::json parseText(std::string_view text);

} // namespace vantora::PropertyList

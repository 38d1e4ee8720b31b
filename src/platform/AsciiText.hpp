#pragma once
// Text rules that look at ASCII only: the letters A to Z and the six white-space characters of
// C (space, tab, line feed, carriage return, vertical tab, form feed). Other bytes, UTF-8
// sequences included, are kept as they are.

#include <string>
#include <string_view>

namespace vantora::AsciiText {

// A to Z as a to z.
std::string lowercased(std::string_view text);
// Without the white space at either end.
std::string trimmed(std::string_view text);

} // namespace vantora::AsciiText

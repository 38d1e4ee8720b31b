/*
 * Builds changed copies of the text byte by byte, without consulting the locale.
 */
#include "platform/AsciiText.hpp"

namespace vantora::AsciiText {

namespace {
constexpr std::string_view whiteSpace = " \t\n\r\v\f";
}

std::string lowercased(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(whiteSpace);
    if (first == std::string_view::npos) return {};
    // A non-blank byte exists here, so the second search succeeds: " ab " gives 2 - 1 + 1 = 2.
    return std::string(text.substr(first, text.find_last_not_of(whiteSpace) - first + 1));
}

} // namespace vantora::AsciiText

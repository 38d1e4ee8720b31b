#pragma once
// The order people expect of names with numbers in them ("node-9" before "node-10"), without a
// locale: runs of ASCII digits compare by value (leading zeros ignored), every other byte by its
// value. Tool versions, SDK folders and Node installs are sorted with it.

#include <string_view>

namespace vantora {

enum class LetterCase { significant, ignored };

// Negative, zero or positive, like strcmp. With `LetterCase::ignored`, ASCII letters compare
// without their case ("ABC" equals "abc").
int compareNaturally(std::string_view a, std::string_view b, LetterCase letterCase = LetterCase::significant);

} // namespace vantora

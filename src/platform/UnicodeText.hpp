#pragma once
// Counting text as people count it.

#include <cstddef>
#include <string_view>

namespace vantora {

// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text; the byte
// count when the text cannot be segmented.
std::size_t graphemeCount(std::string_view utf8);
// The first `count` user-perceived characters of UTF-8 text (all of it when it has no more); the
// first `count` bytes when the text cannot be segmented.
std::string_view graphemePrefix(std::string_view utf8, std::size_t count);

} // namespace vantora

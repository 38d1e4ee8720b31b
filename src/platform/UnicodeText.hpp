#pragma once
// Counting text as people count it.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantora {

// The number of user-perceived characters (extended grapheme clusters) of UTF-8 text; the byte
// count when the text cannot be segmented.
std::size_t graphemeCount(std::string_view utf8);
// The first `count` user-perceived characters of UTF-8 text (all of it when it has no more); the
// first `count` bytes when the text cannot be segmented.
std::string_view graphemePrefix(std::string_view utf8, std::size_t count);

// Strict UTF-8 as JSON readers take it: no overlong forms, surrogates, values past U+10FFFF or
// cut-off sequences (NUL is a character like any other). Plain ASCII is checked eight bytes at
// a time.
bool isValidUTF8(std::string_view bytes);
// The length of the valid UTF-8 sequence that starts at `bytes[i]` (a byte of 0x80 or above), by
// the same rules; 0 when none starts there.
std::size_t utf8SequenceLength(std::string_view bytes, std::size_t i);
// `bytes` as UTF-8 text: each byte that does not start a valid sequence becomes U+FFFD.
std::string validUTF8(std::string_view bytes);
// `bytes` itself when it is valid UTF-8; else `repaired`, filled with validUTF8(bytes).
std::string_view withValidUTF8(std::string_view bytes, std::string& repaired);

} // namespace vantora

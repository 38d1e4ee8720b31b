#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding) for the byte strings that
// records store as text: folder bookmarks, image data.

#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct StrictBase64 {
    // Without line breaks, padded to a multiple of four.
    static std::string encode(std::string_view bytes);
    // `prefix` followed by the encoding, made in one piece (a data URL's "data:...;base64,").
    static std::string encode(std::string_view bytes, std::string_view prefix);
    // Accepts only the standard alphabet, a length that is a multiple of four and at most two
    // "=" at the end; white space, line breaks or any other character make it fail.
    static std::optional<std::string> decode(std::string_view text);
};

} // namespace vantora

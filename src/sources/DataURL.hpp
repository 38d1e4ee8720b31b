#pragma once
// Base64 data URLs of pictures ("data:image/png;base64,…"): strict reading and writing.

#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct DataURL {
    std::string mime;   // as written between "data:" and ";base64" (case kept)
    std::string bytes;  // the decoded payload

    // Reads "data:image/…;base64,<payload>": the text must begin with "data:image/", the part
    // before the first "," must end with ";base64" (exact case) and the payload must be strict
    // base64. Nothing otherwise.
    static std::optional<DataURL> parseImage(std::string_view text);

    // "data:" + mime + ";base64," + the bytes in base64 without line breaks.
    static std::string make(std::string_view mime, std::string_view bytes);

    // Standard base64 (RFC 4648 alphabet with "+" and "/"), padded to a multiple of four, "="
    // only at the end; any white space or other character fails. "" decodes to "".
    static std::optional<std::string> decodeStrictBase64(std::string_view text);
    static std::string encodeBase64(std::string_view bytes);
};

} // namespace vantora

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
    // standard base64 (padded, no white space or other characters). Nothing otherwise.
    static std::optional<DataURL> parseImage(std::string_view text);

    // "data:" + mime + ";base64," + the bytes in base64 without line breaks.
    static std::string make(std::string_view mime, std::string_view bytes);

};

} // namespace vantora

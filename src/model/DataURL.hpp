#pragma once
// Base64 data URLs of pictures ("data:image/png;base64,…"): strict reading and writing. The one
// reader of them: the project package, the store's image records, the agent's picture requests
// and the frame sources all go through it.

#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct DataURL {
    std::string mime;   // as written between "data:" and ";base64" (case kept)
    std::string bytes;  // the decoded payload

    // The parts of "data:image/…;base64,<payload>" before its payload is decoded.
    struct ImageParts {
        std::string_view mime;     // as written between "data:" and ";base64" (case kept)
        std::string_view payload;  // the base64 text after the first ","
    };
    // Whether the text begins with "data:image/" (what the store treats as a picture).
    static bool hasImagePrefix(std::string_view text) { return text.starts_with("data:image/"); }
    // The mime type and payload of a picture's data URL, by the rules of parseImage, without
    // decoding (nor checking) the payload.
    static std::optional<ImageParts> imageParts(std::string_view text);

    // Reads "data:image/…;base64,<payload>": the text must begin with "data:image/", the part
    // before the first "," must end with ";base64" (exact case) and the payload must be strict
    // standard base64 (padded, no white space or other characters). Nothing otherwise.
    static std::optional<DataURL> parseImage(std::string_view text);

    // "data:" + mime + ";base64," + the bytes in base64 without line breaks.
    static std::string make(std::string_view mime, std::string_view bytes);

};

} // namespace vantora

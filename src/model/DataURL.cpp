/*
 * Splits base64 image data URLs into type and payload, and builds data URLs from bytes.
 * imageParts() returns views into the caller's text and leaves the payload unchecked; parseImage()
 * decodes it and copies the type, so its result can outlive that text.
 */
#include "model/DataURL.hpp"

#include "model/StrictBase64.hpp"

namespace vantora {

std::optional<DataURL::ImageParts> DataURL::imageParts(std::string_view text) {
    static constexpr std::string_view marker = ";base64";
    if (!hasImagePrefix(text)) return std::nullopt;
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view head = text.substr(0, comma);
    // The marker has to end the head. For "data:image/png;base64,QUJD" the head is 21 bytes, 21 -
    // 5 - 7 leaves the 9 of "image/png", and the payload is "QUJD".
    if (head.size() < marker.size() || head.substr(head.size() - marker.size()) != marker) return std::nullopt;
    // "data:" is 5 bytes; the head is at least "data:image/" + ";base64" long.
    return ImageParts{head.substr(5, head.size() - 5 - marker.size()), text.substr(comma + 1)};
}

std::optional<DataURL> DataURL::parseImage(std::string_view text) {
    const auto parts = imageParts(text);
    if (!parts) return std::nullopt;
    auto bytes = StrictBase64::decode(parts->payload);
    if (!bytes) return std::nullopt;
    return DataURL{std::string(parts->mime), std::move(*bytes)};
}

std::string DataURL::make(std::string_view mime, std::string_view bytes) {
    std::string out = "data:";
    out += mime;
    out += ";base64,";
    out += StrictBase64::encode(bytes);
    return out;
}

} // namespace vantora

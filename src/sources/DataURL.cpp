/*
 * Converts between raw bytes and base64 data URL text; parseImage() takes only "image/" types,
 * while make() writes whatever MIME type it is given.
 */
#include "sources/DataURL.hpp"

#include "model/StrictBase64.hpp"

namespace vantora {

// Parameters ahead of the marker stay in the type: "data:image/svg+xml;charset=utf-8;base64,AAAA"
// gives "image/svg+xml;charset=utf-8". Without ";base64" directly before the first comma the
// result is nothing.
std::optional<DataURL> DataURL::parseImage(std::string_view text) {
    static constexpr std::string_view prefix = "data:image/";
    static constexpr std::string_view marker = ";base64";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view head = text.substr(0, comma);
    if (head.size() < marker.size() || head.substr(head.size() - marker.size()) != marker) return std::nullopt;
    auto bytes = StrictBase64::decode(text.substr(comma + 1));
    if (!bytes) return std::nullopt;
    // "data:" is 5 bytes; the head is at least "data:image/" + ";base64" long.
    return DataURL{std::string(head.substr(5, head.size() - 5 - marker.size())), std::move(*bytes)};
}

std::string DataURL::make(std::string_view mime, std::string_view bytes) {
    std::string out = "data:";
    out += mime;
    out += ";base64,";
    out += StrictBase64::encode(bytes);
    return out;
}

} // namespace vantora

#include "sources/DataURL.hpp"

#include <glib.h>

#include <memory>

namespace vantora {
namespace {

bool isBase64Letter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

} // namespace

std::optional<std::string> DataURL::decodeStrictBase64(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    const std::size_t letters = text.size() - padding;
    for (std::size_t i = 0; i < letters; ++i) {
        if (!isBase64Letter(text[i])) return std::nullopt;
    }
    // The checked text is plain base64 now; GLib's decoder does the arithmetic.
    const std::string copy(text);
    gsize length = 0;
    std::unique_ptr<guchar, decltype(&g_free)> decoded(g_base64_decode(copy.c_str(), &length), &g_free);
    if (!decoded && length != 0) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(decoded.get()), length);
}

std::string DataURL::encodeBase64(std::string_view bytes) {
    std::unique_ptr<gchar, decltype(&g_free)> text(
        g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size()), &g_free);
    return text ? std::string(text.get()) : std::string();
}

std::optional<DataURL> DataURL::parseImage(std::string_view text) {
    static constexpr std::string_view prefix = "data:image/";
    static constexpr std::string_view marker = ";base64";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    const std::size_t comma = text.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    const std::string_view head = text.substr(0, comma);
    if (head.size() < marker.size() || head.substr(head.size() - marker.size()) != marker) return std::nullopt;
    auto bytes = decodeStrictBase64(text.substr(comma + 1));
    if (!bytes) return std::nullopt;
    // "data:" is 5 bytes; the head is at least "data:image/" + ";base64" long.
    return DataURL{std::string(head.substr(5, head.size() - 5 - marker.size())), std::move(*bytes)};
}

std::string DataURL::make(std::string_view mime, std::string_view bytes) {
    std::string out = "data:";
    out += mime;
    out += ";base64,";
    out += encodeBase64(bytes);
    return out;
}

} // namespace vantora

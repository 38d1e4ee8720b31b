#include "model/StrictBase64.hpp"

#include <array>
#include <cstdint>

namespace vantora {

namespace {
constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeDecodeTable() {
    std::array<std::int8_t, 256> table{};
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return table;
}
constexpr auto decodeTable = makeDecodeTable();
} // namespace

std::string StrictBase64::encode(std::string_view bytes) {
    // Written straight into a string of the final size: images of many megabytes pass here.
    std::string out((bytes.size() + 2) / 3 * 4, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        o[0] = alphabet[(n >> 18) & 63];
        o[1] = alphabet[(n >> 12) & 63];
        o[2] = alphabet[(n >> 6) & 63];
        o[3] = alphabet[n & 63];
        o += 4;
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = alphabet[(n >> 18) & 63];
        o[1] = alphabet[(n >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::optional<std::string> StrictBase64::decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    if (text.empty()) return std::string();
    std::size_t padding = 0;
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    std::string out(text.size() / 4 * 3 - padding, '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* o = out.data();
    const std::size_t fullQuads = text.size() / 4 - 1;  // the last quad may hold padding
    for (std::size_t q = 0; q < fullQuads; ++q, in += 4, o += 3) {
        const std::int8_t a = decodeTable[in[0]], b = decodeTable[in[1]], c = decodeTable[in[2]], d = decodeTable[in[3]];
        if ((a | b | c | d) < 0) return std::nullopt;
        const std::uint32_t n = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | std::uint32_t(d);
        o[0] = static_cast<char>(n >> 16);
        o[1] = static_cast<char>(n >> 8);
        o[2] = static_cast<char>(n);
    }
    std::uint32_t n = 0;
    for (std::size_t k = 0; k < 4; ++k) {
        if (k >= 4 - padding) {
            n <<= 6;  // '=' at the end only (its position is known)
            continue;
        }
        const std::int8_t value = decodeTable[in[k]];
        if (value < 0) return std::nullopt;
        n = (n << 6) | static_cast<std::uint32_t>(value);
    }
    o[0] = static_cast<char>(n >> 16);
    if (padding < 2) o[1] = static_cast<char>(n >> 8);
    if (padding < 1) o[2] = static_cast<char>(n);
    return out;
}

} // namespace vantora

#pragma once
// A real PNG made to lie about its size: the header's width and height replaced (with a correct
// checksum, so only the picture data can give it away).

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vantora::test {

inline std::uint32_t pngCRC32(std::string_view bytes) {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    std::uint32_t c = 0xFFFFFFFFu;
    for (unsigned char b : bytes) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// `png` (whose first chunk is its 13-byte header, as every PNG's is) claiming `width` × `height`.
inline std::string withClaimedSize(std::string png, std::uint32_t width, std::uint32_t height) {
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
    };
    put32(16, width);
    put32(20, height);
    put32(29, pngCRC32(std::string_view(png).substr(12, 17)));
    return png;
}

} // namespace vantora::test

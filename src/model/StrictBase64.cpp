#include "model/StrictBase64.hpp"

#include <array>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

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

namespace {

// Two output characters for each 12-bit value: three input bytes become two lookups.
struct PairTable {
    std::array<char, 4096 * 2> chars{};
    constexpr PairTable() {
        for (int i = 0; i < 4096; ++i) {
            chars[static_cast<std::size_t>(2 * i)] = alphabet[i >> 6];
            chars[static_cast<std::size_t>(2 * i + 1)] = alphabet[i & 63];
        }
    }
};
constexpr PairTable pairs;

// Encodes the whole groups of three bytes of `in` to `out`; returns how many input bytes that
// took (a multiple of three).
std::size_t encodeGroupsScalar(const unsigned char* in, std::size_t size, char* out) {
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (std::uint32_t(in[i + 1]) << 8) | in[i + 2];
        std::memcpy(out, &pairs.chars[(n >> 12) * 2], 2);
        std::memcpy(out + 2, &pairs.chars[(n & 4095) * 2], 2);
    }
    return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
// Twelve input bytes to sixteen characters per step with byte shuffles (SSSE3, present on every
// x86-64 processor of the last fifteen years; checked at run time). Reads 16 bytes per step, so
// it stops while at least 16 remain and leaves the rest to the scalar loop.
__attribute__((target("ssse3"))) std::size_t encodeGroupsSSSE3(const unsigned char* in, std::size_t size, char* out) {
    const __m128i spread = _mm_set_epi8(10, 11, 9, 10, 7, 8, 6, 7, 4, 5, 3, 4, 1, 2, 0, 1);
    const __m128i shiftLUT = _mm_setr_epi8('a' - 26, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52, '0' - 52,
                                           '0' - 52, '0' - 52, '0' - 52, '0' - 52, '+' - 62, '/' - 63, 'A', 0, 0);
    std::size_t i = 0;
    for (; i + 16 <= size; i += 12, out += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        v = _mm_shuffle_epi8(v, spread);
        // Split each group of 24 bits into four 6-bit indices, one per byte.
        const __m128i t0 = _mm_and_si128(v, _mm_set1_epi32(0x0fc0fc00));
        const __m128i t1 = _mm_mulhi_epu16(t0, _mm_set1_epi32(0x04000040));
        const __m128i t2 = _mm_and_si128(v, _mm_set1_epi32(0x003f03f0));
        const __m128i t3 = _mm_mullo_epi16(t2, _mm_set1_epi32(0x01000010));
        const __m128i indices = _mm_or_si128(t1, t3);
        // Index to character: add the offset of its range of the alphabet.
        __m128i range = _mm_subs_epu8(indices, _mm_set1_epi8(51));
        const __m128i upper = _mm_cmpgt_epi8(_mm_set1_epi8(26), indices);
        range = _mm_or_si128(range, _mm_and_si128(upper, _mm_set1_epi8(13)));
        const __m128i chars = _mm_add_epi8(_mm_shuffle_epi8(shiftLUT, range), indices);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), chars);
    }
    return i;
}

bool hasSSSE3() {
    static const bool has = __builtin_cpu_supports("ssse3");
    return has;
}
#endif

// Writes the base64 of `bytes` at `out` ((size + 2) / 3 * 4 characters).
void encodeInto(std::string_view bytes, char* out) {
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    std::size_t i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    if (hasSSSE3()) i = encodeGroupsSSSE3(in, bytes.size(), out);
#endif
    i += encodeGroupsScalar(in + i, bytes.size() - i, out + i / 3 * 4);
    char* o = out + i / 3 * 4;
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        const std::uint32_t n = (std::uint32_t(in[i]) << 16) | (rest == 2 ? std::uint32_t(in[i + 1]) << 8 : 0);
        o[0] = alphabet[(n >> 18) & 63];
        o[1] = alphabet[(n >> 12) & 63];
        o[2] = rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        o[3] = '=';
    }
}

} // namespace

std::string StrictBase64::encode(std::string_view bytes) { return encode(bytes, {}); }

std::string StrictBase64::encode(std::string_view bytes, std::string_view prefix) {
    // Images of many megabytes pass here. The string gets its final capacity at once and is
    // filled from a small buffer that stays in the processor's cache, so its memory is written
    // once (a string made at its final size would first be cleared, a pass over every page).
    std::string out;
    out.reserve(prefix.size() + (bytes.size() + 2) / 3 * 4);
    out.append(prefix);
    constexpr std::size_t step = 3 * 4096;  // input bytes per chunk, whole groups of three
    char chunk[4 * 4096];
    for (std::size_t at = 0; at < bytes.size(); at += step) {
        const std::string_view part = bytes.substr(at, step);
        encodeInto(part, chunk);
        out.append(chunk, (part.size() + 2) / 3 * 4);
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

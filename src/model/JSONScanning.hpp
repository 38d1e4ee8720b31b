#pragma once
// Block scanning of JSON string literals, shared by the JSON readers: 64 bytes at a time, each
// byte of interest one bit of a mask. Where SSE2 is missing the readers take their byte paths.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantora::json_scan {

#if defined(__SSE2__)
// The bytes of the 64 at `p` that are quotes, backslashes, slashes, and control characters or
// not ASCII, one bit each.
struct LiteralMasks {
    std::uint64_t quote;
    std::uint64_t backslash;
    std::uint64_t slash;
    std::uint64_t bad;
};

inline LiteralMasks literalMasks(const char* p) {
    LiteralMasks masks{0, 0, 0, 0};
    for (int k = 0; k < 4; ++k) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        const auto bits = [](__m128i m) {
            return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(m)));
        };
        const int shift = 16 * k;
        masks.quote |= bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"'))) << shift;
        masks.backslash |= bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))) << shift;
        masks.slash |= bits(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('/'))) << shift;
        // Signed: bytes from 0x80 up are negative, so one compare finds both kinds.
        masks.bad |= bits(_mm_cmplt_epi8(chunk, _mm_set1_epi8(0x20))) << shift;
    }
    return masks;
}
#endif

// The characters of a 64-byte block that a backslash escapes, given the backslashes of the block
// and whether its first character is escaped by the block before; `carry` is set for the next.
// Runs of backslashes pair up from their start: odd-length runs escape the character after them.
inline std::uint64_t escapedCharacters(std::uint64_t backslash, std::uint64_t& carry) {
    constexpr std::uint64_t evenBits = 0x5555555555555555ULL;
    backslash &= ~carry;
    const std::uint64_t followsEscape = backslash << 1 | carry;
    const std::uint64_t oddSequenceStarts = backslash & ~evenBits & ~followsEscape;
    const std::uint64_t sequencesStartingOnEvenBits = oddSequenceStarts + backslash;
    carry = sequencesStartingOnEvenBits < oddSequenceStarts ? 1 : 0;
    const std::uint64_t invert = sequencesStartingOnEvenBits << 1;
    return (evenBits ^ invert) & followsEscape;
}

} // namespace vantora::json_scan

/*
 * Counts and cuts text by grapheme cluster with ICU's break iterator, and checks or repairs UTF-8
 * with a decoder of its own. The counting half opens a UText over the caller's bytes and falls
 * back to plain byte counts when ICU reports a failure. The checking half rests on one function
 * that both judges and measures a sequence, so validation, repair and the public length query
 * follow the same rules.
 */
#include "platform/UnicodeText.hpp"

#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantora {

std::size_t graphemeCount(std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return text.size();
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    std::size_t count = 0;
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
        if (U_SUCCESS(status)) {
            // The start boundary ends no character, so it is passed over before counting: "ab" has
            // boundaries 0, 1 and 2 and counts 2.
            ubrk_first(breaks);
            while (ubrk_next(breaks) != UBRK_DONE) ++count;
        } else {
            count = text.size();
        }
        ubrk_close(breaks);
    } else {
        count = text.size();
    }
    utext_close(utext);
    return count;
}

std::string_view graphemePrefix(std::string_view text, std::size_t count) {
    if (text.size() <= count) return text;  // never more characters than bytes
    UErrorCode status = U_ZERO_ERROR;
    UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
    if (U_FAILURE(status)) return text.substr(0, count);
    UBreakIterator* breaks = ubrk_open(UBRK_CHARACTER, nullptr, nullptr, 0, &status);
    // The byte cut stands as the result unless both ICU calls below succeed.
    std::string_view prefix = text.substr(0, count);
    if (U_SUCCESS(status)) {
        ubrk_setUText(breaks, utext, &status);
        if (U_SUCCESS(status)) {
            ubrk_first(breaks);
            int32_t end = 0;
            std::size_t taken = 0;
            // With count 2, the text "e", U+0301, "x", "y" (5 bytes) gives the boundaries 3 and 4,
            // so the prefix is 4 bytes long.
            while (taken < count) {
                const int32_t next = ubrk_next(breaks);
                if (next == UBRK_DONE) break;
                end = next;
                ++taken;
            }
            // UTF-8 text: the iterator's offsets are byte offsets.
            prefix = taken < count ? text : text.substr(0, static_cast<std::size_t>(end));
        }
        ubrk_close(breaks);
    }
    utext_close(utext);
    return prefix;
}

namespace {

// The length of the valid sequence starting at `s[i]` (a byte of 0x80 or above), or 0.
std::size_t sequenceLength(const unsigned char* s, std::size_t i, std::size_t n) {
    const unsigned char c = s[i];
    std::size_t extra;
    std::uint32_t value;
    // 0xC0 and 0xC1 could only start overlong forms. Leaving them out here is why the range check
    // at the end needs no case for two-byte sequences.
    if (c >= 0xC2 && c <= 0xDF) {
        extra = 1;
        value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
        extra = 2;
        value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        extra = 3;
        value = c & 0x07;
    } else {
        return 0;
    }
    // Stops a cut-off sequence before the loop can read past the end: a lead byte that wants 2
    // more with only 2 bytes left, itself included, gives 0.
    if (n - i <= extra) return 0;
    for (std::size_t k = 1; k <= extra; ++k) {
        if ((s[i + k] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC, with
        // length 3.
        value = (value << 6) | (s[i + k] & 0x3F);
    }
    // The bit patterns alone let these values through: ED A0 80 is well formed but decodes to the
    // surrogate 0xD800, so it gives 0.
    if ((extra == 2 && (value < 0x800 || (value >= 0xD800 && value <= 0xDFFF))) ||
        (extra == 3 && (value < 0x10000 || value > 0x10FFFF))) {
        return 0;
    }
    return extra + 1;
}

} // namespace

std::size_t utf8SequenceLength(std::string_view bytes, std::size_t i) {
    return sequenceLength(reinterpret_cast<const unsigned char*>(bytes.data()), i, bytes.size());
}

bool isValidUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
#if defined(__SSE2__)
        // Long ASCII runs (base64 data addresses) 64 bytes at a time.
        while (n - i >= 64) {
            const auto* p = reinterpret_cast<const __m128i*>(s + i);
            const __m128i any = _mm_or_si128(_mm_or_si128(_mm_loadu_si128(p), _mm_loadu_si128(p + 1)),
                                             _mm_or_si128(_mm_loadu_si128(p + 2), _mm_loadu_si128(p + 3)));
            // The combined block has a top bit set when one of the 64 bytes does; the smaller
            // steps below then find where.
            if (_mm_movemask_epi8(any) != 0) break;
            i += 64;
        }
#endif
        if (n - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, s + i, 8);
            // Tests the top bit of eight bytes at once, which works in either byte order.
            if ((word & 0x8080808080808080ull) == 0) {
                i += 8;
                continue;
            }
        }
        if (s[i] < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = sequenceLength(s, i, n);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

std::string validUTF8(std::string_view bytes) {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::string out;
    out.reserve(n + 8);
    for (std::size_t i = 0; i < n;) {
        if (s[i] < 0x80) {
            out.push_back(static_cast<char>(s[i++]));
            continue;
        }
        const std::size_t length = sequenceLength(s, i, n);
        if (length == 0) {
            // U+FFFD in UTF-8. Only one byte is skipped, so that a valid sequence right after it
            // is still found; a cut-off E2 82 therefore becomes two replacements.
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(bytes.data() + i, length);
            i += length;
        }
    }
    return out;
}

// The result is a view into either argument's storage, so both have to outlive it. For valid input
// `repaired` keeps its old content.
std::string_view withValidUTF8(std::string_view bytes, std::string& repaired) {
    if (isValidUTF8(bytes)) return bytes;
    repaired = validUTF8(bytes);
    return repaired;
}

} // namespace vantora

#include "model/JSONValue.hpp"

#include "model/JSONQuickReader.hpp"
#include "model/JSONScanning.hpp"
#include "platform/UnicodeText.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vantora {

namespace {

using json_scan::escapedCharacters;
#if defined(__SSE2__)
using json_scan::LiteralMasks;
using json_scan::literalMasks;
#endif

// ---------------------------------------------------------------------------------------------
// Hashing helpers

std::size_t mix(std::size_t seed, std::size_t value) {
    // 64-bit variant of boost::hash_combine.
    return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4));
}

// ---------------------------------------------------------------------------------------------
// Reading, step 1: lifting long plain strings.
//
// nlohmann's lexer handles strings one byte at a time and copies every byte twice, which makes
// projects with many megabytes of inline data URLs slow to open. Before parsing, one quick scan
// finds every string literal that is long and plain (printable ASCII only, and no escapes other
// than the one-character ones: \" \\ \/ \b \f \n \r \t; no \u escape, control character or
// byte above 0x7F) and replaces it by "" in the text handed to the parser; the parser's string
// callbacks, which arrive in text order, then take the lifted content back by counting string
// tokens. A lifted literal is a valid string token both before and after the replacement, so
// the parser sees exactly the same token structure and accepts or refuses the same inputs; only
// byte offsets in error messages are mapped back.

struct PlainString {
    std::size_t tokenIndex;       // position among all string tokens (keys included)
    std::string_view raw;         // the literal's text between its quotes, escapes undone later
    std::size_t escapes;          // how many (one-character) escapes it holds
    std::size_t reducedOffset;    // where its "" stands in the reduced text
    std::string text;             // the content, escapes undone (taken by the tree builder)

    static char unescaped(char c) {
        switch (c) {
        case 'b': return '\b';
        case 'f': return '\f';
        case 'n': return '\n';
        case 'r': return '\r';
        case 't': return '\t';
        default: return c;  // " \ /
        }
    }

    // Made while the scan has just read the literal, so it is read from cache, not memory.
    std::string content() const {
        // Copied whole, then the escapes undone in place: the unescaped text is never longer,
        // so the write position never passes the read position.
        std::string out(raw);
        if (escapes == 0) return out;
        char* base = out.data();
        const std::size_t size = out.size();
        std::size_t r = 0;
        std::size_t w = 0;
#if defined(__SSE2__)
        const __m128i backslash = _mm_set1_epi8('\\');
        while (r + 16 <= size) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(base + r));
            const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, backslash)));
            if (mask == 0) {
                if (w != r) _mm_storeu_si128(reinterpret_cast<__m128i*>(base + w), chunk);
                r += 16;
                w += 16;
                continue;
            }
            // The literal is plain, so every backslash starts a complete two-byte escape. The
            // bytes before it move; a whole-block store reaches 16 bytes past the write
            // position, which is input not read yet until the write position trails by 16.
            const std::size_t before = static_cast<std::size_t>(__builtin_ctz(mask));
            if (r - w >= 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(base + w), chunk);
            } else if (w != r) {
                std::memmove(base + w, base + r, before);
            }
            w += before;
            base[w++] = unescaped(base[r + before + 1]);
            r += before + 2;
        }
#endif
        while (r < size) {
            if (base[r] == '\\') {
                base[w++] = unescaped(base[r + 1]);
                r += 2;
            } else {
                base[w++] = base[r++];
            }
        }
        out.resize(w);
        return out;
    }
};

// Shorter strings are not worth lifting. The fuzz build lowers it to drive every literal
// through the lifting path.
#ifndef VANTORA_JSON_PLAIN_STRING_THRESHOLD
#define VANTORA_JSON_PLAIN_STRING_THRESHOLD 512
#endif
constexpr std::size_t plainStringThreshold = VANTORA_JSON_PLAIN_STRING_THRESHOLD;

#if defined(__SSE2__)
// One bit for each of the sixteen bytes at `p` that is a quote, a backslash, a control character
// or not ASCII.
inline unsigned specialByteMask(const char* p) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i special =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                     _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1f)), chunk));
    // Bytes above 0x7F have their top bit set: the chunk's own sign mask.
    return static_cast<unsigned>(_mm_movemask_epi8(special) | _mm_movemask_epi8(chunk));
}
#endif

// Index of the first byte at or after `i` that is a quote, a backslash, a control character or
// not ASCII (or `size`). Sixteen bytes at a time where SSE2 is available (every x86-64), eight
// otherwise.
inline std::size_t findSpecialByte(const char* data, std::size_t i, std::size_t size) {
#if defined(__SSE2__)
    while (i + 16 <= size) {
        const unsigned mask = specialByteMask(data + i);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(mask));
        i += 16;
    }
#else
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    while (i + 8 <= size) {
        std::uint64_t word;
        std::memcpy(&word, data + i, 8);
        const std::uint64_t quote = word ^ (ones * '"');
        const std::uint64_t backslash = word ^ (ones * '\\');
        const std::uint64_t special = ((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) |
                                      (word - ones * 0x20) | word;
        if (special & highs) break;
        i += 8;
    }
#endif
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
        ++i;
    }
    return size;
}

constexpr std::array<bool, 256> makeSimpleEscapeTable() {
    std::array<bool, 256> table{};
    for (char c : {'"', '\\', '/', 'b', 'f', 'n', 'r', 't'}) table[static_cast<unsigned char>(c)] = true;
    return table;
}
constexpr auto simpleEscapes = makeSimpleEscapeTable();

inline bool isSimpleEscape(char c) { return simpleEscapes[static_cast<unsigned char>(c)]; }


// From `i` inside a string literal: the index of the first byte that ends its plain run (its
// closing quote, or a byte or escape that makes it not plain, or `size`), counting the
// one-character escapes passed on the way. Where SSE2 is available (every x86-64), 64 bytes at a
// time: a block is judged from its bit masks, without a branch per escape.
std::size_t plainStringEnd(const char* data, std::size_t i, std::size_t size, std::size_t& escapes) {
#if defined(__SSE2__)
    std::uint64_t carry = 0;  // the character at `i` is escaped by the backslash before it
    while (i + 64 <= size) {
        const LiteralMasks masks = literalMasks(data + i);
        const std::uint64_t escaped = masks.backslash || carry ? escapedCharacters(masks.backslash, carry) : 0;
        const std::uint64_t closing = masks.quote & ~escaped;
        const std::uint64_t before = closing ? (closing & (0 - closing)) - 1 : ~std::uint64_t{0};
        // Where the plain run ends early: a bad byte, or the backslash of an escape that is not
        // one of the one-character ones (for the block's first character, the byte before it).
        std::size_t stop = masks.bad & before ? static_cast<std::size_t>(__builtin_ctzll(masks.bad & before)) + 1 : 65;
        for (std::uint64_t bits = escaped & before; bits != 0; bits &= bits - 1) {
            const std::size_t at = static_cast<std::size_t>(__builtin_ctzll(bits));
            if (!isSimpleEscape(data[i + at])) {
                stop = std::min(stop, at);  // one past the escape's backslash
                break;
            }
        }
        if (stop != 65) return i + stop - 1;
        if (const std::uint64_t counted = escaped & before) escapes += static_cast<std::size_t>(__builtin_popcountll(counted));
        if (closing) return i + static_cast<std::size_t>(__builtin_ctzll(closing));
        i += 64;
    }
    if (carry) {
        if (i >= size || !isSimpleEscape(data[i])) return i - 1;
        ++escapes;
        ++i;
    }
#endif
    while (true) {
        i = findSpecialByte(data, i, size);
        if (i + 1 < size && data[i] == '\\' && isSimpleEscape(data[i + 1])) {
            ++escapes;
            i += 2;
            continue;
        }
        return i;
    }
}

struct LiftedText {
    std::string reduced;
    std::vector<PlainString> plainStrings;
    bool lifted = false;
};

LiftedText liftPlainStrings(std::string_view text) {
    LiftedText result;
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t copiedUpTo = 0;
    std::size_t tokenIndex = 0;
    std::size_t i = 0;
    while (true) {
        const void* quote = i < size ? std::memchr(data + i, '"', size - i) : nullptr;
        if (!quote) break;
        const std::size_t start = static_cast<std::size_t>(static_cast<const char*>(quote) - data) + 1;
        std::size_t escapes = 0;
        std::size_t j = plainStringEnd(data, start, size, escapes);
        if (j < size && data[j] == '"') {
            if (j - start >= plainStringThreshold) {
                result.reduced.append(data + copiedUpTo, start - copiedUpTo);
                PlainString& plain = result.plainStrings.emplace_back(
                    PlainString{tokenIndex, text.substr(start, j - start), escapes, result.reduced.size() - 1, {}});
                plain.text = plain.content();
                copiedUpTo = j;
            }
        } else {
            // Not plain: walk to the closing quote, stepping over escapes. An unterminated
            // literal ends the scan; the parser reports it.
            while (j < size && data[j] != '"') j += data[j] == '\\' ? 2 : 1;
            if (j >= size) break;
        }
        ++tokenIndex;
        i = j + 1;
    }
    if (!result.plainStrings.empty()) {
        result.reduced.append(data + copiedUpTo, size - copiedUpTo);
        result.lifted = true;
    }
    return result;
}

// Maps a byte offset in the reduced text back to the original text.
std::size_t originalOffset(std::size_t reducedOffset, const std::vector<PlainString>& plainStrings) {
    std::size_t offset = reducedOffset;
    for (const PlainString& plain : plainStrings) {
        if (plain.reducedOffset >= reducedOffset) break;
        offset += plain.raw.size();
    }
    return offset;
}

// ---------------------------------------------------------------------------------------------
// Reading, step 2: nlohmann's SAX parser feeding our tree without a second copy of any string.

class TreeBuilder {
public:
    TreeBuilder(std::size_t maxDepth, std::vector<PlainString>& plainStrings)
        : maxDepth_(maxDepth), plainStrings_(plainStrings) {}

    bool null() { return add(JSONValue()); }
    bool boolean(bool value) { return add(JSONValue(value)); }
    bool number_integer(std::int64_t value) { return add(JSONValue(static_cast<double>(value))); }
    bool number_unsigned(std::uint64_t value) { return add(JSONValue(static_cast<double>(value))); }
    bool number_float(double value, const std::string&) {
        if (!std::isfinite(value)) return fail("A number lies beyond the range of a double.");
        return add(JSONValue(value));
    }
    bool string(std::string& value) {
        if (PlainString* plain = nextPlainString()) return add(JSONValue(std::move(plain->text)));
        return add(JSONValue(std::move(value)));
    }
    bool binary(std::vector<std::uint8_t>&) { return fail("Binary values have no JSON form."); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        stack_.push_back(Level{JSONObject{}, {}});
        return true;
    }
    bool key(std::string& key) {
        if (PlainString* plain = nextPlainString()) {
            stack_.back().pendingKey = std::move(plain->text);
        } else {
            stack_.back().pendingKey = std::move(key);
        }
        return true;
    }
    bool end_object() { return leave(); }
    bool start_array(std::size_t) {
        if (!enter()) return false;
        stack_.push_back(Level{JSONArray{}, {}});
        return true;
    }
    bool end_array() { return leave(); }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error) {
        if (error_.empty()) error_ = describe(originalOffset(position, plainStrings_), error.what());
        return false;
    }

    JSONValue takeResult() { return std::move(result_); }
    const std::string& error() const { return error_; }

private:
    struct Level {
        std::variant<JSONObject, JSONArray> container;
        std::string pendingKey;
    };

    bool enter() {
        if (stack_.size() >= maxDepth_) {
            return fail("The JSON text nests arrays and objects more than " + std::to_string(maxDepth_) +
                        " levels deep.");
        }
        return true;
    }

    bool leave() {
        Level level = std::move(stack_.back());
        stack_.pop_back();
        if (auto* object = std::get_if<JSONObject>(&level.container)) return add(JSONValue(std::move(*object)));
        return add(JSONValue(std::move(std::get<JSONArray>(level.container))));
    }

    bool add(JSONValue value) {
        if (stack_.empty()) {
            result_ = std::move(value);
            return true;
        }
        Level& top = stack_.back();
        if (auto* object = std::get_if<JSONObject>(&top.container)) {
            // Keys of files we wrote arrive sorted, so the end hint is usually exact. A repeated
            // key keeps its last value.
            object->insert_or_assign(object->end(), std::move(top.pendingKey), std::move(value));
        } else {
            std::get<JSONArray>(top.container).push_back(std::move(value));
        }
        return true;
    }

    bool fail(std::string message) {
        if (error_.empty()) error_ = std::move(message);
        return false;
    }

    // nlohmann's messages start with "[json.exception.parse_error.101] " and may quote raw
    // input bytes; keep the readable part and escape anything that is not printable ASCII so
    // the description itself is valid UTF-8.
    static std::string describe(std::size_t position, std::string_view what) {
        if (const auto close = what.find("] "); what.starts_with("[json.exception.") && close != std::string_view::npos) {
            what.remove_prefix(close + 2);
        }
        std::string out = "The data isn't valid JSON (byte " + std::to_string(position) + "): ";
        static constexpr char hex[] = "0123456789ABCDEF";
        for (unsigned char c : what) {
            if (c >= 0x20 && c < 0x7f) {
                out.push_back(static_cast<char>(c));
            } else {
                out += "\\x";
                out.push_back(hex[c >> 4]);
                out.push_back(hex[c & 15]);
            }
        }
        return out;
    }

    // Strings lifted out of the text before parsing (see liftPlainStrings) stand as "" in the
    // parsed text; string tokens are counted so that each one gets its own content back.
    PlainString* nextPlainString() {
        const std::size_t index = stringTokens_++;
        if (nextPlain_ < plainStrings_.size() && plainStrings_[nextPlain_].tokenIndex == index) {
            return &plainStrings_[nextPlain_++];
        }
        return nullptr;
    }

    std::size_t maxDepth_;
    std::vector<PlainString>& plainStrings_;
    std::size_t stringTokens_ = 0;
    std::size_t nextPlain_ = 0;
    std::vector<Level> stack_;
    JSONValue result_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Writing
//
// The writer puts bytes straight into a window of memory [cur, end) that a sink hands out: the
// final string, sized exactly by a measuring pass before anything is written (no growth by
// doubling, no copy), or a fixed buffer that a streaming sink passes on piece by piece, so the
// whole text never has to be held. Long strings are escaped in pieces, so a window of
// `sinkChunk` bytes always suffices.

// 0: copy as is; 1: needs an escape; 2: "/" (escaped only when asked).
constexpr std::array<std::uint8_t, 256> makeEscapeTable() {
    std::array<std::uint8_t, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 1;
    table['"'] = 1;
    table['\\'] = 1;
    table['/'] = 2;
    return table;
}
constexpr auto escapeTable = makeEscapeTable();

// Bytes a character takes once escaped (1 for characters written as they are); slashes counted
// as escaped (2), the caller corrects for unescaped slashes.
constexpr std::array<std::uint8_t, 256> makeEscapedWidthTable() {
    std::array<std::uint8_t, 256> table{};
    for (auto& width : table) width = 1;
    for (int c = 0; c < 0x20; ++c) table[static_cast<std::size_t>(c)] = 6;  // \u00XX
    for (char c : {'\b', '\f', '\n', '\r', '\t', '"', '\\', '/'}) table[static_cast<unsigned char>(c)] = 2;
    return table;
}
constexpr auto escapedWidth = makeEscapedWidthTable();

struct NonFiniteNumber {};

// Input bytes of a string escaped in one go; its output never exceeds 6× that plus the 16
// bytes a vector store may write past the logical end.
constexpr std::size_t escapePiece = 16 * 1024;
constexpr std::size_t sinkChunk = 6 * escapePiece + 64;

#if defined(__SSE2__)
// Bits i set where byte i of the 16 at `data` is a quote, a backslash or (when `slash` holds
// "/") a slash, and where it is a control character.
struct EscapeMasks {
    unsigned simple;
    unsigned control;
    unsigned any() const { return simple | control; }
};
inline EscapeMasks escapeMasks(const char* data, __m128i slash) {
    const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
    const __m128i simple = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
        _mm_cmpeq_epi8(chunk, slash));
    const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1f)), chunk);
    return {static_cast<unsigned>(_mm_movemask_epi8(simple)), static_cast<unsigned>(_mm_movemask_epi8(control))};
}
#endif

// The length of `text` written as a JSON string literal, quotes included.
std::size_t escapedStringSize(std::string_view text, bool escapeSlashes) {
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t total = size + 2;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8(escapeSlashes ? '/' : '"');
    // Quotes, backslashes and slashes (two bytes each once escaped) are counted in byte lanes,
    // summed every 255 blocks before a lane can overflow; control characters are rare and
    // looked up one by one.
    while (i + 16 <= size) {
        __m128i lanes = _mm_setzero_si128();
        const std::size_t blocks = std::min<std::size_t>((size - i) / 16, 255);
        for (std::size_t b = 0; b < blocks; ++b, i += 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
            const __m128i simple = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\'))),
                _mm_cmpeq_epi8(chunk, slash));
            lanes = _mm_sub_epi8(lanes, simple);
            const __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(chunk, _mm_set1_epi8(0x1f)), chunk);
            for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(control)); bits != 0; bits &= bits - 1) {
                total += escapedWidth[static_cast<unsigned char>(data[i + static_cast<std::size_t>(__builtin_ctz(bits))])] - 1u;
            }
        }
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        total += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) + static_cast<std::size_t>(_mm_extract_epi16(sums, 4));
    }
#endif
    for (; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c != '/' || escapeSlashes) total += escapedWidth[c] - 1u;
    }
    return total;
}

// Writes the escape of one character that needs one; returns the new end.
inline char* writeEscape(char* o, unsigned char c) {
    static constexpr char hex[] = "0123456789abcdef";
    o[0] = '\\';
    switch (c) {
    case '"': o[1] = '"'; return o + 2;
    case '\\': o[1] = '\\'; return o + 2;
    case '/': o[1] = '/'; return o + 2;
    case '\b': o[1] = 'b'; return o + 2;
    case '\f': o[1] = 'f'; return o + 2;
    case '\n': o[1] = 'n'; return o + 2;
    case '\r': o[1] = 'r'; return o + 2;
    case '\t': o[1] = 't'; return o + 2;
    default:
        std::memcpy(o + 1, "u00", 3);
        o[4] = hex[c >> 4];
        o[5] = hex[c & 15];
        return o + 6;
    }
}

// Writes `size` bytes escaped at `o` (room: 6 × size + 16) and returns the new end.
char* writeEscaped(char* o, const char* data, std::size_t size, bool escapeSlashes) {
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i slash = _mm_set1_epi8(escapeSlashes ? '/' : '"');
    // While 32 bytes of input remain, the plain runs of a block of 16 are copied with 16-byte
    // loads and stores that may run past the run (later stores overwrite the excess, and the
    // output still to come is longer than any store).
    while (i + 32 <= size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const EscapeMasks masks = escapeMasks(data + i, slash);
        unsigned mask = masks.any();
        if (mask == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o), block);
            o += 16;
            i += 16;
            continue;
        }
        std::size_t position = 0;
        do {
            const std::size_t special = static_cast<std::size_t>(__builtin_ctz(mask));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o),
                             _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + position)));
            o += special - position;
            if (masks.control & (1u << special)) {
                o = writeEscape(o, static_cast<unsigned char>(data[i + special]));
            } else {
                // A quote, backslash or slash: a backslash before the character itself.
                o[0] = '\\';
                o[1] = data[i + special];
                o += 2;
            }
            position = special + 1;
            mask &= mask - 1;
        } while (mask != 0);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i + position)));
        o += 16 - position;
        i += 16;
    }
    while (i + 16 <= size) {
        // Store the 16 bytes whole, keep the part before the first byte to escape.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)));
        const unsigned mask = escapeMasks(data + i, slash).any();
        if (mask == 0) {
            o += 16;
            i += 16;
            continue;
        }
        const std::size_t plain = static_cast<std::size_t>(__builtin_ctz(mask));
        o = writeEscape(o + plain, static_cast<unsigned char>(data[i + plain]));
        i += plain + 1;
    }
#endif
    for (; i < size; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        const std::uint8_t kind = escapeTable[c];
        if (kind == 0 || (kind == 2 && !escapeSlashes)) {
            *o++ = static_cast<char>(c);
        } else {
            o = writeEscape(o, c);
        }
    }
    return o;
}

// Writes the shortest text that reads back to `number` (room: 32 bytes), exactly as
// std::to_chars does: of the fixed and the exponent form, the shorter, fixed on a tie. Whole
// numbers below 10^15 (positions, sizes, counters: most numbers of a project) take a short
// path that counts digits instead.
char* writeNumber(char* o, double number) {
    if (number > -1e15 && number < 1e15) {
        const auto whole = static_cast<std::int64_t>(number);
        if (static_cast<double>(whole) == number && (whole != 0 || !std::signbit(number))) {
            char digits[24];
            char* end = digits + sizeof digits;
            char* first = end;
            std::uint64_t magnitude = whole < 0 ? 0 - static_cast<std::uint64_t>(whole) : static_cast<std::uint64_t>(whole);
            do {
                *--first = static_cast<char>('0' + magnitude % 10);
                magnitude /= 10;
            } while (magnitude != 0);
            const std::size_t length = static_cast<std::size_t>(end - first);
            std::size_t significant = length;
            while (significant > 1 && first[significant - 1] == '0') --significant;
            // "1.5e+06": the significant digits, a point when more than one, "e+" and at least
            // two exponent digits (the exponent is below 15 here).
            const std::size_t exponentForm = significant + (significant > 1 ? 1 : 0) + 4;
            if (length <= exponentForm) {
                if (whole < 0) *o++ = '-';
                std::memcpy(o, first, length);
                return o + length;
            }
        }
    }
    return std::to_chars(o, o + 32, number).ptr;
}

std::size_t numberSize(double number) {
    char buffer[32];
    return static_cast<std::size_t>(writeNumber(buffer, number) - buffer);
}

// Large fresh outputs are faulted in far more cheaply in 2 MB pages than in 4 kB ones; where
// transparent huge pages are on request (madvise), ask for them. Only a hint.
void adviseHugePages(char* data, std::size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t huge = 2u << 20;
    if (size < 4 * huge) return;
    const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(data) + huge - 1) & ~(huge - 1);
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(huge - 1);
    if (last > first) ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
}

// Where the writer's bytes go. `makeRoom(n)` (n ≤ sinkChunk) leaves at least n bytes in
// [cur, end); it may pass on what was written so far. A sink that cannot go on throws.
class TextSink {
public:
    char* cur = nullptr;
    char* end = nullptr;
    virtual void makeRoom(std::size_t bytes) = 0;

protected:
    ~TextSink() = default;
};

// Appends to a string. Small texts (most of them: a record, a project without inline
// pictures) are written in one pass into a string that grows by doubling. Once a text outgrows
// `measureAbove`, the whole value is measured exactly (`measure`) and the string moves once into
// memory of the final size, so large texts never double into fresh pages again.
class StringSink final : public TextSink {
public:
    StringSink(std::string& out, std::function<std::size_t()> measure) : out_(out), measure_(std::move(measure)) {
        out_.resize(out_.size() + initialRoom);
        cur = out_.data() + out_.size() - initialRoom;
        end = out_.data() + out_.size();
    }
    void makeRoom(std::size_t bytes) override {
        const std::size_t used = static_cast<std::size_t>(cur - out_.data());
        std::size_t next = std::max(used + bytes + sinkChunk, out_.size() * 2);
        if (next > measureAbove && measure_) {
            next = std::max(next, measure_() + sinkChunk);
            measure_ = nullptr;
        }
        std::string bigger;
        bigger.reserve(next);
        adviseHugePages(bigger.data(), bigger.capacity());
        bigger.append(out_.data(), used);
        bigger.resize(next);
        out_.swap(bigger);
        cur = out_.data() + used;
        end = out_.data() + out_.size();
    }
    void finish() { out_.resize(static_cast<std::size_t>(cur - out_.data())); }

private:
    static constexpr std::size_t initialRoom = sinkChunk + 16 * 1024;
    static constexpr std::size_t measureAbove = 4u << 20;
    std::string& out_;
    std::function<std::size_t()> measure_;
};

// Hands the text on in pieces of at most `bufferSize` bytes.
class StreamSink final : public TextSink {
public:
    struct Stopped {};
    explicit StreamSink(const std::function<bool(std::string_view)>& consume)
        : consume_(consume), buffer_(new char[bufferSize]) {
        cur = buffer_.get();
        end = buffer_.get() + bufferSize;
    }
    void makeRoom(std::size_t) override {
        flush();
        cur = buffer_.get();
    }
    void flush() {
        const std::size_t used = static_cast<std::size_t>(cur - buffer_.get());
        if (used > 0 && !consume_(std::string_view(buffer_.get(), used))) throw Stopped{};
        cur = buffer_.get();
    }

private:
    static constexpr std::size_t bufferSize = 1 << 20;
    static_assert(bufferSize >= sinkChunk);
    const std::function<bool(std::string_view)>& consume_;
    std::unique_ptr<char[]> buffer_;
};

class Writer {
public:
    // `sink` may be null for measuring only. While `textChecked` (when given) is true, strings
    // are known to be valid UTF-8 and are written without checking them again.
    Writer(TextSink* sink, const JSONWriteOptions& options, const bool* textChecked = nullptr)
        : sink_(sink), options_(options), textChecked_(textChecked) {}

    // After `measure`: whether every string it met was valid UTF-8 as it stands.
    bool allTextValid() const { return allTextValid_; }

    // The exact number of bytes `write` produces; throws on a number that is not finite.
    std::size_t measure(const JSONValue& value, std::size_t depth) const {
        switch (value.kind()) {
        case JSONValue::Kind::null: return 4;
        case JSONValue::Kind::boolean: return *value.asBool() ? 4 : 5;
        case JSONValue::Kind::number: {
            const double number = *value.asNumber();
            if (!std::isfinite(number)) throw NonFiniteNumber{};
            return numberSize(number);
        }
        case JSONValue::Kind::string: {
            std::string repaired;  // text that is not UTF-8 is written repaired (see string())
            return escapedStringSize(checkedText(*value.asString(), repaired), options_.escapeSlashes);
        }
        case JSONValue::Kind::array: {
            const JSONArray& array = *value.asArray();
            if (array.empty()) return 2;
            // Brackets, the commas, and a line break before each element and the closing one.
            std::size_t total = 2 + (array.size() - 1) + newlineSize(depth) + array.size() * newlineSize(depth + 1);
            for (const JSONValue& element : array) total += measure(element, depth + 1);
            return total;
        }
        case JSONValue::Kind::object: {
            const JSONObject& object = *value.asObject();
            if (object.empty()) return 2;
            const std::size_t separator = options_.pretty ? 3 : 1;
            std::size_t total = 2 + (object.size() - 1) + newlineSize(depth) +
                                object.size() * (newlineSize(depth + 1) + separator);
            for (const auto& [key, member] : object) {
                std::string repaired;
                total += escapedStringSize(checkedText(key, repaired), options_.escapeSlashes) + measure(member, depth + 1);
            }
            return total;
        }
        }
        return 0;
    }

    void write(const JSONValue& value, std::size_t depth) {
        switch (value.kind()) {
        case JSONValue::Kind::null: put("null", 4); return;
        case JSONValue::Kind::boolean:
            if (*value.asBool()) {
                put("true", 4);
            } else {
                put("false", 5);
            }
            return;
        case JSONValue::Kind::number: {
            const double number = *value.asNumber();
            if (!std::isfinite(number)) throw NonFiniteNumber{};
            room(32);
            sink_->cur = writeNumber(sink_->cur, number);
            return;
        }
        case JSONValue::Kind::string: string(*value.asString()); return;
        case JSONValue::Kind::array: {
            const JSONArray& array = *value.asArray();
            if (array.empty()) {
                put("[]", 2);
                return;
            }
            put("[", 1);
            bool first = true;
            for (const JSONValue& element : array) {
                if (!first) put(",", 1);
                first = false;
                newline(depth + 1);
                write(element, depth + 1);
            }
            newline(depth);
            put("]", 1);
            return;
        }
        case JSONValue::Kind::object: {
            const JSONObject& object = *value.asObject();
            if (object.empty()) {
                put("{}", 2);
                return;
            }
            put("{", 1);
            bool first = true;
            for (const auto& [key, member] : object) {
                if (!first) put(",", 1);
                first = false;
                newline(depth + 1);
                string(key);
                if (options_.pretty) {
                    put(" : ", 3);
                } else {
                    put(":", 1);
                }
                write(member, depth + 1);
            }
            newline(depth);
            put("}", 1);
            return;
        }
        }
    }

    void string(std::string_view text) {
        // The reader refuses text that is not UTF-8, so such bytes never reach the file: each
        // invalid byte is written as U+FFFD. Once the measuring pass has found every string of
        // the value valid, they are not checked a second time.
        std::string repaired;
        if (!textChecked_ || !*textChecked_) text = withValidUTF8(text, repaired);
        put("\"", 1);
        const char* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            const std::size_t piece = std::min(left, escapePiece);
            room(6 * piece + 16);
            sink_->cur = writeEscaped(sink_->cur, data, piece, options_.escapeSlashes);
            data += piece;
            left -= piece;
        }
        put("\"", 1);
    }

private:
    std::size_t newlineSize(std::size_t depth) const { return options_.pretty ? 1 + depth * 2 : 0; }

    void room(std::size_t bytes) {
        if (static_cast<std::size_t>(sink_->end - sink_->cur) < bytes) sink_->makeRoom(bytes);
    }

    void put(const char* text, std::size_t size) {
        room(size);
        std::memcpy(sink_->cur, text, size);
        sink_->cur += size;
    }

    void newline(std::size_t depth) {
        if (!options_.pretty) return;
        const std::size_t spaces = depth * 2;
        // Deep nesting can need more spaces than one window holds.
        put("\n", 1);
        for (std::size_t left = spaces; left > 0;) {
            const std::size_t step = std::min(left, sinkChunk);
            room(step);
            std::memset(sink_->cur, ' ', step);
            sink_->cur += step;
            left -= step;
        }
    }

    std::string_view checkedText(std::string_view text, std::string& repaired) const {
        const std::string_view checked = withValidUTF8(text, repaired);
        if (checked.data() != text.data()) allTextValid_ = false;
        return checked;
    }

    TextSink* sink_;
    const JSONWriteOptions& options_;
    const bool* textChecked_;
    mutable bool allTextValid_ = true;
};

constexpr const char* nonFiniteMessage = "A number that is not finite (NaN or an infinity) can't be written as JSON.";

} // namespace

// -------------------------------------------------------------------------------------------------

JSONValue::JSONValue(std::shared_ptr<const std::string> value)
    : storage_(value ? std::move(value) : std::make_shared<const std::string>()) {}

std::optional<bool> JSONValue::asBool() const {
    if (const bool* value = std::get_if<bool>(&storage_)) return *value;
    return std::nullopt;
}

std::optional<double> JSONValue::asNumber() const {
    if (const double* value = std::get_if<double>(&storage_)) return *value;
    return std::nullopt;
}

const std::string* JSONValue::asString() const {
    if (const auto* value = std::get_if<std::shared_ptr<const std::string>>(&storage_)) return value->get();
    return nullptr;
}

const JSONArray* JSONValue::asArray() const {
    if (const auto* value = std::get_if<std::shared_ptr<const JSONArray>>(&storage_)) return value->get();
    return nullptr;
}

const JSONObject* JSONValue::asObject() const {
    if (const auto* value = std::get_if<std::shared_ptr<const JSONObject>>(&storage_)) return value->get();
    return nullptr;
}

std::shared_ptr<const std::string> JSONValue::sharedString() const {
    if (const auto* value = std::get_if<std::shared_ptr<const std::string>>(&storage_)) return *value;
    return nullptr;
}

const JSONValue* JSONValue::find(std::string_view key) const {
    const JSONObject* object = asObject();
    if (!object) return nullptr;
    const auto it = object->find(key);
    return it == object->end() ? nullptr : &it->second;
}

JSONArray* JSONValue::mutableArray() {
    auto* shared = std::get_if<std::shared_ptr<const JSONArray>>(&storage_);
    if (!shared) return nullptr;
    if (shared->use_count() != 1) *shared = std::make_shared<const JSONArray>(**shared);
    // The storage is ours alone now; it was created non-const by make_shared.
    return const_cast<JSONArray*>(shared->get());
}

JSONObject* JSONValue::mutableObject() {
    auto* shared = std::get_if<std::shared_ptr<const JSONObject>>(&storage_);
    if (!shared) return nullptr;
    if (shared->use_count() != 1) *shared = std::make_shared<const JSONObject>(**shared);
    return const_cast<JSONObject*>(shared->get());
}

void JSONValue::set(std::string key, JSONValue value) {
    if (!isObject()) storage_ = std::make_shared<const JSONObject>();
    mutableObject()->insert_or_assign(std::move(key), std::move(value));
}

bool JSONValue::erase(std::string_view key) {
    const JSONObject* object = asObject();
    if (!object || object->find(key) == object->end()) return false;
    JSONObject* mutableMembers = mutableObject();
    mutableMembers->erase(mutableMembers->find(key));
    return true;
}

bool operator==(const JSONValue& a, const JSONValue& b) {
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
    case JSONValue::Kind::null: return true;
    case JSONValue::Kind::boolean: return *a.asBool() == *b.asBool();
    case JSONValue::Kind::number: return *a.asNumber() == *b.asNumber();
    case JSONValue::Kind::string: {
        const std::string* left = a.asString();
        const std::string* right = b.asString();
        return left == right || *left == *right;
    }
    case JSONValue::Kind::array: return *a.asArray() == *b.asArray();
    case JSONValue::Kind::object: return jsonObjectsEqual(*a.asObject(), *b.asObject());
    }
    return false;
}

bool jsonObjectsEqual(const JSONObject& a, const JSONObject& b) { return a == b; }

std::size_t hashJSONObject(const JSONObject& object) {
    // Members hash independently and are summed, so the order of members never matters.
    std::size_t sum = 0;
    for (const auto& [key, member] : object) sum += mix(std::hash<std::string>{}(key), member.hash());
    return mix(object.size(), sum);
}

std::size_t JSONValue::hash() const {
    std::size_t seed = static_cast<std::size_t>(kind());
    switch (kind()) {
    case Kind::null: return seed;
    case Kind::boolean: return mix(seed, *asBool() ? 1 : 0);
    case Kind::number: {
        const double number = *asNumber();
        return mix(seed, std::hash<double>{}(number == 0 ? 0.0 : number));
    }
    case Kind::string: return mix(seed, std::hash<std::string>{}(*asString()));
    case Kind::array:
        for (const JSONValue& element : *asArray()) seed = mix(seed, element.hash());
        return seed;
    case Kind::object: return mix(seed, hashJSONObject(*asObject()));
    }
    return seed;
}

Result<JSONValue, JSONError> JSONValue::parse(std::string_view text, const JSONReadOptions& options) {
    if (auto value = readJSONQuickly(text, options.maxDepth)) return std::move(*value);
    bool ok = false;
    LiftedText lifted = liftPlainStrings(text);
    const std::string_view parsed = lifted.lifted ? std::string_view(lifted.reduced) : text;
    TreeBuilder builder(options.maxDepth == 0 ? 1 : options.maxDepth, lifted.plainStrings);
    try {
        ok = nlohmann::json::sax_parse(parsed.data(), parsed.data() + parsed.size(), &builder,
                                       nlohmann::json::input_format_t::json, /*strict=*/true,
                                       /*ignore_comments=*/false);
    } catch (const std::exception& error) {
        // The SAX interface reports errors through parse_error; anything thrown beyond that
        // (an allocation failure) still ends as a refusal, not a crash.
        return JSONError{std::string("The JSON text couldn't be read: ") + error.what()};
    }
    if (!ok) {
        return JSONError{builder.error().empty() ? std::string("The data isn't valid JSON.") : builder.error()};
    }
    return builder.takeResult();
}

std::optional<JSONError> JSONValue::writeTo(std::string& out, const JSONWriteOptions& options) const {
    const std::size_t originalSize = out.size();
    try {
        // Large texts are measured whole before most of them is written; that pass checks every
        // string, so the rest of the write need not.
        bool textChecked = false;
        StringSink sink(out, [&] {
            Writer measuring(nullptr, options);
            const std::size_t size = measuring.measure(*this, 0);
            textChecked = measuring.allTextValid();
            return originalSize + size;
        });
        Writer(&sink, options, &textChecked).write(*this, 0);
        sink.finish();
    } catch (const NonFiniteNumber&) {
        out.resize(originalSize);
        return JSONError{nonFiniteMessage};
    } catch (...) {
        out.resize(originalSize);
        throw;
    }
    return std::nullopt;
}

Result<std::string, JSONError> JSONValue::write(const JSONWriteOptions& options) const {
    std::string out;
    if (auto error = writeTo(out, options)) return std::move(*error);
    return out;
}

std::optional<JSONError> JSONValue::writeStreaming(const std::function<bool(std::string_view)>& consume,
                                                   const JSONWriteOptions& options) const {
    StreamSink sink(consume);
    try {
        Writer(&sink, options).write(*this, 0);
        sink.flush();
    } catch (const NonFiniteNumber&) {
        return JSONError{nonFiniteMessage};
    } catch (const StreamSink::Stopped&) {
        return JSONError{"The JSON text couldn't be written out."};
    }
    return std::nullopt;
}

JSONValue JSONValue::from(const nlohmann::json& value) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
    case Type::boolean: return JSONValue(value.get<bool>());
    case Type::number_integer: return JSONValue(static_cast<double>(value.get<std::int64_t>()));
    case Type::number_unsigned: return JSONValue(static_cast<double>(value.get<std::uint64_t>()));
    case Type::number_float: return JSONValue(value.get<double>());
    case Type::null: return JSONValue();
    case Type::string: return JSONValue(value.get_ref<const std::string&>());
    case Type::array: {
        JSONArray array;
        array.reserve(value.size());
        for (const auto& element : value) array.push_back(from(element));
        return JSONValue(std::move(array));
    }
    case Type::object: {
        JSONObject object;
        for (const auto& [key, member] : value.items()) object.insert_or_assign(key, from(member));
        return JSONValue(std::move(object));
    }
    case Type::binary:
    case Type::discarded: return JSONValue();
    }
    return JSONValue();
}

std::string_view JSONValue::kindName(Kind kind) {
    switch (kind) {
    case Kind::null: return "null";
    case Kind::boolean: return "bool";
    case Kind::number: return "number";
    case Kind::string: return "string";
    case Kind::array: return "array";
    case Kind::object: return "object";
    }
    return "null";
}

void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes) {
    std::string repaired;
    text = withValidUTF8(text, repaired);
    const std::size_t start = out.size();
    out.resize(start + escapedStringSize(text, escapeSlashes) + 16);
    char* o = out.data() + start;
    *o++ = '"';
    o = writeEscaped(o, text.data(), text.size(), escapeSlashes);
    *o++ = '"';
    out.resize(static_cast<std::size_t>(o - out.data()));
}

void appendJSONNumber(std::string& out, double number) {
    char buffer[64];
    // The shortest form that reads back to the same double; whole numbers come out without a
    // fraction ("80", not "80.0"), very large or small ones in exponent form ("1e+300").
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

} // namespace vantora

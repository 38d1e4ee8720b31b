#include "model/JSONQuickReader.hpp"

#include "model/JSONScanning.hpp"
#include "platform/UnicodeText.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <charconv>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace vantora {

namespace {

// Deeper text goes to the full reader, which keeps no recursion on the machine stack.
constexpr std::size_t deepestLevel = 256;

inline bool isSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

inline int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Four hex digits at `p` (which has at least four bytes), or -1.
inline long hex4(const char* p) {
    const int a = hexValue(p[0]), b = hexValue(p[1]), c = hexValue(p[2]), d = hexValue(p[3]);
    if ((a | b | c | d) < 0) return -1;
    return (a << 12) | (b << 8) | (c << 4) | d;
}

char* appendUTF8(char* w, std::uint32_t code) {
    if (code < 0x80) {
        *w++ = static_cast<char>(code);
    } else if (code < 0x800) {
        *w++ = static_cast<char>(0xC0 | (code >> 6));
        *w++ = static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        *w++ = static_cast<char>(0xE0 | (code >> 12));
        *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (code & 0x3F));
    } else {
        *w++ = static_cast<char>(0xF0 | (code >> 18));
        *w++ = static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        *w++ = static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        *w++ = static_cast<char>(0x80 | (code & 0x3F));
    }
    return w;
}

// --- String literals a block at a time -----------------------------------------------------
//
// A long literal is read 64 bytes at a time while a block holds no escape other than \" \\ \/
// and no byte that is a control character or not ASCII: then its content is the block without
// the escapes' backslashes. The masks are made as wide as the processor allows (chosen once at
// run time; the build itself targets baseline x86-64); every width gives the same result.

struct BlockScan {
    const char* p;        // the next byte of the literal
    char* w;              // where its content goes on
    char* limit;          // the end of the buffer `w` writes in
    std::uint64_t carry;  // 1 when the block at `p` begins with a character escaped before it
};

// Why the block loop stopped: the literal is closed; the buffer needs room for 128 more bytes
// (call again after making it); or the rest of this block (or of the text, when less than a
// block is left) goes a byte at a time.
enum class BlockStop { closed, full, byteWise };

using ScanBlocks = BlockStop (*)(BlockScan&, const char* end);

struct BlockMasks {
    std::uint64_t quote;
    std::uint64_t backslash;
    std::uint64_t slash;
    std::uint64_t bad;  // control characters and bytes that are not ASCII
};

// Copies the first `taken` bytes of the 64 at `p` to `w` without the backslashes in `drop`:
// the runs between them, each copied 64 bytes wide (later runs overwrite the excess; the buffer
// has 128 bytes of room). The copies read up to 64 bytes past the block: from the text itself,
// or near its end from a padded copy of the block.
inline char* copyDropping(char* w, const char* p, const char* end, std::uint64_t drop, std::size_t taken) {
    if (drop == 0) {
        std::memcpy(w, p, 64);
        return w + taken;
    }
    char block[128];
    const char* source = p;
    if (end - p < 128) {
        std::memcpy(block, p, 64);
        std::memset(block + 64, 0, 64);
        source = block;
    }
    std::size_t from = 0;
    do {
        const std::size_t at = static_cast<std::size_t>(__builtin_ctzll(drop));
        std::memcpy(w, source + from, 64);
        w += at - from;
        from = at + 1;
        drop &= drop - 1;
    } while (drop != 0);
    std::memcpy(w, source + from, 64);
    return w + (taken - from);
}

// The block loop, over a `Width` that loads a block, makes its masks and copies its content.
template <class Width>
inline BlockStop scanBlocksWith(BlockScan& scan, const char* end) {
    const char* p = scan.p;
    char* w = scan.w;
    std::uint64_t carry = scan.carry;
    BlockStop stop = BlockStop::byteWise;
    while (end - p >= 64) {
        if (scan.limit - w < 128) {
            stop = BlockStop::full;
            break;
        }
        const BlockMasks masks = Width::masks(p);
        std::uint64_t next = carry;
        const std::uint64_t escaped = json_scan::escapedCharacters(masks.backslash, next);
        const std::uint64_t closing = masks.quote & ~escaped;
        const std::uint64_t before = closing ? (closing & (0 - closing)) - 1 : ~std::uint64_t{0};
        const std::uint64_t plainEscapes = masks.quote | masks.backslash | masks.slash;
        if (((masks.bad | (escaped & ~plainEscapes)) & before) != 0) break;  // `carry` stays this block's
        const std::uint64_t drop = masks.backslash & ~escaped & before;
        const std::size_t taken = closing ? static_cast<std::size_t>(__builtin_ctzll(closing)) : 64;
        w = Width::copy(w, p, end, drop, taken);
        if (closing) {
            p += taken + 1;
            stop = BlockStop::closed;
            break;
        }
        p += 64;
        carry = next;
    }
    scan.p = p;
    scan.w = w;
    scan.carry = carry;
    return stop;
}

#if defined(__x86_64__) && defined(__SSE2__)
#define VANTORA_WIDE_SCANS 1

struct Width16 {
    static BlockMasks masks(const char* p) {
        const json_scan::LiteralMasks masks = json_scan::literalMasks(p);
        return {masks.quote, masks.backslash, masks.slash, masks.bad};
    }
    static char* copy(char* w, const char* p, const char* end, std::uint64_t drop, std::size_t taken) {
        return copyDropping(w, p, end, drop, taken);
    }
};

BlockStop scanBlocks16(BlockScan& scan, const char* end) { return scanBlocksWith<Width16>(scan, end); }

#define VANTORA_AVX2 __attribute__((target("avx2,bmi,bmi2,popcnt")))

struct Width32 {
    VANTORA_AVX2 static std::uint64_t bits(__m256i low, __m256i high) {
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(low)) |
               static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(high))) << 32;
    }
    VANTORA_AVX2 static BlockMasks masks(const char* p) {
        const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
        const auto equal = [&](char c) VANTORA_AVX2 {
            const __m256i wanted = _mm256_set1_epi8(c);
            return bits(_mm256_cmpeq_epi8(low, wanted), _mm256_cmpeq_epi8(high, wanted));
        };
        const __m256i space = _mm256_set1_epi8(0x20);
        return {equal('"'), equal('\\'), equal('/'), bits(_mm256_cmpgt_epi8(space, low), _mm256_cmpgt_epi8(space, high))};
    }
    VANTORA_AVX2 static char* copy(char* w, const char* p, const char* end, std::uint64_t drop, std::size_t taken) {
        return copyDropping(w, p, end, drop, taken);
    }
};

// Flattened so that the block loop, its masks and copies are all made with these instructions.
VANTORA_AVX2 __attribute__((flatten)) BlockStop scanBlocks32(BlockScan& scan, const char* end) {
    return scanBlocksWith<Width32>(scan, end);
}

#define VANTORA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi2,avx2,bmi,bmi2,popcnt")))

struct Width64 {
    VANTORA_AVX512 static BlockMasks masks(const char* p) {
        const __m512i block = _mm512_loadu_si512(p);
        return {_mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('"')),
                _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('\\')),
                _mm512_cmpeq_epi8_mask(block, _mm512_set1_epi8('/')),
                _mm512_cmplt_epi8_mask(block, _mm512_set1_epi8(0x20))};
    }
    // The kept bytes packed to the front of the block, stored whole (without a branch on
    // whether anything is dropped: in base64 with escaped slashes that is a coin toss).
    VANTORA_AVX512 static char* copy(char* w, const char* p, const char*, std::uint64_t drop, std::size_t taken) {
        const __m512i block = _mm512_loadu_si512(p);
        _mm512_storeu_si512(w, _mm512_maskz_compress_epi8(~drop, block));
        return w + (taken - static_cast<std::size_t>(__builtin_popcountll(drop)));
    }
};

VANTORA_AVX512 __attribute__((flatten)) BlockStop scanBlocks64(BlockScan& scan, const char* end) {
    return scanBlocksWith<Width64>(scan, end);
}
#endif

bool processorHas(QuickScanWidth width) {
#if VANTORA_WIDE_SCANS
    __builtin_cpu_init();  // a reader may run from a static initialiser, before libgcc's own
    switch (width) {
    case QuickScanWidth::widest:
    case QuickScanWidth::portable: return true;
    case QuickScanWidth::avx2: return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi2");
    case QuickScanWidth::avx512:
        return __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2") &&
               __builtin_cpu_supports("bmi2");
    }
    return false;
#else
    return width == QuickScanWidth::widest || width == QuickScanWidth::portable;
#endif
}

QuickScanWidth widestOfThisProcessor() {
    static const QuickScanWidth widest = [] {
        for (QuickScanWidth width : {QuickScanWidth::avx512, QuickScanWidth::avx2}) {
            if (processorHas(width)) return width;
        }
        return QuickScanWidth::portable;
    }();
    return widest;
}

// The block loop of `width`; one the processor lacks falls back to the portable one.
ScanBlocks blockScanner(QuickScanWidth width) {
    if (width == QuickScanWidth::widest) width = widestOfThisProcessor();
    if (!processorHas(width)) width = QuickScanWidth::portable;
#if VANTORA_WIDE_SCANS
    switch (width) {
    case QuickScanWidth::avx512: return scanBlocks64;
    case QuickScanWidth::avx2: return scanBlocks32;
    default: return scanBlocks16;
    }
#else
    return [](BlockScan&, const char*) { return BlockStop::byteWise; };
#endif
}

class QuickReader {
public:
    QuickReader(std::string_view text, std::size_t maxDepth, QuickScanWidth width)
        : text_(text), p_(text.data()), end_(text.data() + text.size()), maxDepth_(maxDepth),
          scanBlocks_(blockScanner(width)) {}

    std::optional<JSONValue> read() {
        JSONValue result;
        skipSpace();
        if (!value(result, 0)) return std::nullopt;
        skipSpace();
        if (p_ != end_) return std::nullopt;
        return result;
    }

private:
    void skipSpace() {
        while (p_ != end_ && isSpace(*p_)) ++p_;
    }

    // One value at `depth` (the level of the container holding it; 0 at the top).
    bool value(JSONValue& out, std::size_t depth) {
        if (p_ == end_) return false;
        switch (*p_) {
        case '{': return object(out, depth + 1);
        case '[': return array(out, depth + 1);
        case '"': {
            ++p_;
            std::size_t length = 0;
            if (!string(length)) return false;
            out = JSONValue(std::string(buffer_.get(), length));
            return true;
        }
        case 't': return literal("true", 4) && (out = JSONValue(true), true);
        case 'f': return literal("false", 5) && (out = JSONValue(false), true);
        case 'n': return literal("null", 4) && (out = JSONValue(), true);
        default: return number(out);
        }
    }

    bool literal(const char* word, std::size_t size) {
        if (static_cast<std::size_t>(end_ - p_) < size || std::memcmp(p_, word, size) != 0) return false;
        p_ += size;
        return true;
    }

    bool enter(std::size_t depth) {
        // The full reader allows `maxDepth_` levels; this one stops one short of it, so that
        // whatever it accepts, the full reader accepts too.
        return depth < maxDepth_ && depth <= deepestLevel;
    }

    enum class Next { more, closed, fault };

    // After a member or element: a comma (more follow), the container's `close`, or a fault.
    Next afterItem(char close) {
        skipSpace();
        if (p_ == end_) return Next::fault;
        if (*p_ == ',') {
            ++p_;
            skipSpace();
            return Next::more;
        }
        if (*p_ != close) return Next::fault;
        ++p_;
        return Next::closed;
    }

    bool object(JSONValue& out, std::size_t depth) {
        if (!enter(depth)) return false;
        ++p_;
        JSONObject members;
        skipSpace();
        if (p_ != end_ && *p_ == '}') {
            ++p_;
            out = JSONValue(std::move(members));
            return true;
        }
        while (true) {
            if (p_ == end_ || *p_ != '"') return false;
            ++p_;
            std::size_t length = 0;
            if (!string(length)) return false;
            std::string key(buffer_.get(), length);
            skipSpace();
            if (p_ == end_ || *p_ != ':') return false;
            ++p_;
            skipSpace();
            JSONValue member;
            if (!value(member, depth)) return false;
            // Keys of files we wrote arrive sorted, so the end hint is usually exact. A repeated
            // key keeps its last value, as with the full reader.
            members.insert_or_assign(members.end(), std::move(key), std::move(member));
            const Next next = afterItem('}');
            if (next == Next::fault) return false;
            if (next == Next::closed) {
                out = JSONValue(std::move(members));
                return true;
            }
        }
    }

    bool array(JSONValue& out, std::size_t depth) {
        if (!enter(depth)) return false;
        ++p_;
        // Elements gather on one stack shared by all levels, then move into an array of their
        // exact size.
        const std::size_t base = elements_.size();
        skipSpace();
        if (p_ != end_ && *p_ == ']') {
            ++p_;
            out = JSONValue(JSONArray{});
            return true;
        }
        while (true) {
            JSONValue element;
            if (!value(element, depth)) return false;
            elements_.push_back(std::move(element));
            const Next next = afterItem(']');
            if (next == Next::fault) return false;
            if (next == Next::closed) break;
        }
        JSONArray values(std::make_move_iterator(elements_.begin() + static_cast<std::ptrdiff_t>(base)),
                         std::make_move_iterator(elements_.end()));
        elements_.resize(base);
        out = JSONValue(std::move(values));
        return true;
    }

    // The grammar of RFC 8259. Whole numbers of up to 18 digits are converted as integers (so
    // "-0" is 0, as the full reader has it); the rest by std::from_chars, which rounds exactly
    // as strtod does. A number that under- or overflows is left to the full reader.
    bool number(JSONValue& out) {
        const char* start = p_;
        const bool negative = *p_ == '-';
        if (negative) ++p_;
        if (p_ == end_) return false;
        const char* digits = p_;
        if (*p_ == '0') {
            ++p_;
        } else if (*p_ >= '1' && *p_ <= '9') {
            while (p_ != end_ && isDigit(*p_)) ++p_;
        } else {
            return false;
        }
        const std::size_t digitCount = static_cast<std::size_t>(p_ - digits);
        bool whole = true;
        if (p_ != end_ && *p_ == '.') {
            whole = false;
            ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (p_ != end_ && (*p_ == 'e' || *p_ == 'E')) {
            whole = false;
            ++p_;
            if (p_ != end_ && (*p_ == '+' || *p_ == '-')) ++p_;
            if (p_ == end_ || !isDigit(*p_)) return false;
            while (p_ != end_ && isDigit(*p_)) ++p_;
        }
        if (whole && digitCount <= 18) {
            std::uint64_t magnitude = 0;
            for (const char* d = digits; d != p_; ++d) magnitude = magnitude * 10 + static_cast<std::uint64_t>(*d - '0');
            const double number = static_cast<double>(magnitude);
            out = JSONValue(negative && magnitude != 0 ? -number : number);
            return true;
        }
        double number = 0;
        const auto result = std::from_chars(start, p_, number);
        if (result.ec != std::errc{} || result.ptr != p_ || !std::isfinite(number)) return false;
        out = JSONValue(number);
        return true;
    }

    // Makes room for `bytes` more bytes after `w` in the string buffer; returns `w` moved with it.
    char* room(char* w, std::size_t bytes) {
        const std::size_t used = static_cast<std::size_t>(w - buffer_.get());
        if (used + bytes <= capacity_) return w;
        std::size_t capacity = std::max<std::size_t>(capacity_ * 2, 4096);
        while (capacity < used + bytes) capacity *= 2;
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (used > 0) std::memcpy(bigger.get(), buffer_.get(), used);
        buffer_ = std::move(bigger);
        capacity_ = capacity;
        return buffer_.get() + used;
    }

    // The content of a string literal whose opening quote has been read, escapes undone, into
    // the buffer; `length` gets its size. Leaves `p_` after the closing quote.
    bool string(std::size_t& length) {
        char* w = buffer_.get();
        while (true) {
            // Whole blocks first, as wide as the processor allows (see scanBlocks).
            BlockScan scan{p_, w, buffer_.get() + capacity_, 0};
            BlockStop stop;
            while ((stop = scanBlocks_(scan, end_)) == BlockStop::full) {
                scan.w = room(scan.w, 128);
                scan.limit = buffer_.get() + capacity_;
            }
            p_ = scan.p;
            w = scan.w;
            if (stop == BlockStop::closed) {
                length = static_cast<std::size_t>(w - buffer_.get());
                return true;
            }
            // An escape begun in the block before is read again from its backslash.
            if (scan.carry) --p_;
            // A byte at a time, for the rest of a block (or the last bytes of the text).
            const char* blockEnd = end_ - p_ > 64 ? p_ + 64 : end_;
            while (p_ < blockEnd) {
                w = room(w, 8);
                const unsigned char c = static_cast<unsigned char>(*p_);
                if (c == '"') {
                    ++p_;
                    length = static_cast<std::size_t>(w - buffer_.get());
                    return true;
                }
                if (c == '\\') {
                    if (!escape(w)) return false;
                } else if (c < 0x20) {
                    return false;
                } else if (c < 0x80) {
                    *w++ = static_cast<char>(c);
                    ++p_;
                } else {
                    const std::size_t size = utf8SequenceLength(text_, static_cast<std::size_t>(p_ - text_.data()));
                    if (size == 0) return false;
                    std::memcpy(w, p_, size);
                    w += size;
                    p_ += size;
                }
            }
            if (p_ == end_) return false;
        }
    }

    // One escape at `p_` (a backslash), written at `w`; a lone or reversed surrogate is left
    // to the full reader.
    bool escape(char*& w) {
        if (end_ - p_ < 2) return false;
        char c = p_[1];
        switch (c) {
        case '"':
        case '\\':
        case '/': break;
        case 'b': c = '\b'; break;
        case 'f': c = '\f'; break;
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
            if (end_ - p_ < 6) return false;
            const long code = hex4(p_ + 2);
            if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (end_ - p_ < 12 || p_[6] != '\\' || p_[7] != 'u') return false;
                const long low = hex4(p_ + 8);
                if (low < 0xDC00 || low > 0xDFFF) return false;
                w = appendUTF8(w, 0x10000 + ((static_cast<std::uint32_t>(code) - 0xD800) << 10) +
                                      (static_cast<std::uint32_t>(low) - 0xDC00));
                p_ += 12;
                return true;
            }
            w = appendUTF8(w, static_cast<std::uint32_t>(code));
            p_ += 6;
            return true;
        }
        default: return false;
        }
        *w++ = c;
        p_ += 2;
        return true;
    }

    std::string_view text_;
    const char* p_;
    const char* end_;
    std::size_t maxDepth_;
    std::vector<JSONValue> elements_;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    ScanBlocks scanBlocks_;
};

} // namespace

std::vector<QuickScanWidth> quickScanWidths() {
    std::vector<QuickScanWidth> widths;
    for (QuickScanWidth width : {QuickScanWidth::portable, QuickScanWidth::avx2, QuickScanWidth::avx512}) {
        if (processorHas(width)) widths.push_back(width);
    }
    return widths;
}

std::optional<JSONValue> readJSONQuickly(std::string_view text, std::size_t maxDepth) {
    return readJSONQuickly(text, maxDepth, QuickScanWidth::widest);
}

std::optional<JSONValue> readJSONQuickly(std::string_view text, std::size_t maxDepth, QuickScanWidth width) {
    try {
        return QuickReader(text, maxDepth, width).read();
    } catch (const std::bad_alloc&) {
        return std::nullopt;  // the full reader reports it
    }
}

} // namespace vantora

#include "model/JSONValue.hpp"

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

namespace vantora {

namespace {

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
    bool hasEscapes;
    std::size_t reducedOffset;    // where its "" stands in the reduced text

    std::string content() const {
        if (!hasEscapes) return std::string(raw);
        std::string out;
        out.reserve(raw.size());
        std::size_t runStart = 0;
        for (std::size_t i = 0; i < raw.size(); ++i) {
            const void* backslash = std::memchr(raw.data() + i, '\\', raw.size() - i);
            if (!backslash) break;
            i = static_cast<std::size_t>(static_cast<const char*>(backslash) - raw.data());
            out.append(raw.data() + runStart, i - runStart);
            switch (raw[++i]) {
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            default: out.push_back(raw[i]); break;  // " \ /
            }
            runStart = i + 1;
        }
        out.append(raw.data() + runStart, raw.size() - runStart);
        return out;
    }
};

// Shorter strings are not worth lifting. The fuzz build lowers it to drive every literal
// through the lifting path.
#ifndef VANTORA_JSON_PLAIN_STRING_THRESHOLD
#define VANTORA_JSON_PLAIN_STRING_THRESHOLD 512
#endif
constexpr std::size_t plainStringThreshold = VANTORA_JSON_PLAIN_STRING_THRESHOLD;

// Index of the first byte at or after `i` that is a quote, a backslash, a control character or
// not ASCII (or `size`). Eight bytes at a time.
std::size_t findSpecialByte(const char* data, std::size_t i, std::size_t size) {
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
    while (i < size) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) return i;
        ++i;
    }
    return size;
}

bool isSimpleEscape(char c) {
    return c == '"' || c == '\\' || c == '/' || c == 'b' || c == 'f' || c == 'n' || c == 'r' || c == 't';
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
        std::size_t j = findSpecialByte(data, start, size);
        bool hasEscapes = false;
        while (j + 1 < size && data[j] == '\\' && isSimpleEscape(data[j + 1])) {
            hasEscapes = true;
            j = findSpecialByte(data, j + 2, size);
        }
        if (j < size && data[j] == '"') {
            if (j - start >= plainStringThreshold) {
                result.reduced.append(data + copiedUpTo, start - copiedUpTo);
                result.plainStrings.push_back(
                    {tokenIndex, text.substr(start, j - start), hasEscapes, result.reduced.size() - 1});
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
    TreeBuilder(std::size_t maxDepth, const std::vector<PlainString>& plainStrings)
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
        if (const PlainString* plain = nextPlainString()) return add(JSONValue(plain->content()));
        return add(JSONValue(std::move(value)));
    }
    bool binary(std::vector<std::uint8_t>&) { return fail("Binary values have no JSON form."); }

    bool start_object(std::size_t) {
        if (!enter()) return false;
        stack_.push_back(Level{JSONObject{}, {}});
        return true;
    }
    bool key(std::string& key) {
        if (const PlainString* plain = nextPlainString()) {
            stack_.back().pendingKey = plain->content();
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
    const PlainString* nextPlainString() {
        const std::size_t index = stringTokens_++;
        if (nextPlain_ < plainStrings_.size() && plainStrings_[nextPlain_].tokenIndex == index) {
            return &plainStrings_[nextPlain_++];
        }
        return nullptr;
    }

    std::size_t maxDepth_;
    const std::vector<PlainString>& plainStrings_;
    std::size_t stringTokens_ = 0;
    std::size_t nextPlain_ = 0;
    std::vector<Level> stack_;
    JSONValue result_;
    std::string error_;
};

// ---------------------------------------------------------------------------------------------
// Writing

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

struct NonFiniteNumber {};

class Writer {
public:
    Writer(std::string& out, const JSONWriteOptions& options) : out_(out), options_(options) {}

    void write(const JSONValue& value, std::size_t depth) {
        switch (value.kind()) {
        case JSONValue::Kind::null: out_ += "null"; return;
        case JSONValue::Kind::boolean: out_ += *value.asBool() ? "true" : "false"; return;
        case JSONValue::Kind::number: {
            const double number = *value.asNumber();
            if (!std::isfinite(number)) throw NonFiniteNumber{};
            appendJSONNumber(out_, number);
            return;
        }
        case JSONValue::Kind::string: appendJSONString(out_, *value.asString(), options_.escapeSlashes); return;
        case JSONValue::Kind::array: {
            const JSONArray& array = *value.asArray();
            if (array.empty()) {
                out_ += "[]";
                return;
            }
            out_.push_back('[');
            bool first = true;
            for (const JSONValue& element : array) {
                if (!first) out_.push_back(',');
                first = false;
                newline(depth + 1);
                write(element, depth + 1);
            }
            newline(depth);
            out_.push_back(']');
            return;
        }
        case JSONValue::Kind::object: {
            const JSONObject& object = *value.asObject();
            if (object.empty()) {
                out_ += "{}";
                return;
            }
            out_.push_back('{');
            bool first = true;
            for (const auto& [key, member] : object) {
                if (!first) out_.push_back(',');
                first = false;
                newline(depth + 1);
                appendJSONString(out_, key, options_.escapeSlashes);
                out_ += options_.pretty ? " : " : ":";
                write(member, depth + 1);
            }
            newline(depth);
            out_.push_back('}');
            return;
        }
        }
    }

private:
    void newline(std::size_t depth) {
        if (!options_.pretty) return;
        out_.push_back('\n');
        out_.append(depth * 2, ' ');
    }

    std::string& out_;
    const JSONWriteOptions& options_;
};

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

JSONResult<JSONValue> JSONValue::parse(std::string_view text, const JSONReadOptions& options) {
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
        Writer(out, options).write(*this, 0);
    } catch (const NonFiniteNumber&) {
        out.resize(originalSize);
        return JSONError{"A number that is not finite (NaN or an infinity) can't be written as JSON."};
    }
    return std::nullopt;
}

JSONResult<std::string> JSONValue::write(const JSONWriteOptions& options) const {
    std::string out;
    if (auto error = writeTo(out, options)) return std::move(*error);
    return out;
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

namespace {

// Index of the first byte at or after `i` that the writer must escape: a quote, a backslash, a
// control character, or (when asked) a slash; `size` when there is none. Bytes above 0x7F are
// written as they are. Sixteen bytes at a time where SSE2 is available (every x86-64).
std::size_t findByteToEscape(const char* data, std::size_t i, std::size_t size, bool escapeSlashes) {
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i slash = _mm_set1_epi8(escapeSlashes ? '/' : '"');
    const __m128i lastControl = _mm_set1_epi8(0x1f);
    while (i + 16 <= size) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i));
        const __m128i special = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)),
            _mm_or_si128(_mm_cmpeq_epi8(chunk, slash), _mm_cmpeq_epi8(_mm_min_epu8(chunk, lastControl), chunk)));
        const int mask = _mm_movemask_epi8(special);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
        i += 16;
    }
#endif
    for (; i < size; ++i) {
        const std::uint8_t kind = escapeTable[static_cast<unsigned char>(data[i])];
        if (kind == 1 || (kind == 2 && escapeSlashes)) return i;
    }
    return size;
}

} // namespace

void appendJSONString(std::string& out, std::string_view text, bool escapeSlashes) {
    static constexpr char hex[] = "0123456789abcdef";
    out.reserve(out.size() + text.size() + 2);
    out.push_back('"');
    const char* data = text.data();
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (true) {
        const std::size_t j = findByteToEscape(data, i, size, escapeSlashes);
        out.append(data + i, j - i);
        if (j == size) break;
        const unsigned char c = static_cast<unsigned char>(data[j]);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            out += "\\u00";
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
            break;
        }
        i = j + 1;
    }
    out.push_back('"');
}

void appendJSONNumber(std::string& out, double number) {
    char buffer[64];
    // The shortest form that reads back to the same double; whole numbers come out without a
    // fraction ("80", not "80.0"), very large or small ones in exponent form ("1e+300").
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    out.append(buffer, result.ptr);
}

} // namespace vantora

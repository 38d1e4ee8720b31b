/*
 * Turns property lists in text or XML form into value trees, and writes such trees back as XML.
 * `parse` looks at the first characters: old-style text goes through a recursive reader with a
 * single cursor, and its JSON result is converted to typed values; XML goes through GMarkup
 * callbacks that keep a stack of the containers still open. Faults in either form surface as
 * std::runtime_error. Lookup and replacement work in place on a dictionary's entry list, so a
 * caller can parse, change one entry and write the tree again with the other entries in their
 * order.
 */
#include "devices/PropertyList.hpp"

#include <cctype>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantora::PropertyList {

namespace {

// The parse methods share the cursor `at_`: each one is entered with it on the value's first
// character and leaves it just past the last one. `parseValue` picks the method by that first
// character, and the container methods call it again for their contents.
class Reader {
public:
    // Keeps a view, not a copy, so the text must outlive the reader; the values it returns own
    // their strings.
    explicit Reader(std::string_view text) : text_(text) {}

    nlohmann::json document() {
        skip();
        nlohmann::json value = parseValue(0);
        skip();
        // The first value has to be the whole document: "{} x" fails here instead of dropping the
        // "x".
        if (at_ < text_.size()) fail("unexpected text after the value");
        return value;
    }

private:
    // The offset is the cursor's byte position when the fault is noticed, which can be one past
    // the offending character where that was already consumed. Being noreturn lets `parseValue`
    // end in a call to it without a return value.
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("The property list could not be read: " + what + " at offset " + std::to_string(at_) + ".");
    }

    // Passes over whitespace and comments between tokens. The loop starts again after each
    // comment, so any mix of the two is consumed; reaching the end of the text is no fault here,
    // so callers check for it themselves.
    void skip() {
        while (at_ < text_.size()) {
            const char c = text_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (text_.substr(at_, 2) == "//") {
                while (at_ < text_.size() && text_[at_] != '\n') ++at_;
            } else if (text_.substr(at_, 2) == "/*") {
                const auto end = text_.find("*/", at_ + 2);
                if (end == std::string_view::npos) fail("unclosed comment");
                at_ = end + 2;
            } else {
                break;
            }
        }
    }

    static bool isUnquoted(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$' ||
               c == '+' || c == '/' || c == ':' || c == '.' || c == '-';
    }

    nlohmann::json parseValue(int depth) {
        // Bounds the recursion so that deeply nested input ends in an error and not in stack
        // exhaustion. The outermost value has depth 0, so 257 nested arrays still read and a value
        // inside the innermost one fails.
        if (depth > 256) fail("too deeply nested");
        skip();
        if (at_ >= text_.size()) fail("unexpected end");
        const char c = text_[at_];
        if (c == '{') return parseDictionary(depth);
        if (c == '(') return parseArray(depth);
        if (c == '<') return parseData();
        if (c == '"' || c == '\'') return parseQuoted();
        if (isUnquoted(c)) {
            const std::size_t start = at_;
            while (at_ < text_.size() && isUnquoted(text_[at_])) ++at_;
            // The run holds at least the character tested above, so an unquoted string is not
            // empty. Numbers and words such as YES stay text.
            return std::string(text_.substr(start, at_ - start));
        }
        fail("unexpected character");
    }

    nlohmann::json parseDictionary(int depth) {
        ++at_;
        nlohmann::json object = nlohmann::json::object();
        while (true) {
            skip();
            if (at_ >= text_.size()) fail("unclosed dictionary");
            if (text_[at_] == '}') {
                ++at_;
                return object;
            }
            // Keys go through the general value reader, so quoted and unquoted keys both work; a
            // nested dictionary or array in key position is turned down by the check that follows.
            nlohmann::json key = parseValue(depth + 1);
            if (!key.is_string()) fail("a dictionary key must be a string");
            skip();
            if (at_ >= text_.size() || text_[at_] != '=') fail("expected =");
            ++at_;
            nlohmann::json value = parseValue(depth + 1);
            skip();
            // The semicolon is required after the last entry too: "{ a = 1; }" reads, "{ a = 1 }"
            // fails.
            if (at_ >= text_.size() || text_[at_] != ';') fail("expected ;");
            ++at_;
            // A repeated key replaces the earlier value, so the last one counts.
            object[key.get<std::string>()] = std::move(value);
        }
    }

    nlohmann::json parseArray(int depth) {
        ++at_;
        nlohmann::json array = nlohmann::json::array();
        while (true) {
            skip();
            if (at_ >= text_.size()) fail("unclosed array");
            if (text_[at_] == ')') {
                ++at_;
                return array;
            }
            array.push_back(parseValue(depth + 1));
            skip();
            // After an item there must be a comma or the closing bracket. The bracket is left for
            // the top of the loop to consume, which also means that "( a, )" reads as an array of
            // one item.
            if (at_ < text_.size() && text_[at_] == ',') {
                ++at_;
            } else if (at_ >= text_.size() || text_[at_] != ')') {
                fail("expected , or )");
            }
        }
    }

    nlohmann::json parseData() {
        ++at_;
        std::string bytes;
        // The first hex digit of a byte waits here, -1 meaning none. Whitespace leaves it alone,
        // so a pair may be split: "<4 8 69>" gives 4 * 16 + 8 = 72 and then 105, the bytes "Hi".
        int high = -1;
        while (at_ < text_.size() && text_[at_] != '>') {
            const char c = text_[at_++];
            int digit = -1;
            if (c >= '0' && c <= '9') digit = c - '0';
            else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
            else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') continue;
            else fail("bad data");
            if (high < 0) {
                high = digit;
            } else {
                bytes.push_back(static_cast<char>(high * 16 + digit));
                high = -1;
            }
        }
        // A digit still waiting means an odd number of digits, which is reported with the same
        // message as a missing ">".
        if (at_ >= text_.size() || high >= 0) fail("unclosed data");
        ++at_;
        return bytes;
    }

    // Three bytes are enough because the caller passes four hex digits, at most 0xFFFF. For
    // example 0xE9 is below 0x800 and becomes 0xC3 0xA9.
    static void appendUTF8(std::string& out, unsigned code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    nlohmann::json parseQuoted() {
        // The opening quote also decides the closing one, so the other kind of quote can stand
        // inside the string without a backslash.
        const char quote = text_[at_++];
        std::string value;
        while (true) {
            if (at_ >= text_.size()) fail("unclosed string");
            const char c = text_[at_++];
            if (c == quote) return value;
            if (c != '\\') {
                value.push_back(c);
                continue;
            }
            if (at_ >= text_.size()) fail("unclosed string");
            const char e = text_[at_++];
            switch (e) {
            case 'n': value.push_back('\n'); break;
            case 't': value.push_back('\t'); break;
            case 'r': value.push_back('\r'); break;
            case 'a': value.push_back('\a'); break;
            case 'b': value.push_back('\b'); break;
            case 'f': value.push_back('\f'); break;
            case 'v': value.push_back('\v'); break;
            case 'U': {
                unsigned code = 0;
                for (int i = 0; i < 4; ++i) {
                    // Exactly four hex digits must follow. The cast matters because isxdigit is
                    // undefined for negative char values, which bytes above 127 can be.
                    if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) fail("bad \\U escape");
                    code = code * 16 + static_cast<unsigned>(std::stoi(std::string(1, text_[at_++]), nullptr, 16));
                }
                appendUTF8(value, code);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned code = static_cast<unsigned>(e - '0');
                    // Up to two more octal digits join the first, and a shorter run ends at the
                    // first other character: "\101" is (1 * 8 + 0) * 8 + 1 = 65, the letter A.
                    for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i)
                        code = code * 8 + static_cast<unsigned>(text_[at_++] - '0');
                    value.push_back(static_cast<char>(code));
                } else {
                    // Other escaped characters stand for themselves, which covers the backslash
                    // and both quotes.
                    value.push_back(e);
                }
            }
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
};

} // namespace

nlohmann::json parseText(std::string_view text) { return Reader(text).document(); }

} // namespace vantora::PropertyList

// ---------------------------------------------------------------------------------------------
// Typed values, XML property lists

#include "model/StrictBase64.hpp"

#include <glib.h>

namespace vantora::PropertyList {

// Linear search that returns the first entry with the name. The pointer goes into `entries`, so a
// later `set` that appends can invalidate it.
Value* Value::find(std::string_view key) {
    for (auto& [name, value] : entries)
        if (name == key) return &value;
    return nullptr;
}

// The mutable overload changes nothing itself, so sharing it through the cast modifies no const
// object.
const Value* Value::find(std::string_view key) const { return const_cast<Value*>(this)->find(key); }

// Replacing keeps the entry's position and a new key goes to the end, so the order of the other
// entries survives a rewrite.
void Value::set(std::string key, Value value) {
    if (Value* existing = find(key)) {
        *existing = std::move(value);
        return;
    }
    entries.emplace_back(std::move(key), std::move(value));
}

namespace {

// Objects, arrays and strings are what `parseText` produces, so the last branch can take the text
// directly. The kind stays `string` there, also for what was written as hex data.
Value fromJSON(const nlohmann::json& json) {
    Value value;
    if (json.is_object()) {
        value.kind = Value::Kind::dictionary;
        for (const auto& [key, item] : json.items()) value.entries.emplace_back(key, fromJSON(item));
    } else if (json.is_array()) {
        value.kind = Value::Kind::array;
        for (const auto& item : json) value.items.push_back(fromJSON(item));
    } else {
        value.text = json.get<std::string>();
    }
    return value;
}

// Receives the GMarkup callbacks. An opening dict or array pushes a frame; its closing tag pops
// the frame and hands the finished value to the parent through `push`, or to `root` when no
// container is open.
struct XMLReader {
    struct Frame {
        Value value;
        std::string key;      // for a dictionary: the key waiting for its value
        bool hasKey = false;
    };
    std::vector<Frame> stack;
    std::optional<Value> root;
    // Text of the element being read. It is cleared at each opening and closing tag, so the
    // indentation between elements does not end up in a value.
    std::string characters;
    std::string element;

    void push(Value value) {
        if (stack.empty()) {
            if (root) throw std::runtime_error("The property list could not be read: more than one value.");
            root = std::move(value);
            return;
        }
        Frame& top = stack.back();
        if (top.value.kind == Value::Kind::array) {
            top.value.items.push_back(std::move(value));
        } else {
            // The key is used up by one value, so two values in a row inside a dictionary fail
            // here.
            if (!top.hasKey) throw std::runtime_error("The property list could not be read: a value without a key.");
            top.value.entries.emplace_back(std::move(top.key), std::move(value));
            top.hasKey = false;
        }
    }

    static void start(GMarkupParseContext*, const gchar* name, const gchar**, const gchar**, gpointer data, GError**) {
        auto* self = static_cast<XMLReader*>(data);
        const std::string tag = name;
        self->characters.clear();
        self->element = tag;
        if (tag == "dict" || tag == "array") {
            Frame frame;
            frame.value.kind = tag == "dict" ? Value::Kind::dictionary : Value::Kind::array;
            self->stack.push_back(std::move(frame));
        }
    }

    static void end(GMarkupParseContext*, const gchar* name, gpointer data, GError** error) {
        auto* self = static_cast<XMLReader*>(data);
        const std::string tag = name;
        // A C++ exception must not travel through GMarkup's C frames. It is turned into a GError,
        // which stops the parse and is thrown again by `parse`.
        try {
            if (tag == "dict" || tag == "array") {
                // The stack cannot be empty here: GMarkup checks that tags match, and the opening
                // tag pushed this frame.
                Frame frame = std::move(self->stack.back());
                self->stack.pop_back();
                self->push(std::move(frame.value));
            } else if (tag == "key") {
                if (self->stack.empty() || self->stack.back().value.kind != Value::Kind::dictionary)
                    throw std::runtime_error("The property list could not be read: a key outside a dictionary.");
                self->stack.back().key = self->characters;
                self->stack.back().hasKey = true;
            } else if (tag == "true" || tag == "false") {
                Value value;
                value.kind = Value::Kind::boolean;
                value.boolean = tag == "true";
                self->push(std::move(value));
            } else if (tag == "string" || tag == "integer" || tag == "real" || tag == "date") {
                Value value;
                value.kind = tag == "string" ? Value::Kind::string
                             : tag == "integer" ? Value::Kind::integer
                             : tag == "real"    ? Value::Kind::real
                                                : Value::Kind::date;
                value.text = self->characters;
                self->push(std::move(value));
            } else if (tag == "data") {
                std::string compact;
                // Base64 in a property list is usually wrapped and indented, so the whitespace is
                // removed before decoding.
                for (char c : self->characters)
                    if (!g_ascii_isspace(c)) compact.push_back(c);
                auto bytes = StrictBase64::decode(compact);
                if (!bytes) throw std::runtime_error("The property list could not be read: bad data.");
                Value value;
                value.kind = Value::Kind::data;
                value.text = std::move(*bytes);
                self->push(std::move(value));
            } else if (tag != "plist") {
                throw std::runtime_error("The property list could not be read: unknown element " + tag + ".");
            }
        } catch (const std::exception& failure) {
            g_set_error_literal(error, G_MARKUP_ERROR, G_MARKUP_ERROR_INVALID_CONTENT, failure.what());
        }
        self->characters.clear();
    }

    static void text(GMarkupParseContext*, const gchar* text, gsize length, gpointer data, GError**) {
        // Appends because the text of one element can arrive in several calls.
        static_cast<XMLReader*>(data)->characters.append(text, length);
    }
};

// Used for element text and not for attributes, so quotes can stay as they are. One pass over the
// source means that an ampersand just written is not escaped again.
void escape(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c;
        }
    }
}

void write(std::string& out, const Value& value, int depth) {
    const std::string indent(static_cast<std::size_t>(depth), '\t');
    // The text stays on the line of its tags, because whitespace added inside them would become
    // part of the value.
    auto leaf = [&](const char* tag, std::string_view text) {
        out += indent + "<" + tag + ">";
        escape(out, text);
        out += std::string("</") + tag + ">\n";
    };
    switch (value.kind) {
    case Value::Kind::dictionary:
        out += indent + "<dict>\n";
        for (const auto& [key, item] : value.entries) {
            out += indent + "\t<key>";
            escape(out, key);
            out += "</key>\n";
            write(out, item, depth + 1);
        }
        out += indent + "</dict>\n";
        break;
    case Value::Kind::array:
        out += indent + "<array>\n";
        for (const auto& item : value.items) write(out, item, depth + 1);
        out += indent + "</array>\n";
        break;
    case Value::Kind::string: leaf("string", value.text); break;
    case Value::Kind::integer: leaf("integer", value.text); break;
    case Value::Kind::real: leaf("real", value.text); break;
    case Value::Kind::date: leaf("date", value.text); break;
    // The value holds the decoded bytes, so they are encoded again here.
    case Value::Kind::data: leaf("data", StrictBase64::encode(value.text)); break;
    case Value::Kind::boolean: out += indent + (value.boolean ? "<true/>\n" : "<false/>\n"); break;
    }
}

} // namespace

Value parse(std::string_view bytes) {
    std::size_t start = 0;
    while (start < bytes.size() && g_ascii_isspace(bytes[start])) ++start;
    if (bytes.substr(0, 6) == "bplist") throw std::runtime_error("The property list could not be read: binary form.");
    const auto head = bytes.substr(start, 9);
    // A leading "<" alone does not mean XML, since old-style data such as "<0a1b>" starts with it
    // too. Nine characters are taken because that is the length of "<!DOCTYPE".
    if (head.substr(0, 5) != "<?xml" && head.substr(0, 6) != "<plist" && head != "<!DOCTYPE") return fromJSON(parseText(bytes));
    XMLReader reader;
    GMarkupParser parser{};
    parser.start_element = XMLReader::start;
    parser.end_element = XMLReader::end;
    parser.text = XMLReader::text;
    GMarkupParseContext* context = g_markup_parse_context_new(&parser, G_MARKUP_IGNORE_QUALIFIED, &reader, nullptr);
    GError* error = nullptr;
    // GMarkup does not read the XML declaration's document type line: drop it first.
    std::string body(bytes);
    if (auto doctype = body.find("<!DOCTYPE"); doctype != std::string::npos) {
        const auto close = body.find('>', doctype);
        if (close != std::string::npos) body.erase(doctype, close - doctype + 1);
    }
    // The end call reports elements left open. It runs only when the first call succeeded, so
    // `error` is set at most once.
    const bool ok = g_markup_parse_context_parse(context, body.data(), static_cast<gssize>(body.size()), &error) &&
                    g_markup_parse_context_end_parse(context, &error);
    // Freed before the result is looked at, so the throws below do not leak the context.
    g_markup_parse_context_free(context);
    if (!ok) {
        const std::string message = error ? error->message : "unreadable";
        if (error) g_error_free(error);
        throw std::runtime_error("The property list could not be read: " + message);
    }
    // Well-formed XML can still hold no value, for example an empty plist element.
    if (!reader.root) throw std::runtime_error("The property list could not be read: it is empty.");
    return std::move(*reader.root);
}

std::string writeXML(const Value& value) {
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
                      "<plist version=\"1.0\">\n";
    write(out, value, 0);
    out += "</plist>\n";
    return out;
}

} // namespace vantora::PropertyList

#include "devices/PropertyList.hpp"

#include <cctype>
#include <stdexcept>
#include <string>

namespace vantora::PropertyList {

namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    nlohmann::json document() {
        skip();
        nlohmann::json value = parseValue(0);
        skip();
        if (at_ < text_.size()) fail("unexpected text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::runtime_error("The property list could not be read: " + what + " at offset " + std::to_string(at_) + ".");
    }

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
            nlohmann::json key = parseValue(depth + 1);
            if (!key.is_string()) fail("a dictionary key must be a string");
            skip();
            if (at_ >= text_.size() || text_[at_] != '=') fail("expected =");
            ++at_;
            nlohmann::json value = parseValue(depth + 1);
            skip();
            if (at_ >= text_.size() || text_[at_] != ';') fail("expected ;");
            ++at_;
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
        if (at_ >= text_.size() || high >= 0) fail("unclosed data");
        ++at_;
        return bytes;
    }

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
                    if (at_ >= text_.size() || !std::isxdigit(static_cast<unsigned char>(text_[at_]))) fail("bad \\U escape");
                    code = code * 16 + static_cast<unsigned>(std::stoi(std::string(1, text_[at_++]), nullptr, 16));
                }
                appendUTF8(value, code);
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned code = static_cast<unsigned>(e - '0');
                    for (int i = 0; i < 2 && at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '7'; ++i)
                        code = code * 8 + static_cast<unsigned>(text_[at_++] - '0');
                    value.push_back(static_cast<char>(code));
                } else {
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

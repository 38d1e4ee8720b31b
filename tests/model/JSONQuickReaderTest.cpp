// The quick reader against nlohmann's own DOM parser: whatever the quick reader accepts, the
// reference accepts too, with the same tree; whatever the reference refuses, the quick reader
// leaves to the full reader, and JSONValue::parse refuses it.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "model/JSONQuickReader.hpp"
#include "model/JSONValue.hpp"

using namespace vantora;

namespace {

// Same tree, and the same sign on every zero (equality takes 0 and -0 as equal).
bool sameTree(const JSONValue& a, const JSONValue& b) {
    if (a != b) return false;
    if (a.isNumber()) return std::signbit(*a.asNumber()) == std::signbit(*b.asNumber());
    if (a.isArray()) {
        for (std::size_t i = 0; i < a.asArray()->size(); ++i) {
            if (!sameTree((*a.asArray())[i], (*b.asArray())[i])) return false;
        }
    }
    if (a.isObject()) {
        for (const auto& [key, member] : *a.asObject()) {
            if (!sameTree(member, *b.find(key))) return false;
        }
    }
    return true;
}

// Checks `text` against the reference; returns whether the quick reader read it itself.
bool checkAgainstReference(const std::string& text) {
    std::optional<JSONValue> expected;
    try {
        expected = JSONValue::from(nlohmann::json::parse(text));
    } catch (const nlohmann::json::exception&) {
    }
    const auto quick = readJSONQuickly(text, 512);
    const auto full = JSONValue::parse(text);
    // Every scan width this processor has reads the text alike.
    for (const QuickScanWidth width : quickScanWidths()) {
        const auto read = readJSONQuickly(text, 512, width);
        EXPECT_EQ(read.has_value(), quick.has_value()) << static_cast<int>(width) << ": " << text;
        if (read && quick) {
            EXPECT_TRUE(sameTree(*read, *quick)) << static_cast<int>(width) << ": " << text;
        }
    }
    if (!expected) {
        EXPECT_FALSE(quick.has_value()) << text;
        EXPECT_FALSE(full.ok()) << text;
        return false;
    }
    EXPECT_TRUE(full.ok()) << text;
    if (full.ok()) {
        EXPECT_TRUE(sameTree(full.value(), *expected)) << text;
    }
    if (quick) {
        EXPECT_TRUE(sameTree(*quick, *expected)) << text;
    }
    return quick.has_value();
}

} // namespace

TEST(JSONQuickReader, ReadsTheCommonFormsItselfWithTheReferenceTree) {
    const std::vector<std::string> texts = {
        "0", "-0", "-0.0", "12", "-7", "1.5", "1e3", "1E+3", "2.5e-3", "123456789012345678",
        "1234567890123456789", "-12345678901234567890123", "0.1", "1.7976931348623157e308", "true", "false",
        "null", "\"\"", "[]", "{}", " [ 1 , 2 ] ", "\n{\"a\" : [true, null], \"b\" : {\"c\" : \"d\"}}\r\n\t",
        R"({"b": 1, "a": 2, "b": 3})", R"(["\"\\\/\b\f\n\r\t"])", R"(["\u00e9\u20AC\ud83d\ude00\u0000"])",
        "[\"h\xC3\xA9" "ading \xE2\x80\x94 \xF0\x9F\x98\x80\"]",
    };
    for (const std::string& text : texts) EXPECT_TRUE(checkAgainstReference(text)) << text;
}

TEST(JSONQuickReader, LeavesEveryRefusalToTheFullReader) {
    const std::vector<std::string> texts = {
        "", " ", "[", "]", "{", "[1,]", "[,1]", "{\"a\":1,}", "{\"a\" 1}", "{a:1}", "{\"a\":}", "[1 2]",
        "01", "-", "1.", ".5", "1e", "1e+", "+1", "0x10", "NaN", "Infinity", "tru", "nul", "truex", "[true false]",
        "\"abc", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\ud800\"", "\"\\udc00\"",
        "\"\\ud800\\u0041\"", "\"\xC3\"", "\"\xC0\xAF\"", "\"\xED\xA0\x80\"", "\"\xF4\x90\x80\x80\"", "\"\xFF\"",
        "1 2", "[1] x", "{\"a\":1}}", "\x01",
    };
    for (const std::string& text : texts) EXPECT_FALSE(checkAgainstReference(text)) << text;
    // An embedded NUL after a complete value.
    EXPECT_FALSE(checkAgainstReference(std::string("[1]\0", 4)));
}

TEST(JSONQuickReader, LeavesRareValidFormsToTheFullReader) {
    // A byte-order mark, a number that underflows, and nesting at the cap are read by the
    // full reader, with the same result.
    EXPECT_FALSE(checkAgainstReference("\xEF\xBB\xBF[1]"));
    EXPECT_FALSE(checkAgainstReference("[1e-400]"));
    const std::string deep = std::string(512, '[') + std::string(512, ']');
    EXPECT_FALSE(readJSONQuickly(deep, 512).has_value());
    EXPECT_TRUE(JSONValue::parse(deep).ok());
    EXPECT_FALSE(JSONValue::parse("[" + deep + "]").ok());
    EXPECT_FALSE(JSONValue::parse("[1e400]").ok());
}

TEST(JSONQuickReader, ReadsEscapesAndTextAtEveryPositionOfAScanBlock) {
    // Long strings are scanned 64 bytes at a time: each kind of escape, character and fault at
    // every offset around the block edges, with the text ending right after the string or well
    // after it.
    const std::vector<std::string> insertions = {
        "\\/", "\\\\", "\\\"", "\\n", "\\u00e9", "\\ud83d\\ude00", "\xC3\xA9", "\xF0\x9F\x98\x80", "\\\\\\/",
        "\t", "\\q", "\xC3", "\"", "\\",
    };
    for (const std::string& insertion : insertions) {
        for (std::size_t at = 0; at < 140; ++at) {
            std::string content(200, 'x');
            content.insert(at, insertion);
            for (const std::string& tail : {std::string(), std::string(100, ' ')}) {
                checkAgainstReference("[\"" + content + "\"]" + tail);
                checkAgainstReference("{\"" + content.substr(0, at + insertion.size()) + "\":1}" + tail);
            }
        }
    }
}

TEST(JSONQuickReader, ReadsWhatTheWriterWrites) {
    std::string big(3000, 'a');
    for (std::size_t i = 0; i < big.size(); i += 37) big[i] = '/';
    JSONValue value = JSONValue::object(
        {{"url", "https://example.test/a/b"}, {"big", big}, {"note", "tab\there \"quoted\" h\xC3\xA9"},
         {"control", std::string("\x01\x1f", 2)}, {"numbers", JSONValue::array({0, -1.5, 1e300, 0.1, 80})},
         {"nested", JSONValue::object({{"list", JSONValue::array({true, false, nullptr})}})}});
    for (const auto& options : {JSONWriteOptions::projectFile(), JSONWriteOptions::compact()}) {
        const std::string text = *value.write(options);
        const auto quick = readJSONQuickly(text, 512);
        ASSERT_TRUE(quick.has_value());
        EXPECT_EQ(*quick, value);
        EXPECT_TRUE(checkAgainstReference(text));
    }
}

TEST(JSONQuickReader, ReadsLongLiteralsWhileItsBufferGrows) {
    // The content buffer starts at 4 kB and doubles: an escape run at every offset around the
    // point where it fills, and literals several times its size with an escape every few bytes.
    for (std::size_t at = 3900; at < 4200; at += 3) {
        std::string content(9000, 'x');
        content.insert(at, "\\\\\\/");
        EXPECT_TRUE(checkAgainstReference("[\"" + content + "\",\"" + content.substr(at) + "\"]")) << at;
    }
    for (std::size_t every : {2, 31, 63, 64, 65}) {
        std::string content;
        for (std::size_t i = 0; content.size() < 40000; ++i) content += i % every == 0 ? "\\/" : "a";
        EXPECT_TRUE(checkAgainstReference("{\"k\":\"" + content + "\"}")) << every;
    }
}

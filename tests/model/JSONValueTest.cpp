/*
 * Checks the JSON value type from reading through editing and comparing to writing, in memory and
 * streamed. Small helpers parse or write a value and record a failure, so the tests can chain both
 * directions in one line. Where an expected result is too varied to spell out, it comes from an
 * independent source: nlohmann's parser, std::to_chars or a byte-by-byte escaper. The generated
 * inputs come from fixed seeds, so a failing case comes back on the next run. No state is shared
 * between the tests, and they can run in any order.
 */
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "model/JSONValue.hpp"
#include "platform/UnicodeText.hpp"

using namespace vantora;

namespace {

// Parses text that must be valid. It uses EXPECT because gtest's ASSERT macros need a function
// returning void; after a failure the caller goes on with a null value, so a test that
// dereferences a member should assert the kind first.
JSONValue parsed(std::string_view text) {
    auto result = JSONValue::parse(text);
    EXPECT_TRUE(result.ok()) << text << ": " << (result.ok() ? "" : result.error().description);
    return result.ok() ? result.value() : JSONValue();
}

// Writes in the compact form and records a failure if the write is refused. The empty string
// returned then cannot pass for JSON text, since even an empty string value is written as two
// quotes.
std::string compact(const JSONValue& value) {
    auto text = value.write(JSONWriteOptions::compact());
    EXPECT_TRUE(text.ok());
    return text.ok() ? text.value() : std::string();
}

} // namespace

// The numeric value of each kind is pinned, from 0 for null to 5 for an object. Reordering the
// enumeration, or inserting a case before the end, breaks this test even where every use by name
// still compiles.
TEST(JSONValue, CasesAreNumberedInTheirFixedOrder) {
    EXPECT_EQ(static_cast<int>(JSONValue().kind()), 0);
    EXPECT_EQ(static_cast<int>(JSONValue(true).kind()), 1);
    EXPECT_EQ(static_cast<int>(JSONValue(1.5).kind()), 2);
    EXPECT_EQ(static_cast<int>(JSONValue("s").kind()), 3);
    EXPECT_EQ(static_cast<int>(JSONValue::array().kind()), 4);
    EXPECT_EQ(static_cast<int>(JSONValue::object().kind()), 5);
}

TEST(JSONValue, ReadsEachTokenAsItsOwnCaseAndWritesWholeNumbersWithoutFraction) {
    const JSONValue value = parsed(R"({"n": 1, "b": true, "list": [null, "text"]})");
    // Fatal on purpose: the lines below dereference what find returns, which only makes sense on
    // an object.
    ASSERT_TRUE(value.isObject());
    EXPECT_EQ(value.find("n")->kind(), JSONValue::Kind::number);
    EXPECT_EQ(*value.find("n")->asNumber(), 1.0);
    EXPECT_EQ(value.find("b")->kind(), JSONValue::Kind::boolean);
    ASSERT_TRUE(value.find("list")->isArray());
    EXPECT_TRUE((*value.find("list")->asArray())[0].isNull());
    EXPECT_EQ(*(*value.find("list")->asArray())[1].asString(), "text");
    // The members went in as n, b, list and come out as b, list, n, because writing sorts the
    // keys. The number 1.0 comes out as 1, without a fraction.
    EXPECT_EQ(compact(value), R"({"b":true,"list":[null,"text"],"n":1})");
    // The number 1 is never a Boolean and true never a number.
    EXPECT_NE(JSONValue(1), JSONValue(true));
}

// Integers too large for 64 bits must neither fail nor wrap. 18446744073709551615 is 2^64 - 1,
// which no double can hold, so both sides round to 2^64. 5e-324 is the smallest positive double
// and must not collapse to zero.
TEST(JSONValue, NumbersOfAnySizeReadAsDoubles) {
    struct Case {
        const char* text;
        double expected;
    } cases[] = {
        {"0", 0},
        {"-0.0", -0.0},
        {"80", 80},
        {"2.5", 2.5},
        {"1e3", 1000},
        {"18446744073709551615", 18446744073709551615.0},
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"-123456789012345678901234567890", -123456789012345678901234567890.0},
        {"1e300", 1e300},
        {"5e-324", 5e-324},
    };
    for (const Case& c : cases) {
        const JSONValue value = parsed(c.text);
        ASSERT_TRUE(value.isNumber()) << c.text;
        // This comparison takes 0 and -0 as equal, so it does not check the sign of the "-0.0"
        // case; the writing test below does, through the text "-0".
        EXPECT_EQ(*value.asNumber(), c.expected) << c.text;
    }
}

// Each row is checked both ways: the number gives exactly this text, and the text gives back the
// same double. A form that is short but loses a bit fails the second check, one with needless
// digits fails the first.
TEST(JSONValue, WritesShortestRoundTripNumbers) {
    struct Case {
        double number;
        const char* text;
    } cases[] = {
        {80, "80"},
        {-3, "-3"},
        {0.1, "0.1"},
        {2.5, "2.5"},
        {1.0 / 3.0, "0.3333333333333333"},
        {123456789012, "123456789012"},
        {1e300, "1e+300"},
        {-0.0, "-0"},
        {5e-324, "5e-324"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact(JSONValue(c.number)), c.text);
        EXPECT_EQ(*parsed(c.text).asNumber(), c.number) << c.text;
    }
}

// Each text breaks one rule of JSON, and the whole text must be refused, even where a valid value
// comes first, as in "[1] 2". The refusal must also carry a description that is not empty.
TEST(JSONValue, RefusesMalformedInputWithAnError) {
    const char* cases[] = {
        "",
        "{",
        "[1,]",
        "{\"a\" 1}",
        "tru",
        "01",
        "\"unterminated",
        "\"bad \xff byte\"",                 // invalid UTF-8
        "\"overlong \xc0\xaf\"",             // overlong encoding
        "\"lone \\ud800 surrogate\"",
        "\"raw\ncontrol\"",
        "1e400",                             // beyond the double range
        "[1] 2",                             // trailing content
        "// comment\n1",
        "NaN",
        "{\"a\":1,}",
    };
    for (const char* text : cases) {
        auto result = JSONValue::parse(text);
        ASSERT_FALSE(result.ok()) << text;
        EXPECT_FALSE(result.error().description.empty());
    }
}

TEST(JSONValue, InvalidUTF8IsRefusedWithTheDecodingErrorInReadableText) {
    // The byte E9 opens a three-byte UTF-8 sequence, but a quote follows it, so the string cannot
    // be decoded.
    auto result = JSONValue::parse("{\"key\": \"caf\xe9\"}");
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().description.find("UTF-8"), std::string::npos) << result.error().description;
    // The offending byte is expected spelled out as a backslash, x and two hex digits, so the
    // message stays readable text and does not carry the raw byte along.
    EXPECT_NE(result.error().description.find("\\xE9"), std::string::npos) << result.error().description;
}

TEST(JSONValue, NestingBeyondTheCapIsRefusedWithoutCrashing) {
    // A reader that recursed once per bracket without a limit could run out of stack here. The cap
    // has to stop it on the way down, and the message names the default limit of 512.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    auto result = JSONValue::parse(deep);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().description.find("512"), std::string::npos);

    JSONReadOptions options;
    // Only containers count towards the depth. With a cap of 3, the number inside three arrays is
    // still accepted, while a fourth array is refused. Objects count the same way: the last text
    // nests four of them, and the innermost is refused although it is empty.
    options.maxDepth = 3;
    EXPECT_TRUE(JSONValue::parse("[[[1]]]", options).ok());
    EXPECT_FALSE(JSONValue::parse("[[[[1]]]]", options).ok());
    EXPECT_FALSE(JSONValue::parse("{\"a\":{\"b\":{\"c\":{}}}}", options).ok());
}

TEST(JSONValue, ZeroEqualsNegativeZeroAndNaNEqualsNothing) {
    EXPECT_EQ(JSONValue(0.0), JSONValue(-0.0));
    // Values that compare equal must hash alike, so the two zeros need the same hash although
    // their bits differ.
    EXPECT_EQ(JSONValue(0.0).hash(), JSONValue(-0.0).hash());
    const JSONValue nan(std::numeric_limits<double>::quiet_NaN());
    EXPECT_NE(nan, nan);
    // A NaN deep inside makes the whole tree unequal to its own copy. Equality therefore must not
    // take a shortcut when two values share storage; it has to reach the number.
    const JSONValue tree = JSONValue::object({{"list", JSONValue::array({1, nan})}});
    const JSONValue copy = tree;
    EXPECT_NE(tree, copy);
}

// Neither equality nor the hash may depend on the order in which members were added. Setting an
// existing key replaces its value, which is then enough to make the objects differ.
TEST(JSONValue, ObjectsBuiltInDifferentOrdersAreEqualAndHashAlike) {
    JSONValue a = JSONValue::object();
    a.set("one", 1);
    a.set("two", "2");
    a.set("three", JSONValue::array({true}));
    JSONValue b = JSONValue::object();
    b.set("three", JSONValue::array({true}));
    b.set("two", "2");
    b.set("one", 1);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a.hash(), b.hash());
    b.set("one", 2);
    EXPECT_NE(a, b);
}

// Nothing is converted in a comparison: null is not false, and the text "1" is not the number 1.
// Arrays compare by order and length, and an object with one more member is a different object.
TEST(JSONValue, DifferentCasesAndShapesAreUnequal) {
    EXPECT_NE(JSONValue(), JSONValue(false));
    EXPECT_NE(JSONValue("1"), JSONValue(1));
    EXPECT_NE(JSONValue::array({1, 2}), JSONValue::array({2, 1}));
    EXPECT_NE(JSONValue::array({1}), JSONValue::array({1, 1}));
    EXPECT_NE(JSONValue::object({{"a", 1}}), JSONValue::object({{"a", 1}, {"b", 1}}));
    EXPECT_NE(JSONValue::array(), JSONValue::object());
}

TEST(JSONValue, NonFiniteNumbersFailTheWholeWriteAndWriteNothing) {
    const double values[] = {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()};
    for (double bad : values) {
        // The bad number sits behind valid content. Keys are written sorted, so "deep" comes
        // before "ok" and the writer has the opening of the object and the 1 behind it when it
        // meets the number.
        const JSONValue tree = JSONValue::object({{"ok", "fine"}, {"deep", JSONValue::array({1, JSONValue::object({{"x", bad}})})}});
        EXPECT_FALSE(tree.write(JSONWriteOptions::compact()).ok());
        EXPECT_FALSE(tree.write(JSONWriteOptions::projectFile()).ok());
        std::string out = "kept";
        // writeTo returns an error when it fails and nothing when it succeeds. After a failure the
        // caller's string must hold exactly what it held before, with no half-written text
        // appended.
        EXPECT_TRUE(tree.writeTo(out, JSONWriteOptions::compact()).has_value());
        EXPECT_EQ(out, "kept");
    }
}

TEST(JSONValue, ProjectFileFormIsPrettySortedWithSpacedColonsAndEscapedSlashes) {
    const JSONValue value = JSONValue::object({
        {"name", "a/b"},
        {"frames", JSONValue::array({JSONValue::object({{"x", 80}, {"id", "f1"}}), 2.5})},
        {"empty", JSONValue::array()},
        {"none", JSONValue::object()},
        {"Upper", true},
    });
    // Sorting goes by byte, so "Upper" precedes "empty": U is 0x55 and e is 0x65. Empty containers
    // stay on one line, even in the pretty form, and the slash in "a/b" is escaped.
    const std::string expected = "{\n"
                                 "  \"Upper\" : true,\n"
                                 "  \"empty\" : [],\n"
                                 "  \"frames\" : [\n"
                                 "    {\n"
                                 "      \"id\" : \"f1\",\n"
                                 "      \"x\" : 80\n"
                                 "    },\n"
                                 "    2.5\n"
                                 "  ],\n"
                                 "  \"name\" : \"a\\/b\",\n"
                                 "  \"none\" : {}\n"
                                 "}";
    EXPECT_EQ(*value.write(JSONWriteOptions::projectFile()), expected);
    EXPECT_EQ(*value.write(JSONWriteOptions::compact()),
              R"({"Upper":true,"empty":[],"frames":[{"id":"f1","x":80},2.5],"name":"a/b","none":{}})");
    // Differs from the compact form only in the slash, which shows that escaping slashes and
    // laying out lines are separate choices.
    EXPECT_EQ(*value.write(JSONWriteOptions::compactEscapingSlashes()),
              R"({"Upper":true,"empty":[],"frames":[{"id":"f1","x":80},2.5],"name":"a\/b","none":{}})");
}

// Control characters with a short escape use it, the others below 0x20 take four lowercase hex
// digits, and 0x7F and valid UTF-8 pass through as they are. The strings holding a NUL are built
// with an explicit length, since a plain literal would end there.
TEST(JSONValue, StringsAreEscapedExactly) {
    struct Case {
        std::string text;
        const char* written;
    } cases[] = {
        {"plain", R"("plain")"},
        {"quote \" and \\ backslash", R"("quote \" and \\ backslash")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
        {std::string("nul\0byte", 8), R"("nul\u0000byte")"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xf0\x9f\x98\x80\""},
        {"\x7f", "\"\x7f\""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compact(JSONValue(c.text)), c.written);
        EXPECT_EQ(*parsed(c.written).asString(), c.text);
    }
}

TEST(JSONValue, KeysAreSortedByCodePoint) {
    const JSONValue value = parsed(R"({"b":1,"a":2,"B":3,"é":4,"aa":5})");
    // A key that is a prefix of another comes first, so "a" precedes "aa", which precedes "b". The
    // accented letter comes last because its first byte, 0xC3, is above all ASCII.
    EXPECT_EQ(compact(value), "{\"B\":3,\"a\":2,\"aa\":5,\"b\":1,\"\xc3\xa9\":4}");
}

TEST(JSONValue, RepeatedKeysKeepTheLastValue) {
    EXPECT_EQ(compact(parsed(R"({"a":1,"a":2})")), R"({"a":2})");
}

TEST(JSONValue, CopiesShareStringsButMutationsStayInTheCopy) {
    const std::string big(1 << 20, 'A');
    JSONValue original = JSONValue::object({{"image", big}, {"list", JSONValue::array({1})}});
    JSONValue copy = original;
    // asString returns a pointer, so this compares addresses, not text: the copy must not have
    // duplicated the megabyte.
    EXPECT_EQ(original.find("image")->asString(), copy.find("image")->asString());  // same storage
    copy.set("image", "other");
    // Changes an array one level down in the copy. Both objects held the same list, so the write
    // must give the copy its own array first; otherwise the original would grow to two elements as
    // well.
    copy.mutableObject()->at("list").mutableArray()->push_back(2);
    EXPECT_EQ(*original.find("image")->asString(), big);
    EXPECT_EQ(original.find("list")->asArray()->size(), 1u);
    EXPECT_EQ(copy.find("list")->asArray()->size(), 2u);
    // erase tells whether the key was there, so the second call returns false.
    EXPECT_TRUE(copy.erase("image"));
    EXPECT_FALSE(copy.erase("image"));
    EXPECT_NE(original.find("image"), nullptr);
}

TEST(JSONValue, LongPlainStringsRoundTripAndErrorsAfterThemPointAtTheRightByte) {
    const std::string longText(5000, 'x');
    struct Case {
        std::string literal;   // between the quotes
        std::string content;
    } cases[] = {
        {longText, longText},
        {longText + "\\n", longText + "\n"},
        {"a\\/b\\\"c\\\\d\\b\\f\\r\\t" + longText, "a/b\"c\\d\b\f\r\t" + longText},
        {longText + "\\u0041\\/", longText + "A/"},
        {longText + "caf\xc3\xa9", longText + "caf\xc3\xa9"},
        {"short\\/", "short/"},
    };
    // All the literals go into one text, so each long string is read with others before and after
    // it. The closing 0 takes up the last comma, and the key ends in an escape so that member
    // names get the same treatment as values.
    std::string text = "{\"k\":[";
    for (const Case& c : cases) text += "\"" + c.literal + "\",";
    text += "0],\"" + longText + "\\/\":1}";
    const JSONValue value = parsed(text);
    const JSONArray& list = *value.find("k")->asArray();
    for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(*list[i].asString(), cases[i].content) << i;
    EXPECT_NE(value.find(longText + "/"), nullptr);
    // Everything the fast path takes is also refused or accepted exactly as the parser would.
    EXPECT_FALSE(JSONValue::parse("[\"" + longText + "\\x\"]").ok());
    // In turn: two strings with no comma between them, an array left open after a complete string,
    // and a text that ends on a backslash with nothing left to escape.
    EXPECT_FALSE(JSONValue::parse("[\"" + longText + "\\/\" \"" + longText + "\"]").ok());
    EXPECT_FALSE(JSONValue::parse("[\"" + longText + "\"").ok());
    EXPECT_FALSE(JSONValue::parse("\"" + longText + "\\").ok());

    const std::string broken = "[\"" + longText + "\", x]";
    auto result = JSONValue::parse(broken);
    ASSERT_FALSE(result.ok());
    // Positions count from 1. The bracket is byte 1, the opening quote 2, the 5000 letters 3 to
    // 5002, then quote, comma and space, which puts the stray x at 5006, or 5000 + 6. A wrong
    // count over the long string would shift this number.
    EXPECT_NE(result.error().description.find("byte " + std::to_string(longText.size() + 6)), std::string::npos)
        << result.error().description;
}

TEST(JSONValue, FromPlatformValueConvertsEveryLevel) {
    const nlohmann::json platform = {{"flag", true}, {"n", 1}, {"u", 7u}, {"f", 2.5}, {"none", nullptr},
                                     {"list", nlohmann::json::array({nlohmann::json{{"a", "b"}}, false})}};
    const JSONValue value = JSONValue::from(platform);
    EXPECT_EQ(value, JSONValue::object({{"flag", true},
                                        {"n", 1},
                                        {"u", 7},
                                        {"f", 2.5},
                                        {"none", nullptr},
                                        {"list", JSONValue::array({JSONValue::object({{"a", "b"}}), false})}}));
    EXPECT_EQ(JSONValue::from(nlohmann::json(true)), JSONValue(true));
    EXPECT_EQ(JSONValue::from(nlohmann::json(1)), JSONValue(1));
    // Binary data has no counterpart among the JSON kinds, so it becomes null.
    EXPECT_TRUE(JSONValue::from(nlohmann::json::binary({1, 2, 3})).isNull());
}

TEST(JSONValue, EscapesAreFoundAtEveryOffsetOfLongStrings) {
    // A plain reference escaper, byte by byte.
    auto reference = [](const std::string& text, bool escapeSlashes) {
        std::string out = "\"";
        // The byte has to be unsigned. As a signed char, a byte of a UTF-8 sequence would be
        // negative, pass the test for values below 0x20 and be written as a control escape.
        for (unsigned char c : validUTF8(text)) {  // bytes that are not UTF-8 are written as U+FFFD
            char buffer[8];
            if (c == '"') out += "\\\"";
            else if (c == '\\') out += "\\\\";
            else if (c == '/' && escapeSlashes) out += "\\/";
            else if (c == '\n') out += "\\n";
            else if (c == '\t') out += "\\t";
            else if (c == '\b') out += "\\b";
            else if (c == '\f') out += "\\f";
            else if (c == '\r') out += "\\r";
            else if (c < 0x20) { std::snprintf(buffer, sizeof buffer, "\\u%04x", c); out += buffer; }
            else out.push_back(static_cast<char>(c));
        }
        return out + "\"";
    };
    const std::string specials[] = {"\"", "\\", "/", "\x01", "\x1f", "\n", "\x7f", " ", "\xc3\xa9", "\xff"};
    for (const std::string& special : specials) {
        for (std::size_t offset = 0; offset < 40; ++offset) {
            std::string text(40, 'a');
            // The special text moves through every offset from 0 to 39, and another copy ends the
            // string, so a hit is tried at each place in a 16-byte block and in the remainder
            // after the last full one.
            text.insert(offset, special);
            text += special;  // and one at the very end
            for (bool escapeSlashes : {false, true}) {
                std::string out;
                appendJSONString(out, text, escapeSlashes);
                ASSERT_EQ(out, reference(text, escapeSlashes)) << "offset " << offset;
            }
        }
    }
}

namespace {

// A plain byte-by-byte escaper, as the reference for the vectorised one.
std::string referenceJSONString(const std::string& text, bool escapeSlashes) {
    std::string out = "\"";
    for (unsigned char c : validUTF8(text)) {  // bytes that are not UTF-8 are written as U+FFFD
        char buffer[8];
        if (c == '"') out += "\\\"";
        else if (c == '\\') out += "\\\\";
        else if (c == '/' && escapeSlashes) out += "\\/";
        else if (c == '\n') out += "\\n";
        else if (c == '\t') out += "\\t";
        else if (c == '\b') out += "\\b";
        else if (c == '\f') out += "\\f";
        else if (c == '\r') out += "\\r";
        else if (c < 0x20) { std::snprintf(buffer, sizeof buffer, "\\u%04x", c); out += buffer; }
        else out.push_back(static_cast<char>(c));
    }
    return out + "\"";
}

// Collects the streamed pieces into one string. The size of the largest piece is raised and never
// reset, so the caller must start it at zero. The receiver returns true to ask for more.
std::string streamed(const JSONValue& value, const JSONWriteOptions& options, std::size_t* largestPiece = nullptr) {
    std::string out;
    auto error = value.writeStreaming(
        [&](std::string_view piece) {
            if (largestPiece) *largestPiece = std::max(*largestPiece, piece.size());
            out.append(piece);
            return true;
        },
        options);
    EXPECT_FALSE(error.has_value());
    return out;
}

} // namespace

TEST(JSONValue, StringsDenseWithEscapesAreWrittenAsTheByteByByteEscaperWritesThem) {
    // Several bytes to escape in one block of 16, next to each other and at block edges.
    const char alphabet[] = "ab/\"\\\x01\n\x1f\xc3\xa9 z";
    std::uint64_t state = 12345;
    JSONArray strings;
    std::vector<std::string> texts;
    // Steps of 7 share no factor with 16, so the lengths leave every possible remainder after the
    // last full block, beginning with the empty string.
    for (std::size_t length = 0; length < 300; length += 7) {
        std::string text;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // Takes high bits of the generator, as the low bits of such a sequence repeat after a
            // few steps, and the minus one leaves out the terminating NUL. The two bytes of the
            // accented letter are drawn separately, so a half without its partner must be written
            // as U+FFFD.
            text.push_back(alphabet[(state >> 33) % (sizeof alphabet - 1)]);
        }
        texts.push_back(text);
        strings.push_back(JSONValue(text));
    }
    const JSONValue value(strings);
    for (bool escapeSlashes : {false, true}) {
        std::string expected = "[";
        for (std::size_t i = 0; i < texts.size(); ++i) expected += (i ? "," : "") + referenceJSONString(texts[i], escapeSlashes);
        expected += "]";
        const JSONWriteOptions options{false, escapeSlashes};
        EXPECT_EQ(*value.write(options), expected);
        EXPECT_EQ(streamed(value, options), expected);
    }
}

TEST(JSONValue, StreamedTextIsByteForByteTheTextWrittenInMemory) {
    // A long string with escapes crosses the writer's pieces and the megabyte of each piece
    // handed on; deep nesting needs long indents; many small members many small writes.
    std::string longText;
    // Fifteen bytes repeated 300,000 times make 4.5 million before escaping, so the text cannot
    // fit into one piece of a megabyte.
    for (int i = 0; i < 300'000; ++i) longText += "data/\"image\"\n\\x";
    JSONValue deep = JSONValue::array({1.5});
    for (int i = 0; i < 400; ++i) deep = JSONValue::array({deep, "level"});
    JSONObject many;
    for (int i = 0; i < 50'000; ++i) many["key " + std::to_string(i)] = JSONValue::object({{"x", i * 0.25}, {"on", i % 2 == 0}, {"none", nullptr}});
    const JSONValue cases[] = {
        JSONValue(),
        JSONValue(-0.0),
        JSONValue(""),
        JSONValue::array(),
        JSONValue::object(),
        JSONValue(longText),
        deep,
        JSONValue(many),
        JSONValue::object({{"long", longText}, {"deep", deep}, {"many", JSONValue(many)}}),
    };
    const JSONWriteOptions forms[] = {JSONWriteOptions::projectFile(), JSONWriteOptions::prettySorted(),
                                      JSONWriteOptions::compact(), JSONWriteOptions::compactEscapingSlashes()};
    for (const JSONValue& value : cases) {
        for (const JSONWriteOptions& options : forms) {
            std::size_t largest = 0;
            const std::string inMemory = *value.write(options);
            ASSERT_EQ(streamed(value, options, &largest), inMemory);
            // No piece may exceed 1 MiB, whatever the length of a single string in the value.
            EXPECT_LE(largest, std::size_t{1} << 20);
            // Appending keeps what was there.
            std::string appended = "prefix";
            ASSERT_FALSE(value.writeTo(appended, options).has_value());
            ASSERT_EQ(appended, "prefix" + inMemory);
        }
    }
}

TEST(JSONValue, AStreamedWriteFailsWhenTheReceiverStopsOrANumberIsNotFinite) {
    std::string longText(3 << 20, 'a');
    int pieces = 0;
    // The first call returns true (1 < 2) and the second false (2 < 2). A 3 MiB string needs more
    // than two pieces of at most 1 MiB, so a count that stays at 2 shows the receiver is not
    // called again after it refused.
    auto stopped = JSONValue(longText).writeStreaming([&](std::string_view) { return ++pieces < 2; },
                                                      JSONWriteOptions::compact());
    EXPECT_TRUE(stopped.has_value());
    EXPECT_EQ(pieces, 2);

    // The receiver accepts everything here, so the error can only come from the NaN that follows
    // the long string.
    const JSONValue poisoned = JSONValue::array({longText, std::nan("")});
    auto failed = poisoned.writeStreaming([](std::string_view) { return true; }, JSONWriteOptions::compact());
    ASSERT_TRUE(failed.has_value());
    EXPECT_NE(failed->description.find("not finite"), std::string::npos);
}

TEST(JSONValue, NumbersAreWrittenAsTheShortestRoundTripForm) {
    // Whole numbers take a short path; it must agree with std::to_chars everywhere, including
    // where the exponent form is the shorter one (1e+06) and at the edges of the short path.
    std::vector<double> numbers = {0, -0.0, 1, -1, 9, 10, 100, 1000, 99999, 100000, 1000000, -1000000, 1200000,
                                   1230000, 12345678, 1e14, 999999999999999, -999999999999999, 1e15, 1e16,
                                   123456789012345, 4503599627370496.0, 9007199254740993.0, 1e300, 0.5, -2.25, 1e-7};
    std::uint64_t state = 7;
    for (int i = 0; i < 20000; ++i) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        // The top four bits give 0 to 15 zeros to append to a number below 1000, so the values end
        // in long runs of zeros, where the choice between the plain and the exponent form matters.
        const int digits = static_cast<int>((state >> 60) % 16);
        double value = static_cast<double>((state >> 11) % 1000);
        for (int d = 0; d < digits; ++d) value *= 10;
        if (state & 1) value = -value;
        numbers.push_back(value);
        // Adding one usually ends the run of zeros and flips the form: 50000000 is written as
        // 5e+07, but 50000001 needs all its digits.
        numbers.push_back(value + 1);
    }
    for (double number : numbers) {
        char buffer[64];
        // std::to_chars writes no terminating NUL, so the string is built from the start of the
        // buffer to the returned end.
        const std::string expected(buffer, std::to_chars(buffer, buffer + sizeof buffer, number).ptr);
        ASSERT_EQ(*JSONValue(number).write(), expected) << expected;
        ASSERT_EQ(*JSONValue::array({number}).write(JSONWriteOptions::projectFile()), "[\n  " + expected + "\n]");
    }
}

TEST(JSONValue, LongStringsDenseWithEscapesReadBackExactly) {
    // Long literals take the lifted path, where escapes are found 16 bytes at a time and undone
    // in place: escapes next to each other, across block edges, hundreds in one string, and
    // nlohmann's reading of the same text as the reference.
    const char alphabet[] = "ab/\"\\\b\f\n\r\tz0123456789";
    std::uint64_t state = 4242;
    for (std::size_t length : {520u, 700u, 1024u, 4099u, 20000u}) {
        for (int round = 0; round < 4; ++round) {
            std::string content;
            for (std::size_t i = 0; i < length; ++i) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                // Rounds 0 and 1 dense with escapes, 2 and 3 sparse.
                const std::size_t pick = (state >> 33) % (round < 2 ? sizeof alphabet - 1 : 200);
                // The alphabet has 21 characters. In the dense rounds each draw picks one of them;
                // in the sparse ones only draws 0 to 20 out of 200 do and the rest become q, which
                // leaves longer plain stretches between escapes.
                content.push_back(pick < sizeof alphabet - 1 ? alphabet[pick] : 'q');
            }
            for (bool escapeSlashes : {false, true}) {
                const std::string text = *JSONValue::array({content}).write({false, escapeSlashes});
                const auto read = JSONValue::parse(text);
                ASSERT_TRUE(read.ok()) << read.error().description;
                ASSERT_EQ(*read->asArray()->front().asString(), content) << length << " " << round;
                // Reading the same text with nlohmann guards against a writer and a reader that
                // share one mistake and so still agree with each other.
                ASSERT_EQ(nlohmann::json::parse(text)[0].get<std::string>(), content);
            }
        }
    }
}

TEST(JSONValue, LongLiteralsAreJudgedAsTheParserJudgesThemWhereverAHazardFallsInTheScan) {
    // Long literals are scanned 64 bytes at a time. Whatever stands at or across a block's
    // edge (the escape of a run of backslashes, an escape that is not a one-character one, a
    // control character, a byte above 0x7F, a quote), the text is accepted or refused, and read,
    // exactly as nlohmann's own parser reads it.
    const std::string hazards[] = {"\\/", "\\\\", "\\\\\\\"", "\\\\\\\\\\/", "\\u0041", "\\x", "\x01",
                                   "\xc3\xa9", "\xff", "\\\x01", "\\\xc3\xa9", "\"", "\\"};
    // In a run of backslashes the count decides. Five and a slash read as two escaped backslashes
    // and an escaped slash, which is valid; a single one before the filler Q is an unknown escape
    // and refused. A scan that loses the count at a block edge would take one case for the other.
    for (const std::string& hazard : hazards) {
        // The spaces shift the literal within the text, so its start falls at different distances
        // from any alignment.
        for (std::size_t lead : {0u, 1u, 7u}) {
            // Offsets 56 to 135 carry each hazard across the edges at 64 and 128, from well before
            // to just after.
            for (std::size_t offset = 56; offset < 136; ++offset) {
                std::string literal(600, 'Q');
                // Overwrites as many letters as the hazard has bytes, so the literal stays 600
                // bytes long and only the position of the hazard varies.
                literal.replace(offset, hazard.size(), hazard);
                const std::string text = "[" + std::string(lead, ' ') + "\"" + literal + "\",1]";
                const auto ours = JSONValue::parse(text);
                // accept gives nlohmann's verdict without throwing, and parse is called below only
                // for texts it took.
                const bool accepted = nlohmann::json::accept(text);
                ASSERT_EQ(ours.ok(), accepted) << hazard << " at " << offset << " lead " << lead;
                if (accepted) {
                    ASSERT_EQ(*ours->asArray()->front().asString(),
                              nlohmann::json::parse(text)[0].get<std::string>())
                        << hazard << " at " << offset;
                }
            }
        }
    }
}

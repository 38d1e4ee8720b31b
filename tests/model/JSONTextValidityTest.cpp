// Whatever bytes a record holds (a file name, a page title, a tool's output), the writer produces
// text that its own reader takes: bytes that are not UTF-8 come back as U+FFFD, valid text comes
// back unchanged, in values and keys, in memory, streamed and in a project file.

#include "model/DocumentPackage.hpp"
#include "model/DocumentPayload.hpp"
#include "model/JSONValue.hpp"
#include "platform/FileWrapper.hpp"
#include "platform/UnicodeText.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

struct Case {
    std::string bytes;
    std::string readBack;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> table{
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},  // valid stays
        {std::string("nul\0inside", 10), std::string("nul\0inside", 10)},
        {"/bad\xFF.html", "/bad\uFFFD.html"},                                        // Latin-1 byte
        {"cut \xE2\x9C", "cut \uFFFD\uFFFD"},                                        // sequence cut off at the end
        {"\xC0\xAF overlong", "\uFFFD\uFFFD overlong"},                              // overlong "/"
        {"\xED\xA0\x80 surrogate", "\uFFFD\uFFFD\uFFFD surrogate"},                  // U+D800
        {"\xF4\x90\x80\x80 too high", "\uFFFD\uFFFD\uFFFD\uFFFD too high"},          // past U+10FFFF
        {"lone \x80 continuation", "lone \uFFFD continuation"},
        {std::string(40, 'a') + "\xFE" + std::string(40, 'b'), std::string(40, 'a') + "\uFFFD" + std::string(40, 'b')},
    };
    return table;
}

TEST(JSONTextValidity, EveryStringAndKeyRoundTripsAsValidText) {
    for (const auto& options : {JSONWriteOptions::compact(), JSONWriteOptions::projectFile()}) {
        for (const auto& [bytes, readBack] : cases()) {
            SCOPED_TRACE(validUTF8(bytes));
            EXPECT_EQ(isValidUTF8(bytes), bytes == readBack);
            const auto value = JSONValue::object({{bytes, JSONValue::array({bytes, JSONValue::object({{"k", bytes}})})}});
            const auto text = value.write(options);
            ASSERT_TRUE(text);
            EXPECT_TRUE(isValidUTF8(*text));
            const auto parsed = JSONValue::parse(*text);
            ASSERT_TRUE(parsed) << parsed.error().description;
            EXPECT_EQ(*parsed, JSONValue::object({{readBack, JSONValue::array({readBack, JSONValue::object({{"k", readBack}})})}}));

            std::string streamed;
            ASSERT_FALSE(value.writeStreaming([&](std::string_view piece) {
                streamed.append(piece);
                return true;
            }, options));
            EXPECT_EQ(streamed, *text);
            std::string appended;
            appendJSONString(appended, bytes, false);
            EXPECT_EQ(JSONValue::parse(appended).value(), JSONValue(readBack));
        }
    }
}

TEST(JSONTextValidity, AProjectWhoseRecordsHoldAnyBytesIsWrittenAndReadBack) {
    std::string json = R"({"version":2,"name":"N","frames":[],"annotations":[],"links":[],"canvas":null,"nextNum":1,"annNext":1})";
    auto payload = DocumentPayload::decode(json).value();
    for (const auto& [bytes, readBack] : cases()) {
        payload.frames.push_back(JSONValue::object({{"id", "f" + std::to_string(payload.frames.size())},
                                                    {"url", "file://" + bytes},
                                                    {"label", bytes},
                                                    {"x", 0}, {"y", 0}, {"w", 10}, {"h", 10},
                                                    {"toolOutput" + bytes, bytes}}));
    }
    payload.name = "Project \xFF";
    test::TemporaryFolder folder;
    const auto url = folder.path() / "P.vantora";
    auto wrapper = DocumentPackage::wrapper(payload, nullptr);
    ASSERT_TRUE(wrapper.ok());
    ASSERT_TRUE(wrapper.value()->write(url));
    auto read = DocumentPackage::read(FileWrapper::read(url));
    auto* result = std::get_if<DocumentPackage::ReadResult>(&read);
    ASSERT_TRUE(result) << std::get<DocumentPackage::ReadError>(read).description;
    EXPECT_EQ(result->payload.name, "Project \uFFFD");
    ASSERT_EQ(result->payload.frames.size(), cases().size());
    for (std::size_t i = 0; i < cases().size(); ++i) {
        const auto& frame = result->payload.frames[i];
        EXPECT_EQ(*frame.find("label")->asString(), cases()[i].readBack);
        EXPECT_EQ(*frame.find("toolOutput" + cases()[i].readBack)->asString(), cases()[i].readBack);
    }
    // The single-file form too.
    ASSERT_FALSE(DocumentPackage::writeSingleFile(payload, folder.path() / "single.json"));
    EXPECT_TRUE(DocumentPayload::decode(test::readFile(folder.path() / "single.json")).ok());
}

} // namespace

TEST(JSONTextValidity, BadBytesAfterTheFirstMegabytesOfALargeTextAreRepairedToo) {
    // A text past a few megabytes is measured whole while it is written; the strings after that
    // point are repaired all the same, and valid ones come out as they are.
    const std::string large(5u << 20, 'a');
    for (const auto& [bytes, readBack] : cases()) {
        SCOPED_TRACE(validUTF8(bytes));
        const auto value = JSONValue::object({{"a", large}, {"b" + bytes, bytes}});
        const auto text = value.write(JSONWriteOptions::projectFile());
        ASSERT_TRUE(text);
        EXPECT_TRUE(isValidUTF8(*text));
        const auto parsed = JSONValue::parse(*text);
        ASSERT_TRUE(parsed) << parsed.error().description;
        EXPECT_EQ(*parsed, JSONValue::object({{"a", large}, {"b" + readBack, readBack}}));
    }
}

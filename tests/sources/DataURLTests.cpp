#include "sources/DataURL.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

TEST(DataURL, ThePayloadMustBeStrictBase64) {
    struct Case {
        std::string payload;
        std::optional<std::string> decoded;
    };
    const std::vector<Case> cases = {
        {"", std::string()},
        {"aGk=", std::string("hi")},
        {"aGVsbG8=", std::string("hello")},
        {"aGVsbA==", std::string("hell")},
        {"+/+/", std::string("\xFB\xFF\xBF", 3)},
        {"aGVs\nbG8=", std::nullopt},   // line break
        {"aGVs\r\nbG8=", std::nullopt},
        {"aGVs bG8=", std::nullopt},    // blank
        {"aGVsbG8", std::nullopt},      // missing padding
        {"a===", std::nullopt},         // three pads
        {"aG=k", std::nullopt},         // pad in the middle
        {"aGk-", std::nullopt},         // the URL-safe alphabet is not standard base64
        {"aGk=aGk=", std::nullopt},     // padding before the end
    };
    for (const auto& c : cases) {
        const auto parsed = DataURL::parseImage("data:image/png;base64," + c.payload);
        EXPECT_EQ(parsed ? std::optional<std::string>(parsed->bytes) : std::nullopt, c.decoded) << c.payload;
    }
}

TEST(DataURL, ReadsOnlyBase64ImageURLs) {
    const auto png = DataURL::parseImage("data:image/png;base64,aGk=");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->mime, "image/png");
    EXPECT_EQ(png->bytes, "hi");
    EXPECT_EQ(DataURL::parseImage("data:image/PNG;base64,aGk=")->mime, "image/PNG");
    EXPECT_EQ(DataURL::parseImage("data:image/png;name=a,b;base64,aGk="), std::nullopt);  // first comma decides
    for (const char* refused : {"data:image/png,aGk=", "data:image/png;BASE64,aGk=", "data:text/plain;base64,aGk=",
                                "data:image/png;base64", "DATA:image/png;base64,aGk=", "data:image/png;base64,aG\nk=",
                                "image/png;base64,aGk="}) {
        EXPECT_FALSE(DataURL::parseImage(refused)) << refused;
    }
}

// The parts before decoding follow the same rules as parseImage: every address parseImage reads
// has parts with its mime type, every address without parts is refused by parseImage, and a
// payload that is not strict base64 still has parts (the package and the store decide later).
TEST(DataURL, PartsBeforeDecodingFollowTheSameRules) {
    for (const char* address : {"data:image/png;base64,aGk=", "data:image/PNG;base64,aGk=", "data:image/;base64,aGk=",
                                "data:image/png;name=a,b;base64,aGk=", "data:image/png,aGk=", "data:image/png;base64",
                                "DATA:image/png;base64,aGk=", "data:image/png;base64,aG\nk=", "data:text/plain;base64,aGk="}) {
        const auto parts = DataURL::imageParts(address);
        const auto parsed = DataURL::parseImage(address);
        if (parsed) {
            ASSERT_TRUE(parts) << address;
            EXPECT_EQ(parts->mime, parsed->mime) << address;
        }
        if (!parts) {
            EXPECT_FALSE(parsed) << address;
        }
        EXPECT_EQ(DataURL::hasImagePrefix(address), std::string_view(address).starts_with("data:image/")) << address;
    }
    const auto loose = DataURL::imageParts("data:image/png;base64,not base64!");
    ASSERT_TRUE(loose);
    EXPECT_EQ(loose->mime, "image/png");
    EXPECT_EQ(loose->payload, "not base64!");
    EXPECT_FALSE(DataURL::parseImage("data:image/png;base64,not base64!"));
}

TEST(DataURL, MakesURLsWithoutLineBreaksThatReadBack) {
    const std::string bytes(3000, '\xAB');
    const std::string url = DataURL::make("image/jpeg", bytes);
    EXPECT_EQ(url.rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(url.find('\n'), std::string::npos);
    const auto back = DataURL::parseImage(url);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->bytes, bytes);
}

} // namespace
} // namespace vantora

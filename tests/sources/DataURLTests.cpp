#include "sources/DataURL.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

TEST(DataURL, StrictBase64RefusesWhiteSpaceStrayCharactersAndBadPadding) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    const std::vector<Case> cases = {
        {"", std::string()},
        {"aGk=", std::string("hi")},
        {"aGVsbG8=", std::string("hello")},
        {"aGVsbA==", std::string("hell")},
        {"+/+/", std::string("\xFB\xFF\xBF", 3)},
        {"aGVs\nbG8=", std::nullopt},   // line break
        {"aGVs bG8=", std::nullopt},    // blank
        {"aGVsbG8", std::nullopt},      // missing padding
        {"aGk", std::nullopt},
        {"a===", std::nullopt},         // three pads
        {"aG=k", std::nullopt},         // pad in the middle
        {"=aGk", std::nullopt},
        {"aGk-", std::nullopt},         // URL-safe alphabet is not standard base64
        {"aGk_", std::nullopt},
        {"aGk=aGk=", std::nullopt},     // padding before the end
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DataURL::decodeStrictBase64(c.text), c.decoded) << c.text;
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

#include <gtest/gtest.h>

#include "model/StrictBase64.hpp"

using namespace vantora;

TEST(StrictBase64, EncodesWithPaddingAndDecodesBack) {
    struct Case {
        std::string bytes;
        const char* text;
    } cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"}, {"\xfb\xff", "+/8="},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StrictBase64::encode(c.bytes), c.text);
        EXPECT_EQ(StrictBase64::decode(c.text), c.bytes) << c.text;
    }
}

TEST(StrictBase64, RefusesAnythingButTheStandardPaddedForm) {
    for (const char* text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9-", "Zm9_", "Z===", "=Zm9", "Zg==Zg==",
                             "Zm=v", "Zm9v====", "****"}) {
        EXPECT_FALSE(StrictBase64::decode(text)) << text;
    }
}

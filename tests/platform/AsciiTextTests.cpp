/*
 * Runs one table of byte strings through lowercasing and trimming, each checked on the original
 * text, so lowercasing must leave the outer whitespace and trimming must leave the case.
 */
#include "platform/AsciiText.hpp"

#include <gtest/gtest.h>

#include <string>

namespace vantora {
namespace {

struct Case {
    std::string text;
    std::string lowercased;
    std::string trimmed;
};

TEST(AsciiText, LowercasesAndTrimsASCIIOnlyAndKeepsEveryOtherByte) {
    // The last row gives explicit lengths because a plain literal would end at its first NUL byte.
    const Case cases[] = {
        {"", "", ""},
        {" \n\t hi there \r\n", " \n\t hi there \r\n", "hi there"},
        {"\v\fHTTPS://Example.COM\v\f", "\v\fhttps://example.com\v\f", "HTTPS://Example.COM"},
        {" \t\r\n\v\f", " \t\r\n\v\f", ""},
        {"Ä É\u00a0X", "Ä É\u00a0x", "Ä É\u00a0X"},  // no-break space and non-ASCII letters stay
        {std::string("A\0B ", 4), std::string("a\0b ", 4), std::string("A\0B", 3)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AsciiText::lowercased(c.text), c.lowercased) << c.text;
        EXPECT_EQ(AsciiText::trimmed(c.text), c.trimmed) << c.text;
    }
}

} // namespace
} // namespace vantora

// Typed web addresses: which are refused and why, and which hosts are this computer.

#include "model/WebAddress.hpp"

#include <gtest/gtest.h>

using namespace vantora;

TEST(WebAddress, OnlyWebPagesPassAndEachRefusalIsASentence) {
    const struct {
        std::string typed;
        const char* says;  // nullptr: accepted
    } cases[] = {
        {"example.com", nullptr},
        {"https://Example.com/a b?x=%zz", nullptr},
        {"HTTP://x.test", nullptr},
        {"localhost:3000", nullptr},
        {"localhost:3000/docs?x#y", nullptr},
        {"localhost/docs", nullptr},
        {"[::1]:8080/x", nullptr},
        {"::1", nullptr},  // not an address: left to the frame's address policy
        {"javascript:alert(1)", "not \u201cjavascript:\u201d"},
        {"JavaScript:alert(1)", "not \u201cjavascript:\u201d"},
        {"file:///etc/passwd", "not \u201cfile:\u201d"},
        {"data:text/html,<b>x</b>", "not \u201cdata:\u201d"},
        {"view-source:https://a.test", "not \u201cview-source:\u201d"},
        {"ftp://files.test", "not \u201cftp:\u201d"},
        {"localhost:@127.0.0.1:18791/x", "user name or password"},
        {"localhost:3000@evil.test", "user name or password"},
        {"https://user:secret@a.test/", "user name or password"},
        {"a.test/\nb", "control characters"},
        {std::string("a.test/\0b", 9), "control characters"},
        {"a.test/\x7f", "control characters"},
        {"https://a.test/" + std::string(WebAddress::maximumLength, 'x'), "too long"},
    };
    for (const auto& c : cases) {
        const auto refusal = WebAddress::refusal(c.typed);
        if (!c.says) {
            EXPECT_EQ(refusal, std::nullopt) << c.typed;
            continue;
        }
        ASSERT_TRUE(refusal) << c.typed.substr(0, 40);
        EXPECT_NE(refusal->find(c.says), std::string::npos) << *refusal;
        EXPECT_EQ(refusal->back(), '.') << *refusal;
    }
    const std::string longest = "https://a.test/" + std::string(WebAddress::maximumLength - 15, 'x');
    EXPECT_EQ(WebAddress::refusal(longest), std::nullopt);
}

TEST(WebAddress, LocalMeansTheParsedHostIsThisComputer) {
    for (const char* local : {"localhost", "LOCALHOST:3000/x", "127.0.0.1:8080", "0.0.0.0", "[::1]:5173", "http://localhost"}) {
        EXPECT_TRUE(WebAddress::hasLocalHost(local)) << local;
    }
    for (const char* remote : {"localhost.evil.test", "localhost:3000@evil.test", "127.0.0.1.evil.test", "evil.test/localhost",
                               "https://evil.test"}) {
        EXPECT_FALSE(WebAddress::hasLocalHost(remote)) << remote;
    }
    EXPECT_EQ(WebAddress::labelRefusal("Home"), std::nullopt);
    EXPECT_TRUE(WebAddress::labelRefusal("Home\nPage"));
}

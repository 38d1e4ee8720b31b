/*
 * Checks three small building blocks in tests that share no state. Ordering runs from a table in
 * both directions, identifiers are checked for shape and distinctness over repeated calls, and
 * results are tried with a value, with an error and with nothing to hold.
 */
#include "platform/NaturalOrder.hpp"
#include "platform/Result.hpp"
#include "platform/UUID.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace vantora;

TEST(NaturalOrder, RunsOfDigitsCompareAsNumbers) {
    struct Case {
        const char* a;
        const char* b;
        int order;
        LetterCase letterCase = LetterCase::significant;
    };
    // Digit runs compare by value, so "node-9" sorts before "node-10" although the character 9 is
    // greater than 1, and "v007" equals "v7". Where one text is a prefix of the other, the shorter
    // comes first, as "35.0.0" does before "35.0.0-rc1".
    const Case cases[] = {
        {"v22.12.0", "v20.18.1", 1},
        {"v20.18.1", "v9.11.2", 1},
        {"node-9", "node-10", -1},
        {"v007", "v7", 0},
        {"a", "b", -1},
        {"v1", "v1.0", -1},
        {"10.0.0", "9.0.0", 1},
        {"android-35", "android-9", 1},
        {"35.0.0", "35.0.0-rc1", -1},
        {"007", "7", 0},
        {"", "", 0},
        {"", "0", -1},
        {"18446744073709551616", "18446744073709551615", 1},  // longer than any integer type
        {"ABC", "abc", -1},
        {"ABC", "abc", 0, LetterCase::ignored},
        {"V20.11.0", "v9.0.0", 1, LetterCase::ignored},
        {"Node-10", "node-9", 1, LetterCase::ignored},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareNaturally(c.a, c.b, c.letterCase), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, and a row expecting 0 must stay 0.
        EXPECT_EQ(compareNaturally(c.b, c.a, c.letterCase), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(UUID, NewOnesAreUpperCaseCanonicalAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string id = newUppercaseUUID();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t k = 0; k < id.size(); ++k) {
            const char c = id[k];
            if (k == 8 || k == 13 || k == 18 || k == 23) {
                EXPECT_EQ(c, '-') << id;
            } else {
                EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << id;
            }
        }
        seen.insert(id);
    }
    // A repeated identifier would leave the set smaller than 64.
    EXPECT_EQ(seen.size(), 64u);
}

TEST(Result, HoldsAValueOrAnError) {
    struct Failure {
        std::string text;
    };
    const Result<int, Failure> good = 7;
    ASSERT_TRUE(good);
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.valueOrThrow(), 7);
    const Result<int, Failure> bad = Failure{"no"};
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text, "no");
    // The error is thrown as its own type, here one that does not derive from std::exception.
    EXPECT_THROW((void)bad.valueOrThrow(), Failure);

    Result<std::string, Failure> moved = std::string("text");
    EXPECT_EQ(std::move(moved).value(), "text");

    // A void result has no value to be given, so default construction stands for success.
    const Result<void, Failure> done;
    EXPECT_TRUE(done);
    const Result<void, Failure> refused = Failure{"refused"};
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "refused");
}

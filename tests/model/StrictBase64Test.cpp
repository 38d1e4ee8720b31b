/*
 * These tests hold the Base64 encoder and decoder to the padded standard alphabet, in both
 * directions. Short known pairs and malformed texts come first; then generated inputs are compared
 * with a simple bit-by-bit encoder written in the test. The lengths are chosen to reach every
 * remainder modulo three and both sides of the encoder's chunk boundaries.
 */
#include <gtest/gtest.h>

#include "model/StrictBase64.hpp"

using namespace vantora;

TEST(StrictBase64, EncodesWithPaddingAndDecodesBack) {
    // The last rows reach the two symbols outside letters and digits. The explicit length 3 keeps
    // the zero byte, at which a string built from the bare literal would end.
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
    // The texts cover missing or short padding, white space, the URL-safe symbols, padding in the
    // wrong place, two encodings joined together and a group of padding alone.
    for (const char* text : {"Zg", "Zg=", "Zm9v\n", " Zm9v", "Zm 9v", "Zm9-", "Zm9_", "Z===", "=Zm9", "Zg==Zg==",
                             "Zm=v", "Zm9v====", "****"}) {
        EXPECT_FALSE(StrictBase64::decode(text)) << text;
    }
}

TEST(StrictBase64, LongInputsOfEveryLengthEncodeAsTheAlphabetSays) {
    // A plain reference, six bits at a time, against the encoder's vector and table paths and
    // every remainder at the end.
    auto reference = [](const std::string& bytes) {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string out;
        std::uint32_t bits = 0;
        int count = 0;
        for (unsigned char c : bytes) {
            // Old bits may fall off the top of the 32-bit value: at most 4 are left over from the
            // previous byte, so no more than 12 are ever needed.
            bits = (bits << 8) | c;
            count += 8;
            while (count >= 6) {
                count -= 6;
                out.push_back(alphabet[(bits >> count) & 63]);
            }
        }
        // The 2 or 4 bits left over are filled with zeros on the right. For "f" (01100110) the
        // loop emits 25, Z, and the remaining 10 becomes 100000, 32, g; padding then gives "Zg==".
        if (count > 0) out.push_back(alphabet[(bits << (6 - count)) & 63]);
        while (out.size() % 4) out.push_back('=');
        return out;
    };
    // A fixed seed makes failures repeatable, and the state runs on across lengths so that each
    // input gets fresh bytes.
    std::uint64_t state = 99;
    for (std::size_t length = 0; length < 200; ++length) {
        std::string bytes;
        for (std::size_t i = 0; i < length; ++i) {
            state = state * 6364136223846793005ULL + 1442695040888963407ULL;
            // The top byte is taken because the low bits of such a generator repeat after short
            // periods.
            bytes.push_back(static_cast<char>(state >> 56));
        }
        const std::string expected = reference(bytes);
        ASSERT_EQ(StrictBase64::encode(bytes), expected) << length;
        ASSERT_EQ(StrictBase64::encode(bytes, "data:image/png;base64,"), "data:image/png;base64," + expected);
        ASSERT_EQ(StrictBase64::decode(expected), bytes);
    }
    std::string all;
    // The `i / 256` term shifts each run of 256 bytes. Without it, every 12288-byte chunk would
    // hold the same data and swapped chunks would go unnoticed; with it, the second chunk starts
    // at 48 instead of 0.
    for (int i = 0; i < 3 * 256 * 64; ++i) all.push_back(static_cast<char>(i * 7 + i / 256));
    EXPECT_EQ(StrictBase64::encode(all), reference(all));
    // Large inputs are encoded in chunks of 12288 bytes: lengths on and beside the seams.
    for (const std::size_t seam : {12288u, 2u * 12288u, 3u * 12288u}) {
        // 12288 is divisible by three, so these five lengths give every remainder around a seam.
        // The longest is 36866, well inside the 49152 bytes available.
        for (const std::size_t length : {seam - 2, seam - 1, seam, seam + 1, seam + 2}) {
            const std::string bytes = all.substr(0, length);
            ASSERT_EQ(StrictBase64::encode(bytes, "data:image/png;base64,"), "data:image/png;base64," + reference(bytes))
                << length;
        }
    }
}

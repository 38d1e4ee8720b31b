/*
 * Encodes generated pictures with PNGWriter and checks the result from outside: by decoding it
 * back to pixels, by holding its size against libpng's, and by reading back an embedded colour
 * profile. The two helpers sit at either end of that round trip, one lending a pixbuf's memory to
 * the encoder, the other comparing what comes back. Further tests cover stopping early through a
 * callback, input that has to be refused, and the checksum functions.
 */
#include "ImageFixtures.hpp"
#include "sources/PNGWriter.hpp"

#include <glib.h>
#include <cstring>
#include <gtest/gtest.h>

namespace vantora {
namespace {

using namespace vantora::test;

// Copies no pixels: the result points into the pixbuf's own memory, so `p` has to outlive every
// use of it.
PNGWriter::Pixels pixelsOf(const PixbufPtr& p) {
    return {gdk_pixbuf_read_pixels(p.get()), gdk_pixbuf_get_width(p.get()), gdk_pixbuf_get_height(p.get()),
            gdk_pixbuf_get_rowstride(p.get()), gdk_pixbuf_get_n_channels(p.get())};
}

// Compares the shape first, then row by row. Each row is found through its own pixbuf's stride,
// but only width × channels bytes are compared, because the padding after them may differ: a
// 3-pixel RGBA row compares 12 bytes, a 1-pixel RGB row 3.
bool samePixels(const PixbufPtr& a, const PixbufPtr& b) {
    if (gdk_pixbuf_get_width(a.get()) != gdk_pixbuf_get_width(b.get()) ||
        gdk_pixbuf_get_height(a.get()) != gdk_pixbuf_get_height(b.get()) ||
        gdk_pixbuf_get_n_channels(a.get()) != gdk_pixbuf_get_n_channels(b.get())) {
        return false;
    }
    const int rowBytes = gdk_pixbuf_get_width(a.get()) * gdk_pixbuf_get_n_channels(a.get());
    for (int y = 0; y < gdk_pixbuf_get_height(a.get()); ++y) {
        if (std::memcmp(gdk_pixbuf_read_pixels(a.get()) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(a.get()),
                        gdk_pixbuf_read_pixels(b.get()) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(b.get()),
                        static_cast<std::size_t>(rowBytes)) != 0) {
            return false;
        }
    }
    return true;
}

TEST(PNGWriter, WritesPicturesThatDecodeToTheSamePixels) {
    std::vector<std::pair<const char*, PixbufPtr>> pictures;
    pictures.emplace_back("1 × 1 RGB", noisyPicture(1, 1));
    pictures.emplace_back("3 × 2 RGBA", noisyPicture(3, 2, true));
    pictures.emplace_back("257 × 13 RGB", noisyPicture(257, 13));
    pictures.emplace_back("300 × 200 quadrants", quadrantPicture(300, 200));
    pictures.emplace_back("700 × 500 RGBA, several bands", noisyPicture(700, 500, true));
    pictures.emplace_back("640 × 2000 flat, several bands", flatPicture(640, 2000));
    pictures.emplace_back("1 × 3000 column", noisyPicture(1, 3000));
    for (const auto& [name, picture] : pictures) {
        for (unsigned threads : {1u, 3u, 8u}) {
            SCOPED_TRACE(std::string(name) + ", threads " + std::to_string(threads));
            const auto encoding = PNGWriter::encode(pixelsOf(picture), {}, threads);
            ASSERT_TRUE(encoding);
            EXPECT_FALSE(encoding->stopped);
            EXPECT_EQ(encoding->size, encoding->bytes.size());
            const auto back = decodePicture(encoding->bytes);
            ASSERT_TRUE(back);
            EXPECT_TRUE(samePixels(picture, back));
        }
    }
}

TEST(PNGWriter, CompressesAboutAsWellAsLibpng) {
    PixbufPtr pictures[] = {noisyPicture(800, 600), quadrantPicture(800, 600), flatPicture(800, 600)};
    for (const auto& picture : pictures) {
        const double ours = static_cast<double>(PNGWriter::encode(pixelsOf(picture))->size);
        const double libpng = static_cast<double>(png(picture).size());
        // With a libpng file of 10,000 bytes, ours has to stay below 10,700 and above 8,000. The
        // fixed 200 bytes matter for small files, where 5% is almost no room.
        EXPECT_LT(ours, libpng * 1.05 + 200);
        EXPECT_GT(ours, libpng * 0.8);
    }
}

TEST(PNGWriter, StopsOnceTheBytesSoFarAreEnough) {
    const auto picture = noisyPicture(700, 500);
    const auto full = PNGWriter::encode(pixelsOf(picture));
    ASSERT_TRUE(full);
    std::uint64_t largestSeen = 0;
    const auto stopped = PNGWriter::encode(pixelsOf(picture), [&](std::uint64_t soFar) {
        largestSeen = std::max(largestSeen, soFar);
        return soFar > 50'000;
    }, 1);
    ASSERT_TRUE(stopped);
    // A stopped encoding is still a result and not a failure: it carries no bytes, but `size`
    // holds the count reached, here past the limit of 50,000.
    EXPECT_TRUE(stopped->stopped);
    EXPECT_TRUE(stopped->bytes.empty());
    EXPECT_GT(stopped->size, 50'000u);
    EXPECT_LE(stopped->size, full->size);  // the count so far never exceeds the whole file

    const auto never = PNGWriter::encode(pixelsOf(picture), [](std::uint64_t) { return false; }, 4);
    ASSERT_TRUE(never);
    EXPECT_FALSE(never->stopped);
    EXPECT_EQ(never->bytes, full->bytes);  // the output does not depend on who asks
}

TEST(PNGWriter, EmbedsAColourProfile) {
    gsize length = 0;
    guchar* raw = g_base64_decode(iccProfileBase64().c_str(), &length);
    // The profile is binary and may hold NUL bytes, so the string is built from the decoded
    // length. It is a copy, which lets `raw` be freed right away.
    const std::string profile(reinterpret_cast<const char*>(raw), length);
    g_free(raw);
    const auto encoding = PNGWriter::encode(pixelsOf(noisyPicture(20, 10)), {}, 0, profile);
    ASSERT_TRUE(encoding);
    const auto back = decodePicture(encoding->bytes);
    ASSERT_TRUE(back);
    // gdk-pixbuf hands the profile back as base64 text, so it is compared with the base64 fixture
    // and not with the decoded `profile`.
    const gchar* read = gdk_pixbuf_get_option(back.get(), "icc-profile");
    ASSERT_TRUE(read);
    EXPECT_EQ(read, iccProfileBase64());
}

TEST(PNGWriter, RefusesWhatItCannotWrite) {
    const auto rgb = noisyPicture(4, 4);
    PNGWriter::Pixels p = pixelsOf(rgb);
    EXPECT_TRUE(PNGWriter::encode(p));
    using Break = void (*)(PNGWriter::Pixels&);
    // Each lambda spoils one field of a fresh copy of pixels that were just accepted, so a refusal
    // comes from that field alone. A 4-pixel RGB row needs 12 bytes, which makes a stride of 11
    // one too short.
    for (Break broken : {Break([](PNGWriter::Pixels& q) { q.data = nullptr; }), Break([](PNGWriter::Pixels& q) { q.width = 0; }),
                         Break([](PNGWriter::Pixels& q) { q.height = -1; }), Break([](PNGWriter::Pixels& q) { q.channels = 2; }),
                         Break([](PNGWriter::Pixels& q) { q.stride = 11; })}) {
        PNGWriter::Pixels q = p;
        broken(q);
        EXPECT_FALSE(PNGWriter::encode(q));
    }
}

TEST(PNGWriter, ChecksumsMatchTheirDefinitions) {
    const std::string check = "123456789";
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(check.data());
    EXPECT_EQ(PNGWriter::crc32(0, bytes, check.size()), 0xCBF43926u);
    EXPECT_EQ(PNGWriter::adler32(1, reinterpret_cast<const std::uint8_t*>("Wikipedia"), 9), 0x11E60398u);
    std::string big(100'000, '\0');
    // i * 7 alone would repeat every 256 bytes; i / 251 shifts the pattern, so byte 0 is 0 but
    // byte 256 is 1 (1793 modulo 256).
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 251);
    const auto* data = reinterpret_cast<const std::uint8_t*>(big.data());
    // Adler-32 counts modulo 65521, so the cuts give parts shorter than, equal to and longer than
    // that. Cutting at 0 or at the end leaves one part empty, and its checksum is the start value
    // 1.
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{65521}, std::size_t{70000}, big.size()}) {
        const std::uint32_t a = PNGWriter::adler32(1, data, cut);
        const std::uint32_t b = PNGWriter::adler32(1, data + cut, big.size() - cut);
        EXPECT_EQ(PNGWriter::adler32Combine(a, b, big.size() - cut), PNGWriter::adler32(1, data, big.size())) << cut;
    }
}

} // namespace
} // namespace vantora

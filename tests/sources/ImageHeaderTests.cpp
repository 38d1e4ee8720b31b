/*
 * Checks what ImageHeader::read reports from raw bytes: the format, whether there are several
 * images, the orientation, and whether the file is cut short. The fixtures supply well-formed
 * files with known answers, and the tests then shorten, redirect or corrupt them. One test sets a
 * header's orientation by hand to check swapsAxes, and the last also sends damaged bytes through
 * ImageDecoder.
 */
#include "ImageFixtures.hpp"
#include "sources/ImageDecoder.hpp"
#include "model/ImageHeader.hpp"

#include <gtest/gtest.h>

namespace vantora {
namespace {

using namespace vantora::test;
using Format = ImageHeader::Format;

struct HeaderCase {
    const char* name;
    // A function, so each picture is built only when its case runs. An expected orientation of 1
    // also stands for files that record none.
    std::function<std::string()> bytes;
    Format format;
    bool multiple;
    int orientation;
};

TEST(ImageHeader, ReadsFormatImageCountAndOrientationFromTheHeaderBytes) {
    // Many cases capture these two helpers by reference, so they must live until the loop below
    // has finished.
    const auto still = [] { return png(noisyPicture(8, 6)); };
    const auto lossy = [] { return webp(noisyPicture(8, 6)); };
    // An acTL chunk alone does not make a PNG animated, since the frame count in it decides. The
    // big-endian TIFF is a lone directory without pixels, so read has to manage with that.
    const std::vector<HeaderCase> cases = {
        {"plain PNG", still, Format::png, false, 1},
        {"PNG with eXIf 6", [&] { return pngWithOrientation(still(), 6); }, Format::png, false, 6},
        {"animated PNG", [&] { return animatedPNG(still()); }, Format::png, true, 1},
        {"PNG whose acTL says one frame",
         [&] { return pngWithChunk(still(), "acTL", std::string("\0\0\0\1\0\0\0\0", 8)); }, Format::png, false, 1},
        {"plain JPEG", [] { return jpeg(noisyPicture(8, 6)); }, Format::jpeg, false, 1},
        {"JPEG with EXIF 8", [] { return jpegWithOrientation(jpeg(noisyPicture(8, 6)), 8); }, Format::jpeg, false, 8},
        {"JPEG with EXIF 9 (out of range)", [] { return jpegWithOrientation(jpeg(noisyPicture(8, 6)), 9); },
         Format::jpeg, false, 1},
        {"simple WebP", lossy, Format::webp, false, 1},
        {"extended WebP with EXIF 3", [&] { return webpWithOrientation(lossy(), 8, 6, 3); }, Format::webp, false, 3},
        {"animated WebP", [&] { return animatedWebP(lossy(), lossy(), 8, 6); }, Format::webp, true, 1},
        {"one-frame GIF", [] { return gifWithFrames(1); }, Format::gif, false, 1},
        {"two-frame GIF", [] { return gifWithFrames(2); }, Format::gif, true, 1},
        {"one-page TIFF", [] { return tiffWithPages(1); }, Format::tiff, false, 1},
        {"two-page TIFF", [] { return tiffWithPages(2); }, Format::tiff, true, 1},
        {"big-endian TIFF with orientation 5", [] { return exifTIFF(5, true); }, Format::tiff, false, 5},
        {"icon with one entry", [] { return icoWithEntries(1); }, Format::ico, false, 1},
        {"icon with two entries", [] { return icoWithEntries(2); }, Format::ico, true, 1},
        {"BMP", [] { return encode(noisyPicture(4, 4).get(), "bmp"); }, Format::bmp, false, 1},
        {"text", [] { return std::string("hello, world"); }, Format::unknown, false, 1},
        {"nothing", [] { return std::string(); }, Format::unknown, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ImageHeader header = ImageHeader::read(c.bytes());
        EXPECT_EQ(header.format, c.format);
        EXPECT_EQ(header.multipleImages, c.multiple);
        EXPECT_EQ(header.orientation, c.orientation);
    }
}

TEST(ImageHeader, CutShortOrHostileHeadersReadAsPlainPictures) {
    const std::string animated = animatedPNG(png(noisyPicture(8, 6)));
    const std::string exifJPEG = jpegWithOrientation(jpeg(noisyPicture(8, 6)), 6);
    // Every prefix parses without reading past the end; a cut-short header never claims more.
    for (std::size_t n = 0; n < 120; ++n) {
        (void)ImageHeader::read(animated.substr(0, n));
        // The tag counts only once it is complete: shorter prefixes must give the default 1,
        // longer ones the stored 6, and no half-read value may appear.
        const ImageHeader h = ImageHeader::read(exifJPEG.substr(0, n));
        EXPECT_TRUE(h.orientation == 1 || h.orientation == 6);
    }
    // A TIFF whose next directory points back at the first is one page, not a loop.
    std::string loop = tiffWithPages(1);
    // tiffWithPages puts the first directory at 10, after the 8-byte header and the 2-byte pixel.
    // The last four bytes of a one-page file are the offset of the next directory.
    const std::uint32_t first = 10;
    loop.replace(loop.size() - 4, 4, std::string{static_cast<char>(first), 0, 0, 0});
    EXPECT_FALSE(ImageHeader::read(loop).multipleImages);
    // A GIF whose colour table runs past the end.
    EXPECT_FALSE(ImageHeader::read(std::string("GIF89a\1\0\1\0\x87\0\0", 13)).multipleImages);
}

TEST(ImageHeader, PicturesCutShortAreFlaggedWholeOnesAreNot) {
    const auto picture = noisyPicture(64, 48);
    const std::vector<std::pair<const char*, std::string>> files = {
        {"PNG", png(picture)},
        {"JPEG", jpegWithOrientation(jpeg(picture), 6)},
        {"WebP", webp(picture)},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ImageHeader::read(bytes).truncated);
        // Bytes after the end of the picture must not count as damage, so the end has to be found
        // from the structure and not from the file size.
        EXPECT_FALSE(ImageHeader::read(bytes + "trailing bytes").truncated);
        // A JPEG ends in a two-byte marker: one byte less leaves half of it, two bytes less remove
        // it. 40 bytes still hold the whole 33-byte start of a PNG.
        for (std::size_t cut : {bytes.size() - 1, bytes.size() - 2, bytes.size() / 2, std::size_t{40}}) {
            EXPECT_TRUE(ImageHeader::read(bytes.substr(0, cut)).truncated) << cut;
        }
    }
}

TEST(ImageHeader, OrientationsFiveToEightSwapTheShownAxes) {
    for (int o = 1; o <= 8; ++o) {
        ImageHeader h;
        h.orientation = o;
        EXPECT_EQ(h.swapsAxes(), o >= 5) << o;
    }
}

} // namespace
} // namespace vantora

namespace vantora {
namespace {

// Flipped and cut bytes of every kind of file must read without going out of bounds (the
// sanitizer build checks this) and decode or fail cleanly.
TEST(ImageHeader, DamagedFilesReadAndDecodeWithoutHarm) {
    using namespace vantora::test;
    const auto picture = noisyPicture(24, 16);
    const std::vector<std::string> files = {
        png(picture), jpegWithOrientation(jpeg(picture), 6), webpWithOrientation(webp(picture), 24, 16, 3),
        animatedWebP(webp(picture), webp(picture), 24, 16), animatedPNG(png(picture)), gifWithFrames(3),
        tiffWithPages(2), icoWithEntries(2), pngWithOrientation(png(picture), 8),
    };
    // The fixed seed makes each run damage the same bytes, so a failure can be repeated.
    std::uint32_t state = 2024;
    const auto next = [&] {
        state = state * 1664525u + 1013904223u;
        // Drops the lowest eight bits, the least random ones of this generator.
        return state >> 8;
    };
    // Nothing is compared here: the test passes when no call crashes or throws, over 9 files × 60
    // rounds = 540 damaged inputs.
    for (const std::string& file : files) {
        for (int round = 0; round < 60; ++round) {
            std::string damaged = file;
            const int flips = 1 + static_cast<int>(next() % 4);
            // One to four bytes are overwritten at random places; the remainder needs a file that
            // is not empty.
            for (int i = 0; i < flips; ++i) damaged[next() % damaged.size()] = static_cast<char>(next());
            // One round in three also cuts the file, to between 0 and size - 1 bytes, so empty
            // input can occur. It comes after the overwriting, which needs at least one byte.
            if (round % 3 == 0) damaged.resize(next() % damaged.size());
            (void)ImageHeader::read(damaged);
            (void)ImageDecoder::decode(damaged, [](PixelSize s) { return std::optional<PixelSize>(s); });
        }
    }
}

} // namespace
} // namespace vantora

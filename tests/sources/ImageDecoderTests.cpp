/*
 * Runs ImageDecoder on pictures built in memory and compares the failure, sizes and pixels it
 * reports with values known beforehand. The decode tests hand over bytes and a plan, a callback
 * that receives the shown size and answers with the size wanted or with nothing. The plan doubles
 * as a probe, since whether it ran and what it was given tell how far decode came. The scaling
 * test calls scaled directly and takes gdk-pixbuf's own scaler as the reference.
 */
#include "ImageFixtures.hpp"
#include "sources/ImageDecoder.hpp"

#include <glib.h>
#include <gtest/gtest.h>

namespace vantora {
namespace {

using namespace vantora::test;
using Failure = ImageDecoder::Failure;

// Answers with the size it was given, so no scaling is asked for. The lambda keeps the raw
// pointer, so the counter must outlive the plan.
ImageDecoder::Plan fullSize(int* calls = nullptr) {
    return [calls](PixelSize shown) -> std::optional<PixelSize> {
        if (calls) ++*calls;
        return shown;
    };
}

TEST(ImageDecoder, RefusesPicturesThatClaimTooManyPixelsBeforeDecodingAny) {
    struct Case {
        const char* name;
        std::string bytes;
    };
    // The smallest claim is 100000 × 1001 = 100,100,000 pixels, so the default limit has to lie
    // below that. 50000 × 50000 = 2,500,000,000 does not fit a signed 32-bit int, so a count kept
    // in one would go wrong.
    const std::vector<Case> cases = {
        {"PNG of 50000 × 50000", pngClaiming(50000, 50000)},
        {"PNG of 100000 × 1001", pngClaiming(100000, 1001)},
        {"JPEG of 60000 × 60000", jpegClaiming(60000, 60000)},
        {"GIF of 65535 × 65535", gifClaiming(65535, 65535)},
        {"BMP of 60000 × 60000", bmpClaiming(60000, 60000)},
        {"WebP of 16000 × 16000", webpClaiming(16000, 16000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int planned = 0;
        const gint64 start = g_get_monotonic_time();
        const auto outcome = ImageDecoder::decode(c.bytes, fullSize(&planned));
        EXPECT_EQ(outcome.failure, Failure::tooLarge);
        EXPECT_EQ(planned, 0);
        EXPECT_FALSE(outcome.pixbuf);
        // The clock counts microseconds, so the bound is 0.2 seconds.
        EXPECT_LT(g_get_monotonic_time() - start, 200'000);  // nothing of that size was touched
    }
}

TEST(ImageDecoder, ThePixelLimitIsInclusive) {
    const std::string bytes = png(noisyPicture(100, 100));
    // 100 × 100 is 10,000 pixels: a limit of 9,999 is one short and refuses, a limit equal to the
    // count lets the picture through.
    EXPECT_EQ(ImageDecoder::decode(bytes, fullSize(), 9'999).failure, Failure::tooLarge);
    const auto outcome = ImageDecoder::decode(bytes, fullSize(), 10'000);
    ASSERT_TRUE(outcome);
    EXPECT_EQ(gdk_pixbuf_get_width(outcome.pixbuf.get()), 100);
}

TEST(ImageDecoder, TheCallerCanStopBeforeDecodingOrAskForASmallerPicture) {
    const std::string bytes = jpeg(noisyPicture(400, 300));
    const auto declined = ImageDecoder::decode(bytes, [](PixelSize) { return std::optional<PixelSize>(); });
    EXPECT_EQ(declined.failure, Failure::declined);
    EXPECT_FALSE(declined.pixbuf);

    const auto smaller = ImageDecoder::decode(bytes, [](PixelSize shown) {
        EXPECT_EQ(shown, (PixelSize{400, 300}));
        // 300 × 123 / 400 is 92.25, so 92 keeps the proportions to the nearest pixel. shownSize
        // must still report the size before scaling.
        return std::optional<PixelSize>(PixelSize{123, 92});
    });
    ASSERT_TRUE(smaller);
    EXPECT_EQ(smaller.shownSize, (PixelSize{400, 300}));
    EXPECT_EQ(gdk_pixbuf_get_width(smaller.pixbuf.get()), 123);
    EXPECT_EQ(gdk_pixbuf_get_height(smaller.pixbuf.get()), 92);
}

TEST(ImageDecoder, SeveralImagesAreRefusedAndDamagedBytesAreUnreadable) {
    const std::string still = webp(noisyPicture(8, 6));
    struct Case {
        const char* name;
        std::string bytes;
        Failure failure;
    };
    // substr leaves a shorter string whole, so the cut-short cases depend on these 64 × 64
    // pictures encoding to more than 200 or 1000 bytes.
    const std::vector<Case> cases = {
        {"animated PNG", animatedPNG(png(noisyPicture(8, 6))), Failure::severalImages},
        {"animated WebP", animatedWebP(still, still, 8, 6), Failure::severalImages},
        {"two-frame GIF", gifWithFrames(2), Failure::severalImages},
        {"two-page TIFF", tiffWithPages(2), Failure::severalImages},
        {"icon with two sizes", icoWithEntries(2), Failure::severalImages},
        {"empty", "", Failure::unreadable},
        {"text", "not a picture at all", Failure::unreadable},
        {"PNG cut short", png(noisyPicture(64, 64)).substr(0, 200), Failure::unreadable},
        {"JPEG cut short", jpeg(noisyPicture(64, 64)).substr(0, 1000), Failure::unreadable},
        {"WebP cut short", webp(noisyPicture(64, 64)).substr(0, 1000), Failure::unreadable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImageDecoder::decode(c.bytes, fullSize()).failure, c.failure);
    }
    // The same builders with a count of one must decode, which shows that the refusals above come
    // from the count and not from malformed bytes.
    for (const std::string& single : {gifWithFrames(1), tiffWithPages(1), icoWithEntries(1)}) {
        EXPECT_TRUE(ImageDecoder::decode(single, fullSize()));
    }
}

// A 3 × 2 picture whose six pixels differ, turned by each EXIF orientation: the stored pixel
// (sx, sy) must show at the place the orientation names.
TEST(ImageDecoder, AppliesEveryExifOrientation) {
    // x gives 0, 100 or 200 and y gives 0 or 200, so no two pixels match; 255 is what pixelAt
    // reports for a picture without alpha.
    const auto colour = [](int x, int y) { return std::array<int, 4>{x * 100, y * 200, 50, 255}; };
    auto stored = makePicture(3, 2, false, [&](int x, int y, std::uint8_t* px) {
        const auto c = colour(x, y);
        for (int i = 0; i < 3; ++i) px[i] = static_cast<std::uint8_t>(c[static_cast<std::size_t>(i)]);
    });
    // Where stored (x, y) of a W × H picture shows, per orientation.
    const int W = 3, H = 2;
    // Slot 0 is an empty function because EXIF counts from 1; calling it would throw. With
    // orientation 6, stored (0, 0) shows at (2 - 1 - 0, 0) = (1, 0), the top right corner of a
    // picture now 2 wide and 3 high.
    const std::function<std::pair<int, int>(int, int)> shownAt[9] = {
        {},
        [](int x, int y) { return std::pair{x, y}; },
        [&](int x, int y) { return std::pair{W - 1 - x, y}; },
        [&](int x, int y) { return std::pair{W - 1 - x, H - 1 - y}; },
        [&](int x, int y) { return std::pair{x, H - 1 - y}; },
        [](int x, int y) { return std::pair{y, x}; },
        [&](int x, int y) { return std::pair{H - 1 - y, x}; },
        [&](int x, int y) { return std::pair{H - 1 - y, W - 1 - x}; },
        [&](int x, int y) { return std::pair{y, W - 1 - x}; },
    };
    const std::string bytes = png(stored);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        const auto outcome = ImageDecoder::decode(pngWithOrientation(bytes, o), fullSize());
        ASSERT_TRUE(outcome);
        const PixelSize expected = o >= 5 ? PixelSize{2, 3} : PixelSize{3, 2};
        EXPECT_EQ(outcome.shownSize, expected);
        EXPECT_EQ(gdk_pixbuf_get_width(outcome.pixbuf.get()), expected.width);
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const auto [sx, sy] = shownAt[o](x, y);
                EXPECT_EQ(pixelAt(outcome.pixbuf, sx, sy), colour(x, y)) << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace vantora

namespace vantora {
namespace {

TEST(ImageDecoder, ScalingInBandsGivesTheSamePixelsAsOneWholeScale) {
    struct Case {
        int width, height, toWidth, toHeight;
        bool alpha;
    };
    // 563 rows divide evenly by neither 3 nor 8, a single row is fewer than the threads, and 640 ×
    // 480 keeps its size.
    for (const Case& c : std::vector<Case>{{1000, 1100, 512, 563, false}, {1500, 900, 1499, 1, true}, {640, 480, 640, 480, false},
                                           {33, 2000, 7, 1500, true}}) {
        const auto source = noisyPicture(c.width, c.height, c.alpha);
        PixbufPtr whole(gdk_pixbuf_scale_simple(source.get(), c.toWidth, c.toHeight, GDK_INTERP_BILINEAR));
        for (unsigned threads : {1u, 3u, 8u}) {
            const auto banded = ImageDecoder::scaled(source.get(), {c.toWidth, c.toHeight}, threads);
            ASSERT_TRUE(banded);
            ASSERT_EQ(gdk_pixbuf_get_width(banded.get()), c.toWidth);
            ASSERT_EQ(gdk_pixbuf_get_height(banded.get()), c.toHeight);
            ASSERT_EQ(gdk_pixbuf_get_n_channels(banded.get()), c.alpha ? 4 : 3);
            // Every row is compared, since a seam between bands would show in a row. Columns are
            // sampled: every 11th at width 512 (1 + 512 / 50), each one at width 7.
            for (int y = 0; y < c.toHeight; ++y) {
                for (int x = 0; x < c.toWidth; x += 1 + c.toWidth / 50) {
                    ASSERT_EQ(pixelAt(banded, x, y), pixelAt(whole, x, y)) << x << "," << y << " threads " << threads;
                }
            }
        }
    }
}

TEST(ImageDecoder, JPEGDecodesAtAReducedScaleAndEndsAtTheWantedSize) {
    const std::string bytes = jpeg(quadrantPicture(1600, 1200));
    // One eighth, just below half, just above half and full size. The two near half fall on either
    // side of a scale at which JPEG can be decoded directly.
    for (const PixelSize wanted : {PixelSize{200, 150}, PixelSize{799, 599}, PixelSize{801, 601}, PixelSize{1600, 1200}}) {
        const auto outcome = ImageDecoder::decode(bytes, [&](PixelSize) { return std::optional<PixelSize>(wanted); });
        ASSERT_TRUE(outcome);
        EXPECT_EQ(gdk_pixbuf_get_width(outcome.pixbuf.get()), wanted.width);
        EXPECT_EQ(gdk_pixbuf_get_height(outcome.pixbuf.get()), wanted.height);
        // A quarter in from both edges is the middle of the red quadrant, away from blended
        // borders. The margins below allow for JPEG loss and for source noise.
        const auto topLeft = pixelAt(outcome.pixbuf, wanted.width / 4, wanted.height / 4);
        EXPECT_GT(topLeft[0], 200);  // red stays red at every scale
        EXPECT_LT(topLeft[1], 60);
    }
}

} // namespace
} // namespace vantora

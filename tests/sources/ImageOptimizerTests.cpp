#include "ImageFixtures.hpp"
#include "model/StrictBase64.hpp"
#include "sources/DataURL.hpp"
#include "sources/ImageOptimizer.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace vantora {
namespace {

using namespace vantora::test;
using Use = ImageOptimizer::Use;

TEST(ImageOptimizer, ScaleKeepsTheLongSideTallPageWidthAndPixelBudget) {
    struct Case {
        int width, height;
        double factor;
    };
    const std::vector<Case> cases = {
        {4000, 3000, 0.512},                          // 2048 px long side
        {1170, 9000, 1},                              // tall page: 1440 / 1170 and the area both above 1
        {3000, 12000, 0.48},                          // tall page: 1440 px wide
        {8000, 8000, 0.256},                          // side factor below the area factor 0.5
        {1440, 20000, std::sqrt(16e6 / 28.8e6)},      // side factor 1, area factor ≈ 0.745
        {1000, 800, 1},
        {2048, 2048, 1},
        {1000, 2500, 2048.0 / 2500},                  // ratio exactly 2.5 is not "taller than"
        {1000, 2501, 1},                              // just past it: 1440 / 1000
        {3000, 1000, 2048.0 / 3000},                  // landscape never takes the tall-page rule
        {1, 1, 1},
        {0, 0, 1},
    };
    for (const auto& c : cases) {
        EXPECT_NEAR(ImageOptimizer::scale(c.width, c.height), c.factor, 1e-12) << c.width << " × " << c.height;
    }
}

struct OptimizeCase {
    const char* name;
    std::function<std::string()> bytes;
    const char* mime;
    Use use;
    // Nothing expected when mime is null.
    const char* resultMime;
    int width = 0, height = 0;
};

void expectOptimize(const OptimizeCase& c) {
    SCOPED_TRACE(c.name);
    const std::string input = c.bytes();
    const auto result = ImageOptimizer::optimize(input, c.mime, c.use);
    if (!c.resultMime) {
        EXPECT_FALSE(result) << (result ? result->mime : "");
        return;
    }
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mime, c.resultMime);
    EXPECT_EQ(result->pixelWidth, c.width);
    EXPECT_EQ(result->pixelHeight, c.height);
    // The bytes are what the result says they are.
    const auto decoded = decodePicture(result->data);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(gdk_pixbuf_get_width(decoded.get()), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(decoded.get()), c.height);
    EXPECT_EQ(ImageHeader::read(result->data).format,
              std::string(c.resultMime) == "image/png" ? ImageHeader::Format::png : ImageHeader::Format::jpeg);
}

TEST(ImageOptimizer, KeepsOrDropsSmallPicturesByUseAndGain) {
    const std::vector<OptimizeCase> cases = {
        // A PNG screenshot that needs no downscaling is left alone for comments.
        {"noisy 1000 × 800 PNG, comment", [] { return png(noisyPicture(1000, 800)); }, "image/png", Use::commentScreenshot, nullptr},
        // The same picture for a frame: the JPEG is far under 90 % of the PNG, so it is kept.
        {"noisy 1000 × 800 PNG, frame", [] { return png(noisyPicture(1000, 800)); }, "image/png", Use::frameImage, "image/jpeg", 1000, 800},
        // A flat PNG re-encodes to about the same bytes: not under 90 %, nothing.
        {"flat 1000 × 800 PNG, frame", [] { return png(flatPicture(1000, 800)); }, "image/png", Use::frameImage, nullptr},
        // A JPEG already at quality 90 gains nothing from a new quality-90 JPEG.
        {"noisy JPEG q90, frame", [] { return jpeg(noisyPicture(600, 400), 90); }, "image/jpeg", Use::frameImage, nullptr},
        // A quality-100 JPEG shrinks by far more than a tenth.
        {"noisy JPEG q100, frame", [] { return jpeg(noisyPicture(600, 400), 100); }, "image/jpeg", Use::frameImage, "image/jpeg", 600, 400},
        {"noisy JPEG q100 as image/jpg, frame", [] { return jpeg(noisyPicture(600, 400), 100); }, "image/jpg", Use::frameImage, "image/jpeg", 600, 400},
        {"noisy JPEG q100, comment", [] { return jpeg(noisyPicture(600, 400), 100); }, "image/jpeg", Use::commentScreenshot, nullptr},
        // The type ignores case.
        {"noisy PNG typed IMAGE/PNG, comment", [] { return png(noisyPicture(300, 200)); }, "IMAGE/PNG", Use::commentScreenshot, nullptr},
    };
    for (const auto& c : cases) expectOptimize(c);
}

TEST(ImageOptimizer, OtherTypesAlwaysComeBackReEncodedEvenWhenLarger) {
    const auto opaqueWebP = [] { return webp(noisyPicture(300, 200)); };
    const auto transparentWebP = [] {
        // A transparent block in the top-left corner, wide enough to show in the 32 × 32 probe.
        return webp(makePicture(300, 200, true, [](int x, int y, std::uint8_t* px) {
            px[0] = static_cast<std::uint8_t>(x);
            px[1] = static_cast<std::uint8_t>(y);
            px[2] = static_cast<std::uint8_t>(x ^ y);
            px[3] = (x < 30 && y < 30) ? 0 : 255;
        }));
    };
    const auto opaqueWithAlpha = [] { return tiff(noisyPicture(300, 200, true)); };  // alpha channel, all 255
    const std::vector<OptimizeCase> cases = {
        {"opaque WebP, frame", opaqueWebP, "image/webp", Use::frameImage, "image/jpeg", 300, 200},
        {"opaque WebP, comment", opaqueWebP, "image/webp", Use::commentScreenshot, "image/png", 300, 200},
        {"WebP with transparency, frame", transparentWebP, "image/webp", Use::frameImage, "image/png", 300, 200},
        {"TIFF with an opaque alpha channel, frame", opaqueWithAlpha, "image/tiff", Use::frameImage, "image/jpeg", 300, 200},
        {"TIFF with an opaque alpha channel, comment", opaqueWithAlpha, "image/tiff", Use::commentScreenshot, "image/png", 300, 200},
        // A flat picture: the JPEG is not under 0.7 × the tiny PNG, so PNG it is, larger or not.
        {"flat BMP, frame", [] { return encode(flatPicture(300, 200).get(), "bmp"); }, "image/bmp", Use::frameImage, "image/png", 300, 200},
        // The claimed type decides the keep rule, the bytes decide the decoder.
        {"PNG bytes typed image/webp, comment", [] { return png(noisyPicture(300, 200)); }, "image/webp", Use::commentScreenshot, "image/png", 300, 200},
    };
    for (const auto& c : cases) expectOptimize(c);

    // Larger than the input and still given: a lossy WebP comes back as a bigger PNG.
    const std::string small = opaqueWebP();
    const auto larger = ImageOptimizer::optimize(small, "image/webp", Use::commentScreenshot);
    ASSERT_TRUE(larger);
    EXPECT_GT(larger->data.size(), small.size());
}

TEST(ImageOptimizer, AnyPixelBelowFullAlphaInTheProbeKeepsAFramePictureAsPNG) {
    // One transparent pixel in a 64 × 64 picture still lowers one probe pixel's alpha.
    const auto onePixel = makePicture(64, 64, true, [](int x, int y, std::uint8_t* px) {
        px[0] = static_cast<std::uint8_t>(x * 4);
        px[1] = static_cast<std::uint8_t>(y * 4);
        px[2] = static_cast<std::uint8_t>((x * y) & 0xFF);
        px[3] = (x == 40 && y == 17) ? 0 : 255;
    });
    const auto result = ImageOptimizer::optimize(tiff(onePixel), "image/tiff", Use::frameImage);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mime, "image/png");
    EXPECT_EQ(pixelAt(decodePicture(result->data), 40, 17)[3], 0);
}

TEST(ImageOptimizer, LargePicturesAreDownscaledByTheScaleRule) {
    const std::vector<OptimizeCase> cases = {
        // A 4000 × 3000 opaque photo: JPEG well under 0.7 × the PNG and under the input.
        {"4000 × 3000 JPEG photo, frame", [] { return jpeg(noisyPicture(4000, 3000), 95); }, "image/jpeg", Use::frameImage, "image/jpeg", 2048, 1536},
        // As a comment screenshot the PNG of that photo is larger than the JPEG input: nothing.
        {"4000 × 3000 JPEG photo, comment", [] { return jpeg(noisyPicture(4000, 3000), 50); }, "image/jpeg", Use::commentScreenshot, nullptr},
        // A flat 4000 × 3000 PNG: downscaled, and as a comment the new PNG is smaller.
        {"4000 × 3000 flat PNG, comment", [] { return png(flatPicture(4000, 3000)); }, "image/png", Use::commentScreenshot, "image/png", 2048, 1536},
        // Flat pictures from here on: the PNG of the downscaled picture is tiny, JPEG does not
        // beat 0.7 × it, and it is smaller than the input.
        {"3000 × 12000 screenshot, frame", [] { return jpeg(flatPicture(3000, 12000)); }, "image/jpeg", Use::frameImage, "image/png", 1440, 5760},
        {"8000 × 8000, frame", [] { return jpeg(flatPicture(8000, 8000)); }, "image/jpeg", Use::frameImage, "image/png", 2048, 2048},
        {"1440 × 20000 page, frame", [] { return jpeg(flatPicture(1440, 20000)); }, "image/jpeg", Use::frameImage, "image/png", 1073, 14907},
        // A tall page under the limits stays at its size.
        {"1170 × 9000 screenshot, frame", [] { return encode(noisyPicture(1170, 9000).get(), "bmp"); }, "image/bmp", Use::frameImage, "image/jpeg", 1170, 9000},
    };
    for (const auto& c : cases) expectOptimize(c);
}

TEST(ImageOptimizer, GifSvgAnimationsSeveralPagesAndDamagedBytesGiveNothing) {
    const std::string still = webp(noisyPicture(300, 200));
    const std::vector<OptimizeCase> cases = {
        {"GIF", [] { return gifWithFrames(1); }, "image/gif", Use::frameImage, nullptr},
        {"GIF typed in capitals", [] { return gifWithFrames(1); }, "IMAGE/GIF", Use::frameImage, nullptr},
        {"SVG", [] { return std::string("<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>"); }, "image/svg+xml", Use::frameImage, nullptr},
        {"animated WebP", [&] { return animatedWebP(still, still, 300, 200); }, "image/webp", Use::frameImage, nullptr},
        {"animated PNG", [] { return animatedPNG(png(noisyPicture(300, 200))); }, "image/png", Use::frameImage, nullptr},
        {"animated GIF typed as PNG", [] { return gifWithFrames(2); }, "image/png", Use::frameImage, nullptr},
        {"two-page TIFF", [] { return tiffWithPages(2); }, "image/tiff", Use::frameImage, nullptr},
        {"text", [] { return std::string("no picture"); }, "image/png", Use::frameImage, nullptr},
        {"cut-short WebP", [&] { return still.substr(0, still.size() / 2); }, "image/webp", Use::frameImage, nullptr},
        {"header claiming 50000 × 50000", [] { return pngClaiming(50000, 50000); }, "image/png", Use::frameImage, nullptr},
        {"header without a width", [] { return pngClaiming(0, 10); }, "image/png", Use::frameImage, nullptr},
    };
    for (const auto& c : cases) expectOptimize(c);
}

TEST(ImageOptimizer, HonoursTheExifOrientationOfTheInput) {
    // Stored 300 × 200 with red top left; orientation 6 shows it 200 × 300 turned clockwise, so
    // red lands top right.
    const std::string rotated = jpegWithOrientation(jpeg(quadrantPicture(300, 200), 100), 6);
    const auto result = ImageOptimizer::optimize(rotated, "image/jpeg", Use::frameImage);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->mime, "image/jpeg");
    EXPECT_EQ(result->pixelWidth, 200);
    EXPECT_EQ(result->pixelHeight, 300);
    const auto shown = decodePicture(result->data);
    ASSERT_TRUE(shown);
    EXPECT_EQ(ImageHeader::read(result->data).orientation, 1);  // no tag left to turn it twice
    const auto isNear = [](std::array<int, 4> px, int r, int g, int b) {
        return std::abs(px[0] - r) < 40 && std::abs(px[1] - g) < 40 && std::abs(px[2] - b) < 40;
    };
    EXPECT_TRUE(isNear(pixelAt(shown, 150, 75), 248, 8, 8));      // red, top right
    EXPECT_TRUE(isNear(pixelAt(shown, 150, 225), 8, 248, 8));     // green, bottom right
    EXPECT_TRUE(isNear(pixelAt(shown, 50, 75), 8, 8, 248));       // blue, top left
    EXPECT_TRUE(isNear(pixelAt(shown, 50, 225), 248, 248, 248));  // white, bottom left

    // The same through a PNG's eXIf chunk and a WebP's EXIF chunk.
    const auto quadrants = quadrantPicture(300, 200);
    for (const auto& [name, bytes, mime] : std::vector<std::tuple<const char*, std::string, const char*>>{
             {"PNG", pngWithOrientation(png(quadrants), 8), "image/png"},
             {"WebP", webpWithOrientation(webp(quadrants), 300, 200, 8), "image/webp"}}) {
        SCOPED_TRACE(name);
        const auto r = ImageOptimizer::optimize(bytes, mime, Use::frameImage);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->pixelWidth, 200);
        EXPECT_EQ(r->pixelHeight, 300);
        // Orientation 8 turns counter-clockwise: red lands bottom left.
        EXPECT_TRUE(isNear(pixelAt(decodePicture(r->data), 50, 225), 248, 8, 8));
    }
}

TEST(ImageOptimizer, TheScaleRuleSeesThePictureAsShown) {
    // Stored 3000 × 1000, shown 1000 × 3000: a tall page within the 1440 px width, so nothing is
    // downscaled (read as stored it would shrink to 2048 px long).
    const std::string rotated = jpegWithOrientation(jpeg(noisyPicture(3000, 1000), 100), 6);
    const auto result = ImageOptimizer::optimize(rotated, "image/jpeg", Use::frameImage);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->pixelWidth, 1000);
    EXPECT_EQ(result->pixelHeight, 3000);
}

TEST(ImageOptimizer, AColourProfileGoesIntoTheOutput) {
    const std::string profile = iccProfileBase64();
    const std::string photo = encode(quadrantPicture(300, 200).get(), "jpeg", {{"quality", "100"}, {"icc-profile", profile}});
    const auto jpegResult = ImageOptimizer::optimize(photo, "image/jpeg", Use::frameImage);
    ASSERT_TRUE(jpegResult);
    ASSERT_EQ(jpegResult->mime, "image/jpeg");
    const auto shown = decodePicture(jpegResult->data);
    const gchar* kept = gdk_pixbuf_get_option(shown.get(), "icc-profile");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept, profile);

    // The PNG candidate carries it as well.
    const auto transparent = makePicture(300, 200, true, [](int x, int y, std::uint8_t* px) {
        px[0] = static_cast<std::uint8_t>(x);
        px[3] = y < 100 ? 0 : 255;
    });
    const std::string tiffWithProfile = encode(transparent.get(), "tiff", {{"icc-profile", profile}});
    const auto pngResult = ImageOptimizer::optimize(tiffWithProfile, "image/tiff", Use::frameImage);
    ASSERT_TRUE(pngResult);
    EXPECT_EQ(pngResult->mime, "image/png");
    EXPECT_EQ(pngResult->pixelWidth, 300);
    const auto pngShown = decodePicture(pngResult->data);
    const gchar* inPNG = gdk_pixbuf_get_option(pngShown.get(), "icc-profile");
    ASSERT_TRUE(inPNG);
    EXPECT_EQ(inPNG, profile);
}

TEST(ImageOptimizer, DataURLsComeBackOptimisedOrUnchanged) {
    const std::string webpURL = DataURL::make("image/webp", webp(noisyPicture(300, 200)));
    const std::string noisyPNG = png(noisyPicture(1000, 800));

    const std::string optimised = ImageOptimizer::optimize(webpURL, Use::frameImage);
    ASSERT_EQ(optimised.rfind("data:image/jpeg;base64,", 0), 0u);
    const auto parsed = DataURL::parseImage(optimised);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(gdk_pixbuf_get_width(decodePicture(parsed->bytes).get()), 300);

    // A type in capitals is handled like its lower-case form and the new type is written.
    const std::string capitals = ImageOptimizer::optimize(DataURL::make("image/PNG", noisyPNG), Use::frameImage);
    EXPECT_EQ(capitals.rfind("data:image/jpeg;base64,", 0), 0u);
    EXPECT_EQ(ImageOptimizer::optimize(DataURL::make("image/PNG", png(noisyPicture(100, 80))), Use::commentScreenshot),
              DataURL::make("image/PNG", png(noisyPicture(100, 80))));

    const std::string payload = StrictBase64::encode(webp(noisyPicture(300, 200)));
    std::string withLineBreak = "data:image/webp;base64," + payload;
    withLineBreak.insert(40, "\n");
    const std::vector<std::string> unchanged = {
        "data:image/webp," + payload,                       // no ";base64"
        "data:image/webp;BASE64," + payload,                // the marker's case is exact
        "data:text/plain;base64," + payload,                // not an image type
        withLineBreak,                                      // stray character in the base64
        "data:image/webp;base64," + payload.substr(1),      // not a multiple of four
        "data:image/webp;base64",                           // no comma
        "data:image/gif;base64," + StrictBase64::encode(gifWithFrames(1)),
        DataURL::make("image/png", noisyPNG).substr(0, 5000),  // cut short
        "",
    };
    for (const auto& url : unchanged) {
        EXPECT_EQ(ImageOptimizer::optimize(url, Use::frameImage), url) << url.substr(0, 40);
    }
}

} // namespace
} // namespace vantora

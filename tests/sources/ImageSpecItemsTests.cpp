// Image items of add-frame specs: MIME types by extension, items from bytes and files, and
// pixels handed over by the toolkit encoded as PNG.

#include "sources/ImageDecoder.hpp"
#include "sources/ImageSpecItems.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;

TEST(ImageSpecItems, TheMimeTypeFollowsTheExtensionInAnyCase) {
    struct Case {
        const char* path;
        const char* mime;
    } cases[] = {
        {"a.png", "image/png"},      {"Photo.JPG", "image/jpeg"},      {"x.jpeg", "image/jpeg"},
        {"x.gif", "image/gif"},      {"logo.SVG", "image/svg+xml"},    {"x.webp", "image/webp"},
        {"x.heic", "application/octet-stream"}, {"noextension", "application/octet-stream"},
    };
    for (const auto& c : cases) EXPECT_EQ(ImageSpecItems::mimeType(c.path), c.mime) << c.path;
    EXPECT_TRUE(ImageSpecItems::isPDF("/tmp/Deck.PDF"));
    EXPECT_FALSE(ImageSpecItems::isPDF("/tmp/pdf"));
    EXPECT_EQ(ImageSpecItems::baseName("/tmp/Photo.JPG"), "Photo");
    EXPECT_TRUE(ImageSpecItems::isImageOrPDF("shot.png"));
    EXPECT_FALSE(ImageSpecItems::isImageOrPDF("notes.txt"));
}

TEST(ImageSpecItems, DownloadedPixelsBecomeAPngWithStraightAlpha) {
    // Two pixels as GDK downloads them (B, G, R, A; premultiplied): opaque red, then blue at
    // half opacity.
    ImageSpecItems::DownloadedPixels pixels;
    pixels.width = 2;
    pixels.height = 1;
    pixels.stride = 8;
    pixels.bytes = std::string("\x00\x00\xff\xff" "\x80\x00\x00\x80", 8);
    auto png = ImageSpecItems::pngFromDownload(pixels);
    ASSERT_TRUE(png);
    auto decoded = ImageDecoder::decode(*png, [](PixelSize shown) { return std::optional<PixelSize>(shown); });
    ASSERT_TRUE(decoded);
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(decoded.pixbuf.get()));
    const guchar* p = gdk_pixbuf_get_pixels(decoded.pixbuf.get());
    EXPECT_EQ(p[0], 255);
    EXPECT_EQ(p[3], 255);
    EXPECT_EQ(p[6], 255) << "blue, unpremultiplied";
    EXPECT_EQ(p[7], 128);

    pixels.bytes.resize(4);
    EXPECT_FALSE(ImageSpecItems::pngFromDownload(pixels)) << "a buffer too small for its size";

    auto item = ImageSpecItems::fromBytes(*png, "image/png", "pasted-image");
    ASSERT_TRUE(item);
    EXPECT_EQ(*item->at("name").asString(), "pasted-image");
    EXPECT_EQ(item->at("natW").asNumber(), std::optional<double>(2));
    EXPECT_EQ(item->at("natH").asNumber(), std::optional<double>(1));
    EXPECT_EQ(item->at("dataURL").asString()->rfind("data:image/png;base64,", 0), 0u);
    EXPECT_FALSE(ImageSpecItems::fromBytes("not a picture", "image/png", "x"));
}

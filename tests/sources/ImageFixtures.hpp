#pragma once
// Small pictures made in the test itself: painted pixbufs, encoded with gdk-pixbuf, and byte
// surgery for what gdk-pixbuf cannot write (EXIF orientation, animations, several pages).

#include "sources/ImageDecoder.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace vantora::test {

using Paint = std::function<void(int x, int y, std::uint8_t* rgba)>;

PixbufPtr makePicture(int width, int height, bool alpha, const Paint& paint);
// Photo-like content: a gradient under deterministic noise (large as PNG, small as JPEG).
PixbufPtr noisyPicture(int width, int height, bool alpha = false);
// Four quadrants: red top left, green top right, blue bottom left, white bottom right, with a
// little noise so that re-encoding pays.
PixbufPtr quadrantPicture(int width, int height);
// Flat grey.
PixbufPtr flatPicture(int width, int height);

std::string encode(GdkPixbuf* pixbuf, const char* type,
                   const std::vector<std::pair<std::string, std::string>>& options = {});
inline std::string png(const PixbufPtr& p) { return encode(p.get(), "png"); }
inline std::string jpeg(const PixbufPtr& p, int quality = 90) {
    return encode(p.get(), "jpeg", {{"quality", std::to_string(quality)}});
}
inline std::string webp(const PixbufPtr& p) { return encode(p.get(), "webp"); }
inline std::string tiff(const PixbufPtr& p) { return encode(p.get(), "tiff"); }

// A display colour profile (a header, no tags, filler), base64 as gdk-pixbuf's
// "icc-profile" option takes it.
std::string iccProfileBase64();

PixbufPtr decodePicture(const std::string& bytes);
std::array<int, 4> pixelAt(const PixbufPtr& pixbuf, int x, int y);  // r, g, b, a (255 without alpha)

// A TIFF structure holding only an orientation tag (the body of an EXIF block).
std::string exifTIFF(int orientation, bool bigEndian = false);
std::string jpegWithOrientation(const std::string& jpeg, int orientation);
// A PNG chunk (length, type, body, CRC) inserted before the first IDAT.
std::string pngWithChunk(const std::string& png, const std::string& type, const std::string& body);
std::string pngWithOrientation(const std::string& png, int orientation);
// A two-frame animated PNG made from a still PNG.
std::string animatedPNG(const std::string& png);
// An extended-format WebP (VP8X) around a simple lossy WebP, with an EXIF chunk.
std::string webpWithOrientation(const std::string& webp, int width, int height, int orientation);
// A two-frame animated WebP made from two simple lossy WebPs of the same size.
std::string animatedWebP(const std::string& first, const std::string& second, int width, int height);
std::string gifWithFrames(int frames);  // 1 × 1 pictures
std::string tiffWithPages(int pages);   // 1 × 1 grey pages, uncompressed
std::string icoWithEntries(int entries);
// Header-only pictures that claim a size; their pixel data is missing or tiny.
std::string pngClaiming(std::uint32_t width, std::uint32_t height);
std::string gifClaiming(std::uint16_t width, std::uint16_t height);
std::string jpegClaiming(std::uint16_t width, std::uint16_t height);
std::string bmpClaiming(std::int32_t width, std::int32_t height);
std::string webpClaiming(std::uint16_t width, std::uint16_t height);  // 14-bit sizes of a lossy frame

} // namespace vantora::test

/*
 * Makes picture files as byte strings for the tests. Painted pixbufs go through encode, and the
 * result is used as it is, patched in place, or taken apart and rebuilt: PNG goes from pngChunks
 * through an edit to pngFrom, which renews lengths and checksums, while a WebP image chunk is
 * lifted out and wrapped again by riff. GIF and TIFF files are written byte by byte. The noise
 * starts from a fixed seed in each picture, so equal arguments give equal pixels on each run.
 */
#include "ImageFixtures.hpp"

#include "support/PNGBytes.hpp"

#include <glib.h>

#include <stdexcept>

namespace vantora::test {
namespace {

// The casts keep the low eight bits of each shifted value, and the braces build the string byte by
// byte, so zero bytes survive: 1024 becomes 00 00 04 00.
std::string be32(std::uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be16(std::uint32_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v)}; }
std::string le32(std::uint32_t v) {
    return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
}
std::string le24(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16)}; }
std::string le16(std::uint32_t v) { return {static_cast<char>(v), static_cast<char>(v >> 8)}; }

// The length counts the body alone, but the checksum covers the type as well.
std::string pngChunk(const std::string& type, const std::string& body) {
    const std::string typed = type + body;
    return be32(static_cast<std::uint32_t>(body.size())) + typed + be32(pngCRC32(typed));
}

struct PNGChunk {
    std::string type;
    std::string body;
};

// Starts after the 8-byte signature. Each chunk costs 12 bytes besides its body (length, type,
// checksum); the checksum is dropped because pngFrom computes it anew. A length that runs past the
// end gives a shortened body and ends the loop.
std::vector<PNGChunk> pngChunks(const std::string& png) {
    std::vector<PNGChunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        // char may be signed, so each byte goes through uint8_t first; otherwise 0x80 would spread
        // its sign bit over the higher bytes.
        const auto length = (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                            (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        chunks.push_back({png.substr(at + 4, 4), png.substr(at + 8, length)});
        at += 12 + length;
    }
    return chunks;
}

std::string pngFrom(const std::vector<PNGChunk>& chunks) {
    std::string out = "\x89PNG\r\n\x1a\n";
    for (const auto& c : chunks) out += pngChunk(c.type, c.body);
    return out;
}

// The RIFF size leaves out its own 8 leading bytes but includes the four of "WEBP", hence the + 4.
std::string riff(const std::string& body) { return "RIFF" + le32(static_cast<std::uint32_t>(body.size() + 4)) + "WEBP" + body; }

std::string webpChunk(const std::string& type, const std::string& body) {
    std::string out = type + le32(static_cast<std::uint32_t>(body.size())) + body;
    // Chunks start at even offsets. The padding byte is not counted in the size: a 5-byte body
    // records 5 and takes 8 + 5 + 1 = 14 bytes.
    if (body.size() & 1) out += '\0';
    return out;
}

// The image chunk ("VP8 " or "VP8L", with its header) of a simple-format WebP.
std::string webpImageChunk(const std::string& webp) {
    // 20 bytes are the 12 of the RIFF header plus one chunk header. The three-letter test accepts
    // both image kinds but also "VP8X", which the last test rules out.
    if (webp.size() < 20 || webp.compare(12, 3, "VP8") != 0 || webp.compare(12, 4, "VP8X") == 0) {
        throw std::runtime_error("not a simple-format WebP");
    }
    return webp.substr(12);
}

// The canvas sizes are stored less one in 24 bits, so 8 is written as 7, and a size of 0 would
// wrap to the largest value. Three reserved bytes follow the flags.
std::string vp8x(std::uint8_t flags, int width, int height) {
    return webpChunk("VP8X", std::string(1, static_cast<char>(flags)) + std::string(3, '\0') +
                                 le24(static_cast<std::uint32_t>(width - 1)) + le24(static_cast<std::uint32_t>(height - 1)));
}

// A linear congruential generator that relies on unsigned wrap-around. It returns the top byte
// because the low bits of such a generator repeat after short periods. Each call advances the
// caller's state, so the order of calls decides the picture.
std::uint8_t noise(std::uint32_t& state) {
    state = state * 1664525u + 1013904223u;
    return static_cast<std::uint8_t>(state >> 24);
}

} // namespace

// Calls paint row by row from the top, left to right, an order that painters with running noise
// depend on. Without alpha the fourth value is dropped.
PixbufPtr makePicture(int width, int height, bool alpha, const Paint& paint) {
    PixbufPtr p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, width, height));
    const int channels = gdk_pixbuf_get_n_channels(p.get());
    const int stride = gdk_pixbuf_get_rowstride(p.get());
    guchar* pixels = gdk_pixbuf_get_pixels(p.get());
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Reset for each pixel, so a channel that paint leaves alone is black, or opaque for
            // alpha.
            std::uint8_t rgba[4] = {0, 0, 0, 255};
            paint(x, y, rgba);
            // Rows can be padded, so the step down is the rowstride and not width × channels:
            // three RGB pixels take 9 bytes in a row of 12.
            guchar* px = pixels + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * channels;
            for (int c = 0; c < channels; ++c) px[c] = rgba[c];
        }
    }
    return p;
}

PixbufPtr noisyPicture(int width, int height, bool alpha) {
    std::uint32_t state = 12345;
    return makePicture(width, height, alpha, [&](int x, int y, std::uint8_t* px) {
        // The sum can pass 255 and then wraps: a gradient value of 239 plus noise of 63 is 302,
        // stored as 46. Blue below stays within 64 to 191. Alpha is not set, so it remains 255
        // even when the picture has the channel.
        px[0] = static_cast<std::uint8_t>((x * 255 / width + noise(state) / 4) & 0xFF);
        px[1] = static_cast<std::uint8_t>((y * 255 / height + noise(state) / 4) & 0xFF);
        px[2] = static_cast<std::uint8_t>(noise(state) / 2 + 64);
    });
}

PixbufPtr quadrantPicture(int width, int height) {
    std::uint32_t state = 777;
    return makePicture(width, height, false, [&](int x, int y, std::uint8_t* px) {
        // With an odd size the right and bottom parts get the extra pixel: width 5 splits into 2
        // and 3 columns.
        const bool right = x >= width / 2, bottom = y >= height / 2;
        const std::uint8_t n = noise(state) / 16;  // 0 to 15
        // "On" channels lie between 240 and 247 and "off" ones between 0 and 15, so the quadrants
        // stay easy to tell apart after lossy encoding.
        const std::uint8_t on = 240 + n / 2, off = n;
        if (!right && !bottom) px[0] = on, px[1] = off, px[2] = off;
        else if (right && !bottom) px[0] = off, px[1] = on, px[2] = off;
        else if (!right && bottom) px[0] = off, px[1] = off, px[2] = on;
        else px[0] = on, px[1] = on, px[2] = on;
    });
}

PixbufPtr flatPicture(int width, int height) {
    PixbufPtr p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, false, 8, width, height));
    gdk_pixbuf_fill(p.get(), 0x808080FF);
    return p;
}

// Throws when gdk-pixbuf cannot write the type, so a missing writer fails the test with its
// message. The key and value arrays borrow their text from options, which outlives the call.
std::string encode(GdkPixbuf* pixbuf, const char* type, const std::vector<std::pair<std::string, std::string>>& options) {
    std::vector<char*> keys, values;
    for (const auto& [k, v] : options) {
        keys.push_back(const_cast<char*>(k.c_str()));
        values.push_back(const_cast<char*>(v.c_str()));
    }
    // The save function finds the end of both arrays by a null pointer, so this is needed even
    // without options.
    keys.push_back(nullptr);
    values.push_back(nullptr);
    gchar* buffer = nullptr;
    gsize length = 0;
    GError* error = nullptr;
    if (!gdk_pixbuf_save_to_bufferv(pixbuf, &buffer, &length, type, keys.data(), values.data(), &error)) {
        // Copied first, because clearing the error frees its text.
        std::string message = error ? error->message : "unknown";
        g_clear_error(&error);
        throw std::runtime_error("cannot encode " + std::string(type) + ": " + message);
    }
    // Built with the length, since image data contains zero bytes.
    std::string out(buffer, length);
    g_free(buffer);
    return out;
}

std::string iccProfileBase64() {
    // Header, an empty tag table, then filler: libpng ignores an iCCP chunk under 92 bytes, so
    // the profile must not compress to almost nothing.
    std::string icc(1024, '\0');
    std::uint32_t state = 99;
    // Noise begins at 132, after the 128-byte header and the 4-byte tag count, so the unset header
    // fields stay zero.
    for (std::size_t i = 132; i < icc.size(); ++i) icc[i] = static_cast<char>(noise(state));
    // The profile records its own size, so this must match the length of the string above.
    icc.replace(0, 4, be32(1024));
    icc.replace(8, 4, be32(0x02100000));
    icc.replace(12, 12, "mntrRGB XYZ ");
    icc.replace(36, 4, "acsp");
    icc.replace(68, 12, be32(0x0000F6D6) + be32(0x00010000) + be32(0x0000D32D));  // D50
    icc.replace(128, 4, be32(0));                                                  // no tags
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(icc.data()), icc.size());
    std::string out(text);
    g_free(text);
    return out;
}

// Errors are ignored: the result is null when the loader made no pixbuf, and damaged bytes can
// still give a partly filled one.
PixbufPtr decodePicture(const std::string& bytes) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* p = gdk_pixbuf_loader_get_pixbuf(loader);
    // The loader owns the pixbuf it returns, so a reference is taken before the loader is
    // released.
    PixbufPtr out(p ? GDK_PIXBUF(g_object_ref(p)) : nullptr);
    g_object_unref(loader);
    return out;
}

// Does no range check; x and y must lie inside the picture.
std::array<int, 4> pixelAt(const PixbufPtr& pixbuf, int x, int y) {
    const int channels = gdk_pixbuf_get_n_channels(pixbuf.get());
    const guchar* px = gdk_pixbuf_read_pixels(pixbuf.get()) + static_cast<std::size_t>(y) * gdk_pixbuf_get_rowstride(pixbuf.get()) +
                       static_cast<std::size_t>(x) * channels;
    return {px[0], px[1], px[2], channels == 4 ? px[3] : 255};
}

std::string exifTIFF(int orientation, bool bigEndian) {
    const auto u16 = [&](std::uint32_t v) { return bigEndian ? be16(v) : le16(v); };
    const auto u32 = [&](std::uint32_t v) { return bigEndian ? be32(v) : le32(v); };
    // The explicit lengths keep the zero byte, at which a plain literal would end.
    std::string out = bigEndian ? std::string("MM\0*", 4) : std::string("II*\0", 4);
    out += u32(8);
    out += u16(1);                                                                 // one entry
    // Type 3 is a 16-bit value. It fills the first half of the 4-byte value field in either byte
    // order, so the zero padding comes after it. The orientation is written unchecked, which lets
    // a test store 9.
    out += u16(0x0112) + u16(3) + u32(1) + u16(static_cast<std::uint32_t>(orientation)) + u16(0);  // orientation
    out += u32(0);                                                                 // no next directory
    return out;
}

std::string jpegWithOrientation(const std::string& jpeg, int orientation) {
    std::size_t at = 2;
    // A leading APP0 segment stays first. Its length counts itself but not the marker: a length of
    // 16 moves the insertion point from 2 to 20.
    if (jpeg.size() > 6 && std::uint8_t(jpeg[2]) == 0xFF && std::uint8_t(jpeg[3]) == 0xE0) {
        at += 2 + ((std::size_t(std::uint8_t(jpeg[4])) << 8) | std::uint8_t(jpeg[5]));
    }
    const std::string body = std::string("Exif\0\0", 6) + exifTIFF(orientation, true);
    // The segment length includes its own two bytes: 6 of prefix and 26 of TIFF give 32, recorded
    // as 34.
    const std::string app1 = "\xFF\xE1" + be16(static_cast<std::uint32_t>(body.size() + 2)) + body;
    return jpeg.substr(0, at) + app1 + jpeg.substr(at);
}

std::string pngWithChunk(const std::string& png, const std::string& type, const std::string& body) {
    auto chunks = pngChunks(png);
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        if (chunks[i].type == "IDAT") {
            chunks.insert(chunks.begin() + static_cast<std::ptrdiff_t>(i), PNGChunk{type, body});
            // The insertion moves the IDAT one place on, so without this the loop would meet it
            // again and never end. A PNG with no IDAT gets no chunk.
            break;
        }
    }
    return pngFrom(chunks);
}

// The eXIf body is the bare TIFF structure, without the "Exif" prefix that the JPEG and WebP
// versions need.
std::string pngWithOrientation(const std::string& png, int orientation) {
    return pngWithChunk(png, "eXIf", exifTIFF(orientation));
}

std::string animatedPNG(const std::string& png) {
    const auto chunks = pngChunks(png);
    const std::string& ihdr = chunks.at(0).body;
    // The still may spread its data over several IDAT chunks; joined, it fits into one chunk per
    // frame.
    std::string data;
    for (const auto& c : chunks) {
        if (c.type == "IDAT") data += c.body;
    }
    // The frame takes its width and height from the first 8 bytes of IHDR, sits at offset (0, 0)
    // and lasts 1/10 second.
    const auto fctl = [&](std::uint32_t sequence) {
        return be32(sequence) + ihdr.substr(0, 8) + be32(0) + be32(0) + be16(1) + be16(10) + std::string(2, '\0');
    };
    // fcTL and fdAT share one run of sequence numbers, here 0, 1 and 2; IDAT has none. Both frames
    // show the same pixels.
    std::vector<PNGChunk> out{chunks.at(0), {"acTL", be32(2) + be32(0)}, {"fcTL", fctl(0)}, {"IDAT", data},
                              {"fcTL", fctl(1)}, {"fdAT", be32(2) + data}, {"IEND", ""}};
    return pngFrom(out);
}

std::string webpWithOrientation(const std::string& webp, int width, int height, int orientation) {
    // 0x08 announces the EXIF chunk. The caller's width and height must be those of the still, as
    // they are not compared.
    return riff(vp8x(0x08, width, height) + webpImageChunk(webp) +
                webpChunk("EXIF", std::string("Exif\0\0", 6) + exifTIFF(orientation)));
}

std::string animatedWebP(const std::string& first, const std::string& second, int width, int height) {
    const auto frame = [&](const std::string& still) {
        // Offset, then size less one, then 100 milliseconds and a flag byte: 16 bytes before the
        // frame's image chunk.
        const std::string header = le24(0) + le24(0) + le24(static_cast<std::uint32_t>(width - 1)) +
                                   le24(static_cast<std::uint32_t>(height - 1)) + le24(100) + std::string(1, '\0');
        return webpChunk("ANMF", header + webpImageChunk(still));
    };
    return riff(vp8x(0x02, width, height) + webpChunk("ANIM", std::string(4, '\0') + le16(0)) + frame(first) + frame(second));
}

std::string gifWithFrames(int frames) {
    std::string out = "GIF89a";
    out += le16(1) + le16(1) + std::string("\x80\0\0", 3);        // 1 × 1, two-colour global table
    out += std::string("\0\0\0\xFF\xFF\xFF", 6);
    for (int i = 0; i < frames; ++i) {
        out += std::string("\x21\xF9\x04\x00\x0A\x00\x00\x00", 8);  // 0.1 s per frame
        out += std::string("\x2C\0\0\0\0\x01\0\x01\0\0", 10);       // image descriptor
        out += std::string("\x02\x02\x44\x01\x00", 5);              // one pixel of colour 0
    }
    return out + "\x3B";
}

std::string gifClaiming(std::uint16_t width, std::uint16_t height) {
    std::string out = "GIF89a";
    out += le16(width) + le16(height) + std::string("\x80\0\0", 3);
    out += std::string("\0\0\0\xFF\xFF\xFF", 6);
    // The claimed size stands both here and in the screen header, so a reader that goes by either
    // one meets it. The data behind it stays tiny.
    out += "\x2C" + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0');
    out += std::string("\x02\x02\x44\x01\x00", 5);
    return out + "\x3B";
}

std::string tiffWithPages(int pages) {
    std::string out = std::string("II*\0", 4) + le32(8);
    for (int page = 0; page < pages; ++page) {
        const std::uint32_t pixel = static_cast<std::uint32_t>(out.size());
        out += std::string("\x80\0", 2);  // the grey pixel, padded to an even offset
        const std::uint32_t ifd = static_cast<std::uint32_t>(out.size());
        // The 8 written at first is only a placeholder: the pixel occupies 8 and 9, so the first
        // directory starts at 10.
        if (page == 0) out.replace(4, 4, le32(ifd));
        const auto entry = [](std::uint32_t tag, std::uint32_t type, std::uint32_t value) {
            return le16(tag) + le16(type) + le32(1) + (type == 3 ? le16(value) + le16(0) : le32(value));
        };
        // Must equal the number of entries below, which stand in rising tag order as TIFF
        // requires.
        out += le16(9);
        out += entry(256, 3, 1) + entry(257, 3, 1) + entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) +
               entry(273, 4, pixel) + entry(277, 3, 1) + entry(278, 3, 1) + entry(279, 4, 1);
        const bool last = page + 1 == pages;
        // At page 0 the output is 10 + 2 + 9 × 12 = 120 bytes long here. This field takes 4 and
        // the next pixel 2, so the next directory is at 126.
        out += le32(last ? 0 : static_cast<std::uint32_t>(out.size() + 4 + 2));  // past the next pixel
    }
    return out;
}

std::string icoWithEntries(int entries) {
    const std::string single = encode(noisyPicture(16, 16).get(), "ico");
    const std::string entry = single.substr(6, 16);
    const std::string image = single.substr(22);
    std::string out = std::string("\0\0\1\0", 4) + le16(static_cast<std::uint32_t>(entries));
    for (int i = 0; i < entries; ++i) {
        std::string e = entry;
        // The image offset moves because the entries before it take more room: 6 + 16 × 2 = 38 for
        // two. All entries share the one image.
        e.replace(12, 4, le32(static_cast<std::uint32_t>(6 + 16 * entries)));
        out += e;
    }
    return out + image;
}

std::string pngClaiming(std::uint32_t width, std::uint32_t height) {
    auto chunks = pngChunks(png(flatPicture(4, 4)));
    // pngFrom computes a fresh checksum, so the header reads as valid and only the claimed size is
    // out of line with the data.
    chunks.at(0).body.replace(0, 8, be32(width) + be32(height));
    return pngFrom(chunks);
}

std::string jpegClaiming(std::uint16_t width, std::uint16_t height) {
    std::string bytes = jpeg(flatPicture(16, 16));
    const std::size_t sof = bytes.find("\xFF\xC0");
    if (sof == std::string::npos) throw std::runtime_error("no baseline frame header");
    // Marker, length and precision take 5 bytes; JPEG then stores the height before the width.
    bytes.replace(sof + 5, 4, be16(height) + be16(width));
    return bytes;
}

std::string bmpClaiming(std::int32_t width, std::int32_t height) {
    std::string bytes = encode(flatPicture(4, 4).get(), "bmp");
    // Width and height follow the 14-byte file header and the 4-byte size of the next header, so
    // they start at 18.
    bytes.replace(18, 8, le32(static_cast<std::uint32_t>(width)) + le32(static_cast<std::uint32_t>(height)));
    return bytes;
}

std::string webpClaiming(std::uint16_t width, std::uint16_t height) {
    std::string bytes = webp(flatPicture(4, 4));
    // "RIFF" size "WEBP", "VP8 " size, 3-byte frame tag, 3-byte start code, then the sizes.
    bytes.replace(26, 4, le16(width) + le16(height));
    return bytes;
}

} // namespace vantora::test

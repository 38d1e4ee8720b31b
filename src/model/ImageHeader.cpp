/*
 * Recognises an image format by its leading bytes and walks the container's structure, without
 * decoding pixels, to learn the orientation, whether there are several images and whether the data
 * is cut short. The public read picks the format and hands the header to that format's reader,
 * which fills in what it finds and stops at the first thing it cannot follow. EXIF blocks from
 * PNG, JPEG and WebP end up in the same TIFF directory reader that serves TIFF files. Data that
 * matches no signature leaves the header at its defaults.
 */
#include "model/ImageHeader.hpp"

#include <cstdint>
#include <cstring>

namespace vantora {
namespace {

// A bounds-checked reader over the bytes; every read past the end answers nothing.
class Bytes {
public:
    explicit Bytes(std::string_view data) : data_(data) {}

    std::size_t size() const { return data_.size(); }
    bool has(std::size_t offset, std::size_t count) const {
        // Subtracting instead of adding offset and count avoids a sum that wraps. With 10 bytes,
        // offset 8 and count 3 fail because only 2 remain.
        return offset <= data_.size() && count <= data_.size() - offset;
    }
    bool startsWith(std::size_t offset, std::string_view text) const {
        return has(offset, text.size()) && data_.compare(offset, text.size(), text) == 0;
    }
    // The number readers do not check the range themselves; the caller must have established it
    // with has or startsWith.
    std::uint8_t u8(std::size_t offset) const { return static_cast<std::uint8_t>(data_[offset]); }
    // The bytes 01 02 read as 258 in big-endian order and as 513 in little-endian order.
    std::uint32_t u16(std::size_t offset, bool bigEndian) const {
        return bigEndian ? (std::uint32_t{u8(offset)} << 8) | u8(offset + 1)
                         : (std::uint32_t{u8(offset + 1)} << 8) | u8(offset);
    }
    std::uint32_t u24le(std::size_t offset) const {
        return std::uint32_t{u8(offset)} | (std::uint32_t{u8(offset + 1)} << 8) | (std::uint32_t{u8(offset + 2)} << 16);
    }
    std::uint32_t u32(std::size_t offset, bool bigEndian) const {
        return bigEndian ? (u16(offset, true) << 16) | u16(offset + 2, true)
                         : (u16(offset + 2, false) << 16) | u16(offset, false);
    }
    std::string_view slice(std::size_t offset, std::size_t count) const { return data_.substr(offset, count); }

private:
    std::string_view data_;
};

// EXIF defines orientations 1 to 8; other values fall back to 1, the upright one.
int validOrientation(std::uint32_t value) {
    return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
}

// EXIF blocks in WebP and some JPEG writers carry the "Exif\0\0" prefix, PNG's eXIf does not.
std::string_view stripExifPrefix(std::string_view block) {
    // The explicit length keeps the two NUL bytes, at which a plain literal would end.
    static constexpr std::string_view prefix{"Exif\0\0", 6};
    if (block.substr(0, prefix.size()) == prefix) block.remove_prefix(prefix.size());
    return block;
}

struct TIFFInfo {
    int orientation = 1;
    bool severalDirectories = false;
    bool valid = false;
};

// Each failed check returns the info as it stands, so a damaged block yields orientation 1.
TIFFInfo readTIFF(std::string_view data) {
    TIFFInfo info;
    const Bytes b(data);
    if (!b.has(0, 8)) return info;
    bool big;
    if (b.startsWith(0, "II")) big = false;
    else if (b.startsWith(0, "MM")) big = true;
    else return info;
    if (b.u16(2, big) != 42) return info;
    const std::uint32_t ifd = b.u32(4, big);
    // The TIFF header takes 8 bytes, so a directory cannot start before offset 8.
    if (ifd < 8 || !b.has(ifd, 2)) return info;
    const std::uint32_t count = b.u16(ifd, big);
    const std::size_t entries = std::size_t{ifd} + 2;
    // An entry takes 12 bytes, and a 4-byte offset of the next directory follows the last one: 3
    // entries need 40 bytes. This one check covers the reads in the loop and the one after it.
    if (!b.has(entries, std::size_t{count} * 12 + 4)) return info;
    info.valid = true;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t e = entries + std::size_t{i} * 12;
        // Tag 0x0112 is the orientation and type 3 a 16-bit value. So short a value sits in the
        // entry itself, in the first two bytes at offset 8, whichever the byte order.
        if (b.u16(e, big) == 0x0112 && b.u16(e + 2, big) == 3 && b.u32(e + 4, big) >= 1) {
            info.orientation = validOrientation(b.u16(e + 8, big));
        }
    }
    const std::uint32_t next = b.u32(entries + std::size_t{count} * 12, big);
    // A following directory that lies inside the file and is not the first one again.
    info.severalDirectories = next != 0 && next != ifd && b.has(next, 2);
    return info;
}

void readPNG(const Bytes& b, ImageHeader& header) {
    std::size_t at = 8;
    header.truncated = true;  // until IEND is seen
    while (b.has(at, 12)) {
        const std::uint32_t length = b.u32(at, true);
        const std::string_view type = b.slice(at + 4, 4);
        const std::size_t body = at + 8;
        // The 4 extra bytes are the chunk's checksum. Returning here leaves `truncated` set.
        if (!b.has(body, std::size_t{length} + 4)) return;
        if (type == "acTL" && length >= 8) {
            // An acTL chunk starts with the frame count; an animation of one frame does not count
            // as several images.
            header.multipleImages = b.u32(body, true) > 1;
        } else if (type == "eXIf") {
            header.orientation = ImageHeader::orientationInTIFF(stripExifPrefix(b.slice(body, length)));
        } else if (type == "IEND") {
            header.truncated = false;
            return;
        }
        // A chunk at 8 with 13 bytes of data has its body at 16, so the next one starts at 33.
        at = body + length + 4;
    }
}

// The two ways out of the loop differ: break means the bytes ran out and marks the image
// truncated, return on a malformed marker leaves that flag alone.
void readJPEG(const Bytes& b, ImageHeader& header) {
    std::size_t at = 2;
    bool sawExif = false;
    while (b.has(at, 2)) {
        if (b.u8(at) != 0xFF) return;
        const std::uint8_t marker = b.u8(at + 1);
        if (marker == 0xFF) {  // fill byte
            // Moves by one byte only, since the second 0xFF may itself begin the marker.
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length
            at += 2;
            continue;
        }
        if (marker == 0xD9) return;  // end of image before any scan: nothing to show anyway
        if (marker == 0xDA) {
            // In the entropy-coded data every 0xFF is followed by 0x00 or a restart marker, so
            // the first FF D9 after the scan header is the end of the image.
            header.truncated = b.slice(at, b.size() - at).rfind("\xFF\xD9") == std::string_view::npos;
            return;
        }
        if (!b.has(at + 2, 2)) break;
        const std::uint32_t length = b.u16(at + 2, true);
        // The length counts its own two bytes, so less than 2 is malformed, and a length of 8
        // means a body of 6.
        if (length < 2) return;
        if (!b.has(at + 2, length)) break;
        const std::string_view body = b.slice(at + 4, length - 2);
        // Other data such as XMP also uses this marker, so the prefix is checked too; the first
        // EXIF block wins.
        if (marker == 0xE1 && !sawExif && body.substr(0, 6) == std::string_view("Exif\0\0", 6)) {
            sawExif = true;
            header.orientation = ImageHeader::orientationInTIFF(body.substr(6));
        }
        at += 2 + length;
    }
    header.truncated = true;  // the bytes ended inside the marker segments
}

void readWebP(const Bytes& b, ImageHeader& header) {
    // The RIFF size leaves out the first 8 bytes: a stored 100 needs 108 bytes in all.
    header.truncated = std::size_t{b.u32(4, false)} + 8 > b.size();
    std::size_t at = 12;
    int frames = 0;
    bool animated = false;
    while (b.has(at, 8)) {
        const std::string_view type = b.slice(at, 4);
        const std::uint32_t length = b.u32(at + 4, false);
        const std::size_t body = at + 8;
        if (!b.has(body, length)) return;
        if (type == "VP8X" && length >= 1) animated = (b.u8(body) & 0x02) != 0;
        else if (type == "ANMF") ++frames;
        else if (type == "EXIF") header.orientation = ImageHeader::orientationInTIFF(stripExifPrefix(b.slice(body, length)));
        // Updated after each chunk, so a file cut short later still reports the frames counted up
        // to there.
        header.multipleImages = animated && frames > 1;
        // Chunks are padded to an even length, so 5 bytes of data take up 6.
        at = body + length + (length & 1);
    }
}

// Skips a run of GIF data sub-blocks starting at `at`; answers the offset after the terminator,
// or nothing (0) when the run is cut short.
std::size_t skipGIFSubBlocks(const Bytes& b, std::size_t at) {
    // For the bytes 02 AA BB 00 at offset 20 the steps are 20, 23 and then the answer 24. A
    // success is at least 1, which leaves 0 free to mean failure.
    while (b.has(at, 1)) {
        const std::uint8_t size = b.u8(at);
        if (size == 0) return at + 1;
        at += 1 + size;
    }
    return 0;
}

void readGIF(const Bytes& b, ImageHeader& header) {
    // The 6-byte signature and the 7-byte screen descriptor make up the 13 bytes before the first
    // block.
    if (!b.has(6, 7)) return;
    std::size_t at = 13;
    const std::uint8_t flags = b.u8(10);
    // The low three bits n give a colour table of 2^(n+1) entries of 3 bytes: n = 7 means 256
    // colours and 768 bytes.
    if (flags & 0x80) at += 3u * (1u << ((flags & 0x07) + 1));
    int images = 0;
    while (b.has(at, 1)) {
        const std::uint8_t kind = b.u8(at);
        if (kind == 0x3B) return;  // trailer
        if (kind == 0x21) {        // extension: label, then sub-blocks
            if (!b.has(at, 2)) return;
            at = skipGIFSubBlocks(b, at + 2);
        } else if (kind == 0x2C) {  // image descriptor
            if (!b.has(at, 11)) return;
            // The second descriptor settles the question, so the rest of the file is not walked.
            if (++images > 1) {
                header.multipleImages = true;
                return;
            }
            const std::uint8_t local = b.u8(at + 9);
            at += 10;
            if (local & 0x80) at += 3u * (1u << ((local & 0x07) + 1));
            at = skipGIFSubBlocks(b, at + 1);  // after the LZW code size
        } else {
            return;
        }
        // Here 0 is the failure sign from skipGIFSubBlocks, not an offset to go on from.
        if (at == 0) return;
    }
}

} // namespace

int ImageHeader::orientationInTIFF(std::string_view tiff) {
    return readTIFF(tiff).orientation;
}

ImageHeader ImageHeader::read(std::string_view bytes) {
    ImageHeader header;
    const Bytes b(bytes);
    if (b.startsWith(0, "\x89PNG\r\n\x1a\n")) {
        header.format = Format::png;
        readPNG(b, header);
    } else if (b.startsWith(0, "\xFF\xD8\xFF")) {
        header.format = Format::jpeg;
        readJPEG(b, header);
    } else if (b.startsWith(0, "GIF87a") || b.startsWith(0, "GIF89a")) {
        header.format = Format::gif;
        readGIF(b, header);
    } else if (b.startsWith(0, "RIFF") && b.startsWith(8, "WEBP")) {
        // RIFF holds other formats too, hence the second test at offset 8; it also guarantees the
        // 12 bytes that readWebP takes for granted.
        header.format = Format::webp;
        readWebP(b, header);
    } else if (b.startsWith(0, std::string_view("II*\0", 4)) || b.startsWith(0, std::string_view("MM\0*", 4))) {
        header.format = Format::tiff;
        const TIFFInfo info = readTIFF(bytes);
        header.orientation = info.orientation;
        header.multipleImages = info.severalDirectories;
    } else if (b.startsWith(0, "BM")) {
        header.format = Format::bmp;
    } else if (b.has(0, 6) && (b.startsWith(0, std::string_view("\0\0\1\0", 4)) ||
                               b.startsWith(0, std::string_view("\0\0\2\0", 4)))) {
        header.format = Format::ico;
        // The image count is the little-endian number at offset 4, which the 6-byte check above
        // covers.
        header.multipleImages = b.u16(4, false) > 1;
    }
    return header;
}

} // namespace vantora

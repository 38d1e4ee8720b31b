#pragma once
// A PNG encoder for 8-bit RGB and RGBA pixels that compresses in parallel: rows are filtered
// with the usual adaptive choice (the filter with the smallest sum of absolute byte values, as
// libpng does), the image data is split into row bands, each band is deflated on its own thread
// and ends with a sync flush, and the bands are joined into one zlib stream. The result is an
// ordinary PNG (IHDR, one IDAT per band, IEND).
//
// The encoding can stop early: `enough` sees the compressed byte count so far (it only grows)
// and may answer true, after which the work stops and only that count is reported.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

class PNGWriter {
public:
    struct Pixels {
        const std::uint8_t* data = nullptr;
        int width = 0;
        int height = 0;
        int stride = 0;    // bytes from one row to the next
        int channels = 3;  // 3 (RGB) or 4 (RGBA, not premultiplied)
    };

    struct Encoding {
        std::string bytes;        // the whole file; empty when stopped
        std::uint64_t size = 0;   // bytes of the whole file, or of the compressed data so far
        bool stopped = false;
    };

    using Enough = std::function<bool(std::uint64_t compressedSoFar)>;

    // Nothing for pixels it cannot write (no data, a size below 1, other channel counts) or
    // when compression fails. `threads` 0 picks by the machine and the picture's size.
    // `iccProfile` (raw bytes), when not empty, is embedded as an iCCP chunk.
    static std::optional<Encoding> encode(const Pixels& pixels, const Enough& enough = {}, unsigned threads = 0,
                                          std::string_view iccProfile = {});

    static std::uint32_t crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length);
    static std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length);
    // The Adler-32 of A followed by B from those of A and B and the length of B.
    static std::uint32_t adler32Combine(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB);
};

} // namespace vantora

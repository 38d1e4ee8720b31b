/*
 * Encodes 8-bit RGB or RGBA pixels as a PNG, spreading the filtering and deflating over threads.
 * encode cuts the rows into bands, and compressBand filters and deflates each into a piece that
 * stops on a byte boundary, leaving the stream open except in the last. Joined in order behind one
 * zlib header and closed by a checksum combined from the bands' own, the pieces form one zlib
 * stream, with an IDAT chunk per band. The bands share a running byte total and a stop flag,
 * through which a failure or the caller's enough callback ends the work early.
 */
#include "sources/PNGWriter.hpp"

#include "platform/Task.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

namespace vantora {
namespace {

constexpr std::uint32_t adlerBase = 65521;
constexpr std::size_t bandMinimumBytes = 256 * 1024;  // raw bytes; smaller pictures use one band
// Applies only when the caller passes 0 threads; an explicit count is not capped by it.
constexpr unsigned mostThreads = 8;
constexpr std::size_t feedBytes = 64 * 1024;          // input per compressor call

// Entry n is the effect of byte n on the CRC, worked out as eight single-bit steps: 128 shifts
// down to 1 in seven steps, and the eighth makes it 0xEDB88320. Built on first use, which the
// language makes safe for several threads at once.
const std::array<std::uint32_t, 256>& crcTable() {
    static const auto table = [] {
        std::array<std::uint32_t, 256> t{};
        for (std::uint32_t n = 0; n < 256; ++n) {
            std::uint32_t c = n;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    return table;
}

// PNG stores its numbers with the high byte first; shifting gives that order on any machine.
void appendBE32(std::string& out, std::uint32_t v) {
    const char bytes[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                           static_cast<char>(v)};
    out.append(bytes, 4);
}

std::uint32_t crcOf(std::uint32_t crc, std::string_view bytes) {
    return PNGWriter::crc32(crc, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

// A chunk: length, type, body, CRC over type and body.
void appendChunk(std::string& out, std::string_view type, std::string_view body) {
    appendBE32(out, static_cast<std::uint32_t>(body.size()));
    out.append(type);
    out.append(body);
    appendBE32(out, crcOf(crcOf(0, type), body));
}

// The size of a byte read as a signed difference: 255 stands for -1 and weighs 1, while 128 weighs
// the most.
inline std::uint32_t weight(std::uint8_t v) { return v < 128 ? v : 256u - v; }

// Picks whichever of left (a), above (b) and upper left (c) lies nearest to a + b - c. With 100,
// 110 and 100 the estimate is 110, so b wins. The order in ties, a then b then c, is fixed by PNG,
// as a decoder has to arrive at the same choice.
inline std::uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc) return static_cast<std::uint8_t>(a);
    if (pb <= pc) return static_cast<std::uint8_t>(b);
    return static_cast<std::uint8_t>(c);
}

// Filters one row into out (filter byte + n bytes): every filter is tried and the one with the
// smallest sum of absolute (signed) byte values wins; ties go to the earlier filter.
void filterRow(const std::uint8_t* row, const std::uint8_t* prev, std::size_t n, std::size_t bpp,
               std::array<std::vector<std::uint8_t>, 5>& scratch, std::uint8_t* out) {
    std::uint32_t sums[5] = {0, 0, 0, 0, 0};
    std::uint8_t* none = scratch[0].data();
    std::uint8_t* sub = scratch[1].data();
    std::uint8_t* up = scratch[2].data();
    std::uint8_t* avg = scratch[3].data();
    std::uint8_t* pth = scratch[4].data();
    for (std::size_t i = 0; i < n; ++i) {
        const std::uint8_t x = row[i];
        // The neighbour is the same channel one pixel back, and 0 for the first pixel. Raw bytes
        // are used, not filtered ones, because a decoder has already restored them when it needs
        // them.
        const std::uint8_t a = i >= bpp ? row[i - bpp] : 0;
        const std::uint8_t b = prev[i];
        const std::uint8_t c = i >= bpp ? prev[i - bpp] : 0;
        none[i] = x;
        sub[i] = static_cast<std::uint8_t>(x - a);
        up[i] = static_cast<std::uint8_t>(x - b);
        // The sum is made in int, so 200 and 100 average to 150 without losing the carry. The
        // subtractions wrap modulo 256, which the decoder's addition undoes.
        avg[i] = static_cast<std::uint8_t>(x - ((a + b) >> 1));
        pth[i] = static_cast<std::uint8_t>(x - paeth(a, b, c));
        sums[0] += weight(none[i]);
        sums[1] += weight(sub[i]);
        sums[2] += weight(up[i]);
        sums[3] += weight(avg[i]);
        sums[4] += weight(pth[i]);
    }
    int best = 0;
    for (int f = 1; f < 5; ++f) {
        if (sums[f] < sums[best]) best = f;
    }
    out[0] = static_cast<std::uint8_t>(best);
    std::memcpy(out + 1, scratch[static_cast<std::size_t>(best)].data(), n);
}

// Filled by the one compressBand call it is given to and read by encode after parallelFor, so it
// needs no lock. The adler of 1 is the checksum of no data.
struct Band {
    int firstRow = 0;
    int rows = 0;
    std::string compressed;
    std::uint32_t adler = 1;
    std::uint64_t rawLength = 0;
    bool failed = false;
};

// One per encode call, used by all of its bands. The references point at encode's arguments, so it
// must not outlive that call.
struct Shared {
    const PNGWriter::Pixels& pixels;
    const PNGWriter::Enough& enough;
    std::atomic<std::uint64_t> total;
    std::atomic<bool> stop{false};
};

void compressBand(Band& band, bool last, Shared& shared) {
    const auto& px = shared.pixels;
    const std::size_t n = static_cast<std::size_t>(px.width) * static_cast<std::size_t>(px.channels);
    const std::size_t bpp = static_cast<std::size_t>(px.channels);
    std::vector<std::uint8_t> filtered(static_cast<std::size_t>(band.rows) * (n + 1));
    std::array<std::vector<std::uint8_t>, 5> scratch;
    for (auto& s : scratch) s.resize(n);
    const std::vector<std::uint8_t> zeros(n, 0);
    for (int r = 0; r < band.rows; ++r) {
        const int y = band.firstRow + r;
        const std::uint8_t* row = px.data + static_cast<std::size_t>(y) * static_cast<std::size_t>(px.stride);
        // The first row of a band is filtered against the raw row above it, even though that row
        // belongs to another band. The pixels are only read, so bands need not wait for each
        // other, and the filtered bytes are the same for any number of bands.
        const std::uint8_t* prev = y > 0 ? row - px.stride : zeros.data();
        filterRow(row, prev, n, bpp, scratch, filtered.data() + static_cast<std::size_t>(r) * (n + 1));
    }
    band.rawLength = filtered.size();
    // Taken over the filtered bytes before deflating, since zlib's checksum covers the
    // uncompressed data.
    band.adler = PNGWriter::adler32(1, filtered.data(), filtered.size());

    // Raw deflate, without header or checksum, because encode writes those once for the whole
    // picture.
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_RAW, -1);
    std::unique_ptr<GZlibCompressor, decltype(&g_object_unref)> owned(compressor, &g_object_unref);
    std::vector<char> out(feedBytes + 1024);
    std::size_t at = 0;
    // The flag is looked at once per compressor call, so after a stop a band does at most one more
    // piece.
    while (!shared.stop.load(std::memory_order_relaxed)) {
        const std::size_t piece = std::min(feedBytes, filtered.size() - at);
        const bool final = at + piece == filtered.size();
        // A flush brings the band's output to a byte boundary without ending the stream, so the
        // next band's bytes can follow directly. Only the last band may mark the end, or a decoder
        // would stop before the remaining rows.
        const GConverterFlags flags = final ? (last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_FLUSH) : G_CONVERTER_NO_FLAGS;
        gsize read = 0, written = 0;
        GError* error = nullptr;
        const GConverterResult result = g_converter_convert(G_CONVERTER(compressor), filtered.data() + at, piece,
                                                            out.data(), out.size(), flags, &read, &written, &error);
        if (result == G_CONVERTER_ERROR) {
            g_clear_error(&error);
            // Tells a failure apart from a stop asked for by enough, as both set the stop flag.
            band.failed = true;
            shared.stop = true;
            return;
        }
        // The compressor may take only part of the piece or run out of output space. The position
        // therefore moves by what was read, and the loop calls again, with an empty piece if need
        // be, until the band is finished or flushed.
        at += read;
        band.compressed.append(out.data(), written);
        const std::uint64_t total = shared.total.fetch_add(written) + written;
        // Runs on whichever thread compresses the band, so the callback must cope with calls from
        // several threads at once.
        if (shared.enough && shared.enough(total)) {
            shared.stop = true;
            return;
        }
        if (result == G_CONVERTER_FINISHED || (result == G_CONVERTER_FLUSHED && at == filtered.size())) return;
    }
}

// The profile deflated into a zlib stream, for the iCCP chunk; nothing on failure.
std::optional<std::string> zlibCompressed(std::string_view bytes) {
    // The whole input is offered with the end flag from the first call on; a full buffer just
    // means another round, until the compressor reports that it has finished.
    GZlibCompressor* compressor = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_ZLIB, -1);
    std::unique_ptr<GZlibCompressor, decltype(&g_object_unref)> owned(compressor, &g_object_unref);
    std::string out;
    std::vector<char> buffer(64 * 1024);
    std::size_t at = 0;
    for (;;) {
        gsize read = 0, written = 0;
        GError* error = nullptr;
        const GConverterResult result = g_converter_convert(G_CONVERTER(compressor), bytes.data() + at, bytes.size() - at,
                                                            buffer.data(), buffer.size(), G_CONVERTER_INPUT_AT_END,
                                                            &read, &written, &error);
        if (result == G_CONVERTER_ERROR) {
            g_clear_error(&error);
            return std::nullopt;
        }
        at += read;
        out.append(buffer.data(), written);
        if (result == G_CONVERTER_FINISHED) return out;
    }
}

} // namespace

// Takes and returns a finished CRC, so calls can be chained: the first inversion undoes the last
// one of the previous call. Start with 0, as appendChunk does for the type before going on with
// the body.
std::uint32_t PNGWriter::crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t length) {
    const auto& table = crcTable();
    std::uint32_t c = crc ^ 0xFFFFFFFFu;
    for (std::size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
    return c ^ 0xFFFFFFFFu;
}

// The low half is 1 plus the sum of the bytes, the high half the sum of all the low values on the
// way. Starting from 1, the single byte 5 gives 6 and 6.
std::uint32_t PNGWriter::adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t length) {
    std::uint32_t a = adler & 0xFFFF, b = adler >> 16;
    while (length > 0) {
        const std::size_t run = std::min<std::size_t>(length, 5552);  // no overflow before the modulo
        for (std::size_t i = 0; i < run; ++i) {
            a += data[i];
            b += a;
        }
        a %= adlerBase;
        b %= adlerBase;
        data += run;
        length -= run;
    }
    return (b << 16) | a;
}

// Gives the checksum of A followed by B without reading their bytes. B's own sums began at 1,
// where they should have continued from A's low half, and this corrects both. With A the byte 5 (6
// and 6) and B the byte 7 (8 and 8), the result is 13 and 19, the same as running over 5, 7.
std::uint32_t PNGWriter::adler32Combine(std::uint32_t adlerA, std::uint32_t adlerB, std::uint64_t lengthB) {
    const std::uint64_t rem = lengthB % adlerBase;
    std::uint64_t sum1 = adlerA & 0xFFFF;
    std::uint64_t sum2 = (rem * sum1) % adlerBase;
    // Adding adlerBase keeps the subtraction of 1, and of rem in the next line, from going below
    // zero. That leaves sum1 below three bases and sum2 below four, which is just what the steps
    // below take off.
    sum1 += (adlerB & 0xFFFF) + adlerBase - 1;
    sum2 += ((adlerA >> 16) & 0xFFFF) + ((adlerB >> 16) & 0xFFFF) + adlerBase - rem;
    if (sum1 >= adlerBase) sum1 -= adlerBase;
    if (sum1 >= adlerBase) sum1 -= adlerBase;
    if (sum2 >= 2ull * adlerBase) sum2 -= 2ull * adlerBase;
    if (sum2 >= adlerBase) sum2 -= adlerBase;
    return static_cast<std::uint32_t>(sum1 | (sum2 << 16));
}

// Gives nothing for unusable pixels or a compressor failure, an Encoding without bytes and with
// its last value true when enough stopped the work, and otherwise the complete file.
std::optional<PNGWriter::Encoding> PNGWriter::encode(const Pixels& pixels, const Enough& enough, unsigned threads,
                                                     std::string_view iccProfile) {
    if (!pixels.data || pixels.width < 1 || pixels.height < 1 || (pixels.channels != 3 && pixels.channels != 4)) {
        return std::nullopt;
    }
    const std::uint64_t rowBytes = static_cast<std::uint64_t>(pixels.width) * static_cast<std::uint64_t>(pixels.channels);
    if (rowBytes > 0x7FFFFFFF || pixels.stride < 0 || static_cast<std::uint64_t>(pixels.stride) < rowBytes) return std::nullopt;
    const std::uint64_t raw = (rowBytes + 1) * static_cast<std::uint64_t>(pixels.height);

    if (threads == 0) threads = std::clamp(processorCount(), 1u, mostThreads);
    const auto byRows = static_cast<std::uint64_t>(pixels.height);
    const auto bySize = std::max<std::uint64_t>(1, raw / bandMinimumBytes);
    // At least one row per band, and no more bands than threads. A 1224 x 1584 RGB picture has
    // 5,818,032 raw bytes, enough for 22 bands, so with 8 threads it gets 8.
    const int bandCount = static_cast<int>(std::min<std::uint64_t>({threads, byRows, bySize}));

    std::vector<Band> bands(static_cast<std::size_t>(bandCount));
    for (int i = 0; i < bandCount; ++i) {
        // A band's end uses the same formula as the next band's start, so no row is missed or
        // taken twice: 10 rows in 3 bands start at 0, 3 and 6. The product is made in 64 bits to
        // avoid overflow.
        const int first = static_cast<int>(static_cast<std::int64_t>(pixels.height) * i / bandCount);
        const int next = static_cast<int>(static_cast<std::int64_t>(pixels.height) * (i + 1) / bandCount);
        bands[static_cast<std::size_t>(i)].firstRow = first;
        bands[static_cast<std::size_t>(i)].rows = next - first;
    }
    // The file's fixed parts count from the start, so the running total never exceeds the file.
    const std::uint64_t fixed = 8 + 25 + 12 + 2 + 4 + 12ull * static_cast<std::uint64_t>(bandCount);
    // Counted in advance are the signature (8), IHDR (25), IEND (12), zlib header (2), checksum
    // (4) and 12 bytes of framing per IDAT. An ICC chunk is not included.
    Shared shared{pixels, enough, {fixed}};

    // Bands no helper thread takes are compressed by this one.
    parallelFor(bands.size(), static_cast<unsigned>(bandCount),
                [&](std::size_t i) { compressBand(bands[i], i + 1 == bands.size(), shared); });

    // Checked before the stop flag, since a failed band sets that as well.
    for (const Band& band : bands) {
        if (band.failed) return std::nullopt;
    }
    if (shared.stop.load()) return Encoding{{}, shared.total.load(), true};

    std::uint32_t adler = bands[0].adler;
    // Must go in row order, with the length of the filtered bytes rather than the compressed ones.
    for (std::size_t i = 1; i < bands.size(); ++i) adler = adler32Combine(adler, bands[i].adler, bands[i].rawLength);

    std::string file = "\x89PNG\r\n\x1a\n";
    std::string header;
    appendBE32(header, static_cast<std::uint32_t>(pixels.width));
    appendBE32(header, static_cast<std::uint32_t>(pixels.height));
    header += static_cast<char>(8);                              // bit depth
    header += static_cast<char>(pixels.channels == 4 ? 6 : 2);   // RGBA or RGB
    header.append(3, '\0');                                      // deflate, adaptive filters, no interlace
    appendChunk(file, "IHDR", header);
    if (!iccProfile.empty()) {
        // If the profile cannot be deflated, the picture is still written, just without it.
        if (const auto deflated = zlibCompressed(iccProfile)) {
            // The length is given because the literal contains zero bytes, where a plain
            // conversion to string would stop.
            std::string body("ICC profile\0\0", 13);  // name, terminator, compression method 0
            body += *deflated;
            appendChunk(file, "iCCP", body);
        }
    }
    for (std::size_t i = 0; i < bands.size(); ++i) {
        std::string data;
        // Decoders join the IDAT bodies before inflating, so the zlib header belongs in the first
        // chunk only and the checksum in the last.
        if (i == 0) data = "\x78\x9C";  // zlib header: deflate, 32 KiB window, default level
        data += bands[i].compressed;
        if (i + 1 == bands.size()) appendBE32(data, adler);
        appendChunk(file, "IDAT", data);
    }
    appendChunk(file, "IEND", "");
    const std::uint64_t size = file.size();
    return Encoding{std::move(file), size, false};
}

} // namespace vantora


/*
 * Turns received bytes into an image object in two stages: inspect reads the header and walks the
 * chunks cheaply, then a decoder must accept the whole picture at that size. make does both on the
 * calling thread, while load hands the second to a worker. The accepted bytes sit behind a shared
 * pointer, so copies of an image share them, and dataURL encodes those same bytes.
 */
#include "devices/SimulatorCapturedImage.hpp"

#include "model/PNGData.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "model/StrictBase64.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <cstdint>
#include <cstring>

namespace vantora {

namespace {

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian32(std::string_view data, std::size_t at) {
    const auto* b = reinterpret_cast<const unsigned char*>(data.data() + at);
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | std::uint32_t(b[3]);
}

} // namespace

std::optional<SimulatorCapturedImage::Header> SimulatorCapturedImage::inspect(std::string_view data) {
    if (data.empty() || data.size() > maxBytes) return std::nullopt;
    // 33 bytes are the least that can hold the signature (8) and the header chunk: length 4, type
    // 4, data 13, checksum 4. The fixed reads below depend on it.
    if (data.size() < 8 + 25 || std::memcmp(data.data(), pngSignature, 8) != 0) return std::nullopt;
    // The first chunk is the 13-byte header.
    if (bigEndian32(data, 8) != 13 || data.substr(12, 4) != "IHDR") return std::nullopt;
    const std::uint32_t width = bigEndian32(data, 16);
    const std::uint32_t height = bigEndian32(data, 20);
    if (width < 1 || height < 1 || width > std::uint32_t(maxSide) || height > std::uint32_t(maxSide)) return std::nullopt;
    // Both sides can be within their limit and the product still too large: 16384 × 16384 is
    // 268,435,456 pixels, while 8000 × 4000 is exactly 32,000,000 and passes.
    if (static_cast<long long>(width) * height > maxPixels) return std::nullopt;
    // One image: an animated PNG (an "acTL" chunk before the picture data) holds several.
    for (std::size_t at = 8; at + 8 <= data.size();) {
        const std::uint32_t length = bigEndian32(data, at);
        const std::string_view type = data.substr(at + 4, 4);
        if (type == "acTL") return std::nullopt;
        if (type == "IDAT" || type == "IEND") break;
        if (length > data.size()) return std::nullopt;
        // Length, type and checksum take 12 bytes besides the data, so the header chunk moves the
        // position from 8 to 8 + 12 + 13 = 33.
        at += 12 + std::size_t(length);
    }
    return Header{static_cast<int>(width), static_cast<int>(height)};
}

bool SimulatorCapturedImage::decodes(std::string_view data, Header header) {
    // The decoder blanks the rows that data ending early leaves out; those are refused first.
    if (!pngDataIsWhole(data, static_cast<std::uint32_t>(header.width), static_cast<std::uint32_t>(header.height))) {
        return false;
    }
    GError* error = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
    if (!loader) {
        g_clear_error(&error);
        return false;
    }
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(data.data()), data.size(), &error);
    // The loader must be closed before it is released, even after a failed write; `error` is then
    // already set and must not be passed again.
    ok = gdk_pixbuf_loader_close(loader, ok ? &error : nullptr) && ok;
    g_clear_error(&error);
    GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    ok = pixbuf && gdk_pixbuf_get_width(pixbuf) == header.width && gdk_pixbuf_get_height(pixbuf) == header.height;
    g_object_unref(loader);
    return ok;
}

SimulatorCapturedImage SimulatorCapturedImage::make(std::string data, const Decoder& decoder) {
    const auto header = inspect(data);
    if (!header || !decoder(data, *header)) throw SimulatorCaptureFailure(refusal);
    return SimulatorCapturedImage(std::make_shared<const std::string>(std::move(data)), *header);
}

Task<SimulatorCapturedImage> SimulatorCapturedImage::load(std::string data, Decoder decoder) {
    const auto header = inspect(data);
    if (!header) throw SimulatorCaptureFailure(refusal);
    // The worker and the finished image share this one string, so it outlives the decoding without
    // being copied.
    auto shared = std::make_shared<const std::string>(std::move(data));
    auto work = runOnWorker([shared, header = *header, decoder = std::move(decoder)] { return decoder(*shared, header); });
    const bool accepted = co_await std::move(work);
    if (!accepted) throw SimulatorCaptureFailure(refusal);
    co_return SimulatorCapturedImage(shared, *header);
}

std::string SimulatorCapturedImage::dataURL() const {
    // Encoded straight into its final string: a picture of several megabytes is neither encoded
    // into a buffer of its own and copied after the prefix nor grown on the way.
    return StrictBase64::encode(*data_, "data:image/png;base64,");
}

} // namespace vantora

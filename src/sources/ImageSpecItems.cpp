/*
 * Turns picture files, encoded bytes and raw pixels into the JSON items that describe images of a
 * frame. A file is read whole, gets its MIME type from its name and goes through the same path as
 * bytes from elsewhere: a small trial decode, then the optimiser, then a data URL. Raw texture
 * pixels take a separate path that ends in PNG bytes, which the caller wraps itself. Failures come
 * back as an empty optional, and the functions share no state.
 */
#include "sources/ImageSpecItems.hpp"

#include "platform/Log.hpp"
#include "sources/DataURL.hpp"
#include "sources/ImageDecoder.hpp"
#include "sources/ImageOptimizer.hpp"
#include "sources/PNGWriter.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace vantora::ImageSpecItems {

namespace {

// Looks at the file name alone, so a dot in a directory does not count. A leading dot is no
// extension: ".png" gives an empty string, as does "photo.", while "a.tar.GZ" gives "gz".
std::string lowerExtension(std::string_view path) {
    const std::string name = std::filesystem::path(std::string(path)).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    for (char& c : ext) c = static_cast<char>(g_ascii_tolower(c));
    return ext;
}

// Gives the whole file or nothing. Directories and other non-regular files are refused before they
// are opened, and the size is checked before the buffer is allocated.
std::optional<std::string> readCapped(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
    const auto size = std::filesystem::file_size(path, error);
    if (error || size > maximumFileSize) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes(static_cast<std::size_t>(size), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(size));
    // A file that shrank after its size was taken gives a short read and is refused, so no
    // zero-filled tail gets through.
    if (in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
    return bytes;
}

} // namespace

std::string mimeType(std::string_view path) {
    const std::string ext = lowerExtension(path);
    if (ext == "png") return "image/png";
    if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
    if (ext == "gif") return "image/gif";
    if (ext == "svg") return "image/svg+xml";
    if (ext == "webp") return "image/webp";
    return "application/octet-stream";
}

bool isPDF(std::string_view path) { return lowerExtension(path) == "pdf"; }

// PDF is tested first because its MIME type does not start with "image/". The guess gets no file
// data, so the file need not exist or be readable.
bool isImageOrPDF(std::string_view path) {
    if (isPDF(path)) return true;
    const std::string name(path);
    gboolean uncertain = FALSE;
    gchar* type = g_content_type_guess(name.c_str(), nullptr, 0, &uncertain);
    gchar* mime = type ? g_content_type_get_mime_type(type) : nullptr;
    const bool image = mime && g_str_has_prefix(mime, "image/");
    g_free(mime);
    g_free(type);
    return image;
}

std::string baseName(std::string_view path) {
    return std::filesystem::path(std::string(path)).stem().string();
}

std::optional<JSONObject> fromBytes(std::string_view bytes, std::string_view mime, std::string name) {
    // Decoding proves the bytes are one whole picture within the size limit; a small copy
    // suffices (JPEG then decodes at a reduced scale).
    auto outcome = ImageDecoder::decode(bytes, [](PixelSize shown) -> std::optional<PixelSize> {
        // 1024 × 512 is decoded at 256 × 128. A 3000 × 10 strip would get a height of 0 after
        // truncation, hence the lower bound of 1.
        const int longest = std::max(shown.width, shown.height);
        if (longest <= 256) return shown;
        const double factor = 256.0 / longest;
        return PixelSize{std::max(1, static_cast<int>(shown.width * factor)),
                         std::max(1, static_cast<int>(shown.height * factor))};
    });
    if (!outcome) {
        Log::frame().info("picture skipped: it does not decode, holds several images or is too large");
        return std::nullopt;
    }
    // The given MIME type goes with the original bytes alone; optimised bytes bring their own
    // type, which may differ from it.
    std::string dataURL;
    if (auto optimized = ImageOptimizer::optimize(bytes, mime, ImageOptimizer::Use::frameImage)) {
        dataURL = DataURL::make(optimized->mime, optimized->data);
    } else {
        dataURL = DataURL::make(mime, bytes);
    }
    // The size comes from the decode outcome, not from the optimiser's result, so an item keeps
    // its natural size even when its embedded picture was downscaled.
    return JSONObject{
        {"name", JSONValue(std::move(name))},
        {"dataURL", JSONValue(std::move(dataURL))},
        {"natW", JSONValue(std::max(1, outcome.shownSize.width))},
        {"natH", JSONValue(std::max(1, outcome.shownSize.height))},
    };
}

std::optional<JSONObject> fromFile(const std::string& path) {
    auto bytes = readCapped(path);
    if (!bytes) return std::nullopt;
    return fromBytes(*bytes, mimeType(path), baseName(path));
}

std::optional<std::string> pngFromDownload(const DownloadedPixels& pixels) {
    // The buffer must hold height full strides, row padding included, because the loop below reads
    // without further checks.
    if (pixels.width < 1 || pixels.height < 1 || pixels.stride < pixels.width * 4 ||
        pixels.bytes.size() < static_cast<std::size_t>(pixels.stride) * static_cast<std::size_t>(pixels.height)) {
        return std::nullopt;
    }
    std::string rgba(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 4, '\0');
    bool opaque = true;
    for (int y = 0; y < pixels.height; ++y) {
        const auto* in = reinterpret_cast<const std::uint8_t*>(pixels.bytes.data()) + static_cast<std::size_t>(y) * pixels.stride;
        auto* out = reinterpret_cast<std::uint8_t*>(rgba.data()) + static_cast<std::size_t>(y) * pixels.width * 4;
        for (int x = 0; x < pixels.width; ++x, in += 4, out += 4) {
            const unsigned a = in[3];
            opaque = opaque && a == 255;
            // Alpha 255 needs no division and alpha 0 would divide by zero, so both just swap B
            // and R.
            if (a == 255 || a == 0) {
                out[0] = in[2];
                out[1] = in[1];
                out[2] = in[0];
            } else {
                // Undoes the premultiplication, rounding to nearest: colour 64 at alpha 128 gives
                // (64 × 255 + 64) / 128 = 128. The cap at 255 covers a colour byte larger than its
                // alpha.
                out[0] = static_cast<std::uint8_t>(std::min(255u, (in[2] * 255u + a / 2) / a));
                out[1] = static_cast<std::uint8_t>(std::min(255u, (in[1] * 255u + a / 2) / a));
                out[2] = static_cast<std::uint8_t>(std::min(255u, (in[0] * 255u + a / 2) / a));
            }
            out[3] = static_cast<std::uint8_t>(a);
        }
    }
    if (opaque) {
        // No alpha channel for an opaque picture: smaller, and the optimiser may choose JPEG.
        std::string rgb(static_cast<std::size_t>(pixels.width) * static_cast<std::size_t>(pixels.height) * 3, '\0');
        for (std::size_t i = 0, j = 0; i < rgba.size(); i += 4, j += 3) {
            rgb[j] = rgba[i];
            rgb[j + 1] = rgba[i + 1];
            rgb[j + 2] = rgba[i + 2];
        }
        auto encoded = PNGWriter::encode({reinterpret_cast<const std::uint8_t*>(rgb.data()), pixels.width, pixels.height,
                                          pixels.width * 3, 3});
        if (!encoded || encoded->bytes.empty()) return std::nullopt;
        // The bytes are a member of the encoding, so returning them without the move would copy
        // the whole PNG.
        return std::move(encoded->bytes);
    }
    auto encoded = PNGWriter::encode({reinterpret_cast<const std::uint8_t*>(rgba.data()), pixels.width, pixels.height,
                                      pixels.width * 4, 4});
    if (!encoded || encoded->bytes.empty()) return std::nullopt;
    return std::move(encoded->bytes);
}

// Files that fail are skipped, so the result can be shorter than paths and its indexes need not
// match.
std::vector<JSONObject> fromFiles(const std::vector<std::string>& paths) {
    std::vector<JSONObject> items;
    for (const auto& path : paths) {
        if (auto item = fromFile(path)) items.push_back(std::move(*item));
    }
    return items;
}

} // namespace vantora::ImageSpecItems

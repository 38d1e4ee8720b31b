#pragma once
// Image items of add-frame specs, made from files, from bytes of a known type and from pasted
// PNG data: {"name", "dataURL", "natW", "natH"}. The bytes are decoded first (a file that does
// not decode, is cut short, holds several images or claims more than 100 megapixels yields no
// item) and then handed to the ImageOptimizer, whose smaller bytes are kept when it gives any.
// The natural size is that of the picture as read. No GTK here; any thread may call these (the
// canvas and the image tab run them on a worker).

#include "model/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantora::ImageSpecItems {

// Files larger than this are not read.
inline constexpr std::uintmax_t maximumFileSize = 256ull * 1024 * 1024;

// The MIME type by the path's extension (compared lower-cased): png, jpg/jpeg, gif, svg, webp;
// anything else "application/octet-stream".
std::string mimeType(std::string_view path);
// Whether the path's extension is "pdf" in any case.
bool isPDF(std::string_view path);
// Whether a file path names a picture or a PDF by its name (its guessed content type).
bool isImageOrPDF(std::string_view path);
// The file name without directory and extension.
std::string baseName(std::string_view path);

// An item from picture bytes of the given MIME type; nothing when they do not decode.
std::optional<JSONObject> fromBytes(std::string_view bytes, std::string_view mime, std::string name);
// An item from a file: its bytes, its extension's MIME type and its base name.
std::optional<JSONObject> fromFile(const std::string& path);
// Pixels as GDK hands a texture over (B, G, R, A bytes, alpha premultiplied, `stride` bytes
// per row) encoded as PNG; nothing for a size that does not fit the buffer. Slow for large
// pictures: run it on a worker.
struct DownloadedPixels {
    std::string bytes;
    int width = 0;
    int height = 0;
    int stride = 0;
};
std::optional<std::string> pngFromDownload(const DownloadedPixels& pixels);

// Items of the files that yield one, in order.
std::vector<JSONObject> fromFiles(const std::vector<std::string>& paths);

} // namespace vantora::ImageSpecItems

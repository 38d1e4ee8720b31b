/*
 * Turns a base64 image address into a GDK texture no larger than its place on screen calls for.
 * decodeDataURL reads the header for the orientation, then feeds the bytes to a pixbuf loader;
 * while the loader runs, it calls sizePrepared, which picks the level through fittedPixels and
 * levelDivisor. The two share a Request on decodeDataURL's stack. When the loader gives no
 * texture, the same bytes go to GTK's own texture reader at full size.
 */
#include "frames/PictureDecoding.hpp"

#include "frames/FramePictureView.hpp"
#include "model/DataURL.hpp"
#include "model/ImageHeader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <string>

namespace vantora::PictureDecoding {

namespace {

// Rounds up, so a level never loses its last partial pixel: 1500 / 8 = 187.5 becomes 188.
int scaled(double length, int divisor) { return static_cast<int>(std::ceil(length / divisor)); }

struct Request {
    Size logical;
    Size pageOnScreen;
    bool swapsAxes = false;  // the picture is shown turned a quarter (EXIF orientation 5 to 8)
    Size natural;            // as shown
};

// The loader tells the stored size; the level is chosen for the picture as shown.
void sizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto* request = static_cast<Request*>(data);
    request->natural = request->swapsAxes ? Size{static_cast<double>(height), static_cast<double>(width)}
                                          : Size{static_cast<double>(width), static_cast<double>(height)};
    // The divisor comes from the upright size, but the loader must be given stored axes, so the
    // same divisor is applied to the unswapped width and height.
    const int divisor = levelDivisor(request->natural, fittedPixels(request->natural, request->logical, request->pageOnScreen));
    if (divisor > 1) gdk_pixbuf_loader_set_size(loader, scaled(width, divisor), scaled(height, divisor));
}

} // namespace

// Tries the coarsest level first and takes the first that passes. For 2000 × 1500 needing 300 ×
// 225, 8 gives 250 × 188 (too small) and 4 gives 500 × 375, so 4. A 400 × 300 picture stays at 1
// even for a tiny need, as half of it is under smallestLevel.
int levelDivisor(Size natural, Size needed) {
    // Written as a negated test so that NaN also ends at the full picture.
    if (!(natural.width > 0 && natural.height > 0 && needed.width > 0 && needed.height > 0)) return 1;
    for (int divisor : {8, 4, 2}) {
        const int w = scaled(natural.width, divisor), h = scaled(natural.height, divisor);
        if (std::max(w, h) >= smallestLevel && w >= needed.width && h >= needed.height) return divisor;
    }
    return 1;
}

Size levelSize(Size natural, Size needed) {
    const int divisor = levelDivisor(natural, needed);
    return {static_cast<double>(scaled(natural.width, divisor)), static_cast<double>(scaled(natural.height, divisor))};
}

Size fittedPixels(Size natural, Size logical, Size pageOnScreen) {
    // The empty size returned here makes levelDivisor answer 1.
    if (!(logical.width > 0 && logical.height > 0 && pageOnScreen.width > 0 && pageOnScreen.height > 0)) return {};
    const Rect fit = FramePictureView::fittedRect(natural, logical);
    return {std::ceil(fit.width * pageOnScreen.width / logical.width), std::ceil(fit.height * pageOnScreen.height / logical.height)};
}

Decoded decodeDataURL(std::string_view dataURL, Size logical, Size pageOnScreen) {
    std::optional<DataURL> parsed = DataURL::parseImage(dataURL);
    if (!parsed || parsed->bytes.empty()) return {};
    std::optional<std::string> bytes = std::move(parsed->bytes);

    // Photos from cameras and phones are often stored turned, with the EXIF orientation saying
    // how to show them (as the image page does).
    const ImageHeader header = ImageHeader::read(*bytes);
    Decoded decoded;
    Request request{logical, pageOnScreen, header.swapsAxes(), {}};
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    g_signal_connect(loader, "size-prepared", G_CALLBACK(sizePrepared), &request);
    const bool read = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr);
    // Closed even after a failed write, since a loader must be closed before its last reference
    // goes.
    const bool closed = gdk_pixbuf_loader_close(loader, nullptr);
    if (read && closed) {
        // The pixbuf belongs to the loader, so the texture is made before the loader is released.
        if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
            if (header.orientation != 1) {
                // The header's reading wins over a loader's own, so the level chosen above holds.
                gdk_pixbuf_remove_option(pixbuf, "orientation");
                // Setting an option that already exists is ignored, hence the removal first.
                gdk_pixbuf_set_option(pixbuf, "orientation", std::to_string(header.orientation).c_str());
                if (GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(pixbuf)) {
                    decoded.texture = gdk_texture_new_for_pixbuf(upright);
                    g_object_unref(upright);
                }
            } else {
                decoded.texture = gdk_texture_new_for_pixbuf(pixbuf);
            }
            // The full upright size, not the size of the reduced texture.
            if (decoded.texture) decoded.natural = request.natural;
        }
    }
    g_object_unref(loader);
    if (decoded.texture) return decoded;

    // What the picture loaders cannot read, GTK's own may (at full size).
    auto* owned = new std::string(std::move(*bytes));
    // The bytes point into the heap-held string, which the free function deletes once the last
    // GBytes reference is dropped.
    GBytes* data = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer text) { delete static_cast<std::string*>(text); }, owned);
    decoded.texture = gdk_texture_new_from_bytes(data, nullptr);
    g_bytes_unref(data);
    if (decoded.texture)
        decoded.natural = {static_cast<double>(gdk_texture_get_width(decoded.texture)),
                           static_cast<double>(gdk_texture_get_height(decoded.texture))};
    return decoded;
}

} // namespace vantora::PictureDecoding

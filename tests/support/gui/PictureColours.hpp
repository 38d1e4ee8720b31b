#pragma once
// What a picture (a PNG data address) holds, measured by its pixels: its size, how much of it is
// opaque, and which colour covers most of it apart from the page's white.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <array>
#include <cmath>
#include <map>
#include <string>

namespace vantora::test {

struct PictureColours {
    int width = 0;
    int height = 0;
    double opaque = 0;        // share of pixels with full alpha
    double white = 0;         // share of opaque pixels that are near white
    std::array<int, 3> dominant{-1, -1, -1};  // the most common colour that is not near white
    double dominantShare = 0;  // its share of all pixels
    std::map<std::array<int, 3>, int> counts;  // opaque pixels by colour
    int total = 0;
    // The share of all pixels within `tolerance` of `colour` in every channel.
    double shareNear(std::array<int, 3> colour, int tolerance = 40) const {
        if (total == 0) return 0;
        int near = 0;
        for (const auto& [c, n] : counts) {
            if (std::abs(c[0] - colour[0]) <= tolerance && std::abs(c[1] - colour[1]) <= tolerance &&
                std::abs(c[2] - colour[2]) <= tolerance) {
                near += n;
            }
        }
        return static_cast<double>(near) / total;
    }
};

// Measures a PNG data address; width 0 when it does not decode.
inline PictureColours measurePicture(const std::string& dataURL) {
    PictureColours out;
    const std::string prefix = "data:image/png;base64,";
    if (dataURL.rfind(prefix, 0) != 0) return out;
    gsize length = 0;
    guchar* bytes = g_base64_decode(dataURL.c_str() + prefix.size(), &length);
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (!pixbuf) return out;
    out.width = gdk_pixbuf_get_width(pixbuf);
    out.height = gdk_pixbuf_get_height(pixbuf);
    const int channels = gdk_pixbuf_get_n_channels(pixbuf);
    const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    const guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    int opaque = 0, white = 0;
    // Colours are counted in steps of 8 per channel, so anti-aliased edges do not split a colour.
    std::map<std::array<int, 3>, int> binned;
    for (int y = 0; y < out.height; ++y) {
        for (int x = 0; x < out.width; ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            const int a = alpha ? p[3] : 255;
            ++out.total;
            if (a != 255) continue;
            ++opaque;
            const std::array<int, 3> c{p[0], p[1], p[2]};
            ++out.counts[c];
            if (c[0] > 230 && c[1] > 230 && c[2] > 230) {
                ++white;
                continue;
            }
            ++binned[{c[0] / 8, c[1] / 8, c[2] / 8}];
        }
    }
    g_object_unref(pixbuf);
    out.opaque = out.total ? static_cast<double>(opaque) / out.total : 0;
    out.white = opaque ? static_cast<double>(white) / opaque : 0;
    int best = 0;
    for (const auto& [bin, n] : binned) {
        if (n > best) {
            best = n;
            out.dominant = {bin[0] * 8 + 4, bin[1] * 8 + 4, bin[2] * 8 + 4};
        }
    }
    out.dominantShare = out.total ? static_cast<double>(best) / out.total : 0;
    return out;
}

} // namespace vantora::test

#include "platform/ui/ReducedDrawing.hpp"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace vantora {

namespace {

// Premultiplied ARGB32 pixels (cairo's layout, and GDK's default memory format) in a buffer kept
// from one reduction to the next: a page's worth of fresh memory costs more in page faults than
// the reduction itself.
struct Scratch {
    std::vector<std::uint32_t> pixels;
    int width = 0;
    int height = 0;
    int stride = 0;  // in pixels

    std::uint32_t* row(int y) { return pixels.data() + std::size_t(y) * stride; }
    cairo_surface_t* surface() {
        return cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32,
                                                   width, height, stride * 4);
    }
};

// Halves the image in place along the axes asked: each channel of an output pixel is the mean
// (rounded) of the 2 or 4 source pixels it covers, an odd last column or row is left out. Row y
// and pixel x are written after everything they overwrite has been read (2y ≥ y, 2x ≥ x).
void halve(Scratch& image, bool inX, bool inY) {
    const int fx = inX ? 2 : 1, fy = inY ? 2 : 1;
    const int width = image.width / fx, height = image.height / fy;
    const int shift = (fx * fy == 4) ? 2 : 1;
    const std::uint32_t round = (1u << shift) >> 1;
    const std::uint32_t bias = round | round << 16;
    for (int y = 0; y < height; ++y) {
        const std::uint32_t* a = image.row(y * fy);
        const std::uint32_t* b = image.row(y * fy + fy - 1);
        std::uint32_t* out = image.row(y);
        for (int x = 0; x < width; ++x) {
            const int sx = x * fx;
            // Two channels at a time in the spare bits of a 32-bit word (4 × 255 fits in 10 bits).
            std::uint32_t rb = (a[sx] & 0x00ff00ffu) + (b[sx + fx - 1] & 0x00ff00ffu);
            std::uint32_t ag = ((a[sx] >> 8) & 0x00ff00ffu) + ((b[sx + fx - 1] >> 8) & 0x00ff00ffu);
            if (shift == 2) {
                rb += (a[sx + 1] & 0x00ff00ffu) + (b[sx] & 0x00ff00ffu);
                ag += ((a[sx + 1] >> 8) & 0x00ff00ffu) + ((b[sx] >> 8) & 0x00ff00ffu);
            }
            out[x] = (((rb + bias) >> shift) & 0x00ff00ffu) | (((ag + bias) >> shift) & 0x00ff00ffu) << 8;
        }
    }
    image.width = width;
    image.height = height;
}

// Paints `source` (its point `origin` at the corner) over all of `target` through a scale, with
// the filter and edge asked.
bool paintScaled(cairo_surface_t* target, cairo_surface_t* source, graphene_point_t origin, double scaleX, double scaleY,
                 cairo_filter_t filter, cairo_extend_t extend) {
    cairo_t* cr = cairo_create(target);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_scale(cr, scaleX, scaleY);
    cairo_set_source_surface(cr, source, -origin.x, -origin.y);
    cairo_pattern_set_filter(cairo_get_source(cr), filter);
    cairo_pattern_set_extend(cairo_get_source(cr), extend);
    cairo_paint(cr);
    const bool drawn = cairo_status(cr) == CAIRO_STATUS_SUCCESS;
    cairo_destroy(cr);
    cairo_surface_flush(target);
    return drawn && cairo_surface_status(target) == CAIRO_STATUS_SUCCESS;
}

} // namespace

GdkTexture* reduceCairoDrawing(GskRenderNode* node, int width, int height) {
    if (!node || gsk_render_node_get_node_type(node) != GSK_CAIRO_NODE || width < 1 || height < 1) return nullptr;
    cairo_surface_t* drawing = gsk_cairo_node_get_surface(node);
    graphene_rect_t bounds;
    gsk_render_node_get_bounds(node, &bounds);
    const int fullWidth = static_cast<int>(std::ceil(bounds.size.width));
    const int fullHeight = static_cast<int>(std::ceil(bounds.size.height));
    if (!drawing || width > fullWidth || height > fullHeight) return nullptr;

    // The first halving is the replay itself: the drawing painted at half its size through a
    // bilinear filter, which at exactly one half averages each 2 × 2 block.
    const bool firstX = fullWidth / 2 >= width, firstY = fullHeight / 2 >= height;
    thread_local Scratch scratch;
    scratch.width = firstX ? fullWidth / 2 : fullWidth;
    scratch.height = firstY ? fullHeight / 2 : fullHeight;
    scratch.stride = scratch.width;
    const std::size_t needed = std::size_t(scratch.stride) * scratch.height;
    if (scratch.pixels.size() < needed) scratch.pixels.resize(needed);
    {
        cairo_surface_t* target = scratch.surface();
        const bool drawn = paintScaled(target, drawing, bounds.origin, firstX ? 0.5 : 1, firstY ? 0.5 : 1,
                                       CAIRO_FILTER_BILINEAR, CAIRO_EXTEND_NONE);
        cairo_surface_destroy(target);
        if (!drawn) return nullptr;
    }
    for (;;) {
        const bool inX = scratch.width / 2 >= width, inY = scratch.height / 2 >= height;
        if (!inX && !inY) break;
        halve(scratch, inX, inY);
    }
    // The last step, at most 2 × in each direction, to exactly the size asked.
    cairo_surface_t* exact = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_surface_t* source = scratch.surface();
    // Edges padded, not faded into nothing.
    const bool drawn = paintScaled(exact, source, {0, 0}, double(width) / scratch.width, double(height) / scratch.height,
                                   CAIRO_FILTER_GOOD, CAIRO_EXTEND_PAD);
    cairo_surface_destroy(source);
    if (!drawn) {
        cairo_surface_destroy(exact);
        return nullptr;
    }
    const int stride = cairo_image_surface_get_stride(exact);
    // The bytes stay the surface's; the texture releases it with them.
    GBytes* bytes = g_bytes_new_with_free_func(cairo_image_surface_get_data(exact), std::size_t(stride) * height,
                                               [](gpointer surface) { cairo_surface_destroy(static_cast<cairo_surface_t*>(surface)); },
                                               exact);
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_DEFAULT, bytes, stride);
    g_bytes_unref(bytes);
    return texture;
}

} // namespace vantora

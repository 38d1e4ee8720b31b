// Reducing a cairo drawing to the size it is shown at: every shown pixel is the mean of the
// source pixels it covers, the texture has exactly the size asked, and anything that is not a
// cairo drawing, or a size above the drawing's own, is left to GTK.
#include "platform/ui/ReducedDrawing.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vantora {
namespace {

GskRenderNode* cairoDrawing(int width, int height, const std::function<void(cairo_t*)>& draw) {
    GtkSnapshot* snapshot = gtk_snapshot_new();
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, float(width), float(height));
    cairo_t* cr = gtk_snapshot_append_cairo(snapshot, &bounds);
    draw(cr);
    cairo_destroy(cr);
    return gtk_snapshot_free_to_node(snapshot);
}

struct Rgba {
    int r, g, b, a;
};

// The texture's pixels, premultiplied BGRA as GDK hands them by default.
std::vector<Rgba> pixelsOf(GdkTexture* texture) {
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    gdk_texture_download(texture, bytes.data(), std::size_t(width) * 4);
    std::vector<Rgba> pixels;
    for (std::size_t i = 0; i < bytes.size(); i += 4) pixels.push_back({bytes[i + 2], bytes[i + 1], bytes[i], bytes[i + 3]});
    return pixels;
}

TEST(ReducedDrawing, EveryShownPixelIsTheMeanOfWhatItCovers) {
    VANTORA_REQUIRE_DISPLAY();
    // One-pixel black and white stripes, 1280 × 800: a filter that samples instead of averaging
    // shows black or white, never the grey the eye sees at a tenth.
    GskRenderNode* stripes = cairoDrawing(1280, 800, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 1, 1);
        cairo_paint(cr);
        cairo_set_source_rgb(cr, 0, 0, 0);
        for (int x = 0; x < 1280; x += 2) cairo_rectangle(cr, x, 0, 1, 800);
        cairo_fill(cr);
    });
    struct Case {
        int width, height;
    } cases[] = {{640, 400}, {160, 100}, {128, 80}, {130, 81}, {97, 800}, {1280, 33}};
    for (const Case& c : cases) {
        GdkTexture* texture = reduceCairoDrawing(stripes, c.width, c.height);
        ASSERT_NE(texture, nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(gdk_texture_get_width(texture), c.width);
        EXPECT_EQ(gdk_texture_get_height(texture), c.height);
        const std::vector<Rgba> pixels = pixelsOf(texture);
        // Reduced across the stripes the picture is an even grey; along them (1280 wide) it keeps them.
        const bool across = c.width < 1280;
        int off = 0;
        for (const Rgba& p : pixels) {
            const bool grey = p.r >= 120 && p.r <= 135 && p.g == p.r && p.b == p.r && p.a == 255;
            const bool stripe = (p.r == 0 || p.r == 255) && p.a == 255;
            off += across ? !grey : !stripe;
        }
        EXPECT_EQ(off, 0) << c.width << "x" << c.height;
        g_object_unref(texture);
    }
    gsk_render_node_unref(stripes);
}

TEST(ReducedDrawing, KeepsWhereThingsAreAndTheirTransparency) {
    VANTORA_REQUIRE_DISPLAY();
    // Red on the left half, blue half-transparent on the right, of 400 × 200, to 50 × 25.
    GskRenderNode* halves = cairoDrawing(400, 200, [](cairo_t* cr) {
        cairo_set_source_rgb(cr, 1, 0, 0);
        cairo_rectangle(cr, 0, 0, 200, 200);
        cairo_fill(cr);
        cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
        cairo_rectangle(cr, 200, 0, 200, 200);
        cairo_fill(cr);
    });
    GdkTexture* texture = reduceCairoDrawing(halves, 50, 25);
    ASSERT_NE(texture, nullptr);
    const std::vector<Rgba> pixels = pixelsOf(texture);
    for (int y : {0, 12, 24}) {
        const Rgba left = pixels[y * 50 + 0], inner = pixels[y * 50 + 23], right = pixels[y * 50 + 49];
        EXPECT_TRUE(left.r == 255 && left.b == 0 && left.a == 255) << y;
        EXPECT_TRUE(inner.r == 255 && inner.b == 0 && inner.a == 255) << y;
        EXPECT_TRUE(right.r == 0 && right.b >= 126 && right.b <= 129 && right.a >= 126 && right.a <= 129) << y;
    }
    g_object_unref(texture);
    gsk_render_node_unref(halves);
}

TEST(ReducedDrawing, LeavesWhatItCannotReduceToGtk) {
    VANTORA_REQUIRE_DISPLAY();
    GskRenderNode* drawing = cairoDrawing(200, 100, [](cairo_t* cr) { cairo_paint(cr); });
    const GdkRGBA red{1, 0, 0, 1};
    const graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, 200, 100);
    GskRenderNode* colour = gsk_color_node_new(&red, &bounds);
    struct Case {
        GskRenderNode* node;
        int width, height;
        const char* what;
    } cases[] = {
        {colour, 50, 25, "not a cairo node"}, {nullptr, 50, 25, "no node"},     {drawing, 201, 50, "wider than drawn"},
        {drawing, 50, 101, "taller than drawn"}, {drawing, 0, 25, "no width"}, {drawing, 50, -1, "no height"},
    };
    for (const Case& c : cases) EXPECT_EQ(reduceCairoDrawing(c.node, c.width, c.height), nullptr) << c.what;
    GdkTexture* same = reduceCairoDrawing(drawing, 200, 100);
    ASSERT_NE(same, nullptr) << "its own size is a copy";
    g_object_unref(same);
    gsk_render_node_unref(colour);
    gsk_render_node_unref(drawing);
}

} // namespace
} // namespace vantora

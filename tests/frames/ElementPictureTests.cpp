// The element picture's geometry and encoding, without a web view: which snapshot pixels a
// picture takes and how large it is, and the PNG made from them.

#include "frames/ElementPicture.hpp"
#include "frames/PageMessages.hpp"
#include "support/gui/PictureColours.hpp"

#include <cairo.h>
#include <gtest/gtest.h>

#include <vector>

using namespace vantora;

TEST(ElementPicture, ThePlanTakesTheVisiblePartAtMostEightHundredBySixHundredAndScalesItTo480) {
    // The area and the viewport are in page units, the snapshot size in pixels. In the plan, the
    // source is in snapshot pixels and the width and height are those of the finished picture. No
    // plan means no picture.
    struct Case {
        const char* rule;
        Rect area;
        Size viewport;
        int snapshotWidth, snapshotHeight;
        std::optional<ElementPicture::Plan> plan;
    };
    // The enlargement is 480 / longer side, but at most 2: 300 × 60 grows by 1.6 to 480 × 96,
    // while 100 × 50 would need 4.8 and gets 2. Clipping comes first: x -50..350 and y 700..1000
    // leave 350 × 100, and 100 × 480 / 350 = 137.14 gives 137.
    const Case cases[] = {
        {"a 300 × 60 heading: longer side 480", {120, 130, 300, 60}, {1200, 800}, 1200, 800,
         ElementPicture::Plan{{120, 130, 300, 60}, 480, 96}},
        {"under 240 pixels: twice the size", {10, 20, 100, 50}, {1200, 800}, 1200, 800,
         ElementPicture::Plan{{10, 20, 100, 50}, 200, 100}},
        {"a 1000 × 1000 square: its top-left 800 × 600", {0, 0, 1000, 1000}, {1200, 1000}, 1200, 1000,
         ElementPicture::Plan{{0, 0, 800, 600}, 480, 360}},
        {"a snapshot at twice the page's size takes twice the pixels", {10, 20, 100, 50}, {600, 400}, 1200, 800,
         ElementPicture::Plan{{20, 40, 200, 100}, 200, 100}},
        {"clipped to the viewport", {-50, 700, 400, 300}, {1200, 800}, 1200, 800,
         ElementPicture::Plan{{0, 700, 350, 100}, 480, 137}},
        {"entirely off screen: nothing", {1300, 0, 100, 100}, {1200, 800}, 1200, 800, std::nullopt},
        {"above the viewport: nothing", {0, -200, 100, 100}, {1200, 800}, 1200, 800, std::nullopt},
        {"no size: nothing", {10, 10, 0, 40}, {1200, 800}, 1200, 800, std::nullopt},
        {"under a pixel: nothing", {10, 10, 0.6, 40}, {1200, 800}, 1200, 800, std::nullopt},
        {"no snapshot: nothing", {10, 10, 100, 40}, {1200, 800}, 0, 800, std::nullopt},
        {"no viewport: nothing", {10, 10, 100, 40}, {0, 800}, 1200, 800, std::nullopt},
        {"not a number: nothing", {std::nan(""), 10, 100, 40}, {1200, 800}, 1200, 800, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto plan = ElementPicture::plan(c.area, c.viewport, c.snapshotWidth, c.snapshotHeight);
        // This has to stop the test on a mismatch, since the lines below read both plans.
        ASSERT_EQ(plan.has_value(), c.plan.has_value()) << c.rule;
        if (!plan) continue;
        EXPECT_EQ(plan->width, c.plan->width) << c.rule;
        EXPECT_EQ(plan->height, c.plan->height) << c.rule;
        // The source is scaled by snapshot size / viewport size and may carry rounding, so it gets
        // a tolerance; the picture's size is whole pixels and must match exactly.
        EXPECT_NEAR(plan->source.x, c.plan->source.x, 1e-9) << c.rule;
        EXPECT_NEAR(plan->source.y, c.plan->source.y, 1e-9) << c.rule;
        EXPECT_NEAR(plan->source.width, c.plan->source.width, 1e-9) << c.rule;
        EXPECT_NEAR(plan->source.height, c.plan->source.height, 1e-9) << c.rule;
    }
}

TEST(ElementPicture, TheEncodedPictureHoldsTheCutOfTheSnapshot) {
    // A 400 × 300 snapshot: white with a red square at (100, 50) of 200 × 100 and a blue line
    // just outside it.
    const int width = 400, height = 300;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 1);
    // Reaches 4 pixels beyond the red square on each side, so a cut that is a little too large, or
    // scaling that reads past its edge, would bring in blue.
    cairo_rectangle(cr, 96, 46, 208, 108);
    cairo_fill(cr);
    // 200 / 255 is stored as the byte 200, the value looked for below.
    cairo_set_source_rgb(cr, 200 / 255.0, 0, 0);
    cairo_rectangle(cr, 100, 50, 200, 100);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Drawing must be flushed before the pixels are read directly.
    cairo_surface_flush(surface);

    const auto plan = ElementPicture::plan({100, 50, 200, 100}, {400, 300}, width, height);
    ASSERT_TRUE(plan);
    const auto picture = ElementPicture::encode(cairo_image_surface_get_data(surface), width, height,
                                                static_cast<std::size_t>(cairo_image_surface_get_stride(surface)), *plan);
    // The pixel data belongs to the surface, so it can go only after the encoding.
    cairo_surface_destroy(surface);
    ASSERT_TRUE(picture);
    EXPECT_TRUE(PageMessages::acceptsScreenshot(*picture));
    const test::PictureColours seen = test::measurePicture(*picture);
    // 200 × 100 is enlarged by the limit of 2.
    EXPECT_EQ(seen.width, 400);
    EXPECT_EQ(seen.height, 200);
    EXPECT_EQ(seen.opaque, 1);
    EXPECT_EQ(seen.shareNear({200, 0, 0}, 2), 1) << "only the square, edge to edge";

    // Pixels in a layout that is not cairo's, or none, give no picture.
    std::vector<unsigned char> bytes(static_cast<std::size_t>(width) * 4 * height, 0xff);
    // 1603 bytes a row is not a whole number of four-byte pixels.
    EXPECT_FALSE(ElementPicture::encode(bytes.data(), width, height, width * 4 + 3, *plan));
    // The row length is right this time, so only the missing pixels can be the reason.
    EXPECT_FALSE(ElementPicture::encode(nullptr, width, height, width * 4, *plan));
}

// The scaled child host's cached runs: during a run of scale changes it shows the child's last
// picture at the new scale and leaves the child alone; when the scale rests (on the platform
// clock) the live child comes back at the new scale.
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "platform/Task.hpp"
#include "platform/ui/ScaledChildHost.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <gtkmm/drawingarea.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace vantora {
namespace {

using namespace std::chrono_literals;

struct Rgb {
    double r, g, b;
};

// Draws one colour on the left half and another on the right.
Gtk::DrawingArea::SlotDraw halves(Rgb left, Rgb right) {
    return [left, right](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
        cr->set_source_rgb(left.r, left.g, left.b);
        cr->rectangle(0, 0, width / 2.0, height);
        cr->fill();
        cr->set_source_rgb(right.r, right.g, right.b);
        cr->rectangle(width / 2.0, 0, width / 2.0, height);
        cr->fill();
    };
}

// A 200 × 100 child, red on its left half and blue on its right, in a host at scale 0.5.
struct HostScene {
    HostScene() {
        child = Gtk::make_managed<Gtk::DrawingArea>();
        child->set_draw_func(halves({1, 0, 0}, {0, 0, 1}));
        host = Gtk::make_managed<ScaledChildHost>();
        host->setCachesWhileScaling(true);
        host->setLogicalSize(200, 100);
        host->setScale(0.5, 0.5);
        host->set_halign(Gtk::Align::START);
        host->set_valign(Gtk::Align::START);
        host->setChild(child);
        window.set_default_size(400, 300);
        window.set_child(*host);
        window.present();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return host->get_width() == 100 && child->get_width() == 200; }));
    }
    // The child's width as drawn in the host (its allocation's transform applied).
    float childShownWidth() {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(GTK_WIDGET(child->gobj()), GTK_WIDGET(host->gobj()), &bounds)) return -1;
        return bounds.size.width;
    }

    Gtk::Window window;
    ScaledChildHost* host = nullptr;
    Gtk::DrawingArea* child = nullptr;
};

TEST(ScaledChildHost, AScaleRunShowsTheLastPictureScaledAndTheLiveChildWhenTheScaleRests) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostScene scene;
    const auto before = test::renderOutputDir() / "scaled-child-host-live-0.5.png";
    ASSERT_TRUE(test::renderWidgetToPng(*scene.host, before));  // the picture the run starts from

    scene.host->setScale(1.0, 1.0);
    EXPECT_TRUE(scene.host->showsCachedPicture());
    EXPECT_DOUBLE_EQ(scene.host->scaleX(), 1.0) << "the scale itself changes at once";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.host->get_width() == 200; }));
    EXPECT_FLOAT_EQ(scene.childShownWidth(), 100) << "the child keeps its transform during the run";
    const auto during = test::renderOutputDir() / "scaled-child-host-cached-1.0.png";
    ASSERT_TRUE(test::renderWidgetToPng(*scene.host, during));
    // The picture fills the new size: red on the left half, blue on the right.
    EXPECT_GT(test::pixelAt(during, 40, 50).r, 200);
    EXPECT_GT(test::pixelAt(during, 160, 50).b, 200);
    EXPECT_LT(test::pixelAt(during, 160, 50).r, 50);

    // Another step restarts the rest.
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds - 1));
    scene.host->setScale(1.5, 1.5);
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds - 1));
    EXPECT_TRUE(scene.host->showsCachedPicture());
    clock.advance(1ms);
    EXPECT_FALSE(scene.host->showsCachedPicture());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.childShownWidth() == 300; }))
        << "the live child at the rested scale";
    EXPECT_EQ(scene.child->get_width(), 200) << "the child's own size never changes";
    const auto after = test::renderOutputDir() / "scaled-child-host-live-1.5.png";
    ASSERT_TRUE(test::renderWidgetToPng(*scene.host, after));
    EXPECT_GT(test::pixelAt(after, 60, 50).r, 200);
    EXPECT_GT(test::pixelAt(after, 240, 50).b, 200);
}

TEST(ScaledChildHost, AScaleChangeBeforeTheFirstPictureStaysLive) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    ScaledChildHost host;
    host.setCachesWhileScaling(true);
    Gtk::DrawingArea child;
    host.setChild(&child);
    host.setScale(0.3, 0.3);
    EXPECT_FALSE(host.showsCachedPicture());
    EXPECT_EQ(clock.pendingCount(), 0u);
    host.setChild(static_cast<GtkWidget*>(nullptr));
}

TEST(ScaledChildHost, TheRenderFactorCoversTheScaleInAFewStepsWithinTheCaps) {
    struct Case {
        double scale;
        int width, height, deviceScale;
        double factor;
    } cases[] = {
        {0.4, 1280, 800, 1, 1},    {1.0, 1280, 800, 1, 1},    {1.04, 1280, 800, 1, 1},  // 1:1 and below
        {1.2, 1280, 800, 1, 1.5},  {1.5, 1280, 800, 1, 1.5},  {1.2, 1281, 800, 1, 2},   // 1.5 only in whole pixels
        {2.1, 1280, 800, 1, 2},    {2.5, 800, 600, 1, 3},     {3.5, 800, 600, 1, 4},
        {2.5, 1280, 800, 1, 2},    {5.0, 1280, 800, 1, 2},                              // 3 × is over 8 Mpx
        {5.0, 390, 844, 1, 5},     {2.5, 390, 844, 2, 2},     {5.0, 390, 844, 2, 2},    // device pixels count
        {2.5, 1280, 8000, 1, 1},   {2.5, 3000, 1000, 1, 1.5}, {3.0, 100, 9000, 1, 1},   // caps: area, side
        {std::nan(""), 100, 100, 1, 1}, {1e9, 100, 100, 1, 5},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(ScaledChildHost::renderFactorFor(c.scale, c.width, c.height, c.deviceScale), c.factor)
            << c.scale << " " << c.width << "x" << c.height << " @" << c.deviceScale;
    }
}

TEST(ScaledChildHost, AChildWithARenderFactorGetsItWhenTheScaleRestsAndIsToldBeforeItsAllocation) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostScene scene;
    std::vector<std::string> told;  // each factor with the child's width when it was told
    scene.host->setRenderFactorHandler([&](double factor) {
        told.push_back(std::to_string(factor).substr(0, 3) + " at " + std::to_string(scene.child->get_width()));
    });
    EXPECT_DOUBLE_EQ(scene.host->renderFactor(), 1.0) << "at scale 0.5";
    ASSERT_TRUE(test::renderWidgetToPng(*scene.host, test::renderOutputDir() / "scaled-child-host-factor-0.5.png"));

    for (double scale : {1.2, 2.5, 4.0, 2.5}) {
        scene.host->setScale(scale, scale);
        test::runMainLoopFor(20ms);
        EXPECT_EQ(scene.child->get_width(), 200) << scale << ": no new allocation before the rest";
    }
    EXPECT_TRUE(told.empty());
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.child->get_width() == 600; }));
    EXPECT_EQ(scene.child->get_height(), 300);
    EXPECT_DOUBLE_EQ(scene.host->renderFactor(), 3.0);
    EXPECT_FLOAT_EQ(scene.childShownWidth(), 500) << "drawn at the scale: 600 pixels at 2.5 / 3";
    EXPECT_EQ(told, std::vector<std::string>{"3.0 at 200"}) << "told once, before the allocation";
    const auto rested = test::renderOutputDir() / "scaled-child-host-factor-2.5.png";
    ASSERT_TRUE(test::renderUntil(*scene.host, rested, [](const auto& png) {
        return test::pixelAt(png, 120, 120).r > 200 && test::pixelAt(png, 380, 120).b > 200;
    }));

    // Back at 1:1 the child is allocated at its own size again.
    scene.host->setScale(1.0, 1.0);
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.child->get_width() == 200; }));
    EXPECT_FLOAT_EQ(scene.childShownWidth(), 200);
    EXPECT_EQ(told, (std::vector<std::string>{"3.0 at 200", "1.0 at 600"}));

    // A handler taken away at a factor brings its child back to 1 with the allocation.
    scene.host->setScale(2.5, 2.5);
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.child->get_width() == 600; }));
    scene.host->setRenderFactorHandler(nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.child->get_width() == 200; }));
    EXPECT_EQ(told, (std::vector<std::string>{"3.0 at 200", "1.0 at 600", "3.0 at 200", "1.0 at 600"}));
    clock.advance(std::chrono::milliseconds(ScaledChildHost::maxSettleMilliseconds));
}

// The types of the nodes the host draws now, in tree order, with texture sizes: "texture 50x25".
std::vector<std::string> drawnNodes(ScaledChildHost& host) {
    GdkPaintable* paintable = gtk_widget_paintable_new(GTK_WIDGET(host.gobj()));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, GDK_SNAPSHOT(snapshot), host.get_width(), host.get_height());
    GskRenderNode* root = gtk_snapshot_free_to_node(snapshot);
    g_object_unref(paintable);
    std::vector<std::string> found;
    std::function<void(GskRenderNode*)> walk = [&](GskRenderNode* node) {
        if (!node) return;
        switch (gsk_render_node_get_node_type(node)) {
        case GSK_CONTAINER_NODE:
            for (guint i = 0; i < gsk_container_node_get_n_children(node); ++i) walk(gsk_container_node_get_child(node, i));
            break;
        case GSK_TRANSFORM_NODE: walk(gsk_transform_node_get_child(node)); break;
        case GSK_CLIP_NODE: walk(gsk_clip_node_get_child(node)); break;
        case GSK_DEBUG_NODE: walk(gsk_debug_node_get_child(node)); break;
        case GSK_CAIRO_NODE: found.push_back("cairo"); break;
        case GSK_TEXTURE_NODE: {
            GdkTexture* texture = gsk_texture_node_get_texture(node);
            found.push_back("texture " + std::to_string(gdk_texture_get_width(texture)) + "x" +
                            std::to_string(gdk_texture_get_height(texture)));
            break;
        }
        default: found.push_back("other"); break;
        }
    };
    walk(root);
    if (root) gsk_render_node_unref(root);
    return found;
}

TEST(ScaledChildHost, ACairoChildShownSmallIsDrawnFromATextureOfItsShownSizeThatFollowsItsDrawing) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostScene scene;  // a cairo child (a drawing area) at 0.5
    EXPECT_EQ(drawnNodes(*scene.host), std::vector<std::string>{"texture 100x50"});

    scene.host->setScale(0.25, 0.25);
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.host->get_width() == 50; }));
    EXPECT_EQ(drawnNodes(*scene.host), std::vector<std::string>{"texture 50x25"});
    const auto small = test::renderOutputDir() / "scaled-child-host-reduced-0.25.png";
    ASSERT_TRUE(test::renderWidgetToPng(*scene.host, small));
    EXPECT_GT(test::pixelAt(small, 10, 12).r, 200);
    EXPECT_GT(test::pixelAt(small, 40, 12).b, 200);

    // The child draws anew (blue on the left now): the texture follows.
    scene.child->set_draw_func(halves({0, 0, 1}, {0, 1, 0}));
    const auto redrawn = test::renderOutputDir() / "scaled-child-host-reduced-redrawn.png";
    ASSERT_TRUE(test::renderUntil(*scene.host, redrawn, [](const auto& png) {
        return test::pixelAt(png, 10, 12).b > 200 && test::pixelAt(png, 40, 12).g > 200;
    }));

    // Above half its size the child's own drawing is drawn.
    scene.host->setScale(0.75, 0.75);
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.host->get_width() == 150; }));
    EXPECT_EQ(drawnNodes(*scene.host), std::vector<std::string>{"cairo"});
}

// Counts a drawing area's drawings (cairo recordings) made and let go, and how many of its
// earlier drawings something still held when it last drew. Static: GTK may let the last ones go
// after the test.
struct Recordings {
    int made = 0;
    int freed = 0;
    int heldAtLastDraw = -1;
};
Recordings recordings;
const cairo_user_data_key_t recordingKey{};

TEST(ScaledChildHost, AChildShownSmallIsLetGoOnceDrawnFromItsTexture) {
    // WebKit draws a page as a cairo node over the buffer the web process painted; when WebKit lets
    // that buffer go while a node over it is still held, cairo copies the buffer whole (4 MB a
    // desktop page). GTK lets the child's last drawing go just before the child draws anew; the
    // host, drawing from a texture, must not hold it any longer.
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostScene scene;  // at 0.5: drawn from a texture
    recordings = {};
    scene.child->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int, int) {
        recordings.heldAtLastDraw = recordings.made - recordings.freed;
        ++recordings.made;
        cairo_surface_set_user_data(cairo_get_target(cr->cobj()), &recordingKey, &recordings,
                                    [](void* data) { ++static_cast<Recordings*>(data)->freed; });
        cr->set_source_rgb(1, 0, 0);
        cr->paint();
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recordings.made >= 1; }));
    ASSERT_EQ(drawnNodes(*scene.host), std::vector<std::string>{"texture 100x50"});
    for (int draw = 2; draw <= 3; ++draw) {
        scene.child->queue_draw();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return recordings.made >= draw; }));
        EXPECT_EQ(recordings.heldAtLastDraw, 0) << "drawing " << draw << ": the one before is held still";
    }

    // Drawn as it is (above half its size), the drawing stays the host's picture, and the count
    // sees it held (the count is not blind).
    scene.host->setScale(0.75, 0.75);
    clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.host->get_width() == 150; }));
    ASSERT_EQ(drawnNodes(*scene.host), std::vector<std::string>{"cairo"});
    const int before = recordings.made;
    scene.child->queue_draw();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return recordings.made > before; }));
    EXPECT_EQ(recordings.heldAtLastDraw, 1);
}

} // namespace
} // namespace vantora

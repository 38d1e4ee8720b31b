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

namespace vantora {
namespace {

using namespace std::chrono_literals;

// A 200 × 100 child, red on its left half and blue on its right, in a host at scale 0.5.
struct HostScene {
    HostScene() {
        child = Gtk::make_managed<Gtk::DrawingArea>();
        child->set_draw_func([](const Cairo::RefPtr<Cairo::Context>& cr, int width, int height) {
            cr->set_source_rgb(1, 0, 0);
            cr->rectangle(0, 0, width / 2.0, height);
            cr->fill();
            cr->set_source_rgb(0, 0, 1);
            cr->rectangle(width / 2.0, 0, width / 2.0, height);
            cr->fill();
        });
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

} // namespace
} // namespace vantora

// The pin overlay over a card's page: where dots and outlines go (following the page's scroll),
// dots kept per pin id, clicks on dots only, and how it looks.

#include "comments/PinOverlayView.hpp"
#include "frames/PageMessages.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// Builds a pin from its id, number, position in percent and color; scroll, area and resolved state
// keep their defaults until a test sets them. Layout tests hand such pins straight to
// PinOverlayLayout::place, while view tests pass them through setPins to the overlay in
// OverlayScene and read back placements, counters and labels. With a 400 by 300 overlay the
// percentages turn into round numbers.
PinModel pin(std::string id, std::int64_t number, double x, double y, std::string color = "blue") {
    PinModel p;
    p.annotationId = std::move(id);
    p.number = number;
    p.color = std::move(color);
    p.xPct = x;
    p.yPct = y;
    return p;
}

struct OverlayScene {
    OverlayScene() {
        window.set_default_size(400, 300);
        window.set_child(overlay);
        window.present();
    }
    // The overlay is destroyed before the window that shows it, so it is taken out first.
    ~OverlayScene() { window.unset_child(); }
    // Placements need a real size, so tests that compare coordinates first run the main loop until
    // the overlay measures exactly 400 by 300.
    bool shown() {
        return test::runMainLoopUntil([&] { return overlay.get_width() == 400 && overlay.get_height() == 300; });
    }
    Gtk::Window window;
    PinOverlayView overlay;
};

} // namespace

TEST(PinOverlayLayout, DotsFollowThePageScrollSinceTheCommentWasMade) {
    PinModel p = pin("a", 1, 50, 50);
    p.scrollY = 300;
    auto placed = PinOverlayLayout::place(p, 400, 200, 0, 400);
    ASSERT_TRUE(placed);
    // The point is 50% of 400 and of 200, so (200, 100). The page has scrolled 400 - 300 = 100
    // since, which gives y = 0, and half of the 22 point dot is taken off both ways: (189, -11). A
    // dot may leave the view; it is not pushed back inside.
    EXPECT_EQ(placed->dot, (Rect{189, -11, 22, 22})) << "scrolled 100 further: 100 points higher";
    EXPECT_EQ(PinOverlayLayout::place(p, 400, 200, 0, 300)->dot, (Rect{189, 89, 22, 22}));
    EXPECT_FALSE(PinOverlayLayout::place(p, 0, 200, 0, 0)) << "no size, no place";
    p.area = Size{25, 10};
    // The area starts at the pin's point and measures 25% of 400 by 10% of 200, so 100 by 20. The
    // outline lies 0.75 further in on each side, leaving 98.5 by 18.5.
    EXPECT_EQ(PinOverlayLayout::place(p, 400, 200, 0, 300)->outline, (Rect{200.75, 100.75, 98.5, 18.5}));
    p.area = Size{25, 0};
    EXPECT_FALSE(PinOverlayLayout::place(p, 400, 200, 0, 300)->outline) << "a zero height is no area";
}

TEST(PinOverlayView, DotsAreKeptPerPinAndStaleOnesGo) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    OverlayScene scene;
    ASSERT_TRUE(scene.shown());
    PinOverlayView& overlay = scene.overlay;
    overlay.setPins({pin("a", 1, 10, 10), pin("b", 2, 50, 50)});
    EXPECT_EQ(overlay.dotsMade(), 2);
    // The same id with another place and color must reuse its dot, so dotsMade rises by one for
    // "c" alone.
    PinModel moved = pin("a", 1, 20, 20, "red");
    overlay.setPins({moved, pin("c", 3, 90, 90)});
    EXPECT_EQ(overlay.dotsMade(), 3) << "only the new pin gets a new dot";
    EXPECT_EQ(overlay.dotCount(), 2u);
    // 20% of 400 is 80 and 20% of 300 is 60; less 11 each, the kept dot has followed its pin to
    // (69, 49).
    EXPECT_EQ(overlay.placement("a")->dot, (Rect{69, 49, 22, 22}));
    EXPECT_FALSE(overlay.placement("b"));
    overlay.setPins({});
    EXPECT_EQ(overlay.dotCount(), 0u);
    EXPECT_EQ(overlay.outlineCount(), 0u);
}

TEST(PinOverlayView, AnUnchangedScrollLaysNothingOut) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    OverlayScene scene;
    ASSERT_TRUE(scene.shown());
    scene.overlay.setPins({pin("a", 1, 50, 50)});
    // The count is taken after setPins, because setting pins may itself cause a layout.
    const int layouts = scene.overlay.layoutCount();
    scene.overlay.setScroll(0, 0);
    EXPECT_EQ(scene.overlay.layoutCount(), layouts);
    scene.overlay.setScroll(0, 40);
    EXPECT_EQ(scene.overlay.layoutCount(), layouts + 1);
    EXPECT_EQ(scene.overlay.placement("a")->dot.y, 150 - 40 - 11);
}

TEST(PinOverlayView, APressOnADotReportsItOnceAndPopsItBack) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    // With a virtual clock the test can step past the pop animation without really waiting.
    auto& clock = env.useVirtualClock();
    OverlayScene scene;
    ASSERT_TRUE(scene.shown());
    std::vector<std::string> clicked;
    scene.overlay.onClickPin = [&](const std::string& id) { clicked.push_back(id); };
    scene.overlay.setPins({pin("a", 1, 50, 50), pin("b", 2, 52, 52)});
    // The centers are (200, 150) and (208, 156), so (210, 160) lies in the 22 point squares of
    // both dots and the order decides.
    EXPECT_EQ(scene.overlay.dotAt(210, 160), "b") << "the dot made later lies on top";
    EXPECT_FALSE(scene.overlay.dotAt(20, 20));
    EXPECT_TRUE(scene.overlay.contains(200, 150));
    EXPECT_FALSE(scene.overlay.contains(20, 20)) << "beside the dots the page gets the pointer";
    scene.overlay.clickDot("a");
    EXPECT_EQ(clicked, std::vector<std::string>{"a"});
    EXPECT_DOUBLE_EQ(scene.overlay.dotScale("a"), 1.2);
    clock.advance(120ms);
    // The dot grows to 1.2 at the click and is back at its normal size after 120 ms.
    EXPECT_DOUBLE_EQ(scene.overlay.dotScale("a"), 1.0);
    EXPECT_EQ(scene.overlay.dotLabel("b"), "Comment 2");
}

TEST(PinOverlayView, RendersOpenResolvedAndAreaPins) {
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    OverlayScene scene;
    ASSERT_TRUE(scene.shown());
    PinModel area = pin("area", 3, 55, 50, "purple");
    area.area = Size{35, 25};
    PinModel done = pin("done", 4, 20, 75, "red");
    done.resolved = true;
    PinModel doneArea = pin("doneArea", 5, 10, 10, "green");
    doneArea.area = Size{20, 20};
    doneArea.resolved = true;
    scene.overlay.setPins({pin("one", 1, 15, 30, "blue"), pin("two", 12, 35, 30, "amber"), area, done, doneArea,
                           pin("other", 6, 40, 75, "Orange")});
    EXPECT_EQ(scene.overlay.dotLabel("done"), "Resolved comment 4");
    // Resolved or not, a pin with an area gets an outline: "area" and "doneArea" count, the four
    // others do not.
    EXPECT_EQ(scene.overlay.outlineCount(), 2u);
    const auto file = test::renderOutputDir() / "comments-pin-overlay.png";
    ASSERT_TRUE(test::renderUntil(scene.overlay, file, [&](const std::filesystem::path& png) {
        // The dot's center is at (60, 90). Six points to the left is still within its radius of 11
        // but clear of the digit.
        const auto centre = test::pixelAt(png, 54, 90);  // dot "one" (blue #38BDF8), beside its number
        return centre.b > 200 && centre.r < 120;
    }));
    // This is again six points left of the center, here (160, 225). The lookup of color names is
    // case-sensitive, so the capital letter is enough to get the default.
    const auto other = test::pixelAt(file, 154, 225);  // "Orange" is no key: #38BDF8 as well
    EXPECT_GT(other.b, 200);
    EXPECT_LT(other.r, 120);
}

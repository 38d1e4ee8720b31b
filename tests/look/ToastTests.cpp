// Toasts: one per host, the fade-in / shown / fade-out timeline on the platform clock, the
// look, and plain-text messages.

#include "look/ToastView.hpp"
#include "look/VTTheme.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/box.h>
#include <gtkmm/overlay.h>
#include <gtkmm/window.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

using namespace vantora;
using std::chrono::milliseconds;

namespace {

// Looks at direct children only and picks toasts out by dynamic_cast, so the host's canvas, which
// is a child too, is not counted. The pointers are borrowed and go stale once a toast is replaced
// or has faded out, so fetch the list again after moving the clock.
std::vector<ToastView*> toastsOf(Gtk::Overlay& host) {
    std::vector<ToastView*> toasts;
    for (Gtk::Widget* child = host.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* toast = dynamic_cast<ToastView*>(child)) toasts.push_back(toast);
    }
    return toasts;
}

// A window whose content is an overlay host over a plain background.
struct HostWindow {
    // Members are destroyed in reverse order, so canvas and host go before the window that holds
    // them; the destructor body has closed the window by then.
    Gtk::Window window;
    Gtk::Overlay host;
    Gtk::Box canvas;

    HostWindow() {
        canvas.add_css_class("vt-bg2");
        canvas.set_size_request(480, 200);
        host.set_child(canvas);
        window.set_child(host);
        VTTheme::apply(window);
        window.present();
        // Mapping happens in the main loop, so the loop runs here until the window is on screen.
        // EXPECT is needed because gtest's ASSERT macros return from the function and do not
        // compile in a constructor; after a failure the test carries on.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    }
    ~HostWindow() { window.close(); }
};

} // namespace

// Negative and NaN durations collapse to 0, and anything too large, infinity included, is capped
// at 86'400'000 ms, which is 24 hours. 0.0004 s is 0.4 ms and comes out as 0.
TEST(ToastTiming, DurationsBecomeWholeMillisecondsWithinLimits) {
    struct Case {
        double seconds;
        long long ms;
    } cases[] = {
        {1.8, 1800},
        {0, 0},
        {-2, 0},
        {0.0004, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {std::numeric_limits<double>::infinity(), 86'400'000},
        {1e300, 86'400'000},
    };
    for (const auto& c : cases) EXPECT_EQ(ToastView::durationMilliseconds(c.seconds), c.ms) << c.seconds;
}

// Steps to one millisecond before each phase change and then onto it. With 140 ms in, 1800 ms
// shown and 220 ms out, the changes fall at 140, 1940 and 2160 ms after show().
TEST(ToastTimeline, FadesInStaysFadesOutAndRemovesItself) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    // Declared after the clock and its scope so that the window and its toasts are destroyed while
    // the virtual clock is still in place.
    HostWindow w;

    ToastView* toast = ToastView::show("Converted to snapshot", w.host, 1.8);
    ASSERT_EQ(toastsOf(w.host).size(), 1u);
    EXPECT_EQ(toast->get_name(), "toast");
    EXPECT_EQ(toast->label().get_name(), "toastLabel");
    EXPECT_EQ(toast->label().get_text(), "Converted to snapshot");
    EXPECT_EQ(toast->phase(), ToastView::Phase::fadingIn);
    EXPECT_EQ(toast->get_opacity(), 0);

    clock.advance(milliseconds(139));
    EXPECT_EQ(toast->phase(), ToastView::Phase::fadingIn);
    clock.advance(milliseconds(1));
    EXPECT_EQ(toast->phase(), ToastView::Phase::shown);
    EXPECT_EQ(toast->get_opacity(), 1);

    // The shown time counts from the end of the fade-in.
    clock.advance(milliseconds(1799));
    EXPECT_EQ(toast->phase(), ToastView::Phase::shown);
    clock.advance(milliseconds(1));
    EXPECT_EQ(toast->phase(), ToastView::Phase::fadingOut);
    ASSERT_EQ(toastsOf(w.host).size(), 1u);

    clock.advance(milliseconds(219));
    ASSERT_EQ(toastsOf(w.host).size(), 1u);
    clock.advance(milliseconds(1));
    // The toast has left the host, so the `toast` pointer must not be used from here on.
    EXPECT_TRUE(toastsOf(w.host).empty());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// Opacity between the two ends changes only as frames are drawn, so this test needs the real main
// loop as well as the virtual clock. However long the loop runs, virtual time stays at 70 of 140
// ms, so whichever frame is drawn gives 0.5.
TEST(ToastTimeline, FadeIsDrawnFromTheClockWhileTheFrameClockTicks) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow w;
    ToastView* toast = ToastView::show("Restored live website", w.host, 1);
    clock.advance(milliseconds(70));  // half of the fade-in
    // The opacity starts at 0, so passing 0.4 shows that a frame has been drawn since the clock
    // moved.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return toast->get_opacity() > 0.4; }, std::chrono::seconds(10)));
    EXPECT_NEAR(toast->get_opacity(), 0.5, 0.01);
}

// On the virtual clock the second toast is shown at 500 ms, is fully in at 640, starts to fade out
// at 1640 and is gone at 1860. The advances stop at 500, 1200 and 1860.
TEST(ToastTimeline, ANewToastReplacesTheOldOneAtOnceAndTheOldTimerDoesNothing) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow w;

    ToastView::show("first", w.host, 1.0);
    clock.advance(milliseconds(500));
    ToastView* second = ToastView::show("second", w.host, 1.0);
    auto toasts = toastsOf(w.host);
    ASSERT_EQ(toasts.size(), 1u);
    EXPECT_EQ(toasts.front(), second);
    EXPECT_EQ(second->message(), "second");

    // The first toast's fade-out would have started at 1140 ms; the second is still shown.
    clock.advance(milliseconds(700));
    ASSERT_EQ(toastsOf(w.host).size(), 1u);
    EXPECT_EQ(second->phase(), ToastView::Phase::shown);
    clock.advance(milliseconds(440 + 220));  // second: 140 + 1000 + 220 after its show
    EXPECT_TRUE(toastsOf(w.host).empty());
}

TEST(ToastTimeline, ToastsOnTwoHostsAreIndependent) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow a;
    HostWindow b;
    ToastView::show("in a", a.host, 0.5);
    ToastView::show("in b", b.host, 2.0);
    EXPECT_EQ(toastsOf(a.host).size(), 1u);
    EXPECT_EQ(toastsOf(b.host).size(), 1u);
    // This is 860 ms, the whole life of the toast in `a`. The one in `b` stays shown until 140 +
    // 2000 = 2140 ms.
    clock.advance(milliseconds(140 + 500 + 220));
    EXPECT_TRUE(toastsOf(a.host).empty());
    ASSERT_EQ(toastsOf(b.host).size(), 1u);
    EXPECT_EQ(toastsOf(b.host).front()->message(), "in b");
}

TEST(ToastTimeline, ZeroDurationStillFadesInThenOutAtOnce) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow w;
    ToastView* toast = ToastView::show("Saved", w.host, 0);
    // A single advance carries the toast through two changes: the fade-in ends at 140 ms and the
    // zero-length shown phase ends at the same instant.
    clock.advance(milliseconds(140));
    EXPECT_EQ(toast->phase(), ToastView::Phase::fadingOut);
    clock.advance(milliseconds(219));
    EXPECT_EQ(toastsOf(w.host).size(), 1u);
    clock.advance(milliseconds(1));
    EXPECT_TRUE(toastsOf(w.host).empty());
}

TEST(ToastTimeline, AHostThatGoesAwayLeavesTheTimersWithNothingToDo) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    {
        HostWindow w;
        ToastView::show("bye", w.host, 1);
        // At 200 ms the toast is fully shown and its fade-out, due at 1140 ms, is still ahead when
        // the window is destroyed.
        clock.advance(milliseconds(200));
    }
    clock.advance(milliseconds(5000));  // must not touch the destroyed toast
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// The clock is never advanced here, so both toasts stay at the start of their fade-in; size and
// position do not depend on opacity.
TEST(ToastLook, SizesToItsOneLineTextWithPaddingAndSitsBelowTheTopCentre) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow w;
    ToastView* shortToast = ToastView::show("Saved", w.host, 5);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return shortToast->get_width() > 0; }));
    // Kept as plain numbers because the second show() replaces this toast, after which shortToast
    // must not be read.
    const int shortWidth = shortToast->get_width();
    const int shortHeight = shortToast->get_height();
    EXPECT_EQ(shortWidth, shortToast->label().get_width() + 2 * ToastView::horizontalPadding);
    EXPECT_EQ(shortHeight, shortToast->label().get_height() + 2 * ToastView::verticalPadding);
    double x = 0, y = 0;
    ASSERT_TRUE(shortToast->translate_coordinates(w.host, 0, 0, x, y));
    EXPECT_EQ(y, ToastView::topOffset);
    // Half of an odd width is not a whole pixel, hence the tolerance of 1.
    EXPECT_NEAR(x + shortWidth / 2.0, w.host.get_width() / 2.0, 1);
    // A widget that cannot be targeted lets pointer events through to the content under it.
    EXPECT_FALSE(shortToast->get_can_target());

    // A long message is not wrapped: one line, much wider, same height.
    ToastView* longToast = ToastView::show(
        "Reduced 12 images from 48.2 MB to 9.6 MB; frames keep their size on the canvas and undo still works", w.host,
        5);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return longToast->get_width() > 0; }));
    EXPECT_GT(longToast->get_width(), 3 * shortWidth);
    EXPECT_EQ(longToast->get_height(), shortHeight);
}

TEST(ToastLook, MessagesAreShownAsPlainText) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow w;
    // Read as markup, this would lose its tags or fail to parse, since the ampersand is bare and
    // the second tag is never closed.
    const std::string message = "Renamed to <b>Demo</b> & <i>Co";
    ToastView* toast = ToastView::show(message, w.host, 1);
    EXPECT_FALSE(toast->label().get_use_markup());
    EXPECT_EQ(std::string(toast->label().get_text()), message);
    EXPECT_EQ(std::string(toast->label().get_label()), message);
}

TEST(ToastLook, RenderAShownToast) {
    VANTORA_REQUIRE_DISPLAY();
    VTTheme::enforceApplication();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HostWindow w;
    ToastView* toast = ToastView::show("Converted to snapshot", w.host, 1.8);
    // Ends the fade-in, so the toast is drawn at full opacity and the sampled pixel is not dimmed
    // by a partial fade.
    clock.advance(milliseconds(140));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return toast->get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(w.host));
    const auto file = test::renderOutputDir() / "toast.png";
    ASSERT_TRUE(test::renderWidgetToPng(w.host, file));
    // The toast's middle is the dark 0.82 black over the bg2 canvas, the text aside.
    double x = 0, y = 0;
    ASSERT_TRUE(toast->translate_coordinates(w.host, 4, toast->get_height() / 2.0, x, y));
    auto fill = test::pixelAt(file, static_cast<int>(x), static_cast<int>(y));
    // 0.086 * 255 is 21.93, and the 18 % that shows through the black is 3.95, so 4 is expected
    // and 2 to 6 pass.
    const int expected = static_cast<int>(std::lround(0.086 * 255 * (1 - 0.82)));
    EXPECT_NEAR(fill.r, expected, 2);
}

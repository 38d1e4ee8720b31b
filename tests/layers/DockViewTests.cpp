// The dock under Xvfb: its pills and sizes, the tooltips, every button's action on mouse down
// (real pointer input), the tool states and the zoom label, the keyboard, and the dock in a
// project window driving the canvas.

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "layers/DockView.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

using namespace vantora;
using namespace std::chrono_literals;
using Action = DockView::Action;

namespace {

// Shows a dock in a window on a private X server and checks what it draws and what it reports. The
// fixture tests record the dock's actions in a delegate: a press travels as X input through the
// main loop into that list, while tool and zoom setters are read back from the buttons and label.
// Layout, focus and input arrive asynchronously, so the tests wait for a condition before reading
// state that depends on them. The last test uses a project window instead, where the canvas
// carries out the actions and its results show on the dock.
struct RecordingDelegate : DockViewDelegate {
    void dockDidPerform(DockView&, Action action) override { actions.push_back(action); }
    std::vector<Action> actions;
};

// GoogleTest runs TearDown even when an ASSERT in SetUp fails, so each pointer may still be null
// there. Members are destroyed in reverse order, which puts the window and its dock before the
// delegate and the environment they rely on.
class DockTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
        // The managed widget belongs to the window once set_child has run, so the fixture keeps a
        // plain pointer and must not delete it.
        dock = Gtk::make_managed<DockView>();
        dock->setDelegate(&delegate);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(600, 200);
        window->set_child(*dock);
        window->present();
        // A presented window is mapped and laid out only as the main loop runs. Before that the
        // width is 0, and size checks or pointer positions taken from the dock would mean nothing.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return dock->get_width() > 0 && dock->get_mapped(); }));
    }
    void TearDown() override {
        // Runs before the window goes, because resetting the window destroys the dock and leaves
        // this pointer dangling. The null check covers a SetUp that stopped before creating the
        // dock.
        if (dock) dock->setDelegate(nullptr);
        window.reset();
        test::drainMainLoop();
    }

    test::AppEnvironment env;
    RecordingDelegate delegate;
    DockView* dock = nullptr;
    std::unique_ptr<Gtk::Window> window;
};

} // namespace

TEST_F(DockTest, FourPillsOfRoundButtonsWithTheirTooltips) {
    EXPECT_EQ(dock->get_name(), "vantora.dock");
    // The four pills add up to 50 + 106 + 212 + 50 = 418, and three gaps of 6 between them make
    // 436.
    EXPECT_EQ(dock->get_width(), 436);
    EXPECT_EQ(dock->get_height(), 50);
    struct Expected {
        Action action;
        const char* tooltip;
        DockButton::Style style;
    };
    const Expected table[] = {
        {Action::add, "Add frame  \u2014 F", DockButton::Style::primary},
        {Action::cursor, "Select  \u2014 V", DockButton::Style::standard},
        {Action::pan, "Pan canvas  \u2014 H \u00B7 hold Space temporarily", DockButton::Style::standard},
        {Action::zoomOut, "Zoom out  \u2014 \u2212", DockButton::Style::standard},
        {Action::zoomIn, "Zoom in  \u2014 +", DockButton::Style::standard},
        {Action::zoomFit, "Fit all  \u2014 0", DockButton::Style::standard},
        {Action::annotation, "Add comment  \u2014 C", DockButton::Style::standard},
    };
    for (const auto& row : table) {
        DockButton* button = dock->button(row.action);
        // An assert rather than an expect, because the lines below dereference the button and a
        // missing one must end the test.
        ASSERT_NE(button, nullptr);
        // raw() compares UTF-8 bytes; comparing Glib::ustring directly would use locale collation,
        // which can treat different strings as equal.
        EXPECT_EQ(button->get_tooltip_text().raw(), row.tooltip);
        EXPECT_EQ(button->style(), row.style);
        EXPECT_EQ(button->get_width(), 50);
        EXPECT_EQ(button->get_height(), 50);
    }
    // Action has values that the dock gives no button, and button() answers null for them, so
    // callers must check before using the result.
    EXPECT_EQ(dock->button(Action::refreshAll), nullptr);
    EXPECT_EQ(dock->button(Action::togglePan), nullptr);
    EXPECT_EQ(dock->button(Action::commentsPanel), nullptr);
    EXPECT_EQ(dock->zoomLabel().get_text().raw(), "100%");
    EXPECT_EQ(dock->zoomLabel().get_width(), 44);
    // Pills of 50, 106, 212 and 50 points.
    double x = 0, y = 0;
    dock->button(Action::cursor)->translate_coordinates(*dock, 0, 0, x, y);
    // The first pill ends at 50 and a gap of 6 follows, so the second starts at 56.
    EXPECT_EQ(x, 56);
    dock->button(Action::annotation)->translate_coordinates(*dock, 0, 0, x, y);
    // The second pill spans 56 to 162, the third 168 to 380, and after another gap the last starts
    // at 386 and ends at 436.
    EXPECT_EQ(x, 386);
    // The window's key table can rename a key.
    dock->setShortcutLabel(Action::zoomIn, "=");
    // Only the key after the dash changes; the title in front of it stays as it was.
    EXPECT_EQ(dock->button(Action::zoomIn)->get_tooltip_text().raw(), "Zoom in  \u2014 =");
    // Every character of every tooltip has a glyph in the font the tooltip is drawn with.
    for (const auto& row : table) {
        // The layout comes from the button's own Pango context, and a character without a glyph is
        // counted as unknown. The text is read from the widget, so zoom in is measured with the
        // renamed key.
        auto layout = dock->button(row.action)->create_pango_layout(dock->button(row.action)->get_tooltip_text());
        EXPECT_EQ(pango_layout_get_unknown_glyphs_count(layout->gobj()), 0) << row.tooltip;
    }

    // Tints: white for the add button, accent for the active tool, text2 otherwise.
    EXPECT_EQ(dock->button(Action::add)->tintClass(), "vt-dock-tint-white");
    EXPECT_EQ(dock->button(Action::cursor)->tintClass(), "vt-dock-tint-accent");
    EXPECT_EQ(dock->button(Action::pan)->tintClass(), "vt-dock-tint-text2");
    EXPECT_TRUE(test::waitForRepaint(*dock));
    ASSERT_TRUE(test::renderWidgetToPng(*window, test::renderOutputDir() / "dock.png"));
}

TEST_F(DockTest, EveryButtonActsOnMouseDown) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    input.focusWindow(*window);
    const Action order[] = {Action::add, Action::cursor, Action::pan, Action::zoomOut, Action::zoomIn, Action::zoomFit,
                            Action::annotation};
    for (Action action : order) {
        // Counting from the size before the press ties the wait to this press alone, whatever
        // earlier buttons have added.
        const std::size_t before = delegate.actions.size();
        input.moveTo(*dock->button(action), 25, 25);
        input.press();
        // The wait ends while the button is still held down, so an action sent only on release
        // would time out here.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return delegate.actions.size() == before + 1; }))
            << "sent before the button is released";
        EXPECT_EQ(delegate.actions.back(), action);
        // Dragging off and releasing elsewhere sends nothing more.
        input.moveTo(*dock, 2, 2);
        input.release();
    }
    // Nothing signals that no action is coming, so the loop runs for a fixed time to let a late
    // one arrive. Seven entries then mean one for each button in the list.
    test::runMainLoopFor(100ms);
    EXPECT_EQ(delegate.actions.size(), 7u);
    // Pan was pressed above, yet stays inactive because the recording delegate never calls
    // setPanMode.
    EXPECT_FALSE(dock->button(Action::pan)->isActive()) << "the dock never changes the tools itself";

    // Hovering a standard button lights its disc.
    input.moveTo(*dock->button(Action::zoomIn), 25, 25);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return dock->button(Action::zoomIn)->hovering(); }));

    // Without a delegate a press only runs the press effect.
    dock->setDelegate(nullptr);
    input.moveTo(*dock->button(Action::add), 25, 25);
    input.press();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return dock->button(Action::add)->pressScale() < 1; }))
        << "the symbol shrinks and comes back";
    input.release();
    // Compares with exactly 1, so the effect has to end on the full size and not merely close to
    // it.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return dock->button(Action::add)->pressScale() == 1; }));
    EXPECT_EQ(delegate.actions.size(), 7u);
}

TEST_F(DockTest, ToolStatesAndTheZoomLabel) {
    // The three flags are always in the order cursor, pan, annotation.
    auto states = [&] {
        return std::vector<bool>{dock->button(Action::cursor)->isActive(), dock->button(Action::pan)->isActive(),
                                 dock->button(Action::annotation)->isActive()};
    };
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false})) << "the select tool starts active";
    dock->setPanMode(true);
    EXPECT_EQ(states(), (std::vector<bool>{false, true, false}));
    dock->setPanMode(false);
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false}));
    dock->setAnnotationMode(true);
    // Leaving pan mode made the cursor active a few lines above. Here annotation mode is on, so
    // the same call must not bring it back.
    dock->setPanMode(false);
    EXPECT_EQ(states(), (std::vector<bool>{false, false, true})) << "comment mode keeps select inactive";
    EXPECT_EQ(dock->button(Action::annotation)->tintClass(), "vt-dock-tint-accent");
    dock->setAnnotationMode(false);
    EXPECT_EQ(states(), (std::vector<bool>{true, false, false}));

    // The std::pair deduction turns the texts into const char*, and the LL suffix fixes the number
    // type, so the three pairs share one type as the braced list requires.
    for (auto [percent, text] : {std::pair{125LL, "125%"}, std::pair{5LL, "5%"}, std::pair{1000LL, "1000%"}}) {
        dock->setZoomPercent(percent);
        EXPECT_EQ(dock->zoomLabel().get_text().raw(), text);
    }
}

TEST_F(DockTest, SpaceAndReturnPressAFocusedButton) {
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    input.focusWindow(*window);
    DockButton* fit = dock->button(Action::zoomFit);
    ASSERT_TRUE(fit->grab_focus());
    // Focus is confirmed before any key is sent; a key that arrived earlier could go to another
    // widget.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return fit->has_focus(); }));
    input.key(XK_space);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return delegate.actions.size() == 1; }));
    // Return is sent together with Shift, so the button must accept it with that modifier too.
    input.key(XK_Return, {XK_Shift_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return delegate.actions.size() == 2; }));
    input.key(XK_a);
    test::runMainLoopFor(100ms);
    EXPECT_EQ(delegate.actions, (std::vector<Action>{Action::zoomFit, Action::zoomFit})) << "a letter is passed on";
}

// The dock in a project window: the canvas carries the actions out and shows their results.
TEST(DockInWindow, TheCanvasAnswersTheDockButtons) {
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment env;
    env.cardsWithoutPages();
    env.useAppTheme();
    test::AppEnvironment::useProjectWindows();
    const auto path = test::writeProject(env.projects().path(), "Dock.vantora",
                                         test::payload({test::webFrame("a", "https://a.test", 0, 0, 800, 600)}, {}, {}, "Dock"));
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    // The callback tells when the window is ready: the dock must be mapped and have a width, since
    // the presses below aim at positions inside its buttons.
    auto opened = test::openProjectWindow(
        path, [](DocumentWindowController& c) { return c.canvasHost().dock().get_mapped() && c.canvasHost().dock().get_width() > 0; },
        &input);
    ASSERT_TRUE(opened);
    auto document = opened.document;
    auto& controller = *opened.controller;
    DockView& dock = controller.canvasHost().dock();

    // Sends only the input and does not wait, so each call is followed by a wait for the state it
    // should cause.
    auto press = [&](Action action) {
        input.moveTo(*dock.button(action), 25, 25);
        input.press();
        input.release();
    };
    press(Action::zoomIn);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.zoomLabel().get_text().raw() == "120%"; }));
    // The document's viewport must agree with the label: 120% is a scale of 1.2.
    EXPECT_DOUBLE_EQ(document->workspace().viewport().scale, 1.2);
    press(Action::zoomOut);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.zoomLabel().get_text().raw() == "100%"; }));
    press(Action::pan);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.button(Action::pan)->isActive(); }));
    // Read directly after the wait, so the cursor must already be inactive by the time pan is seen
    // as active.
    EXPECT_FALSE(dock.button(Action::cursor)->isActive());
    press(Action::annotation);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.button(Action::annotation)->isActive(); }));
    EXPECT_FALSE(dock.button(Action::pan)->isActive()) << "comment mode drops the hand tool";
    press(Action::cursor);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.button(Action::cursor)->isActive(); }));
    EXPECT_FALSE(dock.button(Action::annotation)->isActive());
    press(Action::zoomFit);
    // Relies on the label standing at 100% since the zoom out step; if it already differed, this
    // wait would end without proving anything. The fitted percentage itself is not checked.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return dock.zoomLabel().get_text().raw() != "100%"; }));
    document->close();
}

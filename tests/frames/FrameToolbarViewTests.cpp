// The frame toolbar on a card under Xvfb: shown while the pointer is over the card or the
// toolbar and hidden after it leaves, presets and typed sizes (Return commits, the aspect lock),
// delete on mouse down, and what image cards and page cards show.

#include "frames/CardGeometry.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/TestCanvas.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

using namespace vantora;
using namespace std::chrono_literals;
using Kind = FrameCardIntent::Kind;

namespace {

// Keeps a copy of each intent in order and changes nothing in return. No new state reaches the
// card after an intent, so a test sees what the toolbar does before its owner answers.
struct RecordingDelegate : FrameCardDelegate {
    void frameCard(FrameCardView&, const FrameCardIntent& intent) override { intents.push_back(intent); }
    std::vector<FrameCardIntent> intents;
};

// The default 1280 × 800 gives the ratio 1.6 that the lock tests count on. Passing 0 for h stands
// for a frame with no stored height.
FrameCardState pageState(double w = 1280, double h = 800) {
    FrameCardState state = FrameCardState::empty("t");
    state.label = "Pricing";
    state.url = "https://www.example.com/pricing";
    state.w = w;
    state.h = h;
    return state;
}

// A page-less card at scale 0.4 in a canvas, with a recording delegate.
class ToolbarScene {
public:
    ToolbarScene() {
        card = Gtk::make_managed<FrameCardView>("t");
        card->setDelegate(&delegate);
        card->setChrome(pageState());
        // At scale 0.4 the 1280 × 800 frame measures 512 × 320 on screen, which leaves free canvas
        // in the 900 × 600 window for moving the pointer off the card.
        card->updateVisualRect(CardGeometry::screenRect(0, 0, 1280, 800, 0.4, 60, 140), {1280, 800}, {});
        canvas = Gtk::make_managed<test::TestCanvas>();
        canvas->add(*card);
        window.set_default_size(900, 600);
        window.set_child(*canvas);
        window.present();
        // Pointer positions are given relative to widgets, so the card must be mapped and have a
        // size before a test moves onto it. EXPECT is used because ASSERT cannot return from a
        // constructor.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return card->get_mapped() && card->get_width() > 0; }));
    }
    // Members are destroyed in reverse order, so the delegate goes before the window that holds
    // the card. Clearing it first keeps the card from pointing at a destroyed delegate, and
    // draining the loop lets the close finish.
    ~ToolbarScene() {
        card->setDelegate(nullptr);
        window.close();
        test::drainMainLoop();
    }
    FrameToolbarView& toolbar() { return card->toolbar(); }
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& i : delegate.intents) out.push_back(i.kind);
        return out;
    }

    Gtk::Window window;
    test::TestCanvas* canvas = nullptr;
    FrameCardView* card = nullptr;
    RecordingDelegate delegate;
};

// Runs the main loop while it waits, so input events, timers and fades can proceed. It gives up
// after 20 seconds, and nodiscard makes the caller check for that.
[[nodiscard]] bool waitFor(const std::function<bool()>& done) { return test::runMainLoopUntil(done, 20s); }

// The field must already have the focus. Control+A selects the old text so that the digits replace
// it. The digit keysyms are consecutive: '6' becomes XK_0 + 6, which is XK_6.
void type(test::XInput& input, const std::string& digits) {
    input.key(XK_a, {XK_Control_L});
    for (char c : digits) input.key(XK_0 + static_cast<unsigned long>(c - '0'));
}

} // namespace

TEST(FrameToolbar, HoverShowsTheToolbarAndLeavingHidesIt) {
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    ToolbarScene scene;
    input.focusWindow(scene.window);
    FrameCardView& card = *scene.card;
    EXPECT_FALSE(card.chromeShown());
    EXPECT_FALSE(card.hasToolbar()) << "made when the chrome first shows";
    // The toolbar does not exist yet, but the area above the card is already tracked. Its edge at
    // -42 lies 4 points beyond the toolbar's top, which is -(30 + 8) = -38.
    EXPECT_EQ(card.cardLayout().tracking.y, -42) << "the tracking area reaches over the toolbar already";

    input.moveTo(card, 100, 100);
    ASSERT_TRUE(waitFor([&] { return card.chromeShown() && card.chromeHost().get_opacity() >= 1; }));
    ASSERT_TRUE(card.hasToolbar());
    // The toolbar sits above the card's top-left corner: pills at its top, 8 points above the card.
    const Size fitting = scene.toolbar().fittingSize();
    // With a height of 30 this is {0, -38, width, 38}. The lower edge meets the card's top at 0,
    // so the 8 point gap is part of the toolbar's rectangle and the pointer crosses no uncovered
    // strip.
    EXPECT_EQ(card.cardLayout().toolbar, (Rect{0, -(fitting.height + 8), fitting.width, fitting.height + 8}));
    EXPECT_EQ(fitting.height, 30);
    ASSERT_TRUE(waitFor([&] { return scene.toolbar().get_mapped() && scene.toolbar().get_width() > 0; }));
    // Onto the toolbar: the card keeps its chrome while the toolbar is hovered.
    input.moveTo(scene.toolbar().widthField(), 10, 10);
    ASSERT_TRUE(waitFor([&] { return scene.toolbar().isHovering(); }));
    // Nothing should happen here, so there is no condition to wait for. The loop simply runs for a
    // while, to give a hide started by leaving the card a chance to show itself.
    test::runMainLoopFor(500ms);
    EXPECT_TRUE(card.chromeShown());
    const auto file = test::renderOutputDir() / "card-toolbar-hovered.png";
    EXPECT_TRUE(test::waitForRepaint(scene.window));
    ASSERT_TRUE(test::renderWidgetToPng(scene.window, file)) << file;

    // Away from both: hidden after the delay.
    input.moveTo(*scene.canvas, 880, 580);
    ASSERT_TRUE(waitFor([&] { return !scene.toolbar().isHovering(); }));
    // Both are checked because the chrome can count as no longer shown while its host widget is
    // still visible. The hide is complete only when the host is invisible too.
    ASSERT_TRUE(waitFor([&] { return !card.chromeShown() && !card.chromeHost().get_visible(); }));
}

TEST(FrameToolbar, PresetsTypedSizesTheLockAndDeleteSendTheirIntents) {
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    ToolbarScene scene;
    input.focusWindow(scene.window);
    // Taken before the first hover, so toolbar() has to supply a toolbar even while the chrome is
    // hidden. The same reference is used to the end of the test.
    FrameToolbarView& toolbar = scene.toolbar();
    auto& intents = scene.delegate.intents;
    input.moveTo(*scene.card, 100, 100);
    // The chrome takes clicks once it has faded in.
    ASSERT_TRUE(waitFor([&] {
        return scene.card->chromeShown() && toolbar.get_mapped() && scene.card->chromeHost().get_opacity() >= 1;
    }));
    EXPECT_TRUE(toolbar.desktopButton().isOn());
    EXPECT_FALSE(toolbar.mobileButton().isOn());
    EXPECT_EQ(toolbar.widthField().get_text().raw(), "1280");
    EXPECT_EQ(toolbar.heightField().get_text().raw(), "800");

    // A preset: sent on mouse down; the toggles wait for the next state.
    input.moveTo(toolbar.mobileButton(), 11, 11);
    // The button is held down until the intent arrives. A full click could not tell an action on
    // press from one on release.
    input.press();
    ASSERT_TRUE(waitFor([&] { return !intents.empty(); }));
    input.release();
    EXPECT_EQ(intents.back().kind, Kind::sizePreset);
    EXPECT_EQ(intents.back().text, "mobile");
    // The delegate only recorded the intent and the card still has its 1280 wide state, so the
    // desktop toggle stays on.
    EXPECT_TRUE(toolbar.desktopButton().isOn());
    // Desktop is already on, and pressing it still sends its preset.
    input.click(toolbar.desktopButton(), 11, 11);
    ASSERT_TRUE(waitFor([&] { return intents.size() == 2; }));
    EXPECT_EQ(intents.back().text, "desktop");

    // A typed width commits on Return, with the state's height.
    input.click(toolbar.widthField(), 20, 11);
    // Keys go to whichever widget has the focus, so typing before the field has it would lose the
    // digits.
    ASSERT_TRUE(waitFor([&] { return toolbar.widthField().has_focus(); }));
    type(input, "640");
    input.key(XK_Return);
    ASSERT_TRUE(waitFor([&] { return intents.size() == 3; }));
    EXPECT_EQ(intents.back().kind, Kind::sizeCommit);
    EXPECT_EQ(intents.back().w, 640);
    // With the lock off, commitSize passes on an empty height, as the next test shows. The intent
    // carries 800 all the same, so the missing side is filled in from the state on the way.
    EXPECT_EQ(intents.back().h, 800);
    EXPECT_FALSE(toolbar.widthField().has_focus()) << "Return leaves the field";

    // Below 200 or not a whole number: nothing is committed.
    input.click(toolbar.heightField(), 20, 11);
    ASSERT_TRUE(waitFor([&] { return toolbar.heightField().has_focus(); }));
    type(input, "150");
    input.key(XK_Return);
    // A rejected entry sends no intent to wait for, so the loop runs for a fixed time before the
    // count is compared.
    test::runMainLoopFor(150ms);
    EXPECT_EQ(intents.size(), 3u);
    EXPECT_EQ(toolbar.heightField().get_text().raw(), "800");

    // With the lock on, a 1280 × 800 frame keeps its ratio.
    input.click(toolbar.aspectLock(), 11, 11);
    ASSERT_TRUE(waitFor([&] { return toolbar.aspectLock().isOn(); }));
    EXPECT_EQ(toolbar.aspectLock().symbolName(), "lock");
    input.click(toolbar.heightField(), 20, 11);
    ASSERT_TRUE(waitFor([&] { return toolbar.heightField().has_focus(); }));
    type(input, "400");
    // The keypad's Enter has its own keysym and must commit just as Return does.
    input.key(XK_KP_Enter);
    ASSERT_TRUE(waitFor([&] { return intents.size() == 4; }));
    // The width follows from the typed height: 400 * 1280 / 800 = 640.
    EXPECT_EQ(intents.back().w, 640);
    EXPECT_EQ(intents.back().h, 400);

    // Delete acts on mouse down, without a confirmation.
    input.moveTo(toolbar.closeButton(), 11, 11);
    input.press();
    ASSERT_TRUE(waitFor([&] { return intents.size() == 5; }));
    input.release();
    EXPECT_EQ(intents.back().kind, Kind::close);
}

TEST(FrameToolbar, TheLockComputesTheOtherSideAndMissingSizesPassUnchanged) {
    VANTORA_REQUIRE_DISPLAY();
    // A toolbar without card or window. Calling apply and commitSize directly needs GTK's display
    // but no pointer or keyboard input.
    FrameToolbarView toolbar;
    std::vector<std::pair<std::optional<double>, std::optional<double>>> commits;
    toolbar.onSizeCommit = [&](std::optional<double> w, std::optional<double> h) { commits.emplace_back(w, h); };
    toolbar.apply(pageState(1280, 800), 520);
    toolbar.toggleAspectLock();
    // The missing height comes from the applied state's ratio: 640 * 800 / 1280 = 400. The next
    // call goes the other way, 400 * 1280 / 800 = 640, so both commits hold the same pair.
    toolbar.commitSize(640, std::nullopt);
    toolbar.commitSize(std::nullopt, 400);
    toolbar.toggleAspectLock();
    EXPECT_EQ(toolbar.aspectLock().symbolName(), "lock.open");
    toolbar.commitSize(700, std::nullopt);
    // Stops the test here if a commit is missing, because the lines below index into the vector.
    ASSERT_EQ(commits.size(), 3u);
    EXPECT_EQ(commits[0], std::make_pair(std::optional<double>(640), std::optional<double>(400)));
    EXPECT_EQ(commits[1], std::make_pair(std::optional<double>(640), std::optional<double>(400)));
    EXPECT_EQ(commits[2], std::make_pair(std::optional<double>(700), std::optional<double>()));

    // With the lock on but no stored height, the width goes alone.
    toolbar.apply(pageState(1280, 0), 520);
    // The two toggles above left the lock off, so this one turns it on. A height of 0 offers no
    // usable ratio: scaling 640 by 0 / 1280 would commit a height of 0.
    toolbar.toggleAspectLock();
    toolbar.commitSize(640, std::nullopt);
    EXPECT_EQ(commits.back(), std::make_pair(std::optional<double>(640), std::optional<double>()));
    // Every state puts the fields back to its size, also when nothing else changed.
    toolbar.widthField().set_text("999");
    toolbar.apply(pageState(1280, 0), 520);
    EXPECT_EQ(toolbar.widthField().get_text().raw(), "1280");
    // The lower limit of 200 is included. Anything smaller, fractional or not a number yields no
    // value and is not clamped or rounded.
    EXPECT_EQ(NumericField::parse("200"), std::optional<double>(200));
    EXPECT_EQ(NumericField::parse("199"), std::nullopt);
    EXPECT_EQ(NumericField::parse("640.5"), std::nullopt);
    EXPECT_EQ(NumericField::parse("abc"), std::nullopt);
}

TEST(FrameToolbar, PageAndImageCardsShowTheirOwnControls) {
    VANTORA_REQUIRE_DISPLAY();
    FrameToolbarView toolbar;
    // The second argument is the widest frame that still counts as mobile. The limit is included:
    // 520 is mobile and 521 is desktop.
    toolbar.apply(pageState(520, 800), 520);
    EXPECT_TRUE(toolbar.mobileButton().isOn()) << "520 counts as mobile";
    EXPECT_FALSE(toolbar.desktopButton().isOn());
    toolbar.apply(pageState(521, 800), 520);
    EXPECT_TRUE(toolbar.desktopButton().isOn());
    EXPECT_TRUE(toolbar.backButton().get_visible());
    EXPECT_TRUE(toolbar.snapshotButton().get_visible());
    EXPECT_EQ(toolbar.snapshotButton().symbolName(), "camera");
    EXPECT_EQ(toolbar.snapshotButton().get_tooltip_text().raw(), "Convert website to snapshot");
    EXPECT_FALSE(toolbar.simulatorSettingsButton().get_visible());
    const double pageWidth = toolbar.fittingSize().width;

    FrameCardState image = pageState(640, 400);
    // The state keeps its page address, yet the snapshot button is hidden until canRestoreLive is
    // set. For an image that flag decides, not the address.
    image.kind = FrameKind::image;
    toolbar.apply(image, 520);
    EXPECT_FALSE(toolbar.backButton().get_visible());
    EXPECT_FALSE(toolbar.desktopButton().get_visible());
    EXPECT_FALSE(toolbar.mobileButton().get_visible());
    EXPECT_FALSE(toolbar.snapshotButton().get_visible()) << "an image that cannot restore a page";
    for (IconActionButton* button : {&toolbar.simulatorSettingsButton(), &toolbar.simulatorRefreshButton(),
                                     &toolbar.simulatorLiveButton(), &toolbar.screenRecipeButton()}) {
        EXPECT_TRUE(button->get_visible()) << button->symbolName();
    }
    EXPECT_EQ(toolbar.simulatorSettingsButton().get_tooltip_text().raw(), "Simulator capture settings\u2026");
    EXPECT_EQ(toolbar.screenRecipeButton().get_tooltip_text().raw(), "Edit screen flow\u2026");
    EXPECT_EQ(toolbar.simulatorLiveButton().get_name(), "capture.live");
    image.canRestoreLive = true;
    toolbar.apply(image, 520);
    EXPECT_TRUE(toolbar.snapshotButton().get_visible());
    EXPECT_EQ(toolbar.snapshotButton().symbolName(), "globe");
    EXPECT_EQ(toolbar.snapshotButton().get_tooltip_text().raw(), "Restore live website");
    std::vector<std::string> calls;
    toolbar.onRestoreLive = [&] { calls.push_back("restore"); };
    toolbar.onFreezeSnapshot = [&] { calls.push_back("freeze"); };
    // One button serves two actions, chosen by the state applied last. The image state makes this
    // click restore; the page state applied next makes the second click freeze.
    toolbar.snapshotButton().click();
    toolbar.apply(pageState(), 520);
    toolbar.snapshotButton().click();
    EXPECT_EQ(calls, (std::vector<std::string>{"restore", "freeze"}));

    // The last applied state is a page card, and the live button's tooltip still follows this call
    // without another apply.
    toolbar.setSimulatorLive(true);
    EXPECT_EQ(toolbar.simulatorLiveButton().get_tooltip_text().raw(), "Stop live preview");
    toolbar.setSimulatorLive(false);
    EXPECT_EQ(toolbar.simulatorLiveButton().get_tooltip_text().raw(), "Start live preview (selected frame only)");
    EXPECT_EQ(toolbar.closeButton().get_tooltip_text().raw(), "Delete frame");

    // Hiding the four image buttons narrows the toolbar (the page card's toggles are narrower).
    image.canRestoreLive = true;
    toolbar.apply(image, 520);
    const double imageWidth = toolbar.fittingSize().width;
    EXPECT_GT(imageWidth, pageWidth);
    toolbar.apply(pageState(), 520);
    // The exact match shows that hidden buttons take no room and that switching to an image and
    // back leaves no extra width behind.
    EXPECT_EQ(toolbar.fittingSize().width, pageWidth);
}

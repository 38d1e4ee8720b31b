// The timers of the frame views run on the platform clock: a virtual clock drives a card's
// chrome hide and the deferred fade-in of a new card.
#include "frames/FrameCardLogic.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "model/JSONValue.hpp"
#include "platform/Task.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/fixed.h>

#include <chrono>
#include <memory>

namespace vantora {
namespace {

using namespace std::chrono_literals;

constexpr auto hideDelay = std::chrono::milliseconds(static_cast<long long>(FrameCardLogic::chromeHideDelay * 1000));

FrameCardState stateOf(bool selected) {
    FrameCardState state = FrameCardState::empty("card-1");
    state.label = "Home";
    state.w = 1200;
    state.h = 800;
    state.selected = selected;
    return state;
}

// A card held by a plain container, as the frame layer holds it.
struct HeldCard {
    HeldCard() : card(Gtk::make_managed<FrameCardView>("card-1")) { holder.put(*card, 0, 0); }
    ~HeldCard() { drop(); }
    void drop() {
        if (card) holder.remove(*card);
        card = nullptr;
    }
    Gtk::Fixed holder;
    FrameCardView* card;
};

TEST(FrameCardChromeTimer, DeselectingHidesTheChromeWhenTheHideDelayHasPassedOnTheClock) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HeldCard held;
    FrameCardView& card = *held.card;
    card.setChrome(stateOf(true));
    ASSERT_TRUE(card.chromeShown());
    card.setChrome(stateOf(false));
    EXPECT_EQ(clock.pendingCount(), 1u);
    clock.advance(hideDelay - 1ms);
    EXPECT_TRUE(card.chromeShown()) << "the hide waits for its delay";
    clock.advance(1ms);
    EXPECT_FALSE(card.chromeShown());
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(FrameCardChromeTimer, SelectingAgainBeforeTheDelayCancelsTheHide) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HeldCard held;
    FrameCardView& card = *held.card;
    card.setChrome(stateOf(true));
    card.setChrome(stateOf(false));
    clock.advance(hideDelay / 2);
    card.setChrome(stateOf(true));
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(hideDelay * 2);
    EXPECT_TRUE(card.chromeShown());
}

TEST(FrameCardChromeTimer, ACardThatGoesLeavesNoHidePending) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HeldCard held;
    held.card->setChrome(stateOf(true));
    held.card->setChrome(stateOf(false));
    EXPECT_EQ(clock.pendingCount(), 1u);
    held.drop();
    EXPECT_EQ(clock.pendingCount(), 0u);
    clock.advance(hideDelay);
}

// A frame layer that only holds the cards.
class HoldingLayer : public FrameHostLayer {
public:
    void addCardView(Gtk::Widget& view) override { fixed.put(view, 0, 0); }
    void bringCardToFront(Gtk::Widget&) override {}
    void removeCardView(Gtk::Widget& view) override { fixed.remove(view); }
    void cardGeometryChanged() override {}
    Gtk::Fixed fixed;
};

TEST(FrameManagerClock, ANewCardFadesInOnTheClocksNextTurn) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    HoldingLayer layer;
    {
        NativeBridge bridge;
        FrameManager& manager = bridge.frameManager();
        manager.setHostLayer(&layer);
        manager.makeWebView = [](WebKitWebView* related) { return std::make_unique<FrameWebView>(related); };
        // A picture loads nothing, so nothing but the fade-in runs.
        manager.createFrame("f1", "image://f1", Rect{0, 0, 100, 100}, Size{100, 65}, FrameKind::image);
        FrameCardView* card = manager.card("f1");
        ASSERT_NE(card, nullptr);
        EXPECT_EQ(card->get_opacity(), 0) << "a card with a page starts transparent";
        EXPECT_TRUE(manager.isFadingIn("f1"));
        clock.runDue();
        // Off screen the fade-in reaches its end at once; its animation is let go a turn later.
        EXPECT_EQ(card->get_opacity(), 1);
        clock.runDue();
        EXPECT_FALSE(manager.isFadingIn("f1"));
        EXPECT_EQ(clock.pendingCount(), 0u);
        manager.destroyAllFrames();
        manager.setHostLayer(nullptr);
    }
}

} // namespace
} // namespace vantora

// The frame layer keeps every card's controls above every card and places its children at their
// own rectangles.

#include "canvas/FrameLayerView.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameWebView.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>

#include <algorithm>

using namespace vantora;

namespace {

struct Layer {
    FrameLayerView view;
    ~Layer() {
        while (Gtk::Widget* child = view.get_first_child()) child->unparent();
    }
    int indexOf(Gtk::Widget* widget) {
        auto children = view.subviews();
        return static_cast<int>(std::find(children.begin(), children.end(), widget) - children.begin());
    }
    // Every chrome host lies above every card.
    bool controlsOnTop() {
        int topmostCard = -1, lowestHost = 1 << 30, index = 0;
        for (auto* child : view.subviews()) {
            if (dynamic_cast<FrameCardView*>(child)) topmostCard = index;
            else if (dynamic_cast<CardChromeHostView*>(child)) lowestHost = std::min(lowestHost, index);
            ++index;
        }
        return lowestHost > topmostCard;
    }
};

FrameCardView* newCard(const std::string& id) {
    return Gtk::make_managed<FrameCardView>(id, std::unique_ptr<FrameWebView>());
}

} // namespace

TEST(FrameLayerView, ANewCardMovesEveryChromeHostAboveItKeepingTheirOrder) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    auto* first = Gtk::make_managed<CardChromeHostView>();
    auto* second = Gtk::make_managed<CardChromeHostView>();
    layer.view.addCardView(*first);
    layer.view.addCardView(*second);
    EXPECT_EQ(layer.view.chromeRaiseCount(), 0) << "no card: nothing to raise";

    layer.view.addCardView(*newCard("a"));
    EXPECT_TRUE(layer.controlsOnTop());
    EXPECT_LT(layer.indexOf(first), layer.indexOf(second)) << "their order is kept";
    EXPECT_LE(layer.view.chromeRaiseCount(), 1) << "at most one pass";

    FrameCardView* b = newCard("b");
    layer.view.addCardView(*b);
    EXPECT_TRUE(layer.controlsOnTop());
    EXPECT_LT(layer.indexOf(first), layer.indexOf(second));
}

TEST(FrameLayerView, RestackingCardsNeverLeavesAChromeHostUnderACard) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    std::vector<FrameCardView*> cards;
    for (const char* id : {"a", "b", "c"}) {
        cards.push_back(newCard(id));
        layer.view.addCardView(*cards.back());
    }
    auto* host = Gtk::make_managed<CardChromeHostView>();
    layer.view.addCardView(*host);
    for (FrameCardView* card : {cards[0], cards[2], cards[1]}) {
        layer.view.bringCardToFront(*card);
        EXPECT_TRUE(layer.controlsOnTop());
    }
    EXPECT_EQ(dynamic_cast<FrameCardView*>(layer.view.subviews()[2]), cards[1]) << "the last card brought forward is the topmost card";
}

TEST(FrameLayerView, ANewOrderIsTheOrderOfBringingEachCardForward) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    std::vector<FrameCardView*> cards;
    for (const char* id : {"a", "b", "c", "d", "e"}) {
        cards.push_back(newCard(id));
        layer.view.addCardView(*cards.back());
    }
    auto* host = Gtk::make_managed<CardChromeHostView>();
    layer.view.addCardView(*host);
    layer.view.bringCardsToFront({cards[2], cards[0], cards[4]});
    std::vector<FrameCardView*> order;
    for (Gtk::Widget* child : layer.view.subviews()) {
        if (auto* card = dynamic_cast<FrameCardView*>(child)) order.push_back(card);
    }
    const std::vector<FrameCardView*> expected{cards[1], cards[3], cards[2], cards[0], cards[4]};
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(layer.controlsOnTop());
    EXPECT_EQ(layer.view.subviews().back(), host) << "the chrome hosts stay above every card";
}

TEST(FrameLayerView, ControlsAlreadyOnTopAreLeftAlone) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    layer.view.addCardView(*newCard("a"));
    const int raises = layer.view.chromeRaiseCount();
    layer.view.addCardView(*Gtk::make_managed<CardChromeHostView>());
    layer.view.bringCardToFront(*layer.view.subviews().back());  // a chrome host moved: not a card
    EXPECT_EQ(layer.view.chromeRaiseCount(), raises);
}

TEST(FrameLayerView, TheLayerItselfIsNeverHit) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    EXPECT_FALSE(layer.view.contains(10, 10));
}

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

// A layer with helpers that read its stacking. The view's children are listed bottom to top, so a
// larger index means nearer the front.
struct Layer {
    FrameLayerView view;
    // GTK widgets must not be finalized while they still have children. This body runs before the
    // view member is destroyed, so the children are detached in time.
    ~Layer() {
        while (Gtk::Widget* child = view.get_first_child()) child->unparent();
    }
    // A widget that is not in the layer gets the number of children, one past the last valid
    // index.
    int indexOf(Gtk::Widget* widget) {
        auto children = view.subviews();
        return static_cast<int>(std::find(children.begin(), children.end(), widget) - children.begin());
    }
    // Every chrome host lies above every card.
    bool controlsOnTop() {
        // The starting values make the answer true when there are no cards or no hosts. With two
        // cards below one host the topmost card is 1 and the lowest host 2, which holds; a host
        // between them would give 2 and 1.
        int topmostCard = -1, lowestHost = 1 << 30, index = 0;
        for (auto* child : view.subviews()) {
            if (dynamic_cast<FrameCardView*>(child)) topmostCard = index;
            else if (dynamic_cast<CardChromeHostView*>(child)) lowestHost = std::min(lowestHost, index);
            ++index;
        }
        return lowestHost > topmostCard;
    }
};

// The card is managed, so the parent it is added to keeps it alive. It gets a null web view, as
// stacking needs no page.
FrameCardView* newCard(const std::string& id) {
    return Gtk::make_managed<FrameCardView>(id, std::unique_ptr<FrameWebView>());
}

} // namespace

TEST(FrameLayerView, ANewCardMovesEveryChromeHostAboveItKeepingTheirOrder) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    // The hosts go in before any card, so that the first card lands above them and the layer has
    // to raise both.
    auto* first = Gtk::make_managed<CardChromeHostView>();
    auto* second = Gtk::make_managed<CardChromeHostView>();
    layer.view.addCardView(*first);
    layer.view.addCardView(*second);
    EXPECT_EQ(layer.view.chromeRaiseCount(), 0) << "no card: nothing to raise";

    layer.view.addCardView(*newCard("a"));
    EXPECT_TRUE(layer.controlsOnTop());
    EXPECT_LT(layer.indexOf(first), layer.indexOf(second)) << "their order is kept";
    // One pass lifts both hosts; a pass for each host would count 2.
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
    // Starting from a, b, c, this gives b, c, a, then b, a, c, and at last a, c, b. The host is
    // checked after each move, not just at the end.
    for (FrameCardView* card : {cards[0], cards[2], cards[1]}) {
        layer.view.bringCardToFront(*card);
        EXPECT_TRUE(layer.controlsOnTop());
    }
    // The three cards hold indexes 0 to 2 with the host at 3, so index 2 is the topmost card.
    EXPECT_EQ(dynamic_cast<FrameCardView*>(layer.view.subviews()[2]), cards[1]) << "the last card brought forward is the topmost card";
}

namespace {

// A layer of cards "c0" … "c<n-1>" (added in that order) and chrome hosts, described bottom to
// top as the cards' names and "host" for each chrome host.
struct NamedLayer : Layer {
    // Kept in the order of creation whatever the stacking becomes, so an index in a test keeps
    // naming the same card. The layer's view holds the widgets; these are plain pointers.
    std::vector<FrameCardView*> cards;
    explicit NamedLayer(int count, int hosts = 2) {
        for (int i = 0; i < count; ++i) {
            cards.push_back(newCard("c" + std::to_string(i)));
            view.addCardView(*cards.back());
        }
        for (int i = 0; i < hosts; ++i) view.addCardView(*Gtk::make_managed<CardChromeHostView>());
    }
    std::vector<Gtk::Widget*> pick(const std::vector<int>& indices) {
        std::vector<Gtk::Widget*> picked;
        for (int index : indices) picked.push_back(cards[index]);
        return picked;
    }
    // Hosts share one name, so comparing two layers this way compares where hosts lie but not
    // their order among themselves.
    std::vector<std::string> stacking() {
        std::vector<std::string> names;
        for (Gtk::Widget* child : view.subviews()) {
            if (auto* card = dynamic_cast<FrameCardView*>(child)) names.push_back(card->id());
            else names.push_back("host");
        }
        return names;
    }
};

} // namespace

TEST(FrameLayerView, ANewOrderStacksTheCardsAsBringingEachForwardWouldMovingOnlyThoseOutOfPlace) {
    VANTORA_REQUIRE_DISPLAY();
    struct Case {
        const char* what;
        std::vector<int> order;  // brought forward in this order: the last ends topmost
        // The bound counts the cards that cannot stay where they are. For {2, 0, 4} the result is
        // c1, c3, c5, c2, c0, c4: the first three already lie in that order, so 3 moves are
        // enough. In {3, 1, 3} the first 3 has no effect, which leaves c1 and c3 to move.
        int moves;               // cards moved by the new order at most
    };
    const std::vector<Case> cases{
        {"the order that already holds", {0, 1, 2, 3, 4, 5}, 0},
        {"the same order named twice", {0, 1, 2, 3, 4, 5, 0, 1, 2, 3, 4, 5}, 0},
        {"the top cards only, already in order", {4, 5}, 0},
        {"one card to the top", {0, 2, 3, 4, 5, 1}, 1},
        {"one card to the bottom", {5, 0, 1, 2, 3, 4}, 1},
        {"a subset, some out of place", {2, 0, 4}, 3},
        {"reversed", {5, 4, 3, 2, 1, 0}, 5},
        {"a card named twice takes its later place", {3, 1, 3}, 2},
    };
    for (const Case& c : cases) {
        // Two equal layers: the reference brings the cards forward one by one, which defines the
        // right result, and the other takes the whole order in one call.
        NamedLayer fast(6), reference(6);
        for (Gtk::Widget* card : reference.pick(c.order)) reference.view.bringCardToFront(*card);
        // Read after the layer is built, so that only the reordering is measured.
        const int before = fast.view.cardMoveCount();
        fast.view.bringCardsToFront(fast.pick(c.order));
        EXPECT_EQ(fast.stacking(), reference.stacking()) << c.what;
        EXPECT_LE(fast.view.cardMoveCount() - before, c.moves) << c.what;
        EXPECT_TRUE(fast.controlsOnTop()) << c.what;
    }

    // The layer's own state does not hold (a chrome host under a card): the same order still.
    NamedLayer fast(4, 1), reference(4, 1);
    // The host is put under c1 through GTK itself, behind the layer's back, in both layers alike.
    // The stack becomes c0, host, c1, c2, c3, and the reordering has to cope with an arrangement
    // the layer did not make.
    for (NamedLayer* layer : {&fast, &reference}) {
        GtkWidget* host = layer->view.subviews().back()->gobj();
        gtk_widget_insert_before(host, layer->view.gobj(), layer->cards[1]->gobj());
    }
    for (Gtk::Widget* card : reference.pick({3, 0, 2})) reference.view.bringCardToFront(*card);
    fast.view.bringCardsToFront(fast.pick({3, 0, 2}));
    EXPECT_EQ(fast.stacking(), reference.stacking());
    EXPECT_TRUE(fast.controlsOnTop());
}

TEST(FrameLayerView, ReapplyingTheOrderMovesNoCardAndANewCardMovesOnlyItself) {
    VANTORA_REQUIRE_DISPLAY();
    NamedLayer layer(40);
    std::vector<int> order;
    for (int i = 39; i >= 0; --i) order.push_back(i);  // c0 ends topmost
    layer.view.bringCardsToFront(layer.pick(order));
    const auto stacked = layer.stacking();
    EXPECT_EQ(stacked[39], "c0");
    EXPECT_EQ(stacked[0], "c39");
    // Counted from after the first reordering, which did move cards.
    const int moves = layer.view.cardMoveCount();
    layer.view.bringCardsToFront(layer.pick(order));
    EXPECT_EQ(layer.view.cardMoveCount(), moves) << "an order that holds moves no card";
    EXPECT_EQ(layer.stacking(), stacked);
    // A card made by a later batch lands on top; the order puts it lowest: one move.
    auto* late = newCard("late");
    layer.view.addCardView(*late);
    // The late card comes first in the list, so the cards named after it end above it. Adding put
    // it on top; the others keep their order among themselves, so it alone has to move.
    std::vector<Gtk::Widget*> withLate{late};
    for (Gtk::Widget* card : layer.pick(order)) withLate.push_back(card);
    layer.view.bringCardsToFront(withLate);
    // The starting count was read before the card was added, so this also shows that adding is not
    // counted as a move.
    EXPECT_EQ(layer.view.cardMoveCount(), moves + 1);
    EXPECT_EQ(layer.stacking().front(), "late");
    EXPECT_TRUE(layer.controlsOnTop());
}

TEST(FrameLayerView, ControlsAlreadyOnTopAreLeftAlone) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    layer.view.addCardView(*newCard("a"));
    // Read with the card already in place, so what follows is the cost of a host that arrives on
    // top and is then brought forward again.
    const int raises = layer.view.chromeRaiseCount();
    layer.view.addCardView(*Gtk::make_managed<CardChromeHostView>());
    layer.view.bringCardToFront(*layer.view.subviews().back());  // a chrome host moved: not a card
    EXPECT_EQ(layer.view.chromeRaiseCount(), raises);
}

TEST(FrameLayerView, TheLayerItselfIsNeverHit) {
    VANTORA_REQUIRE_DISPLAY();
    Layer layer;
    // Without a hit of its own the layer does not take the pointer for itself in the space between
    // cards.
    EXPECT_FALSE(layer.view.contains(10, 10));
}

// What lies above what in a project window: a section's title above a card's floating toolbar
// (a click on the title reaches the title), the arrangement bar above the toolbars of several
// selected cards, and the comment editor's card opaque over the pages.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/FrameLayerView.hpp"
#include "canvas/frames/FrameDragInteraction.hpp"
#include "canvas/AnnotationCursorShield.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "comments/PinEditorModal.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "layers/ArrangementBar.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/AnnotationModel.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtk/gtk.h>

#include <cmath>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

class LayerOrderTest : public test::ProjectWindowTest {
protected:
    // The bounds of a widget in canvas coordinates.
    Rect inCanvas(Gtk::Widget& widget) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(canvas().gobj()), &bounds)) return {};
        return {bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    }
    // Whether the widget GTK picks at a canvas point is `widget` or inside it.
    bool picks(Point at, Gtk::Widget& widget) {
        GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(canvas().gobj()), at.x, at.y, GTK_PICK_DEFAULT);
        return picked && (picked == widget.gobj() || gtk_widget_is_ancestor(picked, widget.gobj()));
    }
    bool chromeUp(FrameCardView& card) {
        return card.chromeShown() && card.toolbar().get_mapped() && card.chromeHost().get_opacity() >= 1;
    }
};

} // namespace

TEST_F(LayerOrderTest, ASectionTitleLiesAboveTheToolbarOfASelectedCard) {
    if (!ready()) return;
    // The section's top-left corner is the card's: its title sits where the toolbar floats.
    openProject("Layers", {test::webFrame("a", "https://a.test", 0, 0, 400, 300)}, {}, test::viewportAt(1, 80, 160));
    auto section = store().createSection("Checkout", Rect{0, 0, 500, 400});
    ASSERT_TRUE(section);
    SectionTitleView* title = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        title = canvas().sectionLayer().title(section->id);
        return title && title->get_mapped() && title->get_width() > 0;
    }));
    FrameCardView* card = canvas().bridge().frameManager().card("a");
    ASSERT_NE(card, nullptr);
    canvas().setFrameSelection({"a"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return chromeUp(*card); }));

    const Rect titleRect = inCanvas(*title);
    const Point middle{titleRect.midX(), titleRect.midY()};
    ASSERT_TRUE(inCanvas(card->toolbar()).contains(middle)) << "the toolbar floats where the title is";
    EXPECT_TRUE(picks(middle, *title)) << "the title, not the toolbar, takes the pointer there";
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "layers-section-title.png"));

    // A real click on the title selects the section.
    input->click(*title, std::round(title->get_width() / 2.0), std::round(title->get_height() / 2.0));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().selection().sectionID() == section->id; }));
}

TEST_F(LayerOrderTest, EverySelectedCardShowsItsToolbarAndTheArrangementBarLiesAboveThem) {
    if (!ready()) return;
    openProject("Layers",
                {test::webFrame("a", "https://a.test", 0, 0, 200, 150), test::webFrame("b", "https://b.test", 220, 0, 200, 150),
                 test::webFrame("c", "https://c.test", 440, 0, 200, 150)},
                {}, test::viewportAt(0.5, 60, 140));
    input->moveTo(canvas(), 5, canvas().get_height() - 5);  // the pointer over no card
    auto& manager = canvas().bridge().frameManager();
    FrameCardView* a = manager.card("a");
    FrameCardView* b = manager.card("b");
    FrameCardView* c = manager.card("c");
    ASSERT_TRUE(a && b && c);

    canvas().setFrameSelection({"a", "b", "c"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().arrangementBar().get_mapped(); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return chromeUp(*a) && chromeUp(*b) && chromeUp(*c); }))
        << "every selected card shows its chrome";
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "layers-several-selected.png"));

    // The bar takes the pointer wherever it is, also over a card's chrome.
    Gtk::Widget& bar = canvas().arrangementBar();
    const Rect barRect = inCanvas(bar);
    EXPECT_TRUE(picks(barRect.center(), bar));

    // Selecting one alone leaves only its chrome up once the others' hide delay has passed.
    canvas().setFrameSelection({"b"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !a->chromeShown() && !c->chromeShown(); }));
    EXPECT_TRUE(b->chromeShown());
}

// A card right under the arrangement bar: its toolbar goes below the card instead of under the
// bar, and a real click on its delete button deletes the frame.
TEST_F(LayerOrderTest, TheArrangementBarNeverCoversASelectedCardsToolbar) {
    if (!ready()) return;
    openProject("Layers",
                {test::webFrame("a", "https://a.test", 0, 0, 400, 300), test::webFrame("b", "https://b.test", 440, 0, 400, 300)},
                {}, test::viewportAt(1, 60, 140));
    input->moveTo(canvas(), 5, canvas().get_height() - 5);  // the pointer over no card
    // Card a's left edge a little left of the canvas's middle, its top 100 below the canvas's top:
    // its toolbar above would lie under the bar (58 below the top, about 36 high).
    store().setViewport(test::viewportAt(1, canvas().get_width() / 2.0 - 120, 100));
    auto& manager = canvas().bridge().frameManager();
    FrameCardView* a = manager.card("a");
    FrameCardView* b = manager.card("b");
    ASSERT_TRUE(a && b);
    canvas().setFrameSelection({"a", "b"});
    Gtk::Widget& bar = canvas().arrangementBar();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return bar.get_mapped() && bar.get_width() > 0; }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return chromeUp(*a) && chromeUp(*b); }));
    Gtk::Widget& remove = a->toolbar().closeButton();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !inCanvas(remove).intersects(inCanvas(bar)); }))
        << "the bar covers the card's delete button";
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "layers-toolbar-clear-of-bar.png"));
    EXPECT_EQ(a->toolbarPlace(), FrameCardLogic::ToolbarPlace::below);
    // Nothing of any card's chrome lies under the bar.
    for (FrameCardView* card : {a, b}) EXPECT_FALSE(inCanvas(card->toolbar()).intersects(inCanvas(bar))) << card->id();

    const Rect button = inCanvas(remove);
    EXPECT_TRUE(picks(button.center(), remove)) << "something lies over the delete button";
    input->click(canvas(), std::round(button.midX()), std::round(button.midY()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().frame("a"); })) << "the click did not delete the frame";
    EXPECT_TRUE(store().frame("b"));
}

// Two selected cards stacked close above each other: the lower card's toolbar does not lie over
// the upper card (its page, its bottom grip); the upper card's grip takes a click where it shows.
TEST_F(LayerOrderTest, TheToolbarsOfCloselyStackedSelectedCardsLieOverNoOtherCard) {
    if (!ready()) return;
    openProject("Layers",
                {test::webFrame("a", "https://a.test", 0, 0, 400, 250), test::webFrame("b", "https://b.test", 0, 270, 400, 250),
                 test::webFrame("c", "https://c.test", 0, 540, 400, 250)},
                {}, test::viewportAt(0.5, 80, 120));
    input->moveTo(canvas(), canvas().get_width() - 5, canvas().get_height() - 5);
    auto& manager = canvas().bridge().frameManager();
    FrameCardView* a = manager.card("a");
    FrameCardView* b = manager.card("b");
    FrameCardView* c = manager.card("c");
    ASSERT_TRUE(a && b && c);
    canvas().setFrameSelection({"a", "b", "c"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return chromeUp(*a) && chromeUp(*b) && chromeUp(*c); }));
    auto clear = [&] {
        for (FrameCardView* card : {a, b, c}) {
            const Rect toolbar = inCanvas(card->toolbar().closeButton()).unionWith(inCanvas(card->toolbar().closeButton()));
            for (FrameCardView* other : {a, b, c}) {
                if (other == card) continue;
                if (inCanvas(*other).intersects(toolbar) || inCanvas(other->chromeHost().bottomBar()).intersects(toolbar)) return false;
                if (inCanvas(other->toolbar()).intersects(inCanvas(card->toolbar()))) return false;
            }
            if (inCanvas(card->toolbar()).intersects(inCanvas(canvas().arrangementBar()))) return false;
        }
        return true;
    };
    ASSERT_TRUE(test::runMainLoopUntil(clear)) << "a toolbar lies over another card, its grip, or another toolbar";
    for (FrameCardView* card : {a, b, c}) {
        for (FrameCardView* other : {a, b, c}) {
            if (other != card) EXPECT_FALSE(inCanvas(card->toolbar()).intersects(inCanvas(*other))) << card->id() << " over " << other->id();
        }
    }
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "layers-stacked-toolbars.png"));
    // The upper card's bottom grip takes the pointer.
    const Rect grip = inCanvas(a->chromeHost().bottomBar());
    EXPECT_TRUE(picks(grip.center(), a->chromeHost().bottomBar())) << "something lies over the upper card's grip";
    // And a real click on the lower card's delete button deletes that frame.
    const Rect button = inCanvas(b->toolbar().closeButton());
    input->click(canvas(), std::round(button.midX()), std::round(button.midY()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().frame("b"); }));
    EXPECT_TRUE(store().frame("a") && store().frame("c"));
}

TEST_F(LayerOrderTest, TheCommentEditorsCardIsOpaque) {
    if (!ready()) return;
    AnnotationModel note = test::comment("c1", "a", "a note");
    note.num = 1;
    const auto file = test::writeProject(tmp.path(), "Layers.vantora",
                                         test::payload({test::webFrame("a", "https://a.test", 0, 0, 400, 300)}, {note}));
    auto opened = test::openProjectWindow(
        file, [](DocumentWindowController& c) { return c.canvasHost().bridge().frameManager().cardCount() == 1; }, input.get());
    ASSERT_TRUE(opened);
    document = opened.document;
    controller = opened.controller;
    canvas().commentEditing().openPinEditor("c1");
    PinEditorModal* editor = canvas().commentEditing().pinEditorModal();
    ASSERT_TRUE(editor);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editor->isShown() && editor->get_opacity() >= 1 && editor->card().get_width() > 0; }));
    ASSERT_TRUE(test::waitForRepaint(editor->card()));
    const auto file2 = test::renderOutputDir() / "layers-comment-card.png";
    ASSERT_TRUE(test::renderWidgetToPng(editor->card(), file2));
    // Inside the rounded corners, away from the text: the card's own fill, fully opaque.
    const auto pixel = test::pixelAt(file2, editor->card().get_width() - 24, editor->card().get_height() / 2);
    EXPECT_EQ(pixel.a, 255) << "the page beneath must not show through the card";
}

// A selected card's toolbar at rest draws from its still texture and still takes a real click,
// also right after a drag of the selection: the hand's shield hides at the release, and GTK's look
// for the widget under the pointer then is narrowed to the chrome near the pointer
// (FrameLayerView::PickNarrowing). Every toolbar takes the pointer again afterwards.
TEST_F(LayerOrderTest, ARestingToolbarDrawsFromItsStillAndTakesARealClickAfterADrag) {
    if (!ready()) return;
    openProject("Layers",
                {test::webFrame("a", "https://a.test", 0, 0, 200, 150), test::webFrame("b", "https://b.test", 260, 0, 200, 150),
                 test::webFrame("c", "https://c.test", 520, 0, 200, 150)},
                {}, test::viewportAt(0.5, 60, 200));
    input->moveTo(canvas(), 5, canvas().get_height() - 5);  // the pointer over no card
    auto& manager = canvas().bridge().frameManager();
    FrameCardView* a = manager.card("a");
    FrameCardView* b = manager.card("b");
    FrameCardView* c = manager.card("c");
    ASSERT_TRUE(a && b && c);
    canvas().setFrameSelection({"a", "b", "c"});
    auto resting = [&](FrameCardView& card) {
        return chromeUp(card) && card.chromeHost().stillImage().holdsTexture() &&
               card.chromeHost().stillImage().lastDrawUsedTexture();
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return resting(*a) && resting(*b) && resting(*c); }))
        << "a resting toolbar draws from its still texture";

    // Narrowed to a point away from every control, no host takes the pointer; to a point of b's
    // delete button, GTK finds the button as before; afterwards every host takes it again.
    const Rect button = inCanvas(b->toolbar().closeButton());
    {
        FrameLayerView::PickNarrowing narrowing(canvas().frameLayer(), {5, canvas().get_height() - 5.0}, 16);
        EXPECT_EQ(narrowing.narrowedCount(), 3u);
        EXPECT_FALSE(b->chromeHost().get_can_target());
    }
    {
        FrameLayerView::PickNarrowing narrowing(canvas().frameLayer(), button.center(), 16);
        EXPECT_LT(narrowing.narrowedCount(), 3u);
        EXPECT_TRUE(picks(button.center(), b->toolbar().closeButton()));
    }
    for (FrameCardView* card : {a, b, c}) EXPECT_TRUE(card->chromeHost().get_can_target()) << card->id();

    // A real drag of the three by a's header, 60 points right and 40 down.
    Gtk::Widget& header = a->header();
    const double hx = header.get_width() / 2.0, hy = header.get_height() / 2.0;
    input->moveTo(header, hx, hy);
    input->press();
    for (int i = 1; i <= 5; ++i) input->moveTo(header, hx + 12.0 * i, hy + 8.0 * i);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().frameDrag().isDragging(); }));
    input->release();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !canvas().frameDrag().isDragging() && store().frame("b")->x > 260; }))
        << "the drag did not move the selection";
    EXPECT_FALSE(canvas().panCursorShield().get_visible());
    for (FrameCardView* card : {a, b, c}) EXPECT_TRUE(card->chromeHost().get_can_target()) << card->id();

    // b's toolbar at rest again: a real click on its delete button deletes the frame.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return resting(*b); }));
    ASSERT_TRUE(test::waitForRepaint(canvas()));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "layers-resting-toolbars.png"));
    const Rect moved = inCanvas(b->toolbar().closeButton());
    EXPECT_TRUE(picks(moved.center(), b->toolbar().closeButton()));
    input->click(canvas(), std::round(moved.midX()), std::round(moved.midY()));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().frame("b"); })) << "the click did not delete the frame";
    EXPECT_TRUE(store().frame("a") && store().frame("c"));
}

// What lies above what in a project window: a section's title above a card's floating toolbar
// (a click on the title reaches the title), the arrangement bar above the toolbars of several
// selected cards, and the comment editor's card opaque over the pages.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "comments/PinEditorModal.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "layers/ArrangementBar.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/AnnotationModel.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtk/gtk.h>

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

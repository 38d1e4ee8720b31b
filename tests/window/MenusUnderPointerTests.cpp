// Menus and popovers of a project window opened and answered with the real pointer: the section
// and comment-row menus (right-click, an item, the stored project), the review bar's buttons and
// its status popover kept open while the run changes state, and the add-frame dialog's server
// list refilled by a scan while its popup is open.

#include "ProjectWindowTest.hpp"
#include "model/DocumentPayload.hpp"

#include "canvas/CanvasHost.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/frames/AddFrameCommands.hpp"
#include "comments/AnnotationPanel.hpp"
#include "layers/SectionLayerView.hpp"
#include "review/OrvexReviewWindow.hpp"
#include "sources/AddFrameModal.hpp"
#include "sources/WebPageTabPanel.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/LoggedWarnings.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WidgetLookup.hpp"

#include <X11/keysym.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/textview.h>

#include <cmath>
#include <optional>
#include <stdexcept>

using namespace vantora;
using namespace std::chrono_literals;
using test::webFrame;
namespace fs = std::filesystem;

namespace {

class MenusUnderPointerTest : public test::ProjectWindowTest {
protected:
    // Opens a project with these frames and comments.
    void openWith(const std::vector<FrameModel>& frames, const std::vector<AnnotationModel>& comments = {}) {
        const fs::path file = test::writeProject(tmp.path(), "Menus.vantora",
                                                 test::payload(frames, comments, {}, "Menus", test::viewportAt(1, 60, 140)));
        auto opened = test::openProjectWindow(
            file, [&](DocumentWindowController& c) { return c.canvasHost().bridge().frameManager().cardCount() == frames.size(); },
            input.get());
        ASSERT_TRUE(opened);
        document = opened.document;
        controller = opened.controller;
        document->undoManager().removeAllActions();
    }
    // Waits until `widget` is shown and laid out, then clicks its middle with `button`.
    void clickMiddle(Gtk::Widget& widget, unsigned button = 1) {
        ASSERT_TRUE(test::runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; }))
            << widget.get_name();
        // Clicked once GTK has the pointer over it: a popup that just closed may still hold it.
        input->moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
        (void)test::runMainLoopUntil([&] { return (widget.get_state_flags() & Gtk::StateFlags::PRELIGHT) == Gtk::StateFlags::PRELIGHT; }, 5s);
        input->click(widget, widget.get_width() / 2.0, widget.get_height() / 2.0, button);
    }
    // Waits for a shown item `text` below `root` and clicks it.
    void clickItem(Gtk::Widget& root, const std::string& text) {
        Gtk::Widget* item = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (item = test::shownLabel(root, text)) != nullptr; })) << text;
        ASSERT_TRUE(test::waitForRepaint(*item));
        clickMiddle(*item);
    }
};

// The status popover points into the status button (the pointing rectangle is in the bar's
// coordinates, where the popover lives), once the bar is laid out.
void expectPointsAtTheStatusButton(OrvexReviewWindow& review, const char* when) {
    SCOPED_TRACE(when);
    Gtk::Widget& button = *review.statusButton();
    graphene_rect_t bounds{};
    GdkRectangle pointing{};
    auto inside = [&] {
        if (!gtk_widget_compute_bounds(button.gobj(), review.bar().gobj(), &bounds) || bounds.size.width <= 0) return false;
        if (!gtk_popover_get_pointing_to(review.statusPopover().gobj(), &pointing)) return false;
        return pointing.x >= bounds.origin.x - 0.5 && pointing.y >= bounds.origin.y - 0.5 &&
               pointing.x + pointing.width <= bounds.origin.x + bounds.size.width + 0.5 &&
               pointing.y + pointing.height <= bounds.origin.y + bounds.size.height + 0.5;
    };
    EXPECT_TRUE(test::runMainLoopUntil(inside)) << "points at " << pointing.x << "," << pointing.y << " " << pointing.width << "x"
                                                << pointing.height << "; the button is at " << bounds.origin.x << ","
                                                << bounds.origin.y << " " << bounds.size.width << "x" << bounds.size.height
                                                << " of a bar " << review.bar().get_width() << " wide";
    // And it is drawn there: the popover's middle (its arrow) above the button's middle.
    Gtk::Popover& popover = review.statusPopover();
    GtkNative* window = gtk_widget_get_native(button.gobj());
    double buttonMiddle = 0, popoverMiddle = 0;
    auto above = [&] {
        GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(popover.gobj()));
        graphene_rect_t b;
        if (!popover.get_mapped() || !surface || !window ||
            !gtk_widget_compute_bounds(button.gobj(), GTK_WIDGET(window), &b))
            return false;
        double sx = 0, sy = 0;
        gtk_native_get_surface_transform(window, &sx, &sy);
        buttonMiddle = sx + b.origin.x + b.size.width / 2;
        popoverMiddle = gdk_popup_get_position_x(GDK_POPUP(surface)) + gdk_surface_get_width(surface) / 2.0;
        return std::abs(buttonMiddle - popoverMiddle) <= 2;
    };
    EXPECT_TRUE(test::runMainLoopUntil(above)) << "the popover's middle is at " << popoverMiddle << ", the button's at "
                                               << buttonMiddle;
}

std::string titlesOf(const std::vector<WebPageTabPanel::Suggestion>& suggestions) {
    std::string out;
    for (const auto& s : suggestions) out += "[" + s.title + "]";
    return out;
}

const std::vector<FrameModel> twoCards{webFrame("a", "https://a.test", 0, 0, 200, 150),
                                       webFrame("b", "https://b.test", 300, 0, 200, 150)};

// A run of the review bar that lasts until the test ends it, failing or not.
struct PretendRun {
    bool finish = false;
    std::string failure;
};

Task<void> pretendRun(std::shared_ptr<PretendRun> run, CancellationToken token) {
    while (!run->finish) co_await sleepFor(std::chrono::milliseconds(20), token);
    if (!run->failure.empty()) throw std::runtime_error(run->failure);
}

} // namespace

// Right-click on a section's title opens its menu; Rename edits the title in place (typed
// name, Return) and Remove Section removes it and keeps its frames, each one undo step.
TEST_F(MenusUnderPointerTest, TheSectionMenuRenamesAndRemovesTheSection) {
    openWith(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    document->undoManager().removeAllActions();
    SectionLayerView& layer = canvas().sectionLayer();
    SectionTitleView* title = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        title = layer.title(created->id);
        return title && title->get_mapped() && title->get_width() > 0;
    }));

    clickMiddle(*title, 3);
    clickItem(layer, "Rename");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return title->isEditing(); }));
    input->key(XK_a, {XK_Control_L});
    input->type("Checkout");
    input->key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().section(created->id)->name == "Checkout"; }))
        << store().section(created->id)->name;
    EXPECT_EQ(document->undoManager().undoCount(), 1u);

    ASSERT_TRUE(test::runMainLoopUntil([&] {
        title = layer.title(created->id);
        return title && !title->isEditing() && title->get_mapped() && title->get_width() > 0;
    }));
    clickMiddle(*title, 3);
    clickItem(layer, "Remove Section");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().sections().empty(); }));
    EXPECT_EQ(store().frames().size(), 2u) << "the frames stay";
    EXPECT_EQ(document->undoManager().undoActionName(), "Remove Section");
}

// Right-click on a section's title: the menu is as tall as its items, so Remove Section shows
// without scrolling (and a click on it removes the section), and no tooltip lies over it.
TEST_F(MenusUnderPointerTest, TheSectionMenuShowsAllItsItemsWithNoTooltipOverIt) {
    openWith(twoCards);
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    store().setSectionReference(created->id, "a");
    SectionLayerView& layer = canvas().sectionLayer();
    SectionTitleView* title = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        title = layer.title(created->id);
        return title && title->get_mapped() && title->get_width() > 0;
    }));
    // The pointer rests on the title until its tooltip shows, as a user's does before the click.
    input->moveTo(*title, title->get_width() / 2.0, title->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::shownTooltip(controller->window()) != nullptr; }))
        << "the title's tooltip shows on hover";
    input->click(*title, title->get_width() / 2.0, title->get_height() / 2.0, 3);
    Gtk::Popover* menu = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        menu = test::popoverBelow(layer);
        return menu && menu->get_mapped() && menu->get_height() > 0;
    }));
    Gtk::Widget* remove = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (remove = test::shownLabel(*menu, "Remove Section")) != nullptr; }));
    ASSERT_TRUE(test::waitForRepaint(*menu));
    // The menu holds its items: its height is at least its content's natural height, and the
    // last item lies inside the menu's visible area.
    int minimum = 0, natural = 0, b1 = 0, b2 = 0;
    Gtk::Widget& content = *menu->get_child();
    content.measure(Gtk::Orientation::VERTICAL, content.get_width(), minimum, natural, b1, b2);
    EXPECT_GE(content.get_height(), natural) << "the menu is shorter than its items";
    graphene_rect_t item;
    ASSERT_TRUE(gtk_widget_compute_bounds(remove->gobj(), GTK_WIDGET(menu->gobj()), &item));
    EXPECT_GE(item.origin.y, 0);
    EXPECT_LE(item.origin.y + item.size.height, menu->get_height()) << "Remove Section needs scrolling";
    // No tooltip over the menu, and none to come: the title offers none while it is open (GTK
    // asks again whenever a tooltip of the window changes, with the pointer still on the title).
    EXPECT_EQ(test::shownTooltip(controller->window()), nullptr) << "a tooltip lies over the open menu";
    EXPECT_FALSE(title->get_has_tooltip()) << "the title's tooltip can show over its open menu";
    gtk_widget_trigger_tooltip_query(GTK_WIDGET(title->gobj()));
    test::runMainLoopFor(1500ms);  // longer than a tooltip's hover delay
    EXPECT_EQ(test::shownTooltip(controller->window()), nullptr) << "a tooltip came over the open menu";
    EXPECT_TRUE(test::renderWidgetToPng(*menu, test::renderOutputDir() / "section-menu-under-pointer.png"));

    // Escape closes the menu and gives the title its tooltip back; Remove Section removes it.
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::popoverBelow(layer) == nullptr; }));
    EXPECT_TRUE(title->get_has_tooltip());
    clickMiddle(*title, 3);
    clickItem(layer, "Remove Section");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return store().sections().empty(); }));
    EXPECT_EQ(document->undoManager().undoActionName(), "Remove Section");
}

// The section menu's Edit Agent Task… opens the real sheet; text typed into it and its Save
// button, both with real input, store the task, twice over, and GTK logs no warning on the way
// (it once drew a part of the closed menu that had no size).
TEST_F(MenusUnderPointerTest, EditAgentTaskSavesTheTaskWithoutAWarning) {
    openWith(twoCards);
    Sheets::setShared(nullptr);  // the real sheet and its real buttons
    const auto created = store().createSection("Flow", {-40, -40, 582, 265});
    ASSERT_TRUE(created);
    SectionLayerView& layer = canvas().sectionLayer();
    test::LoggedWarnings warnings;
    const char* tasks[] = {"Unify the buttons", "and the headings"};
    std::string expected;
    for (const char* task : tasks) {
        SCOPED_TRACE(task);
        SectionTitleView* title = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            title = layer.title(created->id);
            return title && title->get_mapped() && title->get_width() > 0;
        }));
        input->raiseWindow(controller->window());
        input->focusWindow(controller->window());
        clickMiddle(*title, 3);
        clickItem(layer, "Edit Agent Task\u2026");
        Gtk::Window* sheet = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            const auto open = GtkSheets::openAlertWindows();
            sheet = open.empty() ? nullptr : open.back();
            return sheet && sheet->get_mapped() && sheet->get_width() > 0;
        }));
        input->raiseWindow(*sheet);
        input->focusWindow(*sheet);
        auto* text = dynamic_cast<Gtk::TextView*>(test::findNamed(*sheet, "vantora.section.task"));
        ASSERT_NE(text, nullptr);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return text->has_focus() && sheet->is_active(); }));
        input->key(XK_End, {XK_Control_L});
        input->type(expected.empty() ? task : std::string(" ") + task);
        expected += expected.empty() ? task : std::string(" ") + task;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return text->get_buffer()->get_text().raw() == expected; }))
            << text->get_buffer()->get_text().raw();
        ASSERT_TRUE(test::waitForRepaint(*sheet));
        EXPECT_TRUE(test::renderWidgetToPng(*sheet, test::renderOutputDir() / "section-task-sheet.png"));
        Gtk::Widget* save = test::findNamed(*sheet, "alertButton0");
        ASSERT_NE(save, nullptr);
        clickMiddle(*save);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().section(created->id)->task == expected; }))
            << store().section(created->id)->task;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return GtkSheets::openAlertWindows().empty(); }));
        // A few frames of the window after the sheet went.
        for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(test::waitForRepaint(layer));
    }
    for (const std::string& text : warnings.texts()) ADD_FAILURE() << "logged: " << text;
}

// Right-click on a row of the comments panel (a menu as tall as its items): Resolve resolves the
// stored comment, Reopen opens it again, Delete deletes it; the other comment is left alone.
TEST_F(MenusUnderPointerTest, TheCommentRowMenuResolvesReopensAndDeletesTheStoredComment) {
    AnnotationModel first = test::comment("c1", "a", "Bigger headline");
    first.num = 1;
    AnnotationModel second = test::comment("c2", "a", "Softer shadow");
    second.num = 2;
    openWith(twoCards, {first, second});
    AnnotationPanel& panel = canvas().annotationPanel();
    Gtk::Widget* toggle = test::findNamed(controller->window(), "commentsPanel");
    ASSERT_NE(toggle, nullptr);
    clickMiddle(*toggle);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.cell(1) && panel.cell(1)->get_height() > 0 && panel.get_width() >= 280; }));

    const struct {
        const char* item;
        bool resolved;
    } toggles[] = {{"Resolve", true}, {"Reopen", false}};
    for (const auto& step : toggles) {
        SCOPED_TRACE(step.item);
        AnnotationCellView* row = panel.cell(0);
        ASSERT_NE(row, nullptr);
        clickMiddle(*row, 3);
        Gtk::Popover* menu = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            Gtk::Widget* item = test::shownLabel(panel, "Delete");
            for (Gtk::Widget* up = item; up && !menu; up = up->get_parent()) menu = dynamic_cast<Gtk::Popover*>(up);
            return menu != nullptr;
        }));
        ASSERT_TRUE(test::waitForRepaint(*menu));
        int minimum = 0, natural = 0, b1 = 0, b2 = 0;
        Gtk::Widget& content = *menu->get_child();
        content.measure(Gtk::Orientation::VERTICAL, content.get_width(), minimum, natural, b1, b2);
        EXPECT_GE(content.get_height(), natural) << "the menu is shorter than its items";
        clickItem(panel, step.item);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().annotation("c1")->resolved == step.resolved; }));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.cell(0) && panel.cell(0)->info()->resolved == step.resolved; }));
    }
    AnnotationCellView* row = panel.cell(0);
    clickMiddle(*row, 3);
    clickItem(panel, "Delete");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !store().annotation("c1"); }));
    ASSERT_EQ(store().annotations().size(), 1u);
    EXPECT_EQ(store().annotations().front().id, "c2");
    EXPECT_FALSE(store().annotations().front().resolved);
}

// Hide Resolved Comments and then Show Resolved Comments with the pointer, in a list longer than
// the panel: the resolved #1 comes back at the top of the list, drawn where it stands, and a
// click there opens #1 (the list had kept #2 at its top, #1 scrolled out above it).
TEST_F(MenusUnderPointerTest, AResolvedCommentShownAgainStandsAtTheTopAndTakesTheClick) {
    std::vector<AnnotationModel> comments;
    for (int n = 1; n <= 20; ++n) {
        AnnotationModel c = test::comment("c" + std::to_string(n), "a", "Comment number " + std::to_string(n));
        c.num = n;
        c.resolved = n == 1;
        comments.push_back(c);
    }
    openWith(twoCards, comments);
    AnnotationPanel& panel = canvas().annotationPanel();
    Gtk::Widget* toggle = test::findNamed(controller->window(), "commentsPanel");
    ASSERT_NE(toggle, nullptr);
    clickMiddle(*toggle);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.cell(2) && panel.cell(0)->get_height() > 0 && panel.get_width() >= 280; }));
    Gtk::Widget* hide = test::findNamed(panel, "comments.hideResolved");
    ASSERT_NE(hide, nullptr);

    clickMiddle(*hide);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.hidesResolved() && panel.cell(0) && panel.cell(0)->info()->id == "c2"; }));
    ASSERT_TRUE(test::waitForRepaint(panel));
    clickMiddle(*hide);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !panel.hidesResolved(); }));
    for (int frame = 0; frame < 3; ++frame) ASSERT_TRUE(test::waitForRepaint(panel));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel.cell(0) && panel.cell(0)->get_mapped(); })) << "no row view for #1";
    EXPECT_TRUE(test::renderWidgetToPng(panel, test::renderOutputDir() / "comments-resolved-shown-again.png"));

    // #1 is drawn at the list's top, inside the part of the list on screen.
    Gtk::Widget& list = panel.table();
    Gtk::Widget* viewport = list.get_parent();
    ASSERT_NE(viewport, nullptr);
    graphene_rect_t first{}, shown{};
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(panel.cell(0)->gobj()), viewport->gobj(), &first));
    ASSERT_TRUE(gtk_widget_compute_bounds(viewport->gobj(), viewport->gobj(), &shown));
    EXPECT_GE(first.origin.y, -0.5) << "#1 lies above the list's visible top";
    EXPECT_LE(first.origin.y, 8) << "a blank band above #1";
    EXPECT_TRUE(panel.cell(0)->get_child_visible() && panel.cell(0)->get_mapped());
    // A click on the list's first row, where #1 stands, opens #1.
    input->click(*viewport, viewport->get_width() / 2.0, first.size.height / 2.0);
    CommentEditing& editing = canvas().commentEditing();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return editing.isPinEditorShown(); })) << "the click opened nothing";
    ASSERT_TRUE(editing.pinEditorModal()->payload());
    EXPECT_EQ(editing.pinEditorModal()->payload()->id, "c1") << "a click on #1 opened another comment";
}

// The review bar with the pointer: Swap turns the pair round, the setup popover's Choose… takes
// the source folder; the status popover, opened on the status button while a run works, stays
// open and shows the current status while the run fails, runs again and is cancelled (the
// button hides then), and Escape closes it. The bar's Cancel ends a run.
TEST_F(MenusUnderPointerTest, TheReviewBarsButtonsAndItsStatusPopoverFollowTheRun) {
    openWith(twoCards);
    OrvexReviewWindow* review = controller->reviewWindow();
    ASSERT_NE(review, nullptr);
    canvas().setFrameSelection({"a", "b"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->bar().get_mapped() && review->swapButton()->get_mapped(); }));
    ASSERT_EQ(review->selectedPair(), (std::vector<std::string>{"a", "b"}));

    clickMiddle(*review->swapButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->selectedPair() == std::vector<std::string>{"b", "a"}; }));

    const test::TemporaryFolder source;
    sheets.scriptOpenPanel(std::vector<std::string>{source.path().string()});
    clickMiddle(*review->setupButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->setupPopover().get_mapped(); }));
    clickItem(review->setupPopover(), "Choose\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->folderText() == source.path().string(); })) << review->folderText();
    EXPECT_FALSE(review->setupPopover().get_visible());

    auto launch = [&] {
        auto run = std::make_shared<PretendRun>();
        review->launch([run](CancellationToken token) { return pretendRun(run, token); });
        return run;
    };
    Gtk::Popover& popover = review->statusPopover();
    auto shows = [&](const std::string& text) {
        return test::runMainLoopUntil([&] {
            const Gtk::Widget* label = popover.get_child();
            return popover.get_mapped() && label && label->get_mapped() && review->statusText() == text;
        });
    };

    // A comment fix reports at once: the popover opens as the status button first shows, and
    // points at it once it is laid out.
    review->reportFixStatus("Fix with the agent supports up to 30 open comments at a time.", true);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return popover.get_mapped(); }));
    expectPointsAtTheStatusButton(*review, "opened as the button shows");
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !popover.get_visible(); }));

    auto run = launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->statusButton()->get_mapped(); }));
    EXPECT_EQ(review->statusIcon(), "ellipsis");
    clickMiddle(*review->statusButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return popover.get_mapped(); }));
    ASSERT_TRUE(test::waitForRepaint(popover));
    EXPECT_TRUE(test::renderWidgetToPng(popover, test::renderOutputDir() / "review-status-popover.png"));
    expectPointsAtTheStatusButton(*review, "opened by a click");
    // Opened with nothing of its text selected.
    auto* line = dynamic_cast<Gtk::Label*>(popover.get_child());
    ASSERT_NE(line, nullptr);
    int selectionStart = 0, selectionEnd = 0;
    EXPECT_FALSE(line->get_selection_bounds(selectionStart, selectionEnd) && selectionStart != selectionEnd)
        << "selected: " << selectionStart << ".." << selectionEnd;
    // And with no text cursor: the line is a plain label that never takes the focus.
    EXPECT_FALSE(line->has_focus()) << "the status line took the focus (a blinking cursor at its start)";
    EXPECT_FALSE(line->get_selectable());
    for (Gtk::Widget* focus = controller->window().get_focus(); focus; focus = focus->get_parent())
        EXPECT_NE(focus, static_cast<Gtk::Widget*>(line)) << "the window's focus is in the status line";

    // The run fails: the button marks the error, the popover stays with the new line.
    run->failure = "The agent stopped answering.";
    run->finish = true;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !review->isRunning(); }));
    EXPECT_EQ(review->statusIcon(), "exclamationmark");
    EXPECT_TRUE(shows("The agent stopped answering.")) << "the popover closed or went stale";
    expectPointsAtTheStatusButton(*review, "after the bar changed its buttons");

    // Another run, then cancelled: the status button hides, the popover stays open on the bar.
    run = launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->isRunning() && review->statusIcon() == "ellipsis"; }));
    EXPECT_TRUE(popover.get_mapped());
    review->cancel();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !review->isRunning(); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !review->statusButton()->get_visible(); }));
    EXPECT_TRUE(shows("Cancelled.")) << "the popover closed with its hidden button or went stale";
    input->key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !popover.get_visible(); }));

    // The bar's Cancel ends a run.
    run = launch();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->isRunning(); }));
    clickMiddle(*review->cancelButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !review->isRunning(); }));
    EXPECT_EQ(review->statusText(), "Cancelled.");
    EXPECT_TRUE(review->bar().get_mapped());
}

// The Web Page tab's server list: its popup opened with the pointer stays open and usable while
// scans fill it again (a changed result, an unchanged one), and a click on a server puts that
// server's address into the field.
TEST_F(MenusUnderPointerTest, TheServerListRefilledWhileOpenPicksTheClickedServer) {
    test::FixtureServer kept(test::FixtureServer::page("<!doctype html><title>kept</title>"));
    auto gone = std::make_unique<test::FixtureServer>(test::FixtureServer::page("<!doctype html><title>gone</title>"));
    ASSERT_TRUE(kept.listening() && gone->listening());
    const auto local = [](const test::FixtureServer& server) {
        const std::string url = server.url("");
        return "http://localhost" + url.substr(url.rfind(':'));
    };
    const std::string keptAddress = local(kept), goneAddress = local(*gone);
    openWith({});
    canvas().grab_focus();
    input->key(XK_f);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas().addFrames().isModalPresented(); }));
    auto& web = dynamic_cast<WebPageTabPanel&>(canvas().addFrames().modal()->webPanel());
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (Gtk::Widget* w = controller->window().get_focus(); w; w = w->get_parent()) {
            if (w == &web.urlField()) return true;
        }
        return false;
    }));
    // One server is the project's, the other a candidate through the typed address; Tab ends
    // the editing and scans.
    canvas().addFrames().serverDiscovery().projectAddress = keptAddress;
    const std::string typed = goneAddress;
    input->type(typed);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return web.urlField().get_text().raw() == typed; })) << web.urlField().get_text();
    input->key(XK_Tab);
    auto listed = [&](const std::string& title) {
        const auto& all = web.suggestions();
        return std::any_of(all.begin(), all.end(), [&](const auto& s) { return s.title == title; });
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return listed(goneAddress) && listed(keptAddress) && web.scanButton().get_sensitive(); },
                                       30s))
        << titlesOf(web.suggestions()) << " " << web.scanStatusLabel().get_text();
    Gtk::DropDown& servers = web.serverSuggestions();
    clickMiddle(servers);
    Gtk::Popover* popup = nullptr;
    ASSERT_TRUE(test::runMainLoopUntil([&] { return (popup = test::popoverBelow(servers)) && popup->get_mapped(); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::shownLabel(*popup, goneAddress) != nullptr; }));

    // A server stops: the next scan's list lacks it, the popup stays open and shows the new list.
    gone.reset();
    web.refreshServers(true);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !listed(goneAddress) && web.scanButton().get_sensitive(); }, 30s));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !test::shownLabel(*popup, goneAddress); }));
    EXPECT_TRUE(popup->get_mapped()) << "the refill closed the open list";
    // The same result again leaves the list's rows alone.
    const auto before = web.suggestions();
    int refills = 0;
    auto counting = servers.get_model()->signal_items_changed().connect([&](guint, guint, guint) { ++refills; });
    web.refreshServers(true);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return web.scanButton().get_sensitive(); }, 30s));
    counting.disconnect();
    EXPECT_EQ(web.suggestions(), before);
    EXPECT_EQ(refills, 0);
    EXPECT_TRUE(popup->get_mapped());

    clickItem(*popup, keptAddress);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return web.urlField().get_text().raw() == keptAddress; })) << web.urlField().get_text();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !popup->get_mapped(); }));
    EXPECT_EQ(servers.get_selected(), 0u) << "back to the placeholder";
    EXPECT_TRUE(canvas().addFrames().isModalPresented());
}


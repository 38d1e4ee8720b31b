// The comments panel: its texts for the common cases, hiding resolved comments, the agent
// button's title and "Copied", the row texts, row reuse, its menus and its requests.

#include "comments/AnnotationPanel.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/XInput.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <X11/keysym.h>

#include <algorithm>
#include <cstdlib>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// Rows are shared, immutable records. To change one, a test makes a new record; passing the same
// pointer again stands for a row that has not changed.
std::shared_ptr<const AnnotationInfo> row(std::string id, std::int64_t num, bool resolved, std::string text = "Text",
                                          std::string color = "blue") {
    AnnotationInfo info;
    info.id = std::move(id);
    info.num = num;
    info.resolved = resolved;
    info.comment = std::move(text);
    info.color = std::move(color);
    info.frameLabel = "Home";
    info.viewport = "1280\u00d7800";
    return std::make_shared<const AnnotationInfo>(std::move(info));
}

// Every request lands in one list in the order it was sent, so a test can check the sequence and
// also that nothing else was sent.
struct Requests : AnnotationPanelDelegate {
    std::vector<std::string> calls;
    void annotationPanelDidSelect(AnnotationPanel&, const std::string& id) override { calls.push_back("select " + id); }
    void annotationPanelDidToggleResolved(AnnotationPanel&, const std::string& id) override { calls.push_back("toggle " + id); }
    void annotationPanelDidRequestCopy(AnnotationPanel&, const std::string& id) override { calls.push_back("copy " + id); }
    void annotationPanelDidRequestDelete(AnnotationPanel&, const std::string& id) override { calls.push_back("delete " + id); }
    void annotationPanelDidRequestClose(AnnotationPanel&) override { calls.push_back("close"); }
    void annotationPanelDidRequestCopyAll(AnnotationPanel&) override { calls.push_back("copyAll"); }
    void annotationPanelDidRequestFixWithCodex(AnnotationPanel&) override { calls.push_back("fix"); }
    void annotationPanelDidRequestResetCounters(AnnotationPanel&) override { calls.push_back("reset"); }
    void annotationPanelDidRequestDownloadMarkdown(AnnotationPanel&) override { calls.push_back("download"); }
    void annotationPanelDidChangeResolvedVisibility(AnnotationPanel&) override { calls.push_back("visibility"); }
};

class AnnotationPanelTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        preferences = Defaults::inMemory();
        panel = std::make_unique<AnnotationPanel>(*preferences);
        panel->setDelegate(&requests);
    }
    // The fixture owns the panel, so it is taken out of the window before the window goes. The
    // panel is released here because requests, its delegate, is declared last and would otherwise
    // be destroyed before it. The window is null in tests that never call show().
    void TearDown() override {
        if (window) window->unset_child();
        window.reset();
        panel.reset();
    }
    // Returns once the panel has its width of 320, since sizes and pictures mean nothing before
    // the first layout.
    void show() {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(320, 560);
        window->set_child(*panel);
        panel->setVisible(true, false);
        window->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->get_width() == 320; }));
    }
    test::AppEnvironment env;
    std::unique_ptr<Defaults> preferences;
    std::unique_ptr<AnnotationPanel> panel;
    std::unique_ptr<Gtk::Window> window;
    Requests requests;
};

} // namespace

TEST_F(AnnotationPanelTest, NoCommentsShowTheEmptyTextAndDisableTheAgentButton) {
    EXPECT_EQ(panel->countLabel().get_text(), "");
    EXPECT_EQ(panel->countAccessibilityLabel(), "0 comments");
    EXPECT_EQ(panel->emptyLabel().get_text(), "No comments yet");
    EXPECT_TRUE(panel->emptyLabel().get_visible());
    EXPECT_EQ(panel->fixButton().get_label(), "Fix with Codex");
    EXPECT_FALSE(panel->fixButton().get_sensitive());
    EXPECT_FALSE(panel->fixMenuButton().get_sensitive());
    EXPECT_FALSE(panel->resetButton().get_sensitive());
    // It looks disabled too: grey, not a faded accent.
    show();
    ASSERT_TRUE(test::waitForRepaint(panel->fixButton()));
    const auto picture = test::renderOutputDir() / "comments-fix-disabled.png";
    ASSERT_TRUE(test::renderWidgetToPng(panel->fixButton(), picture));
    // Six pixels in from the left edge at half height, to sample the button's fill.
    const auto fill = test::pixelAt(picture, 6, panel->fixButton().get_height() / 2);
    EXPECT_EQ(fill.a, 255);
    // In a grey, red and blue are nearly equal; a faded accent would keep a clear gap between
    // them. The 4 leaves room for small rounding differences.
    EXPECT_LE(std::abs(fill.b - fill.r), 4) << "no accent hue: " << fill.r << "," << fill.g << "," << fill.b;
    // Calling the handlers directly goes past the disabled buttons, so each handler has to check
    // for open comments itself.
    panel->onFixWithCodexClicked();
    panel->onCopyAllClicked();
    panel->onDownloadMarkdownClicked();
    EXPECT_TRUE(requests.calls.empty()) << "nothing is sent without an open comment";
}

TEST_F(AnnotationPanelTest, CountsAndTitlesFollowTheRowsTheAgentAndTheFilter) {
    // The chosen agent is read from the standard defaults, whereas the switch for resolved
    // comments lives in the preferences handed to the panel.
    Defaults::standard().set(AgentProvider::providerKey, "claude");
    // Two of the three rows are open. The count label shows all 3, while the button's title counts
    // only the 2 that an agent would work on.
    panel->setAnnotations({row("a", 1, false), row("b", 2, true), row("c", 3, false)});
    EXPECT_EQ(panel->countLabel().get_text(), "3");
    EXPECT_EQ(panel->countAccessibilityLabel(), "3 comments");
    EXPECT_EQ(panel->fixButton().get_label(), "Fix with Claude \u00b7 2");
    EXPECT_TRUE(panel->fixButton().get_sensitive());
    EXPECT_FALSE(panel->emptyLabel().get_visible());
    EXPECT_TRUE(panel->resetButton().get_sensitive());

    panel->onResolvedVisibilityClicked();
    EXPECT_TRUE(panel->hidesResolved());
    EXPECT_EQ(preferences->boolValue(AnnotationPanel::hideResolvedKey), true);
    EXPECT_EQ(panel->visibleAnnotations().size(), 2u);
    EXPECT_EQ(panel->countLabel().get_text(), "2 of 3");
    EXPECT_EQ(panel->countAccessibilityLabel(), "2 open comments, 3 total");
    // The tooltip names what the next click will do, not the present state.
    EXPECT_EQ(panel->resolvedButton().get_tooltip_text(), "Show Resolved Comments");
    // Setting the rows sends nothing to the delegate; the filter click is the only request so far.
    EXPECT_EQ(requests.calls, std::vector<std::string>{"visibility"});

    // The filter is still on, so no row is left to show. The empty text then has to tell this case
    // from a panel that has no comments at all.
    panel->setAnnotations({row("a", 1, true), row("b", 2, true), row("c", 3, true)});
    EXPECT_EQ(panel->countLabel().get_text(), "0 of 3");
    EXPECT_EQ(panel->emptyLabel().get_text(), "All comments resolved");
    EXPECT_FALSE(panel->fixButton().get_sensitive());
    EXPECT_EQ(panel->fixButton().get_label(), "Fix with Claude");

    // A new panel reads the switch back.
    AnnotationPanel again(*preferences);
    EXPECT_TRUE(again.hidesResolved());
}

TEST_F(AnnotationPanelTest, CopiedShowsForTheWholeIntervalThenTheTitleCountsTheNewRows) {
    // On the virtual clock the second flash comes at 1000 ms. At 2000 ms the title still reads
    // "Copied", only 1000 ms after that flash, and by 2500 ms it has gone back. Had the second
    // flash not restarted the interval, the title would already have changed by 2000 ms if the
    // interval is the same 1500 ms or less.
    auto& clock = env.useVirtualClock();
    panel->setAnnotations({row("a", 1, false)});
    panel->flashCopied();
    EXPECT_EQ(panel->fixButton().get_label(), "Copied");
    clock.advance(1000ms);
    panel->flashCopied();  // restarts the interval
    // New rows arriving during the interval must not replace "Copied"; their count shows only once
    // it ends.
    panel->setAnnotations({row("a", 1, false), row("b", 2, false)});
    clock.advance(1000ms);
    EXPECT_EQ(panel->fixButton().get_label(), "Copied");
    clock.advance(500ms);
    EXPECT_EQ(panel->fixButton().get_label(), "Fix with Codex \u00b7 2");
}

TEST_F(AnnotationPanelTest, RowsShowTheirTextsAndOnlyChangedRowsAreConfiguredAgain) {
    AnnotationInfo edited = *row("b", 2, true, "");
    // Eight keys go in and the row lists the first six, a to f.
    edited.editKeys = {"a", "b", "c", "d", "e", "f", "g", "h"};
    edited.resolutionNote = "Resolved by Claude";
    const auto first = row("a", 7, false, "Bigger headline", "Orange");
    panel->setAnnotations({first, std::make_shared<const AnnotationInfo>(edited)});
    show();  // the list makes row views for the rows on screen
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->cell(1) != nullptr; }));
    EXPECT_EQ(AnnotationCellView::metaText(*panel->cell(0)->info()), "#7  Home \u00b7 1280\u00d7800");
    EXPECT_EQ(AnnotationCellView::commentText(edited), "No comment\nEdits: a, b, c, d, e, f");
    EXPECT_EQ(panel->cell(1)->circle().get_tooltip_text(), "Reopen comment \u00b7 Resolved by Claude");
    EXPECT_EQ(panel->cell(0)->circle().get_tooltip_text(), "Resolve comment");
    EXPECT_EQ(panel->cell(0)->circle().get_name(), "commentStatus.a");
    EXPECT_DOUBLE_EQ(panel->cell(1)->get_opacity(), 0.6);
    const int configured = panel->rowsConfigured();
    // The first row is the same shared record as before and the second is new, so exactly one view
    // should be configured again.
    panel->setAnnotations({first, row("b", 2, false, "changed")});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->rowsConfigured() > configured; }));
    // The wait above ends at the first configuration. These extra turns let an unwanted second one
    // happen before the count is compared.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(panel->rowsConfigured(), configured + 1) << "the unchanged row is left alone";
    EXPECT_EQ(panel->cell(1)->commentLabel().get_text(), "changed");
}

TEST_F(AnnotationPanelTest, RowsAndMenusSendTheirRequests) {
    panel->setAnnotations({row("a", 1, false), row("b", 2, true)});
    show();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->cell(0) != nullptr; }));
    panel->rowClicked(1);
    // Only two rows exist, so index 5 is out of range and must send nothing; the expected list
    // below has a single select.
    panel->rowClicked(5);
    // Emitting the signal runs the button's handler without a pointer event, so no X input is
    // needed here.
    g_signal_emit_by_name(panel->cell(0)->circle().gobj(), "clicked");
    panel->onRowCopy("a");
    panel->onRowDelete("b");
    panel->onCopyAllClicked();
    panel->onDownloadMarkdownClicked();
    panel->onFixWithCodexClicked();
    panel->onResetClicked();
    g_signal_emit_by_name(panel->closeButton().gobj(), "clicked");
    EXPECT_EQ(requests.calls, (std::vector<std::string>{"select b", "toggle a", "copy a", "delete b", "copyAll", "download",
                                                       "fix", "reset", "close"}));
}

TEST_F(AnnotationPanelTest, TheFixMenuOffersBothAgentsAndMarksMissingTools) {
    // Replaces the check for installed tools, so the result does not depend on the machine the
    // test runs on.
    panel->agentToolInstalled = [](AgentProvider kind) { return kind == AgentProvider::claude; };
    auto items = panel->fixMenuItems();
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].title, "Copy All");
    EXPECT_EQ(items[1].title, "Download Markdown\u2026");
    EXPECT_EQ(items[2].title, "Codex \u2014 not installed");
    EXPECT_FALSE(items[2].enabled);
    // The check mark follows the chosen agent even when its tool is missing and its item is
    // disabled.
    EXPECT_TRUE(items[2].checked);
    EXPECT_EQ(items[3].title, "Claude Code");
    int changes = 0;
    panel->onAgentChanged = [&] { ++changes; };
    // The first call switches the agent. The second names the one already chosen and the third
    // names none that is known, so the change callback runs once for the three calls.
    panel->onChooseAgent("claude");
    EXPECT_EQ(AgentProvider::current(), AgentProvider::claude);
    panel->onChooseAgent("claude");
    panel->onChooseAgent("other");
    EXPECT_EQ(changes, 1) << "choosing the current agent does nothing";
}

TEST_F(AnnotationPanelTest, RendersThePanel) {
    env.useAppTheme();
    // Works on a copy, because the shared record is const.
    AnnotationInfo withEdits = *row("c", 3, false, "Use the brand orange for the call to action", "orange");
    withEdits.editKeys = {"background", "color"};
    panel->setAnnotations({row("a", 1, false, "Make the headline 4px larger and align it with the card grid", "blue"),
                           row("b", 2, true, "Spacing fixed", "green"), std::make_shared<const AnnotationInfo>(withEdits),
                           row("d", 4, false, "", "Orange")});
    show();
    const auto file = test::renderOutputDir() / "comments-panel.png";
    // Renders again until the pixel near the corner is no longer transparent, which shows that the
    // window's content has been drawn.
    ASSERT_TRUE(test::renderUntil(*window, file, [&](const std::filesystem::path& png) { return test::pixelAt(png, 5, 5).a > 0; }));

    // The agent button and its chevron are one accent-coloured split button: the chevron's
    // button shows the accent from edge to edge, no dark square inside it.
    ASSERT_TRUE(panel->fixMenuButton().get_sensitive());
    const auto fix = test::renderOutputDir() / "comments-fix-enabled.png";
    const auto chevron = test::renderOutputDir() / "comments-fix-chevron.png";
    ASSERT_TRUE(test::renderWidgetToPng(panel->fixButton(), fix));
    ASSERT_TRUE(test::renderWidgetToPng(panel->fixMenuButton(), chevron));
    // The main button's fill is the reference, so the test holds for whatever accent the theme
    // uses.
    const auto accent = test::pixelAt(fix, 6, panel->fixButton().get_height() / 2);
    const int w = panel->fixMenuButton().get_width(), h = panel->fixMenuButton().get_height();
    // Four points lie near the middle of each edge and two further in, towards opposite corners.
    // An inner button drawn in another colour would show up as a difference between them.
    for (const auto& [x, y] : {std::pair{6, h / 2}, {w - 7, h / 2}, {w / 2, 6}, {w / 2, h - 7}, {9, 9}, {w - 10, h - 10}}) {
        const auto pixel = test::pixelAt(chevron, x, y);
        EXPECT_EQ(pixel.a, 255) << x << "," << y;
        // Adds up the differences of the three channels and allows 12 in total, enough for slight
        // shading but not for another colour.
        EXPECT_LE(std::abs(pixel.r - accent.r) + std::abs(pixel.g - accent.g) + std::abs(pixel.b - accent.b), 12)
            << "at " << x << "," << y << ": " << pixel.r << "," << pixel.g << "," << pixel.b << " against the accent "
            << accent.r << "," << accent.g << "," << accent.b;
    }
}

namespace {

// The panel in a window of its own on a private display, driven by real pointer and key events.
class AnnotationListTest : public ::testing::Test {
protected:
    // The private X server has to be running before the display check and before the input
    // connection opens. That is why input is an optional filled in here: plain members are built
    // before SetUp runs.
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
        VANTORA_REQUIRE_DISPLAY();
        input.emplace();
        ASSERT_TRUE(input->ok());
        preferences = Defaults::inMemory();
        panel = std::make_unique<AnnotationPanel>(*preferences);
        panel->setDelegate(&requests);
    }
    void TearDown() override {
        if (window) window->unset_child();
        window.reset();
        panel.reset();
    }
    // Also waits for the first row's view, so a test has to set its rows before calling this; with
    // an empty panel the wait could not succeed. The window then takes the focus, which key events
    // need to reach it.
    void show(int height = 560) {
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(320, height);
        window->set_child(*panel);
        panel->setVisible(true, false);
        window->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->get_width() == 320 && panel->cell(0) != nullptr; }));
        input->focusWindow(*window);
    }
    // Ids count from c0 and numbers from 1, so c1999 has number 2000. Every fifth row starting
    // with c0 is resolved, 400 out of 2,000.
    static AnnotationPanel::Rows manyRows(int count) {
        AnnotationPanel::Rows rows;
        for (int i = 0; i < count; ++i) rows.push_back(row("c" + std::to_string(i), i + 1, i % 5 == 0, "Comment " + std::to_string(i)));
        return rows;
    }

    test::AppEnvironment env;
    std::optional<test::XInput> input;
    std::unique_ptr<Defaults> preferences;
    std::unique_ptr<AnnotationPanel> panel;
    std::unique_ptr<Gtk::Window> window;
    Requests requests;
};

} // namespace

TEST_F(AnnotationListTest, TwoThousandCommentsGetRowViewsOnlyForTheRowsOnScreen) {
    auto rows = manyRows(2000);
    panel->setAnnotations(rows);
    show();
    EXPECT_EQ(panel->countLabel().get_text(), "2000");
    // The list keeps a fixed number of views around the rows on screen (about 200 in GTK), not 2,000.
    EXPECT_LT(panel->rowViewCount(), 300u);
    // Configurations are bounded as well as views, because reusing a few views for all the rows in
    // turn would keep the first number low and still do all the work.
    EXPECT_LT(panel->rowsConfigured(), 300);
    EXPECT_EQ(panel->cell(1999), nullptr) << "the last row is far below";

    // Scrolled to the end, the last rows show in reused views.
    auto* scroll = dynamic_cast<Gtk::ScrolledWindow*>(panel->table().get_parent());
    ASSERT_NE(scroll, nullptr);
    auto adjustment = scroll->get_vadjustment();
    // The end is set again on every pass, as the list may revise its total height while it lays
    // out rows, and a single jump could then stop short of the last one.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        adjustment->set_value(adjustment->get_upper() - adjustment->get_page_size());
        return panel->cell(1999) != nullptr;
    }));
    EXPECT_EQ(AnnotationCellView::metaText(*panel->cell(1999)->info()), "#2000  Home \u00b7 1280\u00d7800");
    EXPECT_LT(panel->rowViewCount(), 300u);

    // One edit configures one view again; a row off screen configures none.
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    int configured = panel->rowsConfigured();
    // Only this pointer changes; the other 1,999 rows are handed back as the same records.
    rows[1999] = row("c1999", 2000, false, "edited");
    panel->setAnnotations(rows);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->cell(1999) && panel->cell(1999)->commentLabel().get_text() == "edited"; }));
    EXPECT_EQ(panel->rowsConfigured(), configured + 1);
    configured = panel->rowsConfigured();
    rows[3] = row("c3", 4, false, "edited far above");
    panel->setAnnotations(rows);
    // There is no visible change to wait for, so the loop simply turns often enough for a wrong
    // configuration to show in the count.
    for (int i = 0; i < 20; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(panel->rowsConfigured(), configured);

    // Many edits, each answered by the store with new rows, leave no views behind.
    for (int edit = 0; edit < 300; ++edit) {
        rows[1990 + edit % 10] = row("c" + std::to_string(1990 + edit % 10), 1991 + edit % 10, false, "edit " + std::to_string(edit));
        rows[edit] = row("c" + std::to_string(edit), edit + 1, false, "edit " + std::to_string(edit));
        panel->setAnnotations(rows);
        // The loop turns only once in ten edits, so several updates pile up before the list can
        // react to them.
        if (edit % 10 == 0) g_main_context_iteration(nullptr, FALSE);
    }
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->cell(1999) && panel->cell(1999)->commentLabel().get_text() == "edit 299"; }));
    EXPECT_LT(panel->rowViewCount(), 300u);

    // Hiding the resolved rows (every fifth) keeps the list's count and views in step.
    panel->onResolvedVisibilityClicked();
    // Counted from the rows, because the edits above reopened some: 60 among the first 300, plus
    // c1990 and c1995. Of the 400 resolved rows 338 remain, which leaves 1662 open.
    const auto open = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), [](const auto& r) { return !r->resolved; }));
    EXPECT_EQ(panel->visibleAnnotations().size(), open);
    EXPECT_EQ(panel->countLabel().get_text().raw(), std::to_string(open) + " of 2000");
    // Views are rebound some time after the rows change, so a view may still show a resolved
    // comment for a while. The test for more than zero views keeps an empty list from passing.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (std::size_t i = 0; i < panel->visibleAnnotations().size(); ++i) {
            if (auto* cell = panel->cell(i); cell && cell->info()->resolved) return false;
        }
        return panel->rowViewCount() > 0;
    }));
}

TEST_F(AnnotationListTest, ClicksKeysAndTheRowMenuReachTheRowsAndTheSelectionOutlivesAnUpdate) {
    panel->setAnnotations({row("a", 1, false), row("b", 2, false), row("c", 3, false)});
    show();
    // The clicks below are placed by a view's size, so the third row needs a height as well as a
    // view.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->cell(2) != nullptr && panel->cell(2)->get_height() > 0; }));

    // A click on a row's text selects its comment; one on its status circle only toggles it.
    AnnotationCellView* second = panel->cell(1);
    // Thirty pixels in from the right edge at half height, a point clear of the status circle. The
    // click travels through the X server, which is why its effect is waited for and not checked at
    // once.
    input->click(*second, second->get_width() - 30, second->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !requests.calls.empty(); }));
    EXPECT_EQ(requests.calls, std::vector<std::string>{"select b"});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return panel->selectedId() == std::optional<std::string>("b"); }));
    Gtk::Button& circle = panel->cell(0)->circle();
    input->click(circle, circle.get_width() / 2.0, circle.get_height() / 2.0);
    // Exactly two requests in total: the click on the circle must add the toggle without a select
    // for the same row.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return requests.calls.size() == 2; }));
    EXPECT_EQ(requests.calls.back(), "toggle a");

    // The store answers with new rows: the selected comment stays selected.
    panel->setAnnotations({row("a", 1, true), panel->annotations()[1], panel->annotations()[2]});
    EXPECT_EQ(panel->selectedId(), std::optional<std::string>("b"));
    // The new row z pushes b from index 1 to 2. A selection kept by position would now be on a.
    panel->setAnnotations({row("z", 9, false), row("a", 1, true), panel->annotations()[1], panel->annotations()[2]});
    EXPECT_EQ(panel->selectedId(), std::optional<std::string>("b")) << "a row above moves the selection with its row";

    // The keyboard: Down moves to the next row, Return selects its comment.
    requests.calls.clear();
    AnnotationCellView* b = panel->cell(2);
    // The list rebinds its views after the update: wait until the third view shows "b" and the
    // rows above it are laid out, so the click lands on b's row and not on the view it had before.
    auto topInPanel = [&](Gtk::Widget& widget) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget.gobj(), GTK_WIDGET(panel->gobj()), &bounds)) return -1.0f;
        return bounds.origin.y;
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        AnnotationCellView* above = panel->cell(1);
        // The view is fetched again on every pass because the update may have put another one at
        // this index; b then points at the view that gets the click.
        return (b = panel->cell(2)) != nullptr && b->info()->id == "b" && b->get_height() > 0 && above &&
               above->get_height() > 0 && topInPanel(*above) >= 0 &&
               topInPanel(*b) >= topInPanel(*above) + static_cast<float>(above->get_height());
    }));
    input->click(*b, b->get_width() - 30, b->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !requests.calls.empty(); }));
    // The click has put the keyboard on b's row, so Down goes to c and Return asks for it. Both
    // keys are sent before the loop runs again, and they have to be handled in that order.
    input->key(XK_Down);
    input->key(XK_Return);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return requests.calls.size() >= 2; }));
    // Only the first and last requests are compared, so a further one between them would not fail
    // the test.
    EXPECT_EQ(requests.calls.front(), "select b");
    EXPECT_EQ(requests.calls.back(), "select c");
}

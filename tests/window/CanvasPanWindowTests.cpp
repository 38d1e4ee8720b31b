// Panning live pages with a real wheel (the X server's test extension, on an X server of this
// test's own): while the wheel turns the cards move with the view and nothing else happens to
// them (no page resized or re-laid out, nothing written), and once the gesture rests the store
// has the viewport the clicks asked for, written once and with nothing to undo, and every card
// stands where that viewport puts it.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/FrameLayerView.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <map>
#include <optional>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

class CanvasPanWindowTest : public test::ProjectWindowTest {
protected:
    void SetUp() override {
        ProjectWindowTest::SetUp();
        if (!ready()) return;
        CanvasHost::setWebViewFactoryForTesting(std::nullopt);  // real pages
    }
    FrameCardView& card(const std::string& id) { return *canvas().bridge().frameManager().card(id); }

    // What the test reads of a card: where it is drawn in the window, its rectangle in the
    // layer, its page's allocation and how often its interior was laid out.
    struct CardState {
        graphene_rect_t inWindow;
        Rect visual;
        int pageWidth = 0, pageHeight = 0;
        int relayouts = 0;
    };
    CardState stateOf(const std::string& id) {
        FrameCardView& c = card(id);
        CardState state;
        if (!gtk_widget_compute_bounds(GTK_WIDGET(c.gobj()), GTK_WIDGET(controller->window().gobj()), &state.inWindow)) {
            ADD_FAILURE() << id << " has no bounds";
        }
        state.visual = c.visualRect();
        if (FrameWebView* view = c.webView()) {
            state.pageWidth = gtk_widget_get_width(view->widget());
            state.pageHeight = gtk_widget_get_height(view->widget());
        }
        state.relayouts = c.relayoutCount();
        return state;
    }
};

TEST_F(CanvasPanWindowTest, AWheelPanMovesTheCardsAndLeavesThePagesAloneUntilItRests) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#c9d9f6}</style><h1>Page</h1>"
        "<script>window.__resizes=0;addEventListener('resize',()=>window.__resizes++)</script>"));
    ASSERT_TRUE(server.listening());
    const std::vector<std::string> ids{"a", "b", "c", "d"};
    std::vector<FrameModel> frames;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        frames.push_back(test::webFrame(ids[i], server.url("/" + ids[i]), (i % 2) * 800.0, (i / 2) * 600.0, 640, 400));
    }
    const ViewportModel start = test::viewportAt(0.5, 40, 40);
    openProject("Pan", frames, {}, start);
    if (HasFatalFailure()) return;
    FrameManager& manager = canvas().bridge().frameManager();
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (const auto& id : ids) {
            FrameWebView* view = card(id).webView();
            if (!view || manager.waitsForSite(id) || view->isLoading() || !view->requestedLoadCommitted()) return false;
        }
        return true;
    }, 60s));
    test::runMainLoopFor(300ms);
    std::map<std::string, CardState> before;
    for (const auto& id : ids) before[id] = stateOf(id);
    for (const auto& id : ids) ASSERT_EQ(before[id].pageWidth, 640) << id << ": the page is laid out at its own width";

    int writes = 0;
    auto counting = store().observe([&] {
        const WorkspaceMutation* mutation = store().mutationInFlight();
        if (mutation && mutation->kind() == WorkspaceMutation::Kind::viewportChanged) ++writes;
    });
    const GesturePreviewClock& clock = canvas().previewClock();
    const int writesBefore = clock.viewportWrites(), previewsBefore = clock.viewportPreviews();
    // Over empty canvas, between the cards.
    input->moveTo(canvas(), 40 + 0.5 * 720, 40 + 0.5 * 500);
    test::XWheelStream wheel({5, 5, 5}, 20ms);
    ASSERT_TRUE(wheel.ok());
    wheel.start();

    // While the gesture is shown: the cards moved with the shown viewport; their rectangles,
    // pages and layouts are as they were, and nothing was written.
    std::optional<ViewportModel> shown;
    std::map<std::string, CardState> during;
    bool layerMoved = false;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        if (!shown && clock.viewportPreviews() > previewsBefore && clock.viewportWrites() == writesBefore &&
            clock.previewedViewport()) {
            shown = clock.previewedViewport();
            layerMoved = canvas().frameLayer().hasViewTransform();
            for (const auto& id : ids) during[id] = stateOf(id);
            EXPECT_EQ(writes, 0) << "no viewport is written while the wheel turns";
        }
        return clock.viewportWrites() > writesBefore;
    }, 30s));
    wheel.join();
    ASSERT_TRUE(shown) << "the pan was shown before it was written";
    EXPECT_TRUE(layerMoved);
    EXPECT_LT(shown->panY, start.panY);
    EXPECT_EQ(shown->panX, start.panX);
    for (const auto& id : ids) {
        const CardState& was = before[id];
        const CardState& now = during[id];
        EXPECT_NEAR(now.inWindow.origin.y, was.inWindow.origin.y + (shown->panY - start.panY), 1) << id;
        EXPECT_NEAR(now.inWindow.origin.x, was.inWindow.origin.x, 1) << id;
        EXPECT_EQ(now.visual, was.visual) << id << ": placed where it was; the layer moves it";
        EXPECT_EQ(now.pageWidth, was.pageWidth) << id;
        EXPECT_EQ(now.pageHeight, was.pageHeight) << id;
        EXPECT_EQ(now.relayouts, was.relayouts) << id << ": nothing laid out again";
    }

    // Rested: the three clicks' viewport, written once, nothing to undo; the cards stand where
    // it puts them, at the same size, without the layer's transform.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !clock.viewportUnsettled() && store().viewport().panY == start.panY - 150; }, 30s))
        << store().viewport().panY;
    test::runMainLoopFor(300ms);
    EXPECT_EQ(clock.viewportWrites(), writesBefore + 1);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(store().viewport().panX, start.panX);
    EXPECT_EQ(store().viewport().scale, start.scale);
    EXPECT_FALSE(document->undoManager().canUndo()) << "a viewport change is not undone";
    EXPECT_FALSE(canvas().frameLayer().hasViewTransform());
    for (const auto& id : ids) {
        const CardState after = stateOf(id);
        const FrameModel frame = *store().frame(id);
        const Rect expected = CanvasProjection::screenRect(frame.x, frame.y, frame.w, frame.h, store().viewport());
        EXPECT_NEAR(after.visual.x, expected.x, 1e-6) << id;
        EXPECT_NEAR(after.visual.y, expected.y, 1e-6) << id;
        EXPECT_EQ(after.visual.width, before[id].visual.width) << id;
        EXPECT_NEAR(after.inWindow.origin.y, before[id].inWindow.origin.y - 150, 1) << id;
        EXPECT_EQ(after.pageWidth, 640) << id;
        EXPECT_EQ(after.pageHeight, before[id].pageHeight) << id;
        EXPECT_EQ(after.relayouts, before[id].relayouts) << id << ": a pan lays out no card";
        EXPECT_EQ(test::evaluateScript(card(id).webView()->webView(), "String(window.__resizes)"), "0") << id;
    }
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), ::testing::TempDir() + "canvas-pan-rested.png"));
}

} // namespace

// Panning live pages with a real wheel (the X server's test extension, on an X server of this
// test's own): while the wheel turns the cards move with the view and nothing else happens to
// them (no page resized or re-laid out, nothing written), and once the gesture rests the store
// has the viewport the clicks asked for, written once and with nothing to undo, and every card
// stands where that viewport puts it.

#include "ProjectWindowTest.hpp"

#include "canvas/CanvasBackdropView.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasProjection.hpp"
#include "canvas/FrameLayerView.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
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
#include <X11/keysym.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

// A PNG's pixels as downloaded (premultiplied B, G, R, A).
struct Picture {
    int width = 0, height = 0;
    std::string data;
    static Picture load(const std::filesystem::path& file) {
        Picture picture;
        GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
        if (!texture) return picture;
        picture.width = gdk_texture_get_width(texture);
        picture.height = gdk_texture_get_height(texture);
        picture.data.assign(static_cast<std::size_t>(picture.width) * picture.height * 4, '\0');
        gdk_texture_download(texture, reinterpret_cast<guchar*>(picture.data.data()), static_cast<gsize>(picture.width) * 4);
        g_object_unref(texture);
        return picture;
    }
};

// How two pictures of the same size differ: the largest difference of one channel, and how many
// pixels differ by more than `slack` in some channel.
struct Difference {
    int largest = 0;
    int pixelsOver = 0;
};
Difference compare(const Picture& a, const Picture& b, int slack) {
    Difference d;
    if (a.width != b.width || a.height != b.height || a.data.empty()) return {255, a.width * a.height + 1};
    for (std::size_t i = 0; i < a.data.size(); i += 4) {
        int worst = 0;
        for (std::size_t c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(static_cast<unsigned char>(a.data[i + c]) - static_cast<unsigned char>(b.data[i + c])));
        }
        d.largest = std::max(d.largest, worst);
        if (worst > slack) ++d.pixelsOver;
    }
    return d;
}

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

    // Four live pages of `server` in a 2 × 2 grid, opened at `viewport`; returns once every page
    // has committed its load.
    const std::vector<std::string>& openFourPages(const std::string& name, test::FixtureServer& server, const ViewportModel& viewport) {
        static const std::vector<std::string> ids{"a", "b", "c", "d"};
        std::vector<FrameModel> frames;
        for (std::size_t i = 0; i < ids.size(); ++i) {
            frames.push_back(test::webFrame(ids[i], server.url("/" + ids[i]), (i % 2) * 800.0, (i / 2) * 600.0, 640, 400));
        }
        openProject(name, frames, {}, viewport);
        if (::testing::Test::HasFatalFailure()) return ids;
        FrameManager& manager = canvas().bridge().frameManager();
        EXPECT_TRUE(test::runMainLoopUntil([&] {
            for (const auto& id : ids) {
                FrameWebView* view = card(id).webView();
                if (!view || manager.waitsForSite(id) || view->isLoading() || !view->requestedLoadCommitted()) return false;
            }
            return true;
        }, 60s)) << "the pages loaded";
        return ids;
    }
};

TEST_F(CanvasPanWindowTest, AWheelPanMovesTheCardsAndLeavesThePagesAloneUntilItRests) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#c9d9f6}</style><h1>Page</h1>"
        "<script>window.__resizes=0;addEventListener('resize',()=>window.__resizes++)</script>"));
    ASSERT_TRUE(server.listening());
    const ViewportModel start = test::viewportAt(0.5, 40, 40);
    const auto& ids = openFourPages("Pan", server, start);
    if (HasFailure()) return;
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

namespace {

// A still card is drawn from a texture of its own nodes: the window looks the same either way
// (shadows, corners, headers, the selection's border), a pan makes no texture, and a page that
// paints or a zoom that resizes the cards brings new textures showing what changed.
TEST_F(CanvasPanWindowTest, StillCardsAreDrawnFromTexturesThatLookLikeTheirNodes) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#c9d9f6;font:24px sans-serif}</style><h1>Page</h1><p>Text</p>"));
    ASSERT_TRUE(server.listening());
    const auto& ids = openFourPages("Stills", server, test::viewportAt(0.5, 40, 40));
    if (HasFailure()) return;
    // "b" selected (its border and shadow change), the pointer then over empty canvas.
    input->click(card("b").header(), 40, 12);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card("b").chrome().selected; }, 10s));
    input->moveTo(canvas(), 40 + 0.5 * 720, 40 + 0.5 * 500);
    auto allStill = [&] {
        for (const auto& id : ids) {
            if (!card(id).get_mapped()) continue;  // off screen after the zoom: nothing drawn, nothing held
            if (!card(id).stillImage().holdsTexture() || !card(id).stillImage().lastDrawUsedTexture()) return false;
        }
        return card("a").get_mapped();
    };
    auto waitStill = [&] {
        return test::runMainLoopUntil([&] { return test::waitForRepaint(controller->window(), 1s) && allStill(); }, 30s);
    };
    ASSERT_TRUE(waitStill()) << "every card at rest draws its texture";
    test::runMainLoopFor(500ms);  // the chrome's fades end
    ASSERT_TRUE(waitStill());

    const std::filesystem::path dir = test::renderOutputDir();
    struct StillsOff {
        ~StillsOff() { CardStillImage::setEnabled(true); }
    } restore;
    auto renderBoth = [&](const std::string& name) -> std::filesystem::path {
        const std::filesystem::path stills = dir / ("canvas-stills-" + name + ".png"), nodes = dir / ("canvas-nodes-" + name + ".png");
        EXPECT_TRUE(allStill());
        EXPECT_TRUE(test::renderWidgetToPng(controller->window(), stills));
        CardStillImage::setEnabled(false);
        for (const auto& id : ids) card(id).queue_draw();
        EXPECT_TRUE(test::waitForRepaint(controller->window()));
        for (const auto& id : ids) EXPECT_FALSE(card(id).get_mapped() && card(id).stillImage().lastDrawUsedTexture()) << id;
        EXPECT_TRUE(test::renderWidgetToPng(controller->window(), nodes));
        CardStillImage::setEnabled(true);
        for (const auto& id : ids) card(id).queue_draw();
        const Picture a = Picture::load(stills), b = Picture::load(nodes);
        EXPECT_FALSE(a.data.empty());
        const Difference d = compare(a, b, 2);
        // The same picture: shadows, fills, corners and borders within rounding. Text (the
        // header's title, the page's) lands up to a pixel apart where a card's edge falls
        // within a pixel, as GSK's renderer places glyphs and samples on its target's grid.
        EXPECT_LE(d.pixelsOver, a.width * a.height / 100) << name << ": " << stills << " against " << nodes;
        return stills;
    };
    renderBoth("rest");
    ASSERT_TRUE(waitStill());

    // A pan moves the textures: none is made while it runs or when it rests.
    std::map<std::string, int> renders;
    for (const auto& id : ids) renders[id] = card(id).stillImage().renderCount();
    const GesturePreviewClock& clock = canvas().previewClock();
    const int writesBefore = clock.viewportWrites();
    {
        test::XWheelStream wheel({5, 5, 5}, 20ms);
        ASSERT_TRUE(wheel.ok());
        wheel.start();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return clock.viewportWrites() > writesBefore && !clock.viewportUnsettled(); }, 30s));
        wheel.join();
    }
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    for (const auto& id : ids) {
        EXPECT_EQ(card(id).stillImage().renderCount(), renders[id]) << id << ": a pan makes no texture";
        EXPECT_TRUE(card(id).stillImage().lastDrawUsedTexture()) << id;
    }

    // A page that paints: its card draws its nodes, then a texture of the new page.
    EXPECT_EQ(test::evaluateScript(card("a").webView()->webView(), "document.body.style.background='rgb(224,64,64)';'ok'"), "ok");
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return test::waitForRepaint(controller->window(), 1s) && card("a").stillImage().renderCount() > renders["a"] && allStill();
    }, 30s));
    for (const auto& id : {"b", "c", "d"}) EXPECT_EQ(card(id).stillImage().renderCount(), renders[id]) << id;
    const std::filesystem::path painted = renderBoth("painted");
    graphene_rect_t a;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(card("a").container().gobj()), GTK_WIDGET(controller->window().gobj()), &a));
    const test::Pixel page = test::pixelAt(painted, static_cast<int>(a.origin.x + a.size.width * 0.75), static_cast<int>(a.origin.y + a.size.height * 0.75));
    EXPECT_NEAR(page.r, 224, 3);
    EXPECT_NEAR(page.g, 64, 3);
    ASSERT_TRUE(waitStill());

    // A zoom: the scaled layer draws nodes; at rest every card has a texture of its new size.
    for (const auto& id : ids) renders[id] = card(id).stillImage().renderCount();
    const double widthBefore = card("a").visualRect().width;
    {
        test::XWheelStream wheel({4, 4}, 20ms, XK_Control_L);
        ASSERT_TRUE(wheel.ok());
        wheel.start();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().viewport().scale > 0.5 && !clock.viewportUnsettled(); }, 30s));
        wheel.join();
    }
    ASSERT_TRUE(waitStill());
    EXPECT_GT(card("a").visualRect().width, widthBefore);
    for (const auto& id : ids) {
        if (card(id).get_mapped()) EXPECT_GT(card(id).stillImage().renderCount(), renders[id]) << id;
    }
    renderBoth("zoomed");
}

} // namespace

namespace {

// A drag that snapped moves its cards by a part of a pixel, and a moved card's toolbar may take
// another place beside it: each keeps drawing its texture (put on the pixel grid) in the frames
// that follow, so none is rasterised again while it moves, and once the cards rest their new
// textures look like their nodes.
TEST_F(CanvasPanWindowTest, CardsAndToolbarsMovedWithinAPixelKeepDrawingTheirTextures) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#c9d9f6;font:24px sans-serif}</style><h1>Page</h1><p>Text</p>"));
    ASSERT_TRUE(server.listening());
    const auto& ids = openFourPages("Moves", server, test::viewportAt(0.5, 40, 300));
    if (HasFailure()) return;
    canvas().setFrameSelection({"a", "b"});
    input->moveTo(canvas(), 40 + 0.5 * 720, 300 + 0.5 * 500);  // between the cards
    const std::vector<std::string> moving{"a", "b"};
    auto resting = [&] {
        for (const auto& id : ids) {
            if (!card(id).stillImage().holdsTexture() || !card(id).stillImage().lastDrawUsedTexture()) return false;
        }
        for (const auto& id : moving) {
            CardChromeHostView& host = card(id).chromeHost();
            if (!card(id).chromeShown() || host.get_opacity() < 1 || !host.stillImage().holdsTexture() ||
                !host.stillImage().lastDrawUsedTexture())
                return false;
        }
        return true;
    };
    auto waitResting = [&] {
        return test::runMainLoopUntil([&] { return test::waitForRepaint(controller->window(), 1s) && resting(); }, 30s);
    };
    ASSERT_TRUE(waitResting()) << "the cards and the selection's toolbars at rest draw their textures";
    std::map<std::string, int> cardRenders, toolbarRenders;
    auto count = [&] {
        for (const auto& id : moving) {
            cardRenders[id] = card(id).stillImage().renderCount();
            toolbarRenders[id] = card(id).chromeHost().stillImage().renderCount();
        }
    };
    auto drawnFromTheSameTextures = [&](const char* what, const std::vector<std::string>& cards, bool toolbars) {
        for (const auto& id : cards) {
            EXPECT_TRUE(card(id).stillImage().lastDrawUsedTexture()) << what << ": " << id;
            EXPECT_EQ(card(id).stillImage().renderCount(), cardRenders[id]) << what << ": " << id;
            if (!toolbars) continue;
            EXPECT_TRUE(card(id).chromeHost().stillImage().lastDrawUsedTexture()) << what << ": " << id << "'s toolbar";
            EXPECT_EQ(card(id).chromeHost().stillImage().renderCount(), toolbarRenders[id]) << what << ": " << id << "'s toolbar";
        }
    };
    // At rest again with the textures of the new places (the texture's timer starts with the first
    // frame drawn after a move, so that frame cannot have one yet).
    auto waitNewTextures = [&](const std::vector<std::string>& cards, const std::vector<std::string>& toolbars) {
        return test::runMainLoopUntil([&] {
            if (!test::waitForRepaint(controller->window(), 1s) || !resting()) return false;
            for (const auto& id : cards) {
                if (card(id).stillImage().renderCount() == cardRenders[id]) return false;
            }
            for (const auto& id : toolbars) {
                if (card(id).chromeHost().stillImage().renderCount() == toolbarRenders[id]) return false;
            }
            return true;
        }, 30s);
    };

    // Moved by 0.3 and 0.15 points on screen, in one edit.
    count();
    const Rect before = card("a").visualRect();
    {
        WorkspaceStore::ReportBatch batch(store());
        for (const auto& id : moving) {
            const FrameModel frame = *store().frame(id);
            store().moveFrame(id, {frame.x + 0.6, frame.y + 0.3});
        }
    }
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    ASSERT_NEAR(card("a").visualRect().x, before.x + 0.3, 1e-6);
    drawnFromTheSameTextures("moved within a pixel", moving, true);
    ASSERT_TRUE(waitNewTextures(moving, moving)) << "new textures where the cards rest";

    // A card brought right above "a": a's toolbar leaves its place above the card (by a part of
    // a pixel too, at this scale) and keeps its texture.
    count();
    Gtk::Widget& bar = card("a").toolbar();
    graphene_rect_t barBefore{}, barAfter{};
    ASSERT_TRUE(gtk_widget_compute_bounds(bar.gobj(), GTK_WIDGET(card("a").gobj()), &barBefore));
    store().moveFrame("c", {store().frame("a")->x, store().frame("a")->y - 440});
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    ASSERT_TRUE(gtk_widget_compute_bounds(bar.gobj(), GTK_WIDGET(card("a").gobj()), &barAfter));
    EXPECT_NE(barAfter.origin.y, barBefore.origin.y) << "the toolbar took another place";
    drawnFromTheSameTextures("a toolbar's new place", {"a"}, true);
    // (A new texture follows only if the new place lies at another phase of a pixel.)
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return test::waitForRepaint(controller->window(), 1s) && resting() && !card("a").chromeHost().stillImage().settling();
    }, 30s));

    // The window at rest looks as the nodes do.
    struct StillsOn {
        ~StillsOn() { CardStillImage::setEnabled(true); }
    } restore;
    const std::filesystem::path stills = test::renderOutputDir() / "canvas-moved-stills.png",
                                nodes = test::renderOutputDir() / "canvas-moved-nodes.png";
    ASSERT_TRUE(test::renderWidgetToPng(controller->window(), stills));
    CardStillImage::setEnabled(false);
    for (const auto& id : ids) {
        card(id).queue_draw();
        card(id).chromeHost().queue_draw();
    }
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    ASSERT_TRUE(test::renderWidgetToPng(controller->window(), nodes));
    const Picture a = Picture::load(stills), b = Picture::load(nodes);
    ASSERT_FALSE(a.data.empty());
    // As in the test above, text may land a pixel apart where a card's edge falls within a pixel,
    // and here two cards with pages of text stand at a part of a pixel (the test above allows 1 %
    // of the window for one such card).
    EXPECT_LE(compare(a, b, 2).pixelsOver, a.width * a.height / 50) << stills << " against " << nodes;
}

// Every card and toolbar moved by a part of a pixel at once has a texture to make for its new
// place once it rests. They are made in turns of the main loop, so no one turn renders them all
// (here one texture per turn), and they reach the screen together: no frame shows some of the
// new textures and not the others.
TEST_F(CanvasPanWindowTest, TexturesOfCardsThatRestTogetherAreMadeTurnByTurnAndShownInOneFrame) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#f6e3c9;font:24px sans-serif}</style><h1>Page</h1>"));
    ASSERT_TRUE(server.listening());
    const auto& ids = openFourPages("Rest", server, test::viewportAt(0.5, 40, 300));
    if (HasFailure()) return;
    canvas().setFrameSelection({"a", "b"});
    input->moveTo(canvas(), 40 + 0.5 * 720, 300 + 0.5 * 500);  // between the cards
    const std::vector<std::string> toolbars{"a", "b"};
    auto stills = [&] {
        std::vector<const CardStillImage*> all;
        for (const auto& id : ids) all.push_back(&card(id).stillImage());
        for (const auto& id : toolbars) all.push_back(&card(id).chromeHost().stillImage());
        return all;
    };
    auto made = [&] {
        int count = 0;
        for (const CardStillImage* still : stills()) count += still->renderCount();
        return count;
    };
    auto resting = [&] {
        for (const auto& id : toolbars) {
            if (!card(id).chromeShown() || card(id).chromeHost().get_opacity() < 1) return false;
        }
        for (const CardStillImage* still : stills()) {
            if (!still->holdsTexture() || !still->lastDrawUsedTexture() || still->settling()) return false;
        }
        return true;
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::waitForRepaint(controller->window(), 1s) && resting(); }, 30s))
        << "the cards and the selection's toolbars at rest draw their textures";

    struct SliceRestored {
        ~SliceRestored() { CardStillImage::setQueueSlice(std::chrono::microseconds(4000)); }
    } restore;
    CardStillImage::setQueueSlice(std::chrono::microseconds(0));
    // How many textures were made when each frame from now on was painted. Nothing else in the
    // window changes meanwhile, so a frame painted while some of them are made would come from
    // the queue itself.
    struct PaintWatch {
        std::vector<int> madeAtPaint;
        std::function<int()> made;
    } watch{{}, made};
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(controller->window().gobj()));
    ASSERT_NE(clock, nullptr);
    const gulong handler = g_signal_connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
        auto* paints = static_cast<PaintWatch*>(data);
        paints->madeAtPaint.push_back(paints->made());
    }), &watch);
    const std::vector<int>& madeAtPaint = watch.madeAtPaint;
    const int before = made(), turnsBefore = CardStillImage::queueTurns();
    {
        WorkspaceStore::ReportBatch batch(store());
        for (const auto& id : ids) {
            const FrameModel frame = *store().frame(id);
            store().moveFrame(id, {frame.x + 0.6, frame.y + 0.3});  // 0.3 and 0.15 points on screen
        }
    }
    const int wanted = static_cast<int>(stills().size());
    const bool allMade = test::runMainLoopUntil([&] { return made() == before + wanted && resting(); }, 30s);
    EXPECT_TRUE(test::waitForRepaint(controller->window()));
    g_signal_handler_disconnect(clock, handler);
    EXPECT_TRUE(allMade) << "every moved card and toolbar made its texture where it rests: " << made() - before << " of " << wanted;
    EXPECT_GE(CardStillImage::queueTurns() - turnsBefore, wanted) << "one texture per turn";
    for (int seen : madeAtPaint) {
        EXPECT_TRUE(seen == before || seen == before + wanted)
            << "a frame was painted when " << seen - before << " of the " << wanted << " new textures were made";
    }
    EXPECT_EQ(madeAtPaint.empty() ? 0 : madeAtPaint.back(), before + wanted);
}

} // namespace

namespace {

// A card just off screen stays shown, with its page and its still texture, so a pan that brings
// it on screen draws what it kept (its web process paints nothing anew, no texture is made); a
// card far away is let go (unmapped, no texture held).
TEST_F(CanvasPanWindowTest, ACardAPanBringsOnScreenShowsThePageAndTextureItKeptNearby) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#c9d9f6;font:24px sans-serif}</style><h1>Page</h1>"
        "<script>if(location.pathname=='/near')document.body.style.background='rgb(224,64,64)'</script>"));
    ASSERT_TRUE(server.listening());
    const std::vector<std::string> ids{"a", "b", "near", "far"};
    openProject("Near", {test::webFrame("a", server.url("/a"), 0, 0, 640, 400), test::webFrame("b", server.url("/b"), 800, 0, 640, 400),
                         test::webFrame("near", server.url("/near"), 0, 1200, 640, 400),
                         test::webFrame("far", server.url("/far"), 0, 40000, 640, 400)},
                {}, test::viewportAt(0.5, 40, 40));
    if (HasFatalFailure()) return;
    FrameManager& manager = canvas().bridge().frameManager();
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (const auto& id : ids) {
            FrameWebView* view = card(id).webView();
            if (!view || manager.waitsForSite(id) || view->isLoading() || !view->requestedLoadCommitted()) return false;
        }
        return true;
    }, 60s)) << "the pages loaded";
    // "near" 200 points below the layer's bottom edge, "far" some 20,000.
    const double layerHeight = canvas().frameLayer().get_height();
    ASSERT_GT(layerHeight, 300);
    store().setViewport(test::viewportAt(0.5, 40, layerHeight + 200 - 1200 * 0.5));
    FrameCardView& near = card("near");
    FrameCardView& far = card("far");
    EXPECT_TRUE(manager.isCardOnScreen("near")) << "kept shown beside the screen";
    EXPECT_FALSE(manager.isCardOnScreen("far"));
    EXPECT_GE(canvas().frameCards().cardsNear(), 1);
    EXPECT_LE(canvas().frameCards().cardsNear(), static_cast<int>(CanvasProjection::NearCardLimits{}.cards));
    // At rest the card beside the screen has drawn its page and holds a texture of it.
    int renders = -1;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        if (!test::waitForRepaint(controller->window(), 1s) || !near.get_mapped() || !near.stillImage().holdsTexture()) return false;
        const int now = near.stillImage().renderCount();
        if (now != renders) {  // the page painted again since: wait for its new texture to rest
            renders = now;
            test::runMainLoopFor(400ms);
            return false;
        }
        return true;
    }, 60s)) << "the card beside the screen holds a texture";
    EXPECT_FALSE(far.get_mapped());
    EXPECT_FALSE(far.stillImage().holdsTexture()) << "a card far away holds no texture";
    const int loads = near.loadCount();
    int unmaps = 0;
    auto unmapped = near.signal_unmap().connect([&] { ++unmaps; });

    // Nine clicks down bring its top 250 points on screen (above the dock).
    input->moveTo(canvas(), 40 + 0.5 * 720, 40 + 0.5 * 200);
    const GesturePreviewClock& clock = canvas().previewClock();
    const int writesBefore = clock.viewportWrites();
    {
        test::XWheelStream wheel({5, 5, 5, 5, 5, 5, 5, 5, 5}, 20ms);
        ASSERT_TRUE(wheel.ok());
        wheel.start();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return clock.viewportWrites() > writesBefore && !clock.viewportUnsettled(); }, 30s));
        wheel.join();
    }
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    unmapped.disconnect();
    EXPECT_EQ(unmaps, 0) << "never taken off screen";
    EXPECT_EQ(near.stillImage().renderCount(), renders) << "drawn from the texture it kept: none made";
    EXPECT_TRUE(near.stillImage().lastDrawUsedTexture());
    EXPECT_EQ(near.loadCount(), loads);
    graphene_rect_t page;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(near.container().gobj()), GTK_WIDGET(controller->window().gobj()), &page));
    graphene_rect_t shown;
    ASSERT_TRUE(gtk_widget_compute_bounds(GTK_WIDGET(canvas().frameLayer().gobj()), GTK_WIDGET(controller->window().gobj()), &shown));
    ASSERT_LT(page.origin.y + 100, shown.origin.y + shown.size.height) << "on screen";
    const std::filesystem::path file = test::renderOutputDir() / "canvas-pan-near-card.png";
    ASSERT_TRUE(test::renderWidgetToPng(controller->window(), file));
    const test::Pixel pixel = test::pixelAt(file, static_cast<int>(page.origin.x + page.size.width * 0.1), static_cast<int>(page.origin.y + 100));
    EXPECT_NEAR(pixel.r, 224, 3) << "its page is drawn";
    EXPECT_NEAR(pixel.g, 64, 3);
    EXPECT_FALSE(far.get_mapped());
}

} // namespace

namespace {

// A wheel pan carries a card under the still pointer and out again: the card does not light up
// (its chrome never shows: the crossings came from the moving view, not from the user), and
// once the gesture rests the window soon stops drawing. Then the cards' bodies hide the dot grid
// beneath them, and the window looks the same as with the whole grid drawn.
TEST_F(CanvasPanWindowTest, ACardPannedUnderTheStillPointerStaysDarkAndTheWindowRests) {
    if (!ready()) return;
    test::FixtureServer server(test::FixtureServer::page(
        "<!doctype html><style>body{margin:0;background:#c9d9f6}a:hover{color:red}</style><h1>Page</h1><a href='#'>a link</a>"));
    ASSERT_TRUE(server.listening());
    const auto& ids = openFourPages("Hover", server, test::viewportAt(0.5, 40, 40));
    if (HasFailure()) return;
    // The pointer just below "a", in the gap above "c" (the card below it; its toolbar's hover
    // area reaches above it, not this far), over "c"'s middle.
    const CardState a = stateOf("a"), c = stateOf("c");
    const double gapTop = a.inWindow.origin.y + a.inWindow.size.height, gapBottom = c.inWindow.origin.y;
    ASSERT_GT(gapBottom - gapTop, 60);
    graphene_point_t at = GRAPHENE_POINT_INIT(static_cast<float>(c.inWindow.origin.x + c.inWindow.size.width / 2),
                                              static_cast<float>(gapTop + 8));
    ASSERT_LT(c.inWindow.origin.y + c.inWindow.size.height - at.y + 10, 7 * 50) << "seven clicks carry the card past the pointer";
    graphene_point_t inCanvas;
    ASSERT_TRUE(gtk_widget_compute_point(GTK_WIDGET(controller->window().gobj()), GTK_WIDGET(canvas().gobj()), &at, &inCanvas));
    input->moveTo(canvas(), inCanvas.x, inCanvas.y);
    auto anyChrome = [&] {
        for (const auto& id : ids) {
            if (card(id).chromeHost().get_visible()) return true;
        }
        return false;
    };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !anyChrome(); }, 10s)) << "no card is hovered before the pan";
    int shows = 0;
    std::string shown;
    std::vector<sigc::connection> watching;
    for (const auto& id : ids) {
        watching.push_back(card(id).chromeHost().signal_show().connect([&, id] {
            ++shows;
            shown += id + (canvas().frameLayer().viewMoving() ? " (moving) " : " (rested) ");
        }));
    }
    GdkFrameClock* frameClock = gtk_widget_get_frame_clock(GTK_WIDGET(controller->window().gobj()));
    ASSERT_NE(frameClock, nullptr);
    gint64 lastPaint = 0;
    const gulong painted = g_signal_connect(frameClock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                                *static_cast<gint64*>(data) = g_get_monotonic_time();
                                            }), &lastPaint);

    // Seven clicks: "c" rises past the pointer and leaves it in the empty canvas below.
    const GesturePreviewClock& clock = canvas().previewClock();
    const int writesBefore = clock.viewportWrites();
    test::XWheelStream wheel({5, 5, 5, 5, 5, 5, 5}, 20ms);
    ASSERT_TRUE(wheel.ok());
    wheel.start();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return clock.viewportWrites() > writesBefore && !clock.viewportUnsettled(); }, 30s));
    wheel.join();
    const gint64 rested = g_get_monotonic_time();
    const CardState after = stateOf("c");
    EXPECT_LT(after.inWindow.origin.y + after.inWindow.size.height, at.y) << "the card passed the pointer";
    // Quiet: no frame for half a second, soon after the rest (the hover of a card the pan had
    // carried under the pointer kept fading the chrome in and out for seconds).
    ASSERT_TRUE(test::runMainLoopUntil([&] { return g_get_monotonic_time() - std::max(lastPaint, rested) > 500'000; }, 20s));
    EXPECT_LT(std::max(lastPaint, rested) - rested, 3'000'000) << "the window went on drawing after the pan rested";
    g_signal_handler_disconnect(frameClock, painted);
    for (auto& connection : watching) connection.disconnect();
    EXPECT_EQ(shows, 0) << "no card's chrome showed while the view moved under the pointer: " << shown;
    EXPECT_FALSE(anyChrome());
    EXPECT_FALSE(canvas().frameLayer().viewMoving());

    // The grid is left out beneath the cards' bodies, and the window looks the same as with it
    // drawn everywhere.
    CanvasBackdropView& backdrop = canvas().canvasBackdrop();
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_GT(backdrop.drawnRects().size(), 1u);
    EXPECT_FALSE(canvas().frameLayer().coveredRects().empty());
    const std::filesystem::path dir = test::renderOutputDir();
    const std::filesystem::path holes = dir / "canvas-grid-beneath-cards-left-out.png", full = dir / "canvas-grid-drawn-whole.png";
    ASSERT_TRUE(test::renderWidgetToPng(controller->window(), holes));
    const std::vector<Rect> covered = canvas().frameLayer().coveredRects();
    backdrop.setCovered({});
    ASSERT_TRUE(test::waitForRepaint(controller->window()));
    EXPECT_EQ(backdrop.drawnRects().size(), 1u);
    ASSERT_TRUE(test::renderWidgetToPng(controller->window(), full));
    backdrop.setCovered(covered);
    // The repeat's pieces sample the tile at the same places up to rounding: at most one level
    // of 255 apart.
    const Difference d = compare(Picture::load(holes), Picture::load(full), 1);
    EXPECT_EQ(d.pixelsOver, 0) << holes << " against " << full << " (largest difference " << d.largest << ")";
}

} // namespace

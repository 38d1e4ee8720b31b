// A big change's cards are made a batch per frame: the cards on screen and new ones first, no
// frame paints more than a batch of new cards, and once every card is made the canvas is what an
// unbatched refresh gives (stacking, selection, pins, pictures), however the store changed
// meanwhile.

#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasTest.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "model/DocumentPayload.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <chrono>

using namespace vantora;
using namespace std::chrono_literals;

namespace {

constexpr int frameCount = 30;
// The project below is all pictures: a picture takes two places of a batch.
constexpr std::size_t batch = CardBatches::defaultCardsPerBatch / CardBatches::pictureRoom;

// 30 pictures: f24 … f29 near the origin (on screen in a 900 × 700 window at scale 1), the others
// far to the right. f10 has a comment.
DocumentPayload bigProject() {
    std::vector<FrameModel> frames;
    for (int i = 0; i < frameCount; ++i) {
        const bool near = i >= 24;
        const double x = near ? (i - 24) % 3 * 300.0 : 5000 + i * 450.0;
        const double y = near ? (i - 24) / 3 * 320.0 : 0;
        FrameModel frame = test::imageFrame("f" + std::to_string(i), test::pngDataURL(), x, y, 260, 200);
        frame.label = "Photo " + std::to_string(i);
        frame.num = i + 1;
        frames.push_back(frame);
    }
    return test::payload(frames, {test::comment("c1", "f10", "Crop this")}, {}, "Batches", test::viewportAt(1, 0, 0));
}

class CardBatchesTest : public test::CanvasTest {
protected:
    FrameManager& frames() { return canvas->bridge().frameManager(); }
    void showCanvas() {
        makeCanvas();
        showInWindow(900, 700);
    }
    bool everyCardMade() {
        return test::runMainLoopUntil([&] { return canvas->frameCards().cardsWaiting() == 0; }, 60s) &&
               frames().cardCount() == store().frames().size();
    }
    // The ids of the cards in the frame layer, top first.
    std::vector<std::string> cardsTopFirst() {
        std::vector<std::string> ids;
        for (Gtk::Widget* child : canvas->frameLayer().subviews()) {
            if (auto* card = dynamic_cast<FrameCardView*>(child)) ids.insert(ids.begin(), card->id());
        }
        return ids;
    }
};

TEST_F(CardBatchesTest, ABigProjectsCardsComeABatchPerFrameOnScreenFirstAndEndAsTheStoreHasThem) {
    showCanvas();
    // Cards made by the time each frame painted.
    std::vector<std::size_t> madeAtPaint;
    struct Watch {
        std::vector<std::size_t>* made;
        FrameManager* frames;
    } watch{&madeAtPaint, &frames()};
    const gulong handler = g_signal_connect_swapped(
        gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())), "after-paint",
        G_CALLBACK(+[](Watch* w) { w->made->push_back(w->frames->cardCount()); }), &watch);

    store().apply(bigProject());
    // One batch now: the six on screen first, then the others, each in store order.
    ASSERT_EQ(frames().cardCount(), batch);
    EXPECT_EQ(canvas->frameCards().cardsWaiting(), frameCount - batch);
    std::vector<int> firstMade;
    for (int i = 24; i < frameCount; ++i) firstMade.push_back(i);
    for (int i = 0; i < 24; ++i) firstMade.push_back(i);
    firstMade.resize(batch);
    for (int i = 0; i < frameCount; ++i)
        EXPECT_EQ(frames().card("f" + std::to_string(i)) != nullptr, std::ranges::count(firstMade, i) == 1) << i;

    // A waiting frame selected before its card is made comes selected.
    canvas->setFrameSelection({"f15"});
    // A later batch shows at once (no fade: a fading card is rendered apart every frame).
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frames().card("f2") != nullptr; }, 30s));
    EXPECT_EQ(frames().card("f2")->get_opacity(), 1.0);
    ASSERT_TRUE(everyCardMade());
    g_signal_handler_disconnect(gtk_widget_get_frame_clock(GTK_WIDGET(window->gobj())), handler);

    std::size_t before = batch;
    for (std::size_t made : madeAtPaint) {
        EXPECT_LE(made - before, batch) << "no frame paints more than a batch of new cards";
        before = made;
    }
    EXPECT_GE(madeAtPaint.size(), (frameCount - batch + batch - 1) / batch) << "the batches came over several frames";

    // As an unbatched refresh leaves them: store order (the first on top), chrome, pins, pictures.
    std::vector<std::string> storeOrder;
    for (const auto& frame : store().frames()) storeOrder.push_back(frame.id);
    EXPECT_EQ(cardsTopFirst(), storeOrder);
    EXPECT_TRUE(frames().card("f15")->chrome().selected);
    EXPECT_FALSE(frames().card("f16")->chrome().selected);
    EXPECT_EQ(frames().card("f20")->chrome().label, "Photo 20");
    ASSERT_NE(frames().pins("f10"), nullptr);
    EXPECT_EQ(frames().pins("f10")->pins.size(), 1u);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        for (int i = 0; i < frameCount; ++i)
            if (!frames().pictureShown("f" + std::to_string(i))) return false;
        return true;
    }, 60s)) << "the cards made later load their pictures too";
    EXPECT_EQ(frames().cardsHeldBack(), 0u);
}

TEST_F(CardBatchesTest, ChangesWhileCardsWaitEndInTheStoresCardsAndTearingDownStopsTheBatches) {
    showCanvas();
    store().apply(bigProject());
    ASSERT_GT(canvas->frameCards().cardsWaiting(), 0u);
    // A waiting frame deleted never gets a card; one added meanwhile comes with the next batch.
    store().deleteFrame("f20");
    EXPECT_EQ(frames().cardCount(), 2 * batch) << "each refresh makes one batch";
    store().createFrame(test::webFrame("late", "https://example.com/late", 40, 40, 200, 150));
    EXPECT_NE(frames().card("late"), nullptr) << "a frame just added does not wait behind the opening";
    EXPECT_EQ(frames().cardCount(), 3 * batch);
    ASSERT_TRUE(everyCardMade());
    EXPECT_EQ(frames().cardCount(), static_cast<std::size_t>(frameCount));
    EXPECT_EQ(frames().card("f20"), nullptr);

    // Undone, the deleted frame's card comes back; a whole new project replaces every card.
    document->undoManager().undo();
    document->undoManager().undo();
    ASSERT_TRUE(everyCardMade());
    EXPECT_NE(frames().card("f20"), nullptr);
    EXPECT_EQ(frames().card("late"), nullptr);

    store().apply(test::payload({test::webFrame("only", "https://example.com/")}));
    EXPECT_EQ(canvas->frameCards().cardsWaiting(), 0u);
    EXPECT_EQ(frames().cardCount(), 1u);

    // Torn down while cards wait: no batch comes any more.
    store().apply(bigProject());
    ASSERT_GT(canvas->frameCards().cardsWaiting(), 0u);
    canvas->tearDown();
    EXPECT_EQ(canvas->frameCards().cardsWaiting(), 0u);
    test::runMainLoopFor(200ms);
    EXPECT_EQ(frames().cardCount(), 0u);
}

// Cards made many in one turn without the canvas's batches (straight through the bridge) are held
// back and shown a few per frame; those off screen take no place in those frames.
TEST_F(CardBatchesTest, HeldBackCardsOffScreenTakeNoPlaceInTheFramesThatShowTheRest) {
    showCanvas();
    constexpr int made = 30;
    for (int i = 0; i < made; ++i) {
        const bool near = i < 12;  // 8 shown at once, 4 held back on screen, 18 held off screen
        canvas->bridge().createFrameView("h" + std::to_string(i), test::pngDataURL(),
                                         Rect{near ? 20.0 + i * 30 : 9000.0, 20, 130, 100}, Size{260, 200},
                                         FrameKind::webPage);
        if (!near) frames().setCardOffScreen("h" + std::to_string(i), 9000, 20, 260, 200);
    }
    ASSERT_EQ(frames().cardsHeldBack(), static_cast<std::size_t>(made - FrameManager::cardsShownAtOnce));
    int ticks = 0;
    const guint tick = gtk_widget_add_tick_callback(GTK_WIDGET(window->gobj()), +[](GtkWidget*, GdkFrameClock*, gpointer data) -> gboolean {
        ++*static_cast<int*>(data);
        return G_SOURCE_CONTINUE;
    }, &ticks, nullptr);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frames().cardsHeldBack() == 0; }, 30s));
    gtk_widget_remove_tick_callback(GTK_WIDGET(window->gobj()), tick);
    // The 4 on screen take 2 frames of 2; the 18 off screen none (they used to take 9 more).
    EXPECT_LE(ticks, 4) << "frames until every held card was let go";
    for (int i = 8; i < 12; ++i) EXPECT_TRUE(frames().card("h" + std::to_string(i))->get_child_visible()) << i;
    for (int i = 12; i < made; ++i) EXPECT_FALSE(frames().card("h" + std::to_string(i))->get_child_visible()) << i;
    // One coming on screen later shows there.
    frames().setCardOnScreen("h20");
    EXPECT_TRUE(frames().card("h20")->get_child_visible());
    for (int i = 0; i < made; ++i) canvas->bridge().destroyFrameView("h" + std::to_string(i));
}

// Which cards a batch takes, from a plan of new cards: pages take one place of the 8, pictures
// two; the order (new, then on screen, each in store order) is never broken to fill a place.
TEST(CardBatchChoice, PagesTakeOnePlacePicturesTwoAndNoCardPassesOneBeforeIt) {
    struct Case {
        const char* kinds;  // one letter per frame in store order: p a page, i a picture
        const char* onScreen;  // 'x' under the frames on screen; empty: the canvas has no size
        const char* made;  // 'm' under the cards made now
    };
    const Case cases[] = {
        {"pppppppp", "", "mmmmmmmm"},                  // a batch's worth: nothing waits
        {"ppppppppp", "", "mmmmmmmm."},
        {"iiiii", "", "mmmm."},
        {"iiii", "", "mmmm"},
        {"pippippi", "", "mmmmmm.."},                  // 1+2+1+1+2+1 = 8
        {"pppppppi", "", "mmmmmmm."},                  // 7 places used: the picture does not fit
        {"ppppppipp", "", "mmmmmmm.."},                // 6 + 2: full, the pages after it wait
        {"pppppppip", "", "mmmmmmm.."},                 // the page after it would fit, but waits too
        {"ppppppppip", "", "mmmmmmmm.."},
        {"iiiiipppp", ".....xxxx", "mm...mmmm"},       // on screen first: 4 pages, then 2 pictures
        {"pppppppppi", ".........x", "mmmmmm...m"},    // the picture on screen, then pages in order
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kinds);
        std::vector<FrameModel> frames;
        CanvasProjection::CardSetPlan plan;
        CanvasProjection::CardBookkeeping bookkeeping;
        const std::string kinds = c.kinds;
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            FrameModel frame;
            frame.id = "f" + std::to_string(i);
            frame.isImage = kinds[i] == 'i';
            const bool onScreen = std::string(c.onScreen).size() > i && c.onScreen[i] == 'x';
            frame.x = onScreen ? 0 : 10000;
            frame.w = frame.h = 100;
            frames.push_back(frame);
            plan.create.push_back(frame.id);
            plan.createSet.insert(frame.id);
            bookkeeping.liveFrameIds.insert(frame.id);
        }
        const std::optional<Rect> visible = std::string(c.onScreen).empty() ? std::nullopt : std::optional<Rect>(Rect{0, 0, 500, 500});
        CardBatches batches;
        const bool waits = batches.limit(plan, bookkeeping, frames, visible);
        std::string made(kinds.size(), '.');
        for (const auto& id : plan.create) made[std::stoul(id.substr(1))] = 'm';
        EXPECT_EQ(made, c.made);
        EXPECT_EQ(waits, made.find('.') != std::string::npos);
        for (std::size_t i = 0; i < kinds.size(); ++i) {
            const std::string id = "f" + std::to_string(i);
            const bool now = made[i] == 'm';
            EXPECT_EQ(batches.isWaiting(id), !now) << id;
            EXPECT_EQ(plan.createSet.contains(id), now) << id;
            EXPECT_EQ(bookkeeping.liveFrameIds.contains(id), now) << id;
        }
    }
}

TEST_F(CardBatchesTest, ACanvasOutsideAWindowMakesItsCardsOnIdleTurns) {
    store().apply(bigProject());
    canvas = std::make_unique<CanvasHost>(document, *preferences);
    EXPECT_EQ(frames().cardCount(), batch);
    ASSERT_TRUE(everyCardMade());
    EXPECT_EQ(frames().cardCount(), static_cast<std::size_t>(frameCount));
}

} // namespace

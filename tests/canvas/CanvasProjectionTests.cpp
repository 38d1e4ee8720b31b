// The pure parts of the projection: which cards a refresh creates, reloads and destroys, which
// image pages it loads, and the chrome's source label.

#include "canvas/CanvasProjection.hpp"
#include "canvas/CanvasFixtures.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace vantora;
using namespace vantora::CanvasProjection;
using test::imageFrame;
using test::webFrame;

// Feeds hand-built frames to the projection functions and compares the results with values worked
// out by hand or, for the grid index, by a brute-force scan. The card-set and picture tests carry
// one CardBookkeeping from refresh to refresh: reconcileCardSet compares the frames with it,
// updates it and returns a plan, and imagePagesToLoad then takes that plan with the same
// bookkeeping, so the two run in that order. The index tests rebuild a CardSpatialIndex from the
// frames before querying it, and the near-card test passes the query's result on to
// nearCardsToKeep.
TEST(CardSet, TheFirstRefreshCreatesEveryCardInStoreOrder) {
    CardBookkeeping book;
    const std::vector<FrameModel> frames{webFrame("b", "https://b.test"), webFrame("a", "https://a.test")};
    const auto plan = reconcileCardSet(frames, book);
    EXPECT_EQ(plan.create, (std::vector<std::string>{"b", "a"}));
    EXPECT_TRUE(plan.destroy.empty());
    EXPECT_TRUE(plan.reload.empty());
    EXPECT_EQ(book.liveFrameIds.size(), 2u);
    EXPECT_EQ(book.mappedSourceURLs.at("a"), "https://a.test");
}

TEST(CardSet, ARefreshThatChangesNothingCreatesDestroysAndReloadsNothing) {
    CardBookkeeping book;
    std::vector<FrameModel> frames{webFrame("a", "https://a.test"), imageFrame("i", test::pngDataURL())};
    reconcileCardSet(frames, book);
    // Run once so that the picture is in the bookkeeping before the refresh under test; the last
    // check then compares it with a known URL.
    imagePagesToLoad(frames, reconcileCardSet(frames, book), book);
    frames[0].x = 500;  // a move is not a card-set change
    const auto plan = reconcileCardSet(frames, book);
    EXPECT_TRUE(plan.empty());
    EXPECT_TRUE(imagePagesToLoad(frames, plan, book).empty());
}

TEST(CardSet, AnAddressChangeReloadsTheKeptCard) {
    CardBookkeeping book;
    std::vector<FrameModel> frames{webFrame("a", "https://a.test"), webFrame("b", "https://b.test")};
    reconcileCardSet(frames, book);
    // Id and kind stay the same, so the card is kept and only its content has to load again.
    frames[1].url = "https://b.test/next";
    const auto plan = reconcileCardSet(frames, book);
    EXPECT_EQ(plan.reload, (std::vector<std::string>{"b"}));
    EXPECT_TRUE(plan.create.empty());
    EXPECT_TRUE(plan.destroy.empty());
    // The new address must replace the old one here, or the next unchanged refresh would see a
    // difference again.
    EXPECT_EQ(book.mappedSourceURLs.at("b"), "https://b.test/next");
}

TEST(CardSet, AKindChangeDestroysAndRecreatesInTheSameRefresh) {
    CardBookkeeping book;
    std::vector<FrameModel> frames{webFrame("a", "https://a.test"), webFrame("b", "https://b.test")};
    reconcileCardSet(frames, book);
    // The same id turns from a web page into a picture. It therefore appears in both lists of the
    // plan: destroy for the old card, create for the new one.
    frames[0] = imageFrame("a", test::pngDataURL());
    const auto plan = reconcileCardSet(frames, book);
    EXPECT_EQ(plan.destroy, (std::vector<std::string>{"a"}));
    EXPECT_EQ(plan.create, (std::vector<std::string>{"a"}));
    EXPECT_TRUE(plan.reload.empty()) << "a recreated card loads as new, it is not reloaded";
    const auto loads = imagePagesToLoad(frames, plan, book);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->id, "a");
}

TEST(CardSet, FramesGoneFromTheStoreAreDestroyedAndForgotten) {
    CardBookkeeping book;
    std::vector<FrameModel> frames{webFrame("c", "https://c.test"), webFrame("a", "https://a.test"),
                                   webFrame("b", "https://b.test")};
    reconcileCardSet(frames, book);
    // Two erases at the front remove "c" and then "a", leaving only "b".
    frames.erase(frames.begin());
    frames.erase(frames.begin());
    const auto plan = reconcileCardSet(frames, book);
    // Expected sorted by id, not in the old store order c, a: the live ids sit in an unordered
    // set, which remembers no order.
    EXPECT_EQ(plan.destroy, (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(book.liveFrameIds, (std::unordered_set<std::string>{"b"}));
    EXPECT_FALSE(book.mappedSourceURLs.contains("a"));
    EXPECT_FALSE(book.liveFrameLoaders.contains("c"));
}

TEST(ImagePages, OnlyNewOrChangedPicturesLoad) {
    CardBookkeeping book;
    // The second argument sets the pictures apart: "two" later goes from 2 to 3 at the same size,
    // and that must count as another picture.
    std::vector<FrameModel> frames{imageFrame("one", test::dataURLOfSize(30, 1)), imageFrame("two", test::dataURLOfSize(30, 2)),
                                   imageFrame("empty", ""), webFrame("web", "https://w.test")};
    frames[3].extras["imgUrl"] = JSONValue("data:image/png;base64,AAAA");  // not an image frame: ignored
    auto plan = reconcileCardSet(frames, book);
    auto loads = imagePagesToLoad(frames, plan, book);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0]->id, "one");
    EXPECT_EQ(loads[1]->id, "two");
    EXPECT_FALSE(book.liveFrameImageURLs.contains("empty")) << "an image frame without a picture shows nothing";

    frames[1].extras["imgUrl"] = JSONValue(test::dataURLOfSize(30, 3));
    plan = reconcileCardSet(frames, book);
    loads = imagePagesToLoad(frames, plan, book);
    ASSERT_EQ(loads.size(), 1u);
    EXPECT_EQ(loads[0]->id, "two");

    // No load results from this, so the change shows only in the bookkeeping. If the old URL
    // stayed there, putting the same picture back would look like no change.
    frames[0].extras.erase("imgUrl");
    plan = reconcileCardSet(frames, book);
    EXPECT_TRUE(imagePagesToLoad(frames, plan, book).empty());
    EXPECT_FALSE(book.liveFrameImageURLs.contains("one")) << "a picture that went away drops out";
}

TEST(SourceLabel, NamesWhereTheFrameComesFrom) {
    struct Case {
        const char* url;
        const char* label;
    } cases[] = {
        {"https://www.example.com/a?b", "example.com"},
        {"https://docs.example.com", "docs.example.com"},
        {"http://localhost:3000/x", "local:3000"},
        {"http://localhost/", "local"},
        {"http://127.0.0.1:8080", "local:8080"},
        {"http://www.localhost:5173", "local:5173"},
        {"file:///Users/me/page.html", "finder"},
        {"vt-github:owner/repo/index.html", "vt-github:owner/repo/index.html"},
        {"about:blank", "about:blank"},
        {"relative/page", "relative/page"},
        {"http://exa mple.com", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(sourceLabel(webFrame("f", c.url)), c.label) << c.url;
    // The picture is a data URL, not a file address, yet the label is the one a file gets.
    EXPECT_EQ(sourceLabel(imageFrame("i", test::pngDataURL())), "finder");
}

// x is 100 + 0.5 × 200 = 200 and y is -40 + 0.5 × 60 = -10. The size is that of the card, which is
// 2 wider and 35 taller than the frame: 0.5 × 1282 = 641 and 0.5 × 835 = 417.5.
TEST(ScreenRect, IsPanPlusScaleTimesTheCardRectangle) {
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 100;
    viewport.panY = -40;
    const Rect rect = screenRect(200, 60, 1280, 800, viewport);
    EXPECT_DOUBLE_EQ(rect.x, 200);
    EXPECT_DOUBLE_EQ(rect.y, -10);
    EXPECT_DOUBLE_EQ(rect.width, 641);
    EXPECT_DOUBLE_EQ(rect.height, 417.5);
}

// 0.125 is exact in binary, so 12.5 is a true tie; rounding half to even would give 12. 1e300 is
// finite, but a hundred times it fits no integer type, so it gives 0 like NaN and infinity.
TEST(ZoomPercent, RoundsHalfAwayFromZeroAndRefusesWhatIsNotANumber) {
    EXPECT_EQ(zoomPercent(1), 100);
    EXPECT_EQ(zoomPercent(0.125), 13);
    EXPECT_EQ(zoomPercent(0.05), 5);
    EXPECT_EQ(zoomPercent(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(zoomPercent(std::numeric_limits<double>::infinity()), 0);
    EXPECT_EQ(zoomPercent(1e300), 0);
}

// The grid index of card rectangles answers the same as testing every card, for queries of
// every size and place, with cards of mixed sizes, overlapping cards and cards far away.
TEST(CardSpatialIndex, FindsExactlyTheCardsThatMeetTheRectangle) {
    std::vector<FrameModel> frames;
    for (int i = 0; i < 300; ++i) {
        // Every seventh card is 3000 wide and reaches over more than three columns; the others run
        // from 390 to 1190, so some of them overlap their neighbour too.
        const double w = i % 7 == 0 ? 3000 : 390 + (i % 5) * 200;
        // Twenty cards to a row, columns 900 apart from x = -4000 and rows 700 apart. The integer
        // division i / 20 gives the whole row number.
        frames.push_back(webFrame("f" + std::to_string(i), "https://a.test", (i % 20) * 900.0 - 4000, (i / 20) * 700.0 + (i % 3) * 50, w, 600));
    }
    frames.push_back(webFrame("far", "https://a.test", 5.0e7, -3.0e7, 800, 600));
    // Reaches from -100000 to about 300000 on both axes, so it covers the whole grid of cards but
    // not "far".
    frames.push_back(webFrame("huge", "https://a.test", -1.0e5, -1.0e5, 4.0e5, 4.0e5));
    CardSpatialIndex index;
    index.rebuild(frames);
    ASSERT_EQ(index.size(), frames.size());
    // Among them are a spot inside "far", a place with no card at all, a point without size, and a
    // rectangle whose right edge, -4002 + 2, just touches the first column at -4000.
    const Rect queries[] = {{0, 0, 1000, 800},          {-5000, -500, 30000, 20000}, {12000, 9000, 10, 10},
                            {5.0e7 + 10, -3.0e7, 1, 1}, {-9.0e7, -9.0e7, 10, 10},     {1500.5, 2100.25, 0, 0},
                            {-4002, 0, 2, 1}};
    for (const Rect& query : queries) {
        std::vector<std::size_t> expected;
        for (std::size_t i = 0; i < frames.size(); ++i) {
            const Rect card = frames[i].cardRect();
            // Edges count: rectangles that only touch meet each other, and the index has to use
            // the same rule.
            if (card.x <= query.x + query.width && query.x <= card.x + card.width && card.y <= query.y + query.height &&
                query.y <= card.y + card.height) {
                expected.push_back(i);
            }
        }
        std::vector<std::size_t> found;
        index.query(query, found);
        // Comparing whole vectors also checks the order and that no card comes twice: the index
        // must return ascending store positions, with a wide card listed once.
        EXPECT_EQ(found, expected) << query.x << "," << query.y << " " << query.width << "×" << query.height;
    }
    EXPECT_EQ(index.entry(*index.find("far")).x, 5.0e7);
    EXPECT_FALSE(index.find("missing"));
}

TEST(CardSpatialIndex, CardsWithoutAUsableRectangleAreAlwaysFound) {
    std::vector<FrameModel> frames{webFrame("a", "https://a.test", 0, 0, 100, 100),
                                   webFrame("nan", "https://a.test", std::numeric_limits<double>::quiet_NaN(), 0, 100, 100),
                                   webFrame("negative", "https://a.test", 0, 0, -500, 100)};
    CardSpatialIndex index;
    index.rebuild(frames);
    std::vector<std::size_t> found;
    // Far from all three cards, so "a" is left out. Comparisons with NaN are false, so a plain
    // overlap test would lose "nan" as well.
    index.query(Rect{1.0e6, 1.0e6, 10, 10}, found);
    EXPECT_EQ(found, (std::vector<std::size_t>{1, 2})) << "placed as every card was before culling";
    index.rebuild({});
    // found still holds 1 and 2 from the query before, so an empty result shows that query
    // replaces what the vector held.
    index.query(Rect{0, 0, 10, 10}, found);
    EXPECT_TRUE(found.empty());
}

TEST(CardSpatialIndex, TheVisibleWorldRectangleIsTheLayerMappedBackThroughTheViewport) {
    ViewportModel viewport;
    viewport.scale = 0.5;
    viewport.panX = 100;
    viewport.panY = -40;
    // The margin of 10 is in screen units and is divided by the scale too: x is (-10 - 100) / 0.5
    // = -220, y is (-10 + 40) / 0.5 = 60, and the width is (800 + 20) / 0.5 = 1640.
    const Rect world = visibleWorldRect(viewport, 800, 600, 10);
    EXPECT_DOUBLE_EQ(world.x, -220);
    EXPECT_DOUBLE_EQ(world.y, 60);
    EXPECT_DOUBLE_EQ(world.width, 1640);
    EXPECT_DOUBLE_EQ(world.height, 1240);
    // A zero scale cannot be divided by; a negative width stands for the empty rectangle.
    viewport.scale = 0;
    EXPECT_LT(visibleWorldRect(viewport, 800, 600, 10).width, 0) << "no scale: nothing is visible";
}

// The cards kept shown beside the screen: those in the band around it, nearest first (ties in
// store order), within the number of cards and the bytes of their still textures.
TEST(NearCards, NearestFirstWithinTheBandAndTheLimits) {
    const std::vector<FrameModel> frames{
        webFrame("on", "https://a.test", 100, 100, 300, 200),    // on screen
        webFrame("right", "https://a.test", 1100, 0, 300, 200),  // 100 to the right
        webFrame("far", "https://a.test", 1500, 0, 300, 200),    // 500 to the right
        webFrame("below", "https://a.test", 0, 900, 300, 200),   // 100 below
        webFrame("corner", "https://a.test", 1200, 1000, 300, 200),
        webFrame("nan", "https://a.test", std::numeric_limits<double>::quiet_NaN(), 0, 300, 200),
    };
    CardSpatialIndex index;
    index.rebuild(frames);
    ViewportModel viewport;  // scale 1, no pan
    const Rect screen{0, 0, 1000, 800};
    // The screen grows by the given distance on both sides: 1000 + 2 × 1000 = 3000 wide and 800 +
    // 2 × 800 = 2400 high.
    const Rect band = nearBandWorldRect(screen, viewport, 1000, 800);
    EXPECT_EQ(band, (Rect{-1000, -800, 3000, 2400}));
    std::vector<std::size_t> candidates;
    // This also brings in "on", which meets the band, and "nan", which the index returns for every
    // query. nearCardsToKeep has to leave out both.
    index.query(band, candidates);
    const Rect card = screenRect(0, 0, 300, 200, viewport);
    // Four bytes a pixel over the whole card, 302 × 235 and not 300 × 200: 283880 bytes.
    const double cardBytes = card.width * card.height * 4;
    auto ids = [&](const std::vector<std::size_t>& kept) {
        std::vector<std::string> out;
        for (std::size_t i : kept) out.push_back(index.entry(i).id);
        return out;
    };
    struct Case {
        const char* what;
        NearCardLimits limits;
        double deviceScale;
        std::vector<std::string> kept;
    };
    // "right" and "below" are both 100 away, so store order decides; "corner", 200 off on each
    // axis, comes before "far" at 500. At device scale 2 a texture needs four times the bytes, so
    // a budget of three cards holds not even one. Capped at 1000 pixels, each takes 4000 bytes and
    // three fit into 12000 again.
    const Case cases[] = {
        {"no limit reached", {}, 1, {"right", "below", "corner", "far"}},
        {"two cards", {.cards = 2}, 1, {"right", "below"}},
        {"three cards' textures", {.textureBytes = 3 * cardBytes}, 1, {"right", "below", "corner"}},
        {"at twice the pixels", {.textureBytes = 3 * cardBytes}, 2, {}},
        {"textures capped at a pixel count", {.textureBytes = 3 * 4 * 1000.0, .texturePixels = 1000}, 2, {"right", "below", "corner"}},
        {"none", {.cards = 0}, 1, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ids(nearCardsToKeep(index, candidates, screen, viewport, c.deviceScale, c.limits)), c.kept) << c.what;
    }
    // Out of the band: not a candidate.
    std::vector<std::size_t> narrow;
    // A band of 150 still reaches the two cards at 100, but not "corner" at 200 or "far" at 500.
    index.query(nearBandWorldRect(screen, viewport, 150, 150), narrow);
    EXPECT_EQ(ids(nearCardsToKeep(index, narrow, screen, viewport, 1, {})), (std::vector<std::string>{"right", "below"}));
    viewport.scale = 0;
    EXPECT_LT(nearBandWorldRect(screen, viewport, 1000, 800).width, 0) << "no scale: no band";
}

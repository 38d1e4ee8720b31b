// The fast router must give exactly the routes of the plain algorithm: same grid, same costs,
// same choice between equally cheap ways. Seeded random layouts of several kinds are routed by
// both and compared point for point.

#include "ReferenceLinkRouter.hpp"
#include "layers/LinkOrthogonalMath.hpp"
#include "GeometryPrinters.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vantora {
namespace {

namespace L = LinkOrthogonalMath;

// One routing problem: the cards are the obstacles and each link carries its two anchors and
// sides. The stub is the distance from an anchor to the point where the search begins or ends. The
// three numbers are the values used whenever a generator method doesn't overwrite them, as in
// cardGrid and packedRows.
struct Layout {
    std::vector<Rect> cards;
    std::vector<L::RouteRequest> links;
    double stub = 18, clearance = 14, bendPenalty = 24;
};

// Gives the middle of the named side, with top at r.y and bottom at r.y + r.height. For {0, 0,
// 300, 200} the right side gives (300, 100). A negative width is not corrected, so "right" then
// lies to the left of r.x.
Point anchor(const Rect& r, LinkSide side) {
    switch (side) {
    case LinkSide::left: return {r.x, r.y + r.height / 2};
    case LinkSide::right: return {r.x + r.width, r.y + r.height / 2};
    case LinkSide::top: return {r.x + r.width / 2, r.y};
    case LinkSide::bottom: return {r.x + r.width / 2, r.y + r.height};
    }
    return {};
}

// Every draw of a layout comes from the one engine, so a layout depends on the seed and on the
// order of all draws before it. Adding, removing or moving a draw changes every later value of
// that seed.
class Generator {
public:
    explicit Generator(uint64_t seed) : rng_(seed) {}

    double real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    // Both ends are included, unlike real, whose upper end is left out. The range must not be
    // empty, so integer(0, n - 1) needs n to be at least 1.
    int integer(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    LinkSide side() { return allLinkSides[integer(0, 3)]; }

    // Cards on a loose grid with jitter, as frames usually stand; links between random cards.
    Layout cardGrid(int count, int links, double scale) {
        Layout layout;
        // Makes the grid roughly square: 10 cards give a root of 3.16 and so 4 columns. The lower
        // bound of 1 keeps the modulo and division below valid for a count of zero.
        const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
        for (int i = 0; i < count; ++i) {
            // With 3 columns, card 5 stands in column 2 of row 1, near (3000, 1100) before jitter
            // and scale. Jitter and size together can exceed the pitch (200 + 1302 against 1500 -
            // 200), so neighbours sometimes overlap.
            const double x = (i % columns) * 1500 + real(-200, 200), y = (i / columns) * 1100 + real(-150, 150);
            const double w = real(300, 1300) + 2, h = real(400, 900) + 35;
            // Only the cards are scaled. Stub, clearance and bend penalty keep their size, so a
            // small scale makes the gaps tight in relation to them.
            layout.cards.push_back({x * scale, y * scale, w * scale, h * scale});
        }
        addLinks(layout, links);
        return layout;
    }

    // Pages and phones in rows and columns with links between neighbours, seen from far out: at
    // a twentieth of their size the gaps are narrower than stub + clearance, so many stub ends
    // lie inside the neighbouring card, where the router gives up without searching.
    Layout packedRows(int count, int links, double scale) {
        Layout layout;
        const int columns = std::max(1, static_cast<int>(std::ceil(std::sqrt(count))));
        for (int i = 0; i < count; ++i) {
            // One card in three, on average, is a phone of 390 by 844; the others are 1280 by 800.
            const bool phone = integer(0, 2) == 0;
            const double x = (i % columns) * 1500 + real(-100, 100), y = (i / columns) * 1100 + real(-100, 100);
            layout.cards.push_back({x * scale, y * scale, (phone ? 390 : 1280) * scale, (phone ? 844 : 800) * scale});
        }
        for (int i = 0; i < links; ++i) {
            const int a = integer(0, count - 1);
            const bool across = integer(0, 1) == 0;
            int b = across ? a + 1 : a + columns;
            // If there is no card after a, or the step across ran into the next row, the opposite
            // direction is taken. With 3 columns, a = 2 going across first gets 3, which is in row
            // 1, and so falls back to 1.
            if (b >= count || (across && b / columns != a / columns)) b = across ? a - 1 : a - columns;
            // The opposite step can leave the grid as well: with 5 cards in 3 columns, card 2
            // going down gets 5 and then -1. Such a draw adds no link, so the layout may hold
            // fewer links than asked for.
            if (b < 0 || b == a) continue;
            const bool sideways = b % columns != a % columns;
            // The two sides face each other: a link to a later card in another column leaves on
            // the right and arrives on the left, and one straight down leaves at the bottom and
            // arrives at the top.
            const LinkSide from = sideways ? (b > a ? LinkSide::right : LinkSide::left) : (b > a ? LinkSide::bottom : LinkSide::top);
            const LinkSide to = sideways ? (b > a ? LinkSide::left : LinkSide::right) : (b > a ? LinkSide::top : LinkSide::bottom);
            layout.links.push_back({anchor(layout.cards[static_cast<size_t>(a)], from),
                                    anchor(layout.cards[static_cast<size_t>(b)], to), from, to});
        }
        return layout;
    }

    // Small whole-number coordinates on a coarse lattice: many shared edge lines, touching and
    // overlapping cards, and many equally cheap ways, where the tie-breaking shows.
    Layout lattice(int count, int links) {
        Layout layout;
        for (int i = 0; i < count; ++i) {
            layout.cards.push_back({10.0 * integer(0, 30), 10.0 * integer(0, 30), 10.0 * integer(1, 8), 10.0 * integer(1, 8)});
        }
        // A stub of 0 puts the stub end on the card's own edge, and a bend penalty of 0 makes
        // turns free, which multiplies the equally cheap ways. All values are whole multiples of 5
        // or 10, so path costs add up exactly and ties are true ties.
        layout.stub = 10 * integer(0, 3);
        layout.clearance = 5 * integer(0, 3);
        layout.bendPenalty = 10 * integer(0, 4);
        addLinks(layout, links);
        return layout;
    }

    // Edges a few thousandths apart, around the 0.01 tolerance of the interior and crossing tests.
    Layout nearlyTouching(int count, int links) {
        Layout layout;
        for (int i = 0; i < count; ++i) {
            const double jitter[] = {0, 0.004, 0.006, 0.01, 0.015, -0.004, -0.01};
            // Each coordinate and size takes its own offset, so cards that would share a lattice
            // line get edges that differ by less than, about, or more than the tolerance; -0.004
            // and 0.006, for instance, are about 0.01 apart.
            auto j = [&] { return jitter[integer(0, 6)]; };
            layout.cards.push_back({40.0 * integer(0, 10) + j(), 40.0 * integer(0, 10) + j(), 40.0 * integer(1, 3) + j(),
                                    40.0 * integer(1, 3) + j()});
        }
        layout.stub = 20 + (integer(0, 1) ? 0.005 : 0);
        // Gives 0, 0.004, 20 or 20.004. At 0.004 the cards do grow, but by less than the
        // tolerance.
        layout.clearance = 20 * integer(0, 1) + (integer(0, 1) ? 0.004 : 0);
        layout.bendPenalty = 24;
        addLinks(layout, links);
        return layout;
    }

    // Cards of zero or negative width or height, duplicates and cards sharing edges exactly.
    Layout degenerate(int count, int links) {
        Layout layout;
        for (int i = 0; i < count; ++i) {
            if (i > 0 && integer(0, 3) == 0) {
                // The source may itself be a copy, so three or more equal cards can pile up.
                // Passing an element of the same vector is valid even when push_back has to
                // reallocate.
                layout.cards.push_back(layout.cards[static_cast<size_t>(integer(0, i - 1))]);
                continue;
            }
            layout.cards.push_back({20.0 * integer(-5, 5), 20.0 * integer(-5, 5), 20.0 * integer(-2, 3), 20.0 * integer(-2, 3)});
        }
        // A clearance of -10 shrinks the cards away from the anchors instead of growing them, by
        // 10 on each side.
        layout.clearance = 10.0 * integer(-1, 2);
        layout.stub = 10.0 * integer(0, 2);
        addLinks(layout, links);
        return layout;
    }

    // Anchors anywhere (also inside cards, or with a stub end inside one), sides at random.
    Layout freeAnchors(int count, int links) {
        Layout layout;
        for (int i = 0; i < count; ++i) {
            layout.cards.push_back({real(-500, 500), real(-500, 500), real(5, 300), real(5, 300)});
        }
        layout.clearance = real(0, 30);
        layout.stub = real(0, 40);
        layout.bendPenalty = real(0, 60);
        // Links are drawn here rather than through addLinks because a count of zero is allowed,
        // and addLinks needs a card to anchor to.
        for (int i = 0; i < links; ++i) {
            layout.links.push_back({{real(-600, 600), real(-600, 600)}, {real(-600, 600), real(-600, 600)}, side(), side()});
        }
        return layout;
    }

private:
    // Needs at least one card. Both ends may fall on the same card, even on the same side, so
    // links from a card to itself are covered too.
    void addLinks(Layout& layout, int links) {
        const int n = static_cast<int>(layout.cards.size());
        for (int i = 0; i < links; ++i) {
            const int a = integer(0, n - 1), b = integer(0, n - 1);
            const LinkSide from = side(), to = side();
            layout.links.push_back({anchor(layout.cards[static_cast<size_t>(a)], from),
                                    anchor(layout.cards[static_cast<size_t>(b)], to), from, to});
        }
    }

    std::mt19937_64 rng_;
};

// Used only in failure messages. Six decimals are printed, so two points that differ by less than
// that can look the same in the text.
std::string describe(const std::vector<Point>& points) {
    std::string s;
    for (const Point& p : points) s += "(" + std::to_string(p.x) + ", " + std::to_string(p.y) + ") ";
    return s;
}

// Compares every link of the layout; returns the number of routes compared.
int expectSameRoutes(const Layout& layout, const std::string& what) {
    int compared = 0;
    for (size_t i = 0; i < layout.links.size(); ++i) {
        const L::RouteRequest& r = layout.links[i];
        const auto expected = reference::route(r.p0, r.p3, r.fromSide, r.toSide, layout.cards, layout.stub,
                                               layout.clearance, layout.bendPenalty);
        const auto got = L::route(r.p0, r.p3, r.fromSide, r.toSide, layout.cards, layout.stub, layout.clearance,
                                  layout.bendPenalty);
        EXPECT_EQ(got, expected) << what << " link " << i << "\n fast " << describe(got) << "\n ref  "
                                 << describe(expected);
        ++compared;
        // One report per layout is enough; the next seed still runs because EXPECT_EQ does not end
        // the test.
        if (got != expected) break;
    }
    return compared;
}

TEST(LinkRouterEquivalence, CardGridsRouteLikeThePlainAlgorithm) {
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        Generator g(seed);
        // The scale takes the first draw of the seed, ahead of the card count and the cards
        // themselves.
        const double scale = g.real(0.05, 1.5);
        expectSameRoutes(g.cardGrid(g.integer(2, 25), 12, scale), "grid seed " + std::to_string(seed));
    }
}

// Helpers whose working sets were made ahead (for the grid, or for a smaller one that then grows)
// route a batch exactly as the plain algorithm routes each link.
TEST(LinkRouterEquivalence, HelpersWithPreparedWorkingSetsRouteLikeThePlainAlgorithm) {
    const std::size_t helpers = 3;
    for (uint64_t seed = 500; seed < 506; ++seed) {
        Generator g(seed);
        const Layout layout = g.cardGrid(g.integer(16, 36), 24, g.real(0.1, 0.6));
        const std::size_t side = L::gridSideFor(layout.cards.size());
        for (const std::size_t prepared : {side / 4, side}) {
            L::prepareHelpers(helpers, prepared);
            EXPECT_GE(L::readyHelpers(prepared), helpers) << "seed " << seed << ", side " << prepared;
            const auto routes = L::routeAll(layout.links, layout.cards, layout.stub, layout.clearance,
                                            layout.bendPenalty, helpers + 1);
            // Stops the test on a size mismatch, since the loop below indexes both lists with the
            // same number.
            ASSERT_EQ(routes.size(), layout.links.size());
            for (std::size_t i = 0; i < routes.size(); ++i) {
                const L::RouteRequest& r = layout.links[i];
                EXPECT_EQ(routes[i], reference::route(r.p0, r.p3, r.fromSide, r.toSide, layout.cards, layout.stub,
                                                      layout.clearance, layout.bendPenalty))
                    << "seed " << seed << ", side " << prepared << ", link " << i;
            }
        }
    }
}

TEST(LinkRouterEquivalence, StubEndsInsideNeighbouringCardsRouteLikeThePlainAlgorithm) {
    int stubEndsInsideACard = 0;
    for (uint64_t seed = 7000; seed < 7030; ++seed) {
        Generator g(seed);
        const Layout layout = g.packedRows(g.integer(4, 30), 10, g.real(0.04, 0.08));
        expectSameRoutes(layout, "packed seed " + std::to_string(seed));
        for (const L::RouteRequest& r : layout.links) {
            // Looks at both ends of the link, each paired with the side it leaves from.
            for (const auto& [p, side] : {std::pair{r.p0, r.fromSide}, std::pair{r.p3, r.toSide}}) {
                const SideTangent t = tangent(side);
                const Point end{p.x + layout.stub * t.dx, p.y + layout.stub * t.dy};
                // Adds at most one per stub end, however many cards hold it. The test uses the
                // cards as they stand, without clearance, and the same 0.01 inset as
                // containsInterior in the reference.
                stubEndsInsideACard += std::ranges::any_of(layout.cards, [&](const Rect& c) {
                    return c.minX() + 0.01 < end.x && end.x < c.maxX() - 0.01 && c.minY() + 0.01 < end.y && end.y < c.maxY() - 0.01;
                });
            }
        }
    }
    // The layouts do put stub ends inside cards, the case decided before any search.
    EXPECT_GT(stubEndsInsideACard, 20);
}

TEST(LinkRouterEquivalence, LatticeLayoutsWithTiesRouteLikeThePlainAlgorithm) {
    for (uint64_t seed = 100; seed < 400; ++seed) {
        Generator g(seed);
        expectSameRoutes(g.lattice(g.integer(1, 18), 8), "lattice seed " + std::to_string(seed));
    }
}

TEST(LinkRouterEquivalence, NearlyTouchingEdgesRouteLikeThePlainAlgorithm) {
    for (uint64_t seed = 1000; seed < 1200; ++seed) {
        Generator g(seed);
        expectSameRoutes(g.nearlyTouching(g.integer(1, 14), 8), "near seed " + std::to_string(seed));
    }
}

TEST(LinkRouterEquivalence, DegenerateCardsRouteLikeThePlainAlgorithm) {
    for (uint64_t seed = 3000; seed < 3150; ++seed) {
        Generator g(seed);
        expectSameRoutes(g.degenerate(g.integer(1, 14), 8), "degenerate seed " + std::to_string(seed));
    }
}

// The only group here that includes layouts with no cards at all, where nothing but the stub ends
// and the outer frame shapes the grid.
TEST(LinkRouterEquivalence, FreeAnchorsRouteLikeThePlainAlgorithm) {
    for (uint64_t seed = 5000; seed < 5200; ++seed) {
        Generator g(seed);
        expectSameRoutes(g.freeAnchors(g.integer(0, 15), 8), "free seed " + std::to_string(seed));
    }
}

// Compares the batch with the single-link fast router, not with the reference. Each result must
// stand at the index of its request and must not depend on the thread argument.
TEST(LinkRouterEquivalence, BatchRoutingEqualsRoutingOneByOne) {
    Generator g(77);
    const Layout layout = g.cardGrid(60, 80, 0.3);
    for (unsigned threads : {1u, 3u, 0u}) {
        const auto batch = L::routeAll(layout.links, layout.cards, layout.stub, layout.clearance, layout.bendPenalty, threads);
        ASSERT_EQ(batch.size(), layout.links.size());
        for (size_t i = 0; i < layout.links.size(); ++i) {
            const L::RouteRequest& r = layout.links[i];
            EXPECT_EQ(batch[i], L::route(r.p0, r.p3, r.fromSide, r.toSide, layout.cards, layout.stub, layout.clearance,
                                         layout.bendPenalty))
                << "threads " << threads << " link " << i;
        }
    }
    // No links give an empty result even when cards are present. The thread count is left out, so
    // this call also takes the default argument.
    EXPECT_TRUE(L::routeAll({}, layout.cards, 18, 14, 24).empty());
}

} // namespace
} // namespace vantora

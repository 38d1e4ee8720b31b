// Layout algorithms at scale: rerouting every link of a canvas (what one zoom step triggers),
// against the plain reference router, and snapping a drag against many frames.
//
//   build-*/bench/bench_layout --benchmark_counters_tabular=true

#include "../tests/layers/ReferenceLinkRouter.hpp"
#include "frames/FrameSnapping.hpp"
#include "layers/LinkOrthogonalMath.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

using namespace vantora;
namespace L = LinkOrthogonalMath;

struct Canvas {
    std::vector<Rect> cards;              // screen rectangles (world × scale, no pan)
    std::vector<L::RouteRequest> links;
};

Point anchor(const Rect& r, LinkSide side) {
    switch (side) {
    case LinkSide::left: return {r.x, r.y + r.height / 2};
    case LinkSide::right: return {r.x + r.width, r.y + r.height / 2};
    case LinkSide::top: return {r.x + r.width / 2, r.y};
    case LinkSide::bottom: return {r.x + r.width / 2, r.y + r.height};
    }
    return {};
}

enum class LinkKind { neighbours, anywhere };

// Frames of desktop and phone sizes on a loose grid (1500 × 1100 world units per cell, with
// jitter), seen at the given scale, as the link layer routes them: in screen points.
// `neighbours`: each link joins a card to one of the next cards in its row or column, sides
// facing, as flows are usually drawn. `anywhere`: random pairs and random sides, the worst case.
Canvas makeCanvas(int cards, int links, double scale, LinkKind kind, uint64_t seed = 42) {
    std::mt19937_64 rng(seed);
    auto real = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    auto integer = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    Canvas canvas;
    const int columns = static_cast<int>(std::ceil(std::sqrt(cards)));
    for (int i = 0; i < cards; ++i) {
        const bool phone = integer(0, 2) == 0;
        const double w = phone ? 390 : 1280, h = phone ? 844 : 800;
        const double x = (i % columns) * 1500 + real(-100, 100), y = (i / columns) * 1100 + real(-100, 100);
        canvas.cards.push_back({x * scale, y * scale, (w + 2) * scale, (h + 35) * scale});
    }
    for (int i = 0; i < links; ++i) {
        int a = integer(0, cards - 1), b = a;
        LinkSide from = allLinkSides[integer(0, 3)], to = allLinkSides[integer(0, 3)];
        if (kind == LinkKind::anywhere) {
            while (b == a) b = integer(0, cards - 1);
        } else {
            const bool across = integer(0, 1) == 0;
            const int step = integer(1, 2);
            b = across ? a + step : a + step * columns;
            if (b >= cards || (across && b / columns != a / columns)) b = across ? a - step : a - step * columns;
            if (b < 0) b = (a + 1) % cards;
            if (b % columns != a % columns) {
                from = b > a ? LinkSide::right : LinkSide::left;
                to = b > a ? LinkSide::left : LinkSide::right;
            } else {
                from = b > a ? LinkSide::bottom : LinkSide::top;
                to = b > a ? LinkSide::top : LinkSide::bottom;
            }
        }
        canvas.links.push_back({anchor(canvas.cards[static_cast<size_t>(a)], from),
                                anchor(canvas.cards[static_cast<size_t>(b)], to), from, to});
    }
    return canvas;
}

constexpr double kStub = 18, kClearance = 14, kBend = 24;
constexpr double kScale = 0.25;

void rerouteOneByOne(benchmark::State& state, LinkKind kind) {
    const int n = static_cast<int>(state.range(0));
    const Canvas canvas = makeCanvas(n, n, kScale, kind);
    for (auto _ : state) {
        for (const L::RouteRequest& r : canvas.links) {
            benchmark::DoNotOptimize(L::route(r.p0, r.p3, r.fromSide, r.toSide, canvas.cards, kStub, kClearance, kBend));
        }
    }
    state.counters["links"] = static_cast<double>(canvas.links.size());
    state.counters["per_link_us"] = benchmark::Counter(static_cast<double>(canvas.links.size()),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void rerouteBatch(benchmark::State& state, LinkKind kind) {
    const int n = static_cast<int>(state.range(0));
    const Canvas canvas = makeCanvas(n, n, kScale, kind);
    for (auto _ : state) {
        benchmark::DoNotOptimize(L::routeAll(canvas.links, canvas.cards, kStub, kClearance, kBend));
    }
    state.counters["links"] = static_cast<double>(canvas.links.size());
}

// The reference is O(n³) per route: it routes only the first `range(1)` links; per_link_us
// gives the cost of one link for the comparison.
void rerouteReference(benchmark::State& state, LinkKind kind) {
    const int n = static_cast<int>(state.range(0));
    const Canvas canvas = makeCanvas(n, n, kScale, kind);
    const size_t count = std::min(canvas.links.size(), static_cast<size_t>(state.range(1)));
    for (auto _ : state) {
        for (size_t i = 0; i < count; ++i) {
            const L::RouteRequest& r = canvas.links[i];
            benchmark::DoNotOptimize(
                reference::route(r.p0, r.p3, r.fromSide, r.toSide, canvas.cards, kStub, kClearance, kBend));
        }
    }
    state.counters["links"] = static_cast<double>(count);
    state.counters["per_link_us"] = benchmark::Counter(static_cast<double>(count),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_Reroute_Neighbours(benchmark::State& s) { rerouteOneByOne(s, LinkKind::neighbours); }
void BM_Reroute_Anywhere(benchmark::State& s) { rerouteOneByOne(s, LinkKind::anywhere); }
void BM_RerouteBatch_Neighbours(benchmark::State& s) { rerouteBatch(s, LinkKind::neighbours); }
void BM_RerouteBatch_Anywhere(benchmark::State& s) { rerouteBatch(s, LinkKind::anywhere); }
void BM_RerouteReference_Neighbours(benchmark::State& s) { rerouteReference(s, LinkKind::neighbours); }
void BM_RerouteReference_Anywhere(benchmark::State& s) { rerouteReference(s, LinkKind::anywhere); }

BENCHMARK(BM_Reroute_Neighbours)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Reroute_Anywhere)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RerouteBatch_Neighbours)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RerouteBatch_Anywhere)->Arg(100)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RerouteReference_Neighbours)->Args({100, 100})->Args({300, 6})->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RerouteReference_Anywhere)->Args({100, 100})->Args({300, 6})->Unit(benchmark::kMillisecond)->Iterations(1);

// One drag update snapping against every other frame (the targets are made once per drag, as
// the canvas does).
void BM_Snap(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    const Canvas canvas = makeCanvas(n, 0, 1.0, LinkKind::neighbours);
    const FrameSnapping::Targets targets(canvas.cards);
    const Rect dragged{700, 500, 1282, 835};
    double dx = 0;
    for (auto _ : state) {
        dx = dx > 3000 ? 0 : dx + 7.3;
        benchmark::DoNotOptimize(targets.snap(dragged, {dx, dx * 0.5}, 0.5));
    }
}
BENCHMARK(BM_Snap)->Arg(100)->Arg(1000);

} // namespace

BENCHMARK_MAIN();

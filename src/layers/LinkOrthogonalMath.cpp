#include "layers/LinkOrthogonalMath.hpp"

#include "platform/Task.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

// How the router stays fast without changing a route
// ---------------------------------------------------
// The route is a shortest path over a sparse grid: the x lines are the stub ends, the edges of
// every (grown) obstacle and two outer lines, likewise for y. A grid point inside an obstacle is
// no node; consecutive nodes of a row or column are joined when the segment between them crosses
// no obstacle. The search runs over node × direction of arrival, with a binary heap whose exact
// push/pop sequence decides between equally cheap ways.
//
// Built literally, the grid costs O(n³) per route (every grid point and every candidate edge
// tested against every obstacle). Here:
//   * adjacency is built lazily, in blocks of 32 points of a row or column, the first time the
//     search pops a node there, so a short link never looks at the far side of the canvas;
//   * each obstacle knows, by binary search over the sorted lines, which rows and columns run
//     through its interior and which grid indices it covers there (the tests are monotone in the
//     coordinate, so the index ranges are exact); a row then marks its blocked points in a bitmap
//     from the few obstacles that lie across it;
//   * a candidate edge is tested with the very same crossing test, but only against obstacles of
//     its row (or column) whose edge lines straddle it — the only ones for which the test can
//     answer yes;
//   * nodes are addressed by grid index, so search state needs no dictionary, and the per-route
//     arrays are reused and stamped with a route number instead of being cleared.
// The adjacency order (west, east, north, south), the edge lengths, the cost arithmetic, the
// strict comparisons and the heap's behaviour are those of the plain algorithm, so the search
// pushes and pops the same entries in the same order and returns the same route.

namespace vantora::LinkOrthogonalMath {

namespace {

constexpr double kTolerance = 0.01;

bool containsOrTouches(const Rect& r, Point p) {
    return r.minX() - 1 <= p.x && p.x <= r.maxX() + 1 && r.minY() - 1 <= p.y && p.y <= r.maxY() + 1;
}

bool containsInterior(const Rect& r, Point p) {
    return r.minX() + kTolerance < p.x && p.x < r.maxX() - kTolerance && r.minY() + kTolerance < p.y &&
           p.y < r.maxY() - kTolerance;
}

std::vector<Point> simplified(std::span<const Point> points) {
    std::vector<Point> out;
    out.reserve(points.size());
    for (const Point& p : points) {
        if (!out.empty()) {
            const Point& last = out.back();
            if (std::abs(last.x - p.x) < kTolerance && std::abs(last.y - p.y) < kTolerance) continue;
        }
        out.push_back(p);
        while (out.size() >= 3) {
            const Point& a = out[out.size() - 3];
            const Point& b = out[out.size() - 2];
            const Point& c = out[out.size() - 1];
            const bool vertical = std::abs(a.x - b.x) < kTolerance && std::abs(b.x - c.x) < kTolerance;
            const bool horizontal = std::abs(a.y - b.y) < kTolerance && std::abs(b.y - c.y) < kTolerance;
            if (!vertical && !horizontal) break;
            out.erase(out.end() - 2);
        }
    }
    return out;
}

std::vector<Point> fallback(Point p0, Point start, Point end, Point p3) {
    const Point corner{end.x, start.y};
    const Point points[] = {p0, start, corner, end, p3};
    return simplified(points);
}

enum Direction : int { none = 0, horizontal = 1, vertical = 2 };

struct QueueEntry {
    int32_t state;
    double cost;
};

// Array-based binary min-heap on cost. Ties are resolved purely by the sift rules — a pushed
// entry rises while strictly cheaper than its parent; a sifted entry sinks while a child is
// strictly cheaper, to the cheaper child (the left one on equal children) — and those rules fix
// which of several equally cheap routes wins, so the exact array behaviour is kept.
//
// pop() sinks the moved last entry the bottom-up way: the hole first runs down the path of
// cheaper children to a leaf, then climbs back while the entries it passed are not strictly
// cheaper than the moved entry. Costs along that path never decrease, so this ends where the
// plain top-down sift stops (its first node whose cheaper child is not strictly cheaper than the
// moved entry), with every entry in the same slot — at one comparison per level instead of two,
// none of them a hard-to-predict branch.
class MinHeap {
public:
    void clear() { values_.clear(); }
    bool empty() const { return values_.empty(); }

    void push(QueueEntry entry) {
        size_t i = values_.size();
        values_.push_back(entry);
        QueueEntry* v = values_.data();
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (!(entry.cost < v[parent].cost)) break;
            v[i] = v[parent];
            i = parent;
        }
        v[i] = entry;
    }

    QueueEntry pop() {
        const QueueEntry root = values_.front();
        const QueueEntry moving = values_.back();
        values_.pop_back();
        const size_t n = values_.size();
        if (n == 0) return root;
        QueueEntry* v = values_.data();
        size_t i = 0;
        for (;;) {
            size_t child = 2 * i + 1;
            if (child + 1 < n) {
                child += v[child + 1].cost < v[child].cost ? 1 : 0;
            } else if (child >= n) {
                break;
            }
            v[i] = v[child];
            i = child;
        }
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            if (v[parent].cost < moving.cost) break;
            v[i] = v[parent];
            i = parent;
        }
        v[i] = moving;
        return root;
    }

private:
    std::vector<QueueEntry> values_;
};

struct Obstacle {
    Rect rect;
    double minX, maxX, minY, maxY;
};

// Grid indices of one obstacle: the lines of its edges, and the rows / columns whose lines run
// strictly through its interior (half-open ranges).
struct ObstacleSpan {
    int32_t ix0, ix1, iy0, iy1;   // indices of minX, maxX, minY, maxY in the line lists
    int32_t xlo, xhi, ylo, yhi;   // interior columns [xlo, xhi), interior rows [ylo, yhi)
};

// Search state of one grid point: distance and predecessor per direction of arrival, valid when
// `stamp` is the current route's number (otherwise the distances count as unreached).
struct NodeState {
    double dist[2];  // arrival horizontal, vertical (the start's direction-less state is 0)
    int32_t prev[2]; // predecessor state, or -1
    uint32_t stamp;
};

// A search state is node × 4 + direction (the plain algorithm numbers them node × 3 +
// direction; state numbers are only used as indices, so the choice does not matter).
constexpr int32_t stateOf(int32_t node, int direction) { return node * 4 + direction; }

// Adjacency is built in blocks of 32 points of one row (or column), the first time the search
// pops a node there: a search touches only a stretch of most lines it crosses.
constexpr int kBlockShift = 5;
constexpr int32_t kBlockSize = int32_t{1} << kBlockShift;

// One family of grid lines (all rows, or all columns) with its lazily built adjacency. For a
// row, "points" are its x indices and neighbours lie west and east; for a column, y indices and
// north and south.
struct Lines {
    int32_t count = 0;  // number of lines
    int32_t length = 0; // points per line
    int32_t words = 0;  // 64-bit words of one line's bitmap
    int32_t blocks = 0; // blocks per line
    std::vector<uint32_t> ready;  // per line: `blocked` is current (route stamp)
    std::vector<uint64_t> blocked; // per line: bit set = point inside an obstacle (or past the end)
    std::vector<uint32_t> built;  // per line and block: `links` are current (route stamp)
    std::vector<int32_t> links;   // per point: index of the previous and next neighbour, or -1

    void prepare(int32_t lineCount, int32_t lineLength) {
        count = lineCount;
        length = lineLength;
        words = (lineLength + 63) / 64;
        blocks = (lineLength + kBlockSize - 1) / kBlockSize;
        const auto grow = [](auto& v, size_t n) {
            if (v.size() < n) v.resize(n);
        };
        grow(ready, static_cast<size_t>(count));
        grow(blocked, static_cast<size_t>(count) * static_cast<size_t>(words));
        grow(built, static_cast<size_t>(count) * static_cast<size_t>(blocks));
        grow(links, 2 * static_cast<size_t>(count) * static_cast<size_t>(length));
    }
};

// The highest point ≤ i that is not blocked, or -1.
int32_t previousOpen(const uint64_t* blocked, int32_t i) {
    if (i < 0) return -1;
    int32_t w = i >> 6;
    const int bit = i & 63;
    uint64_t open = ~blocked[w] & (bit == 63 ? ~uint64_t{0} : (uint64_t{2} << bit) - 1);
    for (;;) {
        if (open) return (w << 6) + 63 - std::countl_zero(open);
        if (--w < 0) return -1;
        open = ~blocked[w];
    }
}

// The lowest point ≥ i that is not blocked, or -1 (points past the end are marked blocked).
int32_t nextOpen(const uint64_t* blocked, int32_t i, int32_t words) {
    int32_t w = i >> 6;
    if (w >= words) return -1;
    uint64_t open = ~blocked[w] & (~uint64_t{0} << (i & 63));
    for (;;) {
        if (open) return (w << 6) + std::countr_zero(open);
        if (++w >= words) return -1;
        open = ~blocked[w];
    }
}

// The per-link working set, reused from route to route on one thread.
struct Router {
    std::vector<Obstacle> obstacles;
    std::vector<ObstacleSpan> spans;
    std::vector<double> xs, ys;
    std::vector<int32_t> rowStart, rowItems, colStart, colItems;

    Lines rows, cols;
    std::vector<NodeState> states;
    uint32_t stamp = 0;

    MinHeap heap;
    std::vector<int32_t> sequence;
    std::vector<char> clear;

    int32_t nx = 0, ny = 0;

    std::vector<Point> run(Point p0, Point p3, LinkSide fromSide, LinkSide toSide, std::span<const Rect> input,
                           double stub, double clearance, double bendPenalty);
    // Sizes the working set for grids of up to side × side lines, as routing one would.
    void reserveFor(int32_t side) {
        const size_t cells = static_cast<size_t>(side) * static_cast<size_t>(side);
        if (states.size() < cells) states.resize(cells, NodeState{{DBL_MAX, DBL_MAX}, {-1, -1}, 0});
        rows.prepare(side, side);
        cols.prepare(side, side);
    }
    bool holds(size_t side) const { return states.size() >= side * side; }

private:
    // Which cards away from the anchors keep their clearance in one search.
    enum class Growth { everyCard, notAtStubEnds, none };
    // Whether the stub end s lies inside a card in every search, whatever the growth.
    static bool insideACardInEverySearch(Point p0, Point p3, Point s, std::span<const Rect> input, double clearance);
    // Builds the obstacles for `growth`; false when the list would be the one already tried.
    bool collectObstacles(Point p0, Point p3, Point s0, Point s3, std::span<const Rect> input, double clearance,
                          Growth growth);
    // The search from s0 to s3 over the collected obstacles; nothing when a stub end is walled
    // in or no way exists.
    std::optional<std::vector<Point>> search(Point p0, Point p3, Point s0, Point s3, double clearance, double penalty);
    bool prepareGrid(Point s0, Point s3, double clearance);
    void nextStamp();
    template <bool IsRow>
    void buildBlock(int32_t line, int32_t block);
    template <bool IsRow>
    void computeBlockedPoints(int32_t line);
    bool blocked(Point p) const {
        for (const Obstacle& o : obstacles) {
            if (containsInterior(o.rect, p)) return true;
        }
        return false;
    }
};

void Router::nextStamp() {
    if (++stamp == 0) {
        // The counter wrapped: forget every stamp so no old entry can pass for current.
        for (Lines* lines : {&rows, &cols}) {
            std::fill(lines->ready.begin(), lines->ready.end(), 0u);
            std::fill(lines->built.begin(), lines->built.end(), 0u);
        }
        for (NodeState& n : states) n.stamp = 0;
        stamp = 1;
    }
}

// The number of leading elements of the sorted range for which `before` holds (the partition
// point), by a binary search whose steps are conditional moves rather than branches.
template <typename T, typename Before>
size_t partitionPoint(const T* first, size_t n, Before before) {
    if (n == 0) return 0;
    const T* base = first;
    while (n > 1) {
        const size_t half = n / 2;
        base = before(base[half]) ? base + half : base;
        n -= half;
    }
    return static_cast<size_t>(base - first) + (before(*base) ? 1 : 0);
}

int32_t indexOf(const std::vector<double>& lines, double value) {
    return static_cast<int32_t>(partitionPoint(lines.data(), lines.size(), [value](double v) { return v < value; }));
}

// [first, last) of the sorted lines v with lo < v < hi, exactly as the comparisons are written.
std::pair<int32_t, int32_t> strictlyBetween(const std::vector<double>& lines, double lo, double hi) {
    const auto a = static_cast<int32_t>(partitionPoint(lines.data(), lines.size(), [lo](double v) { return !(lo < v); }));
    const auto b = static_cast<int32_t>(partitionPoint(lines.data(), lines.size(), [hi](double v) { return v < hi; }));
    return {a, std::max(a, b)};
}

void buildBuckets(int32_t count, const std::vector<ObstacleSpan>& spans, bool rows, std::vector<int32_t>& start,
                  std::vector<int32_t>& items) {
    start.assign(static_cast<size_t>(count) + 1, 0);
    for (const ObstacleSpan& s : spans) {
        const int32_t lo = rows ? s.ylo : s.xlo, hi = rows ? s.yhi : s.xhi;
        for (int32_t i = lo; i < hi; ++i) ++start[static_cast<size_t>(i) + 1];
    }
    for (int32_t i = 0; i < count; ++i) start[static_cast<size_t>(i) + 1] += start[static_cast<size_t>(i)];
    items.resize(static_cast<size_t>(start.back()));
    std::vector<int32_t> fill(start.begin(), start.end() - 1);
    for (size_t k = 0; k < spans.size(); ++k) {
        const ObstacleSpan& s = spans[k];
        const int32_t lo = rows ? s.ylo : s.xlo, hi = rows ? s.yhi : s.xhi;
        for (int32_t i = lo; i < hi; ++i) items[static_cast<size_t>(fill[static_cast<size_t>(i)]++)] = static_cast<int32_t>(k);
    }
}

bool Router::prepareGrid(Point s0, Point s3, double clearance) {
    xs.clear();
    ys.clear();
    xs.push_back(s0.x);
    xs.push_back(s3.x);
    ys.push_back(s0.y);
    ys.push_back(s3.y);
    double loX = std::min(s0.x, s3.x), hiX = std::max(s0.x, s3.x);
    double loY = std::min(s0.y, s3.y), hiY = std::max(s0.y, s3.y);
    for (const Obstacle& o : obstacles) {
        xs.push_back(o.minX);
        xs.push_back(o.maxX);
        ys.push_back(o.minY);
        ys.push_back(o.maxY);
        loX = std::min(loX, o.minX);
        hiX = std::max(hiX, o.maxX);
        loY = std::min(loY, o.minY);
        hiY = std::max(hiY, o.maxY);
    }
    const double outer[] = {loX - 2 * clearance, hiX + 2 * clearance, loY - 2 * clearance, hiY + 2 * clearance};
    for (double v : outer) {
        if (!std::isfinite(v)) return false;
    }
    xs.push_back(outer[0]);
    xs.push_back(outer[1]);
    ys.push_back(outer[2]);
    ys.push_back(outer[3]);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // Search states are numbered node × 4 + direction in 32 bits; a grid beyond that (thousands
    // of obstacles) is not routed.
    if (static_cast<double>(xs.size()) * static_cast<double>(ys.size()) * 4 >= static_cast<double>(INT32_MAX)) return false;
    nx = static_cast<int32_t>(xs.size());
    ny = static_cast<int32_t>(ys.size());

    spans.resize(obstacles.size());
    for (size_t k = 0; k < obstacles.size(); ++k) {
        const Obstacle& o = obstacles[k];
        ObstacleSpan& s = spans[k];
        s.ix0 = indexOf(xs, o.minX);
        s.ix1 = indexOf(xs, o.maxX);
        s.iy0 = indexOf(ys, o.minY);
        s.iy1 = indexOf(ys, o.maxY);
        std::tie(s.xlo, s.xhi) = strictlyBetween(xs, o.minX + kTolerance, o.maxX - kTolerance);
        std::tie(s.ylo, s.yhi) = strictlyBetween(ys, o.minY + kTolerance, o.maxY - kTolerance);
    }
    buildBuckets(ny, spans, true, rowStart, rowItems);
    buildBuckets(nx, spans, false, colStart, colItems);

    const size_t cells = static_cast<size_t>(nx) * static_cast<size_t>(ny);
    if (states.size() < cells) states.resize(cells, NodeState{{DBL_MAX, DBL_MAX}, {-1, -1}, 0});
    rows.prepare(ny, nx);
    cols.prepare(nx, ny);
    return true;
}

// Marks the points of one line that lie inside an obstacle across it, and the bits past its end.
template <bool IsRow>
void Router::computeBlockedPoints(int32_t line) {
    Lines& lines = IsRow ? rows : cols;
    const std::vector<int32_t>& start = IsRow ? rowStart : colStart;
    const std::vector<int32_t>& items = IsRow ? rowItems : colItems;
    lines.ready[static_cast<size_t>(line)] = stamp;
    uint64_t* bits = lines.blocked.data() + static_cast<size_t>(line) * static_cast<size_t>(lines.words);
    std::fill(bits, bits + lines.words, uint64_t{0});
    for (int32_t k = start[static_cast<size_t>(line)]; k < start[static_cast<size_t>(line) + 1]; ++k) {
        const ObstacleSpan& s = spans[static_cast<size_t>(items[static_cast<size_t>(k)])];
        const int32_t lo = IsRow ? s.xlo : s.ylo, hi = IsRow ? s.xhi : s.yhi;
        for (int32_t i = lo; i < hi;) {
            const int32_t w = i >> 6, bit = i & 63;
            const int32_t n = std::min(64 - bit, hi - i);
            bits[w] |= (n == 64 ? ~uint64_t{0} : ((uint64_t{1} << n) - 1)) << bit;
            i += n;
        }
    }
    if (const int32_t tail = lines.length & 63) bits[lines.words - 1] |= ~uint64_t{0} << tail;
}

// Writes the neighbours of the nodes of one block of a line: consecutive nodes of the line are
// joined unless an obstacle across the line lies between them. The nodes just before and after
// the block take part, so that the links at the block's ends are those of the whole line.
template <bool IsRow>
void Router::buildBlock(int32_t line, int32_t block) {
    Lines& lines = IsRow ? rows : cols;
    if (lines.ready[static_cast<size_t>(line)] != stamp) computeBlockedPoints<IsRow>(line);
    lines.built[static_cast<size_t>(line) * static_cast<size_t>(lines.blocks) + static_cast<size_t>(block)] = stamp;
    const uint64_t* bits = lines.blocked.data() + static_cast<size_t>(line) * static_cast<size_t>(lines.words);
    const int32_t lo = block << kBlockShift, hi = std::min(lines.length, lo + kBlockSize);

    sequence.clear();
    if (const int32_t before = previousOpen(bits, lo - 1); before >= 0) sequence.push_back(before);
    const size_t firstInside = sequence.size();
    for (int32_t i = nextOpen(bits, lo, lines.words); i >= 0 && i < hi; i = nextOpen(bits, i + 1, lines.words)) {
        sequence.push_back(i);
    }
    const size_t endInside = sequence.size();
    if (endInside == firstInside) return;
    if (const int32_t after = nextOpen(bits, hi, lines.words); after >= 0) sequence.push_back(after);

    const size_t pairs = sequence.size() - 1;
    clear.assign(pairs, 1);
    const std::vector<double>& along = IsRow ? xs : ys;
    const double fixed = IsRow ? ys[static_cast<size_t>(line)] : xs[static_cast<size_t>(line)];
    auto pointAt = [&](int32_t i) {
        return IsRow ? Point{along[static_cast<size_t>(i)], fixed} : Point{fixed, along[static_cast<size_t>(i)]};
    };
    const std::vector<int32_t>& start = IsRow ? rowStart : colStart;
    const std::vector<int32_t>& items = IsRow ? rowItems : colItems;
    for (int32_t k = start[static_cast<size_t>(line)]; k < start[static_cast<size_t>(line) + 1]; ++k) {
        const size_t index = static_cast<size_t>(items[static_cast<size_t>(k)]);
        const ObstacleSpan& s = spans[index];
        // Only pairs (a, b) with a < edge1 and b > edge0 can cross it: start at the first pair
        // whose far end lies beyond edge0.
        const int32_t edge0 = IsRow ? s.ix0 : s.iy0, edge1 = IsRow ? s.ix1 : s.iy1;
        size_t p = partitionPoint(sequence.data(), sequence.size(), [edge0](int32_t v) { return v <= edge0; });
        p = p == 0 ? 0 : p - 1;
        for (; p < pairs && sequence[p] < edge1; ++p) {
            if (clear[p] && segmentCrossesInterior(pointAt(sequence[p]), pointAt(sequence[p + 1]), obstacles[index].rect)) {
                clear[p] = 0;
            }
        }
    }
    int32_t* links = lines.links.data() + 2 * static_cast<size_t>(line) * static_cast<size_t>(lines.length);
    for (size_t q = firstInside; q < endInside; ++q) {
        int32_t* link = links + 2 * static_cast<size_t>(sequence[q]);
        link[0] = (q > 0 && clear[q - 1]) ? sequence[q - 1] : -1;
        link[1] = (q < pairs && clear[q]) ? sequence[q + 1] : -1;
    }
}

std::vector<Point> Router::run(Point p0, Point p3, LinkSide fromSide, LinkSide toSide, std::span<const Rect> input,
                               double stub, double clearance, double bendPenalty) {
    const SideTangent t0 = tangent(fromSide), t3 = tangent(toSide);
    const Point s0{p0.x + stub * t0.dx, p0.y + stub * t0.dy};
    const Point s3{p3.x + stub * t3.dx, p3.y + stub * t3.dy};
    if (!isFinite(p0) || !isFinite(p3) || !std::isfinite(stub) || !std::isfinite(clearance)) {
        return fallback(p0, s0, s3, p3);
    }
    const double penalty = std::isfinite(bendPenalty) && bendPenalty > 0 ? bendPenalty : 0.0;
    // A stub end inside a card itself is inside an obstacle in every search below: none of them
    // can succeed, so the fallback is drawn at once (packed cards make this common).
    if (insideACardInEverySearch(p0, p3, s0, input, clearance) || insideACardInEverySearch(p0, p3, s3, input, clearance)) {
        return fallback(p0, s0, s3, p3);
    }
    // Every card away from the anchors keeps its clearance. When that walls a stub end in (a
    // card placed closer to an anchor than stub + clearance, as arranging packs them) or closes
    // every gap, the plain fallback would cut straight through the cards, the link's own
    // included; the cards at the stub ends, then all cards, are passed without clearance first.
    for (Growth growth : {Growth::everyCard, Growth::notAtStubEnds, Growth::none}) {
        if (!collectObstacles(p0, p3, s0, s3, input, clearance, growth)) continue;
        if (auto found = search(p0, p3, s0, s3, clearance, penalty)) return std::move(*found);
    }
    return fallback(p0, s0, s3, p3);
}

bool Router::insideACardInEverySearch(Point p0, Point p3, Point s, std::span<const Rect> input, double clearance) {
    // An obstacle as collectObstacles keeps it: with finite edges.
    const auto holds = [s](const Rect& r) {
        return std::isfinite(r.minX()) && std::isfinite(r.maxX()) && std::isfinite(r.minY()) && std::isfinite(r.maxY()) &&
               containsInterior(r, s);
    };
    for (const Rect& r : input) {
        if (!isFinite(r) || !holds(r)) continue;
        // The card is an obstacle in every search: itself when it holds an anchor, otherwise
        // grown or itself (s must lie in both: a negative clearance shrinks the grown one).
        if (!containsOrTouches(r, p0) && !containsOrTouches(r, p3) &&
            !holds(Rect{r.x - clearance, r.y - clearance, r.width + 2 * clearance, r.height + 2 * clearance})) {
            continue;
        }
        return true;
    }
    return false;
}

bool Router::collectObstacles(Point p0, Point p3, Point s0, Point s3, std::span<const Rect> input, double clearance,
                              Growth growth) {
    obstacles.clear();
    bool differs = growth == Growth::everyCard;
    for (const Rect& r : input) {
        if (!isFinite(r)) continue;
        Rect used = r;
        if (!containsOrTouches(r, p0) && !containsOrTouches(r, p3)) {
            const Rect grown{r.x - clearance, r.y - clearance, r.width + 2 * clearance, r.height + 2 * clearance};
            const bool atStubEnd = containsInterior(grown, s0) || containsInterior(grown, s3);
            const bool grow = growth == Growth::everyCard || (growth == Growth::notAtStubEnds && !atStubEnd);
            if (grow) {
                used = grown;
            } else if (grown != r && (growth == Growth::none || atStubEnd)) {
                differs = true;
            }
        }
        Obstacle o{used, used.minX(), used.maxX(), used.minY(), used.maxY()};
        if (!std::isfinite(o.minX) || !std::isfinite(o.maxX) || !std::isfinite(o.minY) || !std::isfinite(o.maxY)) continue;
        obstacles.push_back(o);
    }
    return differs;
}

std::optional<std::vector<Point>> Router::search(Point p0, Point p3, Point s0, Point s3, double clearance,
                                                 double penalty) {
    // A stub end inside an obstacle fails before the grid is built: that is what most failed
    // searches of packed cards come to, and the grid is the larger part of a short search.
    if (blocked(s0) || blocked(s3)) return std::nullopt;
    if (!prepareGrid(s0, s3, clearance)) return std::nullopt;
    nextStamp();

    const int32_t start = indexOf(ys, s0.y) * nx + indexOf(xs, s0.x);
    const int32_t goal = indexOf(ys, s3.y) * nx + indexOf(xs, s3.x);

    heap.clear();
    {
        NodeState& first = states[static_cast<size_t>(start)];
        first.stamp = stamp;
        first.dist[0] = first.dist[1] = DBL_MAX;
        first.prev[0] = first.prev[1] = -1;
    }
    heap.push({stateOf(start, none), 0});
    while (!heap.empty()) {
        const QueueEntry entry = heap.pop();
        const int32_t node = entry.state >> 2;
        const int direction = entry.state & 3;
        // Stale entry: the state was reached more cheaply since. (The start's direction-less
        // state is pushed once, at cost 0, and is never stale; every other pushed state is
        // stamped.)
        if (direction != none && states[static_cast<size_t>(node)].dist[direction - 1] < entry.cost) continue;
        if (node == goal) {
            std::vector<Point> points{p0};
            const size_t first = points.size();
            for (int32_t state = entry.state; state >= 0;) {
                const int32_t n = state >> 2;
                points.push_back({xs[static_cast<size_t>(n % nx)], ys[static_cast<size_t>(n / nx)]});
                const int d = state & 3;
                state = d == none ? -1 : states[static_cast<size_t>(n)].prev[d - 1];
            }
            std::reverse(points.begin() + static_cast<std::ptrdiff_t>(first), points.end());
            points.push_back(p3);
            return simplified(points);
        }
        const int32_t yi = node / nx, xi = node - yi * nx;
        if (rows.built[static_cast<size_t>(yi) * static_cast<size_t>(rows.blocks) + static_cast<size_t>(xi >> kBlockShift)] != stamp) {
            buildBlock<true>(yi, xi >> kBlockShift);
        }
        if (cols.built[static_cast<size_t>(xi) * static_cast<size_t>(cols.blocks) + static_cast<size_t>(yi >> kBlockShift)] != stamp) {
            buildBlock<false>(xi, yi >> kBlockShift);
        }
        const int32_t* across = rows.links.data() + 2 * static_cast<size_t>(node);
        const int32_t* along = cols.links.data() + 2 * (static_cast<size_t>(xi) * static_cast<size_t>(ny) + static_cast<size_t>(yi));
        const double hx = xs[static_cast<size_t>(xi)], hy = ys[static_cast<size_t>(yi)];
        const double cost0 = entry.cost;
        // A turn costs the penalty; the first step from the start is free either way. Written
        // as a product so that it compiles to no branch (0 × penalty adds +0, as the plain sum does).
        const double turnHorizontal = penalty * static_cast<double>(direction == vertical);
        const double turnVertical = penalty * static_cast<double>(direction == horizontal);
        auto relax = [&](int32_t to, double tx, double ty, int edgeDirection, double turn) {
            const double length = std::abs(hx - tx) + std::abs(hy - ty);
            const double cost = (length + cost0) + turn;
            NodeState& next = states[static_cast<size_t>(to)];
            const bool fresh = next.stamp != stamp;
            const double known = fresh ? DBL_MAX : next.dist[edgeDirection - 1];
            if (cost < known) {
                if (fresh) {
                    next.stamp = stamp;
                    next.dist[0] = next.dist[1] = DBL_MAX;
                    next.prev[0] = next.prev[1] = -1;
                }
                next.dist[edgeDirection - 1] = cost;
                next.prev[edgeDirection - 1] = entry.state;
                heap.push({stateOf(to, edgeDirection), cost});
            }
        };
        // In the order of the plain algorithm's adjacency lists: west, east, north, south.
        const int32_t rowBase = yi * nx;
        if (across[0] >= 0) relax(rowBase + across[0], xs[static_cast<size_t>(across[0])], hy, horizontal, turnHorizontal);
        if (across[1] >= 0) relax(rowBase + across[1], xs[static_cast<size_t>(across[1])], hy, horizontal, turnHorizontal);
        if (along[0] >= 0) relax(along[0] * nx + xi, hx, ys[static_cast<size_t>(along[0])], vertical, turnVertical);
        if (along[1] >= 0) relax(along[1] * nx + xi, hx, ys[static_cast<size_t>(along[1])], vertical, turnVertical);
    }
    return std::nullopt;
}

Router& threadRouter() {
    thread_local Router router;
    return router;
}

// Working sets for the worker threads of routeAll, kept between calls so that a reroute does
// not start by allocating and faulting in fresh memory on every thread. Large ones (hundreds
// of cards: several megabytes each) are let go after the call.
class RouterPool {
public:
    // The largest working set: the one most likely to hold the grid already.
    std::unique_ptr<Router> take() {
        std::lock_guard lock(mutex_);
        if (idle_.empty()) return std::make_unique<Router>();
        auto largest = std::max_element(idle_.begin(), idle_.end(), [](const auto& a, const auto& b) {
            return a->states.size() < b->states.size();
        });
        std::unique_ptr<Router> router = std::move(*largest);
        idle_.erase(largest);
        return router;
    }
    void give(std::unique_ptr<Router> router) {
        if (router->states.size() > kRetainedCells) return;
        std::lock_guard lock(mutex_);
        if (idle_.size() < kRetainedRouters) idle_.push_back(std::move(router));
    }
    size_t ready(size_t side) {
        std::lock_guard lock(mutex_);
        return static_cast<size_t>(std::count_if(idle_.begin(), idle_.end(), [&](const auto& r) { return r->holds(side); }));
    }
    void prepare(size_t count, size_t side) {
        if (side * side > kRetainedCells || preparing_.exchange(true)) return;
        count = std::min(count, kRetainedRouters);
        for (size_t have = ready(side); have < count; ++have) {
            // Made and faulted in outside the lock: helpers keep taking and giving meanwhile.
            auto router = std::make_unique<Router>();
            router->reserveFor(static_cast<int32_t>(side));
            std::lock_guard lock(mutex_);
            if (idle_.size() >= kRetainedRouters) {
                // Full: replace a set that does not hold the grid, if there is one.
                auto small = std::find_if(idle_.begin(), idle_.end(), [&](const auto& r) { return !r->holds(side); });
                if (small == idle_.end()) break;
                *small = std::move(router);
            } else {
                idle_.push_back(std::move(router));
            }
        }
        preparing_.store(false);
    }

private:
    static constexpr size_t kRetainedCells = 1u << 17; // about 6 MB of working set
    static constexpr size_t kRetainedRouters = 16;
    std::mutex mutex_;
    std::vector<std::unique_ptr<Router>> idle_;
    std::atomic<bool> preparing_{false};
};

RouterPool& routerPool() {
    static RouterPool pool;
    return pool;
}

} // namespace

std::vector<Point> route(Point p0, Point p3, LinkSide fromSide, LinkSide toSide, std::span<const Rect> obstacles,
                         double stub, double clearance, double bendPenalty) {
    return threadRouter().run(p0, p3, fromSide, toSide, obstacles, stub, clearance, bendPenalty);
}

std::vector<std::vector<Point>> routeAll(std::span<const RouteRequest> requests, std::span<const Rect> obstacles,
                                         double stub, double clearance, double bendPenalty, unsigned threads) {
    std::vector<std::vector<Point>> results(requests.size());
    if (threads == 0) threads = processorCount();
    threads = static_cast<unsigned>(std::min<size_t>(threads, requests.size()));
    // Links differ a lot in cost (a neighbour against a link across the canvas), so each thread
    // takes the next unrouted link rather than a fixed share.
    std::atomic<size_t> next{0};
    auto work = [&](Router& router) {
        for (size_t i = next++; i < requests.size(); i = next++) {
            const RouteRequest& r = requests[i];
            results[i] = router.run(r.p0, r.p3, r.fromSide, r.toSide, obstacles, stub, clearance, bendPenalty);
        }
    };
    // One share of the loop per thread: the caller's uses its own working set, a helper's one
    // from the pool.
    const std::thread::id caller = std::this_thread::get_id();
    parallelFor(threads, threads, [&](std::size_t) {
        if (std::this_thread::get_id() == caller) {
            work(threadRouter());
            return;
        }
        std::unique_ptr<Router> router = routerPool().take();
        work(*router);
        routerPool().give(std::move(router));
    });
    return results;
}

std::size_t readyHelpers(std::size_t side) { return routerPool().ready(side); }

void prepareHelpers(std::size_t count, std::size_t side) { routerPool().prepare(count, side); }

std::vector<Point> simplifiedRoute(std::span<const Point> points) { return simplified(points); }

std::optional<std::vector<double>> bends(std::span<const Point> route, LinkSide fromSide) {
    const std::vector<Point> q = simplified(route);
    if (q.size() < 4) return std::nullopt;
    std::vector<double> out;
    out.reserve(q.size() - 3);
    for (size_t i = 1; i + 2 < q.size(); ++i) {
        out.push_back(std::abs(q[i].y - q[i + 1].y) < kTolerance ? q[i].y : q[i].x);
    }
    const bool firstHorizontal = std::abs(q[0].y - q[1].y) < kTolerance;
    if (firstHorizontal != isHorizontal(fromSide)) return std::nullopt;
    return out;
}

std::optional<std::vector<Point>> manualRoute(Point p0, Point p3, LinkSide fromSide, LinkSide toSide,
                                              std::span<const double> bendList) {
    const size_t t = bendList.size();
    const bool h0 = isHorizontal(fromSide);
    const bool hLast = (t % 2 == 1) ? h0 : !h0;
    if (hLast != isHorizontal(toSide)) return std::nullopt;
    std::vector<double> coords;
    coords.reserve(t + 2);
    coords.push_back(h0 ? p0.y : p0.x);
    coords.insert(coords.end(), bendList.begin(), bendList.end());
    coords.push_back(hLast ? p3.y : p3.x);
    std::vector<Point> out;
    out.reserve(t + 3);
    out.push_back(p0);
    for (size_t r = 0; r <= t; ++r) {
        const bool segmentHorizontal = h0 != (r % 2 == 1);
        out.push_back(segmentHorizontal ? Point{coords[r + 1], coords[r]} : Point{coords[r], coords[r + 1]});
    }
    out.push_back(p3);
    return out;
}

bool segmentCrossesInterior(Point a, Point b, const Rect& r) {
    if (std::abs(a.y - b.y) < kTolerance) {
        if (!(r.minY() + kTolerance < a.y && a.y < r.maxY() - kTolerance)) return false;
        return std::max(std::min(a.x, b.x), r.minX()) < std::min(std::max(a.x, b.x), r.maxX()) - kTolerance;
    }
    if (std::abs(a.x - b.x) < kTolerance) {
        if (!(r.minX() + kTolerance < a.x && a.x < r.maxX() - kTolerance)) return false;
        return std::max(std::min(a.y, b.y), r.minY()) < std::min(std::max(a.y, b.y), r.maxY()) - kTolerance;
    }
    return true;
}

double distanceToSegment(Point p, Point a, Point b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double length2 = dx * dx + dy * dy;
    Point closest = a;
    if (length2 > 0) {
        const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / length2, 0.0, 1.0);
        closest = {a.x + t * dx, a.y + t * dy};
    }
    return std::hypot(p.x - closest.x, p.y - closest.y);
}

bool isPoint(Point p, std::span<const Point> points, double tolerance) {
    if (points.size() < 2) return false;
    for (size_t i = 0; i + 1 < points.size(); ++i) {
        if (distanceToSegment(p, points[i], points[i + 1]) <= tolerance) return true;
    }
    return false;
}

std::optional<int> interiorSegment(Point p, std::span<const Point> points, double tolerance) {
    if (points.size() < 4) return std::nullopt;
    for (size_t k = 0; k + 4 <= points.size(); ++k) {
        if (distanceToSegment(p, points[k + 1], points[k + 2]) <= tolerance) return static_cast<int>(k);
    }
    return std::nullopt;
}

} // namespace vantora::LinkOrthogonalMath

/*
 * Finds a right-angled path between two anchors by trying up to three searches, each with less
 * clearance around the cards, and falls back to a simple elbow when none succeeds. A search turns
 * the cards into obstacles, lays grid lines through their edges and the stub ends, links
 * neighbouring free crossings and runs Dijkstra over them. The winning chain of nodes gets the
 * anchors added and is then thinned to its corners. Nothing is kept between calls. The order of
 * nodes, of edges and of equal heap entries decides which of several equally cheap paths comes
 * out, so that order is part of the result.
 */
#pragma once
// A plain, literal implementation of the orthogonal link router: the full grid with a node
// dictionary, adjacency lists built up front with every candidate edge tested against every
// obstacle, and the search over node × direction with the array heap. It is slow (O(n³) per
// route) and kept only as the yardstick the fast router must match route for route; the tests
// and the layout benchmark both include it.

#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

namespace vantora::reference {

namespace detail {

// Allows one unit of slack outside the rectangle, so an anchor on an edge still counts as
// belonging to its card after rounding.
inline bool containsOrTouches(const Rect& r, Point p) {
    return r.minX() - 1 <= p.x && p.x <= r.maxX() + 1 && r.minY() - 1 <= p.y && p.y <= r.maxY() + 1;
}

// The edges themselves are outside, which lets routes run along an obstacle. A rectangle no more
// than 0.02 wide or high has no interior at all.
inline bool containsInterior(const Rect& r, Point p) {
    return r.minX() + 0.01 < p.x && p.x < r.maxX() - 0.01 && r.minY() + 0.01 < p.y && p.y < r.maxY() - 0.01;
}

// Meant for segments along an axis. It first checks that the line runs between the two parallel
// edges, then that the stretch shared with the rectangle is longer than 0.01.
inline bool segmentCrossesInterior(Point a, Point b, const Rect& r) {
    if (std::abs(a.y - b.y) < 0.01) {
        if (!(r.minY() + 0.01 < a.y && a.y < r.maxY() - 0.01)) return false;
        // A segment from x = 0 to 100 that ends at a card spanning 100 to 200 gives 100 < 99.99,
        // which is false, so touching is not crossing.
        return std::max(std::min(a.x, b.x), r.minX()) < std::min(std::max(a.x, b.x), r.maxX()) - 0.01;
    }
    if (std::abs(a.x - b.x) < 0.01) {
        if (!(r.minX() + 0.01 < a.x && a.x < r.maxX() - 0.01)) return false;
        return std::max(std::min(a.y, b.y), r.minY()) < std::min(std::max(a.y, b.y), r.maxY()) - 0.01;
    }
    // A slanted segment is reported as crossing whatever the rectangle. Grid neighbours share an
    // exact x or y, so the search doesn't get here.
    return true;
}

inline bool segmentIsClear(Point a, Point b, const std::vector<Rect>& obstacles) {
    for (const Rect& r : obstacles) {
        if (segmentCrossesInterior(a, b, r)) return false;
    }
    return true;
}

// Drops repeated points and the middle of three points in line: (0,0), (10,0), (20,0), (20,5)
// becomes (0,0), (20,0), (20,5). A step back along the same line is removed as well, because only
// the shared x or y is tested.
inline std::vector<Point> simplified(const std::vector<Point>& points) {
    std::vector<Point> out;
    for (const Point& p : points) {
        if (!out.empty() && std::abs(out.back().x - p.x) < 0.01 && std::abs(out.back().y - p.y) < 0.01) continue;
        out.push_back(p);
        // Repeats because removing a point forms a new triple with the one before, which may be in
        // line too.
        while (out.size() >= 3) {
            const Point a = out[out.size() - 3], b = out[out.size() - 2], c = out[out.size() - 1];
            if ((std::abs(a.x - b.x) < 0.01 && std::abs(b.x - c.x) < 0.01) ||
                (std::abs(a.y - b.y) < 0.01 && std::abs(b.y - c.y) < 0.01)) {
                out.erase(out.end() - 2);
            } else {
                break;
            }
        }
    }
    return out;
}

// Goes sideways first and then up or down, without looking at any card: from (0,0) to (50,30) the
// corner is (50,0).
inline std::vector<Point> fallback(Point p0, Point start, Point end, Point p3) {
    return simplified({p0, start, {end.x, start.y}, end, p3});
}

// The numbers are part of the search state, node * 3 + direction, so they must stay within 0 to 2.
enum class Direction : int { none = 0, horizontal = 1, vertical = 2 };

// Positions in the sorted coordinate lists, not coordinates.
struct GridKey {
    int x;
    int y;
    bool operator==(const GridKey&) const = default;
};

struct GridKeyHash {
    size_t operator()(const GridKey& k) const {
        // The cast to unsigned keeps a y of -1, which a failed lookup can produce, from spreading
        // its sign bits over the half that holds x.
        return std::hash<int64_t>()((static_cast<int64_t>(k.x) << 32) ^ static_cast<uint32_t>(k.y));
    }
};

// Stored at both of its nodes. The direction is only the axis, so going back the way one came does
// not count as a turn.
struct Edge {
    int to;
    double length;
    Direction direction;
};

struct QueueEntry {
    int state;
    double cost;
};

// Binary heap in an array, ordered by cost alone. How equal costs are handled decides their pop
// order and through it the chosen route, so another heap could return a different path of the same
// cost.
struct MinHeap {
    std::vector<QueueEntry> values;

    void push(QueueEntry e) {
        values.push_back(e);
        size_t i = values.size() - 1;
        while (i > 0) {
            const size_t parent = (i - 1) / 2;
            // An entry equal to its parent stays below it.
            if (!(values[i].cost < values[parent].cost)) break;
            std::swap(values[i], values[parent]);
            i = parent;
        }
    }

    std::optional<QueueEntry> pop() {
        if (values.empty()) return std::nullopt;
        if (values.size() == 1) {
            QueueEntry e = values.back();
            values.pop_back();
            return e;
        }
        const QueueEntry root = values[0];
        values[0] = values.back();
        values.pop_back();
        size_t i = 0;
        for (;;) {
            size_t smallest = i;
            const size_t l = 2 * i + 1, r = 2 * i + 2;
            if (l < values.size() && values[l].cost < values[i].cost) smallest = l;
            // The right child must be strictly cheaper than the left to be taken, so with equal
            // children the sinking entry goes left.
            if (r < values.size() && values[r].cost < values[smallest].cost) smallest = r;
            if (smallest == i) break;
            std::swap(values[i], values[smallest]);
            i = smallest;
        }
        return root;
    }
};

} // namespace detail

namespace detail {

// One search with the given growth rule (0: every card away from the anchors grown, 1: all but
// those whose grown rectangle holds a stub end, 2: none); nothing when no way is found.
// `differs` is set when the rule leaves some card ungrown that rule 0 grows.
inline std::optional<std::vector<Point>> search(Point p0, Point p3, Point s0, Point s3, std::span<const Rect> input,
                                                double clearance, double penalty, int growth, bool* differs) {
    // Obstacles: the anchors' own cards unchanged, every other card grown by the clearance
    // (after a failed search: except at a stub end, then not at all).
    std::vector<Rect> obstacles;
    for (const Rect& r : input) {
        if (!isFinite(r)) continue;
        Rect used = r;
        // A card belongs to an anchor by position alone. Every card within one unit of an anchor
        // stays at its own size, including a neighbour that merely touches there.
        if (!containsOrTouches(r, p0) && !containsOrTouches(r, p3)) {
            // With a clearance of 14, {100, 100, 50, 50} becomes {86, 86, 78, 78}.
            const Rect grown{r.x - clearance, r.y - clearance, r.width + 2 * clearance, r.height + 2 * clearance};
            const bool atStubEnd = containsInterior(grown, s0) || containsInterior(grown, s3);
            if (growth == 0 || (growth == 1 && !atStubEnd)) {
                used = grown;
            } else if (grown != r && (growth == 2 || atStubEnd)) {
                *differs = true;
            }
        }
        // Finite fields can still add up to an infinite edge, which would spoil the coordinate
        // lists, so such a card is no obstacle.
        if (!std::isfinite(used.minX()) || !std::isfinite(used.maxX()) || !std::isfinite(used.minY()) ||
            !std::isfinite(used.maxY())) {
            continue;
        }
        obstacles.push_back(used);
    }

    // Coordinate lists with the outer frame.
    std::vector<double> xs{s0.x, s3.x}, ys{s0.y, s3.y};
    double loX = std::min(s0.x, s3.x), hiX = std::max(s0.x, s3.x);
    double loY = std::min(s0.y, s3.y), hiY = std::max(s0.y, s3.y);
    for (const Rect& r : obstacles) {
        xs.push_back(r.minX());
        xs.push_back(r.maxX());
        ys.push_back(r.minY());
        ys.push_back(r.maxY());
        loX = std::min(loX, r.minX());
        hiX = std::max(hiX, r.maxX());
        loY = std::min(loY, r.minY());
        hiY = std::max(hiY, r.maxY());
    }
    // The frame lies two clearances beyond everything, 28 units at a clearance of 14, and gives
    // the search a way round the outside. At zero clearance it falls on the outermost lines and
    // the duplicates are removed below.
    const double outer[] = {loX - 2 * clearance, hiX + 2 * clearance, loY - 2 * clearance, hiY + 2 * clearance};
    for (double v : outer) {
        if (!std::isfinite(v)) return std::nullopt;
    }
    xs.push_back(outer[0]);
    xs.push_back(outer[1]);
    ys.push_back(outer[2]);
    ys.push_back(outer[3]);
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());
    // A state number goes up to three times the number of nodes and must fit an int. The product
    // is formed in double so that the check itself cannot overflow.
    if (static_cast<double>(xs.size()) * static_cast<double>(ys.size()) * 3 >= static_cast<double>(INT32_MAX)) {
        return std::nullopt;
    }

    // Nodes, row by row.
    std::unordered_map<GridKey, int, GridKeyHash> index;
    // keys and points are both indexed by node number; index leads from a grid position back to
    // that number.
    std::vector<GridKey> keys;
    std::vector<Point> points;
    for (int yi = 0; yi < static_cast<int>(ys.size()); ++yi) {
        for (int xi = 0; xi < static_cast<int>(xs.size()); ++xi) {
            const Point p{xs[static_cast<size_t>(xi)], ys[static_cast<size_t>(yi)]};
            bool inside = false;
            for (const Rect& r : obstacles) {
                if (containsInterior(r, p)) {
                    inside = true;
                    break;
                }
            }
            if (inside) continue;
            index[{xi, yi}] = static_cast<int>(points.size());
            keys.push_back({xi, yi});
            points.push_back(p);
        }
    }

    // Exact comparison is enough because the stub ends' own values were put into the lists.
    auto firstIndex = [](const std::vector<double>& v, double value) {
        for (size_t i = 0; i < v.size(); ++i) {
            if (v[i] == value) return static_cast<int>(i);
        }
        return -1;
    };
    const GridKey startKey{firstIndex(xs, s0.x), firstIndex(ys, s0.y)};
    const GridKey goalKey{firstIndex(xs, s3.x), firstIndex(ys, s3.y)};
    // A stub end inside an obstacle has no node, so this rule fails before any search and the
    // caller can try the next one.
    if (index.empty() || !index.contains(startKey) || !index.contains(goalKey)) return std::nullopt;
    const int start = index.at(startKey), goal = index.at(goalKey);

    // Edges between consecutive nodes of each row, then of each column.
    std::vector<std::vector<Edge>> adjacency(points.size());
    auto connect = [&](int a, int b, Direction direction) {
        const double length = std::abs(points[static_cast<size_t>(a)].x - points[static_cast<size_t>(b)].x) +
                              std::abs(points[static_cast<size_t>(a)].y - points[static_cast<size_t>(b)].y);
        // The order of these calls fixes the order in which a node's neighbours are tried: left,
        // right, then smaller y, larger y. Changing it can change which of two equal routes wins.
        adjacency[static_cast<size_t>(a)].push_back({b, length, direction});
        adjacency[static_cast<size_t>(b)].push_back({a, length, direction});
    };
    for (int yi = 0; yi < static_cast<int>(ys.size()); ++yi) {
        std::vector<int> row;
        for (size_t n = 0; n < keys.size(); ++n) {
            if (keys[n].y == yi) row.push_back(static_cast<int>(n));
        }
        std::stable_sort(row.begin(), row.end(), [&](int a, int b) {
            return keys[static_cast<size_t>(a)].x < keys[static_cast<size_t>(b)].x;
        });
        for (size_t i = 0; i + 1 < row.size(); ++i) {
            // Nodes inside obstacles were left out, so neighbours in the row can lie on opposite
            // sides of a card; this test keeps them unlinked.
            if (segmentIsClear(points[static_cast<size_t>(row[i])], points[static_cast<size_t>(row[i + 1])], obstacles)) {
                connect(row[i], row[i + 1], Direction::horizontal);
            }
        }
    }
    for (int xi = 0; xi < static_cast<int>(xs.size()); ++xi) {
        std::vector<int> column;
        for (size_t n = 0; n < keys.size(); ++n) {
            if (keys[n].x == xi) column.push_back(static_cast<int>(n));
        }
        std::stable_sort(column.begin(), column.end(), [&](int a, int b) {
            return keys[static_cast<size_t>(a)].y < keys[static_cast<size_t>(b)].y;
        });
        for (size_t i = 0; i + 1 < column.size(); ++i) {
            if (segmentIsClear(points[static_cast<size_t>(column[i])], points[static_cast<size_t>(column[i + 1])],
                               obstacles)) {
                connect(column[i], column[i + 1], Direction::vertical);
            }
        }
    }

    // Dijkstra over node × direction.
    std::vector<double> dist(points.size() * 3, DBL_MAX);
    // An empty entry marks the start. No edge leads into a state with direction none, so the walk
    // back always ends there.
    std::vector<std::optional<int>> prev(points.size() * 3);
    MinHeap heap;
    const int startState = start * 3 + static_cast<int>(Direction::none);
    dist[static_cast<size_t>(startState)] = 0;
    heap.push({startState, 0});
    for (;;) {
        const std::optional<QueueEntry> popped = heap.pop();
        if (!popped) return std::nullopt;
        const QueueEntry entry = *popped;
        // Improved states are pushed again rather than updated in place, so an outdated, dearer
        // entry is skipped here.
        if (dist[static_cast<size_t>(entry.state)] < entry.cost) continue;
        const int node = entry.state / 3;
        const auto direction = static_cast<Direction>(entry.state % 3);
        // No step has a negative cost, so the first goal state popped, whichever way it was
        // entered, is a cheapest one.
        if (node == goal) {
            std::vector<Point> back;
            std::optional<int> state = entry.state;
            while (state) {
                back.push_back(points[static_cast<size_t>(*state / 3)]);
                state = prev[static_cast<size_t>(*state)];
            }
            std::vector<Point> result{p0};
            result.insert(result.end(), back.rbegin(), back.rend());
            result.push_back(p3);
            return simplified(result);
        }
        for (const Edge& edge : adjacency[static_cast<size_t>(node)]) {
            // The first step out of the start is free of penalty whatever its axis. Later, 100
            // sideways and 50 down with a penalty of 24 cost 174.
            const double turn = (direction == Direction::none || direction == edge.direction) ? 0.0 : penalty;
            const int next = edge.to * 3 + static_cast<int>(edge.direction);
            // The grouping matters: floating-point sums can differ in the last bit when added in
            // another order, and that could break a tie differently.
            const double cost = (edge.length + entry.cost) + turn;
            // Strictly less, so of two equally cheap ways into a state the one found first keeps
            // its place.
            if (cost < dist[static_cast<size_t>(next)]) {
                dist[static_cast<size_t>(next)] = cost;
                prev[static_cast<size_t>(next)] = entry.state;
                heap.push({next, cost});
            }
        }
    }
}

} // namespace detail

inline std::vector<Point> route(Point p0, Point p3, LinkSide fromSide, LinkSide toSide, std::span<const Rect> input,
                                double stub, double clearance, double bendPenalty) {
    using namespace detail;
    const SideTangent t0 = tangent(fromSide), t3 = tangent(toSide);
    const Point s0{p0.x + stub * t0.dx, p0.y + stub * t0.dy};
    const Point s3{p3.x + stub * t3.dx, p3.y + stub * t3.dy};
    if (!isFinite(p0) || !isFinite(p3) || !std::isfinite(stub) || !std::isfinite(clearance)) {
        return fallback(p0, s0, s3, p3);
    }
    // A negative penalty would break Dijkstra's assumption that costs never fall, so it counts as
    // zero, and so does one that is not finite.
    const double penalty = std::isfinite(bendPenalty) && bendPenalty > 0 ? bendPenalty : 0.0;
    for (int growth = 0; growth < 3; ++growth) {
        bool differs = growth == 0;
        auto found = search(p0, p3, s0, s3, input, clearance, penalty, growth, &differs);
        // When the rule leaves the same obstacles as rule 0, its outcome is already known to be a
        // failure and is ignored. Rule 0 itself always counts.
        if (!differs) continue;
        if (found) return std::move(*found);
    }
    return fallback(p0, s0, s3, p3);
}

} // namespace vantora::reference

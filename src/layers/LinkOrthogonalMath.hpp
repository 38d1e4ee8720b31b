#pragma once
// Orthogonal routing of flow links around frame cards, and the small geometry the link layer
// needs for manual routes (bends lists, rebuilding a route from bends, hit testing).
//
// Every function is pure and works in one flat space with y growing downwards; stub, clearance
// and bend penalty are in the caller's units. No GTK here.

#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <span>
#include <vector>

namespace vantora::LinkOrthogonalMath {

using vantora::isHorizontal;

// The orthogonal route from anchor p0 (leaving `fromSide` perpendicularly) to anchor p3
// (entering `toSide`), around the obstacles grown by `clearance` (cards that contain or touch an
// anchor are not grown), preferring few bends: every turn away from the stub ends costs
// `bendPenalty` on top of the length. The result is simplified, starts at p0 and ends at p3; it
// is never empty. When a stub end lies inside a grown obstacle (a card nearer an anchor than
// stub + clearance) or no way exists, the search is repeated with the cards at the stub ends, then
// every card, not grown, so a tightly packed layout is still passed around; only when that fails
// too is the route the plain fallback p0, stub, corner, stub, p3, which ignores obstacles.
//
// Obstacles with a non-finite coordinate are ignored; a negative or non-finite bend penalty
// counts as 0 (a negative price per turn would make the cheapest way unbounded); non-finite
// anchors, stub or clearance give the fallback.
std::vector<Point> route(Point p0, Point p3, LinkSide fromSide, LinkSide toSide, std::span<const Rect> obstacles,
                         double stub, double clearance, double bendPenalty);

// One link of a batch routed over the same obstacles.
struct RouteRequest {
    Point p0;
    Point p3;
    LinkSide fromSide = LinkSide::right;
    LinkSide toSide = LinkSide::left;
};

// Routes every request over the same obstacles, exactly as `route` would one by one, sharing the
// work that does not depend on the link and spreading the links over up to `threads` worker
// threads (0: one per hardware thread; 1: all on the calling thread). Results are in request
// order.
std::vector<std::vector<Point>> routeAll(std::span<const RouteRequest> requests, std::span<const Rect> obstacles,
                                         double stub, double clearance, double bendPenalty, unsigned threads = 0);

// routeAll's helpers take their working sets from a pool kept between calls (the calling thread
// has its own). A working set made during a call is faulted in there, about 2 MB for a grid of a
// hundred cards, and helpers doing that at once hold each other up: a first batch spread over
// cold helpers takes several times as long as on the calling thread alone.
// The most grid lines on one axis for `obstacles` cards: two per card, the two stubs' ends and
// the two outer margins.
constexpr std::size_t gridSideFor(std::size_t obstacles) { return 2 * obstacles + 4; }
// How many pooled helper working sets already hold a grid of `side` × `side` lines.
std::size_t readyHelpers(std::size_t side);
// Makes pooled working sets for a grid of `side` × `side` lines until `count` hold one, on the
// calling thread (a worker's). Nothing for grids too large to be kept between calls, nor while
// another call is making them.
void prepareHelpers(std::size_t count, std::size_t side);

// Drops points within 0.01 of the previous kept point (in both x and y) and middle points of
// three consecutive points on one horizontal or vertical line (also where the path turns back).
std::vector<Point> simplifiedRoute(std::span<const Point> points);

// The bends list of a route: one number per interior segment of the simplified route (y of a
// horizontal segment, x of a vertical one). Nil for fewer than four points, or when the first
// segment's orientation does not match the source side.
std::optional<std::vector<double>> bends(std::span<const Point> route, LinkSide fromSide);

// The route through a bends list from p0 to p3; nil when the list cannot enter `toSide`
// perpendicularly.
std::optional<std::vector<Point>> manualRoute(Point p0, Point p3, LinkSide fromSide, LinkSide toSide,
                                              std::span<const double> bends);

// Whether the segment a–b passes through the rectangle's interior (more than 0.01 inside).
// Running along a border or touching a corner does not count; a diagonal segment always does.
bool segmentCrossesInterior(Point a, Point b, const Rect& rect);

// Whether p lies within `tolerance` of any segment of the polyline (false for fewer than 2 points).
bool isPoint(Point p, std::span<const Point> points, double tolerance);

// The index of the first interior segment (0 = the polyline's second segment) within
// `tolerance` of p; nil for fewer than four points or when none is near.
std::optional<int> interiorSegment(Point p, std::span<const Point> points, double tolerance);

// Euclidean distance from p to the segment a–b.
double distanceToSegment(Point p, Point a, Point b);

} // namespace vantora::LinkOrthogonalMath

#pragma once
// The automatic routes of the link layer, kept per link until the geometry they depend on
// changes, and the routing of many links at once: on the calling thread when it fits a time
// budget, otherwise on a worker once the canvas has been still for a moment.
//
// Routes are kept in world × scale units without the pan (screen points minus the pan), so a pan
// never invalidates them. A route whose key differs only in scale is drawn stretched until it is
// routed again; one whose key differs only in the obstacles is drawn as it was (a card moved
// elsewhere) until then. Worker results carry a generation: anything that changes the inputs
// starts a new one, and a result of an older generation is dropped, so the final picture is
// always the exact routes of the last inputs.
//
// No GTK. Main thread only (the worker gets copies and hands results back to the main context).

#include "layers/LinkOrthogonalMath.hpp"
#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace vantora {

class LinkRouteCache {
public:
    // The link layer's routing constants, in screen points.
    static constexpr double stub = 18;
    static constexpr double clearance = 14;
    static constexpr double bendPenalty = 24;
    // How long the canvas stays still before a deferred reroute starts.
    static constexpr std::chrono::milliseconds rerouteDelay{150};

    using Obstacles = std::shared_ptr<const std::vector<Rect>>;  // card rectangles, world units

    // What a route depends on. Obstacle lists compare by content (the same list object
    // short-cuts).
    struct RouteKey {
        Point from;  // world
        Point to;    // world
        LinkSide fromSide = LinkSide::right;
        LinkSide toSide = LinkSide::left;
        double scale = 1;
        Obstacles obstacles;
        bool sameEnds(const RouteKey& other) const {
            return from == other.from && to == other.to && fromSide == other.fromSide && toSide == other.toSide;
        }
        bool sameObstacles(const RouteKey& other) const;
        friend bool operator==(const RouteKey& a, const RouteKey& b) {
            return a.sameEnds(b) && a.scale == b.scale && a.sameObstacles(b);
        }
    };

    // How a route handed out came about.
    enum class Quality {
        exact,      // routed for exactly these inputs
        stretched,  // routed at another scale, scaled to this one (rerouted later)
        kept,       // routed with other obstacles (a live gesture, or rerouted later)
        provisional // not routed yet: the plain fallback shape (rerouted later)
    };
    struct Resolved {
        std::vector<Point> points;  // world × scale, no pan
        Quality quality = Quality::exact;
    };
    struct Request {
        std::string id;
        RouteKey key;
    };

    LinkRouteCache();
    ~LinkRouteCache();
    LinkRouteCache(const LinkRouteCache&) = delete;
    LinkRouteCache& operator=(const LinkRouteCache&) = delete;

    // Routes for every request, in order. Links whose cached route does not fit their key are
    // routed now when the estimated cost of routing them all fits `syncBudget()`; otherwise a
    // kept or stretched route (or, with nothing to keep, the fallback shape) is handed out and
    // a worker routes them: after a still moment in the main loop's next idle turn (never
    // inside the call, so the change that asked for them finishes without the worker's
    // threads beside it), else `rerouteDelay` after the last call that left new work behind.
    // `liveIDs` (set during a live gesture): links outside it keep a route whose ends and scale
    // still fit, whatever the obstacles.
    std::vector<Resolved> resolve(const std::vector<Request>& requests, const std::optional<std::set<std::string>>& liveIDs);

    // Drops the entries of links not in `ids`.
    void retain(const std::set<std::string>& ids);
    // Drops every entry routed at another scale than `scale`.
    void dropOtherScales(double scale);
    void clear();
    std::size_t size() const { return entries_.size(); }
    // The cached route of a link (world × scale, no pan) and its key.
    const std::vector<Point>* cachedPoints(const std::string& id) const;

    // Called on the main thread when worker results were taken into the cache (the owner
    // resolves and redraws).
    std::function<void()> onRoutesArrived;

    // The time routing may block the calling thread; larger batches go to the worker.
    // Default 10 ms; 0 sends every reroute through the worker; a very large value routes
    // everything at once.
    std::chrono::microseconds syncBudget() const { return syncBudget_; }
    void setSyncBudget(std::chrono::microseconds budget) { syncBudget_ = budget; }
    // Whether a deferred reroute is scheduled or running.
    bool hasPendingWork() const { return timer_ != 0 || jobRunning_ || pendingAfterJob_; }
    std::uint64_t generation() const { return generation_.current(); }

    struct Counts {
        int routedSync = 0;        // links routed on the calling thread
        int routedOnWorker = 0;    // links whose worker result was taken
        int droppedResults = 0;    // worker batches dropped as stale
        int jobs = 0;              // worker batches started
    };
    const Counts& counts() const { return counts_; }

    // Routes one link's key exactly (what the cache would hold for it).
    static std::vector<Point> routeExactly(const RouteKey& key);

    // A link still to be routed for its latest key.
    struct Pending {
        std::string id;
        RouteKey key;
    };

private:
    struct Entry {
        RouteKey key;
        std::vector<Point> points;
    };

    static std::vector<Point> scaledRoute(const std::vector<Point>& points, double factor);
    static std::vector<Point> fallbackShape(const RouteKey& key);
    // Whether routing this many links over this many obstacles is expected to fit the budget.
    bool fitsBudget(std::size_t links, std::size_t obstacles) const;
    void routeNow(const std::vector<Pending>& batch);
    void schedule(Clock::Duration delay);
    void startJob();
    Task<void> runJob(Lifetime::Weak weak, std::uint64_t generation, std::vector<Pending> batch, unsigned threads);

    std::unordered_map<std::string, Entry> entries_;
    std::vector<Pending> pending_;  // left behind by the last resolve
    std::chrono::microseconds syncBudget_{10000};
    // Measured wall time per link per grid cell ((2n + 4)² cells for n obstacles), in ns.
    double nsPerLinkCell_ = 2.0;
    Clock::TimerID timer_ = 0;
    std::optional<Clock::Duration> lastChange_;  // when work was last left behind
    bool jobRunning_ = false;
    bool pendingAfterJob_ = false;
    Generation generation_;
    Counts counts_;
    Lifetime lifetime_;  // last
};

} // namespace vantora

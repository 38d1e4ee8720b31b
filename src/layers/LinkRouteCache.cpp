#include "layers/LinkRouteCache.hpp"

#include <algorithm>

namespace vantora {

namespace L = LinkOrthogonalMath;

namespace {

using SteadyClock = std::chrono::steady_clock;

// The smallest batch routed now that is spread over helper threads.
constexpr std::size_t kLinksWorthHelpers = 16;

std::vector<Rect> scaledObstacles(const std::vector<Rect>& world, double scale) {
    std::vector<Rect> out;
    out.reserve(world.size());
    for (const Rect& r : world) out.push_back({r.minX() * scale, r.minY() * scale, (r.maxX() - r.minX()) * scale,
                                               (r.maxY() - r.minY()) * scale});
    return out;
}

Point scaled(Point p, double scale) { return {p.x * scale, p.y * scale}; }

// One batch for routeAll: the requests of links that share a scale and an obstacle list.
struct Batch {
    double scale = 1;
    LinkRouteCache::Obstacles obstacles;
    std::vector<std::size_t> members;  // indexes into the pending list
};

std::vector<Batch> batchesOf(const std::vector<LinkRouteCache::RouteKey>& keys) {
    std::vector<Batch> batches;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        auto it = std::find_if(batches.begin(), batches.end(), [&](const Batch& b) {
            return b.scale == keys[i].scale && (b.obstacles == keys[i].obstacles ||
                                                (b.obstacles && keys[i].obstacles && *b.obstacles == *keys[i].obstacles));
        });
        if (it == batches.end()) {
            batches.push_back({keys[i].scale, keys[i].obstacles, {}});
            it = std::prev(batches.end());
        }
        it->members.push_back(i);
    }
    return batches;
}

// Routes every key exactly as the link layer does, batch by batch; results in key order.
std::vector<std::vector<Point>> routeKeys(const std::vector<LinkRouteCache::RouteKey>& keys, unsigned threads) {
    std::vector<std::vector<Point>> results(keys.size());
    for (const Batch& batch : batchesOf(keys)) {
        const std::vector<Rect> obstacles =
            batch.obstacles ? scaledObstacles(*batch.obstacles, batch.scale) : std::vector<Rect>{};
        std::vector<L::RouteRequest> requests;
        requests.reserve(batch.members.size());
        for (std::size_t i : batch.members) {
            const auto& key = keys[i];
            requests.push_back({scaled(key.from, key.scale), scaled(key.to, key.scale), key.fromSide, key.toSide});
        }
        auto routes = L::routeAll(requests, obstacles, LinkRouteCache::stub, LinkRouteCache::clearance,
                                  LinkRouteCache::bendPenalty, threads);
        for (std::size_t j = 0; j < batch.members.size(); ++j) {
            results[batch.members[j]] = L::simplifiedRoute(routes[j]);
        }
    }
    return results;
}

bool samePending(const std::vector<LinkRouteCache::Pending>& a, const std::vector<LinkRouteCache::Pending>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || !(a[i].key == b[i].key)) return false;
    }
    return true;
}

} // namespace

bool LinkRouteCache::RouteKey::sameObstacles(const RouteKey& other) const {
    if (obstacles == other.obstacles) return true;
    if (!obstacles || !other.obstacles) return false;
    return *obstacles == *other.obstacles;
}

LinkRouteCache::LinkRouteCache() = default;

LinkRouteCache::~LinkRouteCache() {
    if (timer_) Clock::current().cancel(timer_);
}

std::vector<Point> LinkRouteCache::routeExactly(const RouteKey& key) {
    return routeKeys({key}, 1).front();
}

std::vector<Point> LinkRouteCache::scaledRoute(const std::vector<Point>& points, double factor) {
    std::vector<Point> out;
    out.reserve(points.size());
    for (Point p : points) out.push_back({p.x * factor, p.y * factor});
    return out;
}

std::vector<Point> LinkRouteCache::fallbackShape(const RouteKey& key) {
    // The router's own fallback: out along the source stub, across, into the target.
    const Point p0 = scaled(key.from, key.scale), p3 = scaled(key.to, key.scale);
    const auto t0 = tangent(key.fromSide), t3 = tangent(key.toSide);
    const Point s0{p0.x + stub * t0.dx, p0.y + stub * t0.dy}, s3{p3.x + stub * t3.dx, p3.y + stub * t3.dy};
    const std::vector<Point> raw{p0, s0, {s3.x, s0.y}, s3, p3};
    return L::simplifiedRoute(raw);
}

bool LinkRouteCache::fitsBudget(std::size_t links, std::size_t obstacles) const {
    if (links == 0) return true;
    if (syncBudget_.count() <= 0) return false;
    const double side = 2.0 * static_cast<double>(obstacles) + 4;
    const double ns = nsPerLinkCell_ * side * side * static_cast<double>(links);
    return ns <= static_cast<double>(syncBudget_.count()) * 1000;
}

std::vector<LinkRouteCache::Resolved> LinkRouteCache::resolve(const std::vector<Request>& requests,
                                                              const std::optional<std::set<std::string>>& liveIDs) {
    std::vector<Resolved> out(requests.size());
    std::vector<Pending> toRoute;
    std::vector<std::size_t> toRouteIndex;
    std::vector<Pending> deferrable;
    std::vector<std::size_t> deferrableIndex;
    std::size_t obstacleCount = 0;

    for (std::size_t i = 0; i < requests.size(); ++i) {
        const Request& request = requests[i];
        const RouteKey& key = request.key;
        if (key.obstacles) obstacleCount = std::max(obstacleCount, key.obstacles->size());
        auto it = entries_.find(request.id);
        if (it != entries_.end()) {
            const Entry& entry = it->second;
            if (entry.key == key) {
                out[i] = {entry.points, Quality::exact};
                continue;
            }
            if (entry.key.sameEnds(key) && entry.key.sameObstacles(key) && entry.key.scale > 0) {
                out[i] = {scaledRoute(entry.points, key.scale / entry.key.scale), Quality::stretched};
                deferrable.push_back({request.id, key});
                deferrableIndex.push_back(i);
                continue;
            }
            if (liveIDs && !liveIDs->contains(request.id) && entry.key.sameEnds(key) && entry.key.scale == key.scale) {
                // Untouched by the live gesture: keeps its route, even where a moving card covers it.
                out[i] = {entry.points, Quality::kept};
                continue;
            }
            if (entry.key.sameEnds(key) && entry.key.scale > 0) {
                // Only the obstacles changed (a card moved elsewhere): drawn as it was until rerouted.
                out[i] = {scaledRoute(entry.points, key.scale / entry.key.scale), Quality::kept};
                deferrable.push_back({request.id, key});
                deferrableIndex.push_back(i);
                continue;
            }
        }
        toRoute.push_back({request.id, key});
        toRouteIndex.push_back(i);
    }

    std::vector<Pending> previous = std::move(pending_);
    pending_.clear();
    const bool everything = fitsBudget(toRoute.size() + deferrable.size(), obstacleCount);
    if (everything) {
        toRoute.insert(toRoute.end(), deferrable.begin(), deferrable.end());
        toRouteIndex.insert(toRouteIndex.end(), deferrableIndex.begin(), deferrableIndex.end());
        deferrable.clear();
    }
    // Links without anything to show are routed now when they alone fit the budget.
    if (!toRoute.empty() && (everything || fitsBudget(toRoute.size(), obstacleCount))) {
        routeNow(toRoute);
        for (std::size_t j = 0; j < toRoute.size(); ++j) {
            out[toRouteIndex[j]] = {entries_.at(toRoute[j].id).points, Quality::exact};
        }
    } else {
        for (std::size_t j = 0; j < toRoute.size(); ++j) {
            out[toRouteIndex[j]] = {fallbackShape(toRoute[j].key), Quality::provisional};
            pending_.push_back(toRoute[j]);
        }
    }
    pending_.insert(pending_.end(), deferrable.begin(), deferrable.end());

    // New work starts a new generation (a running job's results are stale) and postpones the
    // reroute until the canvas is still again; the same work asked again (a redraw for a hover)
    // changes nothing.
    if (pending_.empty()) {
        if (!previous.empty()) generation_.next();
        if (timer_) {
            Clock::current().cancel(timer_);
            timer_ = 0;
        }
        pendingAfterJob_ = false;
    } else if (!samePending(previous, pending_)) {
        generation_.next();
        // After a still moment the first change is routed as soon as the main loop is idle (a
        // single zoom step gets its exact routes as soon as the worker has them); changes that
        // follow within the pause are routed once the canvas is still again. Not at once: the
        // worker's threads would take the processors from the rest of the change (placing every
        // card of a zoom step) while it still runs on the main thread.
        const Clock::Duration now = Clock::current().now();
        const bool still = !lastChange_ || now - *lastChange_ >= rerouteDelay;
        lastChange_ = now;
        if (still && !jobRunning_) {
            schedule(Clock::Duration(0));
        } else {
            schedule(rerouteDelay);
        }
    }
    return out;
}

void LinkRouteCache::routeNow(const std::vector<Pending>& batch) {
    std::vector<RouteKey> keys;
    keys.reserve(batch.size());
    for (const auto& p : batch) keys.push_back(p.key);
    std::size_t obstacleCount = 0;
    for (const auto& key : keys) obstacleCount = std::max<std::size_t>(obstacleCount, key.obstacles ? key.obstacles->size() : 0);
    // A few links (a dragged card's) are routed on this thread alone: the helpers' wake-up and
    // their working sets, made afresh for a grid of hundreds of cards, cost more than the
    // searches they would share. More links take the helpers whose working sets are made
    // already (a cold helper's first routes cost more than the whole batch here); the missing
    // ones are made on a worker for the next batch.
    unsigned threads = 1;
    if (batch.size() >= kLinksWorthHelpers) {
        const std::size_t side = L::gridSideFor(obstacleCount);
        const std::size_t wanted = std::max(1u, processorCount()) - 1;
        const std::size_t ready = L::readyHelpers(side);
        threads = 1 + static_cast<unsigned>(std::min(ready, wanted));
        if (ready < wanted) postToWorker([wanted, side] { L::prepareHelpers(wanted, side); }, [] {});
    }
    const auto start = SteadyClock::now();
    auto routes = routeKeys(keys, threads);
    const double elapsed = std::chrono::duration<double, std::nano>(SteadyClock::now() - start).count();
    for (std::size_t i = 0; i < batch.size(); ++i) entries_[batch[i].id] = {batch[i].key, std::move(routes[i])};
    counts_.routedSync += static_cast<int>(batch.size());
    // Learn the cost from batches big enough to measure.
    if (batch.size() >= 8 && elapsed > 200000) {
        const double side = 2.0 * static_cast<double>(obstacleCount) + 4;
        const double measured = elapsed / (side * side * static_cast<double>(batch.size()));
        nsPerLinkCell_ = 0.5 * nsPerLinkCell_ + 0.5 * measured;
    }
}

void LinkRouteCache::schedule(Clock::Duration delay) {
    if (timer_) Clock::current().cancel(timer_);
    auto weak = lifetime_.weak();
    timer_ = Clock::current().schedule(delay, [this, weak] {
        if (!weak.alive()) return;  // the timer is cancelled with the cache; this is belt and braces
        timer_ = 0;
        if (jobRunning_) {
            pendingAfterJob_ = true;
            return;
        }
        startJob();
    });
}

void LinkRouteCache::startJob() {
    pendingAfterJob_ = false;
    if (pending_.empty()) return;
    jobRunning_ = true;
    ++counts_.jobs;
    const std::uint64_t generation = generation_.current();
    std::vector<Pending> batch = pending_;
    auto weak = lifetime_.weak();
    // Leave one processor to the main thread while the worker routes.
    const unsigned threads = std::max(1u, processorCount() - 1);
    runJob(weak, generation, std::move(batch), threads).detach();
}

Task<void> LinkRouteCache::runJob(Lifetime::Weak weak, std::uint64_t generation, std::vector<Pending> batch,
                                  unsigned threads) {
    // The keys go to the worker in a shared list captured by copy (no coroutine local is moved
    // into the worker's function).
    auto keys = std::make_shared<std::vector<RouteKey>>();
    keys->reserve(batch.size());
    for (const auto& p : batch) keys->push_back(p.key);
    std::function<std::vector<std::vector<Point>>()> work = [keys, threads] { return routeKeys(*keys, threads); };
    auto routes = co_await runOnWorker(work);
    // The cache may be gone by now: `this` is touched only while its lifetime lasts.
    if (!weak.alive()) co_return;
    jobRunning_ = false;
    if (!generation_.isCurrent(generation)) {
        ++counts_.droppedResults;
        // Newer inputs arrived while this batch ran; route them now if their pause has passed.
        if (pendingAfterJob_) startJob();
        co_return;
    }
    for (std::size_t i = 0; i < batch.size(); ++i) entries_[batch[i].id] = {batch[i].key, std::move(routes[i])};
    counts_.routedOnWorker += static_cast<int>(batch.size());
    pending_.clear();
    pendingAfterJob_ = false;
    if (onRoutesArrived) onRoutesArrived();
}

void LinkRouteCache::retain(const std::set<std::string>& ids) {
    std::erase_if(entries_, [&](const auto& item) { return !ids.contains(item.first); });
}

void LinkRouteCache::dropOtherScales(double scale) {
    std::erase_if(entries_, [&](const auto& item) { return item.second.key.scale != scale; });
}

void LinkRouteCache::clear() { entries_.clear(); }

const std::vector<Point>* LinkRouteCache::cachedPoints(const std::string& id) const {
    auto it = entries_.find(id);
    return it == entries_.end() ? nullptr : &it->second.points;
}

} // namespace vantora

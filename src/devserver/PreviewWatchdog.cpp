#include "devserver/PreviewWatchdog.hpp"

namespace vantora {

PreviewWatchdog::~PreviewWatchdog() { cancelTimers(); }

const char* PreviewWatchdog::name(Cause cause) {
    switch (cause) {
    case Cause::timeout: return "timeout";
    case Cause::memory: return "memory";
    case Cause::crash: return "crash";
    }
    return "crash";
}

void PreviewWatchdog::cancelTimers() {
    for (const auto& [id, timer] : timers_) Clock::current().cancel(timer);
    timers_.clear();
}

void PreviewWatchdog::reset() {
    cancelTimers();
    for (const auto& [id, timer] : checks_) Clock::current().cancel(timer);
    checks_.clear();
    waiting_.clear();
    held_.clear();
    rendering_.clear();
    seen_.clear();
    page_.clear();
    failed_.clear();
    restarts_ = 0;
    unexplained_ = 0;
}

std::set<std::string> PreviewWatchdog::checking() const {
    std::set<std::string> ids;
    for (const auto& [id, timer] : checks_) ids.insert(id);
    return ids;
}

void PreviewWatchdog::started(const std::string& id) {
    if (failed_.contains(id) || held_.contains(id) || rendering_.contains(id)) return;
    rendering_.insert(id);
    seen_.insert(id);
    page_.insert(id);
    timers_[id] = Clock::current().schedule(limit_, [this, alive = lifetime_.weak(), id] {
        if (!alive) return;
        timers_.erase(id);
        if (rendering_.contains(id) && onTimeout) onTimeout();
    });
}

void PreviewWatchdog::finished(const std::string& id) {
    rendering_.erase(id);
    if (auto timer = timers_.find(id); timer != timers_.end()) {
        Clock::current().cancel(timer->second);
        timers_.erase(timer);
    }
}

std::optional<std::string> PreviewWatchdog::blame(Cause cause) {
    std::set<std::string> suspects = rendering_;
    cancelTimers();
    rendering_.clear();
    if (suspects.empty() && ++unexplained_ > 3) return std::nullopt;
    // Memory taken or a crash may come from a preview that rendered earlier in the same page:
    // with nothing in flight, every preview of the page is a suspect.
    if (suspects.empty() && cause != Cause::timeout) suspects = page_;
    page_.clear();
    for (const auto& id : suspects) {
        if (failed_.contains(id) || held_.contains(id)) continue;
        held_.insert(id);
        waiting_.push_back(id);
    }
    // Each preview is checked about twice at most; a process that keeps dying with nothing
    // rendering (memory taken long after a preview rendered) is loaded again three times.
    if (++restarts_ > 2 * static_cast<int>(seen_.size()) + 3) return std::nullopt;
    startChecks();
    return fragment();
}

void PreviewWatchdog::startChecks() {
    while (checks_.size() < checksAtOnce_ && !waiting_.empty()) {
        const std::string id = waiting_.front();
        waiting_.pop_front();
        checks_[id] = Clock::current().schedule(limit_, [this, alive = lifetime_.weak(), id] {
            if (alive) endCheck(id, Cause::timeout);
        });
        if (onCheck) onCheck(id);
    }
}

void PreviewWatchdog::checkRendered(const std::string& id) {
    auto check = checks_.find(id);
    if (check == checks_.end()) return;
    // Cleared once its process has lived on for a while after rendering (memory it keeps taking
    // right after is its own).
    Clock::current().cancel(check->second);
    check->second = Clock::current().schedule(settle_, [this, alive = lifetime_.weak(), id] {
        if (alive) endCheck(id, std::nullopt);
    });
}

void PreviewWatchdog::checkDied(const std::string& id, Cause cause) {
    if (checks_.contains(id)) endCheck(id, cause);
}

void PreviewWatchdog::endCheck(const std::string& id, std::optional<Cause> cause) {
    auto check = checks_.find(id);
    if (check == checks_.end()) return;
    Clock::current().cancel(check->second);
    checks_.erase(check);
    held_.erase(id);
    if (cause) failed_[id] = *cause;
    if (onCheckEnded) onCheckEnded(id);
    startChecks();
    if (checks_.empty() && waiting_.empty() && onChecked) onChecked(fragment());
}

std::string PreviewWatchdog::fragment() const {
    std::string text = "#watch=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count());
    auto list = [&](const char* key, auto&& each) {
        std::string items;
        each(items);
        if (!items.empty()) text += std::string("&") + key + "=" + items;
    };
    list("alone", [&](std::string& items) {
        for (const auto& id : held_) items += (items.empty() ? "" : ",") + id;
    });
    list("failed", [&](std::string& items) {
        for (const auto& [id, cause] : failed_) items += (items.empty() ? "" : ",") + id + ":" + name(cause);
    });
    return text;
}

} // namespace vantora

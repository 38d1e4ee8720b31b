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
    rendering_.clear();
    alone_.clear();
    seen_.clear();
    page_.clear();
    failed_.clear();
    restarts_ = 0;
    unexplained_ = 0;
}

void PreviewWatchdog::started(const std::string& id) {
    if (failed_.contains(id) || rendering_.contains(id)) return;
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
    bool alreadyAlone = !suspects.empty();
    for (const auto& id : suspects) alreadyAlone = alreadyAlone && alone_.contains(id);
    if (suspects.empty() && ++unexplained_ > 3) return std::nullopt;
    // Memory taken or a crash may come from a preview that rendered earlier in the same page:
    // only one rendered alone (set apart ones render first, one at a time) is convicted; with
    // nothing in flight, every preview of the page is set apart.
    const bool convict = cause == Cause::timeout ? (suspects.size() == 1 || alreadyAlone)
                                                 : (suspects.size() == 1 && alreadyAlone);
    if (suspects.empty() && cause != Cause::timeout)
        for (const auto& id : page_)
            if (!failed_.contains(id)) suspects.insert(id);
    page_.clear();
    if (convict) {
        for (const auto& id : suspects) {
            failed_[id] = cause;
            alone_.erase(id);
        }
    } else {
        alone_.insert(suspects.begin(), suspects.end());
    }
    // Each preview is set apart at most once and fails at most once; a process that keeps dying
    // with nothing rendering (memory taken long after a preview rendered) is tried three times.
    if (++restarts_ > 2 * static_cast<int>(seen_.size()) + 3) return std::nullopt;
    return fragment();
}

std::string PreviewWatchdog::fragment() const {
    std::string text = "#watch=" + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(limit_).count());
    auto list = [&](const char* key, auto&& each) {
        std::string items;
        each(items);
        if (!items.empty()) text += std::string("&") + key + "=" + items;
    };
    list("alone", [&](std::string& items) {
        for (const auto& id : alone_) items += (items.empty() ? "" : ",") + id;
    });
    list("failed", [&](std::string& items) {
        for (const auto& [id, cause] : failed_) items += (items.empty() ? "" : ",") + id + ":" + name(cause);
    });
    return text;
}

} // namespace vantora

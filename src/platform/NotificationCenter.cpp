#include "platform/NotificationCenter.hpp"

#include <vector>

namespace vantora {

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();  // lives as long as the app
    return *center;
}

void NotificationCenter::Subscription::release() {
    if (auto observers = observers_.lock()) observers->erase(id_);
    observers_.reset();
    id_ = 0;
}

NotificationCenter::Subscription NotificationCenter::observe(const std::string& name,
                                                             std::function<void()> callback) {
    Subscription subscription;
    subscription.observers_ = observers_;
    subscription.id_ = nextID_++;
    (*observers_)[subscription.id_] = {name, std::move(callback)};
    return subscription;
}

void NotificationCenter::post(const std::string& name) {
    // An observer may add or remove observers while it runs: deliver to the ones present at
    // the post that are still present when their turn comes.
    std::vector<std::uint64_t> ids;
    for (const auto& [id, entry] : *observers_) {
        if (entry.first == name) ids.push_back(id);
    }
    auto keep = observers_;
    for (auto id : ids) {
        auto found = keep->find(id);
        if (found == keep->end()) continue;
        auto callback = found->second.second;  // a copy: the observer may remove itself
        callback();
    }
}

} // namespace vantora

#pragma once
// Named notifications of the agent features ("VantoraAgentProviderChanged",
// "VantoraCodexConnectionChanged"): posted on the main thread with no object and no user info,
// delivered synchronously in the order observers were added. Observers re-read the state they
// need. The subscription handle removes its observer when it goes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace vantora {

class NotificationCenter {
public:
    using Observers = std::map<std::uint64_t, std::pair<std::string, std::function<void()>>>;

    static NotificationCenter& defaultCenter();

    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&&) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept {
            if (this != &other) {
                release();
                observers_ = std::move(other.observers_);
                id_ = other.id_;
                other.id_ = 0;
            }
            return *this;
        }
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription() { release(); }
        void release();

    private:
        friend class NotificationCenter;
        std::weak_ptr<Observers> observers_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Subscription observe(const std::string& name, std::function<void()> callback);
    void post(const std::string& name);

private:
    std::shared_ptr<Observers> observers_ = std::make_shared<Observers>();
    std::uint64_t nextID_ = 1;
};

} // namespace vantora

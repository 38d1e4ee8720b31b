#pragma once
// Lists of callbacks an object calls when something happens to it, for listeners that live as
// long as it does (nothing to unsubscribe). Called in the order they were added. Not
// thread-safe.

#include <functional>
#include <utility>
#include <vector>

namespace vantora {

// A list of callbacks called in turn.
template <class... Args>
class Listeners {
public:
    void listen(std::function<void(Args...)> listener) { listeners_.push_back(std::move(listener)); }
    void operator()(Args... args) const {
        for (const auto& listener : listeners_) listener(args...);
    }

private:
    std::vector<std::function<void(Args...)>> listeners_;
};

// A list of callbacks asked in turn until one answers true.
template <class... Args>
class Takers {
public:
    void listen(std::function<bool(Args...)> taker) { takers_.push_back(std::move(taker)); }
    // True when one took it.
    bool operator()(Args... args) const {
        for (const auto& taker : takers_) {
            if (taker(args...)) return true;
        }
        return false;
    }

private:
    std::vector<std::function<bool(Args...)>> takers_;
};

} // namespace vantora

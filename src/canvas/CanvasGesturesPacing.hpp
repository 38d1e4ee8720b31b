#pragma once
// Coalescing rules of the canvas gestures, without GTK: what runs at each frame-clock tick. The
// canvas host owns one of each and drives them from a tick callback on its own view (the
// display refresh); tests drive them by hand.
//
// - GesturePreviewPacer: drag and resize steps only owe a refresh; a tick pays what is owed,
//   at most one refresh per tick however many pointer events came in between. The tick
//   callback runs from the first owed refresh until the gesture ends.
// - ViewportCoalescer: scroll and pinch steps replace one pending viewport; a tick writes it
//   (one store write per tick at most) and the first tick that finds nothing pending stops.

#include "model/ViewportModel.hpp"

#include <optional>

namespace vantora {

class GesturePreviewPacer {
public:
    // Owes a refresh; true when the caller must start ticking (no tick runs yet).
    bool schedule() {
        pending_ = true;
        if (running_) return false;
        running_ = true;
        return true;
    }
    // A tick: whether a refresh is owed now (it is paid by the caller).
    bool tick() {
        if (!pending_) return false;
        pending_ = false;
        return true;
    }
    // The gesture ended: stop ticking, nothing owed.
    void end() {
        running_ = false;
        pending_ = false;
    }
    bool running() const { return running_; }
    bool pending() const { return pending_; }

private:
    bool running_ = false;
    bool pending_ = false;
};

class ViewportCoalescer {
public:
    // The newest viewport; true when the caller must start ticking.
    bool queue(const ViewportModel& viewport) {
        pending_ = viewport;
        if (running_) return false;
        running_ = true;
        return true;
    }
    // A tick: the viewport to write, or nothing, which also means: stop ticking.
    std::optional<ViewportModel> tick() {
        if (!pending_) {
            running_ = false;
            return std::nullopt;
        }
        std::optional<ViewportModel> due = std::move(pending_);
        pending_.reset();
        return due;
    }
    void reset() {
        pending_.reset();
        running_ = false;
    }
    const std::optional<ViewportModel>& pending() const { return pending_; }
    bool running() const { return running_; }

private:
    std::optional<ViewportModel> pending_;
    bool running_ = false;
};

} // namespace vantora

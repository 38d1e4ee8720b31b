#include "canvas/GesturePreviewClock.hpp"

#include <gtkmm/widget.h>

#include <chrono>
#include <utility>

namespace vantora {

GesturePreviewClock::GesturePreviewClock(Gtk::Widget& widget, std::function<bool()> refresh,
                                         std::function<bool(const ViewportModel&)> writeViewport,
                                         std::function<void()> ended)
    : widget_(widget), refresh_(std::move(refresh)), writeViewport_(std::move(writeViewport)), ended_(std::move(ended)) {}

void GesturePreviewClock::schedulePreview() {
    if (!pacer_.schedule()) return;
    previewTick_ = widget_.add_tick_callback([this, alive = lifetime_.weak()](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (!alive) return false;
        if (!pacer_.running()) {
            previewTick_ = 0;
            return false;
        }
        if (pacer_.tick()) {
            const auto start = std::chrono::steady_clock::now();
            if (refresh_()) ++previewRefreshes_;
            previewSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        return true;
    });
}

void GesturePreviewClock::endPreview() {
    const bool wasRunning = pacer_.running();
    pacer_.end();
    if (previewTick_ && wasRunning) {
        widget_.remove_tick_callback(previewTick_);
        previewTick_ = 0;
    }
    if (ended_) ended_();
}

void GesturePreviewClock::queueViewport(const ViewportModel& viewport) {
    if (!coalescer_.queue(viewport)) return;
    auto flush = [this, alive = lifetime_.weak()](const Glib::RefPtr<Gdk::FrameClock>&) {
        if (!alive) return false;
        auto due = coalescer_.tick();
        if (!due) {
            viewportTick_ = 0;
            return false;
        }
        if (writeViewport_(*due)) ++viewportWrites_;
        return true;
    };
    if (widget_.get_mapped()) {
        viewportTick_ = widget_.add_tick_callback(flush);
        return;
    }
    // Not on screen: no frame clock ticks; write at once.
    auto due = coalescer_.tick();
    coalescer_.reset();
    if (due && writeViewport_(*due)) ++viewportWrites_;
}

void GesturePreviewClock::dropViewport() {
    coalescer_.reset();
    if (viewportTick_) {
        widget_.remove_tick_callback(viewportTick_);
        viewportTick_ = 0;
    }
}

} // namespace vantora

/*
 * Runs two tick callbacks on the widget's frame clock, one for gesture previews and one for
 * viewports. A preview tick asks the pacer whether to refresh and goes on until the pacer stops. A
 * queued viewport waits in the coalescer for its tick, which either shows it and arms the rest
 * timer or, if it cannot be shown, writes it. The shown viewport stays in previewed_ until it is
 * written or dropped. Settling and dropping both empty the coalescer and take the viewport
 * callback off the widget.
 */
#include "canvas/GesturePreviewClock.hpp"

#include <gtkmm/widget.h>

#include <chrono>
#include <utility>

namespace vantora {

GesturePreviewClock::GesturePreviewClock(Gtk::Widget& widget, std::function<bool()> refresh,
                                         std::function<bool(const ViewportModel&)> writeViewport,
                                         std::function<void()> ended,
                                         std::function<bool(const ViewportModel&)> previewViewport)
    : widget_(widget), refresh_(std::move(refresh)), writeViewport_(std::move(writeViewport)), ended_(std::move(ended)),
      previewViewport_(std::move(previewViewport)) {}

GesturePreviewClock::~GesturePreviewClock() { cancelRest(); }

void GesturePreviewClock::schedulePreview() {
    if (!pacer_.schedule()) return;
    previewTick_ = widget_.add_tick_callback([this, alive = lifetime_.weak()](const Glib::RefPtr<Gdk::FrameClock>&) {
        // The callback can outlive this object, so the lifetime is checked before a member is
        // touched.
        if (!alive) return false;
        if (!pacer_.running()) {
            // Returning false makes GTK remove the callback; the id is zeroed first so that
            // endPreview does not remove it a second time.
            previewTick_ = 0;
            return false;
        }
        if (pacer_.tick()) {
            // The time is added even when refresh_ reports that nothing was previewed, so the
            // seconds can grow while the count stands still.
            const auto start = std::chrono::steady_clock::now();
            if (refresh_()) ++previewRefreshes_;
            previewSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        }
        return true;
    });
}

void GesturePreviewClock::endPreview() {
    // Read before the pacer is ended, because the test below needs its state from before.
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
        // A tick with nothing due retires the callback; the zero id tells settleViewport and
        // dropViewport that there is none to remove.
        if (!due) {
            viewportTick_ = 0;
            return false;
        }
        // Shown by moving what is drawn; written once the gesture rests.
        if (previewViewport_ && previewViewport_(*due)) {
            previewed_ = *due;
            ++viewportPreviews_;
            armRest();
        } else {
            writeDue(*due);
        }
        return true;
    };
    if (widget_.get_mapped()) {
        viewportTick_ = widget_.add_tick_callback(flush);
        return;
    }
    // Not on screen: no frame clock ticks; write at once.
    auto due = coalescer_.tick();
    // With no callback to follow, the coalescer is reset here so that the next viewport starts
    // afresh.
    coalescer_.reset();
    if (due) writeDue(*due);
}

void GesturePreviewClock::writeDue(const ViewportModel& viewport) {
    cancelRest();
    previewed_.reset();
    if (writeViewport_(viewport)) ++viewportWrites_;
}

void GesturePreviewClock::armRest() {
    // Each shown viewport restarts the wait: with previews at 0, 100 and 200 ms, the timer is due
    // at 350 ms.
    cancelRest();
    restArmed_ = true;
    restTimer_ = Clock::current().schedule(Clock::Duration(restMilliseconds), [this, alive = lifetime_.weak()] {
        if (!alive) return;
        // The timer has fired, so its state is cleared first; otherwise a later cancelRest would
        // cancel a spent id.
        restArmed_ = false;
        restTimer_ = 0;
        // A viewport still waits for its tick: the gesture goes on, the tick arms the rest again.
        if (coalescer_.pending() || !previewed_) return;
        writeDue(*previewed_);
    });
}

void GesturePreviewClock::cancelRest() {
    if (!restArmed_) return;
    Clock::current().cancel(restTimer_);
    restArmed_ = false;
    restTimer_ = 0;
}

void GesturePreviewClock::settleViewport() {
    // The queued viewport goes before the shown one because it is newer. It is copied out, since
    // the reset below clears the coalescer.
    std::optional<ViewportModel> due = coalescer_.pending() ? coalescer_.pending() : previewed_;
    coalescer_.reset();
    if (viewportTick_) {
        widget_.remove_tick_callback(viewportTick_);
        viewportTick_ = 0;
    }
    if (due) writeDue(*due);
}

void GesturePreviewClock::dropViewport() {
    coalescer_.reset();
    cancelRest();
    previewed_.reset();
    if (viewportTick_) {
        widget_.remove_tick_callback(viewportTick_);
        viewportTick_ = 0;
    }
}

} // namespace vantora

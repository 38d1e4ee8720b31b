/*
 * Drives a value from 0 to 1 on a widget's frame clock. start() replaces a run in progress, tick()
 * hands the progress to the step, and the done callback follows the final step; a cancelled run
 * never reaches it.
 */
#include "frames/CardAnimation.hpp"

#include <algorithm>

namespace vantora {

void CardAnimation::start(Gtk::Widget& widget, double seconds, std::function<void(double)> step,
                          std::function<void()> done) {
    cancel();
    step_ = std::move(step);
    done_ = std::move(done);
    seconds_ = seconds;
    widget_ = widget.gobj();
    if (seconds <= 0 || !gtk_widget_get_mapped(widget_)) {
        auto finish = std::move(done_);
        if (step_) step_(1);
        if (finish) finish();
        return;
    }
    // Negative until the first tick sets it, so a run begins at progress 0 however late that frame
    // comes.
    startTime_ = -1;
    tickId_ = gtk_widget_add_tick_callback(widget_, &CardAnimation::tick, this, nullptr);
}

void CardAnimation::cancel() {
    if (tickId_ && widget_) gtk_widget_remove_tick_callback(widget_, tickId_);
    tickId_ = 0;
}

gboolean CardAnimation::tick(GtkWidget*, GdkFrameClock* clock, gpointer data) {
    auto* self = static_cast<CardAnimation*>(data);
    const gint64 now = gdk_frame_clock_get_frame_time(clock);
    if (self->startTime_ < 0) self->startTime_ = now;
    const double progress = std::min(1.0, static_cast<double>(now - self->startTime_) / 1e6 / self->seconds_);
    if (self->step_) self->step_(progress);
    if (progress < 1) return G_SOURCE_CONTINUE;
    // Cleared, and done_ moved out, before the callback runs, so that it may call start() again
    // without removing this tick or overwriting itself.
    self->tickId_ = 0;
    auto finish = std::move(self->done_);
    if (finish) finish();
    return G_SOURCE_REMOVE;
}

} // namespace vantora

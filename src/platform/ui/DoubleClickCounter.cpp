/*
 * Remembers one earlier press and tests each new one against it; the controller overload only
 * looks up the event time and passes it to the timed overload.
 */
#include "platform/ui/DoubleClickCounter.hpp"

#include <gtk/gtk.h>

#include <cmath>

namespace vantora {

bool DoubleClickCounter::press(GtkWidget* widget, double x, double y, GtkEventController* controller) {
    return press(widget, x, y, controller ? gtk_event_controller_get_current_event_time(controller) : 0);
}

bool DoubleClickCounter::press(GtkWidget* widget, double x, double y, std::uint32_t eventTime) {
    const bool fromEvent = eventTime != 0;
    // Event stamps (ms) and the monotonic clock both become µs here, but a time from one is not
    // compared with a time from the other.
    const std::int64_t now = fromEvent ? static_cast<std::int64_t>(eventTime) * 1000 : g_get_monotonic_time();
    int doubleTime = 400, doubleDistance = 5;
    if (GtkSettings* settings = widget ? gtk_widget_get_settings(widget) : nullptr) {
        g_object_get(settings, "gtk-double-click-time", &doubleTime, "gtk-double-click-distance", &doubleDistance, nullptr);
    }
    // At 400 ms, stamps 1000 and 1300 differ by 300000 µs and pair up; a stamp below the last one
    // starts a new count.
    const bool isDouble = lastTime_ != 0 && fromEvent == lastFromEvent_ && now >= lastTime_ &&
                          now - lastTime_ <= static_cast<std::int64_t>(doubleTime) * 1000 &&
                          std::abs(x - lastX_) <= doubleDistance && std::abs(y - lastY_) <= doubleDistance;
    lastTime_ = isDouble ? 0 : now;  // a third press starts a new count
    lastFromEvent_ = fromEvent;
    lastX_ = x;
    lastY_ = y;
    return isDouble;
}

} // namespace vantora

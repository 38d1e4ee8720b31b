#pragma once
// Counts presses into double clicks as the desktop does: a press within the double-click time
// and distance (the GTK settings of the widget's display) of the press before is the second of a
// double click, and the press after that starts a new count. Presses are timed by their events'
// own time stamps when the controller that saw them has one, so a busy main loop that handles two
// quick clicks late does not pull them apart.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkEventController GtkEventController;

namespace vantora {

class DoubleClickCounter {
public:
    // Whether a press now at (x, y), in `widget`'s coordinates, is the second of a double click.
    // `controller`, when given, is the one handling the press: its current event's time is used.
    bool press(GtkWidget* widget, double x, double y, GtkEventController* controller = nullptr);
    // The same with the press's event time in ms (0: unknown, the press is timed now).
    bool press(GtkWidget* widget, double x, double y, std::uint32_t eventTime);

private:
    std::int64_t lastTime_ = 0;  // µs of the last press that may start a double click
    bool lastFromEvent_ = false; // whether lastTime_ is an event time stamp (else the monotonic clock)
    double lastX_ = -1e9, lastY_ = -1e9;
};

} // namespace vantora

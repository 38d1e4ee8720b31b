#pragma once
// Counts presses into double clicks as the desktop does: a press within the double-click time
// and distance (the GTK settings of the widget's display) of the press before is the second of a
// double click, and the press after that starts a new count.

#include <cstdint>

typedef struct _GtkWidget GtkWidget;

namespace vantora {

class DoubleClickCounter {
public:
    // Whether a press now at (x, y), in `widget`'s coordinates, is the second of a double click.
    bool press(GtkWidget* widget, double x, double y);

private:
    std::int64_t lastTime_ = 0;  // monotonic µs of the last press that may start a double click
    double lastX_ = -1e9, lastY_ = -1e9;
};

} // namespace vantora

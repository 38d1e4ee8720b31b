#pragma once
// A frame's moving and running value over a short time on a widget's frame clock. Without a
// mapped widget the value jumps to its end at once.

#include <gtkmm/widget.h>

#include <functional>

namespace vantora {

class CardAnimation {
public:
    ~CardAnimation() { cancel(); }
    void start(Gtk::Widget& widget, double seconds, std::function<void(double progress)> step,
               std::function<void()> done = {});
    void cancel();
    bool running() const { return tickId_ != 0; }

private:
    static gboolean tick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);
    GtkWidget* widget_ = nullptr;
    unsigned tickId_ = 0;
    gint64 startTime_ = -1;
    double seconds_ = 0;
    std::function<void(double)> step_;
    std::function<void()> done_;
};

} // namespace vantora

#include "platform/ui/WidgetRelease.hpp"

#include <utility>

namespace vantora {

WidgetRelease::~WidgetRelease() { destroyed_.disconnect(); }

void WidgetRelease::connect(Gtk::Widget& widget, std::function<void()> step) {
    step_ = std::move(step);
    destroyed_ = widget.signal_destroy().connect([this] { fire(); });
}

void WidgetRelease::run() {
    destroyed_.disconnect();
    fire();
}

void WidgetRelease::fire() {
    if (done_) return;
    done_ = true;
    // Moved out before it runs: nothing the step does can reach or replace it.
    std::function<void()> step = std::exchange(step_, nullptr);
    if (step) step();
}

} // namespace vantora

#include "platform/ui/ScaledChildHost.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cmath>

namespace vantora {

ScaledChildHost::ScaledChildHost() {
    set_overflow(Gtk::Overflow::HIDDEN);
    // A managed host is disposed by its parent before its C++ object goes; the child must be
    // unparented while the host's widget still exists.
    signal_destroy().connect([this] { releaseChild(); });
}

ScaledChildHost::~ScaledChildHost() { releaseChild(); }

void ScaledChildHost::releaseChild() {
    if (child_ && gobj()) gtk_widget_unparent(child_);
    child_ = nullptr;
}

void ScaledChildHost::setChild(Gtk::Widget* child) { setChild(child ? child->gobj() : nullptr); }

void ScaledChildHost::setChild(GtkWidget* child) {
    if (child_ == child) return;
    if (child_) gtk_widget_unparent(child_);
    child_ = child;
    if (child_) gtk_widget_set_parent(child_, GTK_WIDGET(gobj()));
    queue_resize();
}

void ScaledChildHost::setLogicalSize(int width, int height) {
    width = std::max(width, 1);
    height = std::max(height, 1);
    if (width == logicalWidth_ && height == logicalHeight_) return;
    logicalWidth_ = width;
    logicalHeight_ = height;
    queue_resize();
}

void ScaledChildHost::setScale(double scaleX, double scaleY) {
    if (!std::isfinite(scaleX) || !std::isfinite(scaleY) || scaleX <= 0 || scaleY <= 0) return;
    if (scaleX == scaleX_ && scaleY == scaleY_) return;
    scaleX_ = scaleX;
    scaleY_ = scaleY;
    queue_resize();
}

Gtk::SizeRequestMode ScaledChildHost::get_request_mode_vfunc() const { return Gtk::SizeRequestMode::CONSTANT_SIZE; }

void ScaledChildHost::measure_vfunc(Gtk::Orientation orientation, int, int& minimum, int& natural,
                                    int& minimumBaseline, int& naturalBaseline) const {
    const double size = orientation == Gtk::Orientation::HORIZONTAL ? logicalWidth_ * scaleX_ : logicalHeight_ * scaleY_;
    minimum = 0;
    natural = static_cast<int>(std::ceil(size));
    minimumBaseline = naturalBaseline = -1;
    if (child_) {
        // The child's own request is measured (GTK requires it) but never shrinks the page.
        int childMin = 0, childNat = 0;
        gtk_widget_measure(child_, static_cast<GtkOrientation>(orientation), -1, &childMin, &childNat, nullptr, nullptr);
    }
}

void ScaledChildHost::size_allocate_vfunc(int, int, int) {
    if (!child_) return;
    GskTransform* transform = gsk_transform_scale(nullptr, static_cast<float>(scaleX_), static_cast<float>(scaleY_));
    gtk_widget_allocate(child_, logicalWidth_, logicalHeight_, -1, transform);  // takes the transform
}

} // namespace vantora

#pragma once
// A resize grip: "corner" inside the bottom-right corner, "bottom" below the bottom edge. Press,
// drag and release become resizeStart (with the mode), resizeMove and resizeEnd.

#include "frames/FrameCardIntent.hpp"

#include <gtkmm/widget.h>

#include <functional>
#include <string>

namespace vantora {

class ResizeGripView : public Gtk::Widget {
public:
    explicit ResizeGripView(std::string mode);
    const std::string& mode() const { return mode_; }
    std::function<void(const FrameCardIntent&)> onIntent;
    bool hovering() const { return hovering_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::string mode_;
    bool hovering_ = false;
    double startX_ = 0, startY_ = 0;
};

} // namespace vantora

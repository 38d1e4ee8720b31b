#pragma once
// A resize grip: "corner" inside the bottom-right corner, "bottom" below the bottom edge. It is a
// grip of its card (FrameCardView::gripOf): the canvas's pointer routing takes a press on it and
// runs the resize to its release. The view shows the mode's cursor and its hover.

#include <gtkmm/widget.h>

#include <string>

namespace vantora {

class ResizeGripView : public Gtk::Widget {
public:
    explicit ResizeGripView(std::string mode);
    const std::string& mode() const { return mode_; }
    bool hovering() const { return hovering_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::string mode_;
    bool hovering_ = false;
};

} // namespace vantora

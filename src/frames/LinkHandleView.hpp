#pragma once
// A link handle on the middle of one side of the card: press, drag and release become
// linkDragStart (with the side), linkDragMove and linkDragEnd, each with the client point.

#include "frames/FrameCardIntent.hpp"

#include <gtkmm/widget.h>

#include <functional>
#include <string>

namespace vantora {

class LinkHandleView : public Gtk::Widget {
public:
    explicit LinkHandleView(std::string side);
    const std::string& side() const { return side_; }
    std::function<void(const FrameCardIntent&)> onIntent;
    bool hovering() const { return hovering_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::string side_;
    bool hovering_ = false;
    double startX_ = 0, startY_ = 0;
};

} // namespace vantora

#pragma once
// The dragging surface of the header and of image pages: while drag is enabled, press selects
// and starts a drag, motion continues it, release ends it, with an open-hand cursor; otherwise
// presses go on to the card.

#include "frames/FrameCardIntent.hpp"
#include "platform/Geometry.hpp"
#include "platform/ui/DoubleClickCounter.hpp"

#include <gtkmm/widget.h>

#include <functional>

namespace vantora {

class DragCapableView : public Gtk::Widget {
public:
    DragCapableView();
    ~DragCapableView() override;

    bool dragEnabled() const { return dragEnabled_; }
    void setDragEnabled(bool enabled);
    std::function<void(const FrameCardIntent&)> onIntent;
    std::function<void(const FrameCardIntent&)> onSelect;
    // A second press within the double-click time: answers true when it took the press (the
    // title starts editing), so no drag starts.
    std::function<bool(double x, double y)> onDoublePress;

    // One optional content child placed at a fixed rectangle (the title in the header).
    void setContent(Gtk::Widget* child, const Rect& rect);
    void setContentRect(const Rect& rect);
    // The header's look: bg3 with rounded top corners and a hairline along the bottom.
    void setHeaderLook(bool header) { headerLook_ = header; }

protected:
    void measure_vfunc(Gtk::Orientation, int, int& minimum, int& natural, int& minimumBaseline,
                       int& naturalBaseline) const override;
    void size_allocate_vfunc(int width, int height, int baseline) override;
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    bool dragEnabled_ = true;
    bool headerLook_ = false;
    bool dragging_ = false;
    double startX_ = 0, startY_ = 0;
    DoubleClickCounter clicks_;
    Rect contentRect_;
};

} // namespace vantora

#pragma once
// The dragging surface of the header and of image pages. While drag is enabled it is a grip of
// its card (FrameCardView::gripOf), shown with an open-hand cursor: the canvas's pointer routing
// takes a press on it and runs the move from press to release (canvas/frames/FrameDragInteraction),
// handing the press here first (press()). Otherwise presses reach the view itself and go on to
// the card, which selects; a second press the view takes (the title's) stops there.

#include "platform/Geometry.hpp"
#include "platform/ui/DoubleClickCounter.hpp"

#include <gtkmm/widget.h>

#include <cstdint>
#include <functional>

namespace vantora {

class DragCapableView : public Gtk::Widget {
public:
    DragCapableView();
    ~DragCapableView() override;

    bool dragEnabled() const { return dragEnabled_; }
    void setDragEnabled(bool enabled);
    // A second press within the double-click time: answers true when it took the press (the
    // title starts editing), so no drag starts.
    std::function<bool(double x, double y)> onDoublePress;
    // A press at (x, y) of the view, timed by its event (`eventTime` in ms; 0: now): true when
    // the view took it itself (a second press onDoublePress took).
    bool press(double x, double y, std::uint32_t eventTime);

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
    DoubleClickCounter clicks_;
    Rect contentRect_;
};

} // namespace vantora

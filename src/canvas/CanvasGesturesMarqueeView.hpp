#pragma once
// The marquee rectangle drawn while a rubber-band selection runs: filled with the accent colour
// at alpha 0.12 and stroked with it 1 point wide, above the cards. Never hit by the mouse; only
// the rectangle's area is redrawn when it changes.

#include "platform/Geometry.hpp"

#include <gtkmm/widget.h>

#include <optional>

namespace vantora {

class CanvasGesturesMarqueeView : public Gtk::Widget {
public:
    CanvasGesturesMarqueeView();
    ~CanvasGesturesMarqueeView() override;

    // The rectangle in canvas points; none removes it.
    void setRect(std::optional<Rect> rect);
    const std::optional<Rect>& rect() const { return rect_; }

protected:
    void snapshot_vfunc(const Glib::RefPtr<Gtk::Snapshot>& snapshot) override;

private:
    std::optional<Rect> rect_;
};

} // namespace vantora

#pragma once
// What a card's page area needs of the comment pin overlay that lies over it (the comments
// library draws it): the pins and the page's scroll offset. The frame manager makes one per card
// through its factory and hands it the pins and scroll reports; a click on a pin comes back
// through `onClickPin`. The overlay takes only the points of its pins: elsewhere the page below
// gets the pointer. Main thread only.

#include "model/PinModel.hpp"

#include <gtkmm/widget.h>

#include <functional>
#include <string>
#include <vector>

namespace vantora {

class FramePinOverlay : public Gtk::Widget {
public:
    // Replaces the pins (dots are kept per pin id) and lays them out again.
    virtual void setPins(const std::vector<PinModel>& pins) = 0;
    // The page's scroll offset in page pixels; unchanged values do nothing.
    virtual void setScroll(double x, double y) = 0;

    std::function<void(const std::string& annotationId)> onClickPin;
};

} // namespace vantora

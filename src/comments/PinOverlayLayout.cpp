/*
 * Plain arithmetic from a pin's percentages and the page's scroll to overlay rectangles, with no
 * state kept between calls.
 */
#include "comments/PinOverlayLayout.hpp"

namespace vantora::PinOverlayLayout {

Point center(const PinModel& pin, double width, double height, double scrollX, double scrollY) {
    // At width 800, xPct 25 and a scroll of 130 against the pin's 100, x is 200 - 30 = 170.
    return {width * pin.xPct / 100 - (scrollX - pin.scrollX), height * pin.yPct / 100 - (scrollY - pin.scrollY)};
}

std::optional<Placement> place(const PinModel& pin, double width, double height, double scrollX, double scrollY) {
    // Written as a negated test so that NaN is refused along with zero.
    if (!(width > 0) || !(height > 0)) return std::nullopt;
    const Point c = center(pin, width, height, scrollX, scrollY);
    Placement placement{{c.x - dotSize / 2, c.y - dotSize / 2, dotSize, dotSize}, std::nullopt};
    if (pin.hasArea()) {
        const double w = width * pin.area->width / 100;
        const double h = height * pin.area->height / 100;
        placement.outline = Rect{c.x + outlineInset, c.y + outlineInset, w - 2 * outlineInset, h - 2 * outlineInset};
    }
    return placement;
}

} // namespace vantora::PinOverlayLayout

#pragma once
// Where the pin overlay draws each pin: the dot (22 × 22, centred on the pin's point) and, for
// an area comment, its outline, in the overlay's top-down points. The point follows the page's
// scroll since the comment was made; the page's pixels are taken as the overlay's points, and
// nothing is clamped (the card clips). No GTK.

#include "model/PinModel.hpp"
#include "platform/Geometry.hpp"

#include <optional>
#include <vector>

namespace vantora::PinOverlayLayout {

inline constexpr double dotSize = 22;
inline constexpr double outlineInset = 0.75;
inline constexpr double outlineCornerRadius = 3;

struct Placement {
    Rect dot;
    std::optional<Rect> outline;  // the area, inset by 0.75
    friend bool operator==(const Placement&, const Placement&) = default;
};

// The pin's centre: w × xPct / 100 − (scrollX − initial scrollX), likewise for y.
Point center(const PinModel& pin, double width, double height, double scrollX, double scrollY);
// Nothing when the overlay has no positive size.
std::optional<Placement> place(const PinModel& pin, double width, double height, double scrollX, double scrollY);

} // namespace vantora::PinOverlayLayout

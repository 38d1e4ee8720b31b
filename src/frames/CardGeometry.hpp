#pragma once
// Where a frame's card stands: the card is 2 units wider than the page (a 1-unit border on each
// side) and 35 taller (a 34-unit header above the page, a 1-unit border below). Snapping, link
// anchors and obstacles, section membership and the placement of image batches use the card
// rectangle; the arrangement commands use the record's own (x, y, w, h). Header-only, no GTK.

#include "platform/Geometry.hpp"

#include <algorithm>

namespace vantora::CardGeometry {

inline constexpr double borderWidth = 1;
inline constexpr double headerHeight = 34;
inline constexpr double extraWidth = 2;   // left and right border
inline constexpr double extraHeight = 35; // header and bottom border

// The card size of a page size: (w + 2, h + 35).
constexpr Size cardSize(double width, double height) { return {width + extraWidth, height + extraHeight}; }

// The card rectangle of a frame at (x, y) with page size (w, h): (x, y, w + 2, h + 35).
constexpr Rect cardRect(double x, double y, double width, double height) {
    return {x, y, width + extraWidth, height + extraHeight};
}

// The card's frame on screen: the card rectangle mapped through the viewport (scale s, pan p),
// (p.x + s·x, p.y + s·y, s·(w + 2), s·(h + 35)), top-left origin.
constexpr Rect screenRect(double x, double y, double width, double height, double scale, double panX, double panY) {
    return {panX + scale * x, panY + scale * y, scale * (width + extraWidth), scale * (height + extraHeight)};
}

// The world rectangle that the page area covers on screen at `scale`: the header and borders
// keep their size in points, so the page area shrinks in world units as the scale falls.
// (x + 1/s, y + 34/s, w + 2 − 2/s, h + 35 − 35/s) with s = max(scale, 0.0001); a scale that is
// not a number counts as 0.0001 as well.
constexpr Rect bodyRect(double x, double y, double width, double height, double scale) {
    const double s = scale > 0.0001 ? scale : 0.0001;
    return {x + borderWidth / s, y + headerHeight / s, width + extraWidth - extraWidth / s,
            height + extraHeight - extraHeight / s};
}

// The page area inside a card shown at on-screen size (W, H): at (1, 34), never negative.
constexpr Rect pageArea(double cardWidth, double cardHeight) {
    return {borderWidth, headerHeight, std::max(0.0, cardWidth - extraWidth), std::max(0.0, cardHeight - extraHeight)};
}

// The factors that stretch a page laid out at its logical size (w × h) over the page area,
// independently in x and y; 0 for an empty page size.
constexpr Size pageScale(const Rect& area, double width, double height) {
    return {width > 0 ? area.width / width : 0, height > 0 ? area.height / height : 0};
}

} // namespace vantora::CardGeometry

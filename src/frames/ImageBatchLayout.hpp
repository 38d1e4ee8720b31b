#pragma once
// Placement of a batch of new image frames: a compact block of rows around a point, no wider
// than the visible canvas allows, moved clear of the frames already there. Works on card
// rectangles (w + 2, h + 35). Pure; no GTK here.

#include "model/FrameModel.hpp"
#include "platform/Geometry.hpp"

#include <span>
#include <vector>

namespace vantora::ImageBatchLayout {

// Gap between cells, clearance around existing cards, and the allowance in the column count.
inline constexpr double spacing = 48;

// One origin (top-left of the card, stored as the record's x and y) per new frame, in order.
// Only `w` and `h` of the new frames are read; `x`, `y`, `w`, `h` of the frames to avoid. An
// empty batch gives an empty result; the column count never falls below 1 (an available width
// that is not a number counts as room for one column).
std::vector<Point> positions(std::span<const FrameModel> frames, Point centeredAt, double availableWidth,
                             std::span<const FrameModel> avoiding);

} // namespace vantora::ImageBatchLayout

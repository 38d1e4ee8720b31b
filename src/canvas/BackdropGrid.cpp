/*
 * Turns a viewport into the tile size, offset and layer rectangle of the repeating dot. The result
 * starts hidden and is shown only once every input has passed its checks.
 */
#include "canvas/BackdropGrid.hpp"

#include <cmath>

namespace vantora {

BackdropGrid BackdropGrid::compute(double scale, double panX, double panY, double width, double height, double backing) {
    BackdropGrid grid;
    grid.backing = std::isfinite(backing) && backing > 0 ? backing : fallbackBacking;
    const double spacing = scale * worldSpacing;
    if (!(spacing >= minimumSpacing) || !(width > 0) || !(height > 0) || !std::isfinite(spacing)) return grid;
    // Half away from zero, at least one pixel; checked before it becomes an integer.
    const double rounded = std::max(1.0, std::round(spacing * grid.backing));
    if (!std::isfinite(rounded) || rounded > maximumTilePixels) return grid;
    if (!std::isfinite(panX) || !std::isfinite(panY)) return grid;
    grid.pixels = static_cast<int>(rounded);
    grid.step = grid.pixels / grid.backing;
    auto offset = [&](double pan) {
        // fmod keeps the sign of the pan, so negatives are lifted by one step: with step 9, a pan
        // of -5 gives 4.
        double value = std::fmod(pan, grid.step);
        if (value < 0) value += grid.step;
        return value < grid.step ? value : 0.0;  // -tiny + step can round up to step
    };
    grid.offsetX = offset(panX);
    grid.offsetY = offset(panY);
    // The dot is at the tile's centre, so starting 1.5 steps back puts dots at the offset plus
    // whole steps.
    grid.layerFrame = {grid.offsetX - 1.5 * grid.step, grid.offsetY - 1.5 * grid.step, width + 3 * grid.step,
                       height + 3 * grid.step};
    grid.hidden = false;
    return grid;
}

} // namespace vantora

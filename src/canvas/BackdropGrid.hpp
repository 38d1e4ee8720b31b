#pragma once
// The arithmetic of the canvas's dot grid: where the repeating one-dot tile goes for a
// viewport, a view size and a display scale. No GTK.
//
// Dots sit 28 world units apart, on whole multiples of 28 (one at the world origin). The
// on-screen step is snapped to whole device pixels; below 4 points the grid is hidden. The
// tile layer overhangs the view by one and a half steps on every side, so panning only moves
// it by less than a step.

#include "platform/Geometry.hpp"

namespace vantora {

struct BackdropGrid {
    static constexpr double worldSpacing = 28;
    static constexpr double minimumSpacing = 4;   // screen points
    static constexpr double dotDiameter = 2;      // screen points
    static constexpr double fallbackBacking = 2;  // without a window
    // A tile wider than this many device pixels is not drawn (a grid this coarse shows at
    // most a dot or two, and a project file may hold any scale).
    static constexpr int maximumTilePixels = 2048;

    bool hidden = true;
    int pixels = 0;        // tile size in device pixels
    double backing = 1;    // device pixels per point
    double step = 0;       // tile size in points: pixels / backing
    double offsetX = 0;    // in [0, step)
    double offsetY = 0;
    Rect layerFrame;       // where the tile layer is drawn, in view points

    // The grid for a viewport (scale, pan) in a view of the given size.
    static BackdropGrid compute(double scale, double panX, double panY, double width, double height, double backing);
};

} // namespace vantora

#pragma once
// The canvas's zoom and pan: a world point p shows at pan + scale × p in the canvas view
// (origin at its top-left).

#include <cstddef>

#include "model/JSONExtras.hpp"
#include "model/JSONValueFwd.hpp"

namespace vantora {

struct ViewportModel {
    double scale = 1;
    double panX = 80;
    double panY = 80;
    JSONExtras extras;

    static constexpr double minimumScale = 0.05;
    static constexpr double maximumScale = 5;

    // Scale 1, pan (80, 80), no extras: every new or unreadable viewport.
    static ViewportModel identity() { return {}; }

    // Always yields a viewport: a value that is not an object gives the identity; a missing or
    // mistyped field takes its default. The scale is not clamped; but a scale that is not a
    // positive finite number, or a pan that is not finite, reads as absent, because either
    // would poison every later zoom and save.
    static ViewportModel fromJSON(const JSONValue& value);
    JSONValue jsonValue() const;

    // The scale limited to [0.05, 5]; a value that is not a number gives 5.
    static double clampScale(double scale);

    ViewportModel panned(double byX, double byY) const;
    ViewportModel withPan(double x, double y) const;
    // Zoomed by `multiplier` (scale clamped) around a point of the canvas view, keeping the
    // world point under it in place; unchanged when the clamped scale equals the current one.
    ViewportModel zoomed(double multiplier, double aroundX, double aroundY) const;

    friend bool operator==(const ViewportModel&, const ViewportModel&) = default;
    std::size_t hash() const;
};

} // namespace vantora

template <>
struct std::hash<vantora::ViewportModel> {
    std::size_t operator()(const vantora::ViewportModel& viewport) const noexcept { return viewport.hash(); }
};

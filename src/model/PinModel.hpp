#pragma once
// One comment pin of a frame's page, as the canvas hands it to the frame views and the pin
// overlay draws it. No GTK.

#include "platform/Geometry.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace vantora {

struct PinModel {
    std::string annotationId;
    std::int64_t number = 0;
    std::string color;
    double xPct = 0;          // position (an area's top-left corner) in percent of the page area
    double yPct = 0;
    double scrollX = 0;       // the page's scroll when the comment was made (page pixels)
    double scrollY = 0;
    std::optional<Size> area; // the commented region's size in percent of the page area
    bool resolved = false;

    // Both sides of the area above 0.
    bool hasArea() const { return area && area->width > 0 && area->height > 0; }
    friend bool operator==(const PinModel&, const PinModel&) = default;
};

} // namespace vantora

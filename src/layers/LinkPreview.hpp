#pragma once
// The rubber band of a link being dragged, as the link layer draws it. No GTK.

#include "model/LinkSide.hpp"
#include "platform/Geometry.hpp"

#include <optional>

namespace vantora {

// Points in world units.
struct LinkPreview {
    Point from;
    LinkSide fromSide = LinkSide::right;
    Point to;
    std::optional<LinkSide> toSide;
    bool isOverTarget = false;
    friend bool operator==(const LinkPreview&, const LinkPreview&) = default;
};

} // namespace vantora

#pragma once
// A section as the section layer draws it: a value the canvas projects from the store (see
// CanvasProjection::projectSections). No GTK.

#include "platform/Geometry.hpp"

#include <optional>
#include <string>

namespace vantora {

struct NativeSection {
    std::string id;
    std::string name;
    Rect worldRect;
    bool selected = false;
    std::optional<std::string> referenceLabel;
    bool hasTask = false;
    friend bool operator==(const NativeSection&, const NativeSection&) = default;
};

} // namespace vantora

#pragma once
// The page sizes frames are made at, in one place: the frame toolbar's size presets, the
// default page of added frames and of the project map, the review window's sample frames and
// the Add Frame sheet's "Desktop" preset.

#include "platform/Geometry.hpp"

#include <string_view>

namespace vantora::PagePresets {

inline constexpr Size desktop{1280, 800};
inline constexpr Size mobile{390, 844};

// The page size a toolbar preset names: "mobile" is the phone page, any other name the desktop
// page.
constexpr Size named(std::string_view name) { return name == "mobile" ? mobile : desktop; }

} // namespace vantora::PagePresets

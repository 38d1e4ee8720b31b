#pragma once

#include <cairo.h>

#include <optional>
#include <string>

namespace vantora {

// The PNG file of a cairo image surface, or nothing when cairo cannot encode it.
std::optional<std::string> encodePNG(cairo_surface_t* surface);

} // namespace vantora

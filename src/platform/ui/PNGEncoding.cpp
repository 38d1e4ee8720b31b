/*
 * Gathers cairo's PNG stream in a string in memory.
 */
#include "platform/ui/PNGEncoding.hpp"

namespace vantora {

std::optional<std::string> encodePNG(cairo_surface_t* surface) {
    std::string png;
    const cairo_status_t status = cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            // The image may arrive in several pieces, so each is appended.
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    // A failed write can leave part of an image behind, which is not returned.
    if (status != CAIRO_STATUS_SUCCESS || png.empty()) return std::nullopt;
    return png;
}

} // namespace vantora

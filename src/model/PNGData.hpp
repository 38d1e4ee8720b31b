#pragma once
// Whether a PNG's picture data is all there: decoders hand back a picture of the size the header
// claims even when the data ends early (the missing rows left blank), so a picture that claims
// 16000 × 2000 pixels while holding data for 100 × 100 decodes "successfully".

#include <cstdint>
#include <string_view>

namespace vantora {

// True when `bytes` is one PNG whose header gives `width` × `height` and whose picture data
// decodes completely: every row of every interlace pass present, every chunk's checksum right,
// the end chunk reached. Reads a row at a time, so memory stays one row whatever the size.
bool pngDataIsWhole(std::string_view bytes, std::uint32_t width, std::uint32_t height);

} // namespace vantora

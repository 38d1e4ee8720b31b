#pragma once
// What a press on a card grips: its header (or an image page) moves the selected frames, a
// resize grip resizes the card's frame. The canvas asks the card's views which grip lies under
// the pointer (FrameCardView::gripOf) and runs the gesture itself. A plain value; no GTK.

#include <cstdint>
#include <string>

namespace vantora {

struct CardGrip {
    enum class Kind : std::uint8_t { move, resize };
    std::string frameID;
    Kind kind = Kind::move;
    std::string resizeMode;  // a resize grip's: "corner" or "bottom"

    friend bool operator==(const CardGrip&, const CardGrip&) = default;
};

} // namespace vantora

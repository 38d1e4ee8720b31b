#pragma once
// What a press on a card grips: its header (or an image page) moves the selected frames, a
// resize grip resizes the card's frame, a link handle drags a new link out of the card's side. The canvas asks the card's views which grip lies under
// the pointer (FrameCardView::gripOf) and runs the gesture itself. A plain value; no GTK.

#include <cstdint>
#include <string>

namespace vantora {

struct CardGrip {
    enum class Kind : std::uint8_t { move, resize, link };
    std::string frameID;
    Kind kind = Kind::move;
    std::string resizeMode;  // a resize grip's: "corner" or "bottom"
    std::string side;        // a link handle's: "left", "right", "top" or "bottom"

    friend bool operator==(const CardGrip&, const CardGrip&) = default;
};

} // namespace vantora

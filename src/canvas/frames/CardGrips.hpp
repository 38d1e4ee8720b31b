#pragma once

#include "frames/CardGrip.hpp"
#include "platform/Geometry.hpp"

#include <cstdint>
#include <optional>

namespace vantora {

// Where the cards' grips are (a card's header, its image page while it drags, its resize grips)
// and a press on one handed to its card, which the canvas answers from the views under the
// pointer and its selection.
class CardGrips {
public:
    // The grip under a canvas point, if any.
    virtual std::optional<CardGrip> gripAt(Point canvas) const = 0;
    // Hands a press on the grip under a canvas point to its card (timed by its event, ms): a
    // move grip's card is selected (once per press) and takes the focus. Nothing when there is
    // no grip there or the card took the press itself (a second press on the title edits it).
    virtual std::optional<CardGrip> pressGrip(Point canvas, std::uint32_t eventTime) = 0;

protected:
    ~CardGrips() = default;
};

} // namespace vantora

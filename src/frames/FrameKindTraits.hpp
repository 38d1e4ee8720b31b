#pragma once
// What differs from one kind of frame to another, in one table: how the card's content is
// loaded, which toolbar it shows, what it does with a picture and how the sidebar lists it.
// Callers ask here (or the model's frameKind/showsPicture) instead of recognising a kind
// themselves. Plain values; no GTK.

#include <cstdint>
#include <string_view>

#include "model/FrameKind.hpp"

namespace vantora {

struct FrameModel;

// How a card's content gets in.
enum class FrameLoader : std::uint8_t {
    webPage, // a web view with the page bridge loads the stored address
    picture, // nothing loads the address: the canvas hands the card the record's picture
};

// Which controls the card's toolbar offers.
enum class FrameToolbar : std::uint8_t {
    page,    // back, snapshot, desktop and mobile widths, size
    picture, // capture settings, refresh, live preview, screen flow, size (restore once frozen)
};

// What the card does with a picture.
enum class FramePicture : std::uint8_t {
    none,          // the page draws itself
    storedDataURL, // the record's data address ("imgUrl"), decoded and shown on an image page,
                   // loaded again whenever the record's picture changes
};

struct FrameKindTraits {
    FrameKind kind;
    FrameLoader loader;
    FrameToolbar toolbar;
    FramePicture picture;
    std::string_view sidebarSymbol; // the symbol of the frame's row in the frames sidebar
    std::string_view sidebarText;   // the row's kind, as read out

    static const FrameKindTraits& of(FrameKind kind);
    static const FrameKindTraits& of(const FrameModel& frame);
};

} // namespace vantora

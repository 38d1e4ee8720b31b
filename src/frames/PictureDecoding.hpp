#pragma once
// Decoding a picture card's picture at the level of detail the screen needs: the picture's own
// size divided by 1, 2, 4 or 8 (JPEG decodes those scales directly, at a fraction of the cost of
// the full picture), the smallest that still covers the pixels it is drawn at. A card shown
// small holds a small texture (a 2000 × 1500 photo shown 140 pixels wide: 250 × 188, 0.2 MiB in
// place of 12 MiB) and its first paint uploads little; zooming in asks for more (see
// FramePictureView::onDetailNeeded). A picture whose EXIF orientation turns it is decoded upright:
// its size, its levels and its texture are those of the picture as shown.

#include "platform/Geometry.hpp"

#include <string_view>

typedef struct _GdkTexture GdkTexture;

namespace vantora::PictureDecoding {

// Levels are never smaller than this on their long side (a little zoom then needs no new decode).
inline constexpr int smallestLevel = 240;

// The divisor (1, 2, 4 or 8) for a picture of `natural` size drawn at `needed` device pixels.
// An empty need means the full picture.
int levelDivisor(Size natural, Size needed);
// The size of that level.
Size levelSize(Size natural, Size needed);

// The device pixels a picture of `natural` size covers when fitted (contained, centred) in a
// page of `logical` CSS pixels drawn `pageOnScreen` device pixels large.
Size fittedPixels(Size natural, Size logical, Size pageOnScreen);

struct Decoded {
    GdkTexture* texture = nullptr;  // owned reference; nothing when the picture is unreadable
    Size natural;                   // the picture's own size, as shown (turned upright)
};

// The picture of a base64 data address, decoded for a page of `logical` size shown
// `pageOnScreen` device pixels large (empty: full size). Any thread.
Decoded decodeDataURL(std::string_view dataURL, Size logical, Size pageOnScreen);

} // namespace vantora::PictureDecoding

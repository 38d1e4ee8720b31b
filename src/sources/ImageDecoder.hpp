#pragma once
// Decoding of untrusted picture bytes through gdk-pixbuf. The picture's size is checked from its
// header before any pixel is decoded (a small file may claim gigapixels), files holding several
// images are refused, the decoder is asked for the wanted size up front (JPEG then decodes at a
// reduced DCT scale) and the EXIF orientation is applied to the result.

#include "model/ImageHeader.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

struct PixbufUnref {
    void operator()(GdkPixbuf* pixbuf) const { g_object_unref(pixbuf); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, PixbufUnref>;

struct PixelSize {
    int width = 0;
    int height = 0;
    friend bool operator==(const PixelSize&, const PixelSize&) = default;
};

class ImageDecoder {
public:
    // The largest picture decoded at all, in stored pixels (a 400 MB RGBA buffer).
    static constexpr std::int64_t defaultMaxPixelCount = 100'000'000;

    enum class Failure {
        unreadable,      // no decoder knows the bytes, or they are damaged or cut short
        severalImages,   // an animation, a multi-page file or an icon set
        tooLarge,        // the header claims more pixels than allowed; nothing was decoded
        declined,        // the caller's plan stopped before decoding
    };

    struct Outcome {
        PixbufPtr pixbuf;          // as shown: orientation applied
        PixelSize shownSize;       // the picture's full size as shown (before any scaling)
        ImageHeader header;
        // The embedded colour profile as gdk-pixbuf hands it over (base64), empty without one.
        std::string iccProfile;
        std::optional<Failure> failure;
        explicit operator bool() const { return !failure; }
    };

    // Sees the picture's full size as shown (orientation applied) before any pixel is decoded;
    // answers the size to decode at (as shown; equal to the full size for no scaling), or
    // nothing to stop with `declined`.
    using Plan = std::function<std::optional<PixelSize>(PixelSize shown)>;

    static Outcome decode(std::string_view bytes, const Plan& plan,
                          std::int64_t maxPixelCount = defaultMaxPixelCount);

    // The picture scaled to `size` with gdk-pixbuf's bilinear filter (box averaging when
    // reducing), in bands of rows on up to `threads` threads (0: by the machine and the work);
    // the same pixels as one whole-picture scale.
    static PixbufPtr scaled(GdkPixbuf* source, PixelSize size, unsigned threads = 0);

    // The picture turned from its stored orientation (EXIF 1 to 8) to the shown one.
    static PixbufPtr applyOrientation(PixbufPtr pixbuf, int orientation);
};

} // namespace vantora

#pragma once
// Keeps the pictures embedded in a project small: the picture of every image frame and the
// element screenshot of every comment. A picture past the size limits is downscaled; pictures
// are re-encoded as PNG or, for opaque frame pictures, as JPEG, and a result is only given when
// the new bytes are worth keeping. Callers that get no result keep the bytes they have.
// Stateless; any thread may call it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

class ImageOptimizer {
public:
    enum class Use {
        frameImage,         // the picture of an image frame; JPEG output allowed
        commentScreenshot,  // always PNG; a PNG or JPEG that needs no downscaling is left alone
    };

    struct Result {
        std::string data;  // the encoded bytes
        std::string mime;  // "image/png" or "image/jpeg"
        int pixelWidth = 0;
        int pixelHeight = 0;
        friend bool operator==(const Result&, const Result&) = default;
    };

    static constexpr int longestSide = 2048;
    static constexpr int tallPageWidth = 1440;
    static constexpr double tallRatio = 2.5;
    static constexpr double pixelBudget = 16'000'000;
    static constexpr double noScaleThreshold = 0.999;
    static constexpr int jpegQuality = 90;  // of 100
    static constexpr double jpegGain = 0.7;
    static constexpr int opacityProbeSide = 32;

    ImageOptimizer() = delete;

    // The downscale factor (at most 1) for a picture of this pixel size.
    static double scale(int width, int height);

    // The picture's bytes and MIME type (any case). Nothing when there is nothing to gain or the
    // bytes cannot be handled (unknown format, animation, several pages, over-large picture).
    static std::optional<Result> optimize(std::string_view data, std::string_view mime, Use use);

    // A "data:image/…;base64," URL in; the optimised data URL, or the input unchanged.
    static std::string optimize(std::string_view dataURL, Use use);
};

} // namespace vantora

#include "sources/ImageOptimizer.hpp"

#include "sources/DataURL.hpp"
#include "sources/ImageDecoder.hpp"
#include "sources/PNGWriter.hpp"
#include "platform/AsciiText.hpp"

#include <glib.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantora {
namespace {

// The rounded downscaled size: the long side max(1, round(factor × long side)), the short side
// in proportion; halves round away from zero. factor is in (0, 1], so every value fits an int.
PixelSize scaledSize(PixelSize size, double factor) {
    const int longSide = std::max(size.width, size.height);
    const double scaledLong = std::max(1.0, std::round(factor * longSide));
    const double ratio = scaledLong / longSide;
    const auto side = [&](int value) {
        const double scaled = std::max(1.0, std::round(value * ratio));
        return static_cast<int>(std::min(scaled, static_cast<double>(value)));
    };
    return {side(size.width), side(size.height)};
}

// The JPEG candidate at quality 0.9, with the colour profile when there is one (and without it
// should the encoder refuse the profile).
std::optional<std::string> encodeJPEG(GdkPixbuf* pixbuf, const std::string& iccProfile) {
    const std::string quality = std::to_string(ImageOptimizer::jpegQuality);
    for (const bool withProfile : {true, false}) {
        if (withProfile && iccProfile.empty()) continue;
        gchar* buffer = nullptr;
        gsize length = 0;
        GError* error = nullptr;
        const gboolean ok = withProfile
            ? gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", &error, "quality", quality.c_str(),
                                        "icc-profile", iccProfile.c_str(), nullptr)
            : gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &length, "jpeg", &error, "quality", quality.c_str(), nullptr);
        g_clear_error(&error);
        std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
        if (ok && buffer) return std::string(buffer, length);
    }
    return std::nullopt;
}

// The PNG candidate, compressed in parallel; it may stop as soon as the compressed bytes so far
// settle the outcome (`enough`). The colour profile goes into an iCCP chunk.
std::optional<PNGWriter::Encoding> encodePNG(GdkPixbuf* pixbuf, const std::string& iccProfile,
                                             const PNGWriter::Enough& enough) {
    if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) return std::nullopt;
    const PNGWriter::Pixels pixels{gdk_pixbuf_read_pixels(pixbuf), gdk_pixbuf_get_width(pixbuf),
                                   gdk_pixbuf_get_height(pixbuf), gdk_pixbuf_get_rowstride(pixbuf),
                                   gdk_pixbuf_get_n_channels(pixbuf)};
    std::string profile;
    if (!iccProfile.empty()) {
        gsize length = 0;
        std::unique_ptr<guchar, decltype(&g_free)> raw(g_base64_decode(iccProfile.c_str(), &length), &g_free);
        if (raw) profile.assign(reinterpret_cast<const char*>(raw.get()), length);
    }
    return PNGWriter::encode(pixels, enough, 0, profile);
}

// Draws the picture into 32 × 32 pixels and calls it opaque when every alpha there is 255.
bool opaqueByProbe(GdkPixbuf* pixbuf) {
    if (!gdk_pixbuf_get_has_alpha(pixbuf)) return true;
    const int side = ImageOptimizer::opacityProbeSide;
    PixbufPtr probe(gdk_pixbuf_scale_simple(pixbuf, side, side, GDK_INTERP_BILINEAR));
    if (!probe || gdk_pixbuf_get_n_channels(probe.get()) != 4) return false;
    const guchar* pixels = gdk_pixbuf_read_pixels(probe.get());
    const int stride = gdk_pixbuf_get_rowstride(probe.get());
    for (int y = 0; y < side; ++y) {
        const guchar* row = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < side; ++x) {
            if (row[x * 4 + 3] != 255) return false;
        }
    }
    return true;
}

} // namespace

double ImageOptimizer::scale(int width, int height) {
    if (width < 1 || height < 1) return 1;
    const double w = width, h = height;
    const double side = (w < h && h / std::max(w, 1.0) > tallRatio) ? tallPageWidth / w : longestSide / std::max(w, h);
    const double area = std::sqrt(pixelBudget / (w * h));
    return std::min({1.0, side, area});
}

std::optional<ImageOptimizer::Result> ImageOptimizer::optimize(std::string_view data, std::string_view mime, Use use) {
    const std::string type = AsciiText::lowercased(mime);
    if (type == "image/svg+xml" || type == "image/gif") return std::nullopt;
    const bool compressed = type == "image/png" || type == "image/jpeg" || type == "image/jpg";

    bool downscale = false;
    const auto plan = [&](PixelSize shown) -> std::optional<PixelSize> {
        const double factor = scale(shown.width, shown.height);
        downscale = factor < noScaleThreshold;
        if (use == Use::commentScreenshot && compressed && !downscale) return std::nullopt;
        return downscale ? scaledSize(shown, factor) : shown;
    };
    const ImageDecoder::Outcome decoded = ImageDecoder::decode(data, plan);
    if (!decoded) return std::nullopt;
    GdkPixbuf* thumbnail = decoded.pixbuf.get();

    const int width = gdk_pixbuf_get_width(thumbnail), height = gdk_pixbuf_get_height(thumbnail);

    // The JPEG candidate comes first: it is cheap, and its size tells how much of the PNG is
    // worth encoding.
    std::optional<std::string> jpeg;
    if (use == Use::frameImage && opaqueByProbe(thumbnail)) jpeg = encodeJPEG(thumbnail, decoded.iccProfile);
    const double jpegSize = jpeg ? static_cast<double>(jpeg->size()) : 0;
    // A compressed input is only replaced by something under this many bytes.
    const std::uint64_t input = data.size();
    const std::uint64_t keepBelow = downscale ? input : input * 9 / 10;

    // PNG bytes so far only ever grow, so the encoding may stop once they settle the outcome:
    // past jpeg / 0.7 the JPEG wins; at keepBelow or more a PNG candidate would be dropped, and
    // so would the JPEG when it is not under keepBelow either.
    const PNGWriter::Enough enough = [&](std::uint64_t pngSoFar) {
        if (jpeg && static_cast<double>(pngSoFar) * jpegGain > jpegSize) return true;
        return compressed && pngSoFar >= keepBelow && (!jpeg || jpeg->size() >= keepBelow);
    };
    auto png = encodePNG(thumbnail, decoded.iccProfile, enough);
    if (!png) return std::nullopt;

    Result result{{}, "image/png", width, height};
    const double pngSize = static_cast<double>(png->size);
    if (jpeg && (png->stopped ? pngSize * jpegGain > jpegSize : jpegSize < jpegGain * pngSize)) {
        result.data = std::move(*jpeg);
        result.mime = "image/jpeg";
    } else if (!png->stopped) {
        result.data = std::move(png->bytes);
    } else {
        return std::nullopt;  // stopped at keepBelow with no JPEG to win: the PNG would be dropped
    }

    if (compressed && result.data.size() >= keepBelow) return std::nullopt;
    return result;
}

std::string ImageOptimizer::optimize(std::string_view dataURL, Use use) {
    const auto parsed = DataURL::parseImage(dataURL);
    if (!parsed) return std::string(dataURL);
    const auto result = optimize(parsed->bytes, parsed->mime, use);
    if (!result) return std::string(dataURL);
    return DataURL::make(result->mime, result->data);
}

} // namespace vantora

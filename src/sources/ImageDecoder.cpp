#include "sources/ImageDecoder.hpp"

#include "platform/Task.hpp"

#include <algorithm>
#include <system_error>
#include <utility>
#include <vector>

namespace vantora {
namespace {

struct LoaderObject {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    ~LoaderObject() {
        if (!closed) gdk_pixbuf_loader_close(loader, nullptr);
        g_object_unref(loader);
    }
    LoaderObject() = default;
    LoaderObject(const LoaderObject&) = delete;
    LoaderObject& operator=(const LoaderObject&) = delete;
    bool closed = false;
};

struct LoadState {
    const ImageDecoder::Plan* plan = nullptr;
    std::int64_t maxPixelCount = 0;
    bool swapsAxes = false;
    ImageHeader::Format format = ImageHeader::Format::unknown;
    PixelSize storedWanted;  // the wanted size in stored orientation
    bool prepared = false;
    PixelSize shown;
    PixelSize wanted;
    std::optional<ImageDecoder::Failure> failure;
};

PixelSize turned(PixelSize size, bool swap) { return swap ? PixelSize{size.height, size.width} : size; }

// Decides from the header's size alone; nothing has been decoded yet. Answers the wanted size in
// stored orientation, or 0 × 0 with `failure` set to stop (setting the loader's size to 0 × 0
// makes every gdk-pixbuf module stop before it allocates the picture).
PixelSize decideSize(LoadState& state, int width, int height) {
    state.prepared = true;
    if (width < 1 || height < 1) {
        state.failure = ImageDecoder::Failure::unreadable;
        return {};
    }
    if (static_cast<std::int64_t>(width) * height > state.maxPixelCount) {
        state.failure = ImageDecoder::Failure::tooLarge;
        return {};
    }
    state.shown = turned({width, height}, state.swapsAxes);
    std::optional<PixelSize> wanted;
    try {
        wanted = (*state.plan)(state.shown);
    } catch (...) {
        wanted.reset();
    }
    if (!wanted || wanted->width < 1 || wanted->height < 1) {
        state.failure = ImageDecoder::Failure::declined;
        return {};
    }
    state.wanted = *wanted;
    state.storedWanted = turned(*wanted, state.swapsAxes);
    return state.storedWanted;
}

int ceilDiv(int value, int by) { return value / by + (value % by != 0); }

// What the module itself is asked to decode at. JPEG decodes at 1/2, 1/4 or 1/8 scale in the DCT
// at almost no cost, so it is asked for the smallest such size that still covers the wanted one
// (the rest is scaled in bands afterwards); WebP scales while decoding; other modules decode
// at full size, since the loader would only scale afterwards on one thread.
PixelSize moduleRequest(const LoadState& state, PixelSize full) {
    const PixelSize wanted = state.storedWanted;
    if (state.format == ImageHeader::Format::webp) return wanted;
    if (state.format == ImageHeader::Format::jpeg) {
        for (const int denominator : {8, 4, 2}) {
            const PixelSize reduced{ceilDiv(full.width, denominator), ceilDiv(full.height, denominator)};
            if (reduced.width >= wanted.width && reduced.height >= wanted.height) return reduced;
        }
    }
    return full;
}

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    auto& state = *static_cast<LoadState*>(data);
    decideSize(state, width, height);
    if (state.failure) {
        gdk_pixbuf_loader_set_size(loader, 0, 0);
        return;
    }
    const PixelSize request = moduleRequest(state, {width, height});
    if (request.width != width || request.height != height) {
        gdk_pixbuf_loader_set_size(loader, request.width, request.height);
    }
}

} // namespace

ImageDecoder::Outcome ImageDecoder::decode(std::string_view bytes, const Plan& plan, std::int64_t maxPixelCount) {
    Outcome outcome;
    outcome.header = ImageHeader::read(bytes);
    if (outcome.header.multipleImages) {
        outcome.failure = Failure::severalImages;
        return outcome;
    }
    if (bytes.empty() || outcome.header.truncated) {
        outcome.failure = Failure::unreadable;
        return outcome;
    }

    LoadState state;
    state.plan = &plan;
    state.maxPixelCount = maxPixelCount;
    state.swapsAxes = outcome.header.swapsAxes();
    state.format = outcome.header.format;

    LoaderObject object;
    g_signal_connect(object.loader, "size-prepared", G_CALLBACK(onSizePrepared), &state);
    GError* error = nullptr;
    bool ok = gdk_pixbuf_loader_write(object.loader, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(), &error);
    g_clear_error(&error);
    if (ok) {
        ok = gdk_pixbuf_loader_close(object.loader, &error);
        g_clear_error(&error);
    } else {
        gdk_pixbuf_loader_close(object.loader, nullptr);
    }
    object.closed = true;

    if (state.failure) {
        outcome.failure = state.failure;
        return outcome;
    }
    GdkPixbufAnimation* animation = gdk_pixbuf_loader_get_animation(object.loader);
    if (ok && animation && !gdk_pixbuf_animation_is_static_image(animation)) {
        outcome.failure = Failure::severalImages;
        return outcome;
    }
    GdkPixbuf* loaded = ok ? gdk_pixbuf_loader_get_pixbuf(object.loader) : nullptr;
    if (!loaded) {
        outcome.failure = Failure::unreadable;
        return outcome;
    }
    PixbufPtr pixbuf(GDK_PIXBUF(g_object_ref(loaded)));
    if (const gchar* icc = gdk_pixbuf_get_option(loaded, "icc-profile")) outcome.iccProfile = icc;

    if (!state.prepared) {
        // A module that never announced its size: judge the decoded picture instead.
        decideSize(state, gdk_pixbuf_get_width(loaded), gdk_pixbuf_get_height(loaded));
        if (state.failure) {
            outcome.failure = state.failure;
            return outcome;
        }
    }
    if (gdk_pixbuf_get_width(loaded) != state.storedWanted.width ||
        gdk_pixbuf_get_height(loaded) != state.storedWanted.height) {
        pixbuf = scaled(loaded, state.storedWanted);
    }
    if (pixbuf) pixbuf = applyOrientation(std::move(pixbuf), outcome.header.orientation);
    if (!pixbuf) {
        outcome.failure = Failure::unreadable;
        return outcome;
    }
    outcome.pixbuf = std::move(pixbuf);
    outcome.shownSize = state.shown;
    return outcome;
}

PixbufPtr ImageDecoder::scaled(GdkPixbuf* source, PixelSize size, unsigned threads) {
    if (!source || size.width < 1 || size.height < 1) return nullptr;
    PixbufPtr target(gdk_pixbuf_new(GDK_COLORSPACE_RGB, gdk_pixbuf_get_has_alpha(source), 8, size.width, size.height));
    if (!target) return nullptr;
    const double scaleX = static_cast<double>(size.width) / gdk_pixbuf_get_width(source);
    const double scaleY = static_cast<double>(size.height) / gdk_pixbuf_get_height(source);
    // Every target pixel depends only on its own position, so bands of rows can be filled on
    // their own threads and match one whole-picture scale exactly.
    if (threads == 0) threads = std::clamp(processorCount(), 1u, 8u);
    const std::int64_t work = static_cast<std::int64_t>(gdk_pixbuf_get_width(source)) * gdk_pixbuf_get_height(source);
    const int bands = static_cast<int>(std::min<std::int64_t>({threads, size.height, std::max<std::int64_t>(1, work / 1'000'000)}));
    (void)gdk_pixbuf_get_pixels(source);  // materialise shared pixel storage before other threads read it
    const auto fill = [&](int band) {
        const int first = static_cast<int>(static_cast<std::int64_t>(size.height) * band / bands);
        const int next = static_cast<int>(static_cast<std::int64_t>(size.height) * (band + 1) / bands);
        if (next > first) {
            gdk_pixbuf_scale(source, target.get(), 0, first, size.width, next - first, 0, 0, scaleX, scaleY, GDK_INTERP_BILINEAR);
        }
    };
    parallelFor(static_cast<std::size_t>(bands), static_cast<unsigned>(bands),
                [&](std::size_t band) { fill(static_cast<int>(band)); });
    return target;
}

PixbufPtr ImageDecoder::applyOrientation(PixbufPtr pixbuf, int orientation) {
    if (!pixbuf) return pixbuf;
    auto rotate = [](const PixbufPtr& p, GdkPixbufRotation r) { return PixbufPtr(gdk_pixbuf_rotate_simple(p.get(), r)); };
    auto flip = [](const PixbufPtr& p, bool horizontal) { return PixbufPtr(gdk_pixbuf_flip(p.get(), horizontal)); };
    switch (orientation) {
    case 2: return flip(pixbuf, true);
    case 3: return rotate(pixbuf, GDK_PIXBUF_ROTATE_UPSIDEDOWN);
    case 4: return flip(pixbuf, false);
    case 5: {  // transpose: a clockwise turn, then a mirror left to right
        auto turnedPixbuf = rotate(pixbuf, GDK_PIXBUF_ROTATE_CLOCKWISE);
        return turnedPixbuf ? flip(turnedPixbuf, true) : nullptr;
    }
    case 6: return rotate(pixbuf, GDK_PIXBUF_ROTATE_CLOCKWISE);
    case 7: {  // transverse: a clockwise turn, then a mirror top to bottom
        auto turnedPixbuf = rotate(pixbuf, GDK_PIXBUF_ROTATE_CLOCKWISE);
        return turnedPixbuf ? flip(turnedPixbuf, false) : nullptr;
    }
    case 8: return rotate(pixbuf, GDK_PIXBUF_ROTATE_COUNTERCLOCKWISE);
    default: return pixbuf;
    }
}

} // namespace vantora

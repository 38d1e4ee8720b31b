#include "sources/ImageDecoder.hpp"

#include <utility>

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
    bool prepared = false;
    PixelSize shown;
    PixelSize wanted;
    std::optional<ImageDecoder::Failure> failure;
};

PixelSize turned(PixelSize size, bool swap) { return swap ? PixelSize{size.height, size.width} : size; }

// Decides from the header's size alone; nothing has been decoded yet. Answers the stored size to
// decode at, or 0 × 0 to stop (every gdk-pixbuf module then stops before it allocates the picture).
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
    return turned(*wanted, state.swapsAxes);
}

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
    const PixelSize stored = decideSize(*static_cast<LoadState*>(data), width, height);
    if (stored.width != width || stored.height != height) {
        gdk_pixbuf_loader_set_size(loader, stored.width, stored.height);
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
        const int width = gdk_pixbuf_get_width(loaded), height = gdk_pixbuf_get_height(loaded);
        const PixelSize stored = decideSize(state, width, height);
        if (state.failure) {
            outcome.failure = state.failure;
            return outcome;
        }
        if (stored.width != width || stored.height != height) {
            pixbuf.reset(gdk_pixbuf_scale_simple(loaded, stored.width, stored.height, GDK_INTERP_BILINEAR));
        }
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

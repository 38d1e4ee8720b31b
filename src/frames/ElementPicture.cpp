#include "frames/ElementPicture.hpp"

#include "model/StrictBase64.hpp"
#include "platform/Task.hpp"
#include "platform/ui/PNGEncoding.hpp"

#include <cairo.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace vantora::ElementPicture {

namespace {

bool finite(const Rect& r) {
    return std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.width) && std::isfinite(r.height);
}

// The picture at `width` × `height` pixels as PNG bytes, or nothing.
std::optional<std::string> pngOf(cairo_surface_t* source, const Rect& from, int width, int height) {
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    if (cairo_surface_status(target) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(target);
        return std::nullopt;
    }
    // Only the cut is sampled (whole pixels): what lies beside the element never bleeds into the
    // picture's edges.
    const double sourceWidth = cairo_image_surface_get_width(source);
    const double sourceHeight = cairo_image_surface_get_height(source);
    const double x0 = std::clamp(std::floor(from.x + 0.5), 0.0, sourceWidth - 1);
    const double y0 = std::clamp(std::floor(from.y + 0.5), 0.0, sourceHeight - 1);
    const double cutWidth = std::clamp(std::floor(from.x + from.width + 0.5) - x0, 1.0, sourceWidth - x0);
    const double cutHeight = std::clamp(std::floor(from.y + from.height + 0.5) - y0, 1.0, sourceHeight - y0);
    cairo_surface_t* cut = cairo_surface_create_for_rectangle(source, x0, y0, cutWidth, cutHeight);
    cairo_t* cr = cairo_create(target);
    cairo_scale(cr, width / cutWidth, height / cutHeight);
    cairo_set_source_surface(cr, cut, 0, 0);
    // A box filter when scaling down; the edge pixels repeat rather than fading to transparent.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(cut);
    auto png = encodePNG(target);
    cairo_surface_destroy(target);
    return png;
}

// One capture: the snapshot and the time limit race to settle it once.
struct Capture {
    std::function<void(std::optional<std::string>)> done;
    Rect area;
    Size viewport;
    GCancellable* cancellable = g_cancellable_new();
    Clock* clock = nullptr;
    Clock::TimerID timer = 0;
    bool settled = false;
    bool snapshotCame = false;

    ~Capture() { g_object_unref(cancellable); }
    void stopTimer() {
        if (timer != 0) clock->cancel(std::exchange(timer, 0));
    }
    void settle(std::optional<std::string> picture) {
        if (settled) return;
        settled = true;
        stopTimer();
        auto callback = std::move(done);
        done = nullptr;
        if (callback) callback(std::move(picture));
    }
};

// The texture's pixels in cairo's ARGB32 layout (the same bytes as GDK's default memory format).
struct Pixels {
    std::vector<unsigned char> bytes;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
};

Pixels download(GdkTexture* texture) {
    Pixels pixels;
    pixels.width = gdk_texture_get_width(texture);
    pixels.height = gdk_texture_get_height(texture);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, pixels.width);
    if (stride <= 0 || pixels.height <= 0) return {};
    pixels.stride = static_cast<std::size_t>(stride);
    pixels.bytes.resize(pixels.stride * static_cast<std::size_t>(pixels.height));
    gdk_texture_download(texture, pixels.bytes.data(), pixels.stride);
    return pixels;
}

void snapshotTaken(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Capture>> holder(static_cast<std::shared_ptr<Capture>*>(data));
    std::shared_ptr<Capture> state = *holder;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
    if (!texture || state->settled) {
        if (texture) g_object_unref(texture);
        state->settle(std::nullopt);
        return;
    }
    // The page answered in time: the limit ends here. What is left (cutting, scaling, encoding
    // one picture of at most 480 pixels) is bounded work that always finishes, however long the
    // main loop takes to come back to it: at 300 % a page's redraws can hold the main loop
    // for a second, and the finished picture then came back just after the limit and was
    // dropped.
    state->snapshotCame = true;
    state->stopTimer();
    const auto planned = plan(state->area, state->viewport, gdk_texture_get_width(texture), gdk_texture_get_height(texture));
    if (!planned) {
        g_object_unref(texture);
        state->settle(std::nullopt);
        return;
    }
    // A texture in memory is immutable and may be read on any thread; any other kind is read here.
    auto pixels = std::make_shared<Pixels>();
    if (!GDK_IS_MEMORY_TEXTURE(texture)) {
        *pixels = download(texture);
        g_object_unref(texture);
        texture = nullptr;
    }
    auto picture = std::make_shared<std::optional<std::string>>();
    postToWorker(
        [texture, pixels, picture, plan = *planned] {
            if (texture) *pixels = download(texture);
            if (pixels->bytes.empty()) return;
            *picture = encode(pixels->bytes.data(), pixels->width, pixels->height, pixels->stride, plan);
        },
        [texture, picture, state] {
            if (texture) g_object_unref(texture);
            state->settle(std::move(*picture));
        });
}

} // namespace

std::optional<Plan> plan(const Rect& area, Size viewport, int snapshotWidth, int snapshotHeight) {
    if (!finite(area) || !std::isfinite(viewport.width) || !std::isfinite(viewport.height)) return std::nullopt;
    if (!(viewport.width > 0) || !(viewport.height > 0) || snapshotWidth <= 0 || snapshotHeight <= 0) return std::nullopt;
    const double left = std::max(0.0, area.x), top = std::max(0.0, area.y);
    const double right = std::min(viewport.width, area.x + area.width);
    const double bottom = std::min(viewport.height, area.y + area.height);
    const double width = std::min(right - left, largestWidth);
    const double height = std::min(bottom - top, largestHeight);
    if (!(width >= 1) || !(height >= 1)) return std::nullopt;
    const double scale = std::min(largestScale, longerSide / std::max(width, height));
    // The snapshot's pixels per CSS pixel (the page's zoom and the display's scale).
    const double kx = snapshotWidth / viewport.width, ky = snapshotHeight / viewport.height;
    const double x0 = std::clamp(left * kx, 0.0, static_cast<double>(snapshotWidth));
    const double y0 = std::clamp(top * ky, 0.0, static_cast<double>(snapshotHeight));
    const double x1 = std::clamp((left + width) * kx, 0.0, static_cast<double>(snapshotWidth));
    const double y1 = std::clamp((top + height) * ky, 0.0, static_cast<double>(snapshotHeight));
    if (!(x1 - x0 > 0) || !(y1 - y0 > 0)) return std::nullopt;
    Plan out;
    out.source = Rect{x0, y0, x1 - x0, y1 - y0};
    out.width = std::max(1, static_cast<int>(std::lround(width * scale)));
    out.height = std::max(1, static_cast<int>(std::lround(height * scale)));
    return out;
}

std::optional<std::string> encode(const unsigned char* pixels, int width, int height, std::size_t stride,
                                  const Plan& plan) {
    if (!pixels || width <= 0 || height <= 0 || plan.width <= 0 || plan.height <= 0) return std::nullopt;
    if (stride != static_cast<std::size_t>(cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width))) return std::nullopt;
    cairo_surface_t* source = cairo_image_surface_create_for_data(const_cast<unsigned char*>(pixels), CAIRO_FORMAT_ARGB32,
                                                                  width, height, static_cast<int>(stride));
    std::optional<std::string> address;
    // Never larger than the limit: a picture that does not fit is made smaller (a picture of at
    // most 480 pixels fits in practice).
    for (double shrink = 1;; shrink *= 0.75) {
        const int w = std::max(1, static_cast<int>(std::lround(plan.width * shrink)));
        const int h = std::max(1, static_cast<int>(std::lround(plan.height * shrink)));
        auto png = pngOf(source, plan.source, w, h);
        if (!png) break;
        std::string candidate = StrictBase64::encode(*png, "data:image/png;base64,");
        if (candidate.size() <= byteLimit) {
            address = std::move(candidate);
            break;
        }
        if (w == 1 && h == 1) break;
    }
    cairo_surface_destroy(source);
    return address;
}

void capture(WebKitWebView* view, const Rect& area, Size viewport, std::function<void(std::optional<std::string>)> done) {
    auto state = std::make_shared<Capture>();
    state->done = std::move(done);
    state->area = area;
    state->viewport = viewport;
    if (!view) {
        state->settle(std::nullopt);
        return;
    }
    state->clock = &Clock::current();
    std::weak_ptr<Capture> weak = state;
    state->timer = state->clock->schedule(timeLimit, [weak] {
        auto strong = weak.lock();
        if (!strong) return;
        // A snapshot the page finished while the main loop was busy (a redraw at 300 % can hold
        // it for a second) waits in a source of higher priority than this zero-delay turn, so it
        // is taken first; only a snapshot still missing then is given up.
        strong->timer = strong->clock->schedule(Clock::Duration(0), [weak] {
            auto last = weak.lock();
            if (!last) return;
            last->timer = 0;
            if (last->snapshotCame) return;
            g_cancellable_cancel(last->cancellable);
            last->settle(std::nullopt);
        });
    });
    webkit_web_view_get_snapshot(view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, state->cancellable,
                                 snapshotTaken, new std::shared_ptr<Capture>(state));
}

} // namespace vantora::ElementPicture

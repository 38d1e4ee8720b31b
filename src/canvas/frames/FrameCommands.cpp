/*
 * Carries out what is asked of a frame, through `perform` for a card's intent or by a direct call,
 * and ends in a store operation or a call to the page bridge. Commands that depend on a frame's
 * kind look the frame up by id first and do nothing when it is gone. Freezing is the asynchronous
 * path: `freezeAsSnapshot` marks the id, `capturePage` asks WebKit for the picture, `pngAtFactor`
 * brings it to size, and the completion checks view, document and frame again before it converts
 * the frame. The document is held weakly; without it nothing is written.
 */
#include "canvas/frames/FrameCommands.hpp"

#include "canvas/CanvasActions.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/FrameCommandRules.hpp"
#include "canvas/FrameWrites.hpp"
#include "frames/FrameKindTraits.hpp"
#include "frames/FrameManager.hpp"
#include "frames/NativeBridge.hpp"
#include "look/ToastView.hpp"
#include "model/JSONValue.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/PNGEncoding.hpp"
#include "sources/DataURL.hpp"
#include "sources/ImageOptimizer.hpp"

#include <cairo.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vantora {

namespace {

// One page capture: the web view's visible area at the page's logical size, as PNG bytes, with
// what the canvas needs to know about it. The completion runs once on the main thread.
struct PageCapture {
    // Empty when a scaled picture could not be encoded.
    std::string png;
    // Its `url` stays unset when the view has no address; the freeze then uses the frame's stored
    // one.
    FrameCommandRules::SnapshotContext context;
};
struct PageCaptureError {
    std::string message;
    // Set when the cancellable ended the capture; the freeze then shows no toast.
    bool cancelled = false;
};
using PageCaptureCompletion = std::function<void(std::optional<PageCapture>, std::optional<PageCaptureError>)>;

// The PNG bytes of a texture drawn `1 / factor` times its size (a page drawn above 1:1 is
// captured at the pixels it has at 1:1).
std::string pngAtFactor(GdkTexture* texture, double factor) {
    // At 1 the texture is encoded as it is, without resampling through cairo.
    if (factor == 1) {
        GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        std::string png(data, size);
        g_bytes_unref(bytes);
        return png;
    }
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    cairo_surface_t* source = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
    // Cairo needs a flush before its pixels are written directly and a mark-dirty after, or it may
    // draw from stale contents. The download's layout is that of CAIRO_FORMAT_ARGB32, so no
    // conversion is needed.
    cairo_surface_flush(source);
    gdk_texture_download(texture, cairo_image_surface_get_data(source),
                         static_cast<gsize>(cairo_image_surface_get_stride(source)));
    cairo_surface_mark_dirty(source);
    // Whole pixels, and at least 1 so that the target is never empty: 1001 pixels at factor 1.5
    // are 667.33, so 667.
    const int scaledWidth = std::max(1, static_cast<int>(std::lround(width / factor)));
    const int scaledHeight = std::max(1, static_cast<int>(std::lround(height / factor)));
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, scaledWidth, scaledHeight);
    cairo_t* cr = cairo_create(target);
    // The scale comes from the rounded sizes and not from `factor`, so the picture fills the
    // target to its edges: 667 / 1001 in the example above.
    cairo_scale(cr, static_cast<double>(scaledWidth) / width, static_cast<double>(scaledHeight) / height);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string png = encodePNG(target).value_or(std::string());
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    return png;
}

// Hands the completion either a capture or an error. A view without a size completes before this
// call returns, any other one later, so the caller's own state must be ready before the call.
void capturePage(WebKitWebView* view, GCancellable* cancellable, PageCaptureCompletion completion) {
    GtkWidget* widget = GTK_WIDGET(view);
    if (gtk_widget_get_width(widget) <= 0 || gtk_widget_get_height(widget) <= 0) {
        completion(std::nullopt, PageCaptureError{"Frame has no visible viewport."});
        return;
    }
    struct Pending {
        PageCaptureCompletion completion;
        double width;
        double height;
        double factor;
    };
    // Above 1:1 the view is allocated at its zoom level times the page's size.
    const double zoom = webkit_web_view_get_zoom_level(view);
    // The sizes are divided by this, so a zoom that is not a finite positive number counts as 1. A
    // view allocated 1500 wide at zoom 1.5 holds a page 1000 wide.
    const double factor = std::isfinite(zoom) && zoom > 0 ? zoom : 1;
    // On the heap because it must outlast this call. The sizes are those at the request; a resize
    // during the capture does not change them.
    auto* pending = new Pending{std::move(completion), gtk_widget_get_width(widget) / factor,
                                gtk_widget_get_height(widget) / factor, factor};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes the ownership back, so every way out of the callback frees the state.
            std::unique_ptr<Pending> state(static_cast<Pending*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!texture) {
                // The message is copied into the failure here, before the error that owns it is
                // freed.
                PageCaptureError failure{error ? error->message : "The page could not be captured.",
                                         error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)};
                if (error) g_error_free(error);
                state->completion(std::nullopt, failure);
                return;
            }
            PageCapture capture;
            capture.png = pngAtFactor(texture, state->factor);
            if (const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source))) capture.context.url = uri;
            capture.context.width = state->width;
            capture.context.height = state->height;
            // Divided and rounded as in `pngAtFactor`, so the numbers match the PNG: a texture
            // 3000 wide at factor 1.5 gives 2000.
            capture.context.pixelWidth = static_cast<double>(std::max(1L, std::lround(gdk_texture_get_width(texture) / state->factor)));
            capture.context.pixelHeight = static_cast<double>(std::max(1L, std::lround(gdk_texture_get_height(texture) / state->factor)));
            g_object_unref(texture);
            state->completion(std::move(capture), std::nullopt);
        },
        pending);
}

} // namespace

// True says that the intent is a frame command, not that something changed: reloading an id the
// store does not hold is true as well.
bool FrameCommands::perform(const std::string& id, const FrameCardIntent& intent) {
    using Kind = FrameCardIntent::Kind;
    switch (intent.kind) {
    case Kind::close: close(id); return true;
    case Kind::goBack: goBack(id); return true;
    case Kind::reload: reload(id); return true;
    case Kind::freezeSnapshot: freezeAsSnapshot(id); return true;
    case Kind::restoreLive: restoreToLive(id); return true;
    case Kind::navigate: navigate(id, intent.text); return true;
    case Kind::sizePreset: applySizePreset(id, intent.text); return true;
    case Kind::sizeCommit: commitSize(id, intent.w, intent.h); return true;
    case Kind::titleCommit: commitTitle(id, intent.text); return true;
    default: return false;
    }
}

bool FrameCommands::deleteSelection() {
    auto doc = document_.lock();
    if (!doc || selection_.frameIDs().empty()) return false;
    // Copied first, because the selection is emptied before the deletion uses the ids.
    const std::vector<std::string> ids = selection_.frameIDs();
    selection_.selectFrames({});
    writes_.deleteFrames(ids, "Delete Frames");
    return true;
}

// The other selected frames stay selected, in their order. The selection is changed before the
// store, so it does not name the frame once that is deleted.
void FrameCommands::close(const std::string& id) {
    const CanvasSelection& selection = selection_;
    if (selection.isFrameSelected(id)) {
        std::vector<std::string> rest;
        for (const auto& selected : selection.frameIDs()) {
            if (selected != id) rest.push_back(selected);
        }
        selection_.selectFrames(rest);
    }
    if (auto doc = document_.lock()) doc->workspace().deleteFrame(id);
}

void FrameCommands::reloadAll() {
    auto doc = document_.lock();
    if (!doc) return;
    // The ids are gathered first and each frame is looked up again before its load, so nothing is
    // loaded while the store's frames are being walked, and a frame gone or changed in kind by
    // then is skipped.
    std::vector<std::string> ids;
    for (const auto& frame : doc->workspace().frames()) {
        if (FrameKindTraits::of(frame).loader == FrameLoader::webPage) ids.push_back(frame.id);
    }
    for (const auto& id : ids) {
        auto frame = doc->workspace().frame(id);
        if (frame && FrameKindTraits::of(*frame).loader == FrameLoader::webPage) bridge_.frameManager().load(id, frame->url);
    }
}

// The action holds `this`, so this object must live as long as the action can be called.
void FrameCommands::addActions(CanvasActions& actions) {
    // Its key names the card itself (the one with the focus, its page included).
    actions.addTakingString("reloadFrame", [this](const std::string& id) { reload(id); }, {}, CanvasActions::Gate::anyFocus);
}

// Uses the address in the store and not the page's current one, so a card that has moved on to
// another page returns to its stored page.
void FrameCommands::reload(const std::string& id) {
    auto doc = document_.lock();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (frame && FrameKindTraits::of(*frame).loader == FrameLoader::webPage) bridge_.frameManager().load(id, frame->url);
}

void FrameCommands::freezeAsSnapshot(const std::string& id) {
    if (capturesInProgress_.count(id)) return;
    auto doc = document_.lock();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (!frame || showsPicture(frameKind(*frame))) return;
    WebKitWebView* view = bridge_.frameManager().webView(id);
    if (!view) return;
    // Marked before the capture starts, because `capturePage` may complete at once. Marked
    // afterwards, the id would stay in the set and block later freezes of this frame.
    capturesInProgress_.insert(id);
    ToastView::show("Capturing snapshot\u2026", canvas_, 3);

    // The web view is held weakly: a card destroyed meanwhile ends the freeze without a word.
    auto weakView = std::make_shared<GWeakRef>();
    g_weak_ref_init(weakView.get(), view);
    auto alive = lifetime_.weak();
    capturePage(view, captureCancellable_->gobj(),
                [this, alive, id, weakView](std::optional<PageCapture> capture, std::optional<PageCaptureError> error) {
                    // The strong reference only tells whether the view still exists and is given
                    // back at once; from then on the pointer is tested, not used. This comes
                    // before the `alive` check so that the weak reference is cleared even when
                    // this object is gone.
                    auto* stillThere = static_cast<GObject*>(g_weak_ref_get(weakView.get()));
                    g_weak_ref_clear(weakView.get());
                    if (stillThere) g_object_unref(stillThere);
                    if (!alive) return;
                    // Erased ahead of the remaining exits, so a failed or dropped capture leaves
                    // the frame free to be frozen again.
                    capturesInProgress_.erase(id);
                    if (!stillThere) return;
                    if (error) {
                        if (!error->cancelled) ToastView::show("Snapshot failed: " + error->message, canvas_, 4);
                        return;
                    }
                    auto liveDocument = document_.lock();
                    if (!liveDocument) return;
                    // The frame is read anew, since it may have been deleted or become a picture
                    // while the capture ran.
                    const auto current = liveDocument->workspace().frame(id);
                    if (!current || showsPicture(frameKind(*current))) return;
                    // The address the page was at when captured is preferred; it can differ from
                    // the stored one after `navigate`.
                    const std::string source = capture->context.url ? *capture->context.url : current->url;
                    const Size pixels = FrameCommandRules::snapshotPixelSize(capture->context);
                    const std::string dataURL =
                        ImageOptimizer::optimize(DataURL::make("image/png", capture->png), ImageOptimizer::Use::frameImage);
                    liveDocument->workspace().convertFrameToSnapshot(id, dataURL, source, pixels);
                    ToastView::show("Converted to snapshot", canvas_, 1.8);
                });
}

// Needs a picture frame whose extras hold `snapshotSourceURL` as a string; any other frame is left
// alone, without a toast.
void FrameCommands::restoreToLive(const std::string& id) {
    auto doc = document_.lock();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (!frame || !showsPicture(frameKind(*frame))) return;
    const auto source = frame->extras.find("snapshotSourceURL");
    if (source == frame->extras.end() || !source->second.asString()) return;
    doc->workspace().restoreLiveFrame(id);
    ToastView::show("Restored live website", canvas_, 1.8);
}

// A refusal is explained in a toast, while text that gives no address is ignored silently. Nothing
// is written to the store here.
void FrameCommands::navigate(const std::string& id, const std::string& url) {
    if (auto refusal = FrameCommandRules::navigationRefusal(url)) {
        ToastView::show(*refusal, canvas_, 4.0);
        return;
    }
    const auto address = FrameCommandRules::navigationAddress(url);
    if (!address) return;
    bridge_.loadURLInFrameView(id, *address);
}

void FrameCommands::goBack(const std::string& id) { bridge_.frameManager().goBack(id); }

// Goes through `commitSize`, so a preset obeys the same size rule as a typed size.
void FrameCommands::applySizePreset(const std::string& id, const std::string& preset) {
    const Size size = PagePresets::named(preset);
    commitSize(id, size.width, size.height);
}

void FrameCommands::commitSize(const std::string& id, double w, double h) {
    const Size size = FrameCommandRules::committedSize(w, h);
    if (auto doc = document_.lock()) doc->workspace().resizeFrame(id, size);
}

// When the rule yields no title, the frame keeps the one it has.
void FrameCommands::commitTitle(const std::string& id, const std::string& label) {
    const auto title = FrameCommandRules::committedTitle(label);
    if (!title) return;
    if (auto doc = document_.lock()) doc->workspace().renameFrame(id, *title);
}

} // namespace vantora

// Frame commands: deleting the selection, closing one frame, freezing a live page into a
// picture of itself and restoring it, loading a typed address, going back, and committing a
// typed size or title. The pure rules are FrameCommandRules'.

#include "canvas/CanvasHost.hpp"

#include "canvas/FrameCommandRules.hpp"
#include "frames/FrameManager.hpp"
#include "look/ToastView.hpp"
#include "platform/Log.hpp"
#include "sources/DataURL.hpp"
#include "sources/ImageOptimizer.hpp"

#include <webkit/webkit.h>

#include <algorithm>
#include <memory>

namespace vantora {

namespace {

// One page capture: the web view's visible area at the page's logical size, as PNG bytes, with
// what the canvas needs to know about it. The completion runs once on the main thread.
struct PageCapture {
    std::string png;
    FrameCommandRules::SnapshotContext context;
};
struct PageCaptureError {
    std::string message;
    bool cancelled = false;
};
using PageCaptureCompletion = std::function<void(std::optional<PageCapture>, std::optional<PageCaptureError>)>;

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
    };
    auto* pending = new Pending{std::move(completion), static_cast<double>(gtk_widget_get_width(widget)),
                                static_cast<double>(gtk_widget_get_height(widget))};
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Pending> state(static_cast<Pending*>(data));
            GError* error = nullptr;
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (!texture) {
                PageCaptureError failure{error ? error->message : "The page could not be captured.",
                                         error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)};
                if (error) g_error_free(error);
                state->completion(std::nullopt, failure);
                return;
            }
            GBytes* bytes = gdk_texture_save_to_png_bytes(texture);
            PageCapture capture;
            gsize size = 0;
            const auto* data_ = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            capture.png.assign(data_, size);
            g_bytes_unref(bytes);
            if (const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(source))) capture.context.url = uri;
            capture.context.width = state->width;
            capture.context.height = state->height;
            capture.context.pixelWidth = gdk_texture_get_width(texture);
            capture.context.pixelHeight = gdk_texture_get_height(texture);
            g_object_unref(texture);
            state->completion(std::move(capture), std::nullopt);
        },
        pending);
}

} // namespace

bool CanvasHost::performFrameCommand(const std::string& id, const FrameCardIntent& intent) {
    using Kind = FrameCardIntent::Kind;
    switch (intent.kind) {
    case Kind::close: closeFrame(id); return true;
    case Kind::goBack: goBackFrame(id); return true;
    case Kind::freezeSnapshot: freezeFrameAsSnapshot(id); return true;
    case Kind::restoreLive: restoreSnapshotToLive(id); return true;
    case Kind::navigate: navigateFrame(id, intent.text); return true;
    case Kind::sizePreset: applyFrameSizePreset(id, intent.text); return true;
    case Kind::sizeCommit: commitFrameSize(id, intent.w, intent.h); return true;
    case Kind::titleCommit: commitFrameTitle(id, intent.text); return true;
    default: return false;
    }
}

bool CanvasHost::deleteSelectedFrame() {
    auto doc = document();
    if (!doc || selection_.frameIDs().empty()) return false;
    const std::vector<std::string> ids = selection_.frameIDs();
    setFrameSelection({});
    UndoManager& undo = doc->undoManager();
    undo.beginUndoGrouping();
    for (const auto& id : ids) doc->workspace().deleteFrame(id);
    undo.setActionName("Delete Frames");
    undo.endUndoGrouping();
    return true;
}

void CanvasHost::closeFrame(const std::string& id) {
    if (selection_.isFrameSelected(id)) {
        std::vector<std::string> rest;
        for (const auto& selected : selection_.frameIDs()) {
            if (selected != id) rest.push_back(selected);
        }
        setFrameSelection(rest);
    }
    if (auto doc = document()) doc->workspace().deleteFrame(id);
}

void CanvasHost::freezeFrameAsSnapshot(const std::string& id) {
    if (snapshotCapturesInProgress_.count(id)) return;
    auto doc = document();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (!frame || frame->isImage) return;
    WebKitWebView* view = bridge_.frameManager().webView(id);
    if (!view) return;
    snapshotCapturesInProgress_.insert(id);
    ToastView::show("Capturing snapshot\u2026", *this, 3);

    // The web view is held weakly: a card destroyed meanwhile ends the freeze without a word.
    auto weakView = std::make_shared<GWeakRef>();
    g_weak_ref_init(weakView.get(), view);
    auto alive = lifetime_.weak();
    capturePage(view, captureCancellable_->gobj(),
                [this, alive, id, weakView](std::optional<PageCapture> capture, std::optional<PageCaptureError> error) {
                    auto* stillThere = static_cast<GObject*>(g_weak_ref_get(weakView.get()));
                    g_weak_ref_clear(weakView.get());
                    if (stillThere) g_object_unref(stillThere);
                    if (!alive) return;
                    snapshotCapturesInProgress_.erase(id);
                    if (!stillThere) return;
                    if (error) {
                        if (!error->cancelled) ToastView::show("Snapshot failed: " + error->message, *this, 4);
                        return;
                    }
                    auto doc = document();
                    if (!doc) return;
                    const auto current = doc->workspace().frame(id);
                    if (!current || current->isImage) return;
                    const std::string source = capture->context.url ? *capture->context.url : current->url;
                    const Size pixels = FrameCommandRules::snapshotPixelSize(capture->context);
                    const std::string dataURL =
                        ImageOptimizer::optimize(DataURL::make("image/png", capture->png), ImageOptimizer::Use::frameImage);
                    doc->workspace().convertFrameToSnapshot(id, dataURL, source, pixels);
                    ToastView::show("Converted to snapshot", *this, 1.8);
                });
}

void CanvasHost::restoreSnapshotToLive(const std::string& id) {
    auto doc = document();
    if (!doc) return;
    const auto frame = doc->workspace().frame(id);
    if (!frame || !frame->isImage) return;
    const auto source = frame->extras.find("snapshotSourceURL");
    if (source == frame->extras.end() || !source->second.asString()) return;
    doc->workspace().restoreLiveFrame(id);
    ToastView::show("Restored live website", *this, 1.8);
}

void CanvasHost::navigateFrame(const std::string& id, const std::string& url) {
    const auto address = FrameCommandRules::navigationAddress(url);
    if (!address) return;
    bridge_.loadURLInFrameView(id, *address);
}

void CanvasHost::goBackFrame(const std::string& id) { bridge_.frameManager().goBack(id); }

void CanvasHost::applyFrameSizePreset(const std::string& id, const std::string& preset) {
    const Size size = FrameCommandRules::presetSize(preset);
    commitFrameSize(id, size.width, size.height);
}

void CanvasHost::commitFrameSize(const std::string& id, double w, double h) {
    const Size size = FrameCommandRules::committedSize(w, h);
    if (auto doc = document()) doc->workspace().resizeFrame(id, size);
}

void CanvasHost::commitFrameTitle(const std::string& id, const std::string& label) {
    const auto title = FrameCommandRules::committedTitle(label);
    if (!title) return;
    if (auto doc = document()) doc->workspace().renameFrame(id, *title);
}

} // namespace vantora

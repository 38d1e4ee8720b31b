/*
 * Turns dialog specs, pasted clipboard contents and dropped or imported files into frames of the
 * workspace. Pictures from these routes become item objects that meet in spawnImageFrames, which
 * builds, places, writes and selects them; other dialog specs go straight to the store. Files and
 * pixels are decoded on workers, and the continuations check a weak lifetime before they touch
 * this object, which may be gone by then. While the dialog is an overlay of the canvas, the cards
 * are hidden, paste() goes to the dialog and drops are refused.
 */
#include "canvas/frames/AddFrameCommands.hpp"

#include "canvas/CanvasActions.hpp"
#include "canvas/CanvasSelection.hpp"
#include "canvas/CanvasWindowRequests.hpp"
#include "canvas/FrameWrites.hpp"
#include "canvas/arrangement/ArrangementCommands.hpp"
#include "canvas/viewport/ZoomCommands.hpp"
#include "frames/ImageBatchLayout.hpp"
#include "frames/NativeBridge.hpp"
#include "layers/LinkLayerView.hpp"
#include "layers/SectionLayerView.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Log.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "sources/AddFrameSpecApplier.hpp"
#include "sources/ImageDecoder.hpp"
#include "sources/ImageSpecItems.hpp"
#include "platform/ui/ClipboardPeek.hpp"
#include "platform/ui/DroppedFiles.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <coroutine>

namespace vantora {

namespace {

// A screenshot captured in the dialog keeps its recipe when the recipe decodes and validates,
// so the frame can be refreshed later; anything else is left out of the frame.
std::optional<JSONValue> validatedCaptureRecipe(const JSONValue& value) {
    auto recipe = SimulatorCaptureRecipe::fromJSON(value);
    if (!recipe) return std::nullopt;
    recipe->validate();  // throws for a recipe that breaks a rule; the applier leaves it out
    // The frame gets the parsed recipe written out again, not the value the dialog sent.
    return recipe->jsonValue();
}

// Awaits one asynchronous GIO-style call; resumes with its result (referenced; the caller
// unrefs it). The call must complete asynchronously, as GDK's clipboard reads do.
struct AsyncResultAwaiter {
    std::function<void(GAsyncReadyCallback, gpointer)> start;
    GObject* source = nullptr;
    GAsyncResult* result = nullptr;
    std::coroutine_handle<> handle;

    bool await_ready() const noexcept { return false; }
    // The awaiter's own address is the callback's user data, so it must stay in place until the
    // call completes; as a named local in the coroutine frame it does. A callback made inside
    // start() would resume the coroutine while this function is still running.
    void await_suspend(std::coroutine_handle<> h) {
        handle = h;
        start(
            [](GObject* src, GAsyncResult* res, gpointer data) {
                auto* self = static_cast<AsyncResultAwaiter*>(data);
                // Borrowed: no reference is taken on the source, unlike the result on the next
                // line.
                self->source = src;
                // The caller of the callback drops its own reference to the result afterwards, and
                // the coroutine still needs it for the finish call.
                self->result = G_ASYNC_RESULT(g_object_ref(res));
                // Must stay last: resuming may run the coroutine to its end and destroy this
                // awaiter with its frame.
                self->handle.resume();
            },
            this);
    }
    GAsyncResult* await_resume() const noexcept { return result; }
};

std::vector<std::string> picturesAndPDFs(const std::vector<std::string>& paths) {
    std::vector<std::string> accepted;
    // Keeps the order of the paths and leaves out other files, so a mixed selection still yields
    // its pictures and PDFs.
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(accepted),
                 [](const std::string& path) { return ImageSpecItems::isImageOrPDF(path); });
    return accepted;
}

// The texture's pixels (a copy; encoding them waits for a worker).
std::optional<ImageSpecItems::DownloadedPixels> download(GdkTexture* texture) {
    if (!texture) return std::nullopt;
    ImageSpecItems::DownloadedPixels pixels;
    pixels.width = gdk_texture_get_width(texture);
    pixels.height = gdk_texture_get_height(texture);
    // Widened to 64 bits before multiplying: 50000 by 50000 pixels is 2,500,000,000, more than a
    // 32-bit int holds. Empty and oversized textures are turned away before memory is reserved for
    // them.
    if (pixels.width < 1 || pixels.height < 1 ||
        static_cast<std::int64_t>(pixels.width) * pixels.height > ImageDecoder::defaultMaxPixelCount) {
        return std::nullopt;
    }
    // Four bytes per pixel and no padding between rows: a texture of 100 by 50 has a stride of 400
    // and takes 20,000 bytes.
    pixels.stride = pixels.width * 4;
    pixels.bytes.resize(static_cast<std::size_t>(pixels.stride) * static_cast<std::size_t>(pixels.height));
    gdk_texture_download(texture, reinterpret_cast<guchar*>(pixels.bytes.data()), static_cast<gsize>(pixels.stride));
    return pixels;
}

} // namespace

AddFrameCommands::AddFrameCommands(const std::weak_ptr<VantoraDocument>& document, CanvasSelection& selection,
                                   FrameWrites& writes, ZoomCommands& zoom, const CanvasWindowRequests& window,
                                   Gtk::Overlay& canvas, const Behind& behind)
    : document_(document), selection_(selection), writes_(writes), zoom_(zoom), window_(window), canvas_(canvas),
      behind_(behind) {
    // File URLs, then pictures (GDK reads PNG and TIFF data into a texture).
    dropTarget_ = Gtk::DropTarget::create(G_TYPE_INVALID, Gdk::DragAction::COPY);
    // The target was created without a type, because create() takes a single one and two are
    // accepted here.
    dropTarget_->set_gtypes({GDK_TYPE_FILE_LIST, GDK_TYPE_TEXTURE});
    // Returning false refuses the drop. The lifetime is tested first, so a drop signalled after
    // this object is gone never reaches handleDrop.
    dropTarget_->signal_drop().connect(
        [this, alive = lifetime_.weak()](const Glib::ValueBase& value, double x, double y) {
            return alive && handleDrop(value, x, y);
        },
        false);
}

AddFrameCommands::~AddFrameCommands() {
    // Goes with the canvas: the dialog leaves the overlay it is shown in without asking the
    // canvas, which is being taken apart.
    if (!modal_) return;
    // A dialog that was dismissed earlier has no overlay as parent; the cast then gives null and
    // nothing is left to remove.
    if (auto* parent = dynamic_cast<Gtk::Overlay*>(modal_->get_parent())) parent->remove_overlay(*modal_);
}

// ---------------------------------------------------------------------------------------------
// The dialog

void AddFrameCommands::addActions(CanvasActions& actions) {
    actions.add("newFrame", [this] { presentModal(); });
    actions.add("dismissAddFrame", [this] { dismissModal(); }, {}, CanvasActions::Gate::none);
}

// True for a direct child of the canvas overlay; a widget nested deeper does not count.
bool AddFrameCommands::isOverCanvas(const Gtk::Widget& widget) const { return widget.get_parent() == &canvas_; }

Glib::RefPtr<Gdk::Clipboard> AddFrameCommands::canvasClipboard() const { return canvas_.get_clipboard(); }

Size AddFrameCommands::canvasSize() const {
    return Size{static_cast<double>(canvas_.get_width()), static_cast<double>(canvas_.get_height())};
}

// The cards go with their links, section outlines and the arrangement bar: none may stay as
// stray lines or a bar over nothing.
void AddFrameCommands::setCardsVisible(bool visible) {
    behind_.bridge.setAllFramesVisible(visible);
    behind_.links.set_visible(visible);
    behind_.sections.set_visible(visible);
    behind_.arrangement.setCovered(!visible);
}

// The dialog object is kept after it is dismissed, so its existence alone does not mean that it
// shows.
bool AddFrameCommands::isModalPresented() const { return modal_ && isOverCanvas(*modal_); }

void AddFrameCommands::presentModal() {
    auto doc = document_.lock();
    // Cleared first, so that a workspace without a project map does not keep the address of an
    // earlier presentation.
    serverDiscovery_.projectAddress.reset();
    if (doc && doc->workspace().projectMap()) serverDiscovery_.projectAddress = doc->workspace().projectMap()->baseURL;
    if (window_.onBeforeAddFrame) window_.onBeforeAddFrame();
    // Built on first use and kept for later presentations. The import view is read from window_
    // once, here, whereas the settings hook is looked up at each call and may be set later.
    if (!modal_) {
        modal_ = std::make_unique<AddFrameModal>(serverDiscovery_);
        modal_->delegate = this;
        modal_->projectImportView = window_.makeProjectImportView;
        modal_->onOpenSettings = [this, alive = lifetime_.weak()] {
            if (alive && window_.onOpenSettings) window_.onOpenSettings();
        };
    }
    AddFrameModal& modal = *modal_;
    // Presenting a dialog that already shows skips the overlay step, which would add the same
    // widget twice, and just resets it.
    if (!isOverCanvas(modal)) {
        canvas_.add_overlay(modal);
        modal.set_can_target(true);
    }
    modal.reset();
    setCardsVisible(false);
}

void AddFrameCommands::dismissModal() {
    // Focus moves to the canvas while the dialog is still in the widget tree, so it is not left on
    // a widget about to be removed. Without a root there is no window to hold focus.
    if (canvas_.get_root()) canvas_.grab_focus();
    if (modal_ && isOverCanvas(*modal_)) canvas_.remove_overlay(*modal_);
    // Runs even when no dialog was showing, so a repeated dismissal merely shows the cards again.
    setCardsVisible(true);
}

void AddFrameCommands::addFrameModalDidCancel(AddFrameModal&) { dismissModal(); }

void AddFrameCommands::addFrameModalDidConfirmSpec(AddFrameModal&, const JSONObject& spec) {
    // The dialog goes first: the cards are visible again before frames are added and the zoom
    // moves.
    dismissModal();
    const auto kind = spec.find("kind");
    const auto images = spec.find("images");
    // The picture route needs kind "image" and an array made up of objects. One item of another
    // type sends the whole spec to the general route below; an empty array passes all_of and ends
    // in spawnImageFrames, which adds nothing.
    if (kind != spec.end() && kind->second.asString() && *kind->second.asString() == "image" && images != spec.end() &&
        images->second.asArray() &&
        std::all_of(images->second.asArray()->begin(), images->second.asArray()->end(),
                    [](const JSONValue& item) { return item.isObject(); })) {
        std::vector<JSONObject> items;
        for (const auto& item : *images->second.asArray()) items.push_back(*item.asObject());
        std::optional<std::string> label;
        if (auto found = spec.find("label"); found != spec.end() && found->second.asString()) label = *found->second.asString();
        // A batch of several was already fitted by spawnImageFrames, so the zoom is left to do
        // here just for a single selected picture.
        if (spawnImageFrames(items, std::nullopt, label) && selection_.frameIDs().size() == 1) {
            zoom_.toSelectedFrame();
        }
        return;
    }
    auto doc = document_.lock();
    if (!doc) return;
    WorkspaceStore& store = doc->workspace();
    auto frames = AddFrameSpecApplier::frames(
        spec, static_cast<std::int64_t>(store.frames().size()), store.viewport(),
        [&store] { return store.allocateFrameNum(); }, AddFrameSpecApplier::defaultIdGenerator,
        validatedCaptureRecipe);
    // Each frame is its own change and undo step ("Add Frame"); together they go on top of the
    // frames there, in their own order.
    for (std::size_t i = 0; i < frames.size(); ++i) store.createFrame(frames[i], i);
    if (frames.empty()) return;
    if (frames.size() == 1) {
        // Skipped when the frame is already selected, which leaves the current selection as it is.
        if (!selection_.isFrameSelected(frames.front().id)) selection_.selectFrames({frames.front().id});
        zoom_.toSelectedFrame();
        return;
    }
    // Several frames are not selected as a group: the selection is emptied and the zoom shows the
    // canvas to fit.
    if (!selection_.frameIDs().empty()) selection_.selectFrames({});
    zoom_.fit();
}

// ---------------------------------------------------------------------------------------------
// Placing image frames

Point AddFrameCommands::visibleCenterWorldPoint() const {
    const Size size = canvasSize();
    return dropWorldPoint(size.width / 2.0, size.height / 2.0);
}

// Undoes the viewport's pan and then its scale: x 500 with panX 100 and scale 2 gives (500 - 100)
// / 2 = 200. A scale of zero or less counts as 1, which avoids dividing by zero, and without a
// document view and world coordinates are the same.
Point AddFrameCommands::dropWorldPoint(double x, double y) const {
    auto doc = document_.lock();
    const ViewportModel viewport = doc ? doc->workspace().viewport() : ViewportModel::identity();
    const double scale = viewport.scale > 0 ? viewport.scale : 1;
    return Point{(x - viewport.panX) / scale, (y - viewport.panY) / scale};
}

// The meeting point of the picture routes. Without a center the batch goes to the middle of what
// is visible now. False means that there was no document, no item or no frame built from the
// items.
bool AddFrameCommands::spawnImageFrames(const std::vector<JSONObject>& items, std::optional<Point> center,
                                           std::optional<std::string> label) {
    auto doc = document_.lock();
    if (!doc || items.empty()) return false;
    WorkspaceStore& store = doc->workspace();
    JSONArray images;
    images.reserve(items.size());
    bool pdfPages = false;
    for (const auto& item : items) {
        // One item with a "pdfPage" entry is enough to name the whole undo step after PDF pages.
        pdfPages = pdfPages || item.count("pdfPage") > 0;
        images.emplace_back(item);
    }
    // Wraps the items in the kind of spec the dialog sends, so the same applier and recipe check
    // serve both.
    JSONObject spec{{"kind", JSONValue("image")}, {"images", JSONValue(std::move(images))}};
    if (label) spec["label"] = JSONValue(*label);
    auto frames = AddFrameSpecApplier::frames(
        spec, static_cast<std::int64_t>(store.frames().size()), store.viewport(),
        [&store] { return store.allocateFrameNum(); }, AddFrameSpecApplier::defaultIdGenerator,
        validatedCaptureRecipe);
    if (frames.empty()) return false;

    const Point centre = center ? *center : visibleCenterWorldPoint();
    const double scale = store.viewport().scale > 0 ? store.viewport().scale : 1;
    // The row width in world units, less a margin of 160 view units: a canvas 1160 wide at scale
    // 0.5 gives (1160 - 160) / 0.5 = 2000. The lower bound of 1 keeps the width positive on a
    // canvas narrower than the margin.
    const double availableWidth = std::max(canvasSize().width - 160.0, 1.0) / scale;
    std::vector<FrameModel> avoiding;
    // A single picture is placed without regard to the frames already there; two or more are laid
    // out with the existing frames as obstacles.
    if (frames.size() >= 2) avoiding = store.frames();
    const auto positions = ImageBatchLayout::positions(frames, centre, availableWidth, avoiding);

    std::vector<std::string> ids;
    // One group makes the batch one named change. Its body has to run before group() returns,
    // because the ids collected inside are selected right after.
    writes_.group(pdfPages ? "Import PDF Pages" : frames.size() >= 2 ? "Import Images" : "Add Image",
                  [&](WorkspaceStore& writing) {
                      for (std::size_t i = 0; i < frames.size(); ++i) {
                          // A frame for which the layout returned no position keeps the one the
                          // applier gave it.
                          if (i < positions.size()) {
                              frames[i].x = positions[i].x;
                              frames[i].y = positions[i].y;
                          }
                          // The insertion index counts the frames created so far rather than i: if
                          // the second of three is not created, the third goes in at 1, and the
                          // order has no gap.
                          if (writing.createFrame(frames[i], ids.size())) ids.push_back(frames[i].id);
                      }
                  });

    selection_.selectFrames(ids);
    // A single picture is left unzoomed here; the dialog route zooms to it itself, while paste and
    // drop keep the view where it is.
    if (frames.size() > 1) zoom_.fit(frames);
    return true;
}

void AddFrameCommands::importImageFiles(std::vector<std::string> paths, std::optional<Point> center) {
    if (paths.empty()) return;
    // Shared by the jobs and their reports, so it lasts until the last of them is done, even when
    // this object is gone. The slots keep the order of the paths whichever file finishes first.
    struct Batch {
        std::vector<std::optional<JSONObject>> items;
        std::size_t remaining = 0;
    };
    auto batch = std::make_shared<Batch>();
    // Sized before the first job is posted: growing the vector later would move slots that workers
    // are writing.
    batch->items.resize(paths.size());
    batch->remaining = paths.size();
    // Counts batches, not files; the last report of a batch takes it back.
    ++imageBatchesInFlight_;
    // One worker job per file; each writes only its own slot, read on the main thread once all
    // have reported.
    for (std::size_t i = 0; i < paths.size(); ++i) {
        postToWorker([batch, i, path = paths[i]] { batch->items[i] = ImageSpecItems::fromFile(path); },
                             [this, alive = lifetime_.weak(), batch, center] {
                                 // The count goes down before the lifetime is tested, so each
                                 // report is counted; reports before the last stop here. The
                                 // member counter on the next line may be touched only after the
                                 // test.
                                 if (--batch->remaining > 0 || !alive) return;
                                 --imageBatchesInFlight_;
                                 std::vector<JSONObject> items;
                                 for (auto& item : batch->items) {
                                     // A file that could not be read left its slot empty and is
                                     // skipped. If none could be read, spawnImageFrames receives
                                     // an empty list and does nothing.
                                     if (item) items.push_back(std::move(*item));
                                 }
                                 spawnImageFrames(items, center, std::nullopt);
                             });
    }
}

void AddFrameCommands::importPicture(GdkTexture* texture, std::string name, std::optional<Point> center) {
    // The pixels are copied before this function returns, so the caller may release its texture at
    // once.
    auto pixels = download(texture);
    if (!pixels) return;
    ++imageBatchesInFlight_;
    // The lambda captures nothing and takes its state as parameters: a coroutine keeps its
    // parameters in its own frame, while captures would live in the lambda object, which is gone
    // at the end of this statement.
    [](AddFrameCommands* self, Lifetime::Weak alive, ImageSpecItems::DownloadedPixels copy, std::string title,
       std::optional<Point> at) -> Task<void> {
        // Awaiters are named locals, never temporaries of the co_await expression (GCC 12
        // destroys those twice).
        auto work = runOnWorker([copy = std::move(copy), title]() -> std::optional<JSONObject> {
            auto png = ImageSpecItems::pngFromDownload(copy);
            if (!png) return std::nullopt;
            return ImageSpecItems::fromBytes(*png, "image/png", title);
        });
        auto item = co_await work;
        // The object may have been destroyed while the worker was encoding, so self is not used
        // before this test.
        if (!alive) co_return;
        --self->imageBatchesInFlight_;
        if (item) self->spawnImageFrames({std::move(*item)}, at, std::nullopt);
    }(this, lifetime_.weak(), std::move(*pixels), std::move(name), center).detach();
}

bool AddFrameCommands::importPDFFiles(std::vector<std::string> paths, std::optional<Point> center) {
    // False tells a drop that nothing was taken; importing needs both a window and a live
    // document.
    if (!canvas_.get_root() || !document_.lock()) return false;
    if (!window_.onImportPDFFiles) {
        Log::frame().info("PDF files were not added: the PDF page import is not available");
        return false;
    }
    // The pages are placed together around `center` once the import completes, while the
    // commands are still there.
    auto place = [this, alive = lifetime_.weak(), center](const std::vector<JSONObject>& items) {
        if (alive && !items.empty()) spawnImageFrames(items, center, std::nullopt);
    };
    // The hook's answer is passed on as it is; the frames themselves come later, through the place
    // callback.
    return window_.onImportPDFFiles(std::move(paths), center, std::move(place));
}

// ---------------------------------------------------------------------------------------------
// Paste and drop

bool AddFrameCommands::pasteIntoModal() {
    if (!isModalPresented()) return false;
    return modal_->pasteImage();
}

bool AddFrameCommands::pasteImageFrames(const Glib::RefPtr<Gdk::Clipboard>& clipboard) {
    if (!clipboard || !document_.lock()) return false;
    // The key is taken only when the paste makes frames: what the clipboard holds is looked at
    // now (copied files that are no pictures, text that is no SVG markup make nothing).
    const ClipboardOffer offer = ClipboardPeek::peek(clipboard->gobj());
    // With a known offer the contents decide; otherwise the advertised types do, and reading may
    // then still turn up nothing usable.
    const bool hasFiles = offer.known ? !picturesAndPDFs(offer.files).empty() : offer.fileList;
    const bool hasSVG = offer.svgData;
    const bool hasText = offer.known ? offer.svgText : offer.text;
    const bool hasPicture = offer.picture;
    if (!hasFiles && !hasSVG && !hasText && !hasPicture) return false;
    GdkContentFormats* formats = gdk_clipboard_get_formats(clipboard->gobj());
    // The name of a pasted picture: a design tool that mentions itself in the types.
    std::string name = "Pasted image";
    gsize count = 0;
    const char* const* mimeTypes = gdk_content_formats_get_mime_types(formats, &count);
    for (gsize i = 0; i < count; ++i) {
        std::string type = mimeTypes[i];
        // Lowercased so that the search below matches the name in any mix of cases.
        for (char& c : type) c = static_cast<char>(g_ascii_tolower(c));
        if (type.find("figma") != std::string::npos) name = "Figma selection";
    }

    // The sources are tried from the most faithful to the least, and the first that makes frames
    // ends the paste: files keep their names and pages, SVG (as data, then as copied markup) stays
    // vector, and the picture is only the pixels. They stay one coroutine: each step awaits a
    // clipboard read, and an awaited helper per source would be a coroutine per source.
    [](AddFrameCommands* self, Lifetime::Weak alive, Glib::RefPtr<Gdk::Clipboard> source, bool files, bool svg,
       bool text, bool picture, std::string title) -> Task<void> {
        // A plain pointer, valid throughout because the coroutine holds the clipboard reference as
        // a parameter.
        GdkClipboard* board = source->gobj();
        // Copied picture or PDF files.
        if (files) {
            AsyncResultAwaiter read{[board](GAsyncReadyCallback cb, gpointer data) {
                gdk_clipboard_read_value_async(board, GDK_TYPE_FILE_LIST, G_PRIORITY_DEFAULT, nullptr, cb, data);
            }};
            GAsyncResult* result = co_await read;
            const GValue* value = gdk_clipboard_read_value_finish(board, result, nullptr);
            // The value is not ours to free, so the paths are copied out of it before the result
            // is released.
            auto paths = picturesAndPDFs(localFilePaths(value));
            g_object_unref(result);
            // Tested after the result is released, so nothing leaks when the object is gone.
            if (!alive) co_return;
            // With no usable path left, the paste goes on to the next source instead of ending.
            if (!paths.empty()) {
                // One PDF is enough to send the whole list, pictures included, through the PDF
                // import, so that the files are handled together.
                if (std::any_of(paths.begin(), paths.end(), [](const auto& p) { return ImageSpecItems::isPDF(p); })) {
                    self->importPDFFiles(std::move(paths), std::nullopt);
                } else {
                    self->importImageFiles(std::move(paths), std::nullopt);
                }
                co_return;
            }
        }
        // SVG data.
        if (svg) {
            AsyncResultAwaiter read{[board](GAsyncReadyCallback cb, gpointer data) {
                static const char* types[] = {"image/svg+xml", nullptr};
                gdk_clipboard_read_async(board, types, G_PRIORITY_DEFAULT, nullptr, cb, data);
            }};
            GAsyncResult* result = co_await read;
            GInputStream* stream = gdk_clipboard_read_finish(board, result, nullptr, nullptr);
            g_object_unref(result);
            std::string bytes;
            if (stream) {
                // Read in a worker: a stream from another application may be slow.
                auto reading = runOnWorker([stream] {
                    std::string data;
                    char buffer[65536];
                    gssize n = 0;
                    // Reads pieces of up to 64 KiB until the end of the stream or an error. Data
                    // beyond the file size limit is dropped as a whole: the empty string makes the
                    // paste try the next source.
                    while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
                        data.append(buffer, static_cast<std::size_t>(n));
                        if (data.size() > ImageSpecItems::maximumFileSize) return std::string();
                    }
                    return data;
                });
                bytes = co_await reading;
                // Released after the worker has finished reading, since the worker uses the stream
                // without a reference of its own.
                g_object_unref(stream);
            }
            if (!alive) co_return;
            if (!bytes.empty()) {
                auto work = runOnWorker([bytes, title] { return ImageSpecItems::fromBytes(bytes, "image/svg+xml", title); });
                auto item = co_await work;
                if (!alive) co_return;
                // Data that gives no item falls through to the text and then the picture.
                if (item) {
                    self->spawnImageFrames({std::move(*item)}, std::nullopt, std::nullopt);
                    co_return;
                }
            }
        }
        // SVG markup copied as text.
        if (text) {
            AsyncResultAwaiter read{[board](GAsyncReadyCallback cb, gpointer data) {
                gdk_clipboard_read_text_async(board, nullptr, cb, data);
            }};
            GAsyncResult* result = co_await read;
            char* copied = gdk_clipboard_read_text_finish(board, result, nullptr);
            g_object_unref(result);
            // A failed read gives null, treated as empty text. Trimming lets markup with leading
            // blanks or line breaks pass the prefix test below.
            std::string markup = copied ? AddFrameSpecApplier::trimmed(copied) : std::string();
            g_free(copied);
            if (!alive) co_return;
            // Searching backwards from position 0 tests the start of the text alone, so "<svg"
            // further in does not count.
            if (markup.rfind("<svg", 0) == 0) {
                auto work = runOnWorker([markup, title] { return ImageSpecItems::fromBytes(markup, "image/svg+xml", title); });
                auto item = co_await work;
                if (!alive) co_return;
                if (item) {
                    self->spawnImageFrames({std::move(*item)}, std::nullopt, std::nullopt);
                    co_return;
                }
            }
        }
        // Any picture.
        if (picture) {
            AsyncResultAwaiter read{[board](GAsyncReadyCallback cb, gpointer data) {
                gdk_clipboard_read_texture_async(board, nullptr, cb, data);
            }};
            GAsyncResult* result = co_await read;
            GdkTexture* texture = gdk_clipboard_read_texture_finish(board, result, nullptr);
            g_object_unref(result);
            // importPicture copies the pixels before it returns, so the texture can be released on
            // the next line although encoding still runs.
            if (alive && texture) self->importPicture(texture, title, std::nullopt);
            if (texture) g_object_unref(texture);
        }
    }(this, lifetime_.weak(), clipboard, hasFiles, hasSVG, hasText, hasPicture, name).detach();
    // Says that the clipboard offered something worth reading, not that frames exist: the reads
    // are still under way.
    return true;
}

void AddFrameCommands::paste() {
    // A shown dialog takes the paste even when it finds no picture in it; nothing is then pasted
    // behind it.
    if (isModalPresented()) {
        pasteIntoModal();
        return;
    }
    pasteImageFrames(canvas_.get_clipboard());
}

bool AddFrameCommands::handleDrop(const Glib::ValueBase& value, double x, double y) {
    // While the dialog is up, only its own drop zone takes drops; one that misses it is not
    // turned into frames behind the dialog.
    if (!document_.lock() || isModalPresented()) return false;
    // Converted now, so panning or zooming while the files are decoded does not shift where they
    // land.
    const Point point = dropWorldPoint(x, y);
    const GValue* raw = value.gobj();
    if (G_VALUE_HOLDS(raw, GDK_TYPE_FILE_LIST)) {
        auto paths = picturesAndPDFs(localFilePaths(raw));
        if (paths.empty()) return false;
        if (std::any_of(paths.begin(), paths.end(), [](const auto& p) { return ImageSpecItems::isPDF(p); })) {
            // The drop is accepted or refused by the import's own answer, so it is refused when no
            // PDF import is set.
            return importPDFFiles(std::move(paths), point);
        }
        importImageFiles(std::move(paths), point);
        // Accepts the drop before decoding; files that turn out unreadable are left out later.
        return true;
    }
    if (G_VALUE_HOLDS(raw, GDK_TYPE_TEXTURE)) {
        // The value keeps ownership of the texture, so nothing is released here; importPicture
        // takes its copy of the pixels during the call.
        auto* texture = static_cast<GdkTexture*>(g_value_get_object(raw));
        if (!texture) return false;
        importPicture(texture, "dropped-image", point);
        return true;
    }
    return false;
}

} // namespace vantora

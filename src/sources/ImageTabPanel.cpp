/*
 * Gathers pictures for a new image frame and builds the frame's spec from them. Dropped, chosen
 * and pasted pictures are prepared on a worker, while ready-made items and simulator captures are
 * prepared on the calling thread; both routes end in takePrepared, which fills pending_. That list
 * is the one source for the preview tiles and for currentSpec. A generation counter lets reset
 * disown jobs still running, and weak lifetime tokens keep late callbacks from touching a
 * destroyed panel. Changes to the list, the job count or the import state are reported through
 * onValidityChange_.
 */
#include "sources/ImageTabPanel.hpp"

#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/ui/Sheets.hpp"
#include "sources/AddFrameForm.hpp"
#include "sources/AddFrameSpecApplier.hpp"
#include "sources/DataURL.hpp"
#include "sources/ImageDecoder.hpp"
#include "sources/ImageOptimizer.hpp"
#include "sources/ImageSpecItems.hpp"

#include <gdk/gdk.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <cmath>

namespace vantora {

// What a worker hands back to the panel. The thumbnail stays a pixbuf here; takePrepared turns it
// into a texture.
struct ImageTabPanel::Prepared {
    JSONObject item;
    PixbufPtr thumbnail;
};

namespace {

// Twice the 48-pixel side of a PreviewTile. A 4000 × 3000 picture becomes a 96 × 72 thumbnail.
constexpr int thumbnailSide = 96;

// Accepts 640.0 but not 640.5, NaN or infinity; a missing key or a non-number gives nothing too.
// The limit lies just below 2^53, up to which a double holds each whole number exactly. Zero and
// negative values pass.
std::optional<std::int64_t> wholeNumber(const JSONObject& item, const char* key) {
    auto found = item.find(key);
    if (found == item.end()) return std::nullopt;
    const std::optional<double> number = found->second.asNumber();
    if (!number || !std::isfinite(*number) || std::floor(*number) != *number || std::fabs(*number) > 9.0e15) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(*number);
}

// Worker side: an item whose data address holds a picture, with its thumbnail.
std::optional<ImageTabPanel::Prepared> prepare(JSONObject item) {
    auto found = item.find("dataURL");
    const std::string* dataURL = found == item.end() ? nullptr : found->second.asString();
    if (!dataURL) return std::nullopt;
    // Only the comma is looked for. The text before it is not checked, so the decoder decides
    // whether the payload is a picture.
    const auto comma = dataURL->find(',');
    if (comma == std::string::npos) return std::nullopt;
    gsize length = 0;
    std::string payload = dataURL->substr(comma + 1);
    guchar* decoded = g_base64_decode(payload.c_str(), &length);
    // The length is passed explicitly because picture bytes may contain zeros.
    std::string bytes(reinterpret_cast<const char*>(decoded), length);
    g_free(decoded);
    auto outcome = ImageDecoder::decode(bytes, [](PixelSize shown) -> std::optional<PixelSize> {
        const int longest = std::max(shown.width, shown.height);
        if (longest <= thumbnailSide) return shown;
        const double factor = static_cast<double>(thumbnailSide) / longest;
        return PixelSize{std::max(1, static_cast<int>(std::lround(shown.width * factor))),
                         std::max(1, static_cast<int>(std::lround(shown.height * factor)))};
    });
    if (!outcome) return std::nullopt;
    // dataURL points into item, so item may be moved only now that the pointer is no longer used.
    return ImageTabPanel::Prepared{std::move(item), std::move(outcome.pixbuf)};
}

} // namespace

ImageTabPanel::ImageTabPanel(std::function<void()> onValidityChange)
    : Gtk::Box(Gtk::Orientation::VERTICAL, 10), onValidityChange_(std::move(onValidityChange)) {
    installAddFrameStyle();
    set_name("vantora.addFrameModal.image");

    // Read once here and again in setImporting. A capturer should therefore be set before the
    // panel is built, since setting one later does not update the button by itself.
    captureButton_.set_sensitive(static_cast<bool>(simulatorCapturer()));
    captureButton_.set_halign(Gtk::Align::START);
    captureButton_.set_name("vantora.addFrameModal.image.capture");
    captureButton_.signal_clicked().connect([this] { captureSimulator(); });
    append(captureButton_);

    dropView_.set_size_request(-1, 160);
    dropView_.set_hexpand(true);
    // Each callback holds its own copy of this weak token and tests it before using the panel.
    auto alive = lifetime_.weak();
    dropView_.onFiles = [this, alive](std::vector<std::string> paths) {
        if (alive) addFilesFromURLs(paths);
    };
    dropView_.onClick = [this, alive] {
        if (alive) openFilePicker();
    };
    dropView_.onPaste = [this, alive](Glib::RefPtr<Gdk::Texture> image, std::string name) {
        if (alive) addImage(image, name);
    };
    append(dropView_);

    importStatus_.add_css_class("vt-add-frame-status");
    importStatus_.set_xalign(0);
    importStatus_.set_wrap(true);
    importStatus_.set_visible(false);
    append(importStatus_);

    previewWrap_.append(*makeFieldLabel("Selected images / PDF pages"));
    previewScroll_.set_policy(Gtk::PolicyType::AUTOMATIC, Gtk::PolicyType::NEVER);
    previewScroll_.set_has_frame(false);
    previewScroll_.set_size_request(-1, 64);
    previewScroll_.set_hexpand(true);
    previewStack_.set_valign(Gtk::Align::CENTER);
    previewStack_.set_name("vantora.addFrameModal.image.previews");
    previewScroll_.set_child(previewStack_);
    previewWrap_.append(previewScroll_);
    // Hidden together with its heading until rebuildPreviews finds something to show.
    previewWrap_.set_visible(false);
    append(previewWrap_);

    append(*makeFieldLabel("Frame name (optional)"));
    labelField_.set_placeholder_text("Frame name");
    labelField_.add_css_class("vt-add-frame-field");
    labelField_.set_hexpand(true);
    labelField_.set_name("vantora.addFrameModal.image.label");
    append(labelField_);
}

// One capturer shared by all panels. The static is created on first use, so it can be set before a
// panel exists.
ImageTabPanel::SimulatorCapturer& ImageTabPanel::simulatorCapturer() {
    static SimulatorCapturer capturer;
    return capturer;
}

void ImageTabPanel::setSimulatorCapturer(SimulatorCapturer capturer) { simulatorCapturer() = std::move(capturer); }

void ImageTabPanel::captureSimulator() {
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    const auto& capturer = simulatorCapturer();
    // Without a window around the panel, or without a capturer, the click does nothing.
    if (!window || !capturer) return;
    capturer(*window, [this, alive = lifetime_.weak()](JSONValue recipe, std::string name, std::string png, int width, int height) {
        if (!alive) return;
        // The screenshot as captured: not optimised.
        JSONObject item{{"name", JSONValue(std::move(name))},
                        {"dataURL", JSONValue(DataURL::make("image/png", png))},
                        {"natW", JSONValue(width)},
                        {"natH", JSONValue(height)},
                        {"simulatorCapture", std::move(recipe)}};
        // Takes the direct route rather than a worker, so the screenshot is pending when this call
        // returns.
        appendSpecItems({std::move(item)});
    });
}

ImageTabPanel::~ImageTabPanel() {
    for (Gtk::Widget* child = previewStack_.get_first_child(); child;) {
        // The sibling is fetched before the removal, which unlinks the child and may free it.
        Gtk::Widget* next = child->get_next_sibling();
        previewStack_.remove(*child);
        child = next;
    }
}

// Copies the pending pictures, so it can be called repeatedly. Jobs still running are not waited
// for: the spec holds just the pictures that have arrived.
std::optional<JSONObject> ImageTabPanel::currentSpec() {
    if (pending_.empty()) return std::nullopt;
    JSONArray images;
    images.reserve(pending_.size());
    for (const auto& item : pending_) {
        JSONObject entry{
            {"name", JSONValue(item.name)},
            {"dataURL", JSONValue(item.dataURL)},
            {"natW", JSONValue(item.natW)},
            {"natH", JSONValue(item.natH)},
        };
        // A PDF page also gets its name as its own label, apart from the frame label added below.
        if (item.pdfPage) {
            entry["label"] = JSONValue(item.name);
            entry["pdfPage"] = *item.pdfPage;
        }
        if (item.simulatorCapture) entry["simulatorCapture"] = *item.simulatorCapture;
        images.emplace_back(std::move(entry));
    }
    JSONObject spec{{"kind", JSONValue("image")}, {"images", JSONValue(std::move(images))}};
    // A label of nothing but blanks counts as empty and is left out of the spec.
    const std::string label = AddFrameSpecApplier::trimmed(std::string(labelField_.get_text()));
    if (!label.empty()) spec["label"] = JSONValue(label);
    return spec;
}

void ImageTabPanel::reset() {
    cancelPDFImport();
    // Jobs already running are not stopped. They find their generation outdated and leave without
    // lowering preparing_, which is why it is set to 0 here.
    generation_.invalidate();
    preparing_ = 0;
    pending_.clear();
    rebuildPreviews();
    labelField_.set_text("");
}

// Ends the importing state alone; pending pictures and running worker jobs stay as they are.
void ImageTabPanel::cancelPDFImport() { setImporting(false); }

// The one place that changes isImporting_, so that the drop zone, the capture button and the
// status line agree with it. The callback comes last and sees the new state.
void ImageTabPanel::setImporting(bool importing) {
    isImporting_ = importing;
    dropView_.setEnabled(!importing);
    captureButton_.set_sensitive(!importing && static_cast<bool>(simulatorCapturer()));
    importStatus_.set_text(importing ? "Preparing PDF pages…" : "");
    importStatus_.set_visible(importing);
    if (onValidityChange_) onValidityChange_();
}

void ImageTabPanel::addFilesFromURLs(const std::vector<std::string>& paths) {
    if (isImporting_) return;
    // A single PDF sends the whole batch to the import callback: for a.png and b.pdf it gets both
    // paths, and nothing is prepared here. With no callback set, the PDFs are dropped and only
    // a.png is prepared.
    if (std::any_of(paths.begin(), paths.end(), [](const auto& path) { return ImageSpecItems::isPDF(path); })) {
        if (onImportPDFFiles) {
            onImportPDFFiles(paths);
            return;
        }
    }
    std::vector<std::string> files;
    std::copy_if(paths.begin(), paths.end(), std::back_inserter(files),
                 [](const auto& path) { return !ImageSpecItems::isPDF(path); });
    // The job owns its list of paths, because it outlives this call and the caller's vector.
    prepareOnWorker([batch = std::move(files)] {
        std::vector<Prepared> result;
        for (auto& item : ImageSpecItems::fromFiles(batch)) {
            if (auto ready = prepare(std::move(item))) result.push_back(std::move(*ready));
        }
        return result;
    });
}

void ImageTabPanel::addImage(const Glib::RefPtr<Gdk::Texture>& image, const std::string& name) {
    if (!image) return;
    // The pixels are copied here; encoding and optimising them waits for a worker.
    ImageSpecItems::DownloadedPixels pixels;
    pixels.width = image->get_width();
    pixels.height = image->get_height();
    // The product is taken in 64 bits, since 50000 × 50000 would overflow an int. The check must
    // precede the allocation below, which takes four bytes per pixel.
    if (pixels.width < 1 || pixels.height < 1 ||
        static_cast<std::int64_t>(pixels.width) * pixels.height > ImageDecoder::defaultMaxPixelCount) {
        return;
    }
    // Rows are packed without padding. The download writes exactly this layout, and
    // pngFromDownload reads it back by the same stride.
    pixels.stride = pixels.width * 4;
    pixels.bytes.resize(static_cast<std::size_t>(pixels.stride) * static_cast<std::size_t>(pixels.height));
    gdk_texture_download(image->gobj(), reinterpret_cast<guchar*>(pixels.bytes.data()), static_cast<gsize>(pixels.stride));
    prepareOnWorker([copy = std::move(pixels), title = name] {
        std::vector<Prepared> result;
        auto png = ImageSpecItems::pngFromDownload(copy);
        if (!png) return result;
        // The natural size is that of the texture, even when the optimiser embeds a smaller
        // picture.
        JSONObject item{
            {"name", JSONValue(title)},
            {"dataURL", JSONValue(ImageOptimizer::optimize(DataURL::make("image/png", *png),
                                                           ImageOptimizer::Use::frameImage))},
            {"natW", JSONValue(copy.width)},
            {"natH", JSONValue(copy.height)},
        };
        if (auto ready = prepare(std::move(item))) result.push_back(std::move(*ready));
        return result;
    });
}

void ImageTabPanel::prepareOnWorker(std::function<std::vector<Prepared>()> work) {
    // Taken before the job starts, so a reset at any later moment makes the job outdated.
    const auto generation = generation_.current();
    // Matched by the decrement after the job, or by reset, which zeroes the count.
    ++preparing_;
    if (onValidityChange_) onValidityChange_();
    // The lambda captures nothing on purpose: parameters are copied into the coroutine frame,
    // whereas captures would die with the temporary lambda at the end of this statement, while the
    // job is still running.
    [](ImageTabPanel* self, Lifetime::Weak alive, std::function<std::vector<Prepared>()> job,
       std::uint64_t started) -> Task<void> {
        // Named, not a temporary of the co_await expression (GCC 12 destroys those twice).
        auto running = runOnWorker(std::move(job));
        auto prepared = co_await running;
        // The lifetime is tested first because self dangles once the panel is gone. An outdated
        // job must not touch the count: if two jobs run and reset sets it to 0, their decrements
        // would take it to -2.
        if (!alive || !self->generation_.isCurrent(started)) co_return;
        --self->preparing_;
        self->takePrepared(std::move(prepared));
    }(this, lifetime_.weak(), std::move(work), generation).detach();
}

// Decodes on the calling thread, so large pictures hold it up. Items without a decodable picture
// are dropped silently, and preparing_ is not involved.
void ImageTabPanel::appendSpecItems(const std::vector<JSONObject>& items) {
    std::vector<Prepared> prepared;
    for (const auto& item : items) {
        if (auto ready = prepare(item)) prepared.push_back(std::move(*ready));
    }
    takePrepared(std::move(prepared));
}

void ImageTabPanel::takePrepared(std::vector<Prepared> prepared) {
    for (auto& ready : prepared) {
        const JSONObject& item = ready.item;
        auto natW = wholeNumber(item, "natW");
        auto natH = wholeNumber(item, "natH");
        const std::string* dataURL = item.find("dataURL") != item.end() ? item.at("dataURL").asString() : nullptr;
        // An item needs whole-number sizes, a data URL and a thumbnail; one lacking any of them is
        // skipped without affecting the rest.
        if (!natW || !natH || !dataURL || !ready.thumbnail) continue;
        Pending pending;
        const auto name = item.find("name");
        // A missing name, or one that is not a string, becomes "Image".
        pending.name = name != item.end() && name->second.asString() ? *name->second.asString() : std::string("Image");
        pending.dataURL = *dataURL;
        pending.natW = *natW;
        pending.natH = *natH;
        // The new texture comes with a reference of its own, which the wrapper takes over, so no
        // extra reference is added.
        pending.image = Glib::wrap(gdk_texture_new_for_pixbuf(ready.thumbnail.get()));
        if (auto page = item.find("pdfPage"); page != item.end() && page->second.isObject()) pending.pdfPage = page->second;
        if (auto recipe = item.find("simulatorCapture"); recipe != item.end() && recipe->second.isObject())
            pending.simulatorCapture = recipe->second;
        pending_.push_back(std::move(pending));
    }
    rebuildPreviews();
    // Called even when nothing was added, because a worker job that yields no picture has still
    // lowered preparing_.
    if (onValidityChange_) onValidityChange_();
}

// Builds all tiles afresh, since each one remembers its index in pending_. Removing item 1 of
// three moves item 2 to index 1, and an old tile would then remove the wrong picture or none.
void ImageTabPanel::rebuildPreviews() {
    for (Gtk::Widget* child = previewStack_.get_first_child(); child;) {
        Gtk::Widget* next = child->get_next_sibling();
        previewStack_.remove(*child);
        child = next;
    }
    for (std::size_t i = 0; i < pending_.size(); ++i) {
        auto* tile = Gtk::make_managed<PreviewTile>(pending_[i].image, [this, alive = lifetime_.weak(), i] {
            if (!alive || i >= pending_.size()) return;
            pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(i));
            rebuildPreviews();
            if (onValidityChange_) onValidityChange_();
        });
        previewStack_.append(*tile);
    }
    previewWrap_.set_visible(!pending_.empty());
}

void ImageTabPanel::openFilePicker() {
    OpenPanelSpec spec;
    spec.title = "Choose images or PDF pages";
    spec.allowsMultipleSelection = true;
    // These types and the patterns below name the same formats as ImageSpecItems::mimeType, plus
    // PDF. A new format has to be added in all three places.
    spec.mimeTypes = {"image/png", "image/jpeg", "image/gif", "image/svg+xml", "image/webp", "application/pdf"};
    spec.patterns = {"*.png", "*.jpg", "*.jpeg", "*.gif", "*.svg", "*.webp", "*.pdf"};
    auto* window = dynamic_cast<Gtk::Window*>(get_root());
    Sheets::shared().beginOpenPanel(window, std::move(spec),
                                    [this, alive = lifetime_.weak()](std::optional<std::vector<std::string>> paths) {
                                        // Chosen files take the same route as dropped ones, PDF
                                        // handling included. An empty optional changes nothing.
                                        if (alive && paths) addFilesFromURLs(*paths);
                                    });
}

} // namespace vantora

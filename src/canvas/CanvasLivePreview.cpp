/*
 * Runs the live simulator picture on one image card of the canvas. toggleSimulatorLive checks that
 * the card qualifies, records its frame id on the host and gives the shared SimulatorLivePreview a
 * set of callbacks, keeping the token it returns. The callbacks hold the canvas weakly, and those
 * that change the card compare the recorded id first, so a late picture or status for another card
 * is dropped. stopSimulatorLive clears the card, the record and the run.
 */
#include "canvas/CanvasLivePreview.hpp"

#include "canvas/CanvasHost.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "platform/ui/Sheets.hpp"

#include <gdk/gdk.h>

namespace vantora {

namespace {

// Borrowed, not owned: whoever sets it must reset it to null before the service goes away. Null
// means the shared service.
SimulatorCapture* serviceOverride = nullptr;

// Null while the canvas has no root, or when its root is not a Gtk::Window; callers check for it.
Gtk::Window* windowOf(CanvasHost& host) { return dynamic_cast<Gtk::Window*>(host.get_root()); }

// Visible and mapped are not enough, because the minimised state is reported by the toplevel
// surface. A window without such a surface counts as not minimised.
bool isShown(Gtk::Window* window) {
    if (!window || !window->get_visible() || !window->get_mapped()) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gobj()));
    const bool minimised = surface && GDK_IS_TOPLEVEL(surface) &&
                           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    return !minimised;
}

void showFailure(Gtk::Window& window, const std::string& text) {
    Sheets::shared().beginSheet(window, AlertSpec::fromError({text, ""}), [](AlertResponse) {});
}

// The canvas, held weakly by the preview's callbacks (a GObject weak reference: the callbacks
// outlive no canvas, but a late one must find it gone rather than dangling).
class WeakCanvas {
public:
    // GObject keeps the address of a GWeakRef, so it must not move. Behind a shared pointer it
    // stays put while the callbacks that captured it are copied and moved.
    explicit WeakCanvas(CanvasHost& host) : ref_(std::make_shared<Ref>(host)) {}
    CanvasHost* get() const { return ref_->get(); }

private:
    struct Ref {
        explicit Ref(CanvasHost& host) { g_weak_ref_init(&weak, host.gobj()); }
        ~Ref() { g_weak_ref_clear(&weak); }
        CanvasHost* get() {
            GObject* object = static_cast<GObject*>(g_weak_ref_get(&weak));
            if (!object) return nullptr;
            g_object_unref(object);  // the main thread holds the canvas while the callback runs
            return dynamic_cast<CanvasHost*>(Glib::wrap(GTK_WIDGET(object)));
        }
        GWeakRef weak;
    };
    std::shared_ptr<Ref> ref_;
};

} // namespace

SimulatorCapture& CanvasLivePreview::service() { return serviceOverride ? *serviceOverride : SimulatorCapture::shared(); }

void CanvasLivePreview::setServiceForTesting(SimulatorCapture* service) { serviceOverride = service; }

// Compares what the preview depends on: the frame's id, its stored picture and its capture recipe.
// Moving or renaming the frame does not matter here.
bool CanvasLivePreview::sameCapture(const FrameModel& expected, const FrameModel& current) {
    if (!current.isImage || current.id != expected.id) return false;
    auto picture = [](const FrameModel& frame) -> const JSONValue* {
        auto it = frame.extras.find("imgUrl");
        return it == frame.extras.end() ? nullptr : &it->second;
    };
    const JSONValue* before = picture(expected);
    const JSONValue* now = picture(current);
    // Two missing pictures count as equal; a picture that appeared or disappeared does not. The
    // values are compared only when both exist.
    if ((before == nullptr) != (now == nullptr) || (before && !(*before == *now))) return false;
    return expected.simulatorCapture() == current.simulatorCapture();
}

std::optional<SimulatorCaptureRecipe> CanvasLivePreview::qualifyingRecipe(CanvasHost& host, const std::string& id) {
    if (host.annotationMode()) return std::nullopt;
    // The frame must be the whole selection: with two frames selected, neither qualifies.
    if (host.selectedFrameIDs() != std::vector<std::string>{id}) return std::nullopt;
    if (!windowOf(host)) return std::nullopt;
    auto document = host.document();
    if (!document) return std::nullopt;
    const auto frame = document->workspace().frame(id);
    if (!frame || !frame->isImage) return std::nullopt;
    return frame->simulatorCapture();
}

void CanvasHost::toggleSimulatorLive(const std::string& id) {
    // A second call for the same card switches it off; a call for another card goes on and
    // replaces the running preview.
    if (simulatorLiveFrameID == id) {
        stopSimulatorLive();
        return;
    }
    const auto recipe = CanvasLivePreview::qualifyingRecipe(*this, id);
    if (!recipe) {
        if (Gtk::Window* window = windowOf(*this)) showFailure(*window, CanvasLivePreview::notQualifiedText);
        return;
    }
    // Stopped only after the new card has qualified, so a refused request leaves a running preview
    // alone.
    stopSimulatorLive();
    // Set before start, because the callbacks given to it take a different or missing id to mean
    // that their run is over.
    simulatorLiveFrameID = id;
    // A copy of the frame as it is now, which valid compares with the later state. The frame
    // exists, since qualifyingRecipe has just found it under this id.
    const FrameModel expected = *document()->workspace().frame(id);
    const WeakCanvas canvas(*this);
    const std::weak_ptr<VantoraDocument> weakDocument = document();

    auto valid = [canvas, weakDocument, expected] {
        CanvasHost* host = canvas.get();
        auto document = weakDocument.lock();
        if (!host || !document || !isShown(windowOf(*host))) return false;
        if (host->selectedFrameIDs() != std::vector<std::string>{expected.id} || host->annotationMode()) return false;
        if (host->simulatorLiveFrameID != expected.id) return false;
        const auto current = document->workspace().frame(expected.id);
        return current && CanvasLivePreview::sameCapture(expected, *current);
    };
    // No picture means the run is over: the card's live picture is cleared and the host forgets
    // the id and token.
    auto image = [canvas, id](const std::optional<SimulatorLiveImage>& picture) {
        CanvasHost* host = canvas.get();
        if (!host || host->simulatorLiveFrameID != id) return;
        std::optional<LivePreviewPicture> shown;
        if (picture) shown = LivePreviewPicture{picture->texture, picture->image.width(), picture->image.height()};
        host->bridge().setSimulatorLiveImage(id, shown);
        if (!picture) {
            host->simulatorLiveFrameID.reset();
            host->simulatorLiveToken.reset();
        }
    };
    auto status = [canvas, id](const std::string& text) {
        CanvasHost* host = canvas.get();
        if (host && host->simulatorLiveFrameID == id) host->bridge().setSimulatorLiveStatus(id, text);
    };
    auto ended = [canvas](const std::optional<std::string>& failure) {
        CanvasHost* host = canvas.get();
        if (!failure || !host) return;
        Gtk::Window* window = windowOf(*host);
        if (isShown(window)) showFailure(*window, *failure);
    };
    // The card's page area in device pixels now: pictures are scaled down to it on the worker.
    auto displaySize = [canvas, id]() -> std::optional<Size> {
        CanvasHost* host = canvas.get();
        FrameCardView* card = host ? host->bridge().frameManager().card(id) : nullptr;
        if (!card) return std::nullopt;
        const Gtk::Widget& area = card->container();
        if (area.get_width() <= 0 || area.get_height() <= 0) return std::nullopt;
        // Widget sizes are logical: an area of 390 by 844 at scale factor 2 gives 780 by 1688.
        const double factor = area.get_scale_factor();
        return Size{area.get_width() * factor, area.get_height() * factor};
    };
    simulatorLiveToken = SimulatorLivePreview::shared().start(id, *recipe, CanvasLivePreview::service(), std::move(valid),
                                                              std::move(image), std::move(status), std::move(ended),
                                                              std::move(displaySize));
    bridge_.setSimulatorLiveStatus(id, SimulatorLivePreview::startingText);
}

void CanvasHost::stopSimulatorLive() {
    // Clearing the card needs the id, so it comes before the resets. Both fields are reset before
    // stop is called, so a picture or status callback run from inside it finds no matching id and
    // changes nothing.
    if (simulatorLiveFrameID) bridge_.setSimulatorLiveImage(*simulatorLiveFrameID, std::nullopt);
    const auto token = simulatorLiveToken;
    simulatorLiveFrameID.reset();
    simulatorLiveToken.reset();
    if (token) SimulatorLivePreview::shared().stop(*token);
}

} // namespace vantora

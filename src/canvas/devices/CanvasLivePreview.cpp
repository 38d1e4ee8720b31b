/*
 * Runs the live device preview for at most one canvas frame at a time. A toggle checks that the
 * frame qualifies, stops a running preview, records the new frame id and starts the shared preview
 * with callbacks that feed the frame's card. The recorded id is the link between them: the picture
 * and status callbacks ignore calls once it names another frame, and stopping clears it before the
 * preview itself is told to stop.
 */
#include "canvas/devices/CanvasLivePreview.hpp"

#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasSelection.hpp"
#include "model/JSONValue.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/NativeBridge.hpp"
#include "model/FrameKind.hpp"
#include "platform/ui/Sheets.hpp"

#include <gdk/gdk.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

// Borrowed, not owned: whoever sets it must keep the service alive until it is set back to null.
SimulatorCapture* serviceOverride = nullptr;

bool isShown(Gtk::Window* window) {
    if (!window || !window->get_visible() || !window->get_mapped()) return false;
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window->gobj()));
    // A window without a toplevel surface counts as not minimised, so only the visible and mapped
    // checks apply to it.
    const bool minimised = surface && GDK_IS_TOPLEVEL(surface) &&
                           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
    return !minimised;
}

void showFailure(Gtk::Window& window, const std::string& text) {
    Sheets::shared().beginSheet(window, AlertSpec::fromError({text, ""}), [](AlertResponse) {});
}

} // namespace

SimulatorCapture& CanvasLivePreview::service() { return serviceOverride ? *serviceOverride : SimulatorCapture::shared(); }

void CanvasLivePreview::setServiceForTesting(SimulatorCapture* service) { serviceOverride = service; }

// Only `current` is checked for its kind. A picture missing on both sides counts as equal, while
// one missing on a single side is a change.
bool CanvasLivePreview::sameCapture(const FrameModel& expected, const FrameModel& current) {
    if (!showsPicture(frameKind(current)) || current.id != expected.id) return false;
    auto picture = [](const FrameModel& frame) -> const JSONValue* {
        auto it = frame.extras.find("imgUrl");
        return it == frame.extras.end() ? nullptr : &it->second;
    };
    const JSONValue* before = picture(expected);
    const JSONValue* now = picture(current);
    if ((before == nullptr) != (now == nullptr) || (before && !(*before == *now))) return false;
    return expected.simulatorCapture() == current.simulatorCapture();
}

// Gives a recipe only when the frame is the whole selection, comment mode is off and the canvas is
// in a window. The kind must be exactly a device capture, which is narrower than the picture check
// sameCapture makes later.
std::optional<SimulatorCaptureRecipe> DeviceCommands::qualifyingRecipe(const std::string& id) {
    if (input_.annotationMode) return std::nullopt;
    if (selection_.frameIDs() != std::vector<std::string>{id}) return std::nullopt;
    if (!canvasWindow()) return std::nullopt;
    auto document = document_.lock();
    if (!document) return std::nullopt;
    const auto frame = document->workspace().frame(id);
    if (!frame || frameKind(*frame) != FrameKind::deviceCapture) return std::nullopt;
    return frame->simulatorCapture();
}

void DeviceCommands::toggleSimulatorLive(const std::string& id) {
    if (simulatorLiveFrameID == id) {
        stopSimulatorLive();
        return;
    }
    const auto recipe = qualifyingRecipe(id);
    if (!recipe) {
        if (Gtk::Window* window = canvasWindow()) showFailure(*window, CanvasLivePreview::notQualifiedText);
        return;
    }
    // Must come before the new id is recorded, because stopping resets the id and token and clears
    // the picture of the frame they name.
    stopSimulatorLive();
    simulatorLiveFrameID = id;
    // qualifyingRecipe has just found the document and the frame, which this dereference relies
    // on. The copy is the fixed reference that later checks compare the current frame with.
    const FrameModel expected = *document_.lock()->workspace().frame(id);
    // The callbacks hold the commands weakly: a late one finds them gone rather than dangling.
    const Lifetime::Weak alive = lifetime_.weak();
    const std::weak_ptr<VantoraDocument> weakDocument = document_.lock();

    // The lifetime is tested first, since everything after it reads members. The document is held
    // weakly, so a running preview does not keep it open.
    auto valid = [this, alive, weakDocument, expected] {
        auto document = weakDocument.lock();
        if (!alive || !document || !isShown(canvasWindow())) return false;
        if (selection_.frameIDs() != std::vector<std::string>{expected.id} || input_.annotationMode) return false;
        if (simulatorLiveFrameID != expected.id) return false;
        const auto current = document->workspace().frame(expected.id);
        return current && CanvasLivePreview::sameCapture(expected, *current);
    };
    auto image = [this, alive, id](const std::optional<SimulatorLiveImage>& picture) {
        if (!alive || simulatorLiveFrameID != id) return;
        std::optional<LivePreviewPicture> shown;
        if (picture) shown = LivePreviewPicture{picture->texture, picture->image.width(), picture->image.height()};
        bridge_.setSimulatorLiveImage(id, shown);
        // No picture means the preview is over: the card has just been cleared, and dropping the
        // id makes later pictures and texts for this frame be ignored.
        if (!picture) {
            simulatorLiveFrameID.reset();
            simulatorLiveToken.reset();
        }
    };
    auto status = [this, alive, id](const std::string& text) {
        if (alive && simulatorLiveFrameID == id) bridge_.setSimulatorLiveStatus(id, text);
    };
    // A quiet end carries no failure and shows nothing. The frame id is not compared here, so a
    // failure is still shown after the id has been cleared.
    auto ended = [this, alive](const std::optional<std::string>& failure) {
        if (!failure || !alive) return;
        Gtk::Window* window = canvasWindow();
        if (isShown(window)) showFailure(*window, *failure);
    };
    // The card's page area in device pixels now: pictures are scaled down to it on the worker.
    auto displaySize = [this, alive, id]() -> std::optional<Size> {
        FrameCardView* card = alive ? bridge_.frameManager().card(id) : nullptr;
        if (!card) return std::nullopt;
        const Gtk::Widget& area = card->container();
        if (area.get_width() <= 0 || area.get_height() <= 0) return std::nullopt;
        const double factor = area.get_scale_factor();
        // Widget sizes are in logical units: a 300 by 600 area at scale factor 2 gives 600 by
        // 1200. Without a card or a laid-out area there is no size to give.
        return Size{area.get_width() * factor, area.get_height() * factor};
    };
    simulatorLiveToken = SimulatorLivePreview::shared().start(id, *recipe, CanvasLivePreview::service(), std::move(valid),
                                                              std::move(image), std::move(status), std::move(ended),
                                                              std::move(displaySize));
    bridge_.setSimulatorLiveStatus(id, SimulatorLivePreview::startingText);
}

// Does nothing when no preview runs, so callers need not check first. The card is cleared while
// the id is still known, and the token is copied because the state is reset before the stop call;
// picture or status callbacks arriving from then on no longer match.
void DeviceCommands::stopSimulatorLive() {
    if (simulatorLiveFrameID) bridge_.setSimulatorLiveImage(*simulatorLiveFrameID, std::nullopt);
    const auto token = simulatorLiveToken;
    simulatorLiveFrameID.reset();
    simulatorLiveToken.reset();
    if (token) SimulatorLivePreview::shared().stop(*token);
}

} // namespace vantora

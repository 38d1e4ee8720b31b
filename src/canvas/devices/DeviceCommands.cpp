/*
 * Connects canvas actions and frame card requests to the device capture commands. Each request
 * passes on the canvas's window and the current document, both looked up at the moment of the
 * call, and batch refreshes also pass the frames gathered from the store. Selection changes end a
 * live preview whose frame is no longer the only one selected.
 */
#include "canvas/devices/DeviceCommands.hpp"

#include "canvas/CanvasActions.hpp"
#include "canvas/CanvasInputState.hpp"
#include "canvas/CanvasSelection.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "capture/DeviceCaptureCommands.hpp"
#include "model/FrameKind.hpp"

#include <gtkmm/window.h>

#include <algorithm>

namespace vantora {

// Null while the canvas is not inside a window.
Gtk::Window* DeviceCommands::canvasWindow() const { return dynamic_cast<Gtk::Window*>(canvas_.get_root()); }

namespace {
bool hasCaptureRecipe(const FrameModel& frame) { return frame.simulatorCapture().has_value(); }
} // namespace

void DeviceCommands::addActions(CanvasActions& actions) {
    actions.add("refreshSelectedScreenshots", [this] { refreshSimulatorCaptures(false); },
                [this] { return selectionHasCaptureRecipe(); });
    actions.add("refreshAllScreenshots", [this] { refreshSimulatorCaptures(true); },
                [this] { return !simulatorBatchFrames(true).empty(); });
}

// True means the intent was a device one, even if the command then declined to act; false leaves
// it for another handler.
bool DeviceCommands::perform(const std::string& id, const FrameCardIntent& intent) {
    using Kind = FrameCardIntent::Kind;
    switch (intent.kind) {
    case Kind::toggleSimulatorLive: toggleSimulatorLive(id); return true;
    case Kind::simulatorCaptureSettings: editSimulatorCapture(id); return true;
    case Kind::refreshSimulatorCapture: refreshSimulatorCapture(id); return true;
    case Kind::editScreenRecipe: editFrameScreenRecipe(id); return true;
    default: return false;
    }
}

void DeviceCommands::selectionChanged() {
    if (simulatorLiveFrameID && !selection_.isOnlyFrame(*simulatorLiveFrameID)) stopSimulatorLive();
}

// The two modes filter differently. For all frames, only pictures with a recipe are taken; for the
// selection, every selected picture is, with or without one. Selecting one picture with a recipe
// and one without gives two frames, in store order.
std::vector<FrameModel> DeviceCommands::simulatorBatchFrames(bool all) const {
    auto doc = document_.lock();
    if (!doc) return {};
    std::vector<FrameModel> result;
    for (const auto& frame : doc->workspace().frames()) {
        if (!showsPicture(frameKind(frame))) continue;
        if (all ? hasCaptureRecipe(frame) : selection_.isFrameSelected(frame.id)) result.push_back(frame);
    }
    return result;
}

// One recipe in the selection is enough, so a mixed selection can still be refreshed.
bool DeviceCommands::selectionHasCaptureRecipe() const {
    const auto frames = simulatorBatchFrames(false);
    return std::any_of(frames.begin(), frames.end(), hasCaptureRecipe);
}

void DeviceCommands::refreshSimulatorCaptures(bool all) {
    DeviceCaptureCommands::refreshSimulatorCaptures(canvasWindow(), document_.lock(), simulatorBatchFrames(all));
}

void DeviceCommands::editSimulatorCapture(const std::string& id) {
    DeviceCaptureCommands::editSimulatorCapture(canvasWindow(), document_.lock(), id);
}

void DeviceCommands::refreshSimulatorCapture(const std::string& id) {
    DeviceCaptureCommands::refreshSimulatorCapture(canvasWindow(), document_.lock(), id);
}

void DeviceCommands::editFrameScreenRecipe(const std::string& id) {
    DeviceCaptureCommands::editFrameScreenRecipe(canvasWindow(), document_.lock(), id);
}

} // namespace vantora

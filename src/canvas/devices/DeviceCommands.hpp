#pragma once
// The canvas's device commands: what a card's device buttons ask of their frame (the live
// preview of its device's screen, the capture settings, a new screenshot, the screen recipe),
// and the batch screenshot refresh of the window's commands and the arrangement bar. The
// capture sheets and their store writes are DeviceCaptureCommands'; the live preview itself is
// the application's one SimulatorLivePreview, which this object starts and stops for a frame
// (CanvasLivePreview.cpp). Every sheet opens on the canvas's window.
//
// The live preview runs while the window shows, the selection is exactly its frame, comment
// mode is off and the frame's picture and recipe are those it started with; the canvas tells
// it when the selection changes and stops it when comment mode starts, the canvas leaves its
// window or tears down.
//
// Main thread only.

#include "devices/SimulatorLivePreview.hpp"
#include "frames/FrameCardIntent.hpp"
#include "model/FrameModel.hpp"
#include "platform/Task.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Widget;
class Window;
}

namespace vantora {

class CanvasActions;
class CanvasInputState;
class CanvasSelection;
class NativeBridge;
class VantoraDocument;

class DeviceCommands {
public:
    // All borrowed. `canvas` is the canvas view (the sheets open on its window); `bridge` is the
    // canvas's page bridge: the live pictures and texts go to the card through it.
    DeviceCommands(const std::weak_ptr<VantoraDocument>& document, const CanvasSelection& selection,
                   const CanvasInputState& input, Gtk::Widget& canvas, NativeBridge& bridge)
        : document_(document), selection_(selection), input_(input), canvas_(canvas), bridge_(bridge) {}
    DeviceCommands(const DeviceCommands&) = delete;
    DeviceCommands& operator=(const DeviceCommands&) = delete;

    // Runs a card's device command; false for intents that are not device commands.
    bool perform(const std::string& id, const FrameCardIntent& intent);

    // --- Live preview (CanvasLivePreview.cpp) ---
    // The frame whose device shows live, and the preview's token (tests set them).
    std::optional<std::string> simulatorLiveFrameID;
    std::optional<SimulatorLivePreview::Token> simulatorLiveToken;
    // The card's live button: stops the frame's preview, or starts one when the frame qualifies
    // (else an alert sheet says why not).
    void toggleSimulatorLive(const std::string& id);
    void stopSimulatorLive();
    // The canvas's selection changed: a preview whose frame is no longer selected alone stops.
    void selectionChanged();

    // --- Device captures ---
    // The frames a batch screenshot refresh would capture: image frames in store order; with
    // `all`, those with a readable capture recipe; without, the selected ones (recipe or not).
    std::vector<FrameModel> simulatorBatchFrames(bool all) const;
    // Whether a selected frame carries a device-capture recipe.
    bool selectionHasCaptureRecipe() const;
    // Batch refresh of device screenshots under the batch sheet on the canvas's window.
    void refreshSimulatorCaptures(bool all);
    // The canvas's commands "refreshSelectedScreenshots" (enabled while a selected frame carries
    // a capture recipe) and "refreshAllScreenshots" (while some frame has a readable one).
    void addActions(CanvasActions& actions);
    // A frame card's device commands: the capture settings sheet, a new screenshot, the screen
    // recipe sheet.
    void editSimulatorCapture(const std::string& id);
    void refreshSimulatorCapture(const std::string& id);
    void editFrameScreenRecipe(const std::string& id);

private:
    // The recipe of a frame that may show its device live now, or nothing.
    std::optional<SimulatorCaptureRecipe> qualifyingRecipe(const std::string& id);
    // The canvas's window; nullptr while it has none.
    Gtk::Window* canvasWindow() const;

    const std::weak_ptr<VantoraDocument>& document_;
    const CanvasSelection& selection_;
    const CanvasInputState& input_;
    Gtk::Widget& canvas_;
    NativeBridge& bridge_;
    Lifetime lifetime_;  // last: the live preview's callbacks check it
};

} // namespace vantora

#pragma once
// The canvas's side of the live device preview: which frame may show its device's screen live,
// starting and stopping the one application-wide preview (SimulatorLivePreview) for it, and
// handing its pictures and texts to the frame's card. DeviceCommands' toggleSimulatorLive and
// stopSimulatorLive are defined in CanvasLivePreview.cpp.
//
// The preview ends quietly, at its next check, when the window is hidden or minimised, the
// selection is no longer exactly the live frame, comment mode is on, or the frame's picture or
// recipe changed; a failure is shown as an alert sheet on the canvas's window when it is visible.

#include "model/FrameModel.hpp"

#include <optional>
#include <string>

namespace vantora {

class SimulatorCapture;

namespace CanvasLivePreview {

inline constexpr const char* notQualifiedText = "Select one image with a saved Simulator Capture recipe.";

// Whether `current` is still the frame the preview started for: an image frame with the same
// picture ("imgUrl") and the same recipe.
bool sameCapture(const FrameModel& expected, const FrameModel& current);

// The device-capture service previews run on: SimulatorCapture::shared() unless a test put
// another in place (nullptr restores it).
SimulatorCapture& service();
void setServiceForTesting(SimulatorCapture* service);

} // namespace CanvasLivePreview

} // namespace vantora

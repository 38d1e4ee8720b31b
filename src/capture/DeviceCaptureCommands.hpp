#pragma once
// The canvas side of device capture: a frame card's capture settings and refresh, and the batch
// refresh of the window's screenshot commands and the arrangement bar. Each finds the frame,
// opens the right sheet on the canvas's window and writes the outcome through the store, after
// the commit guard checked that the frame did not change while the device was captured. Main
// thread only; the commands keep no state.

#include "model/FrameModel.hpp"

#include <memory>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace vantora {

class VantoraDocument;

namespace DeviceCaptureCommands {

// The capture settings sheet for an image frame (its recipe, possibly none; Save Recipe
// offered). Save stores the recipe on the frame; Capture then refreshes it.
void editSimulatorCapture(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document, const std::string& id);
// A new screenshot for an image frame from its recipe (the settings sheet when it has none),
// applied as one undo step and saved when the document has a file.
void refreshSimulatorCapture(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document, const std::string& id);
// The "Screen flow" sheet of an image frame; Save stores the flow and deeplink as typed (the
// store trims them and drops empty ones).
void editFrameScreenRecipe(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document, const std::string& id);
// The batch sheet over `frames`.
void refreshSimulatorCaptures(Gtk::Window* window, const std::shared_ptr<VantoraDocument>& document,
                              std::vector<FrameModel> frames);
// Installs the add-frame dialog's "Capture from Simulator…": the capture settings sheet
// without a recipe or Save Recipe, then the single capture; the shot joins the image list.
void installImageTabCapturer();

} // namespace DeviceCaptureCommands

} // namespace vantora

#pragma once
// The window-level flows around device captures, each shown as a sheet on a given window: the
// capture settings sheet around the capture panel, the single-capture progress sheet, the batch
// sheet with its results, and the error sheet every failure of these flows goes through. A
// cancellation is never shown. Main thread only.

#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorCapturedImage.hpp"
#include "model/FrameModel.hpp"
#include "model/SimulatorCaptureRecipe.hpp"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace vantora {

class VantoraDocument;

namespace SimulatorCaptureUI {

// The response a flow closes its own progress sheet with.
inline constexpr int stopResponse = -1000;

inline constexpr const char* settingsMessage = "Simulator Capture";
inline constexpr const char* settingsInformative = "Save a screen recipe and refresh this frame whenever the app changes.";
inline constexpr const char* batchInformative = "Preparing capture\u2026 Cancel keeps all original screenshots.";
inline constexpr const char* resultsInformative =
    "Successful updates can be undone together. Failed screens kept their previous screenshots.";

using RecipeCallback = std::function<void(const SimulatorCaptureRecipe&)>;
// Receives the captured image while the progress sheet still shows; may throw (the error is then
// shown like a capture error).
using CaptureCompletion = std::function<void(const SimulatorCapturedImage&)>;

// The capture settings sheet: "Capture" saves and then captures, "Save Recipe" (only when
// `allowSaveOnly`) only saves, "Cancel" does neither. Returns at once.
void settings(Gtk::Window& window, std::optional<SimulatorCaptureRecipe> recipe, RecipeCallback save,
              bool allowSaveOnly, RecipeCallback capture);
// One capture under a progress sheet; `complete` gets the image. Returns at once.
void run(Gtk::Window& window, SimulatorCaptureRecipe recipe, CaptureCompletion complete);
// The batch refresh of `frames` (copies as the canvas found them) under a progress sheet, then
// the document saved (when something changed and it has a file) and every frame's result shown.
// Does nothing while the window shows a sheet. Returns at once.
void runBatch(Gtk::Window& window, std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames);
// The error's description as an alert sheet on `window`; nothing for a cancellation.
void presentError(const std::exception_ptr& error, Gtk::Window& window);
void presentError(const std::string& description, Gtk::Window& window);

// The text of the results sheet: each frame's label, ": " and "Updated", its error or
// "Skipped", separated by an empty line.
struct FrameOutcome {
    std::string label;
    bool updated = false;
    std::optional<std::string> error;
};
std::string resultsText(const std::vector<FrameOutcome>& outcomes);
// "2 of 3 screenshots updated".
std::string resultsMessage(std::size_t updated, std::size_t total);

// The capture service the sheets use: the shared one unless a test set another (nullptr
// restores it).
SimulatorCapture& service();
void setServiceForTesting(SimulatorCapture* service);

} // namespace SimulatorCaptureUI

} // namespace vantora

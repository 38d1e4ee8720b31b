#pragma once
// What the capture views reach in features that are wired at start-up: the action-recording
// window and the live preview. Until the application installs them, "Record Actions…" and
// "Record Preparation…" stay disabled and no live preview needs stopping before a capture.

#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

#include <functional>
#include <memory>
#include <optional>

namespace Gtk {
class Window;
}

namespace vantora {

class SimulatorCapture;

// The action-recording window as the capture panel uses it.
class SimulatorRecordingWindow {
public:
    virtual ~SimulatorRecordingWindow() = default;
    // Shows the window above `parent` (when given) and starts recording.
    virtual void start(Gtk::Window* parent) = 0;
    // Closes the window; the completion then receives nothing unless it has run already.
    virtual void close() = 0;
};

namespace CaptureHooks {

// Called exactly once: with the recipe carrying the recorded steps ("Use Recording"), or with
// nothing when the window closes any other way.
using RecordingCompletion = std::function<void(std::optional<SimulatorCaptureRecipe>)>;
// Makes the window without showing it.
using RecordingWindowFactory = std::function<std::shared_ptr<SimulatorRecordingWindow>(
    SimulatorCaptureRecipe recipe, SimulatorCapture& service, RecordingCompletion complete)>;

void setRecordingWindowFactory(RecordingWindowFactory factory);
const RecordingWindowFactory& recordingWindowFactory();

// Stops a running live preview and waits until it has ended (returns at once when none runs).
using StopLivePreview = std::function<Task<void>()>;
void setStopLivePreview(StopLivePreview stop);
// The installed one, or one that returns at once.
Task<void> stopLivePreviewAndWait();

} // namespace CaptureHooks

} // namespace vantora

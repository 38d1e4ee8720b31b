#pragma once
// The Record Actions window: the user drives a device with the mouse and the keyboard, every
// action is carried out on the device at once and recorded as a step of the recipe. It owns one
// recording-mode session and only presents it.
//
//     auto recorder = SimulatorRecordingWindowController::make(recipe, SimulatorCapture::shared(),
//         [](std::optional<SimulatorCaptureRecipe> recorded) { … });
//     recorder->start(parentWindow);
//
// `complete` runs exactly once: with the recipe holding the recorded steps after "Use
// Recording", with nothing when the window is closed any other way ("Cancel", Escape, its close
// button). The controller keeps itself alive while its window is open, so the caller need not
// hold it. Errors show in the window's status label; no alert is raised. Main thread only.

#include "devices/SimulatorRecordingPreview.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/textview.h>
#include <gtkmm/window.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class SimulatorCapture;
class SimulatorRecordingSession;

class SimulatorRecordingWindowController : public std::enable_shared_from_this<SimulatorRecordingWindowController> {
public:
    using Completion = std::function<void(std::optional<SimulatorCaptureRecipe>)>;

    static constexpr const char* instructionText =
        "Click and swipe the device screen. Tap a field, then enter text below. Use Recording replaces the action "
        "list; Cancel keeps it. Actions run on the device now.";

    // Makes the session and the window with its contents (not shown yet).
    static std::shared_ptr<SimulatorRecordingWindowController> make(SimulatorCaptureRecipe recipe,
                                                                    SimulatorCapture& service, Completion complete);
    ~SimulatorRecordingWindowController();
    SimulatorRecordingWindowController(const SimulatorRecordingWindowController&) = delete;
    SimulatorRecordingWindowController& operator=(const SimulatorRecordingWindowController&) = delete;

    // Shows the window (above `parent` when given) and starts the session.
    void start(Gtk::Window* parent);

    // The window's actions.
    void sendText();
    void refresh();
    void useRecording();
    void cancelRecording();

    // The recorded steps as the window lists them: "1. Tap · …", "2. Type text (5 characters)",
    // entries separated by an empty line; typed text itself is never shown.
    static std::string actionsText(const std::vector<SimulatorCaptureStep>& steps);

    Gtk::Window& window() { return window_; }
    SimulatorRecordingPreview& preview() { return preview_; }
    Gtk::Entry& textInput() { return textInput_; }
    Gtk::Button& sendTextButton() { return sendTextButton_; }
    Gtk::Button& refreshButton() { return refreshButton_; }
    Gtk::Button& useButton() { return useButton_; }
    Gtk::Button& cancelButton() { return cancelButton_; }
    Gtk::Label& statusLabel() { return status_; }
    std::string actionsShown() const;
    const SimulatorRecordingSession& session() const { return *session_; }
    bool finished() const { return finished_; }

private:
    SimulatorRecordingWindowController(SimulatorCaptureRecipe recipe, SimulatorCapture& service, Completion complete);
    void build(const std::string& deviceName);
    void render();
    void perform(SimulatorRecordingAction action);
    // Runs `work` as the window's current task; an error lands in the status label.
    void run(std::function<Task<void>(std::shared_ptr<SimulatorRecordingWindowController>, CancellationToken)> work);
    void windowWillClose();
    void deliver(std::optional<SimulatorCaptureRecipe> recipe);

    std::shared_ptr<SimulatorRecordingSession> session_;
    Completion complete_;
    bool finished_ = false;
    bool closed_ = false;
    std::shared_ptr<CancellationSource> task_;
    std::shared_ptr<SimulatorRecordingWindowController> keepAlive_;

    Gtk::Window window_;
    Gtk::Box column_{Gtk::Orientation::VERTICAL, 12};
    Gtk::Label instruction_;
    Gtk::Box screenRow_{Gtk::Orientation::HORIZONTAL, 12};
    SimulatorRecordingPreview preview_;
    Gtk::ScrolledWindow actionsScroll_;
    Gtk::TextView actions_;
    Gtk::Box textRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Entry textInput_;
    Gtk::Button sendTextButton_{"Type Text"};
    Gtk::Label status_;
    Gtk::Box buttonRow_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button refreshButton_{"Refresh Screen"};
    Gtk::Box spacer_;
    Gtk::Button cancelButton_{"Cancel"};
    Gtk::Button useButton_{"Use Recording"};
};

} // namespace vantora

#pragma once
// The editor of one capture recipe, placed in the capture settings sheet: platform, device,
// installed app (or the current screen), the build section, the test state, restart, deeplink
// and the ordered screen actions. It lists devices and apps itself through the capture
// service, can start a device that is not running, lets the user point it at an Android SDK
// folder, tells its sheet whether it offers a usable recipe, and reads its controls back into a
// validated recipe.
//
// Discovery, app loading and device start run as one task at a time on the main thread (each
// new one cancels the one before); every task checks the panel's lifetime and its cancellation
// after each wait and then stops without touching anything.

#include "devices/SimulatorCapture.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/stringlist.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class SimulatorRecordingWindow;
class SimulatorBuildPanel;

class SimulatorCapturePanel : public Gtk::Box {
public:
    // One screen-action row: the action menu, its value and the remove button.
    class StepRow : public Gtk::Box {
    public:
        explicit StepRow(const SimulatorCaptureRecipe::Step& step);
        // The action at the menu's index and the value exactly as typed.
        SimulatorCaptureRecipe::Step step() const;
        Gtk::DropDown& actionPopup() { return actionPopup_; }
        Gtk::Entry& value() { return value_; }
        Gtk::Button& removeButton() { return remove_; }
        std::function<void()> onRemove;

    private:
        Gtk::DropDown actionPopup_;
        Gtk::Entry value_;
        Gtk::Button remove_;
    };

    static constexpr const char* introduction =
        "Capture the current screen, or choose an app and add actions by label / accessibility or resource id. "
        "iOS needs Xcode; Android needs Android SDK and a JDK (included with Android Studio). No account or external "
        "service.";

    // Fills the controls from `recipe` and starts device discovery at once.
    explicit SimulatorCapturePanel(std::optional<SimulatorCaptureRecipe> recipe,
                                   SimulatorCapture& service = SimulatorCapture::shared());
    ~SimulatorCapturePanel() override;

    // Told whether the panel offers a usable recipe now (set by the hosting sheet).
    std::function<void(bool)> onValidityChange;

    // A validated recipe from the controls (without steps when `ignoringActions`); throws the
    // capture failure, or the build section's or validation's error.
    SimulatorCaptureRecipe recipe(bool ignoringActions) const;
    // Cancels the running discovery, app loading or device start.
    void cancelDiscovery();

    // The action-recording window while one is open.
    const std::shared_ptr<SimulatorRecordingWindow>& recordingWindow() const { return recordingWindow_; }

    SimulatorCapturePlatform platform() const;
    bool isLoading() const { return loading_; }
    // No discovery, app loading or device start is running.
    bool isIdle() const { return idle_; }
    const std::vector<SimulatorCapture::Device>& devices() const { return devices_; }
    const std::vector<SimulatorCapture::App>& apps() const { return apps_; }
    const std::optional<SimulatorTestState>& testState() const { return testState_; }
    const std::vector<StepRow*>& steps() const { return steps_; }

    Gtk::DropDown& platformPopup() { return platformPopup_; }
    Gtk::Button& sdkButton() { return sdkButton_; }
    Gtk::DropDown& devicePopup() { return devicePopup_; }
    Gtk::Button& startDevice() { return startDevice_; }
    Gtk::DropDown& appPopup() { return appPopup_; }
    Gtk::Button& stateButton() { return stateButton_; }
    Gtk::Label& stateSummary() { return stateSummary_; }
    Gtk::CheckButton& restart() { return restart_; }
    Gtk::Entry& link() { return link_; }
    Gtk::Label& status() { return status_; }
    Gtk::Box& rows() { return rows_; }
    Gtk::Button& recordButton() { return recordButton_; }
    Gtk::Button& addActionButton() { return addAction_; }
    SimulatorBuildPanel* buildPanel() { return buildPanel_; }

    // Control actions.
    void platformChanged();
    void chooseSDK();
    void deviceChanged();
    void bootSelectedDevice();
    void appChanged();
    void addStep();
    void editTestState();
    void recordActions();

    // Takes over a test state as "Use State" does (tests and the test-state sheet).
    void takeTestState(std::optional<SimulatorTestState> state);

private:
    void buildLayout(const std::optional<SimulatorCaptureRecipe>& recipe);
    void appendStep(const SimulatorCaptureRecipe::Step& step);
    void removeStep(StepRow* row);
    void discoverDevices();
    Task<void> discoveryTask(Lifetime::Weak alive, CancellationToken token, SimulatorCapturePlatform platform);
    Task<void> loadApps(Lifetime::Weak alive, CancellationToken token);
    Task<void> startTask(Lifetime::Weak alive, CancellationToken token, std::string id, SimulatorCapturePlatform platform);
    void run(std::function<Task<void>(Lifetime::Weak, CancellationToken)> task);
    void fillDevices();
    // Selects the device with that id (nothing when none has it); whether one had it.
    bool selectDevice(const std::string& id);
    // After a wait (once the caller knows the panel still exists): whether the task goes on; it
    // stops when cancelled, and when the call failed, after showing the failure.
    bool goesOn(const CancellationToken& token, const std::exception_ptr& error);
    std::optional<std::size_t> selectedDeviceIndex() const;
    void show(const std::string& message);
    void report(bool valid);
    void reportTrialReadBack();
    bool buildOn() const;
    void setControlsEnabled(Gtk::Widget& widget, bool enabled);
    void setMenuItems(Gtk::DropDown& popup, const Glib::RefPtr<Gtk::StringList>& items,
                      const std::vector<Glib::ustring>& titles);

    SimulatorCapture& service_;
    SimulatorBuildPanel* buildPanel_ = nullptr;  // managed: the panel's stack owns it
    std::optional<SimulatorTestState> testState_;
    Gtk::Button stateButton_{"Test State\u2026"};
    Gtk::Label stateSummary_;
    Glib::RefPtr<Gtk::StringList> deviceItems_;
    Gtk::DropDown devicePopup_;
    Glib::RefPtr<Gtk::StringList> platformItems_;
    Gtk::DropDown platformPopup_;
    Gtk::Button sdkButton_{"Choose Android SDK\u2026"};
    Glib::RefPtr<Gtk::StringList> appItems_;
    Gtk::DropDown appPopup_;
    Gtk::Button startDevice_{"Start Simulator"};
    Gtk::Button recordButton_{"Record Actions\u2026"};
    Gtk::Button addAction_{"Add action"};
    std::shared_ptr<SimulatorRecordingWindow> recordingWindow_;
    Gtk::CheckButton restart_{"Restart app before each capture"};
    Gtk::Entry link_;
    Gtk::Label status_;
    Gtk::ScrolledWindow rowsScroll_;
    Gtk::Box rows_{Gtk::Orientation::VERTICAL, 6};
    std::vector<StepRow*> steps_;  // managed by rows_
    std::vector<SimulatorCapture::Device> devices_;
    std::vector<SimulatorCapture::App> apps_;
    std::optional<SimulatorCaptureRecipe> saved_;
    std::unique_ptr<CancellationSource> discovery_;
    bool loading_ = true;
    std::uint64_t tasksStarted_ = 0;
    bool idle_ = true;
    bool filling_ = false;  // menus are being refilled: their change signals are not the user's
    Lifetime lifetime_;     // last
};

} // namespace vantora

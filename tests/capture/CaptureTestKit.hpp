#pragma once
// What the capture view tests share: fake device lists for the fake xcrun and adb, and a panel
// hosted in a real window.

#include "FakeDeviceTools.hpp"
#include "capture/SimulatorCapturePanel.hpp"
#include "model/FrameModel.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"

#include <gtkmm/window.h>

#include <memory>
#include <string>
#include <vector>

namespace vantora::test {

inline const std::string phoneID = "11111111-2222-3333-4444-555555555555";
inline const std::string padID = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

nlohmann::json xcrunRule(std::vector<std::string> args, const std::string& out = "",
                         nlohmann::json extra = nlohmann::json::object());
nlohmann::json toolRule(const std::string& tool, std::vector<std::string> args, const std::string& out = "",
                        nlohmann::json extra = nlohmann::json::object());
// A running iPhone 15 (two apps) and an iPad Air that is shut down.
nlohmann::json iosRules();
// A running Android emulator "Pixel_8" (emulator-5554) with one launcher app, com.example.shop;
// the fake SDK needs the AVD defined (FakeDeviceTools::defineAVD).
nlohmann::json androidRules();
// The device list iosRules() answers with, the iPad booted when `padBooted`.
std::string simulatorList(bool padBooted = false);

// Everything the panel reported to its host, in order.
struct PanelProbe {
    std::vector<bool> validity;
};

// A panel in a window of its own.
struct HostedPanel {
    Gtk::Window window;
    SimulatorCapturePanel* panel = nullptr;  // managed by the window
    std::shared_ptr<PanelProbe> probe = std::make_shared<PanelProbe>();

    HostedPanel(std::optional<SimulatorCaptureRecipe> recipe, SimulatorCapture& service);
    ~HostedPanel();
    // Waits until the panel has finished loading and reported (status other than the one given).
    [[nodiscard]] bool waitUntilSettled(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    std::string status() const;
    std::vector<std::string> deviceTitles() const;
    std::vector<std::string> appTitles() const;
    // The read-back's failure text, empty when it gave a recipe.
    std::string readBackFailure(bool ignoringActions = false) const;
};

std::vector<std::string> itemTitles(Gtk::DropDown& popup);
// Clicks a button as a user would (its "clicked" signal, at once).
void click(Gtk::Widget& button);

} // namespace vantora::test

namespace vantora::test {

// The widget named `name` inside `root` (depth first), or nullptr.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name);
// The open alert windows (real sheets), newest last.
std::vector<Gtk::Window*> alertWindows();
// Button `index` of an alert window (0: the first button).
Gtk::Button* alertButton(Gtk::Window& alert, int index);
std::string alertMessage(Gtk::Window& alert);
std::string alertInformative(Gtk::Window& alert);
// A rule that makes the fake xcrun write a small PNG as the simulator's screenshot.
nlohmann::json screenshotRule(const FakeDeviceTools& tools, const std::string& deviceID, int width = 4, int height = 3);

} // namespace vantora::test

namespace vantora::test {

// An image frame of a device screenshot with the given recipe (or none).
FrameModel deviceFrame(const std::string& id, const std::string& label, std::optional<SimulatorCaptureRecipe> recipe,
                       bool image = true);
// An iOS recipe for the running iPhone of iosRules(): the current screen.
SimulatorCaptureRecipe phoneRecipe();
// The frame's picture ("imgUrl"), empty when it has none.
std::string pictureOf(const FrameModel& frame);

} // namespace vantora::test

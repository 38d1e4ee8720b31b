#pragma once
// The build-before-capture section of the capture settings panel: switch building on, choose
// and approve the source project (an Xcode project or workspace, or an Android project folder),
// fill in the scheme and configuration or the module and variant, enter the app id, and revoke
// the project's build permission. The capture panel creates it with the frame's recipe, tells it
// the selected platform, listens to `onChange` and asks `settings()` for the build section when
// it assembles the recipe. Main thread only.

#include "model/SimulatorAppBuild.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace vantora {

class SimulatorBuildPanel : public Gtk::Box {
public:
    using Platform = SimulatorCapturePlatform;

    static constexpr const char* noProjectText = "No source project selected";
    static constexpr const char* allowedSuffix = " \u00b7 Builds allowed";
    static constexpr const char* permissionRequiredSuffix = " \u00b7 Build permission required";
    static constexpr const char* chooseFirstText = "Choose and authorize a source project before building.";
    static constexpr const char* androidChooserText = "Choose the Android project folder containing gradlew.";
    static constexpr const char* iOSChooserText = "Choose the .xcodeproj or .xcworkspace for the simulator app.";

    // From the frame's recipe, or nothing: its platform (iOS without one), its build section
    // (building off without one) and its app id.
    explicit SimulatorBuildPanel(const std::optional<SimulatorCaptureRecipe>& recipe = std::nullopt);
    ~SimulatorBuildPanel() override;

    Platform platform() const { return platform_; }
    // A different platform forgets the project, turns building off and empties the scheme and
    // app-id fields; the view then shows that platform's fields in every case. No onChange.
    void setPlatform(Platform platform);

    // Called after every change the user makes.
    std::function<void()> onChange;

    bool isEnabled() const;
    // The app-id field, trimmed.
    std::string appID() const;
    // The build section, nothing while building is off; throws SimulatorCaptureFailure.
    std::optional<SimulatorAppBuild> settings() const;
    // The chosen project (standardised, links resolved).
    const std::optional<std::filesystem::path>& project() const { return project_; }

    // The actions of the controls.
    void toggle();
    void chooseProject();
    void revokePermission();

    // The controls (for the host's layout and for tests).
    Gtk::CheckButton& enabledCheck() { return enabled_; }
    Gtk::Button& chooseButton() { return choose_; }
    Gtk::Button& revokeButton() { return revoke_; }
    Gtk::Label& pathLabel() { return path_; }
    Gtk::Entry& schemeField() { return *scheme_; }
    Gtk::Entry& configurationField() { return *configuration_; }
    Gtk::Entry& moduleField() { return *module_; }
    Gtk::Entry& variantField() { return *variant_; }
    Gtk::Entry& bundleField() { return *bundle_; }
    Gtk::Box& fieldsStack() { return fields_; }
    Gtk::Box& xcodeRow() { return xcodeRow_; }
    Gtk::Box& gradleRow() { return gradleRow_; }

    // Whether a project choice is still waiting for the file chooser or the consent question.
    bool isChoosing() const { return choosing_; }

private:
    void update();
    void fieldChanged();
    Task<void> adopt(std::filesystem::path chosen, Gtk::Window* window, Platform platform);

    Platform platform_ = Platform::iOS;
    std::optional<std::filesystem::path> project_;
    bool updating_ = false;  // field texts set by the panel itself are no user edits
    bool choosing_ = false;

    Gtk::CheckButton enabled_;
    Gtk::Box buttons_{Gtk::Orientation::HORIZONTAL, 8};
    Gtk::Button choose_;
    Gtk::Button revoke_;
    Gtk::Label path_;
    Gtk::Box fields_{Gtk::Orientation::VERTICAL, 5};
    Gtk::Box xcodeRow_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Box gradleRow_{Gtk::Orientation::HORIZONTAL, 6};
    Gtk::Entry* scheme_ = nullptr;
    Gtk::Entry* configuration_ = nullptr;
    Gtk::Entry* module_ = nullptr;
    Gtk::Entry* variant_ = nullptr;
    Gtk::Entry* bundle_ = nullptr;
    Lifetime lifetime_;  // last: the chooser's completion and the consent question check it
};

} // namespace vantora

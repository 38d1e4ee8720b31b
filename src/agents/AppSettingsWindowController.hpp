#pragma once
// The application's one settings window: made on first use, kept until the app quits; closing
// only hides it (and empties the key fields). Opening it again refreshes every card.

#include "agents/SettingsViewController.hpp"

#include <gtkmm/window.h>

#include <memory>

namespace vantora {

class AppSettingsWindowController {
public:
    static constexpr const char* identifier = "vantora.appSettings";
    static constexpr const char* frameAutosaveName = "VantoraApplicationSettings";

    static AppSettingsWindowController& shared();
    // Tests: forget the window (destroyed) so the next use makes a fresh one.
    static void resetSharedForTesting();

    // Refreshes the content, shows the window and brings it to the front.
    void present();
    Gtk::Window* window() const { return window_.get(); }
    SettingsViewController& settingsViewController() { return *settingsViewController_; }

    ~AppSettingsWindowController();

private:
    AppSettingsWindowController();
    void windowWillClose();

    std::unique_ptr<SettingsViewController> settingsViewController_;
    std::unique_ptr<Gtk::Window> window_;
};

} // namespace vantora

#pragma once
// The application's settings window: one controller, made on first use. For now the window
// holds a placeholder; the settings content arrives with the agent feature.

#include <gtkmm/window.h>

#include <memory>

namespace vantora {

class AppSettingsWindowController {
public:
    static constexpr const char* identifier = "vantora.appSettings";

    static AppSettingsWindowController& shared();

    // Refreshes the content, shows the window and makes it key and frontmost.
    void present();
    Gtk::Window* window() const { return window_.get(); }

private:
    AppSettingsWindowController();
    std::unique_ptr<Gtk::Window> window_;
};

} // namespace vantora

#include "agents/AppSettingsWindowController.hpp"

#include "look/VTTheme.hpp"
#include "platform/ui/WindowIdentifier.hpp"

#include <giomm/application.h>
#include <gtkmm/application.h>
#include <gtkmm/label.h>

namespace vantora {

AppSettingsWindowController& AppSettingsWindowController::shared() {
    static AppSettingsWindowController* controller = new AppSettingsWindowController();  // lives as long as the app
    return *controller;
}

AppSettingsWindowController::AppSettingsWindowController() = default;

void AppSettingsWindowController::present() {
    if (!window_) {
        window_ = std::make_unique<Gtk::Window>();
        window_->set_title("Settings");
        window_->set_name("appSettingsWindow");
        window_->set_hide_on_close(true);
        window_->set_default_size(560, 420);
        WindowIdentifier::set(*window_, identifier);
        auto* label = Gtk::make_managed<Gtk::Label>("Settings");
        label->add_css_class("vt-text2");
        window_->set_child(*label);
        if (auto app = std::dynamic_pointer_cast<Gtk::Application>(Gio::Application::get_default())) {
            app->add_window(*window_);
        }
    }
    VTTheme::apply(*window_);
    window_->present();
}

} // namespace vantora

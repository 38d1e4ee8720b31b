#include "app/Application.hpp"

#include "platform/Log.hpp"

#include <gtkmm/applicationwindow.h>
#include <gtkmm/settings.h>
#include <glibmm/main.h>

namespace vantora {

Glib::RefPtr<Application> Application::create() {
    return Glib::make_refptr_for_instance<Application>(new Application());
}

Application::Application()
    : Gtk::Application(applicationID, Gio::Application::Flags::HANDLES_OPEN) {}

void Application::on_startup() {
    Gtk::Application::on_startup();
    if (auto settings = Gtk::Settings::get_default()) {
        settings->property_gtk_application_prefer_dark_theme() = true;
    }
    Log::window().info("Launcher v4 — application did finish launching");
}

void Application::on_activate() {
    showStartWindow();
}

void Application::on_open(const type_vec_files& files, const Glib::ustring&) {
    for (const auto& file : files) {
        const std::string path = file->get_path();
        Log::window().info("Launcher v4 — open file %{private}s", {path});
        openedPaths_.push_back(path);
        if (onOpenFile) onOpenFile(path);
    }
    if (get_windows().empty()) showStartWindow();
}

void Application::showStartWindow() {
    if (!get_windows().empty()) {
        get_windows().front()->present();
        return;
    }
    auto* window = new Gtk::ApplicationWindow();
    window->set_title("Vantora Studio");
    window->set_default_size(720, 520);
    window->set_hide_on_close(false);
    add_window(*window);
    window->signal_close_request().connect(
        [window] {
            // The application owns nothing else of the window; free it once GTK has let go.
            Glib::signal_idle().connect_once([window] { delete window; });
            return false;
        },
        false);
    window->present();
}

} // namespace vantora

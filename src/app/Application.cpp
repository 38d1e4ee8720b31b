#include "app/Application.hpp"

#include "platform/Log.hpp"

#include <glib-unix.h>
#include <giomm/simpleaction.h>

#include <csignal>

namespace vantora {

Glib::RefPtr<Application> Application::create() {
    return Glib::make_refptr_for_instance<Application>(new Application());
}

Application::Application()
    : Gtk::Application(applicationID, Gio::Application::Flags::HANDLES_OPEN),
      delegate_(std::make_unique<AppDelegate>(*this)) {}

Application::~Application() = default;

void Application::on_startup() {
    Gtk::Application::on_startup();
    Log::window().info("Launcher v4 — application=%{public}s", {"VantoraApplication"});
    delegate_->applicationWillFinishLaunching();
    // Hiding windows never quits by itself (a project window's close shows the start window):
    // the application holds itself until Quit, which Ctrl+Q, closing the start window with no
    // project open, and SIGTERM/SIGINT reach.
    hold();

    auto quit = Gio::SimpleAction::create("quit");
    quit->signal_activate().connect([this](const Glib::VariantBase&) { terminate(); });
    add_action(quit);
    set_accels_for_action("app.quit", {"<Control>q"});
    for (int signal : {SIGTERM, SIGINT}) {
        g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                static_cast<Application*>(data)->terminate();
                return G_SOURCE_REMOVE;
            },
            this);
    }

    delegate_->applicationDidFinishLaunching();
    started_ = true;
}

void Application::on_activate() {
    bool visible = false;
    for (auto* window : get_windows()) visible = visible || window->get_visible();
    delegate_->applicationShouldHandleReopen(visible);
}

void Application::on_open(const type_vec_files& files, const Glib::ustring&) {
    std::vector<std::filesystem::path> paths;
    for (const auto& file : files) {
        const std::string path = file->get_path();
        Log::window().info("Launcher v4 — open file %{private}s", {path});
        paths.emplace_back(path);
    }
    delegate_->openFiles(paths);
}

void Application::terminate() {
    if (delegate_->isTerminating()) return;
    delegate_->applicationWillTerminate();
    release();
    quit();
}

} // namespace vantora

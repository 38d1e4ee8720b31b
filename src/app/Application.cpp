#include "app/Application.hpp"

#include "app/MainMenu.hpp"

#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/Paths.hpp"
#include "platform/Task.hpp"
#include "platform/ui/Sheets.hpp"

#include <glib-unix.h>
#include <giomm/simpleaction.h>
#include <glibmm/exceptionhandler.h>

#include <csignal>

namespace vantora {

Glib::RefPtr<Application> Application::create() {
    return Glib::make_refptr_for_instance<Application>(new Application());
}

Application::Application()
    : Gtk::Application(applicationID, Gio::Application::Flags::HANDLES_OPEN),
      delegate_(std::make_unique<AppDelegate>(*this)) {
    // The session manager asks before the session ends (query-end) and then ends the
    // application; both roads write every changed document first.
    property_register_session() = true;
}

Application::~Application() = default;

void Application::on_startup() {
    Gtk::Application::on_startup();
    // An exception thrown in a signal handler stops there, logged; it never ends the process.
    Glib::add_exception_handler([] {
        try {
            throw;
        } catch (const std::exception& e) {
            Log::window().error("an exception reached the main loop and was dropped: %{public}s", {e.what()});
        } catch (...) {
            Log::window().error("an exception reached the main loop and was dropped");
        }
    });
    Log::window().info("Launcher v4 — application=%{public}s", {"VantoraApplication"});
    delegate_->applicationWillFinishLaunching();
    // Hiding windows never quits by itself (a project window's close shows the start window):
    // the application holds itself until Quit, which Ctrl+Q, closing the start window with no
    // project open, and SIGTERM/SIGINT reach.
    hold();

    auto quit = Gio::SimpleAction::create("quit");
    quit->signal_activate().connect([this](const Glib::VariantBase&) { terminate(TerminationReason::userQuit); });
    add_action(quit);
    set_accels_for_action("app.quit", {"<Control>q"});
    for (int signal : {SIGTERM, SIGINT}) {
        signalSources_.push_back(g_unix_signal_add(
            signal,
            [](gpointer data) -> gboolean {
                runGuarded("signal", [data] { static_cast<Application*>(data)->terminate(TerminationReason::signal); });
                return G_SOURCE_CONTINUE;  // removed in on_shutdown
            },
            this));
    }
    // The menu bar and its keys exist before the first window.
    MainMenu::install(*this, delegate_.get());
    signal_query_end().connect([] {
        Log::window().info("the session is ending: saving every changed document");
        DocumentController::shared().flushAllDocuments();
    });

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
        const std::string path = file->get_path();  // bytes, not necessarily UTF-8
        if (path.empty()) continue;                 // no local path (a remote location)
        Log::window().info("Launcher v4 — open file %{private}s", {Paths::displayName(path)});
        paths.emplace_back(path);
    }
    delegate_->openFiles(paths);
}

void Application::on_shutdown() {
    // The signal sources point at this object; GLib keeps catching the signals, which from here
    // on do nothing.
    for (guint source : signalSources_) g_source_remove(source);
    signalSources_.clear();
    // Whatever ended the main loop without terminate() (the session manager quits the
    // application directly) still runs the termination: every changed document is written,
    // alerts close while their windows exist, project windows and the connector shut down.
    if (!delegate_->isTerminating()) {
        Log::window().info("the main loop ended without a quit: terminating now");
        Sheets::shared().endAllAlerts();
        delegate_->applicationWillTerminate();
    }
    DocumentController::shared().flushAllDocuments();  // nothing left, unless a late change came
    Gtk::Application::on_shutdown();
}

void Application::terminate(TerminationReason reason) {
    if (delegate_->isTerminating()) return;
    if (terminationAsked_ && reason == TerminationReason::userQuit) return;  // the question is open
    auto failures = DocumentController::shared().flushAllDocuments();
    if (!failures.empty() && reason == TerminationReason::userQuit) {
        // Asked for by the user: say which project could not be saved, and quit only when told.
        const auto& failure = failures.front();
        AlertSpec spec = AlertSpec::failure("Couldn't save before quitting",
                                            {failure.error.description, failure.error.recoverySuggestion});
        spec.style = AlertStyle::critical;
        spec.buttons = {AlertButton{"Cancel"}, AlertButton{"Quit Anyway", true, AlertKey::none}};
        terminationAsked_ = true;
        Sheets::shared().runModal(std::move(spec), [this](AlertResponse response) {
            terminationAsked_ = false;
            if (response == alertSecondButtonReturn) finishTermination();
        });
        return;
    }
    finishTermination();
}

void Application::finishTermination() {
    if (delegate_->isTerminating()) return;
    // Alerts close first, newest first, while the windows they block still exist.
    Sheets::shared().endAllAlerts();
    delegate_->applicationWillTerminate();
    release();
    quit();
}

} // namespace vantora

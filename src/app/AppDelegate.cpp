#include "app/AppDelegate.hpp"

#include "agents/CodexConnectionStore.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/EvidenceStore.hpp"
#include "review/OrvexWriteJournal.hpp"
#include "app/AppUpdater.hpp"
#include "frames/FrameWebView.hpp"
#include "app/MissingFile.hpp"
#include "model/VantoraDocument.hpp"
#include "look/VTTheme.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/WindowIdentifier.hpp"
#include "sources/GitHubFrameSchemeHandler.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>

namespace vantora {

using namespace std::chrono_literals;

namespace {
std::function<void()>& connectorStopper() {
    static std::function<void()> stop;
    return stop;
}

bool isMinimized(const Gtk::Window& window) {
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(const_cast<GtkWindow*>(window.gobj())));
    return surface && GDK_IS_TOPLEVEL(surface) &&
           (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED);
}

// What a toplevel's C signal handlers hold: the delegate, while it lives.
struct ToplevelHook {
    AppDelegate* delegate;
    Lifetime::Weak alive;
};

std::string windowLabel(const Gtk::Window& window) {
    const std::string name = window.get_name();
    return name.empty() ? std::string(G_OBJECT_TYPE_NAME(window.gobj())) : name;
}
// Writes "window <name> painted" once the window's next frame has been painted (diagnosis, and
// the launch benchmark's end point). A window is realized once shown.
void logFirstPaint(Gtk::Window& window) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    if (!clock) return;
    g_signal_connect_data(
        clock, "after-paint",
        G_CALLBACK(+[](GdkFrameClock* paintedClock, gpointer data) {
            Log::window().debug("window %{public}s painted", {*static_cast<std::string*>(data)});
            g_signal_handlers_disconnect_by_data(paintedClock, data);
        }),
        new std::string(windowLabel(window)), [](gpointer data, GClosure*) { delete static_cast<std::string*>(data); },
        GConnectFlags(0));
}
} // namespace

AppDelegate::AppDelegate(Gtk::Application& application) : application_(application) {}

AppDelegate::~AppDelegate() {
    if (toplevels_ && toplevelsHandler_) g_signal_handler_disconnect(toplevels_, toplevelsHandler_);
    for (auto& [window, connections] : watched_) {
        for (auto& connection : connections) connection.disconnect();
    }
}

void AppDelegate::setConnectorStopper(std::function<void()> stop) { connectorStopper() = std::move(stop); }

bool AppDelegate::isProjectWindow(const Gtk::Window& window) {
    return WindowIdentifier::get(window) == projectWindowIdentifier;
}

void AppDelegate::applicationWillFinishLaunching() {
    VTTheme::enforceApplication();
    DocumentController::shared();  // the application's document controller exists from here on
}

void AppDelegate::applicationDidFinishLaunching() {
    VTTheme::enforceApplication();
    AppUpdater::shared().start();
    // Repository pages ("vt-github") are served from the repository their frame address names.
    FrameWebView::setGitHubHandlerFactory(&GitHubFrameSchemeHandler::handlerFor);
    // Leftover connector folders of earlier runs go before the managed connector is restored;
    // the connector stops when the application terminates.
    // A source write cut short by a crash is finished first (its journal lives in a run folder).
    OrvexWriteJournal::recoverAll(EvidenceStore::runsDirectory());
    EvidenceStore::migrateAndClean(std::nullopt);
    if (!connectorStopper()) setConnectorStopper([] { CodexConnectorProcess::shared().stop(); });
    CodexConnectionStore::shared().restoreManagedConnection();
    // Every window is watched for being shown, becoming key and closing.
    watchToplevels();
    for (auto* window : application_.get_windows()) watch(*window);
    Log::window().info("Launcher v4 — launch finished");
    showStartWindowIfNeeded(nullptr);
}

// Every toplevel the process makes, whoever makes it (our windows, alerts, the settings window):
// - a shown window belongs to the application, so the application's shortcuts (Ctrl+Q) work in
//   it; gtkmm takes a window out of the application whenever it is hidden, so this is redone
//   on every showing (and the close button that the removal disabled is made anew);
// - the toolkit's inspector keys (Ctrl+Shift+I, Ctrl+Shift+D) do nothing: those keys are the
//   application's. GTK_DEBUG=interactive still opens the inspector.
// Handlers are connected in C on the toplevel list's change, where a gtkmm window may still be
// under construction; the window is wrapped only when it is shown.
void AppDelegate::watchToplevels() {
    if (toplevels_) return;
    toplevels_ = gtk_window_get_toplevels();
    auto hook = [](GtkWindow* window, AppDelegate* delegate, const Lifetime::Weak& alive) {
        g_signal_connect_data(
            window, "show",
            G_CALLBACK(+[](GtkWidget* widget, gpointer data) {
                auto* state = static_cast<ToplevelHook*>(data);
                if (!state->alive) return;
                AppDelegate& self = *state->delegate;
                Gtk::Window* shown = Glib::wrap(GTK_WINDOW(widget));
                if (!shown || self.isTerminating_) return;
                if (!gtk_window_get_application(shown->gobj())) {
                    self.application_.add_window(*shown);
                    // Leaving the application left the title bar's close button insensitive
                    // (GTK 4.8): setting the window deletable again rebuilds its controls.
                    if (gtk_window_get_deletable(shown->gobj())) {
                        gtk_window_set_deletable(shown->gobj(), FALSE);
                        gtk_window_set_deletable(shown->gobj(), TRUE);
                    }
                }
                self.watch(*shown);
                Log::window().debug("window %{public}s shown", {windowLabel(*shown)});
                logFirstPaint(*shown);
                if (isProjectWindow(*shown)) self.documentWindowDidOpen(*shown);
            }),
            new ToplevelHook{delegate, alive}, [](gpointer data, GClosure*) { delete static_cast<ToplevelHook*>(data); },
            GConnectFlags(0));
        // The signal has no accumulator: only stopping the emission keeps GTK's own handler
        // (which opens the inspector) from running; TRUE tells the key binding it was handled.
        g_signal_connect(window, "enable-debugging", G_CALLBACK(+[](GtkWindow* debugged, gboolean, gpointer) -> gboolean {
                             g_signal_stop_emission_by_name(debugged, "enable-debugging");
                             return TRUE;
                         }),
                         nullptr);
    };
    const guint count = g_list_model_get_n_items(toplevels_);
    for (guint i = 0; i < count; ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(toplevels_, i));
        hook(window, this, lifetime_.weak());
        g_object_unref(window);
    }
    struct Added {
        AppDelegate* delegate;
        Lifetime::Weak alive;
        decltype(hook) connect;
    };
    toplevelsHandler_ = g_signal_connect_data(
        toplevels_, "items-changed",
        G_CALLBACK(+[](GListModel* list, guint position, guint, guint added, gpointer data) {
            auto* state = static_cast<Added*>(data);
            if (!state->alive) return;
            for (guint i = position; i < position + added; ++i) {
                auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
                state->connect(window, state->delegate, state->alive);
                g_object_unref(window);
            }
        }),
        new Added{this, lifetime_.weak(), hook}, [](gpointer data, GClosure*) { delete static_cast<Added*>(data); },
        GConnectFlags(0));
}

void AppDelegate::watch(Gtk::Window& window) {
    if (watched_.count(&window)) return;
    auto& connections = watched_[&window];
    auto alive = lifetime_.weak();
    connections.push_back(window.property_is_active().signal_changed().connect([this, alive, &window] {
        if (alive && window.is_active()) documentWindowDidOpen(window);
    }));
    connections.push_back(window.signal_close_request().connect(
        [this, alive, &window] {
            if (alive) documentWindowWillClose(window);
            return false;
        },
        false));
    connections.push_back(window.signal_hide().connect([alive, &window] {
        if (alive) Log::window().debug("window %{public}s hidden", {windowLabel(window)});
    }));
    connections.push_back(window.signal_destroy().connect([this, alive, &window] {
        if (alive) watched_.erase(&window);
    }));
}

bool AppDelegate::hasOpenProjectWindow(const Gtk::Window* excluding) const {
    for (auto* window : application_.get_windows()) {
        if (window == excluding || !isProjectWindow(*window)) continue;
        if (window->get_visible() || isMinimized(*window)) return true;
    }
    return false;
}

StartWindowController& AppDelegate::ensureStartWindow() {
    if (!startWindow_) {
        startWindow_ = std::make_unique<StartWindowController>();
        application_.add_window(startWindow_->window());
        watch(startWindow_->window());
    }
    return *startWindow_;
}

void AppDelegate::showStartWindowIfNeeded(const Gtk::Window* excluding) {
    if (isTerminating_) return;
    if (hasOpenProjectWindow(excluding)) return;
    Log::window().info("Launcher v4 — showing project picker");
    ensureStartWindow().showWindow();
}

void AppDelegate::showProjects() { ensureStartWindow().showWindow(); }

void AppDelegate::documentWindowDidOpen(Gtk::Window& window) {
    if (!isProjectWindow(window)) return;
    VTTheme::apply(window);
    if (startWindow_) startWindow_->orderOut();
}

void AppDelegate::documentWindowWillClose(Gtk::Window& window) {
    Log::window().info("Launcher v4 — window close notification");
    // No dock keeps the application on Linux: closing the start window while no project is open
    // quits, instead of leaving a process without a window.
    if (startWindow_ && &window == &startWindow_->window()) {
        if (!isTerminating_ && !hasOpenProjectWindow(nullptr)) application_.activate_action("quit");
        return;
    }
    if (!isProjectWindow(window)) return;
    auto alive = lifetime_.weak();
    const Gtk::Window* closing = &window;
    // `closing` is only compared, never used: the window may be gone by then.
    Clock::current().schedule(0ms, [this, alive, closing] {
        if (alive) showStartWindowIfNeeded(closing);
    });
}

void AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) showStartWindowIfNeeded(nullptr);
}

void AppDelegate::openFiles(const std::vector<std::filesystem::path>& files) {
    auto alive = lifetime_.weak();
    auto failed = [this, alive](const DocumentError& error) {
        if (alive) showStartWindowIfNeeded(nullptr);
        Sheets::shared().runModal(AlertSpec::fromError({error.description, error.recoverySuggestion}),
                                  [](AlertResponse) {});
    };
    for (const auto& file : files) {
        if (!DocumentController::shared().documentForURL(file)) {
            if (auto missing = missingFileError(file)) {
                failed(*missing);
                continue;
            }
        }
        DocumentController::shared().openDocumentInBackground(
            file, true, [failed](std::shared_ptr<Document>, bool, std::optional<DocumentError> error) {
                if (error) failed(*error);
            });
    }
}

void AppDelegate::applicationWillTerminate() {
    isTerminating_ = true;
    DocumentController::shared().flushAllDocuments();  // pending autosaves reach the disk first
    for (const auto& document : std::vector(DocumentController::shared().documents())) {
        for (const auto& controller : std::vector(document->windowControllers())) {
            if (auto* project = dynamic_cast<ProjectWindowControllerBase*>(controller.get())) project->shutDown();
        }
    }
    if (auto& stop = connectorStopper()) stop();
}

} // namespace vantora

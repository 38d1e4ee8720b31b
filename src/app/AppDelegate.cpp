#include "app/AppDelegate.hpp"

#include "app/AppUpdater.hpp"
#include "model/VantoraDocument.hpp"
#include "look/VTTheme.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/ui/Sheets.hpp"
#include "platform/ui/WindowIdentifier.hpp"

#include <gdk/gdk.h>
#include <glibmm/main.h>
#include <gtk/gtk.h>

namespace vantora {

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
} // namespace

AppDelegate::AppDelegate(Gtk::Application& application) : application_(application) {}

AppDelegate::~AppDelegate() {
    *alive_ = false;
    windowAdded_.disconnect();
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
    // Every window the application gets is watched for becoming key and for closing.
    windowAdded_ = application_.signal_window_added().connect([this](Gtk::Window* window) {
        if (window) watch(*window);
    });
    for (auto* window : application_.get_windows()) watch(*window);
    Log::window().info("Launcher v4 — launch finished");
    showStartWindowIfNeeded(nullptr);
}

void AppDelegate::watch(Gtk::Window& window) {
    std::weak_ptr<bool> alive = alive_;
    window.property_is_active().signal_changed().connect([this, alive, &window] {
        auto lock = alive.lock();
        if (lock && *lock && window.is_active()) documentWindowDidOpen(window);
    });
    window.signal_close_request().connect(
        [this, alive, &window] {
            auto lock = alive.lock();
            if (lock && *lock) documentWindowWillClose(window);
            return false;
        },
        false);
}

void AppDelegate::showStartWindowIfNeeded(const Gtk::Window* excluding) {
    if (isTerminating_) return;
    for (auto* window : application_.get_windows()) {
        if (window == excluding || !isProjectWindow(*window)) continue;
        if (window->get_visible() || isMinimized(*window)) return;
    }
    Log::window().info("Launcher v4 — showing project picker");
    if (!startWindow_) {
        startWindow_ = std::make_unique<StartWindowController>();
        application_.add_window(startWindow_->window());
    }
    startWindow_->showWindow();
}

void AppDelegate::showProjects() {
    if (!startWindow_) {
        startWindow_ = std::make_unique<StartWindowController>();
        application_.add_window(startWindow_->window());
    }
    startWindow_->showWindow();
}

void AppDelegate::documentWindowDidOpen(Gtk::Window& window) {
    if (!isProjectWindow(window)) return;
    VTTheme::apply(window);
    if (startWindow_) startWindow_->orderOut();
}

void AppDelegate::documentWindowWillClose(Gtk::Window& window) {
    Log::window().info("Launcher v4 — window close notification");
    if (!isProjectWindow(window)) return;
    std::weak_ptr<bool> alive = alive_;
    const Gtk::Window* closing = &window;
    Glib::signal_idle().connect_once([this, alive, closing] {
        auto lock = alive.lock();
        if (lock && *lock) showStartWindowIfNeeded(closing);
    });
}

void AppDelegate::applicationShouldHandleReopen(bool hasVisibleWindows) {
    if (!hasVisibleWindows) showStartWindowIfNeeded(nullptr);
}

void AppDelegate::applicationDidBecomeActive() {
    for (auto* window : application_.get_windows()) {
        if (WindowIdentifier::get(*window) == settingsWindowIdentifier && window->get_visible()) return;
    }
    if (startWindow_ && startWindow_->window().get_visible()) return;
    showStartWindowIfNeeded(nullptr);
}

void AppDelegate::openFiles(const std::vector<std::filesystem::path>& files) {
    for (const auto& file : files) {
        std::weak_ptr<bool> alive = alive_;
        DocumentController::shared().openDocument(
            file, true, [this, alive](std::shared_ptr<Document>, bool, std::optional<DocumentError> error) {
                if (!error) return;
                auto lock = alive.lock();
                if (lock && *lock) showStartWindowIfNeeded(nullptr);
                Sheets::shared().runModal(AlertSpec::fromError({error->description, error->recoverySuggestion}),
                                          [](AlertResponse) {});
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

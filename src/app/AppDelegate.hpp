#pragma once
// The application's life: launch order, when the start window shows and hides, files opened
// from outside, quitting when the start window closes with no project open, and shutting
// project windows down when the application quits.

#include "app/StartWindowController.hpp"
#include "platform/Task.hpp"

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <map>
#include <vector>

typedef struct _GListModel GListModel;

namespace vantora {

class AppDelegate {
public:
    static constexpr const char* projectWindowIdentifier = "vantora.project";
    static constexpr const char* settingsWindowIdentifier = "vantora.appSettings";

    explicit AppDelegate(Gtk::Application& application);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    void applicationWillFinishLaunching();
    void applicationDidFinishLaunching();
    // A second launch or a click on the application's icon.
    void applicationShouldHandleReopen(bool hasVisibleWindows);
    void openFiles(const std::vector<std::filesystem::path>& files);
    void applicationWillTerminate();
    // Window ▸ Projects: always shows the start window.
    void showProjects();

    static bool isProjectWindow(const Gtk::Window& window);
    bool isTerminating() const { return isTerminating_; }
    StartWindowController* startWindow() const { return startWindow_.get(); }

    void showStartWindowIfNeeded(const Gtk::Window* excluding);
    // A project window was shown or became key: the start window goes. Showing is enough, since
    // a compositor need not give a new window the focus (Wayland).
    void documentWindowDidOpen(Gtk::Window& window);
    void documentWindowWillClose(Gtk::Window& window);

    // Stops the agent connector at termination (installed by the agent feature).
    static void setConnectorStopper(std::function<void()> stop);

private:
    void watch(Gtk::Window& window);
    void watchToplevels();
    // A project window that is visible or minimised, other than `excluding`.
    bool hasOpenProjectWindow(const Gtk::Window* excluding) const;
    StartWindowController& ensureStartWindow();

    Gtk::Application& application_;
    std::unique_ptr<StartWindowController> startWindow_;
    bool isTerminating_ = false;
    // The windows watched so far (each once), and what watching them connected.
    std::map<const Gtk::Window*, std::vector<sigc::connection>> watched_;
    GListModel* toplevels_ = nullptr;  // GTK's list of toplevels (not owned)
    unsigned long toplevelsHandler_ = 0;
    Lifetime lifetime_;  // last: deferred work checks it before touching the delegate
};

} // namespace vantora

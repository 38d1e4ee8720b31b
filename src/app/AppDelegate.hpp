#pragma once
// The application's life: launch order, when the start window shows and hides, files opened
// from outside, and shutting project windows down when the application quits.

#include "app/StartWindowController.hpp"

#include <gtkmm/application.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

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
    void applicationDidBecomeActive();
    void openFiles(const std::vector<std::filesystem::path>& files);
    void applicationWillTerminate();
    // Window ▸ Projects: always shows the start window.
    void showProjects();

    static bool isProjectWindow(const Gtk::Window& window);
    bool isTerminating() const { return isTerminating_; }
    StartWindowController* startWindow() const { return startWindow_.get(); }

    void showStartWindowIfNeeded(const Gtk::Window* excluding);
    void documentWindowDidOpen(Gtk::Window& window);
    void documentWindowWillClose(Gtk::Window& window);

    // Stops the agent connector at termination (installed by the agent feature).
    static void setConnectorStopper(std::function<void()> stop);

private:
    void watch(Gtk::Window& window);

    Gtk::Application& application_;
    sigc::connection windowAdded_;
    std::unique_ptr<StartWindowController> startWindow_;
    bool isTerminating_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace vantora

#pragma once
// The start window: the project picker shown whenever no project window is open. One action,
// New Project, and the list of managed projects, newest first.

#include "model/ProjectStorage.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/label.h>
#include <gtkmm/picture.h>
#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

#include <memory>

namespace vantora {

class ProjectsListView;

// The filled accent button.
class AccentButton : public Gtk::Button {
public:
    explicit AccentButton(const Glib::ustring& title);
};

// The website link at the bottom of the window.
class SiteLinkButton : public Gtk::Button {
public:
    SiteLinkButton();
    // The product website: its domain is the link's text.
    static constexpr const char* label = "vantora.studio";
    static constexpr const char* homePage = "https://vantora.studio/";
};

class StartContentView : public Gtk::Box {
public:
    StartContentView();
    ProjectsListView& projectsList() { return *projectsList_; }
    Gtk::Button& newProjectButton() { return *newProjectButton_; }

    void newProjectAction();
    void openSite();

private:
    ProjectsListView* projectsList_ = nullptr;  // owned by GTK (managed)
    AccentButton* newProjectButton_ = nullptr;  // owned by GTK (managed)
};

class StartWindowController {
public:
    StartWindowController();
    ~StartWindowController();
    StartWindowController(const StartWindowController&) = delete;
    StartWindowController& operator=(const StartWindowController&) = delete;

    Gtk::Window& window() { return *window_; }
    StartContentView& content() { return *content_; }
    // Shows the window and makes it key and frontmost.
    void showWindow();
    // Hides the window without closing it.
    void orderOut();

    static constexpr const char* didCloseNotification = "local.vantora.startWindowDidClose";

private:
    std::unique_ptr<Gtk::Window> window_;
    StartContentView* content_ = nullptr;  // owned by the window (managed)
};

} // namespace vantora

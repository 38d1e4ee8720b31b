#pragma once
// The application object: single instance (a second launch hands its files to the running
// one), the delegate that runs the application's life, and quitting through one road.

#include "app/AppDelegate.hpp"

#include <gtkmm/application.h>

#include <memory>
#include <string>
#include <vector>

namespace vantora {

class Application : public Gtk::Application {
public:
    static constexpr const char* applicationID = "app.morvaine.vantora";

    static Glib::RefPtr<Application> create();
    ~Application() override;

    AppDelegate& delegate() { return *delegate_; }
    // Shuts project windows down, then quits. Also reached by Ctrl+Q and SIGTERM/SIGINT.
    void terminate();

protected:
    Application();
    void on_startup() override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;

private:
    std::unique_ptr<AppDelegate> delegate_;
    bool started_ = false;
};

} // namespace vantora

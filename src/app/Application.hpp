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
    // Writes every changed document (a bounded wait), closes alerts, shuts project windows
    // down, then quits. Reached by Ctrl+Q (a failed save asks whether to quit anyway) and by
    // SIGTERM/SIGINT (a failed save is logged). The session manager's end of the session and
    // any other quit write the documents too (query-end, shutdown).
    enum class TerminationReason { userQuit, signal };
    void terminate(TerminationReason reason = TerminationReason::userQuit);

protected:
    Application();
    void on_startup() override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;
    void on_shutdown() override;

private:
    void finishTermination();

    std::unique_ptr<AppDelegate> delegate_;
    bool started_ = false;
    bool terminationAsked_ = false;
    std::vector<guint> signalSources_;  // the quit-anyway alert is open
};

} // namespace vantora

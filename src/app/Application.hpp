#pragma once
// The application object: single instance, files from the command line reach `open`.

#include <gtkmm/application.h>

#include <functional>
#include <string>
#include <vector>

namespace vantora {

class Application : public Gtk::Application {
public:
    static constexpr const char* applicationID = "app.morvaine.vantora";

    static Glib::RefPtr<Application> create();

    // Paths of files the application was asked to open, in arrival order (also from a second
    // instance that handed its command line to this one).
    const std::vector<std::string>& openedPaths() const { return openedPaths_; }
    // Called for every file that reaches the open handler.
    std::function<void(const std::string& path)> onOpenFile;

protected:
    Application();
    void on_startup() override;
    void on_activate() override;
    void on_open(const type_vec_files& files, const Glib::ustring& hint) override;

private:
    void showStartWindow();

    std::vector<std::string> openedPaths_;
};

} // namespace vantora

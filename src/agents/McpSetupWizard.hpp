#pragma once
// The MCP setup wizard: registers the app's MCP server with an MCP client in two alert sheets on
// the settings window. Step 1 chooses the client and the scope (one saved project, a "board" in
// the texts, or all of them) and offers a local connection test; step 2 shows the entry that
// will be written and installs it into the client's file, or copies it for clients whose file
// the app does not know. Each way out ends in a short result sheet.
//
// The controls are made once and reused by every sheet, so the choices and the status text
// survive going back from step 2 to step 1. The parent window is held weakly. Main thread only.

#include "agents/McpConfiguration.hpp"
#include "model/ProjectStorage.hpp"
#include "platform/Task.hpp"
#include "platform/ui/Sheets.hpp"

#include <gtkmm/button.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class MCPSetupWizard {
public:
    static constexpr const char* initialStatusText = "Choose the client and which saved boards it can read.";
    static constexpr const char* checkingText = "Checking the bundled helper locally…";
    static constexpr const char* scopeChangedText = "Scope changed. Test this connection before installing.";
    static constexpr const char* allProjectsTitle = "All saved projects on this computer";

    // With no entries given, the saved projects of the projects folder, newest first.
    explicit MCPSetupWizard(Gtk::Window& parent,
                            std::optional<std::vector<ProjectStorage::Entry>> entries = std::nullopt);
    ~MCPSetupWizard();
    MCPSetupWizard(const MCPSetupWizard&) = delete;
    MCPSetupWizard& operator=(const MCPSetupWizard&) = delete;

    // Step 1.
    void show();

    // The controls (tests drive them as a user would).
    Gtk::DropDown& client() { return *client_; }
    Gtk::DropDown& project() { return *project_; }
    Gtk::Label& status() { return *status_; }
    Gtk::Button& check() { return *check_; }
    const std::vector<ProjectStorage::Entry>& entries() const { return entries_; }

    // Where the clients' files are looked for (the user's home and the process environment
    // unless a test says otherwise).
    void setClientEnvironment(std::filesystem::path home, std::map<std::string, std::string> environment);

private:
    AlertSpec selectionAlert();
    Result<ClaudeMCPConfiguration, ConnectionSettingsError> configuration();
    void testConnection();
    void scopeChanged();
    void review();
    void finish(std::string title, std::string detail);
    void cancelTest();
    void onNextTurn(std::function<void()> step);
    Gtk::Window* parent() const { return parent_; }

    Gtk::Window* parent_ = nullptr;  // weak: cleared when the window goes
    std::unique_ptr<Gtk::DropDown> client_;
    std::unique_ptr<Gtk::DropDown> project_;
    std::unique_ptr<Gtk::Label> status_;
    std::unique_ptr<Gtk::Button> check_;
    std::vector<ProjectStorage::Entry> entries_;
    std::filesystem::path home_;
    std::map<std::string, std::string> environment_;
    Generation checkGeneration_;
    Lifetime lifetime_;
};

} // namespace vantora

#pragma once
// The content of the settings window: a scrolling column of cards (the GitHub key, the coding
// agent and its connector, MCP set-up and the agent permissions, trusted folders, local
// evidence). Built once, refreshed on every opening.

#include "platform/NotificationCenter.hpp"
#include "agents/ProviderKeyCard.hpp"
#include "agents/SettingsUI.hpp"
#include "platform/Defaults.hpp"
#include "platform/Task.hpp"

#include <gtkmm/box.h>
#include <gtkmm/button.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/dropdown.h>
#include <gtkmm/entry.h>
#include <gtkmm/label.h>
#include <gtkmm/scrolledwindow.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Gtk {
class Window;
}

namespace vantora {

// What the "Claude · MCP" card needs from the MCP set-up, installed by that feature: the two
// registration texts (or the error to show), the set-up wizard and the request inbox's reason
// for being unavailable. Without an installation the copy actions report that MCP set-up is
// unavailable and the wizard does not open.
struct SettingsMCPServices {
    std::function<Result<std::string, ConnectionSettingsError>()> desktopJSON;
    std::function<Result<std::string, ConnectionSettingsError>()> codeCommand;
    std::function<void(Gtk::Window& parent)> openSetupWizard;
    std::function<std::optional<std::string>()> inboxUnavailableReason;

    static SettingsMCPServices& shared();
    // Tests: the app's own services again, whatever a test installed.
    static void resetForTesting();
};

class SettingsViewController {
public:
    static constexpr const char* resolveCommentsKey = "vantora.allowMCPResolveComments";
    static constexpr const char* updateFrameImagesKey = "vantora.allowMCPUpdateFrameImages";
    static constexpr const char* simulatorCaptureKey = "vantora.allowMCPSimulatorCapture";

    SettingsViewController();
    ~SettingsViewController();

    // Builds the view on first use.
    Gtk::Widget& view();

    void refresh();
    void clearInputs();

    // Coding agent card.
    void refreshAgentControls();
    void refreshCodex();
    void changeProvider();
    void changeModel();
    void connectCodex();
    void checkCodex();
    void disconnectCodex();
    // Claude · MCP card.
    void copyClaude(bool forDesktop);
    void setupMCP();
    // Trusted folders and evidence.
    void reloadTrustedFolders();
    void revokeFolder(const std::string& path);
    void revokeAllFolders();
    void refreshEvidence();
    void clearEvidence();

    // The controls, for tests and the window.
    Gtk::Label& codexStatus() { return *codexStatus_; }
    Gtk::Label& claudeStatus() { return *claudeStatus_; }
    Gtk::Label& agentHelp() { return *agentHelp_; }
    Gtk::Label& evidenceStatus() { return *evidenceStatus_; }
    const std::vector<ProviderKeyCard*>& keyCards() const { return keyCards_; }
    Gtk::Box& trustedList() { return *trustedList_; }
    // The window the view sits in, when it sits in one.
    Gtk::Window* window() const;

private:
    void loadView();
    Gtk::Widget& makeCodexCard();
    Gtk::Widget& makeClaudeCard();
    Gtk::Widget& makeTrustCard();
    Gtk::Widget& makeEvidenceCard();

    Gtk::Label* codexStatus_ = nullptr;
    Gtk::Label* claudeStatus_ = nullptr;
    Gtk::CheckButton* resolveCommentsToggle_ = nullptr;
    Gtk::CheckButton* updateFrameImagesToggle_ = nullptr;
    Gtk::CheckButton* simulatorCaptureToggle_ = nullptr;
    std::vector<Gtk::Button*> codexButtons_;
    std::vector<ProviderKeyCard*> keyCards_;
    Gtk::Box* trustedList_ = nullptr;
    Gtk::Label* evidenceStatus_ = nullptr;
    Gtk::Button* revokeAllButton_ = nullptr;
    Gtk::DropDown* providerPopup_ = nullptr;
    Gtk::Entry* modelField_ = nullptr;
    Gtk::Label* agentHelp_ = nullptr;

    std::unique_ptr<Gtk::Box> root_;
    NotificationCenter::Subscription connectionObserver_;
    Lifetime lifetime_;
};

} // namespace vantora

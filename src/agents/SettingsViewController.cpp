/*
 * Builds the settings view on first request, keeps it for the controller's lifetime and brings it
 * up to date on refresh. loadView assembles the column from cards made by the make... methods,
 * which store raw pointers to controls owned by the widget tree under root_. The four status
 * labels are created in the constructor, before any tree exists, and hold an extra reference until
 * the destructor. Connection changes arrive through a notification that leads to refreshCodex. The
 * MCP actions go through one shared, replaceable set of functions.
 */
#include "agents/SettingsViewController.hpp"

#include "agents/CodexConnectionStore.hpp"
#include "agents/McpConfiguration.hpp"
#include "agents/McpSetupWizard.hpp"
#include "agents/RequestInbox.hpp"

#include <gtkmm/scrolledwindow.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

// The MCP set-up the card offers: the server for every saved project, the wizard and the
// inbox's reason for being unavailable. Tests may replace any of these.
SettingsMCPServices makeMCPServices() {
    SettingsMCPServices services;
    // The configuration is resolved on each call, not when the services are made, so a failure
    // reaches copyClaude as an error to display and a later click tries again.
    services.desktopJSON = []() -> Result<std::string, ConnectionSettingsError> {
        auto configuration = ClaudeMCPConfiguration::resolve(std::nullopt);
        if (!configuration.ok()) return configuration.error();
        return configuration->desktopJSON();
    };
    services.codeCommand = []() -> Result<std::string, ConnectionSettingsError> {
        auto configuration = ClaudeMCPConfiguration::resolve(std::nullopt);
        if (!configuration.ok()) return configuration.error();
        return configuration->codeCommand();
    };
    services.openSetupWizard = [](Gtk::Window& parent) {
        // The wizard belongs to the window it was opened from: it goes with that window, or
        // when the next one is opened there.
        auto* wizard = new MCPSetupWizard(parent);
        // Setting data under a key that is already in use runs the delete function on the old
        // value, and so does the end of the window. The window is therefore the wizard's only
        // owner, and nothing else may delete it.
        g_object_set_data_full(G_OBJECT(parent.gobj()), "vantora-mcp-setup-wizard", wizard,
                               [](gpointer data) { delete static_cast<MCPSetupWizard*>(data); });
        wizard->show();
    };
    services.inboxUnavailableReason = [] { return CommentsMCPInbox::unavailableReason(); };
    return services;
}

} // namespace

SettingsMCPServices& SettingsMCPServices::shared() {
    static SettingsMCPServices services = makeMCPServices();
    return services;
}

// Assigns into the existing object, so references obtained from shared() earlier stay valid.
void SettingsMCPServices::resetForTesting() { shared() = makeMCPServices(); }

SettingsViewController::SettingsViewController() {
    codexStatus_ = SettingsUI::label("", 11);
    claudeStatus_ = SettingsUI::label("", 11);
    evidenceStatus_ = SettingsUI::label("", 11);
    agentHelp_ = SettingsUI::label("", 11);
    // The labels are managed widgets; they belong to the view once it is built. Until then
    // this controller keeps them alive.
    for (auto* label : {codexStatus_, claudeStatus_, evidenceStatus_, agentHelp_}) label->reference();
    // The handler captures this, so the subscription must not outlive the controller; the
    // destructor releases it first.
    connectionObserver_ = NotificationCenter::defaultCenter().observe(CodexConnectionStore::changed, [this] {
        refreshCodex();
    });
}

SettingsViewController::~SettingsViewController() {
    connectionObserver_.release();
    // The widget tree goes while the labels still have their extra reference, which the loop below
    // gives back. Releasing them earlier would break the balance with the constructor.
    root_.reset();
    for (auto* label : {codexStatus_, claudeStatus_, evidenceStatus_, agentHelp_}) label->unreference();
}

Gtk::Window* SettingsViewController::window() const {
    if (!root_) return nullptr;
    auto* root = root_->get_root();
    // The root is null while the view is not inside a toplevel, and the cast then gives null as
    // well.
    return dynamic_cast<Gtk::Window*>(root);
}

Gtk::Widget& SettingsViewController::view() {
    if (!root_) loadView();
    return *root_;
}

void SettingsViewController::loadView() {
    SettingsUI::installStyle();
    // root_ is set before the cards are made, and view() takes a non-null root_ to mean the view
    // is built.
    root_ = std::make_unique<Gtk::Box>(Gtk::Orientation::VERTICAL);
    root_->set_name("vantora.settings");
    root_->add_css_class("vt-settings-root");

    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 14);
    column->set_name("settings.column");
    auto add = [column](Gtk::Widget& item, bool full, int spaceAfter = 14) {
        if (!full) item.set_halign(Gtk::Align::START);
        else item.set_halign(Gtk::Align::FILL);
        // The column already puts 14 pixels between items, so only the difference becomes a
        // margin: 24 gives 10 extra and 22 gives 8.
        if (spaceAfter != 14) item.set_margin_bottom(spaceAfter - 14);
        column->append(item);
    };
    add(*SettingsUI::label("Settings", 25, SettingsUI::semibold, SettingsTone::text), false);
    add(*SettingsUI::label("App-wide connections on this computer, shared by all your projects.", 12), false, 24);
    add(*SettingsUI::label("CONNECTED TOOLS", 10, SettingsUI::semibold), true);
    auto* github = Gtk::make_managed<ProviderKeyCard>(ConnectionProvider::github);
    keyCards_.push_back(github);
    add(*github, true);
    add(makeCodexCard(), true);
    add(makeClaudeCard(), true);
    add(*SettingsUI::label("Tokens stay in the system keyring and are excluded from project files.", 11), true, 22);
    add(*SettingsUI::label("PROJECT FOLDERS", 10, SettingsUI::semibold), true);
    add(makeTrustCard(), true);
    add(makeEvidenceCard(), true);

    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // With horizontal scrolling off, the content has to fit the window's width; only the height
    // scrolls.
    scroller->set_policy(Gtk::PolicyType::NEVER, Gtk::PolicyType::AUTOMATIC);
    scroller->set_has_frame(false);
    scroller->set_vexpand(true);
    scroller->set_hexpand(true);
    scroller->set_child(*Gtk::make_managed<SettingsColumn>(*column));
    root_->append(*scroller);
    // Needed here because refreshCodex ignores notifications until root_ exists, so the status
    // label is still empty.
    refreshCodex();
}

void SettingsViewController::refresh() {
    // Called for its effect: it builds the view if needed, so the pointers used below are set.
    view();
    for (auto* card : keyCards_) card->refreshPresence();
    refreshCodex();
    reloadTrustedFolders();
    refreshEvidence();
    // If the stored value differs from the checkbox, set_active triggers the toggled handler,
    // which merely writes the same value back.
    if (resolveCommentsToggle_) resolveCommentsToggle_->set_active(Defaults::standard().boolValue(resolveCommentsKey).value_or(false));
    if (updateFrameImagesToggle_) {
        updateFrameImagesToggle_->set_active(Defaults::standard().boolValue(updateFrameImagesKey).value_or(false));
    }
    auto& reason = SettingsMCPServices::shared().inboxUnavailableReason;
    if (reason) {
        // Without a reason to report, the status line keeps its present text.
        if (auto text = reason()) SettingsUI::setText(*claudeStatus_, "MCP inbox unavailable: " + *text, SettingsTone::problem);
    }
}

void SettingsViewController::clearInputs() {
    for (auto* card : keyCards_) card->clearInput();
}

} // namespace vantora

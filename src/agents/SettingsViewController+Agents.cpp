// The "Coding agent" and "Claude · MCP" cards of the settings window.

#include "model/AgentProvider.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "agents/SettingsViewController.hpp"

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <gtkmm/eventcontrollerfocus.h>
#include <gtkmm/stringlist.h>
#include <gtkmm/window.h>

namespace vantora {

namespace {

// One agent permission shown as a checkbox on the MCP card: key is the Defaults entry it reads and
// writes, title the checkbox text, id the widget name, and note the small text beneath it. The
// members are plain pointers, so entries must point at strings that live as long as the program,
// as literals do.
struct Permission {
    const char* key;
    const char* title;
    const char* id;
    const char* note;
};

// Table order is display order. makeClaudeCard matches entries to the toggle members by key, so
// reordering is harmless, but a new entry also needs its own branch there.
constexpr Permission permissions[] = {
    {SettingsViewController::resolveCommentsKey, "Allow agents to resolve comments", "settings.mcp.allowResolve",
     "Allows local MCP clients on this computer to resolve or reopen comments in open projects. Changes can be "
     "undone. Source edits still require review and Apply."},
    {SettingsViewController::updateFrameImagesKey, "Allow agents to update frame images", "settings.mcp.allowUpdateImages",
     "Allows local agents to replace image frames with fresh screenshots. Comments keep their original snapshots. "
     "Updates can be undone."},
    {SettingsViewController::simulatorCaptureKey, "Allow agents to capture simulator screens",
     "settings.mcp.allowSimulatorCapture",
     "Runs only iOS Simulator / Android Emulator recipes saved on your image frames. These can launch apps, tap, "
     "type and swipe, then update the frame. Changes can be undone."},
};

// Spaces and tabs, not line breaks.
std::string trimmedSpaces(const std::string& text) {
    // For "  a b " begin is 2 and end is 4, so 4 - 2 + 1 = 3 characters are kept: "a b". The inner
    // space survives.
    auto begin = text.find_first_not_of(" \t");
    // Text that is empty or all blanks has no first character to keep; substr with npos as its
    // start would throw.
    if (begin == std::string::npos) return {};
    auto end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

} // namespace

// Builds the card from managed widgets and keeps pointers to the controls that the refresh methods
// update later. It fills in the provider and model parts itself, while the connection status and
// button states wait for refreshCodex, which loadView calls once all cards exist.
Gtk::Widget& SettingsViewController::makeCodexCard() {
    auto* card = Gtk::make_managed<SettingsCard>(
        "Coding agent",
        "Compare and Fix comments run through your signed-in coding agent via the Vantora Studio local connector. "
        "No API key needed.",
        "terminal");
    card->set_name("settings.codexCard");

    auto items = Gtk::StringList::create({});
    // The popup position doubles as the index into allCases. refreshAgentControls and
    // changeProvider rely on the same order, with Claude at 1.
    for (int index = 0; index < 2; ++index) items->append(AgentProvider::allCases(index).productName());
    providerPopup_ = Gtk::make_managed<Gtk::DropDown>(items);
    providerPopup_->set_name("settings.agent.provider");
    // This also fires when refreshAgentControls moves the selection in code. changeProvider then
    // finds the chosen agent already current and stops, so no loop arises.
    providerPopup_->property_selected().signal_changed().connect([this] { changeProvider(); });

    modelField_ = Gtk::make_managed<Gtk::Entry>();
    modelField_->set_name("settings.agent.model");
    modelField_->set_placeholder_text("Default model");
    modelField_->set_size_request(220, -1);
    modelField_->set_hexpand(false);
    modelField_->signal_activate().connect([this] { changeModel(); });
    auto focus = Gtk::EventControllerFocus::create();
    // Leaving the field commits the model just as Enter does. Enter followed by leaving calls
    // changeModel twice, which its comparison with the saved model allows for.
    focus->signal_leave().connect([this] { changeModel(); });
    modelField_->add_controller(focus);

    auto* first = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    auto* providerLabel = SettingsUI::label("Provider", 12, SettingsUI::regular, SettingsTone::text);
    providerLabel->set_valign(Gtk::Align::CENTER);
    providerLabel->set_wrap(false);
    auto* modelLabel = SettingsUI::label("Model", 12, SettingsUI::regular, SettingsTone::text);
    modelLabel->set_valign(Gtk::Align::CENTER);
    modelLabel->set_wrap(false);
    modelLabel->set_margin_start(8);
    first->append(*providerLabel);
    first->append(*providerPopup_);
    first->append(*modelLabel);
    first->append(*modelField_);
    card->addRow(*first);

    auto* second = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    // Positions matter: refreshAgentControls relabels button 0, and refreshCodex treats 1 and 2 as
    // the buttons that need a client.
    codexButtons_ = {SettingsUI::button("Connect", [this] { connectCodex(); }, "settings.codex.connect"),
                     SettingsUI::button("Check", [this] { checkCodex(); }, "settings.codex.check"),
                     SettingsUI::button("Disconnect", [this] { disconnectCodex(); }, "settings.codex.disconnect")};
    for (auto* button : codexButtons_) second->append(*button);
    card->addRow(*second);

    codexStatus_->set_name("settings.codex.status");
    card->addRow(*codexStatus_);
    agentHelp_->set_name("settings.agent.help");
    card->addRow(*agentHelp_);
    refreshAgentControls();
    return *card;
}

// Brings the popup, model field, Connect label and help text in line with the current agent. It
// dereferences the popup and the field unchecked, so it may run only after makeCodexCard has
// created them.
void SettingsViewController::refreshAgentControls() {
    auto agent = AgentProvider::current();
    unsigned index = agent == AgentProvider::claude ? 1 : 0;
    if (providerPopup_->get_selected() != index) providerPopup_->set_selected(index);
    // An agent without a custom model gets an empty field, which lets the placeholder below show
    // what will be used instead.
    modelField_->set_text(agent.customModel());
    if (auto model = agent.defaultModel()) {
        modelField_->set_placeholder_text("Default: " + *model);
    } else {
        modelField_->set_placeholder_text("Default: " + agent.productName() + "'s choice");
    }
    if (!codexButtons_.empty()) codexButtons_[0]->set_label("Connect " + agent.name());
    SettingsUI::setText(*agentHelp_,
                        agent.signInHint() +
                            " If the model is not available for your account, clear the field to use the default.",
                        SettingsTone::text2);
}

// Redraws the connection status and button states from the shared store. It runs on the store's
// change notification as well as from loadView and refresh, and it overwrites an error text left
// by a failed action.
void SettingsViewController::refreshCodex() {
    // The observer is registered in the constructor, so a notification can come before the view is
    // built; loadView catches up at its end.
    if (!root_) return;
    auto& store = CodexConnectionStore::shared();
    SettingsUI::setText(*codexStatus_, store.status(), store.isVerified() ? SettingsTone::verified : SettingsTone::text2);
    // During a check all three buttons are off. Otherwise Connect is on, while the step below
    // leaves Check and Disconnect on only if the store has a client.
    for (auto* button : codexButtons_) button->set_sensitive(!store.isChecking());
    if (codexButtons_.size() == 3) {
        bool canUseClient = !store.isChecking() && store.client() != nullptr;
        codexButtons_[1]->set_sensitive(canUseClient);
        codexButtons_[2]->set_sensitive(canUseClient);
    }
}

void SettingsViewController::changeProvider() {
    if (!providerPopup_) return;
    auto selected = providerPopup_->get_selected();
    // GTK reports "nothing selected" as the largest unsigned value, which must not be cast to an
    // index; it counts as the first agent.
    int index = selected == GTK_INVALID_LIST_POSITION ? 0 : static_cast<int>(selected);
    AgentProvider chosen = AgentProvider::allCases(index > 1 ? 1 : index);
    // Stops selection changes made by refreshAgentControls from saving the agent again and telling
    // the store about a change that did not happen.
    if (chosen == AgentProvider::current()) return;
    AgentProvider::setCurrent(chosen);
    // The new agent is saved first because the refresh reads AgentProvider::current(). The store
    // hears of it last, when both setting and controls agree.
    refreshAgentControls();
    CodexConnectionStore::shared().agentConfigurationChanged();
}

void SettingsViewController::changeModel() {
    if (!modelField_) return;
    std::string text = modelField_->get_text();
    auto agent = AgentProvider::current();
    // Only the comparison uses trimmed text, so adding blanks around the saved model does not
    // count as a change. Clearing the field does count if a custom model was set.
    if (trimmedSpaces(text) == agent.customModel()) return;
    agent.setModel(text);
    refreshAgentControls();
    CodexConnectionStore::shared().agentConfigurationChanged();
}

// Starts the store's task and returns at once. Success writes nothing here, since the status line
// follows the store through refreshCodex; only a failure is shown directly.
void SettingsViewController::connectCodex() {
    auto alive = lifetime_.weak();
    spawn(CodexConnectionStore::shared().connectManaged(), [this, alive](std::exception_ptr failure) {
        // The task may finish after this controller is gone, so alive has to be tested before any
        // member is touched.
        if (!alive || !failure) return;
        SettingsUI::setText(*codexStatus_, userFacingDescription(failure), SettingsTone::problem);
    });
}

void SettingsViewController::checkCodex() {
    auto alive = lifetime_.weak();
    spawn(CodexConnectionStore::shared().check(), [this, alive](std::exception_ptr failure) {
        if (!alive || !failure) return;
        SettingsUI::setText(*codexStatus_, userFacingDescription(failure), SettingsTone::problem);
    });
}

void SettingsViewController::disconnectCodex() {
    auto alive = lifetime_.weak();
    spawn(CodexConnectionStore::shared().disconnect(), [this, alive](std::exception_ptr failure) {
        if (!alive || !failure) return;
        // Shows a fixed sentence instead of the exception's own description, unlike connecting and
        // checking.
        SettingsUI::setText(*codexStatus_, "Could not remove the saved connection from the keyring.", SettingsTone::problem);
    });
}

Gtk::Widget& SettingsViewController::makeClaudeCard() {
    auto* card = Gtk::make_managed<SettingsCard>(
        "Claude \u00b7 MCP",
        "Connect Claude to Vantora Studio once, then choose a saved project and read its comments, selectors and "
        "screenshots.",
        "point.3.connected.trianglepath.dotted");
    card->set_name("settings.claudeCard");

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    buttons->append(*SettingsUI::button("Set up MCP\u2026", [this] { setupMCP(); }, "settings.mcp.setup"));
    buttons->append(*SettingsUI::button("Copy Desktop config", [this] { copyClaude(true); }, "settings.claude.desktop"));
    buttons->append(*SettingsUI::button("Copy Code command", [this] { copyClaude(false); }, "settings.claude.code"));
    card->addRow(*buttons);

    claudeStatus_->set_name("settings.claude.status");
    // Starting text only: copyClaude replaces it with instructions or an error, and refresh with
    // the inbox's reason for being unavailable.
    SettingsUI::setText(*claudeStatus_, "Not configured here \u00b7 uses the existing Vantora Studio MCP server",
                        SettingsTone::text2);
    card->addRow(*claudeStatus_);
    card->addRow(*SettingsUI::label(
        "Available to all saved projects on this computer. Claude selects a project from the list and reads its latest "
        "saved context. Read-only by default; needs Node.js (the package nodejs).",
        11));

    for (const auto& permission : permissions) {
        auto* toggle = Gtk::make_managed<Gtk::CheckButton>(permission.title);
        toggle->set_name(permission.id);
        // A permission that was never stored counts as off. The state is set before the handler is
        // connected, so building the card writes nothing to Defaults.
        toggle->set_active(Defaults::standard().boolValue(permission.key).value_or(false));
        std::string key = permission.key;
        toggle->signal_toggled().connect([toggle, key] { Defaults::standard().set(key, toggle->get_active()); });
        card->addRow(*toggle);
        card->addRow(*SettingsUI::label(permission.note, 11));
        // Wrapping one side in std::string compares the characters; two const char* would compare
        // addresses. The last branch takes whatever key is left over.
        if (permission.key == std::string(resolveCommentsKey)) resolveCommentsToggle_ = toggle;
        else if (permission.key == std::string(updateFrameImagesKey)) updateFrameImagesToggle_ = toggle;
        else simulatorCaptureToggle_ = toggle;
    }
    return *card;
}

void SettingsViewController::copyClaude(bool forDesktop) {
    auto& services = SettingsMCPServices::shared();
    // Both members have the same type, so make refers to the installed function itself and a
    // service replaced by a test takes effect on the next click.
    auto& make = forDesktop ? services.desktopJSON : services.codeCommand;
    // Calling an empty std::function would throw, so a missing service becomes a message instead.
    if (!make) {
        SettingsUI::setText(*claudeStatus_, "MCP set-up is not available in this build.", SettingsTone::problem);
        return;
    }
    auto text = make();
    if (!text.ok()) {
        SettingsUI::setText(*claudeStatus_, text.error().message(), SettingsTone::problem);
        return;
    }
    if (auto display = Gdk::Display::get_default()) display->get_clipboard()->set_text(text.value());
    SettingsUI::setText(*claudeStatus_,
                        forDesktop ? "Copied. Merge this entry into Claude Desktop \u2192 Settings \u2192 Developer \u2192 "
                                     "Edit Config, then restart Claude."
                                   : "Copied. Run in a terminal to add Vantora Studio for all Claude Code projects, then "
                                     "check /mcp.",
                        SettingsTone::text2);
}

void SettingsViewController::setupMCP() {
    auto* parent = window();
    auto& open = SettingsMCPServices::shared().openSetupWizard;
    // The wizard needs a parent window, and window() is null while the view is not built or not
    // placed in one.
    if (!parent || !open) return;
    open(*parent);
}

} // namespace vantora

// The "Trusted folders" and "Local evidence" cards of the settings window.

#include "model/AgentProvider.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/EvidenceStore.hpp"
#include "agents/SettingsViewController.hpp"
#include "model/ProjectTrust.hpp"
#include "platform/Paths.hpp"
#include "platform/ui/Accessibility.hpp"

#include <glib.h>

namespace vantora {

namespace {

// Shortens paths under the home folder for display. With home "/home/user", "/home/user/site"
// becomes "~/site", while "/home/user2/site" stays whole because the comparison includes the slash
// after the home folder.
std::string abbreviatedHome(const std::string& path) {
    auto home = Paths::homeDir().string();
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    // A home of "/" or an empty one is not abbreviated; otherwise nearly every absolute path would
    // start with "~".
    if (home.size() > 1 && (path == home || path.rfind(home + "/", 0) == 0)) return "~" + path.substr(home.size());
    return path;
}

std::string fileSizeText(std::int64_t bytes) {
    // A negative count becomes 0, as the unsigned cast would turn it into an enormous size. GLib
    // allocates the text, so it is copied and then freed with g_free.
    gchar* text = g_format_size(static_cast<guint64>(std::max<std::int64_t>(0, bytes)));
    std::string out(text);
    g_free(text);
    return out;
}

} // namespace

Gtk::Widget& SettingsViewController::makeTrustCard() {
    auto* card = Gtk::make_managed<SettingsCard>(
        "Trusted folders",
        "Vantora Studio asks once per project folder before running its dev server, building Library previews or "
        "sending its sources to " +
            AgentProvider::current().name() + ". Revoke a folder to be asked again.",
        "checkmark.shield");
    card->set_name("settings.trustCard");
    trustedList_ = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::VERTICAL, 6);
    trustedList_->set_name("settings.trust.list");
    card->addRow(*trustedList_);
    revokeAllButton_ = SettingsUI::button("Revoke All", [this] { revokeAllFolders(); }, "settings.trust.revokeAll");
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    row->append(*revokeAllButton_);
    card->addRow(*row);
    // Comes last because the reload fills trustedList_ and sets the sensitivity of
    // revokeAllButton_, so both must exist by now.
    reloadTrustedFolders();
    return *card;
}

// Empties the list and builds it again from ProjectTrust, so the rows carry no state of their own.
// Does nothing until the card has been built.
void SettingsViewController::reloadTrustedFolders() {
    if (!trustedList_) return;
    while (auto* child = trustedList_->get_first_child()) trustedList_->remove(*child);
    auto folders = ProjectTrust::trustedFolders();
    if (revokeAllButton_) revokeAllButton_->set_sensitive(!folders.empty());
    if (folders.empty()) {
        trustedList_->append(*SettingsUI::label("No folders approved yet.", 11));
        return;
    }
    for (const auto& path : folders) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 10);
        row->set_hexpand(true);
        auto* label = SettingsUI::label(abbreviatedHome(path), 12, SettingsUI::regular, SettingsTone::text);
        label->set_wrap(false);
        label->set_ellipsize(Pango::EllipsizeMode::MIDDLE);
        label->set_single_line_mode(true);
        label->set_hexpand(true);
        label->set_halign(Gtk::Align::FILL);
        // The label may show "~" and lose its middle to the ellipsis, so the tooltip carries the
        // full path.
        label->set_tooltip_text(path);
        label->set_name("settings.trust.path");
        // The path is captured by value because folders is local and gone by the time of a click.
        auto* revoke = SettingsUI::button("Revoke", [this, path] { revokeFolder(path); }, "settings.trust.revoke");
        // Every row's button reads "Revoke"; the accessible label tells them apart by folder.
        Accessibility::setLabel(*revoke, "Revoke " + path);
        row->append(*label);
        row->append(*revoke);
        trustedList_->append(*row);
    }
}

void SettingsViewController::revokeFolder(const std::string& path) {
    if (path.empty()) return;
    // path can refer to the string held by the clicked row's handler. The reload removes that row,
    // so path must not be used after it.
    ProjectTrust::revoke(std::filesystem::path(path));
    reloadTrustedFolders();
}

void SettingsViewController::revokeAllFolders() {
    ProjectTrust::revokeAll();
    reloadTrustedFolders();
}

Gtk::Widget& SettingsViewController::makeEvidenceCard() {
    auto* card = Gtk::make_managed<SettingsCard>(
        "Local evidence",
        "Compare and Fix with " + AgentProvider::current().name() +
            " keep screenshots, page structure and source before/after on this computer for review and manual "
            "recovery. The 20 most recent runs are kept, none older than 30 days.",
        "internaldrive");
    card->set_name("settings.evidenceCard");
    evidenceStatus_->set_name("settings.evidence.status");
    card->addRow(*evidenceStatus_);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL);
    row->append(*SettingsUI::button("Clear Evidence", [this] { clearEvidence(); }, "settings.evidence.clear"));
    card->addRow(*row);
    refreshEvidence();
    return *card;
}

void SettingsViewController::refreshEvidence() {
    // Disk usage is measured anew on each call, so the text is correct as of the last refresh and
    // does not follow runs made while the window stays open.
    SettingsUI::setText(*evidenceStatus_, "Using " + fileSizeText(EvidenceStore::diskUsage()) + " on disk.",
                        SettingsTone::text2);
}

void SettingsViewController::clearEvidence() {
    EvidenceStore::clearAll(CodexConnectorProcess::shared().runDirectory());
    // Measures again instead of assuming zero, so anything still on disk after clearing is shown.
    refreshEvidence();
}

} // namespace vantora

#include "agents/ProviderKeyCard.hpp"

#include "model/AgentProvider.hpp"
#include "platform/Keychain.hpp"
#include "platform/ui/Accessibility.hpp"
#include "platform/ui/Symbols.hpp"

#include <gtkmm/image.h>

namespace vantora {

namespace {

std::string symbolOf(ConnectionProvider provider) {
    return provider == ConnectionProvider::github ? "chevron.left.forwardslash.chevron.right" : "key.horizontal";
}

} // namespace

ProviderKeyCard::ProviderKeyCard(ConnectionProvider provider)
    : SettingsCard(provider.title(), provider.purpose(), symbolOf(provider)), provider_(provider) {
    const auto raw = provider.rawValue();
    const auto title = provider.title();

    field_.set_name("settings." + raw + ".key");
    field_.set_show_peek_icon(false);
    field_.set_hexpand(true);
    field_.set_size_request(100, -1);
    Accessibility::setLabel(field_, title + " key");
    setPlaceholder(emptyPlaceholder());
    field_.signal_changed().connect([this] { textChanged(); });

    auto* save = SettingsUI::button("Save", [this] { saveKey(); }, "settings." + raw + ".save");
    auto* check = SettingsUI::button("Check", [this] { checkKey(); }, "settings." + raw + ".check");
    auto* remove = Gtk::make_managed<Gtk::Button>();
    auto* trash = Gtk::make_managed<Gtk::Image>();
    Symbols::setImage(*trash, "trash", 16);
    remove->set_child(*trash);
    remove->set_name("settings." + raw + ".remove");
    remove->set_tooltip_text("Remove saved key");
    Accessibility::setLabel(*remove, "Remove " + title + " key");
    remove->signal_clicked().connect([this] { removeKey(); });
    buttons_ = {save, check, remove};

    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::Orientation::HORIZONTAL, 8);
    row->append(field_);
    row->append(*save);
    row->append(*check);
    row->append(*remove);
    addRow(*row);

    status_ = SettingsUI::label("", 11);
    status_->set_name("settings." + raw + ".status");
    addRow(*status_);
    refreshPresence();
}

std::string ProviderKeyCard::emptyPlaceholder() const {
    return provider_ == ConnectionProvider::github ? "Personal access token" : "API key";
}

void ProviderKeyCard::setPlaceholder(const std::string& text) {
    field_.property_placeholder_text() = text;
}

void ProviderKeyCard::setControlsEnabled(bool enabled) {
    for (auto* button : buttons_) button->set_sensitive(enabled);
    field_.set_sensitive(enabled);
}

void ProviderKeyCard::refreshPresence() {
    if (checking_) return;
    auto present = KeychainHelper::contains(provider_.keychainKey());
    if (!std::holds_alternative<bool>(present)) {
        SettingsUI::setText(*status_, "Keyring unavailable. Try saving or checking the key again.", SettingsTone::text2);
        return;
    }
    if (std::get<bool>(present)) {
        SettingsUI::setText(*status_, "Saved in keyring \u00b7 not checked", SettingsTone::text2);
        setPlaceholder("Enter a replacement key");
        buttons_[2]->set_sensitive(true);
    } else {
        SettingsUI::setText(*status_, "No key saved", SettingsTone::text2);
        setPlaceholder(emptyPlaceholder());
        buttons_[2]->set_sensitive(false);
    }
}

void ProviderKeyCard::clearInput() {
    settingText_ = true;
    field_.set_text("");
    settingText_ = false;
}

void ProviderKeyCard::textChanged() {
    if (settingText_) return;
    if (field_.get_text().empty()) {
        SettingsUI::setText(*status_, "No changes to saved key", SettingsTone::text2);
    } else {
        SettingsUI::setText(*status_, "Unsaved key \u00b7 Save to keep it on this computer", SettingsTone::text2);
    }
}

void ProviderKeyCard::showError(const std::string& message) {
    SettingsUI::setText(*status_, message, SettingsTone::problem);
}

void ProviderKeyCard::saveKey() {
    if (checking_) return;
    auto key = trimmedWhitespaceAndNewlines(field_.get_text());
    auto request = provider_.request(key);
    if (!request.ok()) {
        showError(request.error().message());
        return;
    }
    if (KeychainHelper::save(provider_.keychainKey(), key)) {
        showError("Could not save to the keyring. The previous key has been kept.");
        return;
    }
    clearInput();
    refreshPresence();
}

void ProviderKeyCard::removeKey() {
    if (checking_) return;
    if (KeychainHelper::remove(provider_.keychainKey())) {
        showError("Could not remove the key from the keyring.");
        return;
    }
    clearInput();
    refreshPresence();
}

void ProviderKeyCard::checkKey() {
    if (checking_) return;
    auto typed = trimmedWhitespaceAndNewlines(field_.get_text());
    bool fromField = !typed.empty();
    std::string key = typed;
    if (!fromField) {
        auto loaded = KeychainHelper::load(provider_.keychainKey());
        auto* text = std::get_if<std::string>(&loaded);
        if (!text) {
            showError("Enter or save a key before checking.");
            return;
        }
        key = *text;
    }
    checking_ = true;
    setControlsEnabled(false);
    SettingsUI::setText(*status_, "Checking " + provider_.title() + "\u2026", SettingsTone::text2);
    auto alive = lifetime_.weak();
    spawn(ConnectionProbe::check(provider_, std::move(key)),
          [this, alive, fromField](std::optional<std::string> line, std::exception_ptr failure) {
              if (!alive) return;
              if (line) {
                  SettingsUI::setText(*status_, *line + (fromField ? " \u00b7 not saved" : ""), SettingsTone::verified);
              } else {
                  try {
                      std::rethrow_exception(failure);
                  } catch (const ConnectionSettingsError& error) {
                      showError(error.message());
                  } catch (...) {
                      showError("Could not reach " + provider_.title() + ". Check your network and try again.");
                  }
              }
              checking_ = false;
              setControlsEnabled(true);
          });
}

} // namespace vantora

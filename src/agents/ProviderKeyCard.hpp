#pragma once
// The card through which the user saves, checks and removes the access key of one outside
// provider. Keys live only in the keyring: the card never shows a saved key, only whether one
// is saved and what the last check found.

#include "agents/ConnectionProvider.hpp"
#include "agents/SettingsUI.hpp"
#include "platform/Task.hpp"

#include <gtkmm/passwordentry.h>

#include <vector>

namespace vantora {

class ProviderKeyCard : public SettingsCard {
public:
    explicit ProviderKeyCard(ConnectionProvider provider);

    void refreshPresence();
    void clearInput();
    void saveKey();
    void checkKey();
    void removeKey();
    void showError(const std::string& message);

    ConnectionProvider provider() const { return provider_; }
    Gtk::PasswordEntry& field() { return field_; }
    Gtk::Label& status() { return *status_; }
    const std::vector<Gtk::Button*>& buttons() const { return buttons_; }
    bool isChecking() const { return checking_; }

    std::string emptyPlaceholder() const;

private:
    void textChanged();
    void setPlaceholder(const std::string& text);
    void setControlsEnabled(bool enabled);

    ConnectionProvider provider_;
    Gtk::PasswordEntry field_;
    Gtk::Label* status_ = nullptr;
    std::vector<Gtk::Button*> buttons_;
    bool checking_ = false;  // `checkTask`: set while a key check runs
    bool settingText_ = false;
    Lifetime lifetime_;
};

} // namespace vantora

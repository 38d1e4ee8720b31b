#pragma once
// The card through which the user saves, checks and removes the access key of one outside
// provider. Keys live only in the keyring: the card never shows a saved key, only whether one
// is saved and what the last check found.

#include "agents/ConnectionProvider.hpp"
#include "agents/SettingsUI.hpp"
#include "platform/Keychain.hpp"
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
    // A save, removal or load for a check is waiting for the keyring.
    bool isWaitingForKeyring() const { return keyringBusy_; }

    std::string emptyPlaceholder() const;

private:
    void textChanged();
    void setPlaceholder(const std::string& text);
    void setControlsEnabled(bool enabled);
    void showPresence(const std::variant<bool, KeychainError>& present);
    void startCheck(std::string key, bool fromField);
    // Runs a keyring operation for one of the buttons: the buttons rest while the keyring has
    // not answered (an unlock prompt may be up), and the status says so; `done` then runs with
    // the answer, unless the card has gone.
    template <typename T>
    void whileKeyringAnswers(Task<T> operation, std::function<void(T)> done);

    ConnectionProvider provider_;
    Gtk::PasswordEntry field_;
    Gtk::Label* status_ = nullptr;
    std::vector<Gtk::Button*> buttons_;
    bool checking_ = false;  // `checkTask`: set while a key check runs
    bool keyringBusy_ = false;
    Generation presence_;        // a newer presence question drops the older answer
    std::uint64_t statusWrites_ = 0;  // a presence answer never covers a newer status line
    bool settingText_ = false;
    Lifetime lifetime_;
};

} // namespace vantora

/*
 * Lets the user save, check and remove one provider's key while the status line, the placeholder
 * and the buttons follow keyring answers that may arrive late. Save, removal and the loading of a
 * stored key run through whileKeyringAnswers; a typed or loaded key then goes to startCheck, which
 * locks the controls while the provider is asked. After a successful save or removal the field is
 * emptied and refreshPresence asks the keyring again. The flags checking_ and keyringBusy_ keep
 * these operations from overlapping, and statusWrites_ marks status changes made while a presence
 * question is open.
 */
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
    // The order matters: buttons_[2] is used elsewhere as the remove button, and buttons_.front()
    // stands for the whole row when whileKeyringAnswers looks whether it rests.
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
    // Comes last because the answer touches status_ and buttons_, and a keyring that answers at
    // once may deliver it before this call returns.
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

// The flag `finished` is shared with the callback, so the code after spawn can tell an answer that
// has already come from one still awaited, and shows the waiting state only for the latter.
template <typename T>
void ProviderKeyCard::whileKeyringAnswers(Task<T> operation, std::function<void(T)> done) {
    auto alive = lifetime_.weak();
    auto finished = std::make_shared<bool>(false);
    keyringBusy_ = true;
    spawn(std::move(operation), [this, alive, finished, done = std::move(done)](std::optional<T> answer, std::exception_ptr) {
        *finished = true;
        if (!alive) return;
        // The save button is off at this point only if the waiting state below was shown, so its
        // state tells a late answer from an immediate one.
        const bool rested = !buttons_.front()->get_sensitive();
        // Cleared before `done` runs: `done` may call refreshPresence, whose answer is dropped
        // while keyringBusy_ is set.
        keyringBusy_ = false;
        if (rested) for (auto* button : buttons_) button->set_sensitive(true);
        if (answer) done(std::move(*answer));
    });
    // With an immediate answer `done` has already written the outcome, and the waiting text would
    // cover it.
    if (*finished || !alive) return;
    // Still waiting (an in-memory keyring answers at once): the user can go on meanwhile.
    for (auto* button : buttons_) button->set_sensitive(false);
    // Counting this write keeps an older presence answer from replacing the waiting text.
    ++statusWrites_;
    SettingsUI::setText(*status_, "Waiting for the keyring\u2026", SettingsTone::text2);
}

void ProviderKeyCard::refreshPresence() {
    if (checking_) return;
    // Both marks are taken before the question is asked. If statusWrites_ is 4 here and the user
    // types one letter, textChanged makes it 5, so a yes or no then changes just the placeholder
    // and the remove button.
    const auto generation = presence_.next();
    const auto writes = statusWrites_;
    auto alive = lifetime_.weak();
    spawn(KeychainHelper::contains(provider_.keychainKey()),
          [this, alive, generation, writes](std::optional<std::variant<bool, KeychainError>> present, std::exception_ptr) {
              // During a check or a keyring operation the status and buttons belong to that
              // operation, so the answer is dropped.
              if (!alive || !present || !presence_.isCurrent(generation) || checking_ || keyringBusy_) return;
              // What the user typed or was told meanwhile stays; the controls still follow the answer.
              if (writes != statusWrites_ && std::holds_alternative<bool>(*present)) {
                  const bool saved = std::get<bool>(*present);
                  setPlaceholder(saved ? "Enter a replacement key" : emptyPlaceholder());
                  buttons_[2]->set_sensitive(saved);
                  return;
              }
              showPresence(*present);
          });
}

// An error says nothing about whether a key exists, so the placeholder and the remove button are
// left as they were.
void ProviderKeyCard::showPresence(const std::variant<bool, KeychainError>& present) {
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
    // Emptying the field raises the changed signal; the flag keeps textChanged from taking that
    // for the user's edit and writing "No changes to saved key" over the status.
    settingText_ = true;
    field_.set_text("");
    settingText_ = false;
}

void ProviderKeyCard::textChanged() {
    if (settingText_) return;
    ++statusWrites_;
    if (field_.get_text().empty()) {
        SettingsUI::setText(*status_, "No changes to saved key", SettingsTone::text2);
    } else {
        SettingsUI::setText(*status_, "Unsaved key \u00b7 Save to keep it on this computer", SettingsTone::text2);
    }
}

void ProviderKeyCard::showError(const std::string& message) {
    ++statusWrites_;
    SettingsUI::setText(*status_, message, SettingsTone::problem);
}

void ProviderKeyCard::saveKey() {
    if (checking_ || keyringBusy_) return;
    auto key = trimmedWhitespaceAndNewlines(field_.get_text());
    // Building a request tests the typed text before the keyring is touched: text the provider's
    // rules refuse ends here with their message, and the stored key is not replaced.
    auto request = provider_.request(key);
    if (!request.ok()) {
        showError(request.error().message());
        return;
    }
    whileKeyringAnswers<std::optional<KeychainError>>(
        KeychainHelper::save(provider_.keychainKey(), key), [this](std::optional<KeychainError> failure) {
            if (failure) {
                showError("Could not save to the keyring. The previous key has been kept.");
                return;
            }
            clearInput();
            refreshPresence();
        });
}

void ProviderKeyCard::removeKey() {
    if (checking_ || keyringBusy_) return;
    whileKeyringAnswers<std::optional<KeychainError>>(
        KeychainHelper::remove(provider_.keychainKey()), [this](std::optional<KeychainError> failure) {
            if (failure) {
                showError("Could not remove the key from the keyring.");
                return;
            }
            clearInput();
            refreshPresence();
        });
}

// Typed text takes precedence over the stored key and is checked without being saved; with an
// empty field the stored key is loaded first.
void ProviderKeyCard::checkKey() {
    if (checking_ || keyringBusy_) return;
    auto typed = trimmedWhitespaceAndNewlines(field_.get_text());
    if (!typed.empty()) {
        startCheck(std::move(typed), true);
        return;
    }
    whileKeyringAnswers<std::variant<std::string, KeychainError>>(
        KeychainHelper::load(provider_.keychainKey()), [this](std::variant<std::string, KeychainError> loaded) {
            if (auto* text = std::get_if<std::string>(&loaded)) {
                startCheck(std::move(*text), false);
                return;
            }
            // A keyring that refused or did not answer is not the user's missing key.
            const auto& error = std::get<KeychainError>(loaded);
            // An osStatus error concerns the keyring itself; the other kinds are answered as a key
            // that has yet to be entered.
            showError(error.kind == KeychainError::Kind::osStatus
                          ? "Keyring unavailable. Try saving or checking the key again."
                          : "Enter or save a key before checking.");
        });
}

void ProviderKeyCard::startCheck(std::string key, bool fromField) {
    checking_ = true;
    setControlsEnabled(false);
    ++statusWrites_;
    SettingsUI::setText(*status_, "Checking " + provider_.title() + "\u2026", SettingsTone::text2);
    auto alive = lifetime_.weak();
    spawn(ConnectionProbe::check(provider_, std::move(key)),
          [this, alive, fromField](std::optional<std::string> line, std::exception_ptr failure) {
              if (!alive) return;
              if (line) {
                  SettingsUI::setText(*status_, *line + (fromField ? " \u00b7 not saved" : ""), SettingsTone::verified);
              } else {
                  // The exception is thrown again to sort it by type: a ConnectionSettingsError
                  // brings its own message, anything else is reported as an unreachable provider.
                  try {
                      std::rethrow_exception(failure);
                  } catch (const ConnectionSettingsError& error) {
                      showError(error.message());
                  } catch (...) {
                      showError("Could not reach " + provider_.title() + ". Check your network and try again.");
                  }
              }
              // Reached after success and failure alike, since showError does not leave the
              // function; otherwise the card would refuse every later operation.
              checking_ = false;
              setControlsEnabled(true);
          });
}

} // namespace vantora

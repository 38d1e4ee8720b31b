#include "platform/Keychain.hpp"

#include "platform/Log.hpp"

#include <glib.h>
#include <libsecret/secret.h>

namespace vantora {

namespace {

bool isValidUTF8(const std::string& bytes) {
    return g_utf8_validate_len(bytes.data(), bytes.size(), nullptr);
}

std::unique_ptr<KeychainBackend>& backendSlot() {
    static std::unique_ptr<KeychainBackend> slot;
    return slot;
}

const SecretSchema* schema() {
    static const SecretSchema value = {
        "app.morvaine.vantora.GenericPassword",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &value;
}

KeychainBackend::Failure failureFrom(GError* error) {
    KeychainBackend::Failure failure;
    failure.status = error ? static_cast<std::int32_t>(error->code) : -1;
    failure.message = error && error->message ? error->message : "";
    if (failure.status == 0) failure.status = -1;  // 0 means success
    if (error) g_error_free(error);
    return failure;
}

} // namespace

KeychainError KeychainError::osStatus(std::int32_t status, std::string operation, std::string message) {
    return {Kind::osStatus, status, std::move(operation), std::move(message)};
}

std::string KeychainError::description() const {
    switch (kind) {
    case Kind::invalidUTF8: return "value is not valid UTF-8";
    case Kind::missingItem: return "item not found";
    case Kind::osStatus: break;
    }
    return operation + " failed: status " + std::to_string(status) + " (" +
           (systemMessage.empty() ? std::string("unknown error") : systemMessage) + ")";
}

// In memory ----------------------------------------------------------------------------------

std::variant<std::optional<std::string>, KeychainBackend::Failure> InMemoryKeychain::find(const std::string& account) {
    if (failWith) return *failWith;
    auto found = items.find(account);
    if (found == items.end()) return std::optional<std::string>();
    return std::optional<std::string>(found->second);
}

std::optional<KeychainBackend::Failure> InMemoryKeychain::store(const std::string& account, const std::string& bytes) {
    if (failWith) return failWith;
    items[account] = bytes;
    ++writes;
    return std::nullopt;
}

std::variant<bool, KeychainBackend::Failure> InMemoryKeychain::remove(const std::string& account) {
    if (failWith) return *failWith;
    return items.erase(account) > 0;
}

// Secret Service -----------------------------------------------------------------------------

std::variant<std::optional<std::string>, KeychainBackend::Failure> SecretServiceKeychain::find(const std::string& account) {
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                            KeychainHelper::service, "account",
                                                            account.c_str(), nullptr);
    if (error) return failureFrom(error);
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    std::string out(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(out));
}

std::optional<KeychainBackend::Failure> SecretServiceKeychain::store(const std::string& account, const std::string& bytes) {
    GError* error = nullptr;
    SecretValue* value = secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "text/plain");
    std::string label = "Vantora Studio: " + account;
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                                        nullptr, &error, "service", KeychainHelper::service,
                                                        "account", account.c_str(), nullptr);
    secret_value_unref(value);
    if (!stored || error) return failureFrom(error);
    return std::nullopt;
}

std::variant<bool, KeychainBackend::Failure> SecretServiceKeychain::remove(const std::string& account) {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", KeychainHelper::service,
                                                  "account", account.c_str(), nullptr);
    if (error) return failureFrom(error);
    return removed != FALSE;
}

// Helper -------------------------------------------------------------------------------------

KeychainBackend& KeychainHelper::backend() {
    auto& slot = backendSlot();
    if (!slot) slot = std::make_unique<SecretServiceKeychain>();
    return *slot;
}

void KeychainHelper::setBackendForTesting(std::unique_ptr<KeychainBackend> backend) {
    backendSlot() = std::move(backend);
}

std::variant<std::string, KeychainError> KeychainHelper::load(const std::string& key) {
    auto found = backend().find(key);
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&found)) {
        Log::keychain().error("load %{public}s failed: status %{public}d", {key, std::to_string(failure->status)});
        return KeychainError::osStatus(failure->status, "load", failure->message);
    }
    const auto& value = std::get<0>(found);
    if (!value) {
        Log::keychain().debug("load %{public}s: not found", {key});
        return KeychainError::missingItem();
    }
    if (!isValidUTF8(*value)) {
        Log::keychain().error("load %{public}s: stored value is not UTF-8", {key});
        return KeychainError::invalidUTF8();
    }
    Log::keychain().debug("load %{public}s: ok (%{public}d bytes)", {key, std::to_string(value->size())});
    return *value;
}

std::variant<bool, KeychainError> KeychainHelper::contains(const std::string& key) {
    auto found = backend().find(key);
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&found)) {
        return KeychainError::osStatus(failure->status, "check", failure->message);
    }
    return std::get<0>(found).has_value();
}

std::optional<KeychainError> KeychainHelper::save(const std::string& key, const std::string& value) {
    if (!isValidUTF8(value)) {
        Log::keychain().error("save %{public}s: invalid UTF-8", {key});
        return KeychainError::invalidUTF8();
    }
    // The Secret Service replaces an item with the same attributes in one call; the log line of
    // an added item stays as the first save writes it.
    auto existing = backend().find(key);
    bool existed = std::holds_alternative<std::optional<std::string>>(existing) &&
                   std::get<0>(existing).has_value();
    if (auto failure = backend().store(key, value)) {
        if (!existed) {
            Log::keychain().error("save %{public}s failed: status %{public}d", {key, std::to_string(failure->status)});
        }
        return KeychainError::osStatus(failure->status, "save", failure->message);
    }
    if (!existed) {
        Log::keychain().debug("save %{public}s: ok (%{public}d bytes)", {key, std::to_string(value.size())});
    }
    return std::nullopt;
}

std::optional<KeychainError> KeychainHelper::remove(const std::string& key) {
    auto removed = backend().remove(key);
    if (auto* failure = std::get_if<KeychainBackend::Failure>(&removed)) {
        Log::keychain().error("delete %{public}s failed: status %{public}d", {key, std::to_string(failure->status)});
        return KeychainError::osStatus(failure->status, "delete", failure->message);
    }
    const char* status = std::get<bool>(removed) ? "0" : "1";  // 1: there was nothing to delete
    Log::keychain().debug("delete %{public}s: ok (status %{public}d)", {key, status});
    return std::nullopt;
}

} // namespace vantora

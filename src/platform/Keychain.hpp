#pragma once
// The app's secrets (tokens, keys, the saved connector connection) in the user's keyring: one
// item per key under the service "local.vantora.app", the caller's key as the account. The
// Secret Service (libsecret) backs it in the app; tests install the in-memory backend. There is
// never a clear-text fallback: without a keyring every operation fails with a status error.
//
// The operations never throw; each returns its value or a `KeychainError`. Secrets are never
// logged. They are synchronous and may block briefly on the session bus.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace vantora {

struct KeychainError {
    enum class Kind { osStatus, invalidUTF8, missingItem };
    Kind kind = Kind::osStatus;
    std::int32_t status = 0;
    std::string operation;      // "load", "check", "save" or "delete" (status errors only)
    std::string systemMessage;  // the keyring's message for the status; may be empty

    // "<operation> failed: status <number> (<message or unknown error>)", "value is not valid
    // UTF-8" or "item not found".
    std::string description() const;

    static KeychainError osStatus(std::int32_t status, std::string operation, std::string message = {});
    static KeychainError invalidUTF8() { return {Kind::invalidUTF8, 0, {}, {}}; }
    static KeychainError missingItem() { return {Kind::missingItem, 0, {}, {}}; }
};

// What a keyring can do: find, replace-or-add and delete one item by account. Status failures
// carry the keyring's code and message.
class KeychainBackend {
public:
    struct Failure {
        std::int32_t status = 0;
        std::string message;
    };
    virtual ~KeychainBackend() = default;
    // The stored bytes, nothing when there is no item, or the failure.
    virtual std::variant<std::optional<std::string>, Failure> find(const std::string& account) = 0;
    // Replaces the item's bytes or adds the item.
    virtual std::optional<Failure> store(const std::string& account, const std::string& bytes) = 0;
    // True when an item was deleted, false when there was none.
    virtual std::variant<bool, Failure> remove(const std::string& account) = 0;
};

// Items in memory (tests). `failWith` makes every operation fail with that status until cleared;
// `items` is open so tests can plant bytes another program might have written.
class InMemoryKeychain final : public KeychainBackend {
public:
    std::variant<std::optional<std::string>, Failure> find(const std::string& account) override;
    std::optional<Failure> store(const std::string& account, const std::string& bytes) override;
    std::variant<bool, Failure> remove(const std::string& account) override;

    std::map<std::string, std::string> items;
    std::optional<Failure> failWith;
    int writes = 0;
};

// The Secret Service through libsecret: service attribute "local.vantora.app", account
// attribute the key, in the default collection.
class SecretServiceKeychain final : public KeychainBackend {
public:
    std::variant<std::optional<std::string>, Failure> find(const std::string& account) override;
    std::optional<Failure> store(const std::string& account, const std::string& bytes) override;
    std::variant<bool, Failure> remove(const std::string& account) override;
};

class KeychainHelper {
public:
    static constexpr const char* service = "local.vantora.app";

    // The backend every operation uses: the Secret Service unless a test replaced it.
    static KeychainBackend& backend();
    // Tests: nullptr goes back to the Secret Service.
    static void setBackendForTesting(std::unique_ptr<KeychainBackend> backend);

    static std::variant<std::string, KeychainError> load(const std::string& key);
    static std::variant<bool, KeychainError> contains(const std::string& key);
    static std::optional<KeychainError> save(const std::string& key, const std::string& value);
    static std::optional<KeychainError> remove(const std::string& key);  // `delete`
};

} // namespace vantora

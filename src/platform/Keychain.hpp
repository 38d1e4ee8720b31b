#pragma once
// The app's secrets (tokens, keys, the saved connector connection) in the user's keyring: one
// item per key under the service "local.vantora.app", the caller's key as the account. The
// Secret Service (libsecret) backs it in the app; tests install the in-memory backend. There is
// never a clear-text fallback: without a keyring every operation fails with a status error.
//
// The operations never throw; each returns its value or a `KeychainError`. Secrets are never
// logged. They are asynchronous: the keyring may hold a call for as long as its unlock prompt is
// up (or for ever, when no prompt can show), so nothing waits for it on the main thread. The
// Secret Service backend uses libsecret's asynchronous calls, whose results come back on the
// main context; a call the keyring has not answered within `replyTimeout` fails with a status
// error saying so. Callers check their owner's lifetime token after each `co_await`.

#include "platform/Task.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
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
// carry the keyring's code and message. Each operation calls `done` exactly once on the main
// context: later for a real keyring, before it returns for one in memory.
class KeychainBackend {
public:
    struct Failure {
        std::int32_t status = 0;
        std::string message;
    };
    using FindResult = std::variant<std::optional<std::string>, Failure>;
    using StoreResult = std::optional<Failure>;
    using RemoveResult = std::variant<bool, Failure>;
    virtual ~KeychainBackend() = default;
    // The stored bytes, nothing when there is no item, or the failure.
    virtual void find(const std::string& account, std::function<void(FindResult)> done) = 0;
    // Replaces the item's bytes or adds the item.
    virtual void store(const std::string& account, const std::string& bytes, std::function<void(StoreResult)> done) = 0;
    // True when an item was deleted, false when there was none.
    virtual void remove(const std::string& account, std::function<void(RemoveResult)> done) = 0;
};

// Items in memory (tests); every call completes before it returns. `failWith` makes every
// operation fail with that status until cleared; `items` is open so tests can plant bytes
// another program might have written.
class InMemoryKeychain final : public KeychainBackend {
public:
    void find(const std::string& account, std::function<void(FindResult)> done) override;
    void store(const std::string& account, const std::string& bytes, std::function<void(StoreResult)> done) override;
    void remove(const std::string& account, std::function<void(RemoveResult)> done) override;

    std::map<std::string, std::string> items;
    std::optional<Failure> failWith;
    int writes = 0;
};

// The Secret Service through libsecret's asynchronous calls: service attribute
// "local.vantora.app", account attribute the key, in the default collection. A call still
// unanswered after `KeychainHelper::replyTimeout` (on the current clock) is cancelled and
// fails with status `timedOutStatus`.
class SecretServiceKeychain final : public KeychainBackend {
public:
    static constexpr std::int32_t timedOutStatus = 24;  // G_IO_ERROR_TIMED_OUT
    void find(const std::string& account, std::function<void(FindResult)> done) override;
    void store(const std::string& account, const std::string& bytes, std::function<void(StoreResult)> done) override;
    void remove(const std::string& account, std::function<void(RemoveResult)> done) override;
};

class KeychainHelper {
public:
    static constexpr const char* service = "local.vantora.app";
    // How long a call may wait for the keyring (an unlock prompt included) before it fails.
    static constexpr std::chrono::seconds replyTimeout{60};
    // The keyring's message for a call that timed out.
    static std::string timedOutMessage();

    // The backend every operation uses: the Secret Service unless a test replaced it.
    static KeychainBackend& backend();
    // Tests: nullptr goes back to the Secret Service.
    static void setBackendForTesting(std::unique_ptr<KeychainBackend> backend);

    // Each runs when awaited and never throws; the key and value are copied.
    static Task<std::variant<std::string, KeychainError>> load(std::string key);
    static Task<std::variant<bool, KeychainError>> contains(std::string key);
    static Task<std::optional<KeychainError>> save(std::string key, std::string value);
    static Task<std::optional<KeychainError>> remove(std::string key);  // `delete`
};

} // namespace vantora

#pragma once
// The user-facing error of the agent, inbox, MCP and key features: one message, shown to the
// user and sent to agents unchanged. Synchronous operations return it in a `SettingsResult`;
// coroutines throw it.

#include <stdexcept>
#include <string>
#include <utility>
#include <variant>

namespace vantora {

class ConnectionSettingsError : public std::runtime_error {
public:
    explicit ConnectionSettingsError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// A value or the error that kept it from being made.
template <class T>
class SettingsResult {
public:
    SettingsResult(T value) : storage_(std::move(value)) {}  // NOLINT: implicit on purpose
    SettingsResult(ConnectionSettingsError error) : storage_(std::move(error)) {}  // NOLINT

    bool ok() const { return storage_.index() == 0; }
    explicit operator bool() const { return ok(); }
    const T& value() const { return std::get<0>(storage_); }
    const T& operator*() const { return value(); }
    const T* operator->() const { return &value(); }
    const ConnectionSettingsError& error() const { return std::get<1>(storage_); }
    // The value, or throws the error (for coroutines).
    const T& valueOrThrow() const {
        if (!ok()) throw error();
        return value();
    }

private:
    std::variant<T, ConnectionSettingsError> storage_;
};

} // namespace vantora

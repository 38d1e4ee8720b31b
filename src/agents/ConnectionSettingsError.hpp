#pragma once
// The user-facing error of the agent, inbox, MCP and key features: one message, shown to the
// user and sent to agents unchanged. Synchronous operations return it in a `Result`;
// coroutines throw it.

#include "platform/Result.hpp"

#include <stdexcept>
#include <string>
#include <utility>

namespace vantora {

class ConnectionSettingsError : public std::runtime_error {
public:
    explicit ConnectionSettingsError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

} // namespace vantora

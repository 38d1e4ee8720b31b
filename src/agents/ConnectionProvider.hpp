#pragma once
// The outside services whose keys the user can save and verify, and the check of a key: one
// GET on the provider's own endpoint with the key in its headers, redirects refused (the key
// never goes anywhere else), the answer mapped to one line for the user.

#include "platform/HTTPExchange.hpp"
#include "agents/ConnectionSettingsError.hpp"
#include "platform/Task.hpp"

#include <array>
#include <optional>
#include <string>

namespace vantora {

class ConnectionProvider {
public:
    enum Value { github, openai, anthropic, gemini };
    static constexpr std::array<Value, 4> allCases = {github, openai, anthropic, gemini};

    constexpr ConnectionProvider(Value value) : value_(value) {}  // NOLINT: implicit on purpose
    constexpr operator Value() const { return value_; }           // NOLINT

    static std::optional<ConnectionProvider> fromRawValue(const std::string& raw);

    std::string rawValue() const;
    std::string title() const;
    std::string purpose() const;
    std::string keychainKey() const;  // "gh_token", else "api_<raw>_key"
    // The endpoint with its query, on the provider's public API host or the base address a
    // test set.
    std::string endpoint() const;

    // Verification request for a key: the key is trimmed, then must be 1 to 8,192 bytes with no
    // whitespace, line break or control character.
    Result<HTTPRequest, ConnectionSettingsError> request(const std::string& token) const;

    // Tests point a provider at a loopback server ("http://127.0.0.1:port"); empty restores.
    static void setBaseURLForTesting(ConnectionProvider provider, const std::string& base);

private:
    Value value_;
};

class ConnectionProbe {
public:
    // The success line, or throws ConnectionSettingsError (an answer that says no) or
    // NetworkError (the provider could not be reached).
    static Task<std::string> check(ConnectionProvider provider, std::string token);
    // The mapping of one answer; throws ConnectionSettingsError.
    static std::string result(ConnectionProvider provider, const HTTPResponse& response);
};

} // namespace vantora

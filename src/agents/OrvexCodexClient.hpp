#pragma once
// The local connector's announcement and the client that talks to it over loopback HTTP with
// the announced bearer token. The review features add their jobs to this client; the agent
// features use its health check and job cancel.

#include "platform/HTTPExchange.hpp"
#include "platform/Task.hpp"

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantora {

class OrvexError : public std::runtime_error {
public:
    explicit OrvexError(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

struct OrvexCodexConnection {
    std::int64_t version = 0;
    std::string url;
    std::string token;

    bool operator==(const OrvexCodexConnection&) const = default;

    // Nothing when the text is not a JSON object with an integer "version" and string "url"
    // and "token"; other keys are ignored.
    static std::optional<OrvexCodexConnection> decode(const std::string& json);
    std::string encode() const;  // {"token":…,"url":…,"version":1}

    // The base address (ending in "/"), or throws OrvexError "This is not a valid local <name>
    // connector file." unless version 1, http://127.0.0.1:<port> with an empty path or "/" and
    // nothing else, and a token of exactly 64 hexadecimal digits.
    std::string validatedURL() const;
};

class OrvexCodexClient {
public:
    // Throws the error of validatedURL().
    explicit OrvexCodexClient(OrvexCodexConnection connection);

    const OrvexCodexConnection& connection() const { return connection_; }
    const std::string& baseURL() const { return baseURL_; }

    // GET "health": succeeds when the answer's "features" list holds "fix-comments"; otherwise
    // throws OrvexError "Restart the Vantora Studio <name> connector, then connect again.";
    // network errors and non-2xx answers throw their own errors.
    Task<void> health();
    // DELETE "jobs/<id>" for the running job, then forgets it; never throws.
    Task<void> cancel();

    // The job the review features started, if any.
    std::optional<std::string> currentJob;

private:
    HTTPRequest request(const std::string& method, const std::string& path) const;
    OrvexCodexConnection connection_;
    std::string baseURL_;
};

} // namespace vantora

#pragma once
// The local connector's announcement and the client that talks to it over loopback HTTP with
// the announced bearer token: the agent's jobs (`AgentJobs`) for the review features, and the
// health check and job cancel the agent features use.

#include "agents/AgentJobs.hpp"
#include "platform/HTTPExchange.hpp"
#include "platform/Task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace vantora {

struct OrvexCodexConnection {
    std::int64_t version = 0;
    std::string url;
    std::string token;

    bool operator==(const OrvexCodexConnection&) const = default;

    // Nothing when the text is not a JSON object with an integer "version" and string "url"
    // and "token"; other keys are ignored.
    static std::optional<OrvexCodexConnection> decode(const std::string& json);
    std::string encode() const;  // {"token":…,"url":…,"version":1}

    // The base address (ending in "/"), or throws OrvexFailure "This is not a valid local <name>
    // connector file." unless version 1, http://127.0.0.1:<port> with an empty path or "/" and
    // nothing else, and a token of exactly 64 hexadecimal digits.
    std::string validatedURL() const;
};

class OrvexCodexClient final : public AgentJobs {
public:
    // Throws the error of validatedURL().
    explicit OrvexCodexClient(OrvexCodexConnection connection);

    const OrvexCodexConnection& connection() const { return connection_; }
    const std::string& baseURL() const { return baseURL_; }

    // GET "health": succeeds when the answer's "features" list holds "fix-comments"; otherwise
    // throws OrvexFailure "Restart the Vantora Studio <name> connector, then connect again.";
    // exchange failures as request() throws them.
    Task<void> health();

    // The connector's jobs: POST "jobs" (its "id", a UUID, or OrvexFailure "<name> did not start
    // a run."), GET "jobs/<id>" and DELETE "jobs/<id>". A look at a complete job fails with
    // "<name> result is too large." for a result longer than 150,000 bytes. Exchange failures:
    // OrvexFailure for the connector's refusals, NetworkError or CancelledError as the exchange
    // throws them.
    Task<std::string> start(AgentJobRequest request, CancellationToken token) override;
    Task<AgentJobReport> poll(std::string id, CancellationToken token) override;
    void cancel(const std::string& id) override;

    // DELETE "jobs/<id>" for the running job, then forgets it; never throws.
    Task<void> cancel();

    // The job this client started and has neither finished nor cancelled.
    const std::optional<std::string>& currentJob() const { return state_->jobID; }

    static constexpr std::size_t maxResultBytes = 150'000;

private:
    struct State {
        std::optional<std::string> jobID;
    };
    HTTPRequest request(const std::string& method, const std::string& path) const;
    // One exchange: the answer's JSON object, or the protocol's errors.
    Task<nlohmann::json> exchange(std::string method, std::string path, AgentJobRequest body, CancellationToken token);
    static Task<void> cancelJob(std::shared_ptr<State> state, HTTPRequest remove, std::string id);
    HTTPRequest deleteRequest(const std::string& id) const;

    OrvexCodexConnection connection_;
    std::string baseURL_;
    // Shared with a cancel that outlives a failed run.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace vantora

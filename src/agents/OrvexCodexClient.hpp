#pragma once
// The local connector's announcement and the client that talks to it over loopback HTTP with
// the announced bearer token. The review features add their jobs to this client; the agent
// features use its health check and job cancel.

#include "platform/HTTPExchange.hpp"
#include "platform/Task.hpp"

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantora {

// A failure of the review features' asynchronous work (the connector client, page capture,
// screenshots), thrown through their tasks: one complete sentence for the user, shown as it
// stands. The review features' synchronous operations return `OrvexError` values instead
// (review/OrvexError.hpp); both carry the same sentences.
class OrvexFailure : public std::runtime_error {
public:
    explicit OrvexFailure(const std::string& message) : std::runtime_error(message) {}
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

    // The base address (ending in "/"), or throws OrvexFailure "This is not a valid local <name>
    // connector file." unless version 1, http://127.0.0.1:<port> with an empty path or "/" and
    // nothing else, and a token of exactly 64 hexadecimal digits.
    std::string validatedURL() const;
};

// What a job records in its run folder ("codex_started", "codex_completed"): the review
// features hand in their run's event log.
using OrvexJobEvents = std::function<void(const std::string& event, const std::string& detail)>;
using OrvexJobProgress = std::function<void(const std::string& stage)>;

class OrvexCodexClient {
public:
    // Throws the error of validatedURL().
    explicit OrvexCodexClient(OrvexCodexConnection connection);

    const OrvexCodexConnection& connection() const { return connection_; }
    const std::string& baseURL() const { return baseURL_; }

    // GET "health": succeeds when the answer's "features" list holds "fix-comments"; otherwise
    // throws OrvexFailure "Restart the Vantora Studio <name> connector, then connect again.";
    // exchange failures as request() throws them.
    Task<void> health();

    // Starts one job with `body` (a JSON object's compact text, built off the main thread),
    // follows it every 0.7 s until it ends and returns its result as compact JSON. `progress`
    // gets the job's stage after every poll. Fails with OrvexFailure for the connector's refusals,
    // a job that failed or was cancelled, a result that is missing, not an object or longer than
    // 150,000 bytes, and the time limit; with NetworkError or CancelledError as the exchange does.
    // Every failure after the job was accepted cancels the job on the connector.
    Task<std::string> run(std::shared_ptr<const std::string> body, OrvexJobEvents events, OrvexJobProgress progress,
                          CancellationToken token = {});
    // The same with the request in a file (`OrvexJobBody::writeFile`), sent as it is read.
    Task<std::string> run(std::shared_ptr<const HTTPBodyFile> body, OrvexJobEvents events, OrvexJobProgress progress,
                          CancellationToken token = {});

    // DELETE "jobs/<id>" for the running job, then forgets it; never throws.
    Task<void> cancel();

    // The job this client started and has neither finished nor cancelled.
    const std::optional<std::string>& currentJob() const { return state_->jobID; }

    // The text that describes the last source snapshot sent (the review window shows it).
    std::optional<std::string> lastSnapshotSummary;

    // The time a job is followed: 315 s. Tests shorten it.
    std::chrono::milliseconds jobTimeLimit{315'000};
    std::chrono::milliseconds pollInterval{700};

    static constexpr std::size_t maxResultBytes = 150'000;

private:
    struct State {
        std::optional<std::string> jobID;
    };
    HTTPRequest request(const std::string& method, const std::string& path) const;
    // One exchange: the answer's JSON object, or the protocol's errors.
    struct Body {
        std::shared_ptr<const std::string> text;
        std::shared_ptr<const HTTPBodyFile> file;
    };
    Task<nlohmann::json> exchange(std::string method, std::string path, Body body, CancellationToken token);
    Task<std::string> runJob(Body body, OrvexJobEvents events, OrvexJobProgress progress, CancellationToken token);
    static Task<void> cancelJob(std::shared_ptr<State> state, HTTPRequest remove, std::string id);
    HTTPRequest deleteRequest(const std::string& id) const;

    OrvexCodexConnection connection_;
    std::string baseURL_;
    // Shared with a cancel that outlives a failed run.
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace vantora

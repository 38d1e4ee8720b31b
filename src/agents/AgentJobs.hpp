#pragma once
// The jobs of a coding agent as the review features use them: start one with a request body,
// look at it until it ends, cancel it. The local connector's client implements the three
// steps over loopback HTTP; tests put a scripted stand-in in its place. `run` follows one job
// from start to result on the platform clock and is the same for every implementation.
//
// No view and no transport types here: the features that hold jobs stay plain C++.

#include "model/JSONValueFwd.hpp"
#include "platform/HTTPExchange.hpp"
#include "platform/Task.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace vantora {

// A failure of the review features' asynchronous work (the agent's jobs, page capture,
// screenshots), thrown through their tasks: one complete sentence for the user, shown as it
// stands. The review features' synchronous operations return `OrvexError` values instead
// (review/OrvexError.hpp); both carry the same sentences.
class OrvexFailure : public std::runtime_error {
public:
    explicit OrvexFailure(const std::string& message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
};

// What a job records in its run folder ("codex_started", "codex_completed"): the review
// features hand in their run's event log.
using OrvexJobEvents = std::function<void(const std::string& event, const std::string& detail)>;
using OrvexJobProgress = std::function<void(const std::string& stage)>;

// A job's request: its JSON text in memory or in a file (`OrvexJobBody::writeFile`).
struct AgentJobRequest {
    AgentJobRequest() = default;
    AgentJobRequest(std::shared_ptr<const std::string> text) : text(std::move(text)) {}
    AgentJobRequest(std::shared_ptr<const HTTPBodyFile> file) : file(std::move(file)) {}
    std::shared_ptr<const std::string> text;
    std::shared_ptr<const HTTPBodyFile> file;
};

struct AgentJobReport;  // agents/AgentJobReport.hpp


class AgentJobs {
public:
    virtual ~AgentJobs() = default;

    // Starts one job; its id. Fails with OrvexFailure for a refusal, CancelledError as the
    // token asks.
    virtual Task<std::string> start(AgentJobRequest request, CancellationToken token) = 0;
    // The job's state now. A failure here ends the run (and the job).
    virtual Task<AgentJobReport> poll(std::string id, CancellationToken token) = 0;
    // Ends the job on its own time; never throws and needs nothing of this object once it
    // has returned.
    virtual void cancel(const std::string& id) = 0;

    // Starts one job with `request`, looks at it every `pollInterval` until it ends and returns
    // its result (an object). `progress` gets the job's stage after every look, `events` the
    // start and the completion. Fails with OrvexFailure for a job that failed or was cancelled,
    // a result that is missing or not an object, and the time limit; with the failures of the
    // steps as they come. Every failure after the job started cancels it. The caller keeps this
    // object alive until the task ends.
    Task<JSONValue> run(AgentJobRequest request, OrvexJobEvents events, OrvexJobProgress progress,
                        CancellationToken token = {});

    // The time a job is followed: 315 s, and the pause between looks. Tests shorten them.
    std::chrono::milliseconds jobTimeLimit{315'000};
    std::chrono::milliseconds pollInterval{700};
};

} // namespace vantora

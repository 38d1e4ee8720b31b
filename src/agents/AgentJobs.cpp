#include "agents/AgentJobs.hpp"

#include "agents/AgentJobReport.hpp"
#include "model/AgentProvider.hpp"

namespace vantora {

Task<JSONValue> AgentJobs::run(AgentJobRequest request, OrvexJobEvents events, OrvexJobProgress progress,
                               CancellationToken token) {
    const std::string name = AgentProvider::current().name();
    const std::string id = co_await start(std::move(request), token);
    if (events) events("codex_started", "job=" + id + " model=gpt-6-orvex auth=saved-sign-in");

    std::exception_ptr failure;
    JSONValue result;
    try {
        Clock& clock = Clock::current();
        const auto deadline = clock.now() + jobTimeLimit;
        bool done = false;
        while (!done) {
            // Tested only here: a look that starts before the deadline may still complete.
            if (clock.now() >= deadline) throw OrvexFailure(name + " reached the five-minute limit.");
            token.checkCancellation();
            AgentJobReport report = co_await poll(id, token);
            if (progress) progress(report.stage ? *report.stage : "Working with " + name + "…");
            if (report.status == "complete") {
                // Every answer of the three kinds is an object; anything else ends the run like
                // the other faults of a look.
                if (!report.result || !report.result->isObject()) throw OrvexFailure(name + " returned no result.");
                result = std::move(*report.result);
                if (events) events("codex_completed", id);
                done = true;
            } else if (report.status == "failed" || report.status == "cancelled") {
                if (report.error) throw OrvexFailure(*report.error);
                throw OrvexFailure(name + " run was cancelled.");
            } else {
                co_await sleepFor(clock, pollInterval, token);
            }
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The job is ended on its own time; the failure goes on at once.
        cancel(id);
        std::rethrow_exception(failure);
    }
    co_return result;
}

} // namespace vantora

#pragma once
// One look at an agent's job, as `AgentJobs::poll` gives it.

#include "model/JSONValue.hpp"

#include <optional>
#include <string>

namespace vantora {

// One look at a job.
struct AgentJobReport {
    std::string status;                  // "complete", "failed", "cancelled"; anything else: still working
    std::optional<std::string> stage;    // what the agent is doing now
    std::optional<std::string> error;    // a failed job's own sentence
    std::optional<JSONValue> result;     // a complete job's answer, as sent
};

} // namespace vantora

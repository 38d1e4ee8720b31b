#pragma once
// What the review workflows (`OrvexCompareSession`, `CodexCommentFixSession`) share: the live
// pages they picture, the observer that shows their state, and how a step's failure becomes
// an `OrvexError`. No view types: the review window implements the pages with its frames' web
// views and observes the sessions.

#include "agents/AgentJobs.hpp"
#include "review/OrvexCapture.hpp"
#include "review/OrvexError.hpp"
#include "review/OrvexRunArtifacts.hpp"

#include <functional>
#include <optional>
#include <string>

namespace vantora {

// The canvas's live pages, by frame id.
class OrvexPages {
public:
    virtual ~OrvexPages() = default;
    // Whether the frame shows a page now.
    virtual bool isLoaded(const std::string& frameID) const = 0;
    // The page operations of `OrvexCaptureService`. Each fails with OrvexFailure
    // "Implementation frame was closed." when the frame has no page when it is called.
    virtual Task<void> waitForViewport(const std::string& frameID, CancellationToken token) = 0;
    virtual Task<OrvexCapture> capture(const std::string& frameID, CancellationToken token) = 0;
    virtual Task<OrvexCapture> snapshot(const std::string& frameID, CancellationToken token) = 0;
    virtual Task<void> reload(const std::string& frameID, CancellationToken token) = 0;
    virtual Task<std::optional<std::string>> evaluate(const std::string& frameID, std::string script) = 0;
    // Reloads the frames that show the project's own pages.
    virtual void reloadProject() = 0;
};

// What a session shows while it works. Every member may be empty.
struct OrvexSessionObserver {
    std::function<void(const std::string&)> status;           // the status line
    std::function<void(const std::string&)> text;             // the review text
    std::function<void()> changed;                            // the state the controls follow
    std::function<void(const OrvexRunArtifacts&)> runStarted;  // a new run folder
    // A step's outcome told to the user as it ends (`error`: shown as an error).
    std::function<void(const std::string&, bool error)> report;
};

namespace OrvexStep {

// Runs one step of a session: its failure comes back as an OrvexError with the failure's
// sentence; cancellation goes on as CancelledError.
inline Task<Result<void, OrvexError>> run(Task<void> step) {
    std::optional<OrvexError> failure;
    try {
        co_await std::move(step);
    } catch (const CancelledError&) {
        throw;
    } catch (const std::exception& error) {
        failure = OrvexError::message(error.what());
    } catch (...) {
        failure = OrvexError::message("The operation failed.");
    }
    if (failure) co_return *failure;
    co_return Result<void, OrvexError>();
}

} // namespace OrvexStep

} // namespace vantora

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

// How a session shows what it does: its observer, told through one place, and the review text
// it last showed. Each session derives from it; the session's own lifetime token stays its last
// member, so it goes before anything a step could touch.
class OrvexSessionOutput {
public:
    const std::string& reviewText() const { return text_; }

protected:
    explicit OrvexSessionOutput(OrvexSessionObserver observer) : observer_(std::move(observer)) {}

    void setStatus(const std::string& text) const {
        if (observer_.status) observer_.status(text);
    }
    void setText(std::string text) {
        text_ = std::move(text);
        if (observer_.text) observer_.text(text_);
    }
    void changed() const {
        if (observer_.changed) observer_.changed();
    }
    // The agent's stages as the status while `alive` holds. Made here rather than as a lambda
    // inside a co_await expression: GCC 12 destroys such a temporary twice (its copy of the
    // lifetime token with it).
    OrvexJobProgress stageReporter(Lifetime::Weak alive) const {
        return [this, alive = std::move(alive)](const std::string& stage) {
            if (alive) setStatus(stage);
        };
    }

    OrvexSessionObserver observer_;
    std::string text_;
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

// A step's error ends the running task with its sentence.
[[noreturn]] inline void fail(const OrvexError& error) { throw OrvexFailure(error.errorDescription()); }
inline void throwIfFailed(const Result<void, OrvexError>& outcome) {
    if (!outcome) fail(outcome.error());
}

} // namespace OrvexStep

} // namespace vantora

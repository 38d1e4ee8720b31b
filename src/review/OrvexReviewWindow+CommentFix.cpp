// Fix with agent: the window's side of the comment-fix session: when a fix may start (open
// comments, a source folder, a connected agent), the session's steps run as the window's one
// task, and the review sheet once a patch waits.
#include "review/OrvexReviewWindow.hpp"
#include "model/DocumentPayload.hpp"

#include "agents/AgentJobs.hpp"
#include "model/AgentProvider.hpp"
#include "model/VantoraDocument.hpp"
#include "review/OrvexWorkspace.hpp"

namespace vantora {

namespace {

// The message shown past this limit spells out 30 itself, so both have to change together. Exactly
// 30 comments are accepted.
constexpr std::size_t maxOpenComments = 30;

} // namespace

// Runs its checks from the top on each call. That lets connectFixSource simply call it again once
// a folder is chosen, with nothing remembered about where the first attempt stopped.
void OrvexReviewWindow::fixOpenComments() {
    if (shutDown_) return;
    const std::string agent = AgentProvider::current().name();
    commentFixFlowActive_ = true;
    updateButtons();
    // The window runs one task at a time, so a second click only reports the current status text
    // again.
    if (running_) {
        reportFixStatus(statusLabel_.get_text(), false);
        return;
    }
    // A fix still waiting for an answer is shown again instead of being replaced by a new run.
    if (commentFix_.patch()) {
        showReview();
        return;
    }
    if (commentFix_.service().applied()) {
        reportFixStatus("A " + agent + " fix is already applied. Verify it or Undo before starting another.", false);
        return;
    }
    auto doc = document();
    if (!doc) {
        reportFixStatus("The project is no longer open.", true);
        return;
    }
    // These are copies, because the list is carried through a permission prompt and into the task,
    // after this function has returned.
    std::vector<AnnotationModel> open;
    for (const auto& annotation : doc->workspace().annotations()) {
        if (!annotation.resolved) open.push_back(annotation);
    }
    if (open.empty()) {
        reportFixStatus("There are no open comments to fix.", false);
        return;
    }
    if (open.size() > maxOpenComments) {
        reportFixStatus("Fix with " + agent + " supports up to 30 open comments at a time.", true);
        return;
    }
    // Asks for a folder only if no workspace is open, no fix source is stored and the project has
    // no map.
    if (!workspace_ && !doc->payload().fixSource && !doc->workspace().projectMap()) {
        chooseFixSourceAndContinue();
        return;
    }
    refreshCodexConnection();
    if (!jobs_) {
        reportFixStatus("Connect " + agent + " in Settings, then click Fix with " + agent + " again.", true);
        askToConnectAgent("Fix with " + agent);
        return;
    }
    // The body may run at once or only after the user has answered a prompt, by which time the
    // window may be gone.
    auto alive = lifetime_.weak();
    withTrustedSource([this, alive, open = std::move(open)] {
        if (alive) startCommentFix(open);
    });
}

// Tests running_ and the document again, since either can have changed while the permission prompt
// was open.
void OrvexReviewWindow::startCommentFix(std::vector<AnnotationModel> open) {
    auto doc = document();
    if (running_ || !doc) return;
    auto workspace = workspaceForProject();
    if (!workspace) {
        reportFixStatus(workspace.error().errorDescription(), true);
        return;
    }
    // Comes after the workspace check, so a folder that cannot be opened leaves the earlier review
    // state as it was.
    invalidate();
    setStatus("Reading comments and screenshots…");
    launch([this, open = std::move(open), ws = *workspace](CancellationToken token) {
        return runCommentFix(open, ws, token);
    });
}

Task<void> OrvexReviewWindow::runCommentFix(std::vector<AnnotationModel> open, std::shared_ptr<OrvexWorkspace> workspace,
                                            CancellationToken token) {
    auto alive = lifetime_.weak();
    auto outcome = co_await commentFix_.propose(jobs_, std::move(open), std::move(workspace), token);
    // The window can be destroyed during the wait, so this has to come before any member is
    // touched.
    alive.throwIfGone();
    OrvexStep::throwIfFailed(outcome);
    if (!commentFix_.patch()) co_return;
    // The sheet opens once the task has ended and the bar shows the waiting fix.
    Clock::current().schedule(std::chrono::milliseconds(0), [this, alive] {
        // Destruction and shutdown are separate conditions, and either can happen before this
        // callback runs.
        if (alive && !shutDown_) showReview();
    });
}

void OrvexReviewWindow::applyCommentFix(bool configConfirmed) {
    if (!commentFix_.patch() || !workspace_ || !artifacts_) return;
    launch([this, configConfirmed](CancellationToken token) { return applyCommentFixOperation(configConfirmed, token); });
}

Task<void> OrvexReviewWindow::applyCommentFixOperation(bool configConfirmed, CancellationToken token) {
    auto alive = lifetime_.weak();
    auto outcome = co_await commentFix_.apply(configConfirmed, workspace_, token);
    alive.throwIfGone();
    OrvexStep::throwIfFailed(outcome);
}

void OrvexReviewWindow::undoCommentFix() {
    if (!workspace_) return;
    launch([this](CancellationToken token) { return undoCommentFixOperation(token); });
}

Task<void> OrvexReviewWindow::undoCommentFixOperation(CancellationToken) {
    // A failed undo throws here, so the flow stays marked active and the user can try again.
    OrvexStep::throwIfFailed(commentFix_.undo(*workspace_));
    commentFixFlowActive_ = false;
    co_return;
}

} // namespace vantora

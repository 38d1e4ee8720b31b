// Compare: the window's side of the compare session: when a comparison may start, and the
// session's steps run as the window's one task.
#include "review/OrvexReviewWindow.hpp"

#include "agents/AgentJobs.hpp"
#include "review/OrvexWorkspace.hpp"

namespace vantora {

// Starts nothing while a compare patch is applied; that patch has to be undone first.
void OrvexReviewWindow::analyze() {
    if (compare_.service().applied()) return;
    if (!jobs_) {
        askToConnectAgent("Compare");
        return;
    }
    auto alive = lifetime_.weak();
    withTrustedSource([this, alive] {
        if (alive) startAnalysis();
    });
}

void OrvexReviewWindow::startAnalysis() {
    // Repeats the test made in analyze(), because the permission prompt may have been open between
    // the two calls.
    if (compare_.service().applied() || running_) return;
    auto workspace = workspaceForProject();
    if (!workspace) {
        setStatus(workspace.error().errorDescription());
        updateButtons();
        showSetup();
        return;
    }
    invalidate();
    launch([this, ws = *workspace](CancellationToken token) { return compare(ws, token); });
}

Task<void> OrvexReviewWindow::compare(std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token) {
    auto alive = lifetime_.weak();
    // Both picker selections are read here, in the order reference, then implementation.
    auto outcome = co_await compare_.analyze(jobs_, referencePicker_.selectedID(), actualPicker_.selectedID(),
                                             std::move(workspace), token);
    alive.throwIfGone();
    OrvexStep::throwIfFailed(outcome);
}

// --- Apply, verify, undo ---------------------------------------------------------------------

void OrvexReviewWindow::apply() {
    // jobs_ is required even though applying only writes files, because the same task goes on to
    // verify the result with the agent.
    if (!compare_.canApply() || !workspace_ || !jobs_ || !artifacts_) return;
    launch([this](CancellationToken token) { return applyAndVerify(token); });
}

Task<void> OrvexReviewWindow::applyAndVerify(CancellationToken token) {
    auto alive = lifetime_.weak();
    auto outcome = co_await compare_.applyAndVerify(jobs_, workspace_, demoRoot_, token);
    alive.throwIfGone();
    OrvexStep::throwIfFailed(outcome);
}

void OrvexReviewWindow::undo() {
    // One undo serves both sessions, and an applied comment fix takes precedence. The return
    // stands outside the inner test, so without a workspace nothing happens, rather than the CSS
    // undo running in its place.
    if (commentFix_.service().applied()) {
        if (workspace_) undoCommentFix();
        return;
    }
    if (!workspace_) return;
    launch([this](CancellationToken token) { return undoCSS(token); });
}

Task<void> OrvexReviewWindow::undoCSS(CancellationToken token) {
    auto alive = lifetime_.weak();
    auto outcome = co_await compare_.undo(workspace_, token);
    alive.throwIfGone();
    OrvexStep::throwIfFailed(outcome);
    // Reached only after a successful undo; a failure throws on the line above and leaves the
    // review state in place.
    invalidate();
}

} // namespace vantora

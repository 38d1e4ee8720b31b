// Fix with agent: the open comments, their screenshots and the project's source go to the agent;
// its multi-file proposal is reviewed, applied with pictures of the pages before and after, and
// can be undone.
#include "review/OrvexReviewWindow.hpp"

#include "agents/OrvexCodexClient.hpp"
#include "canvas/ReviewCanvas.hpp"
#include "model/AgentProvider.hpp"
#include "model/FrameKind.hpp"
#include "model/VantoraDocument.hpp"
#include "review/CodexCommentContext.hpp"
#include "review/CodexCommentImages.hpp"
#include "review/OrvexAgentRequests.hpp"
#include "review/OrvexWorkspace.hpp"

#include <gtkmm/textbuffer.h>

#include <set>

namespace vantora {

namespace {

void stillAlive(const Lifetime::Weak& alive) {
    if (!alive) throw CancelledError();
}

[[noreturn]] void fail(const OrvexError& error) { throw OrvexFailure(error.errorDescription()); }

constexpr std::size_t maxOpenComments = 30;

} // namespace

std::vector<CodexCommentFixEvidenceTarget> CodexCommentFixEvidencePlanner::targets(const CodexCommentFixPatch& patch,
                                                                                   const std::vector<AnnotationModel>& annotations,
                                                                                   const std::vector<FrameModel>& frames) {
    const std::set<std::string> addressed(patch.addressedCommentIDs.begin(), patch.addressedCommentIDs.end());
    std::set<std::string> frameIDs;
    for (const auto& annotation : annotations) {
        if (addressed.count(annotation.id)) frameIDs.insert(annotation.frameId);
    }
    std::vector<CodexCommentFixEvidenceTarget> out;
    for (const auto& frame : frames) {
        if (frameIDs.count(frame.id) && !showsPicture(frameKind(frame))) out.push_back({frame.id, frame.label});
    }
    return out;
}

void OrvexReviewWindow::fixOpenComments() {
    if (shutDown_) return;
    const std::string agent = AgentProvider::current().name();
    commentFixFlowActive_ = true;
    updateButtons();
    if (running_) {
        reportFixStatus(statusLabel_.get_text(), false);
        return;
    }
    if (commentFixPatch_) {
        showReview();
        return;
    }
    if (commentFixes_.applied()) {
        reportFixStatus("A " + agent + " fix is already applied. Verify it or Undo before starting another.", false);
        return;
    }
    auto doc = document();
    if (!doc) {
        reportFixStatus("The project is no longer open.", true);
        return;
    }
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
    if (!workspace_ && !doc->payload().fixSource && !doc->workspace().projectMap()) {
        chooseFixSourceAndContinue();
        return;
    }
    refreshCodexConnection();
    if (!client_) {
        reportFixStatus("Connect " + agent + " in Settings, then click Fix with " + agent + " again.", true);
        askToConnectAgent("Fix with " + agent);
        return;
    }
    auto alive = lifetime_.weak();
    withTrustedSource([this, alive, open = std::move(open)] {
        if (alive) startCommentFix(open);
    });
}

void OrvexReviewWindow::startCommentFix(std::vector<AnnotationModel> open) {
    auto doc = document();
    if (running_ || !doc) return;
    auto workspace = workspaceForProject();
    if (!workspace) {
        reportFixStatus(workspace.error().errorDescription(), true);
        return;
    }
    invalidate();
    setStatus("Reading comments and screenshots…");
    launch([this, open = std::move(open), ws = *workspace](CancellationToken token) {
        return runCommentFix(open, ws, {}, token);
    });
}

Task<void> OrvexReviewWindow::runCommentFix(std::vector<AnnotationModel> open, std::shared_ptr<OrvexWorkspace> workspace,
                                            std::map<std::string, std::string>, CancellationToken token) {
    auto alive = lifetime_.weak();
    const std::string agent = AgentProvider::current().name();
    auto doc = document();
    if (!doc) throw OrvexFailure("The project is no longer open.");
    // The sections of the commented frames give their reference frames; the image frames among
    // the frames of interest are sent as screenshots.
    auto& store = doc->workspace();
    const auto membership = store.sectionMembership();
    std::set<std::string> interest;
    std::set<std::string> sectionIDs;
    for (const auto& comment : open) {
        interest.insert(comment.frameId);
        if (auto section = membership.find(comment.frameId); section != membership.end()) sectionIDs.insert(section->second);
    }
    for (const auto& section : store.sections()) {
        if (!sectionIDs.count(section.id)) continue;
        if (auto reference = store.referenceFrame(section)) interest.insert(reference->id);
    }
    std::vector<FrameModel> imageFrames;
    for (const auto& frame : store.frames()) {
        if (interest.count(frame.id) && showsPicture(frameKind(frame))) imageFrames.push_back(frame);
    }
    const std::vector<FrameModel> frames = store.frames();
    const std::vector<SectionModel> sections = store.sections();
    const std::string projectName = doc->payload().name;
    doc.reset();
    std::map<std::string, std::string> screenshots;
    try {
        screenshots = co_await CodexCommentImages::make(imageFrames);
    } catch (const OrvexFailure& error) {
        stillAlive(alive);
        reportFixStatus(error.message(), true);
        co_return;
    }
    stillAlive(alive);
    auto context = CodexCommentContextBuilder::make(open, frames, sections, projectName, screenshots);

    auto client = client_;
    if (!client) throw OrvexFailure("Connect " + agent + " first.");
    auto made = OrvexRunArtifacts::make();
    if (!made) fail(made.error());
    artifacts_ = *made;
    const OrvexRunArtifacts run = *artifacts_;
    run.event("comment_fix_started", "comments=" + std::to_string(context.comments.size()) +
                                         ", images=" + std::to_string(context.images.size()));
    setStatus(agent + " is reading comments, screenshots and project source…");
    updateButtons();
    CodexCommentFixProposal proposal = co_await OrvexAgentRequests::fixComments(
        *client, context.comments, context.images, workspace, OrvexJobArtifacts::of(run),
        stageReporter(), token);
    stillAlive(alive);
    token.checkCancellation();
    if (proposal.files.empty()) {
        reportFixStatus(!proposal.summary.empty()
                            ? proposal.summary
                            : agent + " could not map these comments to a safe code change. Check the source folder and describe "
                                      "the screen more precisely.",
                        true);
        co_return;
    }
    std::set<std::string> allowed;
    for (const auto& comment : open) allowed.insert(comment.id);
    auto prepared = commentFixes_.prepare(proposal, allowed, *workspace);
    if (!prepared) fail(prepared.error());
    commentFixProposal_ = proposal;
    commentFixPatch_ = *prepared;
    std::string text = client->lastSnapshotSummary ? *client->lastSnapshotSummary + "\n\n" : std::string();
    text += commentFixPatch_->reviewText();
    output_.get_buffer()->set_text(text);
    if (auto saved = run.saveBytes(reviewText(), "comment-fix-review.txt"); !saved) fail(saved.error());
    setStatus(agent + " prepared " + std::to_string(commentFixPatch_->entries.size()) + " file change(s) for review.");
    // The sheet opens once the task has ended and the bar shows the waiting fix.
    Clock::current().schedule(std::chrono::milliseconds(0), [this, alive] {
        if (alive && !shutDown_) showReview();
    });
}

void OrvexReviewWindow::applyCommentFix(bool configConfirmed) {
    if (!commentFixPatch_ || !workspace_ || !artifacts_) return;
    launch([this, configConfirmed](CancellationToken token) { return applyCommentFixOperation(configConfirmed, token); });
}

Task<void> OrvexReviewWindow::applyCommentFixOperation(bool configConfirmed, CancellationToken token) {
    auto alive = lifetime_.weak();
    auto capture = capture_;
    const CodexCommentFixPatch patch = *commentFixPatch_;
    const auto workspace = workspace_;
    const OrvexRunArtifacts run = *artifacts_;
    auto doc = document();
    if (!doc) throw OrvexFailure("The Vantora Studio project was closed.");
    const auto targets = CodexCommentFixEvidencePlanner::targets(patch, doc->workspace().annotations(), doc->workspace().frames());
    doc.reset();

    struct Pictured {
        std::size_t number;
        CodexCommentFixEvidenceTarget target;
        OrvexCapture before;
    };
    std::vector<Pictured> pictured;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        WebKitWebView* webView = webViewFor(targets[i].frameID);
        if (!webView) continue;
        setStatus("Capturing current frame evidence…");
        OrvexCapture before = co_await capture->snapshot(webView, token);
        stillAlive(alive);
        before.save(run.url(), "comment-fix-frame-" + std::to_string(i + 1) + "-before");
        pictured.push_back({i + 1, targets[i], std::move(before)});
    }
    token.checkCancellation();

    if (auto applied = commentFixes_.apply(patch, patch.id, configConfirmed, *workspace, run); !applied) fail(applied.error());
    commentFixPatch_.reset();
    run.event("comment_fix_applied", "files=" + std::to_string(patch.entries.size()));
    setStatus("Applied. Reloading project frames…");
    updateButtons();
    if (host_.canvas) host_.canvas->reloadProjectVantora();

    JSONArray records;
    std::size_t changed = 0;
    for (const auto& item : pictured) {
        setStatus("Capturing refreshed frame evidence…");
        WebKitWebView* webView = webViewFor(item.target.frameID);
        if (!webView) throw OrvexFailure("Implementation frame was closed.");
        OrvexCapture after = co_await capture->capture(webView, token);
        stillAlive(alive);
        const std::string base = "comment-fix-frame-" + std::to_string(item.number);
        after.save(run.url(), base + "-after");
        const bool pixelsChanged = after.png != item.before.png;
        if (pixelsChanged) ++changed;
        records.push_back(JSONValue::object({{"afterImage", JSONValue(base + "-after.png")},
                                             {"beforeImage", JSONValue(base + "-before.png")},
                                             {"frameID", JSONValue(item.target.frameID)},
                                             {"label", JSONValue(item.target.label)},
                                             {"pixelsChanged", JSONValue(pixelsChanged)}}));
    }
    const std::size_t n = records.size();
    if (auto saved = run.save(JSONValue(std::move(records)), "comment-fix-verification.json"); !saved) fail(saved.error());
    const std::string result = n >= 1 ? "Fresh evidence saved for " + std::to_string(n) + " addressed frame(s); " +
                                            std::to_string(changed) + " changed visually."
                                      : "No addressed live frame was available for automatic evidence.";
    output_.get_buffer()->set_text(reviewText() + "\n\nAPPLIED\nProject frames reloaded. " + result +
                                   " Comments remain open for visual review.");
    setStatus("Applied " + std::to_string(patch.entries.size()) + " file change(s). " + result +
              " Review the frames, then resolve the comments.");
    run.event("comment_fix_evidence", "frames=" + std::to_string(n) + ", changed=" + std::to_string(changed));
}

void OrvexReviewWindow::undoCommentFix() {
    if (!workspace_) return;
    launch([this](CancellationToken token) { return undoCommentFixOperation(token); });
}

Task<void> OrvexReviewWindow::undoCommentFixOperation(CancellationToken) {
    if (auto undone = commentFixes_.undo(*workspace_); !undone) fail(undone.error());
    if (artifacts_) artifacts_->event("comment_fix_undone", "");
    if (host_.canvas) host_.canvas->reloadProjectVantora();
    commentFixProposal_.reset();
    output_.get_buffer()->set_text("");
    commentFixFlowActive_ = false;
    setStatus("Original project source restored.");
    co_return;
}

} // namespace vantora

/*
 * Runs the comment-fix workflow as coroutines between the project, the agent, the pages and the
 * patch service. propose gathers context and leaves a prepared patch in patch_ and its run folder
 * in run_; apply needs both, and undo relies on what service_ remembers. Waiting shapes the code:
 * project data is copied out and the document released before a wait, and after it the steps check
 * that the session still exists before touching members. Failures inside the steps are thrown,
 * while the public methods return them as results.
 */
#include "review/CodexCommentFixSession.hpp"
#include "model/DocumentPayload.hpp"

#include "model/AgentProvider.hpp"
#include "model/FrameKind.hpp"
#include "model/VantoraDocument.hpp"
#include "review/CodexCommentContext.hpp"
#include "review/CodexCommentImages.hpp"
#include "review/OrvexAgentRequests.hpp"
#include "review/OrvexWorkspace.hpp"

#include <set>

namespace vantora {

// Collecting frame IDs in a set first means a frame with several addressed comments gives one
// target. Looping over frames rather than annotations sets the order, and an annotation whose
// frame is not in the list adds nothing.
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

// The project is held weakly, so an open session does not keep a closed document alive; each step
// locks it briefly and fails if it is gone.
CodexCommentFixSession::CodexCommentFixSession(std::weak_ptr<VantoraDocument> project, OrvexPages& pages,
                                               OrvexSessionObserver observer)
    : OrvexSessionOutput(std::move(observer)), project_(std::move(project)), pages_(pages) {}

// Leaves service_ and run_ alone, so a fix that was already applied can still be undone
// afterwards.
void CodexCommentFixSession::discard() {
    proposal_.reset();
    patch_.reset();
    text_.clear();
}

// The steps run as a separate coroutine so that they can simply throw; OrvexStep::run turns the
// outcome into the returned result.
Task<Result<void, OrvexError>> CodexCommentFixSession::propose(std::shared_ptr<AgentJobs> jobs, std::vector<AnnotationModel> open,
                                                               std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token) {
    return OrvexStep::run(proposeSteps(std::move(jobs), std::move(open), std::move(workspace), std::move(token)));
}

Task<void> CodexCommentFixSession::proposeSteps(std::shared_ptr<AgentJobs> jobs, std::vector<AnnotationModel> open,
                                                std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token) {
    // Taken before the first wait, while the session surely exists. The coroutine can resume after
    // the session is destroyed, so throwIfGone has to come before any use of a member that follows
    // a co_await.
    auto alive = lifetime_.weak();
    const std::string agent = AgentProvider::current().name();
    auto doc = project_.lock();
    if (!doc) throw OrvexFailure("The project is no longer open.");
    // The sections of the commented frames give their reference frames; the image frames among
    // the frames of interest are sent as screenshots.
    auto& store = doc->workspace();
    const auto membership = store.sectionMembership();
    // Holds the commented frames plus the reference frame of each of their sections. A comment on
    // frame A in a section whose reference is R gives A and R; a frame outside any section gives
    // only itself.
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
    // Going through the store's frames sends each picture once and in frame order, however many
    // comments point at it.
    for (const auto& frame : store.frames()) {
        if (interest.count(frame.id) && showsPicture(frameKind(frame))) imageFrames.push_back(frame);
    }
    // Copies, because the store is reached through doc, which is released before the wait below.
    // Reading the store after that could touch a document that has been closed.
    const std::vector<FrameModel> frames = store.frames();
    const std::vector<SectionModel> sections = store.sections();
    const std::string projectName = doc->payload().name;
    doc.reset();
    std::map<std::string, std::string> screenshots;
    // The handler only keeps the message. Reporting it needs observer_, a member, so that waits
    // until the check below has shown that the session still exists.
    std::optional<std::string> picturesFailed;
    try {
        screenshots = co_await CodexCommentImages::make(imageFrames);
    } catch (const OrvexFailure& error) {
        picturesFailed = error.message();
    }
    alive.throwIfGone();
    if (picturesFailed) {
        if (observer_.report) observer_.report(*picturesFailed, true);
        co_return;
    }
    auto context = CodexCommentContextBuilder::make(open, frames, sections, projectName, screenshots);

    // Checked before the run folder is made, so a missing agent connection does not leave a run
    // behind.
    if (!jobs) throw OrvexFailure("Connect " + agent + " first.");
    auto made = OrvexRunArtifacts::make();
    if (!made) OrvexStep::fail(made.error());
    run_ = *made;
    if (observer_.runStarted) observer_.runStarted(*run_);
    // A local copy, so the rest of the step writes to this run through its own object and not
    // through the member.
    const OrvexRunArtifacts run = *run_;
    run.event("comment_fix_started", "comments=" + std::to_string(context.comments.size()) +
                                         ", images=" + std::to_string(context.images.size()));
    setStatus(agent + " is reading comments, screenshots and project source…");
    changed();
    // Filled by the callback while the request is running. Shared ownership keeps the slot valid
    // even if the callback lives longer than this coroutine; it stays empty if no snapshot summary
    // arrives.
    auto sent = std::make_shared<std::optional<std::string>>();
    auto artifacts = OrvexJobArtifacts::of(run);
    artifacts.snapshotSent = [sent](const std::string& summary) { *sent = summary; };
    CodexCommentFixProposal proposal = co_await OrvexAgentRequests::fixComments(
        *jobs, context.comments, context.images, workspace, std::move(artifacts), stageReporter(lifetime_.weak()), token);
    alive.throwIfGone();
    token.checkCancellation();
    // Handled ahead of prepare, which would refuse an empty file list with a generic error. Here
    // the agent's own summary can explain why nothing was changed.
    if (proposal.files.empty()) {
        if (observer_.report) {
            observer_.report(!proposal.summary.empty()
                                 ? proposal.summary
                                 : agent + " could not map these comments to a safe code change. Check the source folder and "
                                           "describe the screen more precisely.",
                             true);
        }
        co_return;
    }
    // Only the comments passed in may be claimed as addressed; prepare refuses a proposal that
    // names any other ID.
    std::set<std::string> allowed;
    for (const auto& comment : open) allowed.insert(comment.id);
    auto prepared = service_.prepare(proposal, allowed, *workspace);
    if (!prepared) OrvexStep::fail(prepared.error());
    // Stored only once prepare has succeeded, so a refused proposal does not replace the one held
    // before.
    proposal_ = proposal;
    patch_ = *prepared;
    setText((*sent ? **sent + "\n\n" : std::string()) + patch_->reviewText());
    if (auto saved = run.saveBytes(text_, "comment-fix-review.txt"); !saved) OrvexStep::fail(saved.error());
    setStatus(agent + " prepared " + std::to_string(patch_->entries.size()) + " file change(s) for review.");
}

Task<Result<void, OrvexError>> CodexCommentFixSession::apply(bool configConfirmed, std::shared_ptr<OrvexWorkspace> workspace,
                                                             CancellationToken token) {
    return OrvexStep::run(applySteps(configConfirmed, std::move(workspace), std::move(token)));
}

// Takes the "before" pictures, writes the patch, reloads, then takes the "after" pictures. The
// first pictures have to come before the write, since the reload replaces what the pages show.
Task<void> CodexCommentFixSession::applySteps(bool configConfirmed, std::shared_ptr<OrvexWorkspace> workspace,
                                              CancellationToken token) {
    auto alive = lifetime_.weak();
    // With nothing prepared the step ends quietly and reports no error.
    if (!patch_ || !run_ || !workspace) co_return;
    // Copied because patch_ is reset further down and could also be discarded during a wait, while
    // the patch is needed until the last status text.
    const CodexCommentFixPatch patch = *patch_;
    const OrvexRunArtifacts run = *run_;
    auto doc = project_.lock();
    if (!doc) throw OrvexFailure("The Vantora Studio project was closed.");
    const auto targets = CodexCommentFixEvidencePlanner::targets(patch, doc->workspace().annotations(), doc->workspace().frames());
    doc.reset();

    struct Pictured {
        std::size_t number;
        CodexCommentFixEvidenceTarget target;
        OrvexCapture before;
    };
    std::vector<Pictured> pictured;
    // The number follows the position among all targets, not among those pictured: if the second
    // of three pages is not loaded, the files are numbered 1 and 3. The loop after the reload uses
    // the same number, so before and after images pair up.
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (!pages_.isLoaded(targets[i].frameID)) continue;
        setStatus("Capturing current frame evidence…");
        OrvexCapture before = co_await pages_.snapshot(targets[i].frameID, token);
        alive.throwIfGone();
        before.save(run.url(), "comment-fix-frame-" + std::to_string(i + 1) + "-before");
        pictured.push_back({i + 1, targets[i], std::move(before)});
    }
    // The last cancellation check ahead of the write. From here on, cancelling no longer takes
    // back the source changes; that needs undo.
    token.checkCancellation();

    // A refusal leaves patch_ in place, so a patch that only lacked the configuration confirmation
    // can be applied by calling again with it.
    if (auto applied = service_.apply(patch, patch.id, configConfirmed, *workspace, run); !applied) OrvexStep::fail(applied.error());
    // Cleared right after the write and before the next wait, so a failed capture does not leave
    // an applied patch looking as if it were still pending.
    patch_.reset();
    run.event("comment_fix_applied", "files=" + std::to_string(patch.entries.size()));
    setStatus("Applied. Reloading project frames…");
    changed();
    pages_.reloadProject();

    JSONArray records;
    std::size_t changedFrames = 0;
    for (const auto& item : pictured) {
        setStatus("Capturing refreshed frame evidence…");
        OrvexCapture after = co_await pages_.capture(item.target.frameID, token);
        alive.throwIfGone();
        const std::string base = "comment-fix-frame-" + std::to_string(item.number);
        after.save(run.url(), base + "-after");
        // Compares the encoded images byte for byte, so the smallest difference in rendering
        // counts as a change. It shows that something differs, not that the comment was met.
        const bool pixelsChanged = after.png != item.before.png;
        if (pixelsChanged) ++changedFrames;
        records.push_back(JSONValue::object({{"afterImage", JSONValue(base + "-after.png")},
                                             {"beforeImage", JSONValue(base + "-before.png")},
                                             {"frameID", JSONValue(item.target.frameID)},
                                             {"label", JSONValue(item.target.label)},
                                             {"pixelsChanged", JSONValue(pixelsChanged)}}));
    }
    // Read before records is moved into the JSON value below, after which its size could no longer
    // be relied on.
    const std::size_t n = records.size();
    if (auto saved = run.save(JSONValue(std::move(records)), "comment-fix-verification.json"); !saved) OrvexStep::fail(saved.error());
    const std::string result = n >= 1 ? "Fresh evidence saved for " + std::to_string(n) + " addressed frame(s); " +
                                            std::to_string(changedFrames) + " changed visually."
                                      : "No addressed live frame was available for automatic evidence.";
    // Added to the review text on display; the saved comment-fix-review.txt keeps the text as it
    // was before applying.
    setText(text_ + "\n\nAPPLIED\nProject frames reloaded. " + result + " Comments remain open for visual review.");
    setStatus("Applied " + std::to_string(patch.entries.size()) + " file change(s). " + result +
              " Review the frames, then resolve the comments.");
    run.event("comment_fix_evidence", "frames=" + std::to_string(n) + ", changed=" + std::to_string(changedFrames));
}

// Runs without waiting, so no lifetime check is needed. When the service refuses, it returns
// before the reload and the text stays, which leaves the applied fix on display.
Result<void, OrvexError> CodexCommentFixSession::undo(const OrvexWorkspace& workspace) {
    if (auto undone = service_.undo(workspace); !undone) return undone.error();
    if (run_) run_->event("comment_fix_undone", "");
    pages_.reloadProject();
    proposal_.reset();
    setText("");
    setStatus("Original project source restored.");
    return {};
}

} // namespace vantora

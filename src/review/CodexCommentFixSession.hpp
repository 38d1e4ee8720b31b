#pragma once
// Fix with agent as a workflow: the open comments of a project, their screenshots and the
// project's source go to the agent; its multi-file proposal is checked and prepared as a patch
// for review; an approved patch is applied with pictures of the addressed pages before and
// after; an applied patch can be undone.
//
// Plain C++: the session reaches the agent through the jobs it is given, the pages through
// `OrvexPages` and the project through its store; what it does is shown through its observer.
// One step runs at a time (the owner sees to that). A step's failure comes back as an
// `OrvexError`; a cancelled step ends with CancelledError. A step that is waiting when the
// session is destroyed ends quietly at its next wait. Main thread only.

#include "model/AnnotationModel.hpp"
#include "model/FrameModel.hpp"
#include "review/CodexCommentFix.hpp"
#include "review/OrvexSession.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

class OrvexWorkspace;
class VantoraDocument;

// One frame whose page is pictured before and after a comment fix.
struct CodexCommentFixEvidenceTarget {
    std::string frameID;
    std::string label;
    friend bool operator==(const CodexCommentFixEvidenceTarget&, const CodexCommentFixEvidenceTarget&) = default;
};

namespace CodexCommentFixEvidencePlanner {
// The page frames (not image frames), in frame order, that hold a comment the patch addresses.
std::vector<CodexCommentFixEvidenceTarget> targets(const CodexCommentFixPatch& patch,
                                                   const std::vector<AnnotationModel>& annotations,
                                                   const std::vector<FrameModel>& frames);
} // namespace CodexCommentFixEvidencePlanner

class CodexCommentFixSession : public OrvexSessionOutput {
public:
    // `project` and `pages` are borrowed: the owner keeps the pages alive as long as the session.
    CodexCommentFixSession(std::weak_ptr<VantoraDocument> project, OrvexPages& pages, OrvexSessionObserver observer);
    CodexCommentFixSession(const CodexCommentFixSession&) = delete;
    CodexCommentFixSession& operator=(const CodexCommentFixSession&) = delete;

    // Gathers the comments' context (their frames' sections give reference frames; image frames
    // among them go as screenshots), makes a run folder, asks the agent through `jobs` and
    // prepares the patch for review. A proposal without files, or screenshots that cannot be
    // made, are reported to the observer and leave no patch.
    Task<Result<void, OrvexError>> propose(std::shared_ptr<AgentJobs> jobs, std::vector<AnnotationModel> open,
                                           std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);
    // Applies the prepared patch: pictures of the addressed pages before, the files written,
    // the project's frames reloaded, pictures after, the evidence saved in the run folder.
    Task<Result<void, OrvexError>> apply(bool configConfirmed, std::shared_ptr<OrvexWorkspace> workspace,
                                         CancellationToken token);
    // Restores the files the applied patch changed.
    Result<void, OrvexError> undo(const OrvexWorkspace& workspace);
    // Forgets the proposal and the prepared patch; the run folder stays.
    void discard();

    const std::optional<CodexCommentFixProposal>& proposal() const { return proposal_; }
    const std::optional<CodexCommentFixPatch>& patch() const { return patch_; }
    const CodexCommentFixService& service() const { return service_; }
    const std::optional<OrvexRunArtifacts>& run() const { return run_; }

private:
    Task<void> proposeSteps(std::shared_ptr<AgentJobs> jobs, std::vector<AnnotationModel> open,
                            std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);
    Task<void> applySteps(bool configConfirmed, std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);

    std::weak_ptr<VantoraDocument> project_;
    OrvexPages& pages_;  // borrowed
    CodexCommentFixService service_;
    std::optional<CodexCommentFixProposal> proposal_;
    std::optional<CodexCommentFixPatch> patch_;
    std::optional<OrvexRunArtifacts> run_;
    Lifetime lifetime_;  // last: the steps check it after every wait
};

} // namespace vantora

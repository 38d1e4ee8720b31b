#pragma once
// Compare as a workflow: captures of a reference and an implementation frame go to the agent
// with the source; its findings become pins on the implementation frame and its single-file
// CSS patch waits for review; an approved patch is applied to a page that has not changed
// since, the page is reloaded, pictured again and verified by the agent and by our own checks;
// an applied patch can be undone.
//
// Plain C++: the session reaches the agent through the jobs it is given, the pages through
// `OrvexPages` and the project through its store (finding pins are ordinary store
// operations); what it does is shown through its observer. One step runs at a time (the owner
// sees to that). A step's failure comes back as an `OrvexError`; a cancelled step ends with
// CancelledError. A step that is waiting when the session is destroyed ends quietly at its
// next wait. Main thread only.

#include "review/OrvexPatchService.hpp"
#include "review/OrvexRecords.hpp"
#include "review/OrvexSession.hpp"

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vantora {

class OrvexWorkspace;
class VantoraDocument;

class OrvexCompareSession : public OrvexSessionOutput {
public:
    // `project` and `pages` are borrowed: the owner keeps the pages alive as long as the session.
    OrvexCompareSession(std::weak_ptr<VantoraDocument> project, OrvexPages& pages, OrvexSessionObserver observer);
    OrvexCompareSession(const OrvexCompareSession&) = delete;
    OrvexCompareSession& operator=(const OrvexCompareSession&) = delete;

    // Captures both frames (loaded, different, of one size), makes a run folder, asks the agent
    // through `jobs`, prepares the patch and pins the findings on the implementation frame.
    Task<Result<void, OrvexError>> analyze(std::shared_ptr<AgentJobs> jobs, std::optional<std::string> referenceID,
                                           std::optional<std::string> implementationID,
                                           std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);
    // Applies the prepared patch when the page still is as analysed, reloads and pictures it,
    // and verifies the result with the agent and our own checks; each finding pin gets its
    // check's evidence. `sampleRoot`: the sample project's folder, whose page has a fixture check.
    Task<Result<void, OrvexError>> applyAndVerify(std::shared_ptr<AgentJobs> jobs, std::shared_ptr<OrvexWorkspace> workspace,
                                                  std::optional<std::filesystem::path> sampleRoot, CancellationToken token);
    // Restores the source file, reloads the page and marks the finding pins.
    Task<Result<void, OrvexError>> undo(std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);
    // Forgets the analysis (captures, proposal, patch, review text); the run folder and the pins stay.
    void discard();

    // Whether an approved patch can be applied now.
    bool canApply() const { return patch_ && proposal_ && run_ && reference_ && before_ && analyzedFrameID_; }
    const std::optional<OrvexProposal>& proposal() const { return proposal_; }
    const std::optional<OrvexPatch>& patch() const { return patch_; }
    const OrvexPatchService& service() const { return service_; }
    const std::map<std::string, std::string>& findingPins() const { return findingPins_; }
    const std::optional<OrvexRunArtifacts>& run() const { return run_; }

    // The finding-pin probe's script for a selector.
    static std::string probeScript(const std::string& selector);
    // Pin position of a probe result (x, y) in a viewport of width × height, in percent.
    static std::pair<double, double> pinPosition(double x, double y, double width, double height);

private:
    Task<void> analyzeSteps(std::shared_ptr<AgentJobs> jobs, std::optional<std::string> referenceID,
                            std::optional<std::string> implementationID, std::shared_ptr<OrvexWorkspace> workspace,
                            CancellationToken token);
    Task<void> publishFindings(std::vector<OrvexFinding> findings, std::string frameID, OrvexCapture before,
                               CancellationToken token);
    Task<void> applySteps(std::shared_ptr<AgentJobs> jobs, std::shared_ptr<OrvexWorkspace> workspace,
                          std::optional<std::filesystem::path> sampleRoot, CancellationToken token);
    void reportVerification(const OrvexVerification& verification, const std::vector<std::string>& attention,
                            const OrvexRunArtifacts& run);
    Task<void> undoSteps(std::shared_ptr<OrvexWorkspace> workspace, CancellationToken token);

    std::weak_ptr<VantoraDocument> project_;
    OrvexPages& pages_;  // borrowed
    OrvexPatchService service_;
    std::optional<OrvexProposal> proposal_;
    std::optional<OrvexPatch> patch_;
    std::optional<OrvexCapture> reference_;
    std::optional<OrvexCapture> before_;
    std::optional<OrvexCapture> after_;
    std::optional<std::string> analyzedFrameID_;
    std::map<std::string, std::string> findingPins_;
    std::optional<OrvexRunArtifacts> run_;
    Lifetime lifetime_;  // last: the steps check it after every wait
};

} // namespace vantora

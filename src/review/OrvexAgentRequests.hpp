#pragma once
// The three jobs the review features give the agent through the connector client: "analyze"
// (two captures and a snapshot of the sources, answered by a CSS proposal), "verify" (three
// captures and the findings, answered by one check per finding) and "fix-comments" (the open
// comments, their screenshots and a snapshot, answered by a comment-fix proposal). Each
// snapshot is read and each request written on a worker; the answer is decoded and tested
// before it is saved into the run folder or handed back.
//
// The jobs are borrowed: the caller keeps them alive until the task ends.

#include "agents/AgentJobs.hpp"
#include "agents/OrvexJobBody.hpp"
#include "model/JSONValue.hpp"
#include "review/CodexCommentContext.hpp"
#include "review/CodexCommentFix.hpp"
#include "review/OrvexCapture.hpp"
#include "review/OrvexRecords.hpp"
#include "review/OrvexRunArtifacts.hpp"
#include "review/OrvexWorkspace.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vantora {

// Where a job leaves its evidence: the run's event log and its JSON files.
struct OrvexJobArtifacts {
    OrvexJobEvents record;
    // Saves a record as `name` in the run folder (pretty, sorted keys, atomically); throws when
    // it cannot.
    std::function<void(const JSONValue& value, const std::string& name)> save;
    // Told what the source snapshot that goes out holds (`snapshotSummary`), before it is sent.
    std::function<void(const std::string& summary)> snapshotSent;

    // A run folder's: events appended to its log, files saved there (a failure to save is
    // thrown as OrvexFailure with its sentence). The run folder is copied.
    static OrvexJobArtifacts of(const OrvexRunArtifacts& run);
};

struct OrvexSourceSnapshot {
    std::vector<OrvexSourceRecord> records;
    std::size_t bytes = 0;  // UTF-8 bytes of content in all
};

namespace OrvexAgentRequests {

constexpr std::size_t analyzeMaxBytes = 512'000;
constexpr std::size_t fixCommentsMaxBytes = 2'000'000;

// The workspace's files in order, ".json" files left out unless `includeJSON`, each read
// whole; fails with the read's error, with "Choose a smaller source folder. This operation
// supports up to <maxBytes / 1000> KB of selected code." once the content crosses `maxBytes`,
// and with "No supported source files were found in this project." when nothing is left.
// Safe on a worker: the workspace does not change after opening.
Result<OrvexSourceSnapshot, OrvexError> sourceSnapshot(const OrvexWorkspace& workspace, bool includeJSON, std::size_t maxBytes);
// "Sent to <agent>: N source file(s), K KB. Credential-like and hidden files are excluded."
// and the paths, one a line.
std::string snapshotSummary(const OrvexSourceSnapshot& snapshot, const std::string& agentName);

Task<OrvexProposal> analyze(AgentJobs& jobs, const OrvexCapture& reference, const OrvexCapture& actual,
                            std::shared_ptr<const OrvexWorkspace> workspace, OrvexJobArtifacts artifacts,
                            OrvexJobProgress progress, CancellationToken token = {});

Task<OrvexVerification> verify(AgentJobs& jobs, const OrvexCapture& reference, const OrvexCapture& before,
                               const OrvexCapture& after, const OrvexProposal& proposal, OrvexJobArtifacts artifacts,
                               OrvexJobProgress progress, CancellationToken token = {});

// The comment-fix service decodes nothing further: the answer comes back as the proposal,
// saved as "comment-fix-proposal.json"; its checks against the source are the service's.
Task<CodexCommentFixProposal> fixComments(AgentJobs& jobs, std::vector<CodexCommentContext> comments,
                                          std::vector<std::string> images, std::shared_ptr<const OrvexWorkspace> workspace,
                                          OrvexJobArtifacts artifacts, OrvexJobProgress progress,
                                          CancellationToken token = {});

} // namespace OrvexAgentRequests

} // namespace vantora

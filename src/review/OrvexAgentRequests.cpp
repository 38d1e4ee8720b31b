/*
 * Turns captures, findings, comments and source files into agent jobs, and decodes and tests the
 * answers. Each of the three jobs fills an OrvexJobBody, lets prepare add the source snapshot and
 * write the request on a worker, awaits AgentJobs::run, then decodes the JSON, saves the record
 * and returns it. Failures leave the jobs as OrvexFailure, while sourceSnapshot reports its own
 * through Result. The snapshot's paths and hashes outlive its contents, so that an answer can be
 * compared with what was sent.
 */
#include "review/OrvexAgentRequests.hpp"

#include "model/AgentProvider.hpp"

#include <algorithm>
#include <set>

namespace vantora::OrvexAgentRequests {

namespace {

[[noreturn]] void fail(const OrvexError& error) { throw OrvexFailure(error.errorDescription()); }


// Builds the snapshot and the request's text on a worker; the snapshot's records without their
// contents come back for the checks that follow the answer.
struct Prepared {
    std::shared_ptr<const HTTPBodyFile> body;
    // One pair for each file sent, in snapshot order. analyze tests the answer against them and
    // fixComments saves them as a record.
    std::vector<std::pair<std::string, std::string>> pathsAndHashes;
    std::string summary;
    std::size_t fileCount = 0;
};

Task<Prepared> prepare(std::shared_ptr<const OrvexWorkspace> workspace, bool includeJSON, std::size_t maxBytes,
                       std::shared_ptr<OrvexJobBody> body) {
    // Read before the hop to the worker; the lambda then works with its own copy of the name.
    const std::string agentName = AgentProvider::current().name();
    auto work = runOnWorker([workspace, includeJSON, maxBytes, body, agentName]() -> Prepared {
        Prepared out;
        if (workspace) {
            auto snapshot = sourceSnapshot(*workspace, includeJSON, maxBytes);
            if (!snapshot) fail(snapshot.error());
            // The summary, the count and the hashes must be taken before the records are moved
            // into the body below, which leaves the snapshot's list without them.
            out.summary = snapshotSummary(*snapshot, agentName);
            out.fileCount = snapshot->records.size();
            for (const auto& record : snapshot->records) out.pathsAndHashes.emplace_back(record.path, record.hash);
            body->files = std::move(snapshot->records);
        }
        out.body = body->writeFile();
        if (!out.body) throw OrvexFailure("The request for " + agentName + " could not be prepared.");
        // The calling job holds the same body until its coroutine ends. Dropping the sources and
        // images once the request is written keeps them from staying in memory for as long as the
        // agent works.
        body->files.reset();
        body->images.clear();
        return out;
    });
    co_return co_await std::move(work);
}

// An artifacts value without a save function is allowed; the record is then simply not kept.
void save(const OrvexJobArtifacts& artifacts, const JSONValue& value, const std::string& name) {
    if (artifacts.save) artifacts.save(value, name);
}

} // namespace

} // namespace vantora::OrvexAgentRequests

namespace vantora {

// Both closures hold their own copy of the run. snapshotSent stays empty here, which is why the
// jobs test it before calling; a caller that wants the summary sets it afterwards.
OrvexJobArtifacts OrvexJobArtifacts::of(const OrvexRunArtifacts& run) {
    return {[run](const std::string& event, const std::string& detail) { run.event(event, detail); },
            [run](const JSONValue& value, const std::string& name) {
                auto saved = run.save(value, name);
                if (!saved) throw OrvexFailure(saved.error().errorDescription());
            }};
}

} // namespace vantora

namespace vantora::OrvexAgentRequests {

Result<OrvexSourceSnapshot, OrvexError> sourceSnapshot(const OrvexWorkspace& workspace, bool includeJSON, std::size_t maxBytes) {
    OrvexSourceSnapshot out;
    for (const auto& path : workspace.files()) {
        if (!includeJSON && path.ends_with(".json")) continue;
        auto source = workspace.read(path);
        if (!source) return source.error();
        out.bytes += source->text.size();
        // Tested after each file is added to the total, so reading stops at the first file that
        // crosses the limit. With analyzeMaxBytes a total of 512,000 bytes passes and 512,001
        // fails.
        if (out.bytes > maxBytes) {
            return OrvexError::message("Choose a smaller source folder. This operation supports up to " +
                                       std::to_string(maxBytes / 1000) + " KB of selected code.");
        }
        out.records.push_back({path, std::move(source->text), std::move(source->hash)});
    }
    if (out.records.empty()) return OrvexError::message("No supported source files were found in this project.");
    return out;
}

std::string snapshotSummary(const OrvexSourceSnapshot& snapshot, const std::string& agentName) {
    // Whole thousands rounded down, but at least 1: 400 bytes read as 1 KB and 2,999 bytes as 2
    // KB.
    std::string out = "Sent to " + agentName + ": " + std::to_string(snapshot.records.size()) + " source file(s), " +
                      std::to_string(std::max<std::size_t>(1, snapshot.bytes / 1000)) +
                      " KB. Credential-like and hidden files are excluded.";
    for (const auto& record : snapshot.records) out += "\n" + record.path;
    return out;
}

Task<OrvexProposal> analyze(AgentJobs& jobs, const OrvexCapture& reference, const OrvexCapture& actual,
                            std::shared_ptr<const OrvexWorkspace> workspace, OrvexJobArtifacts artifacts,
                            OrvexJobProgress progress, CancellationToken token) {
    auto body = std::make_shared<OrvexJobBody>();
    body->kind = "analyze";
    // The order carries meaning, as the images have no labels here: the reference comes first,
    // then the actual page, whose DOM text goes along.
    body->images = {reference.dataURL(), actual.dataURL()};
    body->dom = actual.contextText();
    auto prepared = co_await prepare(std::move(workspace), /*includeJSON=*/false, analyzeMaxBytes, body);
    if (artifacts.snapshotSent) artifacts.snapshotSent(prepared.summary);

    auto result = co_await jobs.run(prepared.body, artifacts.record, std::move(progress), token);
    auto proposal = OrvexProposal::fromJSON(result);
    if (!proposal) fail(proposal.error());
    // Path and hash must match within one record. An answer that names a file outside the
    // snapshot, or was made against other contents of it, is refused before anything is saved.
    const bool matches = std::any_of(prepared.pathsAndHashes.begin(), prepared.pathsAndHashes.end(), [&](const auto& record) {
        return record.first == proposal->path && record.second == proposal->beforeHash;
    });
    if (!matches) throw OrvexFailure("Proposal does not match the selected source snapshot.");
    save(artifacts, proposal->toJSON(), "proposal.json");
    co_return std::move(*proposal);
}

Task<OrvexVerification> verify(AgentJobs& jobs, const OrvexCapture& reference, const OrvexCapture& before,
                               const OrvexCapture& after, const OrvexProposal& proposal, OrvexJobArtifacts artifacts,
                               OrvexJobProgress progress, CancellationToken token) {
    auto body = std::make_shared<OrvexJobBody>();
    body->kind = "verify";
    body->images = {reference.dataURL(), before.dataURL(), after.dataURL()};
    body->dom = after.contextText();
    JSONArray findings;
    for (const auto& finding : proposal.findings) findings.push_back(finding.toJSON());
    body->findings = std::move(findings);
    // The ids and the count are gathered before the first co_await, so the check of the answer
    // does not go back to proposal.
    std::set<std::string> findingIDs;
    for (const auto& finding : proposal.findings) findingIDs.insert(finding.id);
    const std::size_t findingCount = proposal.findings.size();

    // Without a workspace prepare skips the snapshot, and the flag and limit passed here have no
    // effect.
    auto prepared = co_await prepare(nullptr, false, 0, body);
    auto result = co_await jobs.run(prepared.body, artifacts.record, std::move(progress), token);
    auto verification = OrvexVerification::fromJSON(result);
    if (!verification) fail(verification.error());
    std::set<std::string> checkIDs;
    bool statusesKnown = true;
    for (const auto& check : verification->checks) {
        checkIDs.insert(check.id);
        statusesKnown = statusesKnown && (check.status == "verified" || check.status == "unresolved" || check.status == "inconclusive");
    }
    // Both the count and the set are needed. For findings a and b, the checks a, a have the right
    // count but the wrong set, and a, b, b have the right set but the wrong count. An unresolved
    // check passes, because this tests coverage and not the outcome.
    if (verification->checks.size() != findingCount || checkIDs != findingIDs || !statusesKnown) {
        throw OrvexFailure("Verification did not cover every finding.");
    }
    save(artifacts, verification->toJSON(), "verification.json");
    co_return std::move(*verification);
}

Task<CodexCommentFixProposal> fixComments(AgentJobs& jobs, std::vector<CodexCommentContext> comments,
                                          std::vector<std::string> images, std::shared_ptr<const OrvexWorkspace> workspace,
                                          OrvexJobArtifacts artifacts, OrvexJobProgress progress, CancellationToken token) {
    const std::string agentName = AgentProvider::current().name();
    if (comments.empty()) throw OrvexFailure("There are no open comments to fix.");
    JSONArray commentList;
    for (const auto& comment : comments) {
        auto encoded = comment.toJSON();
        // A number without a JSON form (a position that is not finite) is refused here, by name,
        // rather than by the request's writer later.
        if (!encoded.isObject() || !encoded.write()) throw OrvexFailure("Comments could not be prepared for " + agentName + ".");
        commentList.push_back(std::move(encoded));
    }
    auto body = std::make_shared<OrvexJobBody>();
    body->kind = "fix-comments";
    body->images = std::move(images);
    body->comments = std::move(commentList);
    auto prepared = co_await prepare(std::move(workspace), /*includeJSON=*/true, fixCommentsMaxBytes, body);
    if (artifacts.snapshotSent) artifacts.snapshotSent(prepared.summary);
    // progress must be used before it is moved into jobs.run below.
    if (progress) progress("Sending " + std::to_string(prepared.fileCount) + " source file(s) to " + agentName + "…");

    JSONArray sent;
    for (const auto& [path, hash] : prepared.pathsAndHashes) sent.push_back(JSONValue(JSONObject{{"path", path}, {"hash", hash}}));
    // Saved before the job starts, so a run whose job fails still shows which files and hashes
    // went into the request. If saving throws, the job is not started.
    save(artifacts, JSONValue(std::move(sent)), "codex-snapshot-files.json");

    auto result = co_await jobs.run(prepared.body, artifacts.record, std::move(progress), token);
    auto proposal = CodexCommentFixProposal::fromJSON(result);
    if (!proposal) fail(proposal.error());
    save(artifacts, proposal->toJSON(), "comment-fix-proposal.json");
    co_return std::move(*proposal);
}

} // namespace vantora::OrvexAgentRequests

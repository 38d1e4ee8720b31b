/*
 * Turns a proposal of text edits into a reviewed patch, writes it to the source file and can take
 * it back. prepare() checks the proposal and builds the patch in memory, apply() accepts it only
 * under the approved id, and undo() restores the earlier text. Each step compares content hashes,
 * so a file edited in between is refused rather than overwritten. applied_, journalFolder_ and
 * used_ carry the state from apply() to undo(), and one patch can be applied at a time.
 */
#include "review/OrvexPatchService.hpp"

#include "model/AgentProvider.hpp"
#include "model/ModelTime.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "project/SourcePolicy.hpp"
#include "review/OrvexRunArtifacts.hpp"
#include "review/OrvexWorkspace.hpp"

#include <unordered_set>

namespace vantora {

namespace {

// Stops at two, since callers only need to tell one match from none or several.
std::size_t occurrences(const std::string& text, const std::string& fragment) {
    std::size_t count = 0;
    for (auto at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + fragment.size())) {
        if (++count > 1) break;
    }
    return count;
}

} // namespace

// Edits run in order, each on the result of the one before, so a later edit may match text an
// earlier one inserted. With "a b a", replacing "a" is refused because it matches twice. On false,
// text and review keep the edits already made, so pass copies that can be discarded.
bool applyExactEdits(std::string& text, const std::vector<OrvexEdit>& edits, std::string& review,
                     std::string_view separator, std::string_view terminator) {
    for (const auto& edit : edits) {
        if (edit.oldText.empty() || edit.oldText == edit.newText || occurrences(text, edit.oldText) != 1) return false;
        text.replace(text.find(edit.oldText), edit.oldText.size(), edit.newText);
        review.append(separator);
        review.append("--- Before\n").append(edit.oldText).append("\n+++ After\n").append(edit.newText);
        review.append(terminator);
    }
    return true;
}

OrvexPatchEntry OrvexPatchEntry::of(std::string path, std::string before, std::string beforeHash, std::string after,
                                    std::string reviewText) {
    OrvexPatchEntry entry;
    entry.path = std::move(path);
    entry.before = std::move(before);
    entry.beforeHash = std::move(beforeHash);
    // The hash is taken before after is moved from on the next line.
    entry.afterHash = OrvexWorkspace::hash(after);
    entry.after = std::move(after);
    entry.reviewText = std::move(reviewText);
    return entry;
}

bool OrvexPatchEntry::isBuildOrConfig() const { return SourcePolicy::isBuildOrConfigFile(path); }

Result<OrvexPatch, OrvexError> OrvexPatchService::prepare(const OrvexProposal& proposal, const OrvexWorkspace& workspace) const {
    if (auto resolved = workspace.resolve(proposal.path, true); !resolved) return resolved.error();
    auto source = workspace.read(proposal.path);
    if (!source) return source.error();
    if (source->hash != proposal.beforeHash) return OrvexError::message("Source changed. Analyze again before applying.");
    std::unordered_set<std::string> ids;
    // Duplicate ids collapse in the set, so a smaller size than the list reveals them below.
    for (const auto& finding : proposal.findings) ids.insert(finding.id);
    if (proposal.edits.empty() || proposal.edits.size() > maxEdits || proposal.findings.empty() ||
        proposal.findings.size() > maxFindings || ids.size() != proposal.findings.size()) {
        return OrvexError::message(AgentProvider::current().name() + " returned an incomplete or oversized proposal.");
    }
    // The edits work on a copy, because the untouched text becomes the patch's before, which
    // undo() writes back.
    std::string changed = source->text;
    std::string review = "File: " + proposal.path + "\n\n";
    if (!applyExactEdits(changed, proposal.edits, review, {}, "\n\n")) {
        return OrvexError::message("An edit must match exactly one existing source fragment.");
    }
    if (changed.size() > OrvexWorkspace::sizeLimit) return OrvexError::message("Patch exceeds the file size limit.");
    return OrvexPatch{OrvexPatchEntry::of(proposal.path, std::move(source->text), source->hash, std::move(changed),
                                          std::move(review)),
                      newUppercaseUUID()};
}

Result<void, OrvexError> OrvexPatchService::apply(const OrvexPatch& patch, const std::string& approvedID,
                                           const OrvexWorkspace& workspace, const OrvexRunArtifacts& artifacts) {
    // used_ keeps the id even after undo(), so a patch that was taken back needs a new prepare()
    // and a new id.
    if (patch.id != approvedID || used_.count(patch.id) || applied_) {
        return OrvexError::message("This patch has already been applied or is not the reviewed patch.");
    }
    if (auto resolved = workspace.resolve(patch.path, true); !resolved) return resolved.error();
    auto current = workspace.read(patch.path);
    if (!current) return current.error();
    if (current->hash != patch.beforeHash) return OrvexError::message("Source changed since review. No files were written.");

    // Both texts and the approval are saved before the source is touched, so a failure to save
    // leaves the file as it was.
    if (auto saved = artifacts.saveBytes(patch.before, "before.css"); !saved) return saved;
    if (auto saved = artifacts.saveBytes(patch.after, "after.css"); !saved) return saved;
    const auto approval = JSONValue::object({{"patchID", patch.id},
                                             {"path", patch.path},
                                             {"beforeHash", patch.beforeHash},
                                             {"afterHash", patch.afterHash},
                                             {"approvedAt", iso8601UTC(std::chrono::system_clock::now())}});
    if (auto saved = artifacts.save(approval, "approval.json"); !saved) return saved;

    // The write itself compares the digest once more right before it replaces the file.
    const std::string cancelled = "Source changed. Apply cancelled.";
    // Saving took time in which the file may have changed, so it is read and compared again.
    auto again = workspace.read(patch.path);
    if (!again) return again.error();
    if (again->hash != patch.beforeHash) return OrvexError::message(cancelled);
    if (auto written = workspace.replace(patch.path, true, patch.after, patch.beforeHash, cancelled, artifacts.url()); !written) {
        return written;
    }
    // Recorded only after a successful write, so a failed apply() leaves nothing to undo and the
    // patch can be tried again.
    applied_ = patch;
    journalFolder_ = artifacts.url();
    used_.insert(patch.id);
    return {};
}

Result<void, OrvexError> OrvexPatchService::undo(const OrvexWorkspace& workspace) {
    if (!applied_) return OrvexError::message("No applied fix to undo.");
    const std::string changed = "The file changed after Apply. Undo will not overwrite your edits.";
    if (auto resolved = workspace.resolve(applied_->path, true); !resolved) return resolved.error();
    auto current = workspace.read(applied_->path);
    if (!current) return current.error();
    // The file must still hold exactly what apply() wrote; the same hash goes to replace() as the
    // expected content.
    if (current->hash != applied_->afterHash) return OrvexError::message(changed);
    if (auto written = workspace.replace(applied_->path, true, applied_->before, applied_->afterHash, changed, journalFolder_);
        !written) {
        return written;
    }
    // Reached only on success, so a failed undo() can be repeated; clearing this also lets another
    // patch be applied.
    applied_.reset();
    return {};
}

} // namespace vantora

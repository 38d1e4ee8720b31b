/*
 * Turns the agent's JSON answer into a reviewed patch and moves that patch into and out of the
 * source folder. fromJSON builds a proposal, prepare checks it against the folder and computes
 * each file's new text in memory, apply writes the result, and undo puts the old text back. The
 * digests link the steps: beforeHash must match when preparing and applying, afterHash when
 * rolling back or undoing. apply and undo share applied_, changed_ and journalFolder_, where
 * changed_ runs parallel to applied_->entries. While applied_ is set no other patch can be
 * applied, so undo has to come first.
 */
#include "review/CodexCommentFix.hpp"

#include "model/AgentProvider.hpp"
#include "model/ModelTime.hpp"
#include "model/ProjectMapSnapshot.hpp"
#include "review/OrvexPatchService.hpp"
#include "review/OrvexRunArtifacts.hpp"
#include "review/OrvexWorkspace.hpp"

#include <unordered_set>

namespace vantora {

namespace {

constexpr const char* warningSign = "\u26A0\uFE0E";

// Looked up on each call, so a message names the provider that is current when the message is
// made.
std::string agentName() { return AgentProvider::current().name(); }

// The separator goes in front of every item but the first: a and b with ", " give "a, b", one item
// gives just itself, and an empty list gives an empty string.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

// An element that is not a string yields the wrong-format error instead of being skipped, so a
// malformed ID is not silently dropped from the list.
Result<std::vector<std::string>, OrvexError> stringArray(const JSONValue& object, std::string_view key) {
    return OrvexDecoding::array<std::string>(object, key, [](const JSONValue& element) -> Result<std::string, OrvexError> {
        if (const auto* text = element.asString()) return *text;
        return OrvexDecoding::wrongFormat();
    });
}

JSONValue stringsJSON(const std::vector<std::string>& items) {
    JSONArray out;
    for (const auto& item : items) out.emplace_back(item);
    return JSONValue(std::move(out));
}

} // namespace

// Fields are read in a fixed order and the first one that fails decides the error returned.
// Nothing here looks at the content, so an empty edit list gets through and is refused later in
// prepare.
Result<CodexFixFileProposal, OrvexError> CodexFixFileProposal::fromJSON(const JSONValue& value) {
    auto path = OrvexDecoding::string(value, "path");
    if (!path) return path.error();
    auto beforeHash = OrvexDecoding::string(value, "beforeHash");
    if (!beforeHash) return beforeHash.error();
    auto edits = OrvexDecoding::array<OrvexEdit>(value, "edits", OrvexEdit::fromJSON);
    if (!edits) return edits.error();
    return CodexFixFileProposal{std::move(*path), std::move(*beforeHash), std::move(*edits)};
}

// Uses the same keys that fromJSON reads; a key renamed in one must be renamed in the other.
JSONValue CodexFixFileProposal::toJSON() const {
    JSONArray editValues;
    for (const auto& edit : edits) editValues.push_back(edit.toJSON());
    return JSONValue::object({{"path", path}, {"beforeHash", beforeHash}, {"edits", JSONValue(std::move(editValues))}});
}

// Decodes the outer answer and hands each element of "files" to CodexFixFileProposal::fromJSON.
// Limits and duplicates are left to prepare, which also lets the session treat an answer with no
// files as a reply to show, not as a decoding error.
Result<CodexCommentFixProposal, OrvexError> CodexCommentFixProposal::fromJSON(const JSONValue& value) {
    auto summary = OrvexDecoding::string(value, "summary");
    if (!summary) return summary.error();
    auto ids = stringArray(value, "addressedCommentIDs");
    if (!ids) return ids.error();
    auto files = OrvexDecoding::array<CodexFixFileProposal>(value, "files", CodexFixFileProposal::fromJSON);
    if (!files) return files.error();
    return CodexCommentFixProposal{std::move(*summary), std::move(*ids), std::move(*files)};
}

JSONValue CodexCommentFixProposal::toJSON() const {
    JSONArray fileValues;
    for (const auto& file : files) fileValues.push_back(file.toJSON());
    return JSONValue::object({{"summary", summary},
                              {"addressedCommentIDs", stringsJSON(addressedCommentIDs)},
                              {"files", JSONValue(std::move(fileValues))}});
}

// Returns copies in entry order. reviewText uses the list for its warning, and apply uses it to
// decide whether a separate confirmation is needed, so both follow the same isBuildOrConfig test.
std::vector<OrvexPatchEntry> CodexCommentFixPatch::configEntries() const {
    std::vector<OrvexPatchEntry> out;
    for (const auto& entry : entries) {
        if (entry.isBuildOrConfig()) out.push_back(entry);
    }
    return out;
}

// Builds the text as blocks parted by a blank line: summary, comment IDs, an optional
// configuration warning, then one block per file. A configuration file shows up twice, by path in
// the warning and again with the sign in front of its own block.
std::string CodexCommentFixPatch::reviewText() const {
    std::vector<std::string> blocks{summary, "Comments: " + joined(addressedCommentIDs, ", ")};
    const auto config = configEntries();
    if (!config.empty()) {
        std::vector<std::string> paths;
        for (const auto& entry : config) paths.push_back(entry.path);
        blocks.push_back(std::string(warningSign) + " Build or dependency configuration: " + joined(paths, ", ") +
                         "\nThese files can run code when the project installs or builds. Apply asks again before writing them.");
    }
    for (const auto& entry : entries) {
        blocks.push_back(entry.isBuildOrConfig() ? std::string(warningSign) + " " + entry.reviewText : entry.reviewText);
    }
    return joined(blocks, "\n\n");
}

// Reads the sources but writes nothing. The first failing check ends the whole preparation, so a
// patch is returned only when every file passed.
Result<CodexCommentFixPatch, OrvexError> CodexCommentFixService::prepare(const CodexCommentFixProposal& proposal,
                                                                  const std::set<std::string>& allowedCommentIDs,
                                                                  const OrvexWorkspace& workspace) const {
    // The sets exist to expose duplicates: the IDs "a", "a" give a set of one against a list of
    // two, and the proposal is refused. The same comparison is made for paths, because two entries
    // for one path would each start from the same source text and the later one would drop the
    // earlier one's edits.
    const std::set<std::string> addressed(proposal.addressedCommentIDs.begin(), proposal.addressedCommentIDs.end());
    std::unordered_set<std::string> paths;
    for (const auto& file : proposal.files) paths.insert(file.path);
    bool allowed = true;
    for (const auto& id : addressed) allowed = allowed && allowedCommentIDs.count(id);
    if (trimmedWhitespaceAndNewlines(proposal.summary).empty() || addressed.empty() ||
        addressed.size() != proposal.addressedCommentIDs.size() || !allowed || proposal.files.empty() ||
        proposal.files.size() > maxFiles || paths.size() != proposal.files.size()) {
        return OrvexError::message(agentName() + " returned an incomplete or oversized comment fix.");
    }
    CodexCommentFixPatch patch;
    std::size_t editCount = 0;
    for (const auto& file : proposal.files) {
        auto source = workspace.read(file.path);
        if (!source) return source.error();
        // The agent's edits refer to the text it was shown. A different digest means the file has
        // moved on since then, so the edits are not tried against it.
        if (source->hash != file.beforeHash || file.edits.empty() || file.edits.size() > maxEditsPerFile) {
            return OrvexError::message("Source changed or a proposed file is incomplete. Run Fix with " + agentName() + " again.");
        }
        // The total is a limit of its own, since eight files with eight edits each would pass the
        // per-file check with 64. Four files with eight edits reach exactly 32 and pass; one more
        // edit in a fifth file makes 33 and is refused.
        editCount += file.edits.size();
        if (editCount > maxEdits) {
            return OrvexError::message(agentName() + " proposed too many changes for one reviewed operation.");
        }
        // The edits work on a copy, because the untouched text is needed below as the entry's
        // "before", which rollback and undo write back.
        std::string changed = source->text;
        std::string review = "File: " + file.path;
        if (!applyExactEdits(changed, file.edits, review, "\n\n", {})) {
            return OrvexError::message("Every proposed edit must match one exact source fragment.");
        }
        if (changed.size() > OrvexWorkspace::sizeLimit) return OrvexError::message("A proposed file exceeds the review limit.");
        patch.entries.push_back(
            OrvexPatchEntry::of(file.path, std::move(source->text), source->hash, std::move(changed), std::move(review)));
    }
    // The new ID ties an approval to this one preparation: preparing the same proposal again gives
    // a patch that an earlier approval does not cover.
    patch.id = newUppercaseUUID();
    patch.summary = proposal.summary;
    patch.addressedCommentIDs = proposal.addressedCommentIDs;
    return patch;
}

// The order matters: approval checks, then digests, then the evidence, then the sources. A failure
// in any step ahead of replaceAll returns with the source files untouched and applied_ unset.
Result<void, OrvexError> CodexCommentFixService::apply(const CodexCommentFixPatch& patch, const std::string& approvedID,
                                                bool configFilesConfirmed, const OrvexWorkspace& workspace,
                                                const OrvexRunArtifacts& artifacts) {
    // Three cases are refused: an ID other than the approved one, a patch already applied in full
    // once, and any patch while another is still applied.
    if (patch.id != approvedID || used_.count(patch.id) || applied_) {
        return OrvexError::message("This comment fix was already applied or was not the reviewed proposal.");
    }
    if (!patch.configEntries().empty() && !configFilesConfirmed) {
        return OrvexError::message(
            "This fix changes build or dependency configuration and needs a separate confirmation. No files were written.");
    }
    const std::string changedSinceReview = "Source changed since review. No files were written.";
    // All files are compared before anything is saved, so one stale file stops the patch early.
    // The digests also go into the set below, which covers a change made between this loop and the
    // write.
    for (const auto& entry : patch.entries) {
        auto current = workspace.read(entry.path);
        if (!current) return current.error();
        if (current->hash != entry.beforeHash) return OrvexError::message(changedSinceReview);
    }

    JSONArray files;
    for (const auto& entry : patch.entries) {
        files.push_back(JSONValue::object(
            {{"path", entry.path}, {"beforeHash", entry.beforeHash}, {"afterHash", entry.afterHash}}));
    }
    const auto approval = JSONValue::object({{"patchID", patch.id},
                                             {"commentIDs", stringsJSON(patch.addressedCommentIDs)},
                                             {"configFilesConfirmed", configFilesConfirmed},
                                             {"files", JSONValue(std::move(files))},
                                             {"approvedAt", iso8601UTC(std::chrono::system_clock::now())}});
    if (auto saved = artifacts.save(approval, "comment-fix-approval.json"); !saved) return saved;

    // The evidence first, then the source files as one set: written beside their targets,
    // journalled in the run folder and renamed together, so a kill never leaves a mix.
    std::vector<OrvexWorkspace::Replacement> set;
    for (std::size_t i = 0; i < patch.entries.size(); ++i) {
        const auto& entry = patch.entries[i];
        const auto prefix = "comment-fix-" + std::to_string(i);
        auto step = artifacts.saveBytes(entry.before, prefix + "-before.txt");
        if (step) step = artifacts.saveBytes(entry.after, prefix + "-after.txt");
        if (!step) return OrvexError::message("A file could not be written. Already-written files were restored.");
        set.push_back({entry.path, entry.after, entry.beforeHash});
    }
    // Counts the files already replaced when the set fails part-way. The code takes them to be the
    // first entries of the set, which has the same order as patch.entries.
    std::size_t renamed = 0;
    if (!workspace.replaceAll(set, false, changedSinceReview, artifacts.url(), &renamed)) {
        // Only a failed rename leaves files written: put them back, last written first. A file is
        // only put back while it still holds exactly what was written, so an edit made meanwhile
        // is never lost.
        std::vector<bool> written(patch.entries.size(), false);
        std::vector<std::string> stillChanged;
        // Walks down from the last file written: renamed = 2 visits 1, then 0, and renamed = 0
        // skips the loop, which avoids counting an unsigned index below zero. If entry 1 of three
        // cannot be restored but entry 0 can, written ends as false, true, false.
        for (std::size_t j = renamed; j-- > 0;) {
            const auto& done = patch.entries[j];
            if (!workspace.replace(done.path, false, done.before, done.afterHash, "changed", artifacts.url())) {
                written[j] = true;
                // Inserted at the front because the walk runs backwards, so the message lists the
                // paths in entry order.
                stillChanged.insert(stillChanged.begin(), done.path);
            }
        }
        if (stillChanged.empty()) return OrvexError::message("A file could not be written. Already-written files were restored.");
        // Some files keep the fix: the patch counts as applied for them, so undo can restore them.
        applied_ = patch;
        changed_ = written;
        journalFolder_ = artifacts.url();
        return OrvexError::message("A file could not be written. These files could not be restored and still hold the fix: " +
                                   joined(stillChanged, ", ") + ". Undo restores them.");
    }
    applied_ = patch;
    changed_.assign(patch.entries.size(), true);
    // undo is not given a run folder, so the one used here is kept for its journal.
    journalFolder_ = artifacts.url();
    // Recorded only after a complete write. A failed attempt whose files were all restored leaves
    // the ID out and can be tried again, while undo does not remove it, so a fully applied patch
    // cannot be applied a second time.
    used_.insert(patch.id);
    return {};
}

// Checks every file that still holds the fix before restoring any of them. When a check fails,
// applied_ and changed_ stay as they were, so undo can be called again.
Result<void, OrvexError> CodexCommentFixService::undo(const OrvexWorkspace& workspace) {
    if (!applied_) return OrvexError::message("No applied " + agentName() + " fix to undo.");
    const std::string changedAfterApply = "A file changed after Apply. Undo will not overwrite your edits.";
    for (std::size_t i = 0; i < applied_->entries.size(); ++i) {
        if (!changed_[i]) continue;
        auto current = workspace.read(applied_->entries[i].path);
        if (!current) return current.error();
        if (current->hash != applied_->entries[i].afterHash) return OrvexError::message(changedAfterApply);
    }
    // Every file back together, as one journalled set.
    std::vector<OrvexWorkspace::Replacement> set;
    // Maps a position in the set to its entry, since skipped entries make the two differ. With
    // changed_ = false, true, true the set holds entries 1 and 2; if one file was renamed before
    // the failure, indices[0] clears changed_[1] and only entry 2 is left for the next try.
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < applied_->entries.size(); ++i) {
        if (!changed_[i]) continue;
        const auto& entry = applied_->entries[i];
        set.push_back({entry.path, entry.before, entry.afterHash});
        indices.push_back(i);
    }
    std::size_t renamed = 0;
    if (auto restored = workspace.replaceAll(set, false, changedAfterApply, journalFolder_, &renamed); !restored) {
        for (std::size_t k = 0; k < renamed; ++k) changed_[indices[k]] = false;  // a retry restores the rest
        return restored;
    }
    applied_.reset();
    changed_.clear();
    return {};
}

} // namespace vantora

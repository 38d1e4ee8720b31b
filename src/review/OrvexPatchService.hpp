#pragma once
// Turns an agent's proposal into a reviewed single-file CSS patch, writes the approved patch
// into the source folder with its evidence (before.css, after.css, approval.json) and puts the
// file back on undo. Every step reads the file again and compares digests, and the source
// write itself checks the digest once more right before the file is replaced, so nothing the
// user edited in the meantime is overwritten. One service per review window; main thread only.

#include "review/OrvexError.hpp"
#include "review/OrvexRecords.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>

namespace vantora {

class OrvexRunArtifacts;
class OrvexWorkspace;

// One file of a reviewed patch: its text before and after, their digests and the text the user
// reviews.
struct OrvexPatchEntry {
    std::string path;
    std::string before;
    std::string after;
    std::string beforeHash;
    std::string afterHash;
    std::string reviewText;

    // The entry that turns `before` (whose digest is `beforeHash`) into `after`.
    static OrvexPatchEntry of(std::string path, std::string before, std::string beforeHash, std::string after,
                              std::string reviewText);

    // A package manifest, lock file or tool configuration (it can run code when the project
    // installs or builds).
    bool isBuildOrConfig() const;
};

// A single-file patch: one entry and the id the user approves it by.
struct OrvexPatch : OrvexPatchEntry {
    std::string id;  // upper-case UUID, new for each preparation
};

// Applies `edits` in order to `text`, each to the text the earlier ones left: the old text must
// be non-empty, differ from the new text and occur exactly once (non-overlapping, exact). Appends
// "--- Before\n<old>\n+++ After\n<new>" to `review` for each edit, after `separator`. False at
// the first edit that does not match.
bool applyExactEdits(std::string& text, const std::vector<OrvexEdit>& edits, std::string& review,
                     std::string_view separator, std::string_view terminator);

class OrvexPatchService {
public:
    static constexpr std::size_t maxEdits = 8;
    static constexpr std::size_t maxFindings = 5;

    Result<OrvexPatch, OrvexError> prepare(const OrvexProposal& proposal, const OrvexWorkspace& workspace) const;
    Result<void, OrvexError> apply(const OrvexPatch& patch, const std::string& approvedID, const OrvexWorkspace& workspace,
                            const OrvexRunArtifacts& artifacts);
    Result<void, OrvexError> undo(const OrvexWorkspace& workspace);

    const std::optional<OrvexPatch>& applied() const { return applied_; }
    const std::set<std::string>& used() const { return used_; }

private:
    std::optional<OrvexPatch> applied_;
    std::set<std::string> used_;
    std::filesystem::path journalFolder_;  // the run folder of the applied patch
};

} // namespace vantora

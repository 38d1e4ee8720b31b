#pragma once
// The agent's answer to a fix-comments job and the multi-file patch made from it: exact
// replacements in one to eight source files, tied to the comments they address. The service
// checks a proposal against the source folder, writes an approved patch with every file or
// none, records the approval in the run folder and restores the files on undo.
//
// Every source write is an atomic replacement that keeps the file's mode and checks the file's
// digest once more right before it replaces it. When a write fails part-way, the files already
// written are restored; a file that cannot be restored is named in the error and stays marked,
// so undo restores exactly the files that still hold the fix. One service per review window;
// main thread only.

#include "review/OrvexError.hpp"
#include "review/OrvexPatchService.hpp"
#include "review/OrvexRecords.hpp"

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

class OrvexRunArtifacts;
class OrvexWorkspace;

struct CodexFixFileProposal {
    std::string path;
    std::string beforeHash;
    std::vector<OrvexEdit> edits;

    static Result<CodexFixFileProposal, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const CodexFixFileProposal&, const CodexFixFileProposal&) = default;
};

struct CodexCommentFixProposal {
    std::string summary;
    std::vector<std::string> addressedCommentIDs;
    std::vector<CodexFixFileProposal> files;

    static Result<CodexCommentFixProposal, OrvexError> fromJSON(const JSONValue& value);
    JSONValue toJSON() const;
    friend bool operator==(const CodexCommentFixProposal&, const CodexCommentFixProposal&) = default;
};

struct CodexCommentFixPatch {
    std::string id;  // upper-case UUID, new for each preparation
    std::string summary;
    std::vector<std::string> addressedCommentIDs;
    std::vector<OrvexPatchEntry> entries;

    std::vector<OrvexPatchEntry> configEntries() const;
    std::string reviewText() const;
};

class CodexCommentFixService {
public:
    static constexpr std::size_t maxFiles = 8;
    static constexpr std::size_t maxEditsPerFile = 8;
    static constexpr std::size_t maxEdits = 32;

    Result<CodexCommentFixPatch, OrvexError> prepare(const CodexCommentFixProposal& proposal,
                                              const std::set<std::string>& allowedCommentIDs,
                                              const OrvexWorkspace& workspace) const;
    Result<void, OrvexError> apply(const CodexCommentFixPatch& patch, const std::string& approvedID, bool configFilesConfirmed,
                            const OrvexWorkspace& workspace, const OrvexRunArtifacts& artifacts);
    Result<void, OrvexError> undo(const OrvexWorkspace& workspace);

    // The patch whose files (some or all) hold the fix now.
    const std::optional<CodexCommentFixPatch>& applied() const { return applied_; }
    // Per entry of `applied()`: whether that file still holds the fix (undo restores these).
    const std::vector<bool>& changedEntries() const { return changed_; }
    const std::set<std::string>& used() const { return used_; }

private:
    std::optional<CodexCommentFixPatch> applied_;
    std::vector<bool> changed_;
    std::set<std::string> used_;
    std::filesystem::path journalFolder_;  // the run folder of the applied patch
};

} // namespace vantora

#pragma once
// The journal of one set of source-file replacements, kept in the run folder while the set is
// written, so that a process killed half-way leaves the user's folder recoverable.
//
// A set is written in two phases. Staging: the journal is written (state "staging") naming
// every target and the temporary file that will stand beside it, then each temporary file is
// written and flushed to disk. Committing: the journal is rewritten (state "committing"), and
// from the moment that write is durable the set counts as written; the temporaries are then
// renamed over their targets one by one and the journal is removed.
//
// On the next start, a journal still present is finished: a staging set is rolled back (its
// temporaries removed, no target was touched yet), a committing set is completed (each
// temporary that still holds the new bytes is renamed over a target that still holds the old
// bytes). Completing is the choice once committed because every new text is then already on
// disk and the user approved exactly that set; nothing else is ever deleted or moved: only the
// temporaries the journal names, in the folders it names, matching the writer's own pattern.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace vantora {

struct OrvexWriteJournal {
    enum class State { staging, committing };

    struct Entry {
        std::filesystem::path folder;  // the real folder of the target
        std::string leaf;              // the target's name in that folder
        std::string temporary;         // the temporary file's name in that folder
        std::string beforeHash;        // the target's digest before the set
        std::string afterHash;         // the new bytes' digest
    };

    State state = State::staging;
    std::vector<Entry> entries;

    static constexpr const char* fileName = "pending-writes.json";

    // Writes the journal into `folder` durably (file and folder flushed); false on failure.
    bool write(const std::filesystem::path& folder, std::string* error = nullptr) const;
    static void remove(const std::filesystem::path& folder);
    static std::optional<OrvexWriteJournal> read(const std::filesystem::path& folder);

    // Whether `name` is a temporary name the workspace gives for `leaf`: "." leaf "." digits ".tmp".
    static bool isTemporaryName(const std::string& name, const std::string& leaf);

    // Finishes the set journalled in `folder`, if any (see above), and removes the journal.
    static void recover(const std::filesystem::path& folder);
    // The same for every run folder directly inside `runs` (at launch, before old runs are pruned).
    static void recoverAll(const std::filesystem::path& runs);
};

} // namespace vantora

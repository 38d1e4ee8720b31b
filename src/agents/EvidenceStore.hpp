#pragma once
// The app's private support folder and the three folders inside it: review runs ("OrvexRuns"),
// copies of the sample site ("OrvexDemo") and the local connector's run folders ("Connector").
// No state: every location is computed from the environment on each use. Folders are private
// (0700). Only making a folder reports failures; clean-up, pruning, clearing and measuring
// never do.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

namespace vantora {

class EvidenceStore {
public:
    // $VANTORA_SUPPORT_DIR when set and not empty; under a test host (XCTestConfigurationFilePath
    // present) <temporary folder>/VantoraTests-Support; else <data home>/Vantora Studio.
    static std::filesystem::path baseDirectory();
    static std::filesystem::path runsDirectory();
    static std::filesystem::path sampleDirectory();
    static std::filesystem::path connectorDirectory();

    // Creates the folder and missing parents with mode 0700 and tightens an existing one.
    static std::filesystem::path privateDirectory(const std::filesystem::path& folder);  // throws filesystem_error
    static std::filesystem::path newRunDirectory();                                       // throws filesystem_error
    static void prune(const std::filesystem::path& folder, std::size_t keep, double maxAgeSeconds,
                      std::filesystem::file_time_type now);
    // At launch (nothing under a test host): folders tightened, old runs pruned, connector folders of
    // earlier runs deleted (but the one given).
    static void migrateAndClean(const std::optional<std::filesystem::path>& excludingConnector);
    // Bytes allocated on disk by the three folders.
    static std::int64_t diskUsage();
    static void clearAll(const std::optional<std::filesystem::path>& excludingConnector);
    // Removes a folder with everything in it, read-only folders too (the connector's copies of
    // the user's sources are read-only): each folder inside is made writable for its owner
    // first. Links are removed, never followed. Never fails.
    static void removeFolder(const std::filesystem::path& folder);

private:
    static void clearConnectorFolders(const std::optional<std::filesystem::path>& excludingConnector);
};

} // namespace vantora

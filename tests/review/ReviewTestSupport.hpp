#pragma once
// Helpers shared by the review tests: a source folder in a temporary folder, the agent's choice
// and the support folder kept in memory or below the test's own folder.

#include "agents/AgentsTestSupport.hpp"
#include "review/OrvexWorkspace.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace vantora::test {

// A temporary source folder ("site") with defaults in memory and the support folder below the
// test's own folder.
class SourceFolderTest : public ::testing::Test {
protected:
    InMemoryDefaults defaults;
    TemporaryFolder tmp;
    EnvOverride support{"VANTORA_SUPPORT_DIR", (tmp.path() / "support").string()};
    std::filesystem::path site = (std::filesystem::create_directories(tmp.path() / "site"), tmp.path() / "site");

    void put(const std::string& relative, const std::string& bytes) {
        std::filesystem::create_directories((site / relative).parent_path());
        writeFile(site / relative, bytes);
    }
    std::string contents(const std::string& relative) const { return readFile(site / relative); }
    std::shared_ptr<OrvexWorkspace> workspace() const {
        auto opened = OrvexWorkspace::open(site);
        if (!opened) {
            reportFailure("the workspace did not open: " + opened.error().errorDescription());
            return nullptr;
        }
        return *opened;
    }
};

// The message of a failed result, or "(succeeded)".
template <class Result>
std::string failureText(const Result& result) {
    return result ? std::string("(succeeded)") : result.error().errorDescription();
}

} // namespace vantora::test

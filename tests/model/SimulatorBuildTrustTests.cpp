/*
 * Checks the stored permission to build a local project: how it is asked for, saved, compared and
 * withdrawn. approve() looks the project up in a list of paths kept in the defaults and puts a
 * question through the ProjectTrust alert runner when it is not there. The tests replace that
 * runner with one that answers at once, and read the list back to see what was written. Paths are
 * compared in canonical form, so links and dot segments lead to the same entry.
 */
#include "model/SimulatorAppBuild.hpp"
#include "model/SimulatorBuildTrust.hpp"
#include "model/SimulatorCaptureFailure.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Fixture with in-memory defaults and a scripted alert runner. The runner captures this object, so
// TearDown must remove it before the fixture is destroyed.
class SimulatorBuildTrustTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setStandardForTesting(Defaults::inMemory()); }
    void TearDown() override {
        ProjectTrust::setAlertRunner(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }
    // Answers every question with `button` (0 "Allow Builds", 1 "Cancel") and records it.
    void answerWith(int button) {
        ProjectTrust::setAlertRunner([this, button](const AlertRequest& request, std::function<void(int)> reply) {
            asked.push_back(request);
            reply(button);
        });
    }
    // Starts the approval and reads the answer straight afterwards without running a loop, so it
    // must finish inside the spawn call. That holds because the scripted runner replies
    // immediately. If no answer arrives, the expectation fails and the project counts as declined.
    bool approve(const fs::path& project) {
        std::optional<bool> answer;
        spawn(SimulatorBuildTrust::approve(project, nullptr), [&](std::optional<bool> value, std::exception_ptr) { answer = value; });
        EXPECT_TRUE(answer.has_value());
        return answer.value_or(false);
    }
    std::optional<std::vector<std::string>> stored() { return Defaults::standard().stringArray(SimulatorBuildTrust::defaultsKey); }

    test::TemporaryFolder tmp;
    std::vector<AlertRequest> asked;
};

} // namespace

TEST_F(SimulatorBuildTrustTest, AllowingStoresTheCanonicalPathSortedAndAsksOnce) {
    answerWith(0);
    EXPECT_TRUE(approve("/z/Y.xcodeproj"));
    EXPECT_TRUE(approve("/a/B.xcodeproj"));
    // "/z" was approved first but is stored last, which shows that the list is sorted on approval.
    EXPECT_EQ(stored(), (std::vector<std::string>{"/a/B.xcodeproj", "/z/Y.xcodeproj"}));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].messageText, "Allow Local Builds for This Project?");
    EXPECT_EQ(asked[1].informativeText,
              "Vantora Studio will run Xcode / Gradle and this project’s build scripts on your computer, then update the "
              "app on the selected simulator.\n\n/a/B.xcodeproj\n\nThis also permits agent-requested captures to rebuild "
              "this saved project when simulator capture is enabled. Sources are not uploaded. You can revoke this "
              "permission in Simulator Capture settings.");
    EXPECT_EQ(asked[1].buttons, (std::vector<std::string>{"Allow Builds", "Cancel"}));
    // Already allowed: true at once, no question.
    EXPECT_TRUE(approve("/a/B.xcodeproj"));
    EXPECT_EQ(asked.size(), 2u);
    // The same project through "." and "..": the same entry.
    EXPECT_TRUE(SimulatorBuildTrust::isTrusted("/a/./c/../B.xcodeproj"));
}

TEST_F(SimulatorBuildTrustTest, CancelStoresNothingAndNoRunnerDeclines) {
    // An entry is stored beforehand so that a declined question can be seen to leave the list as
    // it was, not merely empty.
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json::array({"/z"}));
    answerWith(1);
    EXPECT_FALSE(approve("/a/B.xcodeproj"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"/z"}));
    // With no runner there is nobody to ask, and that counts as a refusal.
    ProjectTrust::setAlertRunner(nullptr);
    EXPECT_FALSE(approve("/a/B.xcodeproj"));
    EXPECT_EQ(stored(), (std::vector<std::string>{"/z"}));
}

TEST_F(SimulatorBuildTrustTest, LinksAreResolvedBeforeComparing) {
    fs::create_directories(tmp.path() / "proj" / "App.xcodeproj");
    fs::create_directory_symlink(tmp.path() / "proj", tmp.path() / "alias");
    answerWith(0);
    EXPECT_TRUE(approve(tmp.path() / "alias" / "App.xcodeproj"));
    // The expected path goes through canonical() because the temporary folder may itself lie
    // behind a link.
    const std::string canonical = fs::canonical(tmp.path() / "proj" / "App.xcodeproj").string();
    EXPECT_EQ(stored(), (std::vector<std::string>{canonical}));
    EXPECT_TRUE(SimulatorBuildTrust::isTrusted(tmp.path() / "proj" / "." / "App.xcodeproj"));
    // A symbolic link to a workspace bundle passes the extension check after resolution.
    fs::create_directories(tmp.path() / "real.xcworkspace");
    fs::create_directory_symlink(tmp.path() / "real.xcworkspace", tmp.path() / "link");
    // The name "link" has no extension, so validation can pass only by looking at the
    // ".xcworkspace" target.
    EXPECT_NO_THROW(SimulatorAppBuild({(tmp.path() / "link").string(), "App", "Debug", "", ""}).validate(SimulatorCapturePlatform::iOS));
}

TEST_F(SimulatorBuildTrustTest, RevokingKeepsTheOrderAndAlwaysWrites) {
    // The list is deliberately unsorted. Removing "/a" leaves "/z" before "/m", so revoking
    // filters the list without sorting it.
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json::array({"/z", "/a", "/m"}));
    SimulatorBuildTrust::revoke("/a");
    EXPECT_EQ(stored(), (std::vector<std::string>{"/z", "/m"}));
    SimulatorBuildTrust::revoke("/not/there");
    EXPECT_EQ(stored(), (std::vector<std::string>{"/z", "/m"}));
    Defaults::standard().remove(SimulatorBuildTrust::defaultsKey);
    SimulatorBuildTrust::revoke("/a");
    // Revoking with no stored value still writes an empty list, so the key exists afterwards.
    EXPECT_EQ(stored(), std::vector<std::string>{});
    // A value that is not an array of strings reads as none.
    Defaults::standard().set(SimulatorBuildTrust::defaultsKey, nlohmann::json::array({"/a", 3}));
    EXPECT_FALSE(SimulatorBuildTrust::isTrusted("/a"));
    EXPECT_TRUE(SimulatorBuildTrust::approvedProjects().empty());
}

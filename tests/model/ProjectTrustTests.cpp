/*
 * Checks the question asked before a project folder's code is run or its sources are shared, and
 * the list of approved folders kept in Defaults. Each test gets in-memory Defaults and replaces
 * the alert with a function that answers by button index, 0 for approve and 1 for cancel. A call
 * to confirm goes through that runner unless the folder is already on the list, and an approval
 * adds the folder's canonical path. The runner and the Defaults are global, so the fixture puts
 * both back after each test.
 */
#include "model/ProjectTrust.hpp"
#include "platform/Defaults.hpp"
#include "platform/Log.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {
class ProjectTrustTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setStandardForTesting(Defaults::inMemory()); }
    void TearDown() override {
        // The runner set by answerWith captures this fixture, so it has to be dropped before the
        // fixture is destroyed.
        ProjectTrust::setAlertRunner(nullptr);
        Defaults::setStandardForTesting(nullptr);
    }
    // Answers every alert with `answer` and records it.
    void answerWith(int answer) {
        // Replies inside the call, so confirm has already delivered its result when it returns and
        // tests can check it on the next line.
        ProjectTrust::setAlertRunner([this, answer](const AlertRequest& request, std::function<void(int)> reply) {
            asked.push_back(request);
            reply(answer);
        });
    }
    test::TemporaryFolder tmp;
    std::vector<AlertRequest> asked;
};
} // namespace

TEST_F(ProjectTrustTest, ApprovalIsPerFolderForEveryPurposeAndSurvivesOtherPaths) {
    // The src folder must exist for the path "alias/src/.." below to resolve back to site.
    fs::create_directories(tmp.path() / "site" / "src");
    fs::create_directory_symlink(tmp.path() / "site", tmp.path() / "alias");
    answerWith(0);
    bool result = false;
    ProjectTrust::confirm(tmp.path() / "site", ProjectTrust::Purpose::makeDevServer("npm run dev"), nullptr,
                          [&](bool ok) { result = ok; });
    EXPECT_TRUE(result);
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].buttons, (std::vector<std::string>{"Run Server", "Cancel"}));
    // Another purpose, another spelling of the same folder: no second question.
    ProjectTrust::confirm(tmp.path() / "alias" / "src" / "..", ProjectTrust::Purpose::makeCodex(), nullptr,
                          [&](bool ok) { result = ok; });
    EXPECT_TRUE(result);
    EXPECT_EQ(asked.size(), 1u);
    // One entry in spite of two approvals by different paths: the list stores the canonical form,
    // which is also what lookups compare.
    EXPECT_EQ(ProjectTrust::trustedFolders(), std::vector<std::string>{ProjectTrust::canonicalPath(tmp.path() / "site")});
}

TEST_F(ProjectTrustTest, DecliningRecordsNothing) {
    answerWith(1);
    // Starts as true so that the false below can only come from the callback.
    bool result = true;
    ProjectTrust::confirm(tmp.path(), ProjectTrust::Purpose::makeLibrary(), nullptr, [&](bool ok) { result = ok; });
    EXPECT_FALSE(result);
    // The key itself is absent; declining does not even leave an empty list.
    EXPECT_FALSE(Defaults::standard().value(ProjectTrust::defaultsKey));
}

TEST_F(ProjectTrustTest, TheListIsSortedAndRevocable) {
    ProjectTrust::trust("/b/project");
    ProjectTrust::trust("/a/project");
    // Added as b then a, stored as a then b.
    EXPECT_EQ(Defaults::standard().value(ProjectTrust::defaultsKey), nlohmann::json({"/a/project", "/b/project"}));
    ProjectTrust::revoke("/a/project");
    ProjectTrust::revoke("/b/project");
    // Revoking the last folder leaves an empty array, whereas revokeAll below removes the key.
    EXPECT_EQ(Defaults::standard().value(ProjectTrust::defaultsKey), nlohmann::json::array());
    ProjectTrust::trust("/c");
    ProjectTrust::revokeAll();
    EXPECT_FALSE(Defaults::standard().value(ProjectTrust::defaultsKey));
    // A stored value of the wrong type reads as an empty list, so no folder counts as approved.
    Defaults::standard().set(ProjectTrust::defaultsKey, "not a list");
    EXPECT_TRUE(ProjectTrust::trustedFolders().empty());
}

TEST_F(ProjectTrustTest, TextsNameTheChosenAgentAtTheTimeOfAsking) {
    using P = ProjectTrust::Purpose;
    const fs::path root = "/work/site";
    // The closing paragraph is shared by all purposes; only the agent's name in it varies, and
    // with no provider set that is Codex.
    const std::string codexTail =
        "\n\nApproving lets Vantora Studio run this project’s scripts and build tooling and send its sources to Codex "
        "from now on. Project scripts can execute code on your computer.";
    EXPECT_EQ(P::makeDevServer("npm run dev").message(root),
              "Vantora Studio will run:\n\nnpm run dev\n\nin /work/site." + codexTail);
    // The optional second argument becomes a paragraph of its own between the folder and the
    // closing text.
    EXPECT_EQ(P::makeDevServer("pnpm dev", "Port 3000 is busy.").message(root),
              "Vantora Studio will run:\n\npnpm dev\n\nin /work/site.\n\nPort 3000 is busy." + codexTail);
    EXPECT_EQ(P::makeLibrary().message(root),
              "Library builds previews with the project’s own configuration (PostCSS plugins, TypeScript, imports) in "
              "/work/site." + codexTail);
    EXPECT_EQ(P::makeLibrary().title(), "Render This Project’s Components?");
    EXPECT_EQ(P::makeLibrary().confirmTitle(), "Render");
    EXPECT_EQ(P::makeCodex().title(), "Share This Project’s Sources with Codex?");
    // The provider is looked up when a text is requested, so changing the setting between two
    // calls changes the wording.
    Defaults::standard().set("vantora.agentProvider", "claude");
    EXPECT_EQ(P::makeCodex().title(), "Share This Project’s Sources with Claude?");
    EXPECT_EQ(P::makeCodex().confirmTitle(), "Continue");
    EXPECT_EQ(P::makeCodex().message(root),
              "Fix with Claude uploads a snapshot of the source files in /work/site to Claude and, after your review, "
              "writes approved changes back there.\n\nApproving lets Vantora Studio run this project’s scripts and build "
              "tooling and send its sources to Claude from now on. Project scripts can execute code on your computer.");
    Defaults::standard().set("vantora.agentProvider", "Claude");
    EXPECT_EQ(P::makeDevServer("x").title(), "Run This Project’s Dev Server?");
    EXPECT_EQ(P::makeCodex().title(), "Share This Project’s Sources with Codex?") << "only exactly \"claude\" is Claude";
}

TEST_F(ProjectTrustTest, TheAsyncFormResumesWithTheAnswerAndTrustingIsLogged) {
    // Keeps the reply function past the runner's return, so the test decides when the user
    // answers.
    std::function<void(int)> pending;
    ProjectTrust::setAlertRunner([&](const AlertRequest&, std::function<void(int)> reply) { pending = reply; });
    std::optional<bool> answer;
    spawn(ProjectTrust::confirm(tmp.path(), ProjectTrust::Purpose::makeLibrary(), nullptr),
          [&](std::optional<bool> value, std::exception_ptr) { answer = value; });
    // The coroutine is suspended at the alert: it has started, since the runner stored the reply,
    // but it has no result yet.
    EXPECT_FALSE(answer);
    std::vector<std::string> logged;
    Log::setSink([&](const LogRecord& r) { logged.push_back(r.message); });
    pending(0);
    pending(0);  // a second answer is ignored
    // Removed before the vector it captures goes out of scope.
    Log::setSink(nullptr);
    EXPECT_EQ(answer, true);
    // A single record although the reply was called twice, and the path is masked in the message.
    EXPECT_EQ(logged, std::vector<std::string>{"project trusted path=<private>"});
}

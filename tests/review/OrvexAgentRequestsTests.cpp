// The three jobs the review features give the agent: the source snapshot's rules, and whole
// jobs through the real connector script with a fake agent.
#include "review/OrvexAgentRequests.hpp"
#include "agents/ConnectorTestSupport.hpp"
#include "model/AgentProvider.hpp"
#include "ReviewTestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;

namespace {

class SnapshotTest : public test::SourceFolderTest {};

std::string snapshotError(const OrvexWorkspace& workspace, bool includeJSON, std::size_t maxBytes) {
    auto snapshot = OrvexAgentRequests::sourceSnapshot(workspace, includeJSON, maxBytes);
    return snapshot ? "" : snapshot.error().errorDescription();
}

} // namespace

TEST_F(SnapshotTest, LimitsAndTheSummaryFollowTheOperation) {
    put("package.json", "{}");
    put("data/site.json", "{\"a\":1}");
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_EQ(snapshotError(*ws, false, OrvexAgentRequests::analyzeMaxBytes), "No supported source files were found in this project.");
    EXPECT_EQ(snapshotError(*ws, true, OrvexAgentRequests::fixCommentsMaxBytes), "");

    // 512,000 bytes pass an analysis; one more fails it, naming the operation's limit.
    for (int i = 0; i < 4; ++i) put("src/part" + std::to_string(i) + ".css", std::string(128'000, 'a'));
    EXPECT_EQ(snapshotError(*ws, false, OrvexAgentRequests::analyzeMaxBytes), "");
    put("src/z.css", "b");
    EXPECT_EQ(snapshotError(*ws, false, OrvexAgentRequests::analyzeMaxBytes),
              "Choose a smaller source folder. This operation supports up to 512 KB of selected code.");
    EXPECT_EQ(snapshotError(*ws, true, 100),
              "Choose a smaller source folder. This operation supports up to 0 KB of selected code.");

    OrvexSourceSnapshot snapshot;
    snapshot.records = {{"a.css", "", ""}, {"b/c.js", "", ""}};
    for (auto [bytes, kb] : {std::pair(1'500, "1"), std::pair(10, "1"), std::pair(2'999, "2")}) {
        snapshot.bytes = static_cast<std::size_t>(bytes);
        EXPECT_EQ(OrvexAgentRequests::snapshotSummary(snapshot, "Codex"),
                  std::string("Sent to Codex: 2 source file(s), ") + kb +
                      " KB. Credential-like and hidden files are excluded.\na.css\nb/c.js");
    }
}

TEST_F(SnapshotTest, AFileThatIsNotUTF8EndsTheSnapshot) {
    put("a.css", "a{}");
    put("b.css", std::string("\xff\xfe", 2));
    auto ws = workspace();
    ASSERT_TRUE(ws);
    EXPECT_EQ(snapshotError(*ws, true, OrvexAgentRequests::fixCommentsMaxBytes), "Cannot read this source as UTF-8 text.");
}

// Whole jobs against the connector script.
class AgentRequestsTest : public test::SourceFolderTest {
protected:
    test::ConnectorEnvironment environment;
    std::optional<test::EnvOverride> mode;
    std::vector<std::pair<std::string, std::string>> events;
    std::map<std::string, std::string> saved;
    std::vector<std::string> stages;
    std::optional<std::string> snapshotSummary;

    std::unique_ptr<OrvexCodexClient> connect(const std::string& agentMode) {
        mode.emplace("VANTORA_FAKE_AGENT_MODE", agentMode);
        CodexConnectorProcess::shared().stop();
        auto started = test::await(CodexConnectorProcess::shared().start());
        EXPECT_TRUE(started.value) << started.error;
        return started.value ? std::make_unique<OrvexCodexClient>(*started.value) : nullptr;
    }
    OrvexJobArtifacts artifacts() {
        return {[this](const std::string& event, const std::string& detail) { events.emplace_back(event, detail); },
                [this](const JSONValue& value, const std::string& name) { auto text = value.write();
                    saved[name] = text ? *text : std::string(); },
                [this](const std::string& summary) { snapshotSummary = summary; }};
    }
    OrvexJobProgress progress() {
        return [this](const std::string& stage) { stages.push_back(stage); };
    }
    static OrvexCapture capture(const std::string& url) {
        OrvexCapture out;
        out.id = "C";
        out.png = std::string("\x89PNG\r\n\x1a\n", 8);
        out.context = {{"url", url}, {"width", 800}, {"height", 600}, {"documentID", "1-2-3-4"}};
        return out;
    }
    void SetUp() override {
        put("src/site.css", "h1 { font-size: 16px; }\n");
        put("index.html", "<h1>Hi</h1>\n");
        put("package.json", "{\"name\":\"site\"}\n");
    }
};

TEST_F(AgentRequestsTest, AnalyzeThenVerifyEndToEnd) {
    auto client = connect("valid");
    ASSERT_TRUE(client);
    auto ws = workspace();
    auto proposal = test::await(OrvexAgentRequests::analyze(*client, capture("http://127.0.0.1:1/a"),
                                                            capture("http://127.0.0.1:1/b?token=s3cret"), ws, artifacts(), progress()),
                                std::chrono::seconds(60));
    ASSERT_TRUE(proposal.value) << proposal.error;
    EXPECT_EQ(proposal.value->path, "src/site.css");
    EXPECT_EQ(proposal.value->beforeHash, OrvexWorkspace::hash("h1 { font-size: 16px; }\n"));
    ASSERT_EQ(proposal.value->findings.size(), 1u);
    EXPECT_TRUE(saved.count("proposal.json"));
    EXPECT_EQ(snapshotSummary,
              "Sent to Codex: 2 source file(s), 1 KB. Credential-like and hidden files are excluded.\nindex.html\nsrc/site.css");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].first, "codex_started");
    EXPECT_EQ(events[1].first, "codex_completed");
    EXPECT_FALSE(stages.empty());

    auto verification = test::await(OrvexAgentRequests::verify(*client, capture("a"), capture("b"), capture("c"), *proposal.value,
                                                               artifacts(), progress()),
                                    std::chrono::seconds(60));
    ASSERT_TRUE(verification.value) << verification.error;
    ASSERT_EQ(verification.value->checks.size(), 1u);
    EXPECT_EQ(verification.value->checks[0].id, "f1");
    EXPECT_TRUE(saved.count("verification.json"));
}

TEST_F(AgentRequestsTest, AnswersThatDoNotFitAreRefusedAndNotSaved) {
    auto ws = workspace();
    {
        auto client = connect("other-hash");
        ASSERT_TRUE(client);
        auto proposal = test::await(OrvexAgentRequests::analyze(*client, capture("a"), capture("b"), ws, artifacts(), progress()),
                                    std::chrono::seconds(60));
        EXPECT_EQ(proposal.error, "Proposal does not match the selected source snapshot.");
    }
    {
        auto client = connect("missing-check");
        ASSERT_TRUE(client);
        OrvexProposal proposal;
        proposal.findings = {{"f1", "h1", "a", "b"}, {"f2", "p", "c", "d"}};
        auto verification = test::await(OrvexAgentRequests::verify(*client, capture("a"), capture("b"), capture("c"), proposal,
                                                                   artifacts(), progress()),
                                        std::chrono::seconds(60));
        EXPECT_EQ(verification.error, "Verification did not cover every finding.");
    }
    EXPECT_TRUE(saved.empty());
}

TEST_F(AgentRequestsTest, FixCommentsSendsTheCommentsPicturesAndSources) {
    auto client = connect("fenced");
    ASSERT_TRUE(client);
    auto ws = workspace();
    // No comments: nothing is read, saved or sent.
    auto none = test::await(OrvexAgentRequests::fixComments(*client, {}, {}, ws, artifacts(), progress()));
    EXPECT_EQ(none.error, "There are no open comments to fix.");
    EXPECT_TRUE(saved.empty());
    EXPECT_TRUE(events.empty());

    CodexCommentContext comment;
    comment.id = "C1";
    comment.comment = "Bigger title";
    std::vector<CodexCommentContext> comments = {comment};
    auto answer = test::await(OrvexAgentRequests::fixComments(*client, comments, {capture("x").dataURL()}, ws, artifacts(), progress()),
                              std::chrono::seconds(60));
    ASSERT_TRUE(answer.value) << answer.error;
    EXPECT_EQ(answer.value->addressedCommentIDs, std::vector<std::string>{"C1"});
    ASSERT_EQ(answer.value->files.size(), 1u);
    EXPECT_EQ(answer.value->files[0].path, "index.html");
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages.front(), "Sending 3 source file(s) to Codex…");
    auto sent = JSONValue::parse(saved["codex-snapshot-files.json"]);
    ASSERT_TRUE(sent);
    auto record = [](const std::string& path, const std::string& text) {
        return JSONValue(JSONObject{{"path", path}, {"hash", OrvexWorkspace::hash(text)}});
    };
    EXPECT_EQ(*sent, JSONValue(JSONArray{record("index.html", "<h1>Hi</h1>\n"), record("package.json", "{\"name\":\"site\"}\n"),
                                         record("src/site.css", "h1 { font-size: 16px; }\n")}));
    EXPECT_TRUE(saved.count("comment-fix-proposal.json"));
}

TEST_F(AgentRequestsTest, ARunFolderKeepsTheEventsAndTheAnswer) {
    auto client = connect("valid");
    ASSERT_TRUE(client);
    auto folder = tmp.path() / "run";
    std::filesystem::create_directories(folder);
    OrvexRunArtifacts run(folder);
    auto proposal = test::await(OrvexAgentRequests::analyze(*client, capture("a"), capture("b"), workspace(),
                                                            OrvexJobArtifacts::of(run), progress()),
                                std::chrono::seconds(60));
    ASSERT_TRUE(proposal.value) << proposal.error;
    auto log = test::readFile(folder / OrvexRunArtifacts::eventLogName);
    EXPECT_NE(log.find("codex_started"), std::string::npos);
    EXPECT_NE(log.find("codex_completed"), std::string::npos);
    auto saved = JSONValue::parse(test::readFile(folder / "proposal.json"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, proposal.value->toJSON());
}

#include "review/CodexCommentFix.hpp"
#include "ReviewTestSupport.hpp"

#include "model/AgentProvider.hpp"
#include "review/OrvexRunArtifacts.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

class CodexCommentFixTest : public test::SourceFolderTest {
protected:
    void SetUp() override {
        put("a.css", "a { color: red; }\n");
        put("b.js", "const b = 1;\n");
        put("c.html", "<p>c</p>\n");
        ws = workspace();
        auto made = OrvexRunArtifacts::make();
        ASSERT_TRUE(made);
        run.emplace(*made);
    }
    CodexFixFileProposal file(const std::string& path, std::vector<OrvexEdit> edits) const {
        return {path, OrvexWorkspace::hash(contents(path)), std::move(edits)};
    }
    CodexCommentFixProposal threeFiles() const {
        return {"Fix the three comments.",
                {"c1", "c2"},
                {file("a.css", {{"red", "blue"}}), file("b.js", {{"= 1", "= 2"}}), file("c.html", {{"<p>c", "<p>C"}})}};
    }
    std::set<std::string> allowed{"c1", "c2", "c3"};
    std::shared_ptr<OrvexWorkspace> ws;
    std::optional<OrvexRunArtifacts> run;
    CodexCommentFixService service;
};

} // namespace

TEST_F(CodexCommentFixTest, IncompleteOrOversizedProposalsAreRefusedNamingTheAgent) {
    const std::string refused = "Codex returned an incomplete or oversized comment fix.";
    auto notSent = threeFiles();
    notSent.addressedCommentIDs = {"c9"};
    auto twice = threeFiles();
    twice.addressedCommentIDs = {"c1", "c1"};
    auto blank = threeFiles();
    blank.summary = " \n\t";
    auto nine = threeFiles();
    for (int i = 0; i < 6; ++i) nine.files.push_back(file("a.css", {{"red", "x"}}));
    auto samePath = threeFiles();
    samePath.files.push_back(samePath.files.front());
    for (const auto* proposal : {&notSent, &twice, &blank, &nine, &samePath}) {
        EXPECT_EQ(test::failureText(service.prepare(*proposal, allowed, *ws)), refused);
    }
    AgentProvider::setCurrent(AgentProvider::claude);
    EXPECT_EQ(test::failureText(service.prepare(blank, allowed, *ws)), "Claude returned an incomplete or oversized comment fix.");
}

TEST_F(CodexCommentFixTest, EditCountsPerFileAndInAll) {
    std::string text;
    std::vector<OrvexEdit> eight;
    for (int i = 0; i < 8; ++i) {
        text += "k" + std::to_string(i) + ";";
        eight.push_back({"k" + std::to_string(i) + ";", "v" + std::to_string(i) + ";"});
    }
    CodexCommentFixProposal proposal{"Many.", {"c1"}, {}};
    for (int f = 0; f < 4; ++f) {
        put("f" + std::to_string(f) + ".css", text);
        proposal.files.push_back(file("f" + std::to_string(f) + ".css", eight));
    }
    EXPECT_TRUE(service.prepare(proposal, allowed, *ws)) << "32 edits in all are accepted";
    proposal.files.push_back(file("a.css", {{"red", "blue"}}));
    EXPECT_EQ(test::failureText(service.prepare(proposal, allowed, *ws)),
              "Codex proposed too many changes for one reviewed operation.");
    auto nineEdits = eight;
    nineEdits.push_back({"x", "y"});
    CodexCommentFixProposal single{"One.", {"c1"}, {file("f0.css", nineEdits)}};
    EXPECT_EQ(test::failureText(service.prepare(single, allowed, *ws)),
              "Source changed or a proposed file is incomplete. Run Fix with Codex again.");
}

TEST_F(CodexCommentFixTest, EditsMustMatchOneExactFragmentInOrder) {
    const std::string refused = "Every proposed edit must match one exact source fragment.";
    put("d.css", "x x y");
    for (const auto& edits : std::vector<std::vector<OrvexEdit>>{{{"x", "z"}}, {{"", "z"}}, {{"y", "y"}},
                                                                {{"y", "w"}, {"y", "v"}}}) {
        CodexCommentFixProposal proposal{"S", {"c1"}, {file("d.css", edits)}};
        EXPECT_EQ(test::failureText(service.prepare(proposal, allowed, *ws)), refused) << edits[0].oldText;
    }
    CodexCommentFixProposal chained{"S", {"c1"}, {file("d.css", {{"y", "q"}, {"x q", "done"}})}};
    auto patch = service.prepare(chained, allowed, *ws);
    ASSERT_TRUE(patch) << test::failureText(patch);
    EXPECT_EQ(patch->entries[0].after, "x done");
}

TEST_F(CodexCommentFixTest, ReviewTextAndConfigurationFilesAskAgain) {
    put("package.json", "{\"name\": \"a\"}");
    CodexCommentFixProposal proposal{"Bump.", {"c1", "c2"},
                                     {file("a.css", {{"red", "blue"}}), file("package.json", {{"\"a\"", "\"b\""}})}};
    auto patch = service.prepare(proposal, allowed, *ws);
    ASSERT_TRUE(patch) << test::failureText(patch);
    EXPECT_EQ(patch->reviewText(),
              "Bump.\n\nComments: c1, c2\n\n"
              "\u26A0\uFE0E Build or dependency configuration: package.json\n"
              "These files can run code when the project installs or builds. Apply asks again before writing them.\n\n"
              "File: a.css\n\n--- Before\nred\n+++ After\nblue\n\n"
              "\u26A0\uFE0E File: package.json\n\n--- Before\n\"a\"\n+++ After\n\"b\"");
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, false, *ws, *run)),
              "This fix changes build or dependency configuration and needs a separate confirmation. No files were written.");
    EXPECT_EQ(contents("package.json"), "{\"name\": \"a\"}");
    ASSERT_TRUE(service.apply(*patch, patch->id, true, *ws, *run));
    EXPECT_EQ(contents("package.json"), "{\"name\": \"b\"}");
}

TEST_F(CodexCommentFixTest, ApplyWritesEveryFileWithEvidenceAndUndoRestoresThem) {
    auto patch = service.prepare(threeFiles(), allowed, *ws);
    ASSERT_TRUE(patch) << test::failureText(patch);
    EXPECT_EQ(test::failureText(service.apply(*patch, "OTHER", false, *ws, *run)),
              "This comment fix was already applied or was not the reviewed proposal.");
    ASSERT_TRUE(service.apply(*patch, patch->id, false, *ws, *run));
    EXPECT_EQ(contents("a.css"), "a { color: blue; }\n");
    EXPECT_EQ(contents("b.js"), "const b = 2;\n");
    EXPECT_EQ(contents("c.html"), "<p>C</p>\n");
    EXPECT_EQ(test::readFile(run->url() / "comment-fix-1-before.txt"), "const b = 1;\n");
    EXPECT_EQ(test::readFile(run->url() / "comment-fix-2-after.txt"), "<p>C</p>\n");
    auto approval = JSONValue::parse(test::readFile(run->url() / "comment-fix-approval.json"));
    ASSERT_TRUE(approval);
    EXPECT_EQ(*approval->find("patchID")->asString(), patch->id);
    EXPECT_EQ(approval->find("configFilesConfirmed")->asBool(), false);
    ASSERT_EQ(approval->find("files")->asArray()->size(), 3u);
    EXPECT_EQ(*(*approval->find("files")->asArray())[1].find("beforeHash")->asString(), patch->entries[1].beforeHash);
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, false, *ws, *run)),
              "This comment fix was already applied or was not the reviewed proposal.");

    put("b.js", "const b = 2; // mine\n");
    EXPECT_EQ(test::failureText(service.undo(*ws)), "A file changed after Apply. Undo will not overwrite your edits.");
    EXPECT_EQ(contents("a.css"), "a { color: blue; }\n") << "nothing is written when a check fails";
    put("b.js", "const b = 2;\n");
    ASSERT_TRUE(service.undo(*ws));
    EXPECT_EQ(contents("a.css"), "a { color: red; }\n");
    EXPECT_EQ(contents("c.html"), "<p>c</p>\n");
    EXPECT_EQ(test::failureText(service.undo(*ws)), "No applied Codex fix to undo.");
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, false, *ws, *run)),
              "This comment fix was already applied or was not the reviewed proposal.");
}

TEST_F(CodexCommentFixTest, ASourceChangedBetweenSnapshotPrepareAndApply) {
    auto proposal = threeFiles();
    put("b.js", "const b = 1; // edited\n");
    EXPECT_EQ(test::failureText(service.prepare(proposal, allowed, *ws)),
              "Source changed or a proposed file is incomplete. Run Fix with Codex again.");
    put("b.js", "const b = 1;\n");
    auto patch = service.prepare(proposal, allowed, *ws);
    ASSERT_TRUE(patch);
    put("c.html", "<p>c</p> edited\n");
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, false, *ws, *run)),
              "Source changed since review. No files were written.");
    EXPECT_EQ(contents("a.css"), "a { color: red; }\n");
    EXPECT_FALSE(fs::exists(run->url() / "comment-fix-approval.json"));
}

TEST_F(CodexCommentFixTest, AFailedThirdWriteRestoresTheFirstTwo) {
    auto patch = service.prepare(threeFiles(), allowed, *ws);
    ASSERT_TRUE(patch);
    OrvexWorkspace::setWriteFaultForTesting([](const std::string& path) { return path == "c.html" ? EIO : 0; });
    auto applied = service.apply(*patch, patch->id, false, *ws, *run);
    OrvexWorkspace::setWriteFaultForTesting(nullptr);
    EXPECT_EQ(test::failureText(applied), "A file could not be written. Already-written files were restored.");
    EXPECT_EQ(contents("a.css"), "a { color: red; }\n");
    EXPECT_EQ(contents("b.js"), "const b = 1;\n");
    EXPECT_EQ(contents("c.html"), "<p>c</p>\n");
    EXPECT_TRUE(fs::exists(run->url() / "comment-fix-approval.json"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(fs::exists(run->url() / ("comment-fix-" + std::to_string(i) + "-before.txt"))) << i;
        EXPECT_TRUE(fs::exists(run->url() / ("comment-fix-" + std::to_string(i) + "-after.txt"))) << i;
    }
    EXPECT_FALSE(service.applied());
    ASSERT_TRUE(service.apply(*patch, patch->id, false, *ws, *run)) << "a failed apply may be approved again";
    EXPECT_EQ(contents("c.html"), "<p>C</p>\n");
}

TEST_F(CodexCommentFixTest, AFileThatCannotBeRestoredIsNamedAndUndoRestoresItLater) {
    auto patch = service.prepare(threeFiles(), allowed, *ws);
    ASSERT_TRUE(patch);
    int failures = 0;
    // The third file cannot be renamed into place, and the first cannot be put back.
    OrvexWorkspace::setWriteFaultForTesting([&](const std::string& path) {
        if (path == "rename c.html") return EIO;
        if (path == "a.css" && contents("a.css") == "a { color: blue; }\n" && failures++ == 0) return EIO;
        return 0;
    });
    auto applied = service.apply(*patch, patch->id, false, *ws, *run);
    OrvexWorkspace::setWriteFaultForTesting(nullptr);
    EXPECT_EQ(test::failureText(applied),
              "A file could not be written. These files could not be restored and still hold the fix: a.css. Undo restores them.");
    EXPECT_EQ(contents("a.css"), "a { color: blue; }\n");
    EXPECT_EQ(contents("b.js"), "const b = 1;\n");
    ASSERT_TRUE(service.applied());
    EXPECT_EQ(service.changedEntries(), (std::vector<bool>{true, false, false}));
    ASSERT_TRUE(service.undo(*ws)) << "only the file that still holds the fix is checked and restored";
    EXPECT_EQ(contents("a.css"), "a { color: red; }\n");
    EXPECT_FALSE(service.applied());
}

TEST_F(CodexCommentFixTest, AnUndoCutShortIsFinishedByTheNextUndo) {
    auto patch = service.prepare(threeFiles(), allowed, *ws);
    ASSERT_TRUE(patch);
    ASSERT_TRUE(service.apply(*patch, patch->id, false, *ws, *run));
    // A failed write leaves every file as it was; a failed rename keeps the files before it restored.
    OrvexWorkspace::setWriteFaultForTesting([](const std::string& path) { return path == "b.js" ? EIO : 0; });
    ASSERT_FALSE(service.undo(*ws));
    EXPECT_EQ(contents("a.css"), "a { color: blue; }\n");
    EXPECT_EQ(service.changedEntries(), (std::vector<bool>{true, true, true}));
    OrvexWorkspace::setWriteFaultForTesting([](const std::string& path) { return path == "rename b.js" ? EIO : 0; });
    auto undone = service.undo(*ws);
    OrvexWorkspace::setWriteFaultForTesting(nullptr);
    ASSERT_FALSE(undone);
    EXPECT_EQ(undone.error().systemCode(), EIO);
    EXPECT_EQ(contents("a.css"), "a { color: red; }\n");
    EXPECT_EQ(contents("b.js"), "const b = 2;\n");
    EXPECT_TRUE(service.applied());
    ASSERT_TRUE(service.undo(*ws)) << test::failureText(service.undo(*ws));
    EXPECT_EQ(contents("b.js"), "const b = 1;\n");
    EXPECT_EQ(contents("c.html"), "<p>c</p>\n");
}

TEST_F(CodexCommentFixTest, ProposalsDecodeFromTheAgentsJSON) {
    auto decoded = OrvexDecoding::parse<CodexCommentFixProposal>(
        R"({"summary":"S","addressedCommentIDs":["c1"],"extra":1,
            "files":[{"path":"a.css","beforeHash":"h","edits":[{"oldText":"a","newText":"b"}]}]})",
        CodexCommentFixProposal::fromJSON);
    ASSERT_TRUE(decoded) << test::failureText(decoded);
    EXPECT_EQ(decoded->files[0].edits[0].newText, "b");
    auto again = CodexCommentFixProposal::fromJSON(decoded->toJSON());
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *decoded);
    EXPECT_FALSE(CodexCommentFixProposal::fromJSON(*JSONValue::parse(R"({"summary":"S","addressedCommentIDs":[1],"files":[]})")));
}

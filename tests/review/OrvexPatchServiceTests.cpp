/*
 * Follows a patch from proposal to undo in a temporary source folder. Prepare checks a proposal
 * against the workspace and builds the changed bytes without writing; apply takes that patch
 * together with its id, stores evidence in the run folder and then replaces the source; undo puts
 * the old bytes back. Digests tie the steps together, so a file that changed in between stops the
 * next step. The service remembers which patch is prepared and whether it is applied, so the order
 * of calls within a test matters.
 */
#include "review/OrvexPatchService.hpp"
#include "ReviewTestSupport.hpp"

#include "model/AgentProvider.hpp"
#include "review/OrvexRunArtifacts.hpp"

#include <gtest/gtest.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Holds one style sheet both in the folder and in css, a workspace over that folder, and a run
// folder for the evidence.
class OrvexPatchServiceTest : public test::SourceFolderTest {
protected:
    void SetUp() override {
        put("styles.css", css);
        ws = workspace();
        auto made = OrvexRunArtifacts::make();
        // Guards the dereference in the next line; the run is optional because it exists only once
        // its folder could be made.
        ASSERT_TRUE(made);
        run.emplace(*made);
    }
    // The digest comes from the member css and not from the named file. A test that changes css
    // gets a matching digest, while one that names another file has to set beforeHash itself.
    OrvexProposal proposal(std::vector<OrvexEdit> edits, std::string path = "styles.css") const {
        return OrvexProposal{"Spacing.", {{"f1", ".card", "gap 8px", "gap 24px"}}, std::move(path),
                             OrvexWorkspace::hash(css), std::move(edits)};
    }
    std::string css = ".card {\n  gap: 8px;\n}\n";
    std::shared_ptr<OrvexWorkspace> ws;
    std::optional<OrvexRunArtifacts> run;
    OrvexPatchService service;
};

} // namespace

TEST_F(OrvexPatchServiceTest, PrepareBuildsTheReviewTextAndTheChangedBytes) {
    auto patch = service.prepare(proposal({{"gap: 8px;", "gap: 24px;"}}), *ws);
    ASSERT_TRUE(patch) << test::failureText(patch);
    // The review text shows the fragments of the edit, not the whole file, so what is reviewed is
    // the exact text to be swapped.
    EXPECT_EQ(patch->reviewText, "File: styles.css\n\n--- Before\ngap: 8px;\n+++ After\ngap: 24px;\n\n");
    EXPECT_EQ(patch->after, ".card {\n  gap: 24px;\n}\n");
    EXPECT_EQ(patch->before, css);
    EXPECT_EQ(patch->beforeHash, OrvexWorkspace::hash(css));
    EXPECT_EQ(patch->afterHash, OrvexWorkspace::hash(patch->after));
    EXPECT_EQ(patch->id.size(), 36u);
    // Edits apply in order: the second matches text only the first produced.
    auto chained = service.prepare(proposal({{"gap: 8px;", "gap: 12px;"}, {"gap: 12px;", "gap: 16px;"}}), *ws);
    ASSERT_TRUE(chained) << test::failureText(chained);
    EXPECT_EQ(chained->after, ".card {\n  gap: 16px;\n}\n");
    EXPECT_EQ(contents("styles.css"), css) << "preparing writes nothing";
}

TEST_F(OrvexPatchServiceTest, PrepareRefusals) {
    put("index.html", "<p>");
    put("twice.css", "a{gap: 8px;} b{gap: 8px;}");
    auto html = proposal({{"<p>", "<div>"}}, "index.html");
    // The digest is wrong as well, yet the answer is about the file type: the path is checked
    // before the digest.
    html.beforeHash = "not the digest";
    EXPECT_EQ(test::failureText(service.prepare(html, *ws)), "This preview only applies changes to one CSS file.");
    auto stale = proposal({{"gap: 8px;", "gap: 24px;"}});
    stale.beforeHash = OrvexWorkspace::hash("other");
    EXPECT_EQ(test::failureText(service.prepare(stale, *ws)), "Source changed. Analyze again before applying.");

    const std::string oversized = "Codex returned an incomplete or oversized proposal.";
    EXPECT_EQ(test::failureText(service.prepare(proposal({}), *ws)), oversized);
    // Nine copies of one edit would also fail to match, because the first uses up the text. The
    // sentence shows that the number of edits is checked before they are tried.
    EXPECT_EQ(test::failureText(service.prepare(proposal(std::vector<OrvexEdit>(9, {"gap: 8px;", "x"})), *ws)), oversized);
    auto repeated = proposal({{"gap: 8px;", "gap: 24px;"}});
    // Two findings with the same id are refused.
    repeated.findings.push_back(repeated.findings.front());
    EXPECT_EQ(test::failureText(service.prepare(repeated, *ws)), oversized);
    auto noFindings = proposal({{"gap: 8px;", "gap: 24px;"}});
    noFindings.findings.clear();
    // The sentence names the current provider, so the same refusal now begins with Claude.
    AgentProvider::setCurrent(AgentProvider::claude);
    EXPECT_EQ(test::failureText(service.prepare(noFindings, *ws)), "Claude returned an incomplete or oversized proposal.");

    const std::string fragment = "An edit must match exactly one existing source fragment.";
    // Three edits without one clear effect: nothing to look for, no change, and text that is not
    // in the file.
    for (const auto& edit : std::vector<OrvexEdit>{{"", "x"}, {"gap: 8px;", "gap: 8px;"}, {"absent", "x"}}) {
        EXPECT_EQ(test::failureText(service.prepare(proposal({edit}), *ws)), fragment) << edit.oldText;
    }
    auto twice = proposal({{"gap: 8px;", "gap: 9px;"}}, "twice.css");
    // The digest must fit this file, or the proposal would be refused as stale before the two
    // matches are noticed.
    twice.beforeHash = OrvexWorkspace::hash("a{gap: 8px;} b{gap: 8px;}");
    EXPECT_EQ(test::failureText(service.prepare(twice, *ws)), fragment);
}

TEST_F(OrvexPatchServiceTest, APatchThatGrowsPastTheLimitIsRefused) {
    // The file has 131,005 bytes, and replacing the 5 bytes of the comment with 100 makes 131,100.
    // The size of the result is what counts, so a small edit can be refused. Changing css keeps
    // the proposal's digest in step.
    css = std::string(131'000, 'a') + "/*x*/";
    put("styles.css", css);
    EXPECT_EQ(test::failureText(service.prepare(proposal({{"/*x*/", std::string(100, 'b')}}), *ws)),
              "Patch exceeds the file size limit.");
}

TEST_F(OrvexPatchServiceTest, ApplyWritesEvidenceThenTheSourceAndUndoPutsItBack) {
    ::chmod((site / "styles.css").c_str(), 0644);
    auto patch = service.prepare(proposal({{"gap: 8px;", "gap: 24px;"}}), *ws);
    ASSERT_TRUE(patch);
    // A wrong id is refused without using up the patch: the right id succeeds straight afterwards.
    EXPECT_EQ(test::failureText(service.apply(*patch, "OTHER", *ws, *run)),
              "This patch has already been applied or is not the reviewed patch.");
    auto applied = service.apply(*patch, patch->id, *ws, *run);
    ASSERT_TRUE(applied) << test::failureText(applied);
    EXPECT_EQ(contents("styles.css"), patch->after);
    EXPECT_EQ(test::readFile(run->url() / "before.css"), css);
    EXPECT_EQ(test::readFile(run->url() / "after.css"), patch->after);
    auto approval = JSONValue::parse(test::readFile(run->url() / "approval.json"));
    ASSERT_TRUE(approval);
    EXPECT_EQ(*approval->find("patchID")->asString(), patch->id);
    EXPECT_EQ(*approval->find("path")->asString(), "styles.css");
    EXPECT_EQ(*approval->find("afterHash")->asString(), patch->afterHash);
    // Twenty characters is the length of a time written as YYYY-MM-DDThh:mm:ssZ.
    EXPECT_EQ(approval->find("approvedAt")->asString()->size(), 20u);
    struct stat info {};
    ::stat((site / "styles.css").c_str(), &info);
    // The mode was set by hand at the start, so the result does not depend on the umask the tests
    // run under.
    EXPECT_EQ(info.st_mode & 0777, 0644u) << "the file keeps its mode";

    ASSERT_TRUE(service.undo(*ws));
    EXPECT_EQ(contents("styles.css"), css);
    EXPECT_FALSE(service.applied());
    EXPECT_EQ(test::failureText(service.undo(*ws)), "No applied fix to undo.");
    // Undo does not make the patch available again; the change has to be prepared anew.
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, *ws, *run)),
              "This patch has already been applied or is not the reviewed patch.");
}

TEST_F(OrvexPatchServiceTest, EditsOfTheUserAreNeverOverwritten) {
    auto patch = service.prepare(proposal({{"gap: 8px;", "gap: 24px;"}}), *ws);
    ASSERT_TRUE(patch);
    put("styles.css", css + "/* mine */");
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, *ws, *run)),
              "Source changed since review. No files were written.");
    // The source is compared before any evidence is written, so a refused apply leaves no approval
    // behind.
    EXPECT_FALSE(fs::exists(run->url() / "before.css"));
    EXPECT_FALSE(fs::exists(run->url() / "approval.json"));

    put("styles.css", css);
    // With the reviewed bytes back in place the same patch still applies, so the refusal did not
    // discard it.
    ASSERT_TRUE(service.apply(*patch, patch->id, *ws, *run));
    put("styles.css", patch->after + "/* mine */");
    EXPECT_EQ(test::failureText(service.undo(*ws)), "The file changed after Apply. Undo will not overwrite your edits.");
    EXPECT_EQ(contents("styles.css"), patch->after + "/* mine */");
    // A refused undo leaves the patch marked as applied.
    EXPECT_TRUE(service.applied());
}

TEST_F(OrvexPatchServiceTest, AnEditJustBeforeTheSourceWriteCancelsTheApply) {
    auto patch = service.prepare(proposal({{"gap: 8px;", "gap: 24px;"}}), *ws);
    ASSERT_TRUE(patch);
    // The hook runs inside the source write, after its own digest check: an editor saving at
    // that moment is caught by the second check right before the rename.
    OrvexWorkspace::setWriteFaultForTesting([&](const std::string&) {
        // Stands in for an editor that saves during the write. Returning 0 reports no error of its
        // own, so the cancellation comes from the digest check.
        test::writeFile(site / "styles.css", css + "/* saved meanwhile */");
        return 0;
    });
    EXPECT_EQ(test::failureText(service.apply(*patch, patch->id, *ws, *run)), "Source changed. Apply cancelled.");
    // The hook is set on the class and refers to this test's members, so it must be cleared before
    // the test ends, or a later write would call into a fixture that is gone.
    OrvexWorkspace::setWriteFaultForTesting(nullptr);
    EXPECT_EQ(contents("styles.css"), css + "/* saved meanwhile */");
    // Evidence is written before the source, so an approval file alone does not prove that the
    // source was changed.
    EXPECT_TRUE(fs::exists(run->url() / "approval.json")) << "the evidence stays";
    EXPECT_FALSE(service.applied());
}

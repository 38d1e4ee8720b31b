/*
 * Checks what a review run leaves on disk: a log that grows by one JSON object per event, and
 * evidence files that are replaced whole. Each test makes a run folder, writes through it and
 * reads the files back, looking at exact text, permissions and links. Names that lead out of the
 * folder and a folder that cannot be made must be refused.
 */
#include "review/OrvexRunArtifacts.hpp"
#include "ReviewTestSupport.hpp"

#include "agents/EvidenceStore.hpp"
#include "review/OrvexRecords.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sys/stat.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

class OrvexRunArtifactsTest : public test::SourceFolderTest {};

// Splits at line feeds and checks that nothing follows the last one. For "a\nb" it returns "a"
// with start at 2 while the size is 3, so an unfinished line is reported.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    EXPECT_EQ(start, text.size()) << "every line ends with a line feed";
    return out;
}

// lstat describes a link itself and not its target, so a link in place of the file would not pass
// with the target's mode.
mode_t modeOf(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info.st_mode & 0777;
}

} // namespace

TEST_F(OrvexRunArtifactsTest, EventsAreOneSortedCompactObjectPerLine) {
    auto run = OrvexRunArtifacts::make();
    ASSERT_TRUE(run) << test::failureText(run);
    EXPECT_EQ(run->url().parent_path(), EvidenceStore::runsDirectory());
    run->event("capture_started");
    run->event("stopped", "Cancelled.\nsecond line src/a.css");
    const auto log = lines(test::readFile(run->url() / "events.jsonl"));
    ASSERT_EQ(log.size(), 2u);
    // The keys are sorted, and an event without detail still has the key with an empty string, so
    // the lines share one shape.
    const std::regex first(R"(\{"detail":"","event":"capture_started","time":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ"\})");
    EXPECT_TRUE(std::regex_match(log[0], first)) << log[0];
    // The line feed inside the detail is written as the two characters \n, which keeps the object
    // on one line. The slash is escaped as well.
    EXPECT_NE(log[1].find(R"("detail":"Cancelled.\nsecond line src\/a.css","event":"stopped")"), std::string::npos) << log[1];
    EXPECT_EQ(modeOf(run->url() / "events.jsonl"), 0600u);

    fs::remove(run->url() / "events.jsonl");
    run->event("verified");
    EXPECT_EQ(lines(test::readFile(run->url() / "events.jsonl")).size(), 1u) << "the log is made again";
}

TEST_F(OrvexRunArtifactsTest, TheLogIsNeverWrittenThroughALink) {
    auto run = OrvexRunArtifacts::make();
    ASSERT_TRUE(run);
    test::writeFile(tmp.path() / "victim", "keep");
    fs::create_symlink(tmp.path() / "victim", run->url() / "events.jsonl");
    // The event has nowhere to go and is dropped without an error; what counts is that the link's
    // target stays untouched.
    run->event("capture_started");
    EXPECT_EQ(test::readFile(tmp.path() / "victim"), "keep");
}

TEST_F(OrvexRunArtifactsTest, EvidenceIsPrettySortedPrivateAndReplacedWhole) {
    auto run = OrvexRunArtifacts::make();
    ASSERT_TRUE(run);
    OrvexProposal proposal{"first", {}, "src/a.css", "h", {}};
    ASSERT_TRUE(run->save(proposal.toJSON(), "proposal.json"));
    proposal.summary = "second";
    ASSERT_TRUE(run->save(proposal.toJSON(), "proposal.json"));
    const auto text = test::readFile(run->url() / "proposal.json");
    EXPECT_NE(text.find("\"summary\" : \"second\""), std::string::npos) << text;
    // No trace of the first save may remain, so the file is replaced and not appended to.
    EXPECT_EQ(text.find("first"), std::string::npos);
    EXPECT_NE(text.find("\"path\" : \"src\\/a.css\""), std::string::npos) << text;
    EXPECT_EQ(modeOf(run->url() / "proposal.json"), 0600u);
    ASSERT_TRUE(run->saveCapture("before", "PNG", JSONValue::object({{"url", "https://example.com/"}, {"a", 1}})));
    EXPECT_EQ(test::readFile(run->url() / "before.png"), "PNG");
    // The capture's data is written compact, unlike the pretty form used for the proposal, but
    // also with sorted keys.
    EXPECT_EQ(test::readFile(run->url() / "before.json"), R"({"a":1,"url":"https:\/\/example.com\/"})");
    // The name must stay inside the run folder. Followed literally it would land one level up, in
    // the folder that holds the runs, which is where the next line looks.
    EXPECT_FALSE(run->saveBytes("x", "../escape.txt"));
    EXPECT_FALSE(fs::exists(EvidenceStore::runsDirectory() / "escape.txt"));
}

TEST_F(OrvexRunArtifactsTest, AFolderThatCannotBeMadeIsAnError) {
    // A plain file takes the place of a parent folder, so creating the run folder below it has to
    // fail.
    test::writeFile(tmp.path() / "support", "a file where the support folder should be");
    auto run = OrvexRunArtifacts::make();
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().isSystemError());
}

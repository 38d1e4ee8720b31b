// The review workflows as plain sessions, against a scripted agent: what each outcome of the
// agent's job leaves in the session, the run folder and the connector.
#include "agents/AgentJobReport.hpp"
#include "review/CodexCommentFixSession.hpp"
#include "review/OrvexCompareSession.hpp"
#include "model/VantoraDocument.hpp"
#include "ReviewTestSupport.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>

using namespace vantora;

namespace {

// The agent's jobs as a script: each look answers the next report (the last one repeats).
class ScriptedJobs final : public AgentJobs {
public:
    // Left empty, the job stays "running" for good. With two reports, looks 0, 1 and 2 answer the
    // first, second and second.
    std::vector<AgentJobReport> reports;
    std::vector<std::string> requests;   // the request texts, as sent
    std::vector<std::string> cancelled;  // ids
    // Counts polls, and tests wait for the first one to know that the job has started and is being
    // followed.
    std::size_t looks = 0;

    // Takes the request from its text or, if a file is given, from that file, so tests can inspect
    // either form the same way. A token that is already cancelled throws before anything is
    // recorded.
    Task<std::string> start(AgentJobRequest request, CancellationToken token) override {
        token.checkCancellation();
        std::string text = request.text ? *request.text : std::string();
        if (request.file) {
            text.resize(request.file->size);
            // Reads from offset 0 without moving the descriptor's own position. A short read
            // leaves an empty request, which then fails to parse in the test.
            if (::pread(request.file->fd, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size())) text.clear();
        }
        requests.push_back(std::move(text));
        co_return "0F8FAD5B-D9CB-469F-A165-70867728950E";
    }
    Task<AgentJobReport> poll(std::string, CancellationToken token) override {
        token.checkCancellation();
        AgentJobReport report = reports.empty() ? AgentJobReport{"running"} : reports[std::min(looks, reports.size() - 1)];
        ++looks;
        co_return report;
    }
    // Only notes the id; the script goes on answering as before, so ending the wait is up to the
    // session.
    void cancel(const std::string& id) override { cancelled.push_back(id); }
};

// Pages that are never loaded: the comment fix's proposal needs none.
class NoPages final : public OrvexPages {
public:
    bool isLoaded(const std::string&) const override { return false; }
    // This and the other throwing members are not coroutines, so the exception leaves the call
    // itself, before there is a task to await.
    Task<void> waitForViewport(const std::string&, CancellationToken) override { throw OrvexFailure("Implementation frame was closed."); }
    Task<OrvexCapture> capture(const std::string&, CancellationToken) override { throw OrvexFailure("Implementation frame was closed."); }
    Task<OrvexCapture> snapshot(const std::string&, CancellationToken) override { throw OrvexFailure("Implementation frame was closed."); }
    Task<void> reload(const std::string&, CancellationToken) override { throw OrvexFailure("Implementation frame was closed."); }
    Task<std::optional<std::string>> evaluate(const std::string&, std::string) override {
        throw OrvexFailure("Implementation frame was closed.");
    }
    void reloadProject() override { ++projectReloads; }
    int projectReloads = 0;
};

// Builds a finished report: the third field, the error text, stays empty, and the agent's answer
// goes in the last.
AgentJobReport complete(JSONValue result) { return {"complete", std::string("Done"), std::nullopt, std::move(result)}; }

// Gives each test a document with one frame and one comment, a stylesheet on disk, and lists of
// what the session told its observer. Sessions get the observer and pages from here, so they must
// not outlive the fixture.
class ReviewSessionTest : public test::SourceFolderTest {
protected:
    std::shared_ptr<VantoraDocument> doc = std::make_shared<VantoraDocument>();
    NoPages pages;
    std::vector<std::string> statuses;
    std::vector<std::pair<std::string, bool>> reports;
    std::string shownText;

    void SetUp() override {
        // goodProposal() takes its digest from this same text, so both must change together, down
        // to the line end.
        put("src/site.css", "h1 { font-size: 16px; }\n");
        FrameModel frame;
        frame.id = "F1";
        frame.label = "Home";
        frame.url = "http://127.0.0.1:1/";
        ASSERT_TRUE(doc->workspace().createFrame(frame));
        AnnotationModel comment;
        comment.id = "C1";
        comment.frameId = "F1";
        comment.comment = "Make the title bigger";
        comment.num = doc->workspace().allocateAnnotationNum();
        ASSERT_TRUE(doc->workspace().createAnnotation(comment));
    }
    // The callbacks capture the fixture. Statuses and reports pile up in order, while the text
    // keeps just the latest value, as a view would show it.
    OrvexSessionObserver observer() {
        OrvexSessionObserver out;
        out.status = [this](const std::string& text) { statuses.push_back(text); };
        out.text = [this](const std::string& text) { shownText = text; };
        out.report = [this](const std::string& text, bool error) { reports.emplace_back(text, error); };
        return out;
    }
    std::vector<AnnotationModel> openComments() const { return doc->workspace().annotations(); }
    // A proposal that makes the title bigger in the source as it is.
    JSONValue goodProposal() const {
        // The digest comes from the literal text and not from the disk, so the proposal fits only
        // an untouched stylesheet. Its single edit turns 16px into 24px.
        return JSONValue::object(
            {{"summary", "Bigger title"},
             {"addressedCommentIDs", JSONValue::array({"C1"})},
             {"files", JSONValue::array({JSONValue::object(
                           {{"path", "src/site.css"},
                            {"beforeHash", OrvexWorkspace::hash("h1 { font-size: 16px; }\n")},
                            {"edits", JSONValue::array({JSONValue::object({{"oldText", "16px"}, {"newText", "24px"}})})}})})}});
    }

    // Separates the ways a step can end: cancelled sets its flag and leaves the error empty, a
    // failure fills the error, and success leaves both unset.
    struct Outcome {
        bool done = false;
        bool cancelled = false;
        std::string error;
    };
    // Runs `step` to its end; `drive` is called while it runs (to cancel or move time).
    std::shared_ptr<Outcome> start(Task<Result<void, OrvexError>> step) {
        // Shared with the completion callback, so it stays valid even if a failed assertion makes
        // the test return while the step is still running.
        auto outcome = std::make_shared<Outcome>();
        spawn(std::move(step), [outcome](std::optional<Result<void, OrvexError>> result, std::exception_ptr failure) {
            if (failure) {
                try {
                    // Rethrowing is how the stored exception's type is found out, which tells a
                    // cancellation from other failures.
                    std::rethrow_exception(failure);
                } catch (const CancelledError&) {
                    outcome->cancelled = true;
                } catch (const std::exception& error) {
                    // The prefix keeps an unexpected exception from matching an error that a case
                    // expects as a returned result.
                    outcome->error = std::string("thrown: ") + error.what();
                }
            } else if (result && !*result) {
                // Reached when the step returned normally but its result holds an error, the
                // ordinary way for a session to refuse.
                outcome->error = result->error().errorDescription();
            }
            outcome->done = true;
        });
        return outcome;
    }
};

} // namespace

TEST_F(ReviewSessionTest, EachOutcomeOfTheAgentsJobLeavesTheCommentFixInItsState) {
    const std::string wrongFormat = "The data couldn\u2019t be read because it isn\u2019t in the correct format.";
    // Says what the test does once the job is being followed: let the script end it, cancel the
    // token, or move time until the limit.
    enum class Drive { none, cancel, clock };
    struct Case {
        const char* name;
        std::vector<AgentJobReport> reports;
        Drive drive;
        std::string error;       // the step's error ("" = none)
        bool cancelled;
        bool patch;              // a patch waits for review
        bool jobCancelled;       // the job was cancelled on the agent's side
    };
    // The last column differs between bad answers: an object with wrong fields ends without
    // cancelling the job, while a failed report or an answer that is no object also cancels it on
    // the agent's side.
    const std::vector<Case> cases = {
        {"success", {{"running", std::string("Reading"), {}, {}}, complete(goodProposal())}, Drive::none, "", false, true, false},
        {"agent error", {{"failed", {}, std::string("Codex stopped with an error: quota"), {}}}, Drive::none,
         "Codex stopped with an error: quota", false, false, true},
        {"malformed answer", {complete(JSONValue::object({{"summary", 3}}))}, Drive::none, wrongFormat, false, false, false},
        {"answer that is not an object", {complete(JSONValue("text"))}, Drive::none, "Codex returned no result.", false, false, true},
        {"cancel", {{"running", {}, {}, {}}}, Drive::cancel, "", true, false, true},
        {"timeout", {{"running", {}, {}, {}}}, Drive::clock, "Codex reached the five-minute limit.", false, false, true},
    };
    // Each round has its own session, script and token, but the document, source file and observer
    // lists are shared. This works because proposing changes neither the comment nor the source.
    for (const auto& item : cases) {
        SCOPED_TRACE(item.name);
        VirtualClock clock;
        std::optional<ScopedClock> scoped;
        // Only the timeout case runs on the virtual clock. It is installed before the step starts,
        // so that the session's time limit is measured on it from the beginning.
        if (item.drive == Drive::clock) scoped.emplace(clock);
        auto jobs = std::make_shared<ScriptedJobs>();
        jobs->reports = item.reports;
        CodexCommentFixSession session(doc, pages, observer());
        CancellationSource cancel;
        auto outcome = start(session.propose(jobs, openComments(), workspace(), cancel.token()));
        // Waits for the first poll, or for the end if the script is that short. Cancelling sooner
        // could end the step before a job exists, and the checks for a sent request and a
        // cancelled job would fail.
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            clock.runDue();
            return outcome->done || jobs->looks >= 1;
        }, std::chrono::seconds(30)));
        if (item.drive == Drive::cancel) cancel.cancel();
        if (item.drive == Drive::clock) {
            // Time moves only on the test's clock: the job is followed for 315 s, then ended.
            const auto started = clock.now();
            // Steps of 0.7 s need about 450 rounds to cover 315 s, and the main loop runs in
            // between so that the session can poll.
            ASSERT_TRUE(test::runMainLoopUntil([&] {
                clock.advance(std::chrono::milliseconds(700));
                return outcome->done;
            }, std::chrono::seconds(60)));
            // The window around 315 s leaves room for the size of the last step and for work that
            // finishes a round later.
            EXPECT_GE(clock.now() - started, std::chrono::seconds(314));
            EXPECT_LE(clock.now() - started, std::chrono::seconds(317));
        }
        // Still needed in the success case, whose first report is "running": the earlier wait may
        // have ended at that look.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, std::chrono::seconds(30)));
        EXPECT_EQ(outcome->error, item.error);
        EXPECT_EQ(outcome->cancelled, item.cancelled);
        EXPECT_EQ(session.patch().has_value(), item.patch);
        EXPECT_EQ(!jobs->cancelled.empty(), item.jobCancelled);
        // The request carried the comment as the project's JSON writer wrote it.
        ASSERT_EQ(jobs->requests.size(), 1u);
        auto request = JSONValue::parse(jobs->requests[0]);
        ASSERT_TRUE(request);
        ASSERT_TRUE(request->find("comments") && request->find("comments")->asArray());
        EXPECT_EQ(*request->find("comments")->asArray()->at(0).find("id"), JSONValue("C1"));
        // The run folder exists after every outcome here, failures and cancellation included.
        ASSERT_TRUE(session.run());
        if (item.patch) {
            EXPECT_EQ(session.patch()->addressedCommentIDs, std::vector<std::string>{"C1"});
            EXPECT_EQ(session.reviewText(), shownText);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(shownText.rfind("Sent to Codex: 1 source file(s)", 0), 0u) << shownText;
            // The text on screen and the copy kept in the run folder must be the same.
            EXPECT_EQ(test::readFile(session.run()->url() / "comment-fix-review.txt"), shownText);
            EXPECT_EQ(statuses.back(), "Codex prepared 1 file change(s) for review.");
            // Proposing never writes to the source folder; that waits for apply().
            EXPECT_EQ(contents("src/site.css"), "h1 { font-size: 16px; }\n");
        }
    }
}

TEST_F(ReviewSessionTest, AProposalWithoutFilesIsReportedAndLeavesNoPatch) {
    auto jobs = std::make_shared<ScriptedJobs>();
    // A well-formed answer with an empty file list: the agent declines, which is different from a
    // malformed result.
    jobs->reports = {complete(JSONValue::object({{"summary", "Nothing safe to change."},
                                                 {"addressedCommentIDs", JSONValue::array()},
                                                 {"files", JSONValue::array()}}))};
    CodexCommentFixSession session(doc, pages, observer());
    auto outcome = start(session.propose(jobs, openComments(), workspace(), {}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, std::chrono::seconds(30)));
    EXPECT_EQ(outcome->error, "");
    EXPECT_FALSE(session.patch());
    // The step itself succeeds, yet the agent's summary is reported with the error flag set, so
    // the user still learns why there is nothing to review.
    EXPECT_EQ(reports, (std::vector<std::pair<std::string, bool>>{{"Nothing safe to change.", true}}));
}

TEST_F(ReviewSessionTest, AnAppliedFixIsWrittenAndUndone) {
    auto jobs = std::make_shared<ScriptedJobs>();
    jobs->reports = {complete(goodProposal())};
    CodexCommentFixSession session(doc, pages, observer());
    // One workspace serves the proposal, the write and the undo.
    auto ws = workspace();
    auto proposed = start(session.propose(jobs, openComments(), ws, {}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return proposed->done; }, std::chrono::seconds(30)));
    // apply() works on the waiting patch, so the test cannot go on without one.
    ASSERT_TRUE(session.patch()) << proposed->error;

    auto applied = start(session.apply(false, ws, {}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return applied->done; }, std::chrono::seconds(30)));
    EXPECT_EQ(applied->error, "");
    EXPECT_EQ(contents("src/site.css"), "h1 { font-size: 24px; }\n");
    // Applying uses up the waiting patch, and the service keeps the applied state that the undo
    // below relies on.
    EXPECT_FALSE(session.patch());
    EXPECT_TRUE(session.service().applied());
    // Checked before the undo, so the one reload counted here belongs to the apply.
    EXPECT_EQ(pages.projectReloads, 1);
    // NoPages reports F1 as not loaded, so the review text says that evidence is lacking and the
    // apply still succeeds.
    EXPECT_NE(shownText.find("No addressed live frame was available for automatic evidence."), std::string::npos);

    // Undo returns its result directly and needs no main loop, unlike the two steps before it.
    auto undone = session.undo(*ws);
    EXPECT_TRUE(undone) << test::failureText(undone);
    EXPECT_EQ(contents("src/site.css"), "h1 { font-size: 16px; }\n");
    // The review text described a change that is no longer there, so undoing clears it.
    EXPECT_EQ(shownText, "");
    EXPECT_EQ(statuses.back(), "Original project source restored.");
}

TEST_F(ReviewSessionTest, CompareNeedsAnAgentAndTwoLoadedFrames) {
    struct Case {
        bool jobs;
        std::optional<std::string> reference;
        std::optional<std::string> implementation;
        std::string error;
    };
    // The first row would fail the frame check as well, since no page is loaded, but it gets the
    // agent's sentence: the connection is checked first.
    const std::vector<Case> cases = {
        {false, "F1", "F2", "Connect Codex first."},
        {true, std::nullopt, "F2", "Choose two different, loaded frames."},
        {true, "F1", "F1", "Choose two different, loaded frames."},
        {true, "F1", "F2", "Choose two different, loaded frames."},  // neither page is loaded
    };
    for (const auto& item : cases) {
        // A null pointer stands for an agent that is not connected.
        auto jobs = item.jobs ? std::make_shared<ScriptedJobs>() : nullptr;
        OrvexCompareSession session(doc, pages, observer());
        auto outcome = start(session.analyze(jobs, item.reference, item.implementation, workspace(), {}));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return outcome->done; }, std::chrono::seconds(30)));
        EXPECT_EQ(outcome->error, item.error);
        // A refused comparison stops before it creates a folder or sends a request, so nothing is
        // left to tidy up.
        EXPECT_FALSE(session.run()) << "no run folder is made";
        if (jobs) {
            EXPECT_TRUE(jobs->requests.empty());
        }
    }
}

TEST(OrvexCompareSession, PinsStayInsideTheFrame) {
    // Turns a point into percentages of the frame's size: 400 of 800 and 300 of 600 both give 50.
    EXPECT_EQ(OrvexCompareSession::pinPosition(400, 300, 800, 600), std::make_pair(50.0, 50.0));
    // Results are held between 1 and 99: -10 falls below the range and gives 1, while 5000 of 600
    // is about 833 percent and gives 99.
    EXPECT_EQ(OrvexCompareSession::pinPosition(-10, 5000, 800, 600), std::make_pair(1.0, 99.0));
    // Comparisons with NaN are false, so a clamp can let it through depending on how it is
    // written. Here it must land on the upper bound, 99, without affecting the other coordinate.
    EXPECT_EQ(OrvexCompareSession::pinPosition(std::nan(""), 300, 800, 600), std::make_pair(99.0, 50.0));
}

// The visual review in a real project window under Xvfb: the sample project, Compare with the
// real connector script and a fake agent, the review sheet, apply, verification and undo; Fix
// with agent on three comments; cancel and shut-down at each stage.
#include "agents/CodexConnectionStore.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/ConnectorTestSupport.hpp"
#include "agents/EvidenceStore.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "model/AgentProvider.hpp"
#include "model/DocumentPayload.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "review/OrvexDemoFixture.hpp"
#include "review/OrvexDemoServer.hpp"
#include "review/OrvexReviewWindow.hpp"
#include "review/OrvexWorkspace.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "window/DocumentWindowController.hpp"
#include "window/WindowCommands.hpp"

#include <algorithm>
#include <gtest/gtest.h>
#include <gtkmm/textview.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// A click on a bar button as the button reports it (its "clicked" signal), at once.
void click(Gtk::Button& button) {
    // A hidden or insensitive button gets no signal, but the assertion leaves only this helper and
    // the test goes on. Handlers run before the emission returns, so a caller can check their
    // immediate effects on the next line.
    ASSERT_TRUE(button.get_visible() && button.get_sensitive()) << button.get_name();
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Drives the review through a real window with the agent replaced by a fake one. A test usually
// calls `connect` for the agent's behaviour, then `open` for the project, then starts a job and
// waits with `idle`.
class ReviewWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        // Questions about sharing a folder are recorded and answered inside the call, without a
        // dialog. A test can therefore count them right after the click that raised them.
        ProjectTrust::setAlertRunner([this](const AlertRequest& request, std::function<void(int)> answer) {
            trustQuestions.push_back(request.messageText);
            answer(trustAnswer);
        });
    }
    // The alert runner holds a pointer to this fixture, so it is removed first. Documents close
    // before the connector they may be using is stopped.
    void TearDown() override {
        ProjectTrust::setAlertRunner(nullptr);
        test::closeAllDocuments();
        CodexConnectorProcess::shared().stop();
    }

    // The mode is put into the environment before the connection is made, so that the fake agent
    // can find it. Calling this again replaces the earlier mode. An empty error text means
    // success.
    void connect(const std::string& mode) {
        agentMode.emplace("VANTORA_FAKE_AGENT_MODE", mode);
        auto error = test::await(CodexConnectionStore::shared().connectManaged(), std::chrono::seconds(60));
        ASSERT_EQ(error, "");
        ASSERT_TRUE(CodexConnectionStore::shared().connection());
    }
    // Fills the three members the tests work with. `controller` and `review` are plain pointers
    // without ownership, valid only while the window is open.
    void open(const std::vector<FrameModel>& frames = {}, const std::vector<AnnotationModel>& comments = {},
              const std::string& name = "Review") {
        const fs::path file = test::writeProject(env.projects().path(), name + ".vantora", test::payload(frames, comments, {}, name));
        auto opened = test::openProjectWindow(file);
        ASSERT_TRUE(opened);
        document = opened.document;
        controller = opened.controller;
        review = controller->reviewWindow();
        ASSERT_TRUE(review);
    }
    // Returns false on timeout, and true at once when nothing runs. It is therefore only a useful
    // wait after a call that has already set the running state; flows that begin with a sheet need
    // a condition of their own.
    bool idle(std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
        return test::runMainLoopUntil([&] { return !review->isRunning(); }, timeout);
    }
    WorkspaceStore& store() { return document->workspace(); }
    // Both sample frames share the prefix "orvex-": the implementation continues with "demo-" and
    // the reference with "reference-". Other frames of the project are passed over.
    std::vector<FrameModel> sampleFrames() {
        std::vector<FrameModel> out;
        for (const auto& frame : store().frames()) {
            if (frame.id.rfind("orvex-", 0) == 0) out.push_back(frame);
        }
        // The implementation first, whichever of the two lies on top.
        std::stable_sort(out.begin(), out.end(), [](const FrameModel& a, const FrameModel& b) {
            // True only when `a` is an implementation and `b` is not, so two frames of the same
            // kind compare as equal and the stable sort leaves their order alone.
            return a.id.rfind("orvex-demo-", 0) == 0 && b.id.rfind("orvex-demo-", 0) != 0;
        });
        return out;
    }
    // Gives this test a home folder of its own, whose Develop folder holds the suggested source
    // folders: the run's home is shared by the tests running beside this one.
    fs::path useOwnHome() {
        // Call this before the flow that looks for suggested folders, or it would see the shared
        // home.
        homeOverride.emplace("HOME", home.path().string());
        return home.path();
    }
    // Writes a picture into the output folder after a repaint. Only the writing is checked; the
    // picture is not compared with another one.
    void render(Gtk::Widget& widget, const std::string& name) {
        (void)test::waitForRepaint(widget);
        EXPECT_TRUE(test::renderWidgetToPng(widget, test::renderOutputDir() / name));
    }

    test::AppEnvironment env;
    // The order of these members matters: each folder is declared before the override that reads
    // its path, and is destroyed after it.
    test::TemporaryFolder support;
    test::EnvOverride supportDir{"VANTORA_SUPPORT_DIR", support.path().string()};
    test::EnvOverride codex{"VANTORA_CODEX_BINARY", (test::fakesDir() / "fake-codex").string()};
    test::EnvOverride node{"VANTORA_NODE_BINARY", std::nullopt};
    std::optional<test::EnvOverride> agentMode;
    test::TemporaryFolder home;
    // Empty unless the test calls `useOwnHome`.
    std::optional<test::EnvOverride> homeOverride;
    std::vector<std::string> trustQuestions;
    // The button index given to each trust question: 0 grants access, 1 refuses it. Set it before
    // the action that asks.
    int trustAnswer = 0;
    std::shared_ptr<VantoraDocument> document;
    DocumentWindowController* controller = nullptr;
    OrvexReviewWindow* review = nullptr;
};

} // namespace

// Follows one sample project through every state of the bar: ready, proposal, applied, undone.
// Then a second sample replaces it and its proposal is discarded. The steps build on each other,
// since each starts from the files and pins the previous one left.
TEST_F(ReviewWindowTest, TheSampleProjectIsComparedRepairedVerifiedAndUndone) {
    connect("sample-repair");
    open();
    // Without a pair the bar stays hidden, although its status text is already set.
    ASSERT_FALSE(review->bar().get_visible());
    EXPECT_EQ(review->statusText(), "Choose two frames and a source folder, or open the sample project.");

    // Help ▸ Open Sample Project.
    controller->commands().openSampleProject();
    ASSERT_TRUE(idle());
    ASSERT_EQ(review->statusText(), "Sample ready. Compare to add comments to the implementation.");
    auto frames = sampleFrames();
    ASSERT_EQ(frames.size(), 2u);
    // These are copies, because `frames` is filled again later and the first implementation's id
    // is still needed then.
    const FrameModel implementation = frames[0], reference = frames[1];
    EXPECT_EQ(implementation.id.rfind("orvex-demo-", 0), 0u);
    EXPECT_EQ(reference.id.rfind("orvex-reference-", 0), 0u);
    EXPECT_EQ(implementation.label, "Northstar · Implementation");
    EXPECT_EQ(reference.label, "Northstar · Reference");
    EXPECT_EQ(std::tuple(implementation.x, implementation.y, implementation.w, implementation.h), std::tuple(80.0, 140.0, 1280.0, 800.0));
    // The frames stand side by side: the implementation ends at 80 + 1280 = 1360 and the reference
    // starts at 1430, which leaves a gap of 70.
    EXPECT_EQ(std::tuple(reference.x, reference.y, reference.w, reference.h), std::tuple(1430.0, 140.0, 1280.0, 800.0));
    EXPECT_TRUE(reference.isImage);
    EXPECT_EQ(reference.url, "image://Northstar-reference");
    EXPECT_EQ(store().viewport().scale, 0.4);
    EXPECT_EQ(store().viewport().panX, 0);
    EXPECT_EQ(controller->canvasHost().selection().frameIDs(), (std::vector<std::string>{reference.id, implementation.id}));
    // The pair is ordered reference first, implementation second, and the selection is made in
    // that same order. Other tests rely on index 1 being the implementation.
    EXPECT_EQ(review->selectedPair(), (std::vector<std::string>{reference.id, implementation.id}));
    EXPECT_EQ(review->referencePicker().selectedID(), reference.id);
    EXPECT_EQ(review->actualPicker().selectedID(), implementation.id);
    EXPECT_TRUE(review->bar().get_visible());
    EXPECT_TRUE(review->analyzeButton()->get_visible());
    EXPECT_EQ(review->analyzeButton()->get_tooltip_text(),
              "Reference: Northstar · Reference → Implementation: Northstar · Implementation");
    ASSERT_TRUE(review->demoRoot());
    const fs::path site = *review->demoRoot();
    // The starting point for the later checks: apply must turn this text into the good one, and
    // undo must bring it back.
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::brokenCSS());
    EXPECT_EQ(review->folderText(), "Sample project · " + site.filename().string());
    render(controller->window(), "review-sample-ready.png");

    // Compare: the sample folder is not trusted yet, so the permission is asked once.
    click(*review->analyzeButton());
    // Checked before the main loop runs again, as the question is raised and answered within the
    // click.
    EXPECT_EQ(trustQuestions, std::vector<std::string>{"Share This Project’s Sources with Codex?"});
    ASSERT_TRUE(idle());
    ASSERT_EQ(review->statusText(), "3 comments added to the implementation. Review fix when ready.") << review->statusText();
    ASSERT_TRUE(review->patch());
    EXPECT_EQ(review->findingPins().size(), 3u);
    int pins = 0;
    for (const auto& annotation : store().annotations()) {
        // Only pins on the implementation count; the total of 3 has to match the findings of the
        // proposal.
        if (annotation.frameId != implementation.id) continue;
        ++pins;
        EXPECT_EQ(annotation.id.rfind("orvex-pin-", 0), 0u);
        EXPECT_EQ(annotation.color, "orange");
        EXPECT_EQ(annotation.comment.rfind("Codex · ", 0), 0u);
        // The finding's id is kept in the annotation's extras, next to the map from findings to
        // pins that the review holds.
        EXPECT_TRUE(annotation.extras.count("orvexFindingID"));
        EXPECT_EQ(annotation.comment.find("Location unavailable"), std::string::npos) << annotation.comment;
    }
    EXPECT_EQ(pins, 3);
    EXPECT_TRUE(review->reviewButton()->get_visible());
    EXPECT_FALSE(review->analyzeButton()->get_visible());
    // One cancel button serves two states: with a proposal waiting it discards, and during a run
    // it cancels.
    EXPECT_EQ(review->cancelButton()->get_tooltip_text(), "Discard proposal");
    EXPECT_EQ(review->statusIcon(), "text.bubble");
    EXPECT_NE(review->reviewText().find("File: styles.css"), std::string::npos);
    render(review->bar(), "review-bar-proposal.png");

    // The review sheet.
    click(*review->reviewButton());
    ASSERT_TRUE(review->reviewSheet());
    EXPECT_EQ(std::string(review->reviewSheet()->get_title()), "Review proposed changes");
    EXPECT_TRUE(review->applyButton().get_sensitive());
    // The sheet exists right after the click but is drawn only once mapped, so the picture waits
    // for that.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->reviewSheet()->get_mapped(); }));
    render(*review->reviewSheet(), "review-sheet-css.png");
    review->showReview();  // no second sheet
    // The path is copied now because a later run has its own artifacts, while this folder is still
    // read after the undo.
    const fs::path run = review->artifacts()->url();

    // Approve: written, reloaded, checked, verified.
    click(review->applyButton());
    // The sheet closes within the click; writing the files and verifying them go on behind it,
    // which is what `idle` waits for.
    EXPECT_FALSE(review->reviewSheet());
    ASSERT_TRUE(idle());
    EXPECT_EQ(review->statusText(), "Verified for this viewport · fresh before/after evidence saved") << review->reviewText();
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::goodCSS);
    // Any string in a JSON list brings a quote character with it, so a text without one holds no
    // failure.
    EXPECT_EQ(test::readFile(run / "fixture-check-failures.json").find("\""), std::string::npos);  // an empty list
    for (const char* file : {"reference.png", "before.png", "pre-apply.png", "after.png", "review.txt", "approval.json"}) {
        EXPECT_TRUE(fs::exists(run / file)) << file;
    }
    // The pins created by the comparison are looked up again by id, since resolving changes the
    // stored annotations and not these copies.
    for (const auto& [finding, pin] : review->findingPins()) {
        auto annotation = store().annotation(pin);
        ASSERT_TRUE(annotation);
        EXPECT_TRUE(annotation->resolved);
        // The verdict is appended below the original comment after a blank line, so the text of
        // the finding is kept.
        EXPECT_NE(annotation->comment.find("\n\nVerification: verified — "), std::string::npos);
    }
    EXPECT_TRUE(review->undoButton()->get_visible());
    EXPECT_EQ(review->statusIcon(), "checkmark");
    EXPECT_NE(review->reviewText().find("\n\nVERIFICATION\n"), std::string::npos);
    render(review->bar(), "review-bar-applied.png");

    // Undo restores the broken file exactly and reopens the pins.
    click(*review->undoButton());
    ASSERT_TRUE(idle());
    EXPECT_EQ(review->statusText(), "Original source restored. Compare again when ready.");
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::brokenCSS());
    for (const auto& [finding, pin] : review->findingPins()) {
        auto annotation = store().annotation(pin);
        ASSERT_TRUE(annotation);
        // Undo reopens the pin but adds a line instead of removing the verdict, so the comment
        // keeps the history of the run.
        EXPECT_FALSE(annotation->resolved);
        EXPECT_NE(annotation->comment.find("\nFix undone; comparison requires a new run."), std::string::npos);
    }
    // The log is read after the undo, when all four steps have happened. Only their presence is
    // checked, not their order.
    std::ifstream events(run / "events.jsonl");
    std::string log((std::istreambuf_iterator<char>(events)), {});
    for (const char* event : {"capture_started", "applied", "verified", "undone"}) {
        EXPECT_NE(log.find(std::string("\"event\":\"") + event + "\""), std::string::npos) << event << "\n" << log;
    }

    // A second sample project replaces the first pair (with its comments) and its server.
    const int oldPort = review->server()->port();
    controller->commands().openSampleProject();
    ASSERT_TRUE(idle());
    ASSERT_EQ(review->statusText(), "Sample ready. Compare to add comments to the implementation.");
    frames = sampleFrames();
    ASSERT_EQ(frames.size(), 2u);
    // Fresh ids show that the frames were created anew and that the old pair was not reused.
    EXPECT_NE(frames[0].id, implementation.id);
    EXPECT_FALSE(store().frame(implementation.id));
    EXPECT_TRUE(store().annotations().empty());
    EXPECT_NE(review->server()->port(), oldPort);

    // A proposal waiting can be discarded: no file written, no job cancelled, the pair free again.
    review->analyze();
    // One question for the first sample and one for this one: trust belongs to a folder, and the
    // second sample has a different one.
    EXPECT_EQ(trustQuestions.size(), 2u);  // a new sample folder is asked about again
    ASSERT_TRUE(idle());
    ASSERT_TRUE(review->patch()) << review->statusText();
    const fs::path secondSite = *review->demoRoot();
    // Discarding has no job to wait for, so its results are checked straight after the click.
    click(*review->cancelButton());
    EXPECT_EQ(review->statusText(), "Proposal discarded. No source files changed.");
    EXPECT_FALSE(review->patch());
    EXPECT_FALSE(review->cancelButton()->get_visible());
    EXPECT_TRUE(review->analyzeButton()->get_visible());
    EXPECT_EQ(test::readFile(secondSite / "styles.css"), OrvexDemoFixture::brokenCSS());
    // `artifacts` now points to the second run's folder, so this is not the log read above.
    std::ifstream secondEvents(review->artifacts()->url() / "events.jsonl");
    std::string secondLog((std::istreambuf_iterator<char>(secondEvents)), {});
    EXPECT_NE(secondLog.find("\"event\":\"discarded\""), std::string::npos) << secondLog;
}

namespace {

// Reads numbers separated by white space and stops at the first thing that is not one: "4120 4121"
// gives two entries. A file that does not exist yet gives an empty list, which lets callers poll
// while the agent is still starting.
std::vector<int> pidsIn(const fs::path& file) {
    std::vector<int> out;
    std::ifstream in(file);
    for (int pid = 0; in >> pid;) out.push_back(pid);
    return out;
}

// True for an empty list too. To prove that processes ended, a caller must first have seen their
// ids in the file.
bool allGone(const std::vector<int>& pids) {
    for (int pid : pids) {
        if (test::processExists(pid)) return false;
    }
    return true;
}

} // namespace

// The fake agent never answers in this mode, so each run can end only through `cancel` or
// `shutdown`. Both must end the processes and leave the stylesheet as it was.
TEST_F(ReviewWindowTest, CancelAndShutDownLeaveNoProcessAndNoChangedSource) {
    const fs::path pidFile = support.path() / "agent.pids";
    // Set before `connect`, so that the agent started afterwards knows where to write its process
    // ids.
    test::EnvOverride pids{"VANTORA_FAKE_AGENT_PIDFILE", pidFile.string()};
    connect("hang");
    open();
    controller->commands().openSampleProject();
    ASSERT_TRUE(idle());
    const fs::path site = *review->demoRoot();

    // Cancel while the agent works: "Cancelled.", no error mark, the agent and its child ended.
    review->analyze();
    // Two ids mean that the agent and its child are both up. Cancelling earlier could pass without
    // there being a child to end.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() >= 2; }, std::chrono::seconds(60))) << review->statusText();
    EXPECT_TRUE(review->isRunning());
    EXPECT_EQ(review->statusIcon(), "ellipsis");
    EXPECT_EQ(review->cancelButton()->get_tooltip_text(), "Cancel comparison");
    render(review->bar(), "review-bar-running.png");
    review->cancel();
    ASSERT_TRUE(idle());
    EXPECT_EQ(review->statusText(), "Cancelled.");
    // A cancel by the user is an ordinary outcome and must not be shown as an error.
    EXPECT_FALSE(review->hasError());
    EXPECT_FALSE(review->patch());
    // The review can be idle before the processes are gone, so their end is waited for separately.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return allGone(pidsIn(pidFile)); }, std::chrono::seconds(30)));
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::brokenCSS());

    // Shut-down while the agent works, then shut-down while a sample project runs.
    fs::remove(pidFile);
    review->analyze();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pidsIn(pidFile).size() >= 2; }, std::chrono::seconds(60))) << review->statusText();
    review->shutdown();
    // Shut-down does not wait by itself; the main loop has to run until the processes are gone and
    // the job has ended.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return allGone(pidsIn(pidFile)) && !review->isRunning(); }, std::chrono::seconds(30)));
    // The bar is taken out of its parent, not merely hidden.
    EXPECT_FALSE(review->bar().get_parent());
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::brokenCSS());
}

// Covers a frame that disappears between its capture and the agent's answer. The run must notice
// this when the answer arrives, report it and create no pins.
TEST_F(ReviewWindowTest, DeletingTheImplementationWhileTheAgentComparesEndsTheComparison) {
    connect("sample-repair");
    open();
    controller->commands().openSampleProject();
    ASSERT_TRUE(idle());
    ASSERT_EQ(review->statusText(), "Sample ready. Compare to add comments to the implementation.");
    // Taken before the run, because the frame's id is needed after the pair may have changed.
    const std::string implementation = review->selectedPair().at(1);

    // Both frames are captured and the agent works; the implementation goes with its page.
    review->analyze();
    // This status text marks the stage after the captures. Deleting the frame sooner would test a
    // failed capture instead.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->statusText() == "Codex is comparing frames and reading code…"; },
                                       std::chrono::seconds(90)))
        << review->statusText();
    store().deleteFrame(implementation);
    // Deleting the frame from the store does not remove its page in the same step, so the test
    // waits for the web view to go.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->canvasHost().bridge().orvexWebView(implementation); }));
    // If the run were already over, the answer would have come before the deletion and the test
    // would not cover its case.
    ASSERT_TRUE(review->isRunning()) << review->statusText();  // the answer comes after the page went

    ASSERT_TRUE(idle());
    EXPECT_EQ(review->statusText(), "Implementation frame was closed.");
    EXPECT_TRUE(review->hasError());
    EXPECT_TRUE(review->findingPins().empty());
}

// Needs no agent: the sample is stopped while it is being set up, as soon as its server listens.
TEST_F(ReviewWindowTest, ShutDownDuringTheSampleProjectStopsItsServer) {
    open();
    controller->commands().openSampleProject();
    // The command sets the running state before it returns, which is what makes `idle` usable
    // directly after it.
    ASSERT_TRUE(review->isRunning());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->server() && review->server()->isListening(); }, std::chrono::seconds(60)));
    // Has to be read first, because the server is gone once `shutdown` returns.
    const int port = review->server()->port();
    review->shutdown();
    EXPECT_FALSE(review->server());
    EXPECT_TRUE(idle(std::chrono::seconds(60))) << review->statusText();
    EXPECT_EQ(review->statusText(), "Cancelled.");
    // Nothing listens on the sample's port any more.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // A plain IPv4 connection to the loopback address, with port and address converted to network
    // byte order as the socket calls require.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The leading `::` picks the system call; a bare `connect` would find the fixture's method. A
    // result of 0 would mean that something still accepts connections on the port.
    EXPECT_NE(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
}

// Takes three open comments on two pages from the choice of a folder through review, apply and
// undo. Applying changes source files only; resolving the comments is left to the user, with its
// own undo steps.
TEST_F(ReviewWindowTest, FixWithAgentOnThreeCommentsIsReviewedAppliedResolvedAndUndone) {
    // The user's site, served on the loopback interface, shown in two page frames. An empty home:
    // no folder is suggested, so the chooser opens the folder panel.
    useOwnHome();
    // The folder lies outside the home set above, so it cannot turn up as a suggestion.
    const fs::path site = support.path() / "Develop-elsewhere" / "shop";
    fs::create_directories(site);
    const std::string indexHTML = "<!doctype html><html><head><link rel=stylesheet href=styles.css></head>"
                                  "<body><h1>Shop</h1><button id=buy>Buy</button></body></html>";
    test::writeFile(site / "index.html", indexHTML);
    test::writeFile(site / "styles.css", "h1 { font-size: 16px; }\nbutton { background: grey; }\n");
    // Started before the project is written, since the frames need the address it returns. It runs
    // until the end because the pages are captured again after applying.
    OrvexDemoServer server(site);
    auto address = test::await(server.start());
    ASSERT_TRUE(address.value) << address.error;

    connect("valid");
    std::vector<FrameModel> frames{test::webFrame("A", *address.value, 80, 80, 640, 400), test::webFrame("B", *address.value, 800, 80, 640, 400)};
    frames[0].label = "Home";
    frames[1].label = "Checkout";
    std::vector<AnnotationModel> comments{test::comment("c1", "A", "Heading too small"), test::comment("c2", "A", "Button is grey"),
                                          test::comment("c3", "B", "Spacing is off")};
    // A comment that is already resolved must stay out of the work: the patch is expected to
    // address c1, c2 and c3 only.
    auto resolved = test::comment("c4", "B", "Done already");
    resolved.resolved = true;
    comments.push_back(resolved);
    open(frames, comments, "Shop");
    auto& sheets = env.useScriptedSheets();
    // Both pages need a web view before the command, as pictures of them are taken for the
    // evidence.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return controller->canvasHost().bridge().orvexWebView("A") && controller->canvasHost().bridge().orvexWebView("B");
    }));

    // No folder known: the chooser asks for one (no suggestions here, so the folder panel).
    sheets.scriptOpenPanel(std::vector<std::string>{site.string()});
    controller->canvasHost().onFixCommentsWithCodex();
    EXPECT_TRUE(review->commentFixFlowActive());
    // `idle` would return at once here, because nothing runs while the folder is still being
    // chosen. The wait therefore looks for the start of the job, or for its patch if it has
    // already finished.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->isRunning() || review->commentFixPatch(); }, std::chrono::seconds(120)))
        << review->statusText();
    EXPECT_EQ(trustQuestions, std::vector<std::string>{"Share This Project’s Sources with Codex?"});
    // The chosen folder is stored in the document itself, so it goes with the project.
    ASSERT_TRUE(document->payload().fixSource);
    EXPECT_EQ(document->payload().fixSource->path, site.string());
    // The job ends and the sheet opens by itself; both are required before the patch is examined.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !review->isRunning() && review->reviewSheet(); }, std::chrono::seconds(120)))
        << review->statusText();
    EXPECT_EQ(review->statusText(), "Codex prepared 1 file change(s) for review.");
    ASSERT_TRUE(review->commentFixPatch());
    EXPECT_EQ(review->commentFixPatch()->addressedCommentIDs, (std::vector<std::string>{"c1", "c2", "c3"}));
    EXPECT_EQ(std::string(review->reviewSheet()->get_title()), "Review Codex changes");
    // The two files sent are `index.html` and `styles.css`, while only one of them is changed.
    EXPECT_NE(review->reviewText().find("Sent to Codex: 2 source file(s)"), std::string::npos) << review->reviewText();
    EXPECT_TRUE(review->bar().get_visible());  // the flow keeps the bar up without a pair
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->reviewSheet()->get_mapped(); }));
    render(*review->reviewSheet(), "review-sheet-comment-fix.png");
    const fs::path run = review->artifacts()->url();
    EXPECT_TRUE(fs::exists(run / "comment-fix-review.txt"));

    // Approve: every file or none, pictures before and after, the comments stay open.
    const std::size_t undoBefore = document->undoManager().undoCount();
    review->approveFix();
    ASSERT_TRUE(idle());
    // Two frames, because c1 and c2 lie on A and c3 on B. Only the beginning is compared; the rest
    // of the sentence is left open.
    EXPECT_EQ(review->statusText().rfind("Applied 1 file change(s). Fresh evidence saved for 2 addressed frame(s); ", 0), 0u)
        << review->statusText();
    EXPECT_NE(test::readFile(site / "index.html"), indexHTML);
    // The fake agent's edit puts this mark at the very start of the file, so position 0 proves
    // that its text was written.
    EXPECT_EQ(test::readFile(site / "index.html").rfind("/* fixed */", 0), 0u);
    // Frames are numbered from 1 in these names, with a picture before and after for each of the
    // two.
    for (const char* file : {"comment-fix-frame-1-before.png", "comment-fix-frame-1-after.png", "comment-fix-frame-2-before.png",
                             "comment-fix-frame-2-after.png", "comment-fix-verification.json", "comment-fix-approval.json"}) {
        EXPECT_TRUE(fs::exists(run / file)) << file;
    }
    for (const char* id : {"c1", "c2", "c3"}) EXPECT_FALSE(store().annotation(id)->resolved) << id;
    EXPECT_EQ(document->undoManager().undoCount(), undoBefore);  // applying changes no comment
    EXPECT_TRUE(review->undoButton()->get_visible());
    render(controller->window(), "review-comment-fix-applied.png");

    // The user resolves the three comments: one undo step each.
    for (const char* id : {"c1", "c2", "c3"}) store().toggleAnnotationResolved(id);
    EXPECT_EQ(document->undoManager().undoCount(), undoBefore + 3);

    // A second command while the fix is applied is refused.
    controller->canvasHost().onFixCommentsWithCodex();
    // Only one applied change is held for undo at a time, so a new job has to wait until that one
    // is settled.
    EXPECT_EQ(review->statusText(), "A Codex fix is already applied. Verify it or Undo before starting another.");

    // Undo restores the source exactly.
    review->undo();
    ASSERT_TRUE(idle());
    EXPECT_EQ(review->statusText(), "Original project source restored.");
    EXPECT_EQ(test::readFile(site / "index.html"), indexHTML);
    // The flow stays active for as long as the change is applied and ends with the undo.
    EXPECT_FALSE(review->commentFixFlowActive());
    server.stop();
}

// Calls the same command with one obstacle after another removed, which shows the order of its
// checks: open comments, their number, then the connection.
TEST_F(ReviewWindowTest, RefusalsOfFixWithAgent) {
    open({test::webFrame("A", "about:blank", 80, 80, 400, 300)}, {}, "Empty");
    review->fixOpenComments();
    EXPECT_EQ(review->statusText(), "There are no open comments to fix.");
    // Having nothing to do is reported as plain information, unlike the limit below, which counts
    // as an error.
    EXPECT_FALSE(review->hasError());
    EXPECT_TRUE(review->bar().get_visible());
    std::vector<AnnotationModel> many;
    // Creates n0 to n30, which is 31 comments and one more than the limit.
    for (int i = 0; i < 31; ++i) (void)store().createAnnotation(test::comment("n" + std::to_string(i), "A", "x"));
    review->fixOpenComments();
    EXPECT_EQ(review->statusText(), "Fix with Codex supports up to 30 open comments at a time.");
    EXPECT_TRUE(review->hasError());
    // Leaves n0 to n29, exactly 30, so the limit itself is still allowed.
    store().deleteAnnotation("n30");
    // Thirty pass the count; without a folder or a connection the next refusals follow.
    (void)document->setFixSource(env.projects().path());
    review->fixOpenComments();
    // The folder is set by now, so the connection is the one thing left to refuse.
    EXPECT_EQ(review->statusText(), "Fix with Codex needs Codex. Connect it in Settings.");
}

// Follows how the pair is derived from the canvas selection, then what Compare says when it lacks
// an agent or a folder. No comparison is started.
TEST_F(ReviewWindowTest, ThePairFollowsTheSelectionAndCompareNeedsAnAgentAndAFolder) {
    const std::string png = test::pngDataURL();
    open({test::webFrame("A", "about:blank", 80, 80, 400, 300), test::webFrame("B", "about:blank", 600, 80, 400, 300),
          test::imageFrame("I", png, 1100, 80, 400, 300)});
    auto& canvas = controller->canvasHost();
    // A page, then an image selected second: the image becomes the reference.
    canvas.setFrameSelection({"A", "I"});
    // An image is preferred as the reference, so {A, I} is turned round to {I, A}.
    EXPECT_EQ(review->selectedPair(), (std::vector<std::string>{"I", "A"}));
    EXPECT_TRUE(review->bar().get_visible());
    EXPECT_EQ(review->referencePicker().selectedID(), "I");
    EXPECT_EQ(review->actualPicker().selectedID(), "A");
    // The image first and the page second: the same order without a reversal.
    canvas.setFrameSelection({"B"});
    // A single frame makes no pair, and the bar goes away with it. This also clears the earlier
    // pair before the next selection.
    EXPECT_TRUE(review->selectedPair().empty());
    EXPECT_FALSE(review->bar().get_visible());
    canvas.setFrameSelection({"I", "B"});
    EXPECT_EQ(review->selectedPair(), (std::vector<std::string>{"I", "B"}));
    // A swap survives an update that still finds the same two frames; three frames use the last two.
    review->swapPair();
    // A swap may put the image on the implementation side, which the automatic order above would
    // not do.
    EXPECT_EQ(review->selectedPair(), (std::vector<std::string>{"B", "I"}));
    EXPECT_EQ(review->swapButton()->get_tooltip_text(), "Swap reference\nReference: B → Implementation: I");
    // An update with the same two frames must not apply the automatic order again, or the user's
    // swap would be lost.
    review->selectionUpdated();
    EXPECT_EQ(review->selectedPair(), (std::vector<std::string>{"B", "I"}));
    canvas.setFrameSelection({"I", "A", "B"});
    // The last two of I, A, B are A and B. Both are pages, so they keep the order in which they
    // were selected.
    EXPECT_EQ(review->selectedPair(), (std::vector<std::string>{"A", "B"}));
    // The comments panel is not the canvas: the bar hides while the library shows.
    review->setWorkspaceVisible(false);
    EXPECT_FALSE(review->bar().get_visible());
    // The pair is kept while the bar is hidden, so the bar comes back without a new selection.
    review->setWorkspaceVisible(true);
    EXPECT_TRUE(review->bar().get_visible());
    review->showSetup();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->setupPopover().get_mapped(); }));
    render(review->setupPopover(), "review-setup-popover.png");
    EXPECT_EQ(review->folderText(), "Not selected");

    // Compare without a connected agent asks to connect it.
    review->analyze();
    // Neither an agent nor a folder is there, and the agent is the one named: the connection is
    // checked first.
    EXPECT_EQ(review->statusText(), "Compare needs Codex. Connect it in Settings.");
    // Without any folder the set-up opens with the import sentence.
    connect("valid");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return CodexConnectionStore::shared().connection().has_value(); }));
    // The review is told to look at the connection again before it is used.
    review->refreshCodexConnection();
    review->analyze();
    EXPECT_EQ(review->statusText(), "Import a project folder before using Fix with Codex.");
    // Without a folder there is nothing to share, so no permission may be asked for.
    EXPECT_TRUE(trustQuestions.empty());
}

// The agent answers the comparison but hangs in the verification that follows applying. A cancel
// at that point ends only the check: the written files stay, and they can still be undone.
TEST_F(ReviewWindowTest, CancelDuringVerificationKeepsTheWholeFixAppliedAndUndoable) {
    const fs::path pidFile = support.path() / "agent.pids";
    test::EnvOverride pids{"VANTORA_FAKE_AGENT_PIDFILE", pidFile.string()};
    connect("sample-repair-verify-hang");
    open();
    controller->commands().openSampleProject();
    ASSERT_TRUE(idle());
    const fs::path site = *review->demoRoot();
    click(*review->analyzeButton());
    ASSERT_TRUE(idle());
    ASSERT_TRUE(review->patch()) << review->statusText();
    // The file may still list the agent of the analysis. That one has to be gone, or the wait
    // below would take it for the verifying agent.
    ASSERT_TRUE(allGone(pidsIn(pidFile)));  // the analysis ended
    review->showReview();
    click(review->applyButton());
    // Looks for a living process and not just for ids in the file, because ended ones can remain
    // listed there.
    auto anyAlive = [&] {
        for (int pid : pidsIn(pidFile)) {
            if (test::processExists(pid)) return true;
        }
        return false;
    };
    // A living agent means that the fix is written and its verification has begun, which is the
    // moment this test wants to cancel in.
    ASSERT_TRUE(test::runMainLoopUntil(anyAlive, std::chrono::seconds(90))) << review->statusText();
    EXPECT_EQ(review->cancelButton()->get_tooltip_text(), "Cancel comparison");
    click(*review->cancelButton());
    ASSERT_TRUE(idle());
    // The status carries both facts, the applied change and the cancel, and the cancel does not
    // count as an error.
    EXPECT_EQ(review->statusText(), "Applied, not verified. Cancelled.");
    EXPECT_FALSE(review->hasError());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return allGone(pidsIn(pidFile)); }, std::chrono::seconds(30)));
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::goodCSS);  // the whole fix, not a part of it
    EXPECT_TRUE(review->undoButton()->get_visible());
    EXPECT_EQ(review->statusIcon(), "checkmark");
    click(*review->undoButton());
    ASSERT_TRUE(idle());
    // Undo works from the state before applying and does not need a finished verification.
    EXPECT_EQ(test::readFile(site / "styles.css"), OrvexDemoFixture::brokenCSS());
}

// Goes through the source question twice, first cancelled and then accepted, and then through the
// extra question for a build configuration file, again first cancelled and then accepted.
TEST_F(ReviewWindowTest, SuggestedFoldersAndTheConfigurationConfirmation) {
    // A folder in ~/Develop named like the project is suggested; cancelling changes nothing.
    const fs::path site = useOwnHome() / "Develop" / "shop";
    fs::create_directories(site);
    test::writeFile(site / "package.json", "{\"name\":\"shop\",\"private\":true}\n");
    test::writeFile(site / "styles.css", "h1 { color: red; }\n");
    connect("valid");
    open({test::webFrame("A", "about:blank", 80, 80, 400, 300)}, {test::comment("c1", "A", "Make it blue")}, "Shop");
    auto& sheets = env.useScriptedSheets();
    // The third button cancels the question; the first uses the suggested folder and the second
    // opens the chooser.
    sheets.script(alertThirdButtonReturn);
    review->fixOpenComments();
    // No answer left over and one request recorded means that the sheet was shown and has been
    // answered.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.pendingCount() == 0 && !sheets.requests().empty(); }));
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Connect source for “Shop”");
    EXPECT_EQ(sheets.requests()[0].spec.buttons.size(), 3u);
    EXPECT_EQ(sheets.requests()[0].spec.buttons[1].title, "Choose Another Folder…");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->statusText() == "Source selection cancelled. Your comments are unchanged."; }))
        << review->statusText();
    // A cancelled choice opens no folder, so the next call starts from the beginning.
    EXPECT_FALSE(review->workspace());

    // "Use Selected Folder": remembered, then the permission, then the agent.
    sheets.script(alertFirstButtonReturn);
    review->fixOpenComments();
    // The sheet comes before the job, so an idle review alone would not show that the work is
    // done; the open review sheet does.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !review->isRunning() && review->reviewSheet(); }, std::chrono::seconds(120)))
        << review->statusText();
    ASSERT_TRUE(document->payload().fixSource);
    // One question only: the cancelled attempt stopped before the permission was needed.
    EXPECT_EQ(trustQuestions.size(), 1u);
    // The patch changes `package.json`, which is what brings up the extra confirmation below.
    ASSERT_EQ(review->commentFixPatch()->entries.at(0).path, "package.json");

    // A fix that edits a build configuration file asks once more; Cancel keeps it waiting.
    sheets.script(alertSecondButtonReturn);
    click(review->applyButton());
    // The third request of this test: the cancelled folder question, the accepted one and now the
    // confirmation, which is therefore at index 2.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == 3 && sheets.pendingCount() == 0; }));
    EXPECT_EQ(sheets.requests()[2].spec.messageText, "Apply Changes to Build Configuration?");
    EXPECT_EQ(sheets.requests()[2].spec.informativeText,
              "This fix edits package.json. These files can run code when the project installs dependencies or builds. Apply only if "
              "you reviewed and expect these changes.");
    // Everything still queued runs first, so a write that was wrongly started would show in the
    // checks that follow.
    test::drainMainLoop();
    EXPECT_TRUE(review->commentFixPatch());
    EXPECT_EQ(test::readFile(site / "package.json"), "{\"name\":\"shop\",\"private\":true}\n");
    // "Apply All Changes" writes it.
    sheets.script(alertFirstButtonReturn);
    // The patch survived the cancel, so it can be approved again without another run of the agent.
    review->approveFix();
    // Waits for the recorded application as well as for idleness, because the review is also idle
    // while the confirmation is open.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->commentFixes().applied().has_value() && !review->isRunning(); },
                                       std::chrono::seconds(60)))
        << review->statusText();
    EXPECT_EQ(test::readFile(site / "package.json").rfind("/* fixed */", 0), 0u);
}

// Compares the two ways to a folder's trust: a folder known from the document needs the question,
// and a refusal stops everything, whereas picking a folder in the panel counts as consent.
TEST_F(ReviewWindowTest, ARefusedPermissionRunsNothingAndAChosenFolderIsTrustedAtOnce) {
    const fs::path site = support.path() / "site";
    fs::create_directories(site);
    test::writeFile(site / "styles.css", "h1 { color: red; }\n");
    connect("valid");
    open({test::webFrame("A", "about:blank", 80, 80, 400, 300), test::webFrame("B", "about:blank", 600, 80, 400, 300)});
    auto& sheets = env.useScriptedSheets();
    (void)document->setFixSource(site);
    // Two pages form the pair; without one there would be nothing to compare.
    controller->canvasHost().setFrameSelection({"A", "B"});
    // Set before the click, because the question is answered inside it.
    trustAnswer = 1;
    click(*review->analyzeButton());
    EXPECT_EQ(trustQuestions.size(), 1u);
    EXPECT_EQ(review->statusText(), "Codex was not given access to " + site.string() + ".");
    EXPECT_FALSE(review->isRunning());
    // The refusal comes before a run is set up, so there is not even a folder for evidence.
    EXPECT_FALSE(review->artifacts());

    // "Choose…": the folder opens, is remembered and trusted without a question.
    const fs::path other = support.path() / "other";
    fs::create_directories(other);
    test::writeFile(other / "site.css", "p {}\n");
    sheets.scriptOpenPanel(std::vector<std::string>{other.string()});
    review->chooseFolder();
    // The panel's answer arrives through the main loop, and the opened workspace is the sign that
    // it was taken.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return review->workspace() != nullptr; }));
    // The text shows the path with symbolic links resolved, while the document below keeps the
    // path as it was chosen. The two can differ when the temporary folder lies behind a link.
    EXPECT_EQ(review->folderText(), fs::canonical(other).string());
    EXPECT_TRUE(ProjectTrust::isTrusted(other));
    EXPECT_EQ(document->payload().fixSource->path, other.string());
    EXPECT_EQ(sheets.openPanelRequests().back().title, "Choose the source folder for the implementation frame.");
    EXPECT_TRUE(sheets.openPanelRequests().back().canChooseDirectories);
    // Still the one question from the refusal above: choosing the folder added none.
    EXPECT_EQ(trustQuestions.size(), 1u);
}

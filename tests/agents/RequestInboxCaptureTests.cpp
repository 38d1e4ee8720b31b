// Device captures asked for by agents through the request inbox: the single capture and the
// batch, their answers, the save, undo, the second judgement, cancellation when the permission
// goes off or the deadline passes, and the one capture reservation. The device is a fake capture
// function; the commit and the batch are the application's own.

#include "InboxTestSupport.hpp"

#include "app/InboxCaptureService.hpp"
#include "devices/SimulatorCapture.hpp"
#include "devices/SimulatorCaptureBatch.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace vantora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Inbox = CommentsMCPInbox;

namespace {

// Spelled out here and not taken from the application, so a change of wording there fails the test
// that uses it.
const std::string stale = "The saved frame or simulator recipe changed, or the request expired. Read the frame and retry.";

// A device that answers with a picture, or waits while `hold` is set (until released or
// cancelled). The commit and the batch are the application's own.
class FakeDevice final : public Inbox::CaptureService {
public:
    bool hold = false;
    int captures = 0;
    // One entry per shot, in the order they were asked for.
    std::vector<SimulatorCaptureRecipe> recipes;
    // Runs in the middle of a shot, after the request was accepted and before anything is
    // committed. Tests use it to change the document or the permission at that moment.
    std::function<void()> duringCapture;
    // Differs from the pictures the frames start with, so a replaced picture can be told from an
    // untouched one.
    std::string picture = pictureBytes(6, 5, 0x00ff00ff);

    // Only takes the picture. Writing it into the frame is the separate apply() step, which leaves
    // the inbox room to judge the request again in between.
    Task<Inbox::CapturedPicture> capture(SimulatorCaptureRecipe recipe, CancellationToken token) override {
        auto image = shoot(std::move(recipe), std::move(token));
        const SimulatorCapturedImage shot = co_await std::move(image);
        co_return Inbox::CapturedPicture{shot.data(), shot.dataURL(), shot.width(), shot.height()};
    }
    void apply(WorkspaceStore& store, const Inbox::CapturedPicture& shot, const std::string& frameID,
               const FrameModel& expected) override {
        // Goes to the application's own service, so the commit under test is the real one. The
        // shared capture object is only needed to construct it; no device is asked for anything
        // here.
        InboxCaptureService(SimulatorCapture::shared()).apply(store, shot, frameID, expected);
    }
    Task<Inbox::BatchOutcome> captureBatch(std::shared_ptr<VantoraDocument> document, std::vector<FrameModel> frames,
                                           std::function<void()> validateCommit, CancellationToken token) override {
        // Only the shot is replaced. The batch still decides the order of frames, what is
        // committed and what each result says, and the token reaches every shot so that one cancel
        // stops the whole batch.
        auto capture = [this, token](SimulatorCaptureRecipe recipe, SimulatorCapture::Progress) {
            return shoot(std::move(recipe), token);
        };
        auto batch = SimulatorCaptureBatch::run(std::move(document), std::move(frames), capture, std::move(validateCommit),
                                                {}, token);
        const auto results = co_await std::move(batch);
        std::size_t updated = 0;
        // A batch can succeed in part, so the number of replaced pictures is reported beside the
        // results: with one of two frames updated this gives 1.
        for (const auto& result : results) updated += result.updated ? 1 : 0;
        co_return Inbox::BatchOutcome{SimulatorCaptureBatch::jsonValue(results), updated};
    }

private:
    // The parameters are taken by value because the coroutine goes on after the caller's
    // expression has ended, when references could dangle.
    Task<SimulatorCapturedImage> shoot(SimulatorCaptureRecipe recipe, CancellationToken token) {
        // Counted before the wait, so a test that sees captures == 1 knows the shot is under way
        // and still held.
        ++captures;
        recipes.push_back(recipe);
        if (duringCapture) duringCapture();
        // Gives the main loop a turn even when nothing is held, so a cancellation made in
        // duringCapture has a chance to take effect before the picture is returned.
        co_await sleepFor(1ms, token);
        while (hold) co_await sleepFor(10ms, token);
        // Builds the image from the raw bytes here, so bytes that aren't a picture fail the shot
        // as they would from a device.
        co_return SimulatorCapturedImage::make(picture);
    }
};

// The device id is the same for every recipe and only the name differs, which is enough to make
// two recipes unequal.
SimulatorCaptureRecipe recipeOf(const std::string& device) {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    recipe.deviceName = device;
    return recipe;
}

// Each test runs a real document and a real inbox on a project in a temporary folder. Requests and
// answers pass through files, as they do for an agent, and the main loop must run for anything to
// happen.
class InboxCaptureTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Keeps application data inside the test's folder and away from the user's own.
        g_setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), TRUE);
        Defaults::setStandardForTesting(Defaults::inMemory());
        Document::setAutosaveDelay(60s);  // only the inbox's own saves write during a test
        auto frames = inboxFrames();
        frames.push_back(imageFrame("img2", dataURLOf(secondPicture), 500, 0, 400, 300));
        // The recipes go into the frames before the project is written, so the document reads them
        // from disk like any saved recipe.
        frames[0].extras["simulatorCapture"] = *recipeOf("iPhone 15").jsonValue();
        frames.back().extras["simulatorCapture"] = *recipeOf("iPhone 15 Pro").jsonValue();
        package = writeProject(tmp.path(), "Shop.vantora", payload(frames, inboxComments(), {}, "Shop"));
        document = std::make_shared<VantoraDocument>();
        // The read returns an error or nothing, so false means it succeeded.
        EXPECT_FALSE(document->readFromURL(package, VantoraDocument::typeIdentifier));
        document->setFileURL(package);
        document->setFileType(VantoraDocument::typeIdentifier);
        // Capture requests need this permission. Tests take it away while a shot is running to see
        // the inbox react.
        Defaults::standard().set(Inbox::allowSimulatorCaptureKey, true);
        Defaults::standard().set(Inbox::allowResolveCommentsKey, true);
    }
    void TearDown() override {
        // The inbox holds a reference to the document, so it has to go first. The loop is drained
        // while the in-memory defaults are still installed, so that late callbacks don't reach the
        // real ones.
        inbox.reset();
        if (document) document->close();
        document.reset();
        drainMainLoop();
        Defaults::setStandardForTesting(nullptr);
        Document::setAutosaveDelay(autosaveDelay);
    }
    // Passes the application's own permission functions, so changing Defaults is enough to change
    // what the inbox allows. The service may be null.
    Inbox& startInbox(std::shared_ptr<Inbox::CaptureService> service) {
        inbox = std::make_unique<Inbox>(*document, Inbox::isAllowed, Inbox::areFrameImagesAllowed,
                                        Inbox::isSimulatorCaptureAllowed, std::move(service));
        inbox->start();
        return *inbox;
    }
    fs::path folder() const { return Inbox::directory(package); }
    // Writes the request under a hidden name and then renames it. A rename within one folder is
    // atomic, so the inbox finds either no request or a complete one. The returned stem also names
    // the answer file.
    std::string put(Inbox::Request request) {
        const std::string stem = newRequestStem();
        request.id = stem;
        writeFile(folder() / ("." + stem + ".writing"), requestText(request));
        fs::rename(folder() / ("." + stem + ".writing"), folder() / (stem + ".request"));
        return stem;
    }
    // Runs the main loop until the answer appears. A missing answer fails the test here and
    // returns an empty value, so the caller's checks can still run without a crash.
    JSONValue answerOf(const std::string& stem, std::chrono::milliseconds timeout = 20s) {
        const fs::path file = folder() / (stem + ".response.json");
        EXPECT_TRUE(runMainLoopUntil([&] { return fs::exists(file); }, timeout)) << "no response to " << stem;
        if (!fs::exists(file)) return {};
        auto parsed = JSONValue::parse(readFile(file));
        return parsed.ok() ? parsed.value() : JSONValue();
    }
    static std::string errorOf(const JSONValue& answer) {
        const JSONValue* error = answer.find("error");
        return error && error->asString() ? *error->asString() : "";
    }
    // Describes the frame as an agent would have read it: its id, the hash of its present picture
    // and its recipe. It is a snapshot, so a later change to the frame makes the request stale.
    // The frame must exist and have both a picture and a recipe.
    Inbox::SimulatorRequest entry(const std::string& frameID) const {
        const auto frame = document->workspace().frame(frameID);
        const std::string* url = frame->extras.at("imgUrl").asString();
        const auto bytes = Inbox::imageBytes(*url);
        return {frameID, Inbox::imageHash(bytes.value_or("")), *frame->simulatorCapture()->jsonValue()};
    }
    Inbox::Request single(const std::string& frameID, double deadline) const {
        Inbox::Request request;
        request.deadline = deadline;
        request.simulatorCapture = entry(frameID);
        return request;
    }
    Inbox::Request batch(const std::vector<std::string>& ids, double deadline) const {
        Inbox::Request request;
        request.deadline = deadline;
        // Makes the list present even if no ids follow, since its presence is what marks the
        // request as a batch.
        request.simulatorCaptures.emplace();
        for (const auto& id : ids) request.simulatorCaptures->push_back(entry(id));
        return request;
    }
    // Gives an empty string for a frame that has been deleted.
    std::string pictureOf(const std::string& id) const {
        const auto frame = document->workspace().frame(id);
        return frame ? *frame->extras.at("imgUrl").asString() : "";
    }

    // Read when the fixture is constructed, before SetUp changes the delay, so TearDown can put
    // the original back.
    std::chrono::milliseconds autosaveDelay = Document::autosaveDelay();
    const std::string secondPicture = pictureBytes(3, 3, 0x0000ffff);
    // Declared before the document and the inbox, so it is destroyed after them and the package
    // stays on disk while they are in use.
    TemporaryFolder tmp;
    fs::path package;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<Inbox> inbox;
};

} // namespace

TEST_F(InboxCaptureTest, ASingleCaptureReplacesThePictureSavesAndUndoesInOneStep) {
    auto device = std::make_shared<FakeDevice>();
    device->hold = true;
    startInbox(device);
    const std::string before = pictureOf("img");
    const std::string stem = put(single("img", secondsFromNow(20)));
    // Held by the device, the capture is now certain to be in progress, so the busy state can be
    // checked without a race.
    ASSERT_TRUE(runMainLoopUntil([&] { return device->captures == 1; }));
    EXPECT_TRUE(inbox->isBusy());
    EXPECT_TRUE(inbox->isCapturing());
    // Another request waits in the folder until the capture has answered.
    const std::string waiting = put(commentRequest({{"c1", "Bigger title", false}}, true, secondsFromNow(20)));
    // Time in which an inbox that didn't wait would have picked up the second request.
    runMainLoopFor(100ms);
    EXPECT_TRUE(fs::exists(folder() / (waiting + ".request")));

    device->hold = false;
    const JSONValue answer = answerOf(stem);
    EXPECT_EQ(errorOf(answer), "");
    EXPECT_EQ(*answer.find("ok"), JSONValue(true));
    EXPECT_EQ(*answer.find("frame_id"), JSONValue("img"));
    // The agent gets the new picture's hash, the same kind of value a following request has to
    // send.
    EXPECT_EQ(*answer.find("imageHash"), JSONValue(Inbox::imageHash(device->picture)));
    EXPECT_EQ(device->recipes.at(0), recipeOf("iPhone 15"));
    EXPECT_EQ(pictureOf("img"), dataURLOf(device->picture));
    EXPECT_EQ(document->workspace().frame("img")->extras.at("imageUpdatedBy"), JSONValue("Simulator"));
    EXPECT_NE(readFile(package / "document.json").find("Simulator"), std::string::npos);  // saved
    EXPECT_EQ(errorOf(answerOf(waiting)), "");  // served after the capture
    EXPECT_FALSE(inbox->isCapturing());

    UndoManager& undo = document->undoManager();
    // The comment request came after: undo it first, then the capture in one step.
    undo.undo();
    // After the comment change is undone, the next step must be the capture, under its own name.
    // One more undo then brings back the old picture.
    EXPECT_EQ(undo.undoActionName(), "Update Frame Image");
    undo.undo();
    EXPECT_EQ(pictureOf("img"), before);
}

TEST_F(InboxCaptureTest, TurningThePermissionOffCancelsTheCaptureAndNothingIsWritten) {
    auto device = std::make_shared<FakeDevice>();
    device->hold = true;
    startInbox(device);
    const std::string before = pictureOf("img");
    const std::string stem = put(single("img", secondsFromNow(20)));
    ASSERT_TRUE(runMainLoopUntil([&] { return device->captures == 1; }));
    // The device is still held and the deadline is far off, so only the loss of the permission can
    // produce the answer.
    Defaults::standard().set(Inbox::allowSimulatorCaptureKey, false);
    const JSONValue answer = answerOf(stem);
    EXPECT_EQ(errorOf(answer), Inbox::captureCancelledText);
    EXPECT_EQ(pictureOf("img"), before);
    EXPECT_FALSE(inbox->isBusy());
    EXPECT_FALSE(inbox->isCapturing());
}

TEST_F(InboxCaptureTest, ASingleCaptureIsJudgedAgainAfterTheScreenshot) {
    auto device = std::make_shared<FakeDevice>();
    const std::string replaced = dataURLOf(pictureBytes(2, 2, 0x123456ff));
    // The request matched the frame when it was accepted. During the shot the frame gets another
    // picture, so the hash in the request no longer fits and the second check has to refuse the
    // commit.
    device->duringCapture = [&] {
        document->workspace().updateFrameImage("img", replaced, {2, 2}, std::chrono::system_clock::now(), "User");
    };
    startInbox(device);
    const std::string stem = put(single("img", secondsFromNow(20)));
    EXPECT_EQ(errorOf(answerOf(stem)), stale);
    EXPECT_EQ(pictureOf("img"), replaced);  // the user's newer picture stays
}

TEST_F(InboxCaptureTest, ABatchCommitsTheUnchangedFramesAndAnswersEveryResult) {
    auto device = std::make_shared<FakeDevice>();
    device->duringCapture = [&] {
        // By the second shot the first picture is already taken but not yet applied, as the batch
        // commits after all shots. Deleting `img` now makes its result a refusal while `img2`
        // still goes through: 1 updated out of 2 results.
        if (device->captures == 2) document->workspace().deleteFrame("img");
    };
    startInbox(device);
    const std::string stem = put(batch({"img", "img2"}, secondsFromNow(20)));
    const JSONValue answer = answerOf(stem);
    ASSERT_EQ(errorOf(answer), "");
    EXPECT_EQ(*answer.find("ok"), JSONValue(true));
    EXPECT_EQ(*answer.find("updated"), JSONValue(1));
    const JSONValue* results = answer.find("results");
    ASSERT_TRUE(results && results->isArray());
    ASSERT_EQ(results->asArray()->size(), 2u);
    const auto first = SimulatorCaptureBatch::Result::fromJSON(results->asArray()->at(0));
    const auto second = SimulatorCaptureBatch::Result::fromJSON(results->asArray()->at(1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, (SimulatorCaptureBatch::Result{
                          "img", "img", false,
                          "The frame changed during capture. The new screenshot was not applied; refresh again."}));
    EXPECT_TRUE(second->updated);
    EXPECT_EQ(pictureOf("img2"), dataURLOf(device->picture));
    EXPECT_NE(readFile(package / "document.json").find("Simulator"), std::string::npos);  // saved
    // The whole batch is one undo step with a name of its own, different from that of a single
    // capture.
    EXPECT_EQ(document->undoManager().undoActionName(), "Update Screenshots");
}

TEST_F(InboxCaptureTest, ABatchWithNothingUpdatedIsNotSaved) {
    auto device = std::make_shared<FakeDevice>();
    // Every shot fails on these bytes. A failed shot belongs to its frame's result, so the request
    // as a whole still answers without an error.
    device->picture = "not a picture";
    startInbox(device);
    const std::string saved = readFile(package / "document.json");
    const std::string stem = put(batch({"img", "img2"}, secondsFromNow(20)));
    const JSONValue answer = answerOf(stem);
    ASSERT_EQ(errorOf(answer), "");
    EXPECT_EQ(*answer.find("updated"), JSONValue(0));
    const auto result = SimulatorCaptureBatch::Result::fromJSON(answer.find("results")->asArray()->at(0));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->error, "The simulator did not return a valid PNG (maximum 8 MiB / 32 million pixels).");
    // Compared byte for byte: a save would at least have been free to change the file, and there
    // was nothing to save.
    EXPECT_EQ(readFile(package / "document.json"), saved);
}

TEST_F(InboxCaptureTest, ABatchWhoseDeadlinePassesIsStoppedByItsWatchdogAndCommitsNothing) {
    auto device = std::make_shared<FakeDevice>();
    device->hold = true;
    startInbox(device);
    const std::string before = pictureOf("img");
    // Long enough for the first shot to begin and far shorter than the wait for the answer. The
    // device never lets go, so only the deadline can end the batch.
    const std::string stem = put(batch({"img", "img2"}, secondsFromNow(1.5)));
    ASSERT_TRUE(runMainLoopUntil([&] { return device->captures == 1; }));
    const JSONValue answer = answerOf(stem, 30s);
    EXPECT_EQ(errorOf(answer), "Capture cancelled, permission revoked or request expired. No screenshots were applied.");
    EXPECT_EQ(pictureOf("img"), before);
    // The second frame was never shot, so the batch stopped at the held one and did not go on to
    // the next.
    EXPECT_EQ(device->captures, 1);
    EXPECT_FALSE(inbox->isCapturing());
}

TEST_F(InboxCaptureTest, ABatchFinishedAfterThePermissionWentOffCommitsNothing) {
    auto device = std::make_shared<FakeDevice>();
    // The permission goes off as the last screenshot is taken; the cancellation or the commit
    // check stops the batch either way.
    device->duringCapture = [&] {
        // Both shots are asked for by then and the first one is complete, so the check below shows
        // that even a finished picture is dropped.
        if (device->captures == 2) Defaults::standard().set(Inbox::allowSimulatorCaptureKey, false);
    };
    startInbox(device);
    const std::string before = pictureOf("img");
    const std::string stem = put(batch({"img", "img2"}, secondsFromNow(20)));
    EXPECT_EQ(errorOf(answerOf(stem)), "Capture cancelled, permission revoked or request expired. No screenshots were applied.");
    EXPECT_EQ(pictureOf("img"), before);
}

TEST_F(InboxCaptureTest, AnotherCaptureHoldingTheServiceRefusesBothKinds) {
    SimulatorCapture service(std::nullopt, tmp.path() / "cache");
    // Never cleared during the test, so both the single request and the batch meet a reserved
    // service.
    service.busy = true;  // the capture panel of some project is capturing
    startInbox(std::make_shared<InboxCaptureService>(service));
    const std::string one = put(single("img", secondsFromNow(20)));
    EXPECT_EQ(errorOf(answerOf(one)), "Another simulator capture is running. Wait for it to finish.");
    const std::string many = put(batch({"img", "img2"}, secondsFromNow(20)));
    EXPECT_EQ(errorOf(answerOf(many)), "Another simulator capture is running. Wait for it to finish.");
    // A refused request must release the inbox, or later ones would wait in the folder for good.
    EXPECT_FALSE(inbox->isBusy());
}

TEST_F(InboxCaptureTest, WithoutACaptureServiceTheRequestIsAnsweredAsUnavailable) {
    // The permission is on, so the missing service is the only reason to refuse, and the agent
    // still gets an answer and doesn't have to wait out its deadline.
    startInbox(nullptr);
    const std::string stem = put(single("img", secondsFromNow(20)));
    EXPECT_EQ(errorOf(answerOf(stem)), Inbox::captureUnavailableText);
}

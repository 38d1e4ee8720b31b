// Batch refresh of device screenshots with a fake capture function: the request check, the
// per-frame outcomes, the commit as one undo step, the guard, cancellation, the caller's commit
// check, the progress lines, the result records and the reservation.

#include "devices/SimulatorCaptureBatch.hpp"

#include "FakeDeviceTools.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>

using namespace vantora;
using namespace vantora::test;
using namespace std::chrono_literals;

namespace {

// A real PNG of the given size (gdk-pixbuf encodes it).
std::string pngOf(int width, int height) {
    // The pixbuf has no alpha channel, so the last byte of the fill colour has no effect on the
    // picture.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gchar* buffer = nullptr;
    gsize size = 0;
    // The first nullptr declines a GError and the second ends the list of encoder options, so the
    // variable argument list must keep both.
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr));
    // Built with an explicit length because PNG data contains zero bytes. The string owns a copy,
    // so the encoder's buffer and the pixbuf can be released right after.
    std::string bytes(buffer, size);
    g_free(buffer);
    g_object_unref(pixbuf);
    return bytes;
}

// Builds a recipe whose device ID has the form used for its platform. The device name does not
// describe a device here: fakeCapture reads it as an instruction, so "ok" gives a picture and
// "fail:Device gone." throws that text.
SimulatorCaptureRecipe recipeFor(const std::string& device, SimulatorCapturePlatform platform = SimulatorCapturePlatform::iOS) {
    SimulatorCaptureRecipe recipe;
    recipe.deviceID = platform == SimulatorCapturePlatform::iOS ? "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" : "emulator-5554";
    recipe.deviceName = device;  // tells the fake capture what to do
    recipe.platform = platform;
    return recipe;
}

// Builds a frame whose old picture ends in its own ID, so frame "a" starts with
// "data:image/png;base64,T0xEa". Tests compare that text to prove a picture was left alone or
// restored by undo. With `image` false the frame gets a web address and no picture, but it can
// still carry a recipe.
FrameModel deviceFrame(const std::string& id, const std::string& label, std::optional<SimulatorCaptureRecipe> recipe,
                       bool image = true) {
    FrameModel frame;
    frame.id = id;
    frame.label = label;
    frame.isImage = image;
    frame.url = image ? "image://" + id : "https://example.test/" + id;
    frame.w = 390;
    frame.h = 844;
    if (image) frame.extras["imgUrl"] = JSONValue("data:image/png;base64,T0xE" + id);
    if (recipe) frame.extras["simulatorCapture"] = *recipe->jsonValue();
    return frame;
}

// Shared setup for the batch tests. add() fills the document, start() launches a batch that uses
// fakeCapture, and the callbacks record what happened in the fields below. The batch works through
// the main loop, so a test has to run that loop before it reads a result.
class BatchTest : public ::testing::Test {
protected:
    // Adds the frames to the document and returns the store's copies (what a caller hands over).
    std::vector<FrameModel> add(const std::vector<FrameModel>& frames) {
        std::vector<FrameModel> copies;
        for (const auto& frame : frames) {
            EXPECT_TRUE(document->workspace().createFrame(frame));
            // The copy is read back from the store instead of reusing the argument, so that the
            // later comparison with the store starts from the stored form of the frame.
            copies.push_back(*document->workspace().frame(frame.id));
        }
        // Creating the frames must not leave undo steps behind: the tests read canUndo() to decide
        // whether the batch itself committed anything.
        document->undoManager().removeAllActions();
        return copies;
    }
    // Gives an empty string for a missing frame, a frame without a picture, or a picture value
    // that is not text, so a comparison fails plainly instead of dereferencing nothing.
    std::string picture(const std::string& id) const {
        const auto frame = document->workspace().frame(id);
        if (!frame) return "";
        auto found = frame->extras.find("imgUrl");
        return found == frame->extras.end() || !found->second.asString() ? "" : *found->second.asString();
    }

    // The fake capture: the recipe's device name says what happens ("fail:<text>", "hang",
    // anything else: a picture). Every call and every progress line is recorded.
    SimulatorCaptureBatch::Capture capture() {
        // The lambda is an ordinary function that calls a member coroutine. A coroutine lambda
        // would reach `this` through its closure after suspending, and the closure may be gone by
        // then; this way only the fixture has to outlive the capture.
        return [this](SimulatorCaptureRecipe recipe, SimulatorCapture::Progress progress) -> Task<SimulatorCapturedImage> {
            return fakeCapture(std::move(recipe), std::move(progress));
        };
    }
    // Runs in a fixed order: count the call, run the hook, report progress, yield, then fail, hang
    // or return a picture. The hook therefore acts while the capture is in progress and before its
    // outcome is known.
    Task<SimulatorCapturedImage> fakeCapture(SimulatorCaptureRecipe recipe, SimulatorCapture::Progress progress) {
        ++calls;
        ++running;
        maxRunning = std::max(maxRunning, running);
        // Lowers the running count when the coroutine ends, by return or by exception. Without it
        // a failed capture would still count as running, and the next one would push maxRunning to
        // 2.
        struct Leave {
            int& running;
            ~Leave() { --running; }
        } leave{running};
        if (beforeCapture) beforeCapture(calls);
        progress("detail " + std::to_string(calls));
        // Suspends once while `running` is raised. If the batch started captures side by side, a
        // second one could enter here and maxRunning would show it.
        co_await yieldToMainLoop();
        // The prefix "fail:" has five characters, so "fail:Device gone." throws a failure with the
        // text "Device gone.".
        if (recipe.deviceName.rfind("fail:", 0) == 0) throw SimulatorCapture::failure(recipe.deviceName.substr(5));
        // Waits on the fixture's own token, not on the one given to the batch. Cancelling the
        // batch alone does not wake this sleep; a test must also cancel `hang`.
        if (recipe.deviceName == "hang") co_await sleepFor(std::chrono::hours(1), hang.token());
        // The height follows the call number, so pictures differ within a batch: the first is 4 x
        // 4, the second 4 x 5. The width stays 4, which is the value a test expects in natW.
        co_return SimulatorCapturedImage::make(pngOf(4, 3 + calls));
    }

    // What a batch left behind. An empty `failure` means the batch as a whole succeeded, even if
    // single frames carry errors in `results`.
    struct Run {
        bool done = false;
        std::vector<SimulatorCaptureBatch::Result> results;
        std::string failure;
        bool cancelled = false;
    };
    // Starts a batch and returns without waiting for it, so a test can cancel it midway. The
    // completion callback shares ownership of the Run and can still write to it if the caller has
    // dropped its pointer.
    std::shared_ptr<Run> start(std::vector<FrameModel> frames, SimulatorCaptureBatch::ValidateCommit validate = {},
                               CancellationToken token = {}) {
        auto run = std::make_shared<Run>();
        spawn(SimulatorCaptureBatch::run(document, std::move(frames), capture(), std::move(validate),
                                         [this](const std::string& line) { progressLines.push_back(line); }, token),
              [run](std::optional<std::vector<SimulatorCaptureBatch::Result>> results, std::exception_ptr error) {
                  run->done = true;
                  if (results) run->results = std::move(*results);
                  // `cancelled` is handed to describe() along with the exception; nothing else in
                  // the fixture sets it.
                  if (error) run->failure = describe(error, run->cancelled);
              });
        return run;
    }
    // Starts a batch and runs the main loop until it reports completion. The hook and the commit
    // check run inside this call, so they may refer to the test's local variables.
    Run finish(std::vector<FrameModel> frames, SimulatorCaptureBatch::ValidateCommit validate = {}) {
        auto run = start(std::move(frames), std::move(validate));
        EXPECT_TRUE(runMainLoopUntil([&] { return run->done; }));
        return *run;
    }

    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();
    // Counts captures begun, including those that fail or hang. Tests wait on it to find the
    // moment a given capture is under way.
    int calls = 0;
    int running = 0;
    int maxRunning = 0;
    // Called with the number of the capture that is starting, counted from 1. Tests use it to
    // change the document or cancel at an exact point in the batch.
    std::function<void(int)> beforeCapture;
    CancellationSource hang;
    std::vector<std::string> progressLines;
};

// These texts are compared whole, including the typographic dash and apostrophe, so a change of
// wording in the batch code has to be repeated here.
const std::string refusal = "Choose 1\u201320 unique frames per batch.";
const std::string noRecipe = "No saved Simulator Capture recipe. Open this frame\u2019s capture settings first.";
const std::string changed = "The frame changed during capture. The new screenshot was not applied; refresh again.";

} // namespace

// Covers both sides of the limits: 0 and 21 frames are refused, as is a list of three that names
// one frame twice. The call count of 0 shows that the request is checked before a device is
// touched.
TEST_F(BatchTest, OnlyOneToTwentyUniqueFramesAreAccepted) {
    std::vector<FrameModel> frames;
    for (int i = 0; i < 21; ++i) frames.push_back(deviceFrame("f" + std::to_string(i), "Frame", recipeFor("ok")));
    const auto copies = add(frames);
    EXPECT_EQ(finish({}).failure, refusal);
    EXPECT_EQ(finish(copies).failure, refusal);
    EXPECT_EQ(finish({copies[0], copies[1], copies[0]}).failure, refusal);
    EXPECT_EQ(calls, 0);

    // The first 20 of the 21 frames form the largest batch that is accepted.
    const std::vector<FrameModel> twenty(copies.begin(), copies.begin() + 20);
    const Run run = finish(twenty);
    EXPECT_EQ(run.failure, "");
    ASSERT_EQ(run.results.size(), 20u);
    for (const auto& result : run.results) EXPECT_TRUE(result.updated) << result.frameID;
    EXPECT_EQ(calls, 20);
    EXPECT_EQ(maxRunning, 1);  // one after another
}

// Mixes two frames that can be refreshed with two that cannot. Results keep the order of the
// request, and a skipped frame gets its own error without failing the batch.
TEST_F(BatchTest, AFrameWithoutARecipeIsSkippedAndTheOthersUndoAsOneStep) {
    const auto copies = add({deviceFrame("a", "Home", recipeFor("ok")), deviceFrame("b", "Cart", std::nullopt),
                             deviceFrame("c", "Checkout", recipeFor("ok")),
                             deviceFrame("page", "Web", recipeFor("ok"), /*image*/ false)});
    int notifications = 0;
    auto subscription = document->workspace().observe([&] { ++notifications; });
    // Set back to zero after subscribing, so that a call made during observe() itself would not be
    // counted.
    notifications = 0;
    const Run run = finish(copies);
    ASSERT_EQ(run.failure, "");
    ASSERT_EQ(run.results.size(), 4u);
    EXPECT_EQ(run.results[0], (SimulatorCaptureBatch::Result{"a", "Home", true, std::nullopt}));
    EXPECT_EQ(run.results[1], (SimulatorCaptureBatch::Result{"b", "Cart", false, noRecipe}));
    EXPECT_EQ(run.results[2], (SimulatorCaptureBatch::Result{"c", "Checkout", true, std::nullopt}));
    // A page frame with a recipe has no screenshot to refresh.
    EXPECT_EQ(run.results[3], (SimulatorCaptureBatch::Result{"page", "Web", false, noRecipe}));
    // Four frames were requested, but only "a" and "c" are images with a recipe, so two captures
    // run.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(notifications, 1);  // the views re-read the store once for the whole group

    const auto a = *document->workspace().frame("a");
    EXPECT_EQ(picture("a").rfind("data:image/png;base64,", 0), 0u);
    EXPECT_EQ(a.extras.at("imageUpdatedBy"), JSONValue("Simulator"));
    // 4 is the width of the fake picture, so the stored size comes from the new screenshot.
    EXPECT_EQ(a.extras.at("natW"), JSONValue(4));
    EXPECT_EQ(picture("b"), "data:image/png;base64,T0xEb");

    UndoManager& undo = document->undoManager();
    EXPECT_EQ(undo.undoActionName(), "Update Screenshots");
    // A single undo has to bring back both pictures. add() emptied the undo history, so canUndo()
    // is false afterwards exactly because the batch left one step.
    undo.undo();
    EXPECT_EQ(picture("a"), "data:image/png;base64,T0xEa");
    EXPECT_EQ(picture("c"), "data:image/png;base64,T0xEc");
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(BatchTest, AFrameChangedDuringTheBatchKeepsItsChangeAndTheOthersAreUpdated) {
    const auto copies = add({deviceFrame("a", "Home", recipeFor("ok")), deviceFrame("b", "Cart", recipeFor("ok")),
                             deviceFrame("c", "Checkout", recipeFor("ok"))});
    // By the third call frame "a" has been captured, but nothing is committed yet. Replacing its
    // picture now makes the caller's copy out of date, so the commit has to leave "a" out and
    // still write "b" and "c".
    beforeCapture = [this](int call) {
        if (call == 3)
            document->workspace().updateFrameImage("a", "data:image/png;base64,TkVX", {1, 1},
                                                   std::chrono::system_clock::now(), "User");
    };
    const Run run = finish(copies);
    ASSERT_EQ(run.failure, "");
    EXPECT_EQ(run.results[0], (SimulatorCaptureBatch::Result{"a", "Home", false, changed}));
    EXPECT_TRUE(run.results[1].updated);
    EXPECT_TRUE(run.results[2].updated);
    // The picture set during the batch stands; the captured one did not overwrite it.
    EXPECT_EQ(picture("a"), "data:image/png;base64,TkVX");

    // A frame already changed before its turn is not captured at all.
    const auto again = add({deviceFrame("d", "Profile", recipeFor("ok"))});
    // The recipe changes after the copy was taken, so the copy handed to the batch is already out
    // of date when its turn comes.
    document->workspace().setSimulatorCapture("d", recipeFor("other"));
    calls = 0;
    beforeCapture = {};
    const Run second = finish(again);
    EXPECT_EQ(second.results[0].error, changed);
    EXPECT_EQ(calls, 0);
}

// Frame "f2" hangs, so at the time of cancelling two pictures are captured and waiting. They must
// be dropped: screenshots are written after the last capture, not one by one.
TEST_F(BatchTest, CancellingBeforeTheCommitChangesNoFrame) {
    std::vector<FrameModel> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(deviceFrame("f" + std::to_string(i), "Frame", recipeFor(i == 2 ? "hang" : "ok")));
    const auto copies = add(frames);
    CancellationSource source;
    auto run = start(copies, {}, source.token());
    // The count is raised as a capture begins, so 3 means that the hanging capture of "f2" has
    // started and the first two are over.
    ASSERT_TRUE(runMainLoopUntil([&] { return calls == 3; }));
    source.cancel();
    hang.cancel();  // the capture ends the way a cancelled device tool does
    ASSERT_TRUE(runMainLoopUntil([&] { return run->done; }));
    EXPECT_TRUE(run->cancelled);
    EXPECT_EQ(calls, 3);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(picture("f" + std::to_string(i)), "data:image/png;base64,T0xEf" + std::to_string(i));
    // Pictures that were never written must not leave an undo step either.
    EXPECT_FALSE(document->undoManager().canUndo());
}

// The second capture cancels the batch and then throws a plain device failure. That failure must
// not be recorded as a frame error with the batch carrying on: the run ends as cancelled and the
// third capture does not start.
TEST_F(BatchTest, ACapturedFrameWhoseCaptureFailedWithAnOrdinaryErrorStillEndsInCancellation) {
    const auto copies = add({deviceFrame("a", "Home", recipeFor("ok")), deviceFrame("b", "Cart", recipeFor("fail:Device gone.")),
                             deviceFrame("c", "Checkout", recipeFor("ok"))});
    CancellationSource source;
    beforeCapture = [&](int call) {
        if (call == 2) source.cancel();
    };
    auto run = start(copies, {}, source.token());
    ASSERT_TRUE(runMainLoopUntil([&] { return run->done; }));
    EXPECT_TRUE(run->cancelled);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(picture("a"), "data:image/png;base64,T0xEa");
}

// The caller's check is the last gate before the store is written. It runs once for the batch, and
// its exception becomes the failure of the whole run instead of an error on single frames.
TEST_F(BatchTest, ARefusedCommitCheckChangesNoFrameAndFailsWithItsText) {
    std::vector<FrameModel> frames;
    for (int i = 0; i < 5; ++i) frames.push_back(deviceFrame("f" + std::to_string(i), "Frame", recipeFor("ok")));
    const auto copies = add(frames);
    int checks = 0;
    const Run run = finish(copies, [&] {
        ++checks;
        EXPECT_EQ(calls, 5);  // after the last capture
        throw SimulatorCapture::failure("Capture cancelled, permission revoked or request expired. No screenshots were applied.");
    });
    EXPECT_EQ(checks, 1);
    EXPECT_EQ(run.failure, "Capture cancelled, permission revoked or request expired. No screenshots were applied.");
    for (int i = 0; i < 5; ++i) EXPECT_EQ(picture("f" + std::to_string(i)), "data:image/png;base64,T0xEf" + std::to_string(i));
    EXPECT_FALSE(document->undoManager().canUndo());
}

// Failed captures are reported per frame while the run itself succeeds. With no picture to write
// there must be no undo step and no change to the document, not even an empty one.
TEST_F(BatchTest, WhenEveryCaptureFailsNothingIsCommitted) {
    std::vector<FrameModel> frames;
    for (int i = 0; i < 5; ++i)
        frames.push_back(deviceFrame("f" + std::to_string(i), "Frame", recipeFor("fail:The simulator is unavailable.")));
    const auto copies = add(frames);
    // Read after add(), so the changes made by the setup are not counted.
    const auto changesBefore = document->changeCount();
    const Run run = finish(copies);
    ASSERT_EQ(run.failure, "");
    for (const auto& result : run.results) {
        EXPECT_FALSE(result.updated);
        EXPECT_EQ(result.error, "The simulator is unavailable.");
    }
    EXPECT_FALSE(document->undoManager().canUndo());
    EXPECT_EQ(document->changeCount(), changesBefore);
}

// A frame yields two lines here: one when its turn comes, and one that repeats it with the
// capture's own detail below. The long label is cut to 120 characters in the line, while the
// result keeps all 200.
TEST_F(BatchTest, ProgressLinesNameThePositionTheLabelAndThePlatform) {
    const std::string longLabel(200, 'x');
    const auto copies = add({deviceFrame("a", "Login", recipeFor("ok", SimulatorCapturePlatform::android)),
                             deviceFrame("b", "Home", recipeFor("ok")), deviceFrame("c", longLabel, recipeFor("ok"))});
    const Run run = finish(copies);
    ASSERT_EQ(run.failure, "");
    const std::vector<std::string> expected = {
        "1/3 \u00b7 Login \u00b7 android",       "1/3 \u00b7 Login \u00b7 android\ndetail 1",
        "2/3 \u00b7 Home \u00b7 ios",            "2/3 \u00b7 Home \u00b7 ios\ndetail 2",
        "3/3 \u00b7 " + std::string(120, 'x') + " \u00b7 ios",
        "3/3 \u00b7 " + std::string(120, 'x') + " \u00b7 ios\ndetail 3"};
    EXPECT_EQ(progressLines, expected);
    EXPECT_EQ(run.results[2].label, longLabel);
    // Characters, not bytes: a label of 130 flags keeps 120 of them whole.
    std::string flags;
    // A flag is two code points and eight bytes in UTF-8, so 130 flags are 260 code points or 1040
    // bytes. The expected 120 flags are 240 code points, which shows that neither bytes nor code
    // points are counted.
    for (int i = 0; i < 130; ++i) flags += "\U0001F1EB\U0001F1F7";
    std::string kept;
    for (int i = 0; i < 120; ++i) kept += "\U0001F1EB\U0001F1F7";
    EXPECT_EQ(SimulatorCaptureBatch::progressLine(1, 1, flags, SimulatorCapturePlatform::iOS), "1/1 \u00b7 " + kept + " \u00b7 ios");
}

// Checks the record in both directions. The error key is left out when there is no error, and
// decoding gives nothing when "updated" is missing or is not a boolean.
TEST(SimulatorCaptureBatchResult, EncodesWithoutAMissingErrorAndNeedsUpdatedToDecode) {
    const SimulatorCaptureBatch::Result plain{"a", "Home", true, std::nullopt};
    EXPECT_EQ(*plain.jsonValue().write(), R"({"frameID":"a","label":"Home","updated":true})");
    const SimulatorCaptureBatch::Result failed{"b", "Cart", false, "Nope."};
    EXPECT_EQ(*failed.jsonValue().write(), R"({"error":"Nope.","frameID":"b","label":"Cart","updated":false})");
    EXPECT_EQ(SimulatorCaptureBatch::Result::fromJSON(failed.jsonValue()), failed);
    EXPECT_EQ(SimulatorCaptureBatch::Result::fromJSON(plain.jsonValue()), plain);
    EXPECT_EQ(SimulatorCaptureBatch::Result::fromJSON(*JSONValue::parse(R"({"frameID":"a","label":"Home"})")), std::nullopt);
    EXPECT_EQ(SimulatorCaptureBatch::Result::fromJSON(*JSONValue::parse(R"({"frameID":"a","label":"Home","updated":"yes"})")),
              std::nullopt);
    EXPECT_EQ(*SimulatorCaptureBatch::jsonValue({plain}).write(), R"([{"frameID":"a","label":"Home","updated":true}])");
}

// Uses the form of run() that takes the service, whose `busy` flag is the reservation. The flag
// must be set while the batch works and cleared after a refused request as well as after a
// finished run.
TEST_F(BatchTest, TheServiceFormHoldsTheReservationForTheWholeBatch) {
    SimulatorCapture service(std::nullopt, std::filesystem::temp_directory_path() / "vantora-batch-cache");
    const auto copies = add({deviceFrame("a", "Home", recipeFor("ok"))});
    service.busy = true;
    // The name is qualified because the fixture's own start() hides the free function. The frame
    // list is empty, yet the expected error is the one about a running capture, so the reservation
    // is tested before the request.
    auto refused = vantora::test::start(SimulatorCaptureBatch::run(document, {}, service, {}));
    ASSERT_TRUE(runMainLoopUntil([&] { return refused->done; }));
    EXPECT_EQ(refused->failure, "Another simulator capture is running. Wait for it to finish.");
    service.busy = false;

    // Inside the reservation the request is checked as usual, and the reservation is released.
    auto empty = vantora::test::start(SimulatorCaptureBatch::run(document, {}, service, {}));
    ASSERT_TRUE(runMainLoopUntil([&] { return empty->done; }));
    EXPECT_EQ(empty->failure, refusal);
    EXPECT_FALSE(service.busy);

    // The reservation is held while the commit check runs.
    bool busyAtCommit = false;
    // The commit check runs although the one capture fails, so it cannot be taken as a sign that
    // there is a picture to write.
    auto run = vantora::test::start(SimulatorCaptureBatch::run(document, {copies[0]}, service, [&] { busyAtCommit = service.busy; }));
    ASSERT_TRUE(runMainLoopUntil([&] { return run->done; }));
    EXPECT_TRUE(busyAtCommit);
    EXPECT_FALSE(service.busy);
    // The service's own capture of this recipe fails here (no Xcode), and that is the frame's error.
    ASSERT_TRUE(run->value);
    ASSERT_EQ(run->value->size(), 1u);
    EXPECT_FALSE((*run->value)[0].updated);
    EXPECT_TRUE((*run->value)[0].error.has_value());
}

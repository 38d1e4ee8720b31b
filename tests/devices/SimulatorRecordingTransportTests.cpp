// The recording transport: the iOS channel announcement and file channel, and a whole Android
// recording against a fake emulator whose runner answers through its private data folder.

#include "devices/SimulatorRecordingTransport.hpp"
#include "FakeDeviceTools.hpp"
#include "FakeRecordingDevice.hpp"

#include "devices/AndroidEmulatorCapture.hpp"
#include "model/SimulatorCaptureRecipe.hpp"


using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

using AndroidRecordingTest = test::AndroidRecordingTest;

// The device ID is a folder in the channel path, so the same text has to appear both in the recipe
// and in the path the runner announces. Changing only one of them would turn the accepted
// announcement into a refused one.
constexpr const char* kUDID = "A1B2C3D4-0000-4000-8000-0123456789AB";
constexpr const char* kContainer = "5E6F7A8B-1111-4222-8333-944455556666";


// Only the device ID and the app are filled in. No source build and no steps are set, because
// acceptOutput is fed text directly and no tool has to run for this recipe.
SimulatorCaptureRecipe iosRecipe() {
    SimulatorCaptureRecipe recipe;
    recipe.platform = SimulatorCapturePlatform::iOS;
    recipe.deviceID = kUDID;
    recipe.deviceName = "iPhone 16";
    recipe.appBundleID = "com.example.shop";
    return recipe;
}


} // namespace

TEST(RecordingTransport, TheIOSChannelIsTheAnnouncedFolderOfThisRecordingOnThisDevice) {
    test::FakeDeviceTools tools;
    // The transport makes its own ID, and the folder names below are built from it. It must
    // therefore exist before any path is put together.
    SimulatorRecordingTransport transport(tools.service());
    transport.setRecipeForTesting(iosRecipe());
    const fs::path devices = tools.root() / "Devices";
    const fs::path application = devices / kUDID / "data/Containers/Data/Application" / kContainer;
    const fs::path channel = application / "Documents" / ("VantoraRecording-" + transport.id());
    fs::create_directories(channel);
    // This twin under Library and the folder on the other device really exist on disk and carry
    // the right recording ID. Their refusal therefore has to come from where they lie, not from a
    // missing folder.
    fs::create_directories(application / "Library" / ("VantoraRecording-" + transport.id()));
    const fs::path otherDevice = devices / "FFFFFFFF-0000-4000-8000-0123456789AB/data/Containers/Data/Application" /
                                 kContainer / "Documents" / ("VantoraRecording-" + transport.id());
    fs::create_directories(otherDevice);
    // A second name for the accepted folder, used further down to announce it in a roundabout way.
    fs::create_symlink(channel, tools.root() / "channel-link");

    std::vector<std::string> reports;
    const auto progress = [&](const std::string& text) { reports.push_back(text); };
    // The marker line sits between unrelated output and ends in two spaces, so a path is only
    // usable when the line is found among the noise and trimmed.
    auto announce = [&](const fs::path& path) {
        transport.acceptOutput("Test Suite started\nVT_RECORDING_CHANNEL " + path.string() + "  \nnoise\n", iosRecipe(), progress);
    };
    // Each row breaks a different rule: the ID in the folder name, the parent folder, the device,
    // or the need for an absolute path.
    const struct {
        const char* name;
        fs::path path;
    } refused[] = {
        {"another recording", channel.parent_path() / "VantoraRecording-00000000-0000-4000-8000-000000000000"},
        {"not under Documents", application / "Library" / ("VantoraRecording-" + transport.id())},
        {"another device", otherDevice},
        {"a relative path", fs::path("Documents") / ("VantoraRecording-" + transport.id())},
    };
    // One transport takes all four in turn. That works because a refused path leaves it without a
    // directory, still open to a later, correct announcement.
    for (const auto& c : refused) {
        announce(c.path);
        EXPECT_FALSE(transport.directory()) << c.name;
    }
    EXPECT_TRUE(reports.empty());
    // Sending before a channel is known ends with a failure the user can read, and no file is
    // written anywhere.
    auto sent = test::finishVoid(transport.send("{}"));
    EXPECT_EQ(sent.failure, "Recorder is not ready.");

    // Parent-folder parts and a link are resolved, then checked; ten tails report once.
    for (int i = 0; i < 10; ++i) announce(tools.root() / "channel-link" / ".." / "channel-link");
    ASSERT_TRUE(transport.directory());
    // The order of resolving matters. Dropping "channel-link/.." as text leaves root/channel-link,
    // which leads to the channel. Following the link first would make ".." mean Documents, where
    // no channel-link exists. The kept path is the canonical one, not the announced spelling.
    EXPECT_EQ(*transport.directory(), fs::canonical(channel));
    EXPECT_EQ(reports, (std::vector<std::string>{"Native recorder connected; preparing screen\u2026"}));

    // The file channel: a command written whole, replies read and turned into snapshots.
    const std::string command = SimulatorRecordingAction::type("it's me").command("0F3E6C8A-1111-4222-8333-944455556666");
    // The command holds an apostrophe, and the comparison below is byte for byte, so any quoting
    // or re-encoding on the way to command.json would show.
    sent = test::finishVoid(transport.send(command));
    EXPECT_EQ(sent.failure, "");
    EXPECT_EQ(test::readFile(channel / "command.json"), command);
    fs::copy_file(tools.png(6, 4), channel / "screen.png");
    test::writeFile(channel / "reply.json",
                    json{{"id", "0F3E6C8A-1111-4222-8333-944455556666"},
                         {"nodes", json::array()},
                         {"action", "type"},
                         {"value", "it's me"}}
                        .dump());
    // Picture and reply are both in place before the reply is asked for. The ID in reply.json
    // equals the one asked for, which is what lets it be taken.
    auto snapshot = test::finish(transport.reply("0F3E6C8A-1111-4222-8333-944455556666", 10));
    ASSERT_TRUE(snapshot.value) << snapshot.failure;
    // The size comes from screen.png, made 6 by 4 above, while the step comes from "action" and
    // "value" in reply.json. One snapshot joins both files.
    EXPECT_EQ(snapshot.value->image.width(), 6);
    ASSERT_TRUE(snapshot.value->step);
    EXPECT_EQ(snapshot.value->step->value, "it's me");
    // A reply to another command is not taken: the wait runs out.
    VirtualClock clock;
    // The virtual clock has to be installed before the wait starts, so that the wait's timers are
    // set on it and not on real time.
    ScopedClock scoped(clock);
    // The reply.json from the earlier command is still lying there with its old ID. The task is
    // only started, not finished, because this test has to move the clock itself.
    auto waiting = test::start(transport.reply("11111111-1111-4111-8111-111111111111", 2));
    for (int i = 0; i < 10 && !waiting->done; ++i) {
        clock.advance(500ms);
        // Time moves on only after the wait has set its next timer or ended. Ten steps of 500 ms
        // give up to 5 s, well past the limit of 2.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return waiting->done || clock.pendingCount() > 0; }, 30s));
    }
    ASSERT_TRUE(waiting->done);
    EXPECT_EQ(waiting->failure, "Recorder did not respond. Start a new recording.");
}


TEST_F(AndroidRecordingTest, ARecordingStartsSendsActionsGetsStepsStopsAndCleansUp) {
    SimulatorRecordingTransport transport(tools.service());
    std::vector<std::string> progress;
    auto started = test::finishVoid(
        transport.start(test::recordingRecipe(), false, [&](const std::string& text) { progress.push_back(text); }), 120s);
    ASSERT_EQ(started.failure, "");
    EXPECT_EQ(transport.serial(), "emulator-5554");
    // Only the first and last messages are pinned, so steps in between can report what they like.
    EXPECT_EQ(progress.front(), "Starting Pixel_8\u2026");
    EXPECT_EQ(progress.back(), "Preparing native recorder (first run can take a minute)\u2026");

    // "ready" is an ID no command was sent for: the runner answers it by itself once it is up, and
    // the first screen arrives this way.
    auto ready = test::finish(transport.reply("ready", 60), 90s);
    ASSERT_TRUE(ready.value) << ready.failure;
    EXPECT_EQ(ready.value->image.width(), 9);
    EXPECT_EQ(ready.value->nodes.size(), 2u);

    // A tap becomes a step; typed text with a quote arrives unchanged.
    const std::string tapID = "0F3E6C8A-1111-4222-8333-944455556666";
    ASSERT_EQ(test::finishVoid(transport.send(SimulatorRecordingAction::tap(0.5, 0.84).command(tapID))).failure, "");
    auto tapped = test::finish(transport.reply(tapID, 60), 90s);
    ASSERT_TRUE(tapped.value) << tapped.failure;
    ASSERT_TRUE(tapped.value->step);
    // The tap was sent as two numbers, but the step that comes back names the element that was
    // hit.
    EXPECT_EQ(tapped.value->step->value, "button:Sign in");
    const std::string typeID = "1F3E6C8A-1111-4222-8333-944455556666";
    ASSERT_EQ(test::finishVoid(transport.send(SimulatorRecordingAction::type("it's a 'quote'").command(typeID))).failure, "");
    auto typed = test::finish(transport.reply(typeID, 60), 90s);
    ASSERT_TRUE(typed.value) << typed.failure;
    EXPECT_EQ(typed.value->step->value, "it's a 'quote'");
    // The runner's refusal is its own error.
    const std::string failID = "2F3E6C8A-1111-4222-8333-944455556666";
    ASSERT_EQ(test::finishVoid(transport.send(SimulatorRecordingAction::type("fail").command(failID))).failure, "");
    auto refused = test::start(transport.reply(failID, 60));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return refused->done; }, 90s));
    // The runner's own text comes through, in place of the general "did not respond" message of a
    // wait that ran out.
    EXPECT_EQ(refused->failure, "other: No editable field is focused.");

    // Stop: the runner ends with its success lines; the channel and the work folder go.
    ASSERT_EQ(test::finishVoid(transport.stop()).failure, "");
    EXPECT_EQ(test::finishVoid(transport.wait(), 90s).failure, "");
    const auto received = commandsReceived();
    // Four commands arrived: the tap, two typed texts and the stop, at indexes 0 to 3. Waiting for
    // "ready" sent none.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[1]["value"], "it's a 'quote'");
    EXPECT_EQ(received[3]["action"], "stop");
    auto sentAfter = test::finishVoid(transport.send("{}"));
    EXPECT_EQ(sentAfter.failure, "Recording has ended.");
    // The channel outlives the stop, so it is cleanup that has to remove it, along with the local
    // run folder.
    ASSERT_TRUE(fs::exists(device() / transport.remote()));
    auto cleaned = test::finish(transport.cleanup(), 90s);
    EXPECT_TRUE(cleaned.done);
    // The clean-up yields an optional text, and no text means nothing was left to report.
    EXPECT_FALSE(cleaned.value && *cleaned.value) << **cleaned.value;
    EXPECT_FALSE(fs::exists(device() / transport.remote()));
    EXPECT_FALSE(fs::exists(transport.runFolder()));
    const auto lines = tools.commandLines();
    // The capture app is force-stopped even though the runner had already ended by itself.
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "adb -s emulator-5554 shell 'am' 'force-stop' 'app.morvaine.vantora.capture'"),
              lines.end());
}

TEST_F(AndroidRecordingTest, ALiveSessionStreamsFramesAndACancelledOneIsStillCleanedUp) {
    SimulatorRecordingTransport transport(tools.service());
    ASSERT_EQ(test::finishVoid(transport.start(test::recordingRecipe(), true, {}), 120s).failure, "");
    auto ready = test::finish(transport.reply("ready", 60), 90s);
    ASSERT_TRUE(ready.value) << ready.failure;
    transport.startLiveReader();
    std::optional<SimulatorCapturedImage> picture;
    // A poll may end with no picture yet, so it is repeated. A failure ends the loop as well, and
    // the check below then fails at once without using up the 60 seconds.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto next = test::finish(transport.liveImage());
        if (next.value && *next.value) picture = std::move(**next.value);
        return picture.has_value() || !next.failure.empty();
    }, 60s));
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->height(), 16);

    // Cancelled while the runner still runs: the clean-up stops it and removes the channel.
    transport.cancel();
    auto cleaned = test::finish(transport.cleanup(), 90s);
    EXPECT_TRUE(cleaned.done);
    EXPECT_FALSE(fs::exists(device() / transport.remote()));
    for (const auto& call : tools.calls()) {
        // In "-s emulator-5554 shell 'am' 'instrument'" the fifth argument, index 4, is the
        // subcommand, still in its shell quotes. The size check skips shorter adb calls.
        if (call.args.size() > 4 && call.args[4] == "'instrument'") {
            // Signal 0 delivers nothing and only asks whether the process exists. The wait is
            // there because a killed process can still be found until its parent has collected it.
            EXPECT_TRUE(test::runMainLoopUntil([&] { return ::kill(call.pid, 0) != 0; }, 30s)) << "the runner is gone";
        }
    }
}

// The live device preview in a real frame card, against the fake emulator whose runner streams
// its screen: pictures appear and change on the card, the live button stops everything, a device
// whose stream ends ends the preview with its text, and frames that do not qualify are refused.

#include "canvas/CanvasHost.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/devices/CanvasLivePreview.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "devices/FakeRecordingDevice.hpp"
#include "devices/SimulatorLivePreview.hpp"
#include "frames/FrameCardView.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <set>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// A device screen of one colour.
fs::path screenPNG(const fs::path& folder, const std::string& name, guint32 rgba, int width = 90, int height = 160) {
    // The pixbuf has no alpha channel, so the last byte of `rgba` has no effect: 0xdd2222ff
    // becomes red 221, green 34, blue 34. The default size of 90 × 160 is the texture size the
    // streaming test expects to find on the card.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, rgba);
    const fs::path path = folder / (name + ".png");
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return path;
}

// Builds an image frame that qualifies for a live preview. The recipe stored under
// "simulatorCapture" makes the difference, since the refusal test shows that the same kind of
// image without it is turned down. The card is 270 × 480, three times the 90 × 160 screen, so the
// picture fits it without bars.
FrameModel capturedFrame(const std::string& id, double x = 40) {
    FrameModel frame = test::imageFrame(id, test::pngDataURL(), x, 40, 270, 480);
    frame.extras["simulatorCapture"] = *test::recordingRecipe().jsonValue();
    return frame;
}

// Holds one canvas in one window, wired to the base class's fake device tools. The live preview
// itself is a shared object that outlives each test, so a test may only end once that object is
// idle again; TearDown sees to this before it takes down anything the preview could still use.
class LivePreviewCardTest : public test::AndroidRecordingTest {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        test::AndroidRecordingTest::SetUp();
        env = std::make_unique<test::AppEnvironment>();
        env->cardsWithoutPages();
        sheets = &env->useScriptedSheets();
        // The fake gets both picture paths as one string joined by a colon, red first. Two clearly
        // different colours let a test tell a changing stream from a single picture that stays.
        const std::string screens = screenPNG(tools.root(), "red", 0xdd2222ff).string() + ":" +
                                    screenPNG(tools.root(), "green", 0x22aa44ff).string();
        ::setenv("VANTORA_FAKE_LIVE_SCREENS", screens.c_str(), 1);
        ::setenv("VANTORA_FAKE_LIVE_INTERVAL", "0.15", 1);
        // Only a pointer to the fixture's service is handed over, so TearDown has to set it back
        // to null before the base class cleans up its tools.
        CanvasLivePreview::setServiceForTesting(&tools.service());
        preferences = Defaults::inMemory();
        document = std::make_shared<VantoraDocument>();
    }
    // The order matters. First the preview is stopped and the main loop runs until it is idle,
    // then the window, canvas and document go, then the remaining main loop work is drained, and
    // only after that are the service pointer, the environment and the base class's tools
    // released.
    void TearDown() override {
        // The canvas is null when a test ended before showCanvas, so it is checked here, as the
        // window is below.
        if (canvas) canvas->deviceCommands().stopSimulatorLive();
        // The result is kept in a variable so that it lives until the loop below has seen the
        // preview end. Stopping needs the main loop to turn, so the test runs the loop instead of
        // blocking.
        auto wait = SimulatorLivePreview::shared().stopCurrentAndWait();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
        (void)wait;
        // The canvas belongs to a unique_ptr, not to the window. Taking it out first means that
        // the window is destroyed without a child that somebody else owns.
        if (window) {
            window->unset_child();
            window.reset();
        }
        canvas.reset();
        document.reset();
        test::drainMainLoop();
        CanvasLivePreview::setServiceForTesting(nullptr);
        // Environment variables last for the whole process. Two of these are set only by single
        // tests, but all four are cleared here so that a frame limit or a secure mark can't leak
        // into the next test.
        for (const char* name : {"VANTORA_FAKE_LIVE_SCREENS", "VANTORA_FAKE_LIVE_INTERVAL", "VANTORA_FAKE_LIVE_FRAMES",
                                 "VANTORA_FAKE_SECURE_MARK"})
            ::unsetenv(name);
        env.reset();
        test::AndroidRecordingTest::TearDown();
    }
    // Puts the frames into the document before the canvas is made, then waits until the window is
    // mapped and the canvas has a width, so that callers work with cards in a canvas that is
    // already laid out. The returned reference is valid until TearDown resets `canvas`.
    CanvasHost& showCanvas(const std::vector<FrameModel>& frames) {
        document->workspace().apply(test::payload(frames));
        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(900, 700);
        window->set_child(*canvas);
        window->present();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0; }));
        return *canvas;
    }
    // Looks the card up again on each call, so no test keeps an overlay pointer that a stopped
    // preview has made stale. Null can mean that the card has no overlay or that there is no such
    // card.
    FrameLiveOverlay* overlay(const std::string& id) {
        FrameCardView* card = canvas->bridge().frameManager().card(id);
        return card ? card->container().currentLiveOverlay() : nullptr;
    }
    // The fake device's processes (runner and stream) have all ended.
    bool deviceProcessesEnded() const {
        // Signal 0 delivers nothing and only asks whether the process exists. Only "adb" calls
        // count, and with no calls recorded the answer is true, so this check means something only
        // after a preview has run. Processes take a moment to exit, so the tests poll it.
        for (const auto& call : tools.calls()) {
            if (call.tool == "adb" && ::kill(call.pid, 0) == 0) return false;
        }
        return true;
    }
    // Returns the texts of all sheets requested so far, oldest first. The list is never cleared
    // during a test, so an empty result means that there was no alert since the test began.
    std::vector<std::string> alerts() const {
        std::vector<std::string> texts;
        for (const auto& request : sheets->requests()) texts.push_back(request.spec.messageText);
        return texts;
    }

    std::unique_ptr<test::AppEnvironment> env;
    // Borrowed from `env`, so it must not be used after TearDown has reset `env`.
    ScriptedSheets* sheets = nullptr;
    // The canvas takes this by reference, so it has to outlive `canvas`.
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(LivePreviewCardTest, TheDeviceScreenStreamsIntoTheCardAndTheLiveButtonStopsEverything) {
    auto& host = showCanvas({capturedFrame("shot"), capturedFrame("other", 400)});
    host.setFrameSelection({"shot"});
    host.frameCardDidEmit("shot", FrameCardIntent::of(FrameCardIntent::Kind::toggleSimulatorLive));
    // No main loop has run since the intent, so this and the next checks show that the overlay,
    // the frame id and the token are set before the call returns, ahead of the first picture.
    ASSERT_NE(overlay("shot"), nullptr);
    EXPECT_EQ(overlay("shot")->status(), "Starting live preview\u2026");
    EXPECT_EQ(host.deviceCommands().simulatorLiveFrameID, std::optional<std::string>("shot"));
    ASSERT_TRUE(host.deviceCommands().simulatorLiveToken);
    EXPECT_EQ(SimulatorLivePreview::shared().activeID(), host.deviceCommands().simulatorLiveToken);

    // Pictures arrive and change: the card's overlay shows textures of the device's size, and
    // both colours of the stream show up.
    std::set<GdkTexture*> seen;
    // The pointers in `seen` serve only as identities and are never followed. Waiting for three
    // textures gives the stream time to move past its first picture. If the wait fails, the
    // overlay's status is printed to tell where the start got stuck.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        FrameLiveOverlay* live = overlay("shot");
        if (live && live->texture()) seen.insert(live->texture()->gobj());
        return live && live->texturesShown() >= 3;
    }, 150s)) << (overlay("shot") ? overlay("shot")->status() : std::string("no overlay"));
    EXPECT_GE(seen.size(), 2u) << "the card's image updates";
    EXPECT_EQ(overlay("shot")->status(), "Live \u00b7 Pixel_8");
    EXPECT_EQ(overlay("shot")->texture()->get_width(), 90);
    EXPECT_EQ(overlay("shot")->texture()->get_height(), 160);
    EXPECT_TRUE(canvas->bridge().frameManager().card("shot")->simulatorLive());
    EXPECT_EQ(overlay("other"), nullptr);
    EXPECT_TRUE(tools.service().busy) << "the preview holds the device reservation";

    FrameCardView* card = canvas->bridge().frameManager().card("shot");
    const fs::path picture = test::renderOutputDir() / "live-preview-card.png";
    // The point (135, 250) is near the middle of a 270 × 480 card. Either colour will do, as the
    // stream may show either when the picture is rendered: red is 221/34 in the red and green
    // channels and passes the first pair of limits, green is 34/170 and passes the second.
    EXPECT_TRUE(test::renderUntil(*card, picture, [](const fs::path& file) {
        const auto pixel = test::pixelAt(file, 135, 250);
        return (pixel.r > 180 && pixel.g < 80) || (pixel.g > 140 && pixel.r < 80);
    })) << "the device's screen is drawn over the card: " << picture;

    // The live button again: the picture and label go at once, and every device process ends.
    host.frameCardDidEmit("shot", FrameCardIntent::of(FrameCardIntent::Kind::toggleSimulatorLive));
    // These checks also come before the main loop runs again, so the card and the ids must be
    // cleared inside the call. The device side takes longer: the active id is already empty while
    // isRunning() may still be true, which is why the busy flag is checked only after the wait.
    EXPECT_EQ(overlay("shot"), nullptr);
    EXPECT_FALSE(host.deviceCommands().simulatorLiveFrameID);
    EXPECT_FALSE(host.deviceCommands().simulatorLiveToken);
    EXPECT_FALSE(SimulatorLivePreview::shared().activeID());
    EXPECT_FALSE(canvas->bridge().frameManager().card("shot")->simulatorLive());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
    EXPECT_FALSE(tools.service().busy);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return deviceProcessesEnded(); }, 60s)) << "no device process is left";
    EXPECT_FALSE(fs::exists(device() / "files")  && !fs::is_empty(device() / "files")) << "the channel is removed";
    // Asked a second time after the main loop has run, because a picture that was still on its way
    // could have brought the overlay back.
    EXPECT_EQ(overlay("shot"), nullptr) << "a stopped preview never draws again";
    EXPECT_TRUE(alerts().empty()) << "stopping is no failure";
}

TEST_F(LivePreviewCardTest, ADeviceThatStopsAnsweringEndsThePreviewWithItsText) {
    ::setenv("VANTORA_FAKE_LIVE_FRAMES", "3", 1);
    auto& host = showCanvas({capturedFrame("shot")});
    host.setFrameSelection({"shot"});
    host.deviceCommands().toggleSimulatorLive("shot");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !alerts().empty(); }, 150s));
    // Comparing the whole list proves that there was exactly one alert, not just that this text
    // was among several.
    EXPECT_EQ(alerts(), std::vector<std::string>{"Live preview disconnected."});
    EXPECT_EQ(sheets->requests().front().window, window.get());
    EXPECT_EQ(overlay("shot"), nullptr) << "the picture and its label are removed";
    EXPECT_FALSE(host.deviceCommands().simulatorLiveFrameID);
    EXPECT_FALSE(host.deviceCommands().simulatorLiveToken);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
    EXPECT_FALSE(tools.service().busy);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return deviceProcessesEnded(); }, 60s));
}

// Each picture is taken right after its own check of the screen: once the app shows a screen
// that blocks screenshots, the preview ends with the check's text and shows nothing more.
TEST_F(LivePreviewCardTest, AScreenThatStartsBlockingScreenshotsEndsThePreviewWithTheCheckText) {
    // The fake is told the path now, but the file does not exist yet, so the first pictures pass.
    // Writing the file later is what switches the screen to blocked in the middle of the stream.
    const fs::path mark = tools.root() / "secure-window-shown";
    ::setenv("VANTORA_FAKE_SECURE_MARK", mark.c_str(), 1);
    auto& host = showCanvas({capturedFrame("shot")});
    host.setFrameSelection({"shot"});
    host.deviceCommands().toggleSimulatorLive("shot");
    // Kept outside the overlay because the overlay is gone once the preview has ended. It then
    // still holds the last count read while there was one.
    int shown = 0;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        if (FrameLiveOverlay* live = overlay("shot")) shown = live->texturesShown();
        return shown >= 3;
    }, 150s));
    test::writeFile(mark, "");
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        if (FrameLiveOverlay* live = overlay("shot")) shown = live->texturesShown();
        return !alerts().empty();
    }, 60s));
    EXPECT_EQ(alerts(), std::vector<std::string>{
                            "This Android screen blocks screenshots (FLAG_SECURE). Allow screenshots in the app's own "
                            "settings before capture. The old frame image was kept."});
    EXPECT_EQ(overlay("shot"), nullptr) << "the picture and its label are removed";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return deviceProcessesEnded(); }, 60s)) << "no device process is left";
    // Counts tool calls with "dumpsys" in some argument; any_of counts a call once even if several
    // arguments match. With 5 pictures shown there must be at least 6 such calls: five that let a
    // picture through and one that refused. The comparison is "greater than" because a checked
    // picture need not have been shown.
    int checks = 0;
    for (const auto& call : tools.calls()) {
        if (std::any_of(call.args.begin(), call.args.end(),
                        [](const std::string& arg) { return arg.find("dumpsys") != std::string::npos; }))
            ++checks;
    }
    EXPECT_GT(checks, shown) << "every picture shown had a check of its own, and the last check refused";
}

TEST_F(LivePreviewCardTest, LeavingTheFrameEndsThePreviewQuietly) {
    auto& host = showCanvas({capturedFrame("shot"), capturedFrame("other", 400)});
    host.setFrameSelection({"shot"});
    host.deviceCommands().toggleSimulatorLive("shot");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return overlay("shot") && overlay("shot")->texture(); }, 150s));
    // Replacing the frame's picture ends the preview at its next check, without an alert.
    FrameModel changed = *document->workspace().frame("shot");
    // Only the picture changes. The id, the recipe and the selection stay as they were, so nothing
    // else can be the reason that the preview ends.
    changed.extras["imgUrl"] = JSONValue(test::dataURLOfSize(64, 3));
    document->workspace().apply(test::payload({changed, capturedFrame("other", 400)}));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
    EXPECT_EQ(overlay("shot"), nullptr);
    EXPECT_FALSE(host.deviceCommands().simulatorLiveFrameID);
    EXPECT_TRUE(alerts().empty());

    // A second preview, then a selection of two frames: stopped at once.
    host.setFrameSelection({"other"});
    // Starts only after the first preview has stopped running, so the two don't compete for the
    // device.
    host.deviceCommands().toggleSimulatorLive("other");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return overlay("other") && overlay("other")->texture(); }, 150s));
    // "other" is still selected here; what ends its preview is that it is no longer the only one.
    // The checks that follow run before the main loop does, so the selection call itself must
    // clear the overlay and the active id.
    host.setFrameSelection({"other", "shot"});
    EXPECT_EQ(overlay("other"), nullptr);
    EXPECT_FALSE(SimulatorLivePreview::shared().activeID());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !SimulatorLivePreview::shared().isRunning(); }, 120s));
    EXPECT_TRUE(alerts().empty());
    EXPECT_FALSE(tools.service().busy);
}

TEST_F(LivePreviewCardTest, FramesThatDoNotQualifyAreRefusedWithTheAlert) {
    FrameModel noRecipe = test::imageFrame("plain", test::pngDataURL(), 400, 40);
    FrameModel broken = capturedFrame("broken", 800);
    // The key is present but holds a plain string, so this frame gets past a mere test for the key
    // and fails only when the recipe is decoded.
    broken.extras["simulatorCapture"] = JSONValue("not a recipe");
    auto& host = showCanvas({capturedFrame("shot"), test::webFrame("web", "https://example.test", 1200, 40),
                             noRecipe, broken});
    struct Case {
        const char* name;
        std::string frame;
        std::vector<std::string> selection;
        bool commentMode;
    };
    // The three "shot" cases use a frame that would qualify and spoil one condition each: a second
    // selected frame, a selection elsewhere, or comment mode. The first three cases select their
    // frame correctly, so there the frame itself is the reason.
    const std::vector<Case> cases = {
        {"a web page", "web", {"web"}, false},
        {"an image without a recipe", "plain", {"plain"}, false},
        {"a recipe that does not decode", "broken", {"broken"}, false},
        {"two frames selected", "shot", {"shot", "plain"}, false},
        {"not selected", "shot", {"plain"}, false},
        {"comment mode", "shot", {"shot"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host.setFrameSelection(c.selection);
        host.setAnnotationMode(c.commentMode);
        // Requests pile up over the cases, so each case compares with the count before it. The
        // alert must be there as soon as the toggle returns, since no main loop runs in between.
        const std::size_t before = sheets->requests().size();
        host.deviceCommands().toggleSimulatorLive(c.frame);
        ASSERT_EQ(sheets->requests().size(), before + 1);
        EXPECT_EQ(sheets->requests().back().spec.messageText, CanvasLivePreview::notQualifiedText);
        EXPECT_FALSE(host.deviceCommands().simulatorLiveFrameID);
        EXPECT_FALSE(SimulatorLivePreview::shared().activeID());
        // Leaves comment mode so that a case added after this one isn't refused for the wrong
        // reason.
        host.setAnnotationMode(false);
    }
    EXPECT_TRUE(tools.calls().empty()) << "no device was asked for anything";
}

} // namespace

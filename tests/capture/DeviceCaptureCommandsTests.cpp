// The device-capture commands in a real project window against the fake xcrun: the card's
// refresh and capture-settings buttons, the Arrange menu's screenshot commands and the
// arrangement bar's batch button, each enabled by its rule.

#include "CaptureTestKit.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "canvas/devices/DeviceCommands.hpp"
#include "capture/SimulatorCaptureUI.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameToolbarView.hpp"
#include "layers/ArrangementBar.hpp"
#include "model/SimulatorCaptureRecipe.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "window/DocumentWindowController.hpp"
#include "window/WindowCommands.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Each test gets its own project file with four frames, opened in a real window. The toolbar, menu
// and arrangement bar are driven directly, while `sheets` records every sheet as a request instead
// of leaving it to a user. Tests therefore follow a command by the number and text of the
// requests, and reply with answer().
class DeviceCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        SimulatorCaptureUI::setServiceForTesting(&tools.service());
        auto rules = test::iosRules();
        // iosRules() answers only the two listings, so the boot status and screenshot commands get
        // rules of their own before the whole set is installed.
        rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}));
        rules.push_back(test::screenshotRule(tools, test::phoneID, 7, 5));
        tools.setRules(rules);
        // a and d: device screenshots with recipes; b: a picture without one; c: a web page.
        const std::vector<FrameModel> frames{test::deviceFrame("a", "Login", test::phoneRecipe()),
                                             test::deviceFrame("b", "Home", std::nullopt),
                                             test::webFrame("c", "https://c.test", 900, 0),
                                             test::deviceFrame("d", "Cart", test::phoneRecipe())};
        const fs::path file = test::writeProject(env.projects().path(), "Devices.vantora", test::payload(frames));
        // Waits until the canvas holds a card for all four frames, because toolbarOf() uses the
        // card it looks up without a null check.
        auto opened = test::openProjectWindow(file, [&](DocumentWindowController& c) {
            return c.canvasHost().bridge().frameManager().cardCount() == frames.size();
        });
        ASSERT_TRUE(opened);
        document = opened.document;
        controller = opened.controller;
        // Starts the tests with an empty undo stack, so that whatever can be undone later comes
        // from the command under test.
        document->undoManager().removeAllActions();
    }
    void TearDown() override {
        Sheets::shared().endAllAlerts();
        test::closeAllDocuments();
        // The service belongs to `tools`, which is destroyed with the fixture, so the global
        // pointer to it has to be cleared first.
        SimulatorCaptureUI::setServiceForTesting(nullptr);
    }
    CanvasHost& canvas() { return controller->canvasHost(); }
    FrameToolbarView& toolbarOf(const std::string& id) {
        return canvas().bridge().frameManager().card(id)->toolbar();
    }
    // Returns a copy, so a picture taken before a command can be compared with the one after it.
    // The id must name an existing frame.
    std::string picture(const std::string& id) { return test::pictureOf(*document->workspace().frame(id)); }
    std::vector<std::string> ids(const std::vector<FrameModel>& frames) {
        std::vector<std::string> result;
        for (const auto& frame : frames) result.push_back(frame.id);
        return result;
    }

    test::AppEnvironment env;
    // Initialised from `env`, so it must stay declared after it.
    ScriptedSheets& sheets = env.useScriptedSheets();
    test::FakeDeviceTools tools;
    std::shared_ptr<VantoraDocument> document;
    DocumentWindowController* controller = nullptr;
};

} // namespace

TEST_F(DeviceCommandsTest, TheScreenshotCommandsAndTheBatchButtonFollowTheirRules) {
    WindowCommands& commands = controller->commands();
    // With true, the selection plays no part: the frames that carry a recipe are taken, which
    // leaves out b and c.
    EXPECT_EQ(ids(canvas().deviceCommands().simulatorBatchFrames(true)), (std::vector<std::string>{"a", "d"}));

    struct Row {
        std::vector<std::string> selection;
        std::vector<std::string> batch;  // simulatorBatchFrames(false)
        bool selected;                    // "Update Selected Screenshots…" and the bar's button
    };
    // The batch is the selected image frames, with or without a recipe, but the command needs at
    // least one recipe among them. Selecting b and c gives the batch {b} and a disabled command; a
    // and c give {a} and an enabled one.
    const Row rows[] = {{{}, {}, false},
                        {{"b", "c"}, {"b"}, false},
                        {{"a", "c"}, {"a"}, true},
                        {{"a", "b", "d"}, {"a", "b", "d"}, true}};
    for (const Row& row : rows) {
        canvas().setFrameSelection(row.selection);
        // The enabled states are read only after validate() has run for the new selection.
        commands.validate();
        EXPECT_EQ(ids(canvas().deviceCommands().simulatorBatchFrames(false)), row.batch);
        EXPECT_EQ(commands.isEnabled("refreshSelectedScreenshots"), row.selected) << row.selection.size();
        EXPECT_TRUE(commands.isEnabled("refreshAllScreenshots"));
        // The bar's button is checked only for selections of two or more frames, so the empty
        // first row is skipped.
        if (row.selection.size() >= 2) {
            EXPECT_EQ(canvas().arrangementBar().batchCaptureButton().get_visible(), row.selected);
        }
    }

    // The bar's button runs the batch over the selected image frames.
    canvas().setFrameSelection({"a", "b", "c"});
    // Of a, b and c, the web page c drops out, so the progress sheet counts 2. Frame b has no
    // recipe to capture with, so the result sheet reports 1 of 2 updated.
    test::click(canvas().arrangementBar().batchCaptureButton());
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Updating 2 screenshots\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == 2; }, 90s));
    EXPECT_EQ(sheets.requests()[1].spec.messageText, "1 of 2 screenshots updated");
    // The result sheet has to be answered first, since the canvas commands are off while a sheet
    // shows.
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));

    // "Update All Simulator Screenshots…" takes every frame with a recipe.
    commands.validate();
    ASSERT_TRUE(commands.isEnabled("refreshAllScreenshots")) << commands.canvasActionsEnabled();
    // Goes through the window's "canvas" action group, the route a menu item takes, instead of
    // calling the command object.
    ASSERT_TRUE(gtk_widget_activate_action(GTK_WIDGET(controller->window().gobj()), "canvas.refreshAllScreenshots", nullptr));
    ASSERT_EQ(sheets.requests().size(), 3u);
    // The selection is still a, b and c, yet the two frames counted are a and d, the ones with
    // recipes.
    EXPECT_EQ(sheets.requests()[2].spec.messageText, "Updating 2 screenshots\u2026");
    // While the sheet shows, the canvas commands are off.
    commands.validate();
    EXPECT_FALSE(commands.isEnabled("refreshAllScreenshots"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == 4; }, 90s));
    EXPECT_EQ(sheets.requests()[3].spec.messageText, "2 of 2 screenshots updated");
    EXPECT_EQ(document->undoManager().undoActionName(), "Update Screenshots");
}

TEST_F(DeviceCommandsTest, TheCardsRefreshReplacesThePictureAsOneUndoStep) {
    const std::string before = picture("a");
    toolbarOf("a").simulatorRefreshButton().onClick();
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Capturing iPhone 15\u2026");
    // The test never answers this sheet; its response is filled in when the capture ends, which
    // makes it the signal to wait for.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests()[0].response.has_value(); }, 60s));
    // A successful single capture adds no result sheet, unlike a batch.
    EXPECT_EQ(sheets.requests().size(), 1u);
    const auto frame = *document->workspace().frame("a");
    // rfind() with position 0 can match only at the start, so this is a prefix test. The fixture's
    // own pictures begin differently, so a match means the picture was replaced.
    EXPECT_EQ(picture("a").rfind("data:image/png;base64,iVBOR", 0), 0u);
    // The width comes from the 7 by 5 screenshot that SetUp installs.
    EXPECT_EQ(frame.extras.at("natW"), JSONValue(7));
    EXPECT_EQ(frame.extras.at("imageUpdatedBy"), JSONValue("Simulator"));
    UndoManager& undo = document->undoManager();
    EXPECT_EQ(undo.undoActionName(), "Update Frame Image");
    // One undo must bring the old picture back and leave the stack empty; a second undo entry for
    // the image data would fail the last check.
    undo.undo();
    EXPECT_EQ(picture("a"), before);
    EXPECT_FALSE(undo.canUndo());
    // Lets pending saves finish before TearDown closes the document.
    ASSERT_TRUE(test::waitForSaves(*document));
}

TEST_F(DeviceCommandsTest, AFrameChangedDuringItsCaptureKeepsTheChange) {
    toolbarOf("a").simulatorRefreshButton().onClick();
    // A second informative text shows that the capture has moved on while its sheet is still open,
    // so the edit below falls between the start of the capture and its result.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests()[0].informativeTexts.size() >= 2; }, 60s));
    document->workspace().updateFrameImage("a", "data:image/png;base64,TkVX", {1, 1}, std::chrono::system_clock::now(), "User");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == 2; }, 60s));
    EXPECT_EQ(sheets.requests()[1].spec.messageText,
              "The frame changed during capture. The new screenshot was not applied; refresh again.");
    // The picture set by the edit must survive, not the captured one.
    EXPECT_EQ(picture("a"), "data:image/png;base64,TkVX");
}

TEST_F(DeviceCommandsTest, AFrameWithoutARecipeOpensItsSettingsAndSaveRecipeStoresIt) {
    toolbarOf("b").simulatorRefreshButton().onClick();
    ASSERT_EQ(sheets.requests().size(), 1u);
    const auto& settings = sheets.requests()[0].spec;
    EXPECT_EQ(settings.messageText, "Simulator Capture");
    ASSERT_EQ(settings.effectiveButtons().size(), 3u);
    EXPECT_EQ(settings.effectiveButtons()[0].title, "Capture");
    EXPECT_EQ(settings.effectiveButtons()[1].title, "Save Recipe");
    EXPECT_EQ(settings.effectiveButtons()[2].title, "Cancel");
    auto* panel = dynamic_cast<SimulatorCapturePanel*>(settings.accessory);
    ASSERT_TRUE(panel);
    // The device list has to be loaded before the sheet is answered, because the saved recipe
    // takes its device from the panel.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !panel->isLoading() && panel->isIdle(); }, 60s));
    // The second button is Save Recipe, as the titles above show.
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));
    const auto recipe = document->workspace().frame("b")->simulatorCapture();
    ASSERT_TRUE(recipe);
    EXPECT_EQ(recipe->deviceID, test::phoneID);
    EXPECT_EQ(sheets.requests().size(), 1u);  // saved only: no capture

    // The card's settings button opens the sheet with the saved recipe; Capture saves and
    // captures into the frame.
    toolbarOf("b").simulatorSettingsButton().onClick();
    ASSERT_EQ(sheets.requests().size(), 2u);
    // Each opening of the sheet is a new request with its own panel, so the pointer is fetched
    // again instead of reusing the first one.
    panel = dynamic_cast<SimulatorCapturePanel*>(sheets.requests()[1].spec.accessory);
    ASSERT_TRUE(panel);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !panel->isLoading() && panel->isIdle(); }, 60s));
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    // The count goes from 2 to 3 because Capture closes the settings and opens a progress sheet
    // straight away.
    ASSERT_EQ(sheets.requests().size(), 3u);
    EXPECT_EQ(sheets.requests()[2].spec.messageText, "Capturing iPhone 15\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests()[2].response.has_value(); }, 60s));
    EXPECT_EQ(picture("b").rfind("data:image/png;base64,iVBOR", 0), 0u);
    ASSERT_TRUE(test::waitForSaves(*document));
}

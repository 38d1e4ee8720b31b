// The batch sheet on a real window with the fake xcrun: the progress texts, the commit as one
// undo step, the results sheet, refused batches and a window that already shows a sheet.

#include "CaptureTestKit.hpp"

#include "capture/SimulatorCaptureUI.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/textview.h>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const std::string refusal = "Choose 1\u201320 unique frames per batch.";
const std::string noRecipe = "No saved Simulator Capture recipe. Open this frame\u2019s capture settings first.";

// Fixture that puts a document, a presented window and the fake tools behind SimulatorCaptureUI.
// runBatch takes no service argument, so the fake one is installed through a static setter and has
// to be taken out again. Members are destroyed in reverse order, after the destructor body, so
// tools still exists while the body detaches its service.
struct BatchScene {
    test::AppEnvironment environment;
    test::FakeDeviceTools tools;
    Gtk::Window window;
    std::shared_ptr<VantoraDocument> document = std::make_shared<VantoraDocument>();

    BatchScene() {
        environment.useAppTheme();
        SimulatorCaptureUI::setServiceForTesting(&tools.service());
        auto rules = test::iosRules();
        rules.push_back(test::xcrunRule({"simctl", "bootstatus", test::phoneID, "-b"}));
        rules.push_back(test::screenshotRule(tools, test::phoneID, 6, 5));
        tools.setRules(rules);
        window.set_default_size(700, 500);
        window.add_css_class("vt-dark");
        window.present();
    }
    // The order matters: open alerts end while their window still exists, the service pointer is
    // cleared before tools dies, and the loop is drained last so that pending callbacks still find
    // the members alive.
    ~BatchScene() {
        Sheets::shared().endAllAlerts();
        SimulatorCaptureUI::setServiceForTesting(nullptr);
        window.destroy();
        test::drainMainLoop();
    }
    // Returns the frames as read back from the workspace, not the arguments, so a batch starts
    // from what the document holds.
    std::vector<FrameModel> add(const std::vector<FrameModel>& frames) {
        std::vector<FrameModel> copies;
        for (const auto& frame : frames) {
            EXPECT_TRUE(document->workspace().createFrame(frame));
            copies.push_back(*document->workspace().frame(frame.id));
        }
        // Later canUndo and undoActionName checks must see the batch's own step alone, not
        // anything left by creating the frames.
        document->undoManager().removeAllActions();
        return copies;
    }
    // Looks the frame up again on each call, so it shows the picture after a commit or an undo.
    // The id must exist.
    std::string picture(const std::string& id) { return test::pictureOf(*document->workspace().frame(id)); }
};

} // namespace

// Frames a and b carry a recipe and c has none, so one batch covers success and failure: 3
// requested, 2 updated. Scripted sheets record each request in order, so index 0 is the progress
// sheet and index 1 the results sheet.
TEST(CaptureBatchSheet, ThreeFramesShowTheirProgressAndTheResultsAndUndoTogether) {
    VANTORA_REQUIRE_DISPLAY();
    BatchScene scene;
    auto& sheets = scene.environment.useScriptedSheets();
    const auto frames = scene.add({test::deviceFrame("a", "Login", test::phoneRecipe()),
                                   test::deviceFrame("b", "Home", test::phoneRecipe()),
                                   test::deviceFrame("c", "Cart", std::nullopt)});
    SimulatorCaptureUI::runBatch(scene.window, scene.document, frames);
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Updating 3 screenshots\u2026");
    EXPECT_EQ(sheets.requests()[0].informativeTexts.at(0), "Preparing capture\u2026 Cancel keeps all original screenshots.");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == 2; }, 90s));
    // The test never answers the progress sheet, so this response shows that the batch ended it
    // itself.
    EXPECT_EQ(*sheets.requests()[0].response, SimulatorCaptureUI::stopResponse);
    // Holds the successive texts of the one progress sheet. They are searched, not indexed, so
    // extra texts in between do not break the test.
    const auto& texts = sheets.requests()[0].informativeTexts;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "1/3 \u00b7 Login \u00b7 ios"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2/3 \u00b7 Home \u00b7 ios"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "2/3 \u00b7 Home \u00b7 ios\nCapturing the current screen\u2026"), texts.end());

    const auto& results = sheets.requests()[1].spec;
    EXPECT_EQ(results.messageText, "2 of 3 screenshots updated");
    EXPECT_EQ(results.informativeText,
              "Successful updates can be undone together. Failed screens kept their previous screenshots.");
    ASSERT_EQ(results.effectiveButtons().size(), 1u);
    EXPECT_EQ(results.effectiveButtons()[0].title, "Done");
    // The cast gives null both when no widget has this name and when it is not a text view, hence
    // the assertion before use.
    auto* text = dynamic_cast<Gtk::TextView*>(test::findNamed(*results.accessory, "capture.results"));
    ASSERT_TRUE(text);
    // One entry per frame in batch order, separated by a blank line: the title, then either
    // Updated or the reason for the failure.
    EXPECT_EQ(std::string(text->get_buffer()->get_text()), "Login: Updated\n\nHome: Updated\n\nCart: " + noRecipe);

    // One undo step brings both old screenshots back.
    EXPECT_EQ(scene.picture("a").rfind("data:image/png;base64,iVBOR", 0), 0u);
    // The frame without a recipe keeps its picture even though the other two were committed.
    EXPECT_EQ(scene.picture("c"), "data:image/png;base64,T0xEc");
    UndoManager& undo = scene.document->undoManager();
    EXPECT_EQ(undo.undoActionName(), "Update Screenshots");
    undo.undo();
    EXPECT_EQ(scene.picture("a"), "data:image/png;base64,T0xEa");
    EXPECT_EQ(scene.picture("b"), "data:image/png;base64,T0xEb");
    // a and b came back with a single undo, and nothing is left to undo, so the two updates formed
    // one step.
    EXPECT_FALSE(undo.canUndo());
}

TEST(CaptureBatchSheet, RefusedBatchesAreShownAndABusyWindowStartsNothing) {
    VANTORA_REQUIRE_DISPLAY();
    BatchScene scene;
    auto& sheets = scene.environment.useScriptedSheets();
    std::vector<FrameModel> many;
    // The ids run from f0 to f20, all different, so the refusal can only come from the count of 21
    // and not from duplicates.
    for (int i = 0; i < 21; ++i) many.push_back(test::deviceFrame("f" + std::to_string(i), "Frame", test::phoneRecipe()));
    const auto copies = scene.add(many);
    // Each round pairs a batch with the count its progress title must show. The sheets of earlier
    // rounds stay in the record, so positions are taken relative to the count before the call.
    for (const auto& [frames, count] : {std::pair{std::vector<FrameModel>{}, "0"}, std::pair{copies, "21"}}) {
        const std::size_t before = sheets.requests().size();
        SimulatorCaptureUI::runBatch(scene.window, scene.document, frames);
        // At least one more, not exactly one: the refusal may already have been requested when
        // runBatch returns.
        ASSERT_GE(sheets.requests().size(), before + 1);
        EXPECT_EQ(sheets.requests()[before].spec.messageText, std::string("Updating ") + count + " screenshots\u2026");
        ASSERT_TRUE(test::runMainLoopUntil([&] { return sheets.requests().size() == before + 2; }));
        EXPECT_EQ(sheets.requests()[before + 1].spec.messageText, refusal);
        // The refusal has to be closed before the next round, because a window that still shows a
        // sheet starts no batch.
        ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    }
    EXPECT_TRUE(scene.tools.calls().empty());

    // While the window shows a sheet the batch does not start at all.
    AlertSpec other;
    other.messageText = "Something else";
    Sheets::shared().beginSheet(scene.window, other, {});
    // Counted after the other sheet was requested. A single frame is a valid batch, so the open
    // sheet is the one reason for nothing being added.
    const std::size_t before = sheets.requests().size();
    SimulatorCaptureUI::runBatch(scene.window, scene.document, {copies[0]});
    EXPECT_EQ(sheets.requests().size(), before);
}

TEST(CaptureBatchSheet, CancelKeepsEveryFrameAndShowsNothing) {
    VANTORA_REQUIRE_DISPLAY();
    BatchScene scene;
    auto& sheets = scene.environment.useScriptedSheets();
    const auto frames = scene.add({test::deviceFrame("a", "Login", test::phoneRecipe()),
                                   test::deviceFrame("b", "Home", test::phoneRecipe())});
    SimulatorCaptureUI::runBatch(scene.window, scene.document, frames);
    // Cancel during the second capture: the first one's picture is not applied either.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // Read anew on each pass, since texts are added while the batch runs. 2/2 means that
        // Login's turn is over and Home's has begun.
        const auto& texts = sheets.requests()[0].informativeTexts;
        return std::find(texts.begin(), texts.end(), "2/2 \u00b7 Home \u00b7 ios") != texts.end();
    }, 90s));
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !scene.tools.service().busy; }, 60s));
    // Gives a late commit or results sheet time to appear after the service went idle; without it
    // the checks below could pass too early.
    test::runMainLoopFor(200ms);
    EXPECT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(scene.picture("a"), "data:image/png;base64,T0xEa");
    EXPECT_FALSE(scene.document->undoManager().canUndo());
}

TEST(CaptureBatchSheet, TheResultsSheetListsEveryFrame) {
    VANTORA_REQUIRE_DISPLAY();
    BatchScene scene;
    // Frames without recipes fail at once: no device is needed to see the results sheet.
    const auto frames = scene.add({test::deviceFrame("a", "Login", std::nullopt),
                                   test::deviceFrame("b", "Home", std::nullopt),
                                   test::deviceFrame("c", "Cart", std::nullopt)});
    SimulatorCaptureUI::runBatch(scene.window, scene.document, frames);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // Real sheets are used here, so the alert is found among the open windows. The empty check
        // protects back() while none is open.
        auto open = test::alertWindows();
        return !open.empty() && test::alertMessage(*open.back()) == "0 of 3 screenshots updated";
    }, 60s));
    Gtk::Window* results = test::alertWindows().back();
    EXPECT_EQ(test::alertWindows().size(), 1u);  // the progress sheet has gone
    EXPECT_FALSE(scene.document->undoManager().canUndo());
    const fs::path file = test::renderOutputDir() / "capture-batch-results.png";
    ASSERT_TRUE(test::waitForRepaint(*results));
    ASSERT_TRUE(test::renderWidgetToPng(*results, file)) << file;
    test::click(*test::alertButton(*results, 0));
    ASSERT_TRUE(test::runMainLoopUntil([] { return test::alertWindows().empty(); }));
}

TEST(CaptureBatchSheet, TheProgressSheetShowsTheFrameBeingCaptured) {
    VANTORA_REQUIRE_DISPLAY();
    BatchScene scene;
    const auto frames = scene.add({test::deviceFrame("a", "Login", test::phoneRecipe())});
    SimulatorCaptureUI::runBatch(scene.window, scene.document, frames);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        auto open = test::alertWindows();
        // A prefix match, because a second line with the current phase can follow the frame's
        // line.
        return !open.empty() && test::alertInformative(*open.back()).rfind("1/1 \u00b7 Login \u00b7 ios", 0) == 0;
    }, 60s));
    Gtk::Window* progress = test::alertWindows().back();
    EXPECT_EQ(test::alertMessage(*progress), "Updating 1 screenshots\u2026");
    ASSERT_TRUE(test::findNamed(*progress, "capture.progress"));
    const fs::path file = test::renderOutputDir() / "capture-batch-progress.png";
    ASSERT_TRUE(test::waitForRepaint(*progress));
    ASSERT_TRUE(test::renderWidgetToPng(*progress, file)) << file;
    test::click(*test::alertButton(*progress, 0));  // Cancel
    // The click only asks for the stop; the sheet and the picture are checked once the service has
    // finished.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !scene.tools.service().busy; }, 60s));
    EXPECT_TRUE(test::alertWindows().empty());
    EXPECT_EQ(scene.picture("a"), "data:image/png;base64,T0xEa");
}

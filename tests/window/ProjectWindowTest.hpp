#pragma once
// A project in a real project window on an X server of the test's own, driven by real pointer
// and key events: cards without pages, the app's theme, scripted sheets. Each test opens the
// project it needs with `openProject`.

#include "window/DocumentWindowController.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace vantora::test {

class ProjectWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        input = std::make_unique<XInput>();
        ASSERT_TRUE(input->ok()) << "the X test extension is needed";
        env.cardsWithoutPages();
        env.useAppTheme();
        AppEnvironment::useProjectWindows();
    }
    void TearDown() override { closeAllDocuments(); }
    // Whether SetUp came through (a test without a display is skipped).
    bool ready() const { return !IsSkipped() && !HasFatalFailure(); }

    // Writes a project `name`.vantora with these records, opens it and waits until its window
    // shows every card and has the keyboard focus.
    void openProject(const std::string& name, const std::vector<FrameModel>& frames,
                     const std::vector<LinkModel>& links = {}, const ViewportModel& viewport = {});
    CanvasHost& canvas() { return controller->canvasHost(); }
    WorkspaceStore& store() { return document->workspace(); }

    AppEnvironment env;
    const TemporaryFolder& tmp = env.projects();
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::unique_ptr<XInput> input;
    std::shared_ptr<VantoraDocument> document;
    DocumentWindowController* controller = nullptr;
};

} // namespace vantora::test

// The screen recipe form: what it shows, what it hands back, and the sheet around it.

#include "model/JSONValue.hpp"
#include "sources/ScreenRecipeEditor.hpp"

#include "model/FrameModel.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>

using namespace vantora;
using namespace vantora::test;

namespace {

// Gives each test a presented dark window to attach sheets to. Members are destroyed in reverse
// order, so the window goes before the app environment.
class ScreenRecipeEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
        window = std::make_unique<Gtk::Window>();
        window->add_css_class("vt-dark");
        window->set_default_size(640, 480);
        window->present();
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp ended early, and then there may be no window.
        if (window) window->destroy();
    }
    // An image frame with both recipe entries: the sheet fills the editor's two fields from
    // `extras` and puts `label` in its title.
    static FrameModel frame() {
        FrameModel made;
        made.id = "shot";
        made.label = "Checkout";
        made.isImage = true;
        made.url = "image://shot";
        made.extras["flow"] = JSONValue("flows/checkout.yaml");
        made.extras["deeplink"] = JSONValue("shop://checkout");
        return made;
    }

    AppEnvironment env;
    std::unique_ptr<Gtk::Window> window;
};

TEST_F(ScreenRecipeEditorTest, AbsentValuesStartEmptyAndTypedTextComesBackUnchanged) {
    ScreenRecipeEditor editor(std::nullopt, std::nullopt);
    EXPECT_EQ(editor.flow(), "");
    EXPECT_EQ(editor.deeplink(), "");
    EXPECT_EQ(std::string(editor.deeplinkField().get_placeholder_text()), "myapp://screen");
    EXPECT_TRUE(editor.flowView().get_monospace());
    EXPECT_EQ(editor.flowView().get_wrap_mode(), Gtk::WrapMode::WORD_CHAR);

    // Leading spaces, straight quotes, a double dash and trailing blank lines must all come back
    // as typed; trimming or smart punctuation would break the equality below.
    const std::string yaml = "  appId: \"com.example\" -- 'quoted'\n---\n- launchApp\n\n";
    editor.flowView().get_buffer()->set_text(yaml);
    editor.deeplinkField().set_text(" shop://cart \t");
    EXPECT_EQ(editor.flow(), yaml);
    EXPECT_EQ(editor.deeplink(), " shop://cart \t");

    ScreenRecipeEditor filled(std::string("flows/home.yaml"), std::string("shop://home"));
    EXPECT_EQ(filled.flow(), "flows/home.yaml");
    EXPECT_EQ(filled.deeplink(), "shop://home");
}

TEST_F(ScreenRecipeEditorTest, TheSheetShowsTheFramesRecipeAndSavesOnlyOnSave) {
    auto& sheets = env.useScriptedSheets();
    std::optional<std::pair<std::string, std::string>> saved;
    // The scripted sheets record the request, so the test can read its spec and then answer in
    // place of a user.
    ScreenRecipeEditor::present(*window, frame(), [&](std::string flow, std::string deeplink) {
        saved.emplace(std::move(flow), std::move(deeplink));
    });
    ASSERT_EQ(sheets.requests().size(), 1u);
    const auto& spec = sheets.requests()[0].spec;
    EXPECT_EQ(spec.messageText, "Screen flow \u00b7 Checkout");
    EXPECT_EQ(spec.informativeText,
              "Save how to open this screen. Your coding agent can read this recipe and capture a fresh screenshot.");
    ASSERT_EQ(spec.buttons.size(), 2u);
    EXPECT_EQ(spec.buttons[0].title, "Save");
    EXPECT_EQ(spec.buttons[1].title, "Cancel");
    auto* editor = dynamic_cast<ScreenRecipeEditor*>(spec.accessory);
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->flow(), "flows/checkout.yaml");
    EXPECT_EQ(editor->deeplink(), "shop://checkout");
    // A link of two spaces has to be saved as it stands, neither trimmed nor treated as absent.
    editor->deeplinkField().set_text("  ");
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    ASSERT_TRUE(runMainLoopUntil([&] { return saved.has_value(); }));
    EXPECT_EQ(saved->first, "flows/checkout.yaml");
    EXPECT_EQ(saved->second, "  ");

    // Clears the first save, so a value found after Cancel could not be left over from it.
    saved.reset();
    ScreenRecipeEditor::present(*window, frame(), [&](std::string flow, std::string deeplink) {
        saved.emplace(std::move(flow), std::move(deeplink));
    });
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));
    // Cancel gives no event to wait for, so the main loop runs for 50 ms to let an unwanted save
    // show itself.
    runMainLoopFor(std::chrono::milliseconds(50));
    EXPECT_FALSE(saved);
}

TEST_F(ScreenRecipeEditorTest, TheRealSheetLooksRight) {
    // This test does not ask for scripted sheets, so a real alert window opens and the main loop
    // has to turn until it is listed.
    auto session = ScreenRecipeEditor::present(*window, frame(), [](std::string, std::string) {});
    ASSERT_TRUE(runMainLoopUntil([] { return !GtkSheets::openAlertWindows().empty(); }));
    Gtk::Window& alert = *GtkSheets::openAlertWindows().back();
    // A window has width 0 until GTK has laid it out, and there is nothing to render before that.
    ASSERT_TRUE(runMainLoopUntil([&] { return alert.get_width() > 0; }));
    const auto file = renderOutputDir() / "screen-recipe-sheet.png";
    // These are EXPECT and not ASSERT, because a failed ASSERT would return before the sheet is
    // ended below.
    EXPECT_TRUE(waitForRepaint(alert));
    EXPECT_TRUE(renderWidgetToPng(alert, file));
    session->end(alertAbortResponse);
}

} // namespace

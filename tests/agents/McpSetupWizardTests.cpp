// The MCP setup wizard on a window: its controls, the two steps and their texts, the local test,
// installing into a scratch client configuration, copying, going back, and how it looks.

#include "agents/McpSetupWizard.hpp"

#include "canvas/CanvasFixtures.hpp"
#include "model/JSONValue.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/stringlist.h>

using namespace vantora;
using namespace vantora::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

class WizardTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        env.useAppTheme();
        // Set before a wizard or server exists, so lookups through HOME land in the scratch folder
        // and not in the real home.
        g_setenv("HOME", (env.projects().path() / "home").c_str(), TRUE);
        windowOwner = std::make_unique<Gtk::Window>();
        window().set_default_size(700, 500);
        window().present();
        shop = writeProject(env.projects().path(), "Shop.vantora", payload({webFrame("a", "https://a.test")}, {}, {}, "Shop"));
        blog = writeProject(env.projects().path(), "Blog.vantora", payload({webFrame("b", "https://b.test")}, {}, {}, "Blog"));
    }
    // TearDown also runs when SetUp was left early, so there may be no window. GTK keeps its own
    // reference to a toplevel window until it is destroyed, hence the explicit destroy().
    void TearDown() override {
        if (windowOwner) windowOwner->destroy();
    }
    Gtk::Window& window() { return *windowOwner; }

    // The order of the entries fixes the rows of the project list that the tests select by number:
    // 0 is all projects, 1 is Shop and 2 is Blog. The client environment sends Claude Code's file
    // to claudeDir().
    std::unique_ptr<MCPSetupWizard> wizard(bool withProjects = true) {
        std::vector<ProjectStorage::Entry> entries;
        if (withProjects) entries = {{shop, "Shop", {}}, {blog, "Blog", {}}};
        auto made = std::make_unique<MCPSetupWizard>(window(), entries);
        made->setClientEnvironment(env.projects().path() / "home", {{"CLAUDE_CONFIG_DIR", claudeDir().string()}});
        return made;
    }
    // Just the path; nothing in the fixture creates the folder. One test creates it, and another
    // relies on its absence to show that nothing was written.
    fs::path claudeDir() const { return env.projects().path() / "claude"; }
    // Waits for the n-th alert to be asked.
    const ScriptedSheets::Request& alert(std::size_t n) {
        // Requests add up over the whole test and n counts from 1, so answered alerts still count:
        // the alert after two answered ones is number 3.
        EXPECT_TRUE(runMainLoopUntil([&] { return sheets.requests().size() >= n; })) << "alert " << n << " never came";
        return sheets.requests().at(n - 1);
    }
    static std::string itemTitle(Gtk::DropDown& dropDown, guint index) {
        auto list = std::dynamic_pointer_cast<Gtk::StringList>(dropDown.get_model());
        return list ? std::string(list->get_string(index)) : "";
    }

    // Members are initialised in the order of declaration, and `sheets` is obtained from `env`, so
    // `env` has to stay first.
    AppEnvironment env;
    ScriptedSheets& sheets = env.useScriptedSheets();
    std::unique_ptr<Gtk::Window> windowOwner;
    fs::path shop, blog;
};

// A button by its title (a label of its own or a child label, as alerts make them).
bool hasTitle(Gtk::Widget& widget, const std::string& title) {
    // A label settles the answer for its own branch, matching or not; other widgets are searched
    // child by child.
    if (auto* label = dynamic_cast<Gtk::Label*>(&widget)) return std::string(label->get_text()) == title;
    for (auto* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
        if (hasTitle(*child, title)) return true;
    }
    return false;
}

// Depth first, so the first match in widget order is returned, or null if there is none. The title
// is looked for both as the button's own label and in a label below it.
Gtk::Button* findButton(Gtk::Widget& root, const std::string& label) {
    if (auto* button = dynamic_cast<Gtk::Button*>(&root);
        button && (std::string(button->get_label()) == label || hasTitle(*button, label))) {
        return button;
    }
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findButton(*child, label)) return found;
    }
    return nullptr;
}

// Emitting the signal runs the handlers before this returns, which is why tests can read the
// status on the next line. It also bypasses the sensitivity check that a real pointer click is
// subject to.
void click(Gtk::Button& button) { g_signal_emit_by_name(button.gobj(), "clicked"); }

} // namespace

TEST_F(WizardTest, TheControlsOfferTheClientsAndTheSavedBoards) {
    auto w = wizard();
    EXPECT_EQ(w->client().get_name(), "mcp.setup.client");
    EXPECT_EQ(w->client().get_selected(), 0u);
    EXPECT_EQ(itemTitle(w->client(), 0), "Claude Desktop");
    EXPECT_EQ(itemTitle(w->client(), 1), "Claude Code");
    EXPECT_EQ(itemTitle(w->client(), 2), "Other MCP client");
    EXPECT_EQ(w->project().get_name(), "mcp.setup.project");
    EXPECT_EQ(itemTitle(w->project(), 0), "All saved projects on this computer");
    EXPECT_EQ(itemTitle(w->project(), 1), "Shop");
    // The first saved board is preselected, not the wider choice of all projects in row 0.
    EXPECT_EQ(w->project().get_selected(), 1u);
    EXPECT_EQ(w->check().get_name(), "mcp.setup.test");
    EXPECT_EQ(std::string(w->check().get_label()), "Test connection");
    EXPECT_EQ(std::string(w->status().get_text()), "Choose the client and which saved boards it can read.");

    // Without saved boards the list shrinks to the row for all projects, and that row is selected.
    auto none = wizard(false);
    EXPECT_EQ(none->project().get_model()->get_n_items(), 1u);
    EXPECT_EQ(none->project().get_selected(), 0u);
}

TEST_F(WizardTest, InstallingIntoAClientFileKeepsItsOtherEntriesAndBacksItUp) {
    fs::create_directories(claudeDir());
    const fs::path file = claudeDir() / ".claude.json";
    writeFile(file, R"({"theme": "dark", "mcpServers": {"other": {"command": "x", "args": ["y"]}}})");
    auto w = wizard();
    w->client().set_selected(1);  // Claude Code, its file through CLAUDE_CONFIG_DIR
    w->show();
    const auto& first = alert(1);
    EXPECT_EQ(first.spec.messageText, "Set up Vantora Studio MCP · 1 of 2");
    EXPECT_EQ(first.spec.informativeText, "Your client can read comments, screenshots and section tasks. Writing remains "
                                          "controlled by the existing Vantora Studio permissions.");
    ASSERT_EQ(first.spec.buttons.size(), 2u);
    EXPECT_EQ(first.spec.buttons[0].title, "Review setup");
    EXPECT_EQ(first.spec.buttons[1].title, "Cancel");
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));

    const auto& second = alert(2);
    // The server name contains a digest of the scratch path, which differs between runs, so the
    // expected name is resolved here and not written out.
    const auto configuration = ClaudeMCPConfiguration::resolve(shop).value();
    EXPECT_EQ(second.spec.messageText, "Review MCP setup · 2 of 2");
    EXPECT_EQ(second.spec.informativeText,
              "Client: Claude Code\nAccess: Shop\n\nInstall or update only " + configuration.serverName() + " in:\n" +
                  file.string() +
                  "\nOther settings and servers stay intact. An existing file is backed up beside it.\n\n"
                  "Keep Vantora Studio at the location shown below. Installation does not enable comment or image writes.");
    ASSERT_EQ(second.spec.buttons.size(), 3u);
    EXPECT_EQ(second.spec.buttons[0].title, "Install");
    EXPECT_EQ(second.spec.buttons[1].title, "Back");
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));

    const auto& result = alert(3);
    EXPECT_EQ(result.spec.messageText, "MCP configuration saved");
    // The backup sentence is expected because the file existed before the install; compare the
    // last alert of this test.
    EXPECT_EQ(result.spec.informativeText, "Run claude mcp get " + configuration.serverName() +
                                               ", then open /mcp in Claude Code.\nA backup of your previous config is beside the config file.");
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));

    auto saved = JSONValue::parse(readFile(file));
    ASSERT_TRUE(saved.ok()) << readFile(file);
    EXPECT_EQ(*saved->find("theme"), JSONValue("dark"));
    const JSONValue& servers = *saved->find("mcpServers");
    EXPECT_EQ(*servers.find("other"), JSONValue::object({{"command", "x"}, {"args", JSONValue::array({"y"})}}));
    const JSONValue* ours = servers.find(configuration.serverName());
    ASSERT_TRUE(ours);
    EXPECT_EQ(*ours->find("command"), JSONValue(configuration.command));

    // The same again writes nothing and says nothing of a backup.
    w->show();
    // Step one is already there when show() returns, so it is answered without waiting. The
    // numbering continues from the first round: this is alert 4, the review is 5 and the result is
    // 6.
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    alert(5);
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    // An exact comparison, so the missing backup sentence is part of what is checked.
    EXPECT_EQ(alert(6).spec.informativeText, "Run claude mcp get " + configuration.serverName() + ", then open /mcp in Claude Code.");
}

TEST_F(WizardTest, AnOtherClientGetsTheEntryToCopyAndBackReturnsToTheSameChoices) {
    auto w = wizard();
    w->client().set_selected(2);
    w->project().set_selected(0);
    // Read after both selections, since changing the scope can itself change the status text. What
    // is compared later is the effect of the review and of going back.
    const std::string status = w->status().get_text();
    w->show();
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    const auto& second = alert(2);
    // Searched for as a passage rather than compared whole, so the rest of the review text is left
    // open here.
    EXPECT_NE(second.spec.informativeText.find("Client: Other MCP client\nAccess: All saved Vantora Studio boards on this computer\n\n"
                                               "Copy this stdio configuration into your client's MCP settings."),
              std::string::npos);
    EXPECT_EQ(second.spec.buttons[0].title, "Copy config");
    ASSERT_TRUE(sheets.answer(alertSecondButtonReturn));  // Back
    // Back asks step one again as a new alert. The selections live in the wizard's own controls,
    // so they must come through unchanged.
    const auto& again = alert(3);
    EXPECT_EQ(again.spec.messageText, "Set up Vantora Studio MCP · 1 of 2");
    EXPECT_EQ(w->client().get_selected(), 2u);
    EXPECT_EQ(w->project().get_selected(), 0u);
    EXPECT_EQ(std::string(w->status().get_text()), status);
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    alert(4);
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));  // Copy config
    const auto& copied = alert(5);
    EXPECT_EQ(copied.spec.messageText, "MCP configuration copied");
    EXPECT_EQ(copied.spec.informativeText, "Paste it into your client's stdio MCP settings, then reconnect the client.");
    // The client folder was never created by the test, so its absence shows that copying wrote no
    // client file.
    EXPECT_FALSE(fs::exists(claudeDir()));
}

TEST_F(WizardTest, TheTestChecksTheChosenBoardAndAScopeChangeOrReviewDropsItsLateResult) {
    auto w = wizard();
    click(w->check());
    EXPECT_EQ(std::string(w->status().get_text()), "Checking the bundled helper locally…");
    // The scope and the test button are locked while a check runs. The client choice stays open,
    // as the probe is given a server configuration and no client.
    EXPECT_FALSE(w->project().get_sensitive());
    EXPECT_FALSE(w->check().get_sensitive());
    EXPECT_TRUE(w->client().get_sensitive());
    // The button becoming usable again is the sign that the check has finished.
    ASSERT_TRUE(runMainLoopUntil([&] { return w->check().get_sensitive(); }, 30s));
    EXPECT_EQ(std::string(w->status().get_text()), "Connected · 6 tools · 1 saved projects");

    // A test superseded by a scope change never writes its result.
    click(w->check());
    // Insensitive widgets refuse user input but can still be changed from code, which is how the
    // scope changes here in the middle of a check.
    w->project().set_selected(2);
    EXPECT_EQ(std::string(w->status().get_text()), "Scope changed. Test this connection before installing.");
    // The button is released at once, without waiting for the superseded check to end.
    EXPECT_TRUE(w->check().get_sensitive());
    // Keeps the loop running so that the late result has time to arrive. Checking straight away
    // would pass even if that result overwrote the status afterwards.
    runMainLoopFor(1500ms);
    EXPECT_EQ(std::string(w->status().get_text()), "Scope changed. Test this connection before installing.");
}

TEST_F(WizardTest, ABoardThatNoLongerExistsIsReportedBothWays) {
    auto w = wizard();
    // Removed after the wizard was built, so Shop is still listed and selected although its folder
    // is gone.
    fs::remove_all(shop);
    click(w->check());
    EXPECT_EQ(std::string(w->status().get_text()), "Add a frame or comment to save this project, then set up Claude.");
    w->show();
    ASSERT_TRUE(sheets.answer(alertFirstButtonReturn));
    // The second alert is the refusal in place of the review step, with the same reason the test
    // button gave.
    const auto& result = alert(2);
    EXPECT_EQ(result.spec.messageText, "MCP setup unavailable");
    EXPECT_EQ(result.spec.informativeText, "Add a frame or comment to save this project, then set up Claude.");
}

// Uses real alert windows instead of scripted ones. The images are written for looking at; the
// test checks that rendering succeeds, not what the images show.
TEST(WizardLook, StepsOneAndTwoAsSheets) {
    VANTORA_REQUIRE_DISPLAY();
    AppEnvironment env;
    env.useAppTheme();
    Gtk::Window window;
    window.set_default_size(760, 560);
    window.present();
    const auto shop = writeProject(env.projects().path(), "Shop.vantora", payload({webFrame("a", "https://a.test")}, {}, {}, "Shop"));
    MCPSetupWizard w(window, std::vector<ProjectStorage::Entry>{{shop, "Shop", {}}});
    w.setClientEnvironment(env.projects().path() / "home", {});
    w.show();
    ASSERT_TRUE(runMainLoopUntil([] { return !GtkSheets::openAlertWindows().empty(); }));
    Gtk::Window* sheet = GtkSheets::openAlertWindows().back();
    // Rendering needs a frame that has been drawn, so wait for one after the window appears.
    ASSERT_TRUE(waitForRepaint(*sheet));
    EXPECT_TRUE(renderWidgetToPng(*sheet, renderOutputDir() / "mcp-setup-step1.png"));
    Gtk::Button* review = findButton(*sheet, "Review setup");
    ASSERT_TRUE(review);
    click(*review);
    // The first sheet may still be open for a moment, so waiting for just any open window could
    // pick the wrong one. The newest window must be a different one and have an Install button.
    ASSERT_TRUE(runMainLoopUntil([&] {
        auto open = GtkSheets::openAlertWindows();
        return !open.empty() && open.back() != sheet && findButton(*open.back(), "Install");
    }, std::chrono::seconds(60)));
    Gtk::Window* second = GtkSheets::openAlertWindows().back();
    ASSERT_TRUE(waitForRepaint(*second));
    EXPECT_TRUE(renderWidgetToPng(*second, renderOutputDir() / "mcp-setup-step2.png"));
    // Closes the review without choosing Install. The wait lets its window go before `w` and
    // `window`, both locals, are destroyed at the end of the test.
    Sheets::shared().endAllAlerts();
    ASSERT_TRUE(runMainLoopUntil([] { return GtkSheets::openAlertWindows().empty(); }));
}

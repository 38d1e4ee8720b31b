// The settings window in a real window: every card with its texts, the key cards against
// loopback fake providers, the coding agent card against the real connector with a fake agent,
// the MCP card, trusted folders and local evidence; and a picture of the window.

#include "model/AgentProvider.hpp"
#include "agents/AppSettingsWindowController.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "agents/EvidenceStore.hpp"
#include "look/VTTheme.hpp"
#include "model/ProjectTrust.hpp"
#include "platform/Paths.hpp"
#include "platform/Keychain.hpp"
#include "platform/Log.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/XInput.hpp"
#include "AgentsTestSupport.hpp"
#include "ConnectorTestSupport.hpp"
#include "FakeProviderServer.hpp"

#include <gdkmm/clipboard.h>
#include <gdkmm/display.h>
#include <gtest/gtest.h>
#include <gtkmm/checkbutton.h>
#include <gtkmm/eventcontrollerkey.h>
#include <gtkmm/stringlist.h>

#include <iostream>

#include <X11/keysym.h>

using namespace vantora;
namespace fs = std::filesystem;

namespace {

// Drives the app's shared settings window through its live widgets and compares what it shows with
// what the keychain, defaults, trust list, connector and evidence stores hold. Tests find widgets
// by name with depth-first walks, emit "clicked" or inject X events, then read labels and tones
// back. Handlers run inside the emission, so their direct effects can be read at once; connector
// starts, provider answers and window changes are waited for by running the main loop until a
// condition holds. The controller and several stores are process-wide, so a fixture sets up fresh
// folders and environment overrides for each test, and presenting the window again doubles as its
// refresh.
Gtk::Widget* findByName(Gtk::Widget& root, const std::string& name) {
    if (std::string(root.get_name()) == name) return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findByName(*child, name)) return found;
    }
    return nullptr;
}

// Parents come before their children and siblings keep their order, so the result follows the list
// from top to bottom; the trusted folder tests rely on this when they take row 0. The walk goes on
// below a match, and the root itself counts.
std::vector<Gtk::Widget*> allByName(Gtk::Widget& root, const std::string& name) {
    std::vector<Gtk::Widget*> out;
    if (std::string(root.get_name()) == name) out.push_back(&root);
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        auto more = allByName(*child, name);
        out.insert(out.end(), more.begin(), more.end());
    }
    return out;
}

// Buttons contribute their captions too, since GTK keeps those in a label inside the button.
// Visibility is not looked at, so a hidden label is collected as well; text typed in an entry is
// not, because it does not live in a label.
void collectTexts(Gtk::Widget& root, std::vector<std::string>& texts) {
    if (auto* label = dynamic_cast<Gtk::Label*>(&root)) texts.push_back(label->get_text());
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) collectTexts(*child, texts);
}

// A click as the user makes it: only on a button that can be pressed.
void click(Gtk::Button& button) {
    // The button's own flag and the state inherited from its parents both have to be on. A press
    // on a disabled button is silently dropped, so a test notices it only through the missing
    // effect.
    if (!button.get_sensitive() || !button.is_sensitive()) return;
    // The emission runs the connected handlers before it returns, which is why callers can read a
    // status line straight after a click without turning the main loop.
    g_signal_emit_by_name(button.gobj(), "clicked");
}

// Compares whole label texts, not parts of them: an extra word, or a sentence split over two
// labels, makes the check fail.
bool contains(const std::vector<std::string>& texts, const std::string& text) {
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Joins the contents of the regular files below the folder so that one search covers them all. A
// folder that does not exist yields an empty string, and an error during the walk ends it with
// what was read so far; neither throws from the iterator.
std::string allFilesUnder(const fs::path& folder) {
    std::string everything;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (it->is_regular_file(ec)) everything += test::readFile(it->path());
    }
    return everything;
}

// Members are built in the order they are declared and destroyed in reverse, and the overrides
// depend on that: the support folder needs the path of tmp. SetUp runs after all of them, so the
// window is first presented with the overrides in place.
class SettingsWindowTest : public ::testing::Test {
protected:
    test::AppEnvironment app;
    test::TemporaryFolder tmp;
    // Placed inside tmp, so the search of tmp for a leaked key covers this folder as well.
    test::EnvOverride support{"VANTORA_SUPPORT_DIR", (tmp.path() / "support").string()};
    test::EnvOverride codex{"VANTORA_CODEX_BINARY", (test::fakesDir() / "fake-codex").string()};
    test::EnvOverride claude{"VANTORA_CLAUDE_BINARY", (test::fakesDir() / "fake-claude").string()};
    test::EnvOverride node{"VANTORA_NODE_BINARY", std::nullopt};
    // Belongs to app and is only borrowed here. It stays null until SetUp has got past the display
    // check, so logMentions must not be called before that.
    std::vector<std::string>* log = nullptr;

    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        app.useAppTheme();
        Log::setPrivateValuesShownForTesting(true);  // a leaked key would show in clear
        log = &app.captureLog();
    }
    // The switch is set through a static call and outlives the fixture. GoogleTest runs TearDown
    // after a failed assertion too, so later tests do not inherit logs in clear.
    void TearDown() override { Log::setPrivateValuesShownForTesting(false); }

    AppSettingsWindowController& controller() { return AppSettingsWindowController::shared(); }
    SettingsViewController& settings() { return controller().settingsViewController(); }
    // Shows the shared window and waits until it is mapped. Calling it while the window is open
    // refreshes the content, which several tests use after changing a store directly. EXPECT is
    // used because ASSERT cannot return from a function with a result.
    Gtk::Window& present() {
        controller().present();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return controller().window()->get_mapped(); }));
        return *controller().window();
    }
    // Throws both when the name is missing and when the widget has another type, as the cast gives
    // null in either case and there is nothing to refer to. The EXPECT before it records the
    // missing name, and GoogleTest reports the exception as a failure of this test alone.
    template <typename T = Gtk::Widget>
    T& widget(const std::string& name) {
        auto* found = findByName(*controller().window(), name);
        EXPECT_NE(found, nullptr) << name;
        auto* typed = dynamic_cast<T*>(found);
        if (!typed) throw std::runtime_error("no widget " + name);
        return *typed;
    }
    std::vector<std::string> texts() {
        std::vector<std::string> out;
        collectTexts(*controller().window(), out);
        return out;
    }
    bool logMentions(const std::string& text) const {
        return std::any_of(log->begin(), log->end(), [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

} // namespace

TEST_F(SettingsWindowTest, EveryCardShowsItsTexts) {
    auto& window = present();
    EXPECT_EQ(std::string(window.get_title()), "Settings");
    EXPECT_EQ(std::string(window.get_name()), "vantora.appSettings");
    // One snapshot of the labels serves the whole list below; a text that appeared later would not
    // be in it.
    auto shown = texts();
    for (const std::string text : {
             "Settings",
             "App-wide connections on this computer, shared by all your projects.",
             "CONNECTED TOOLS",
             "GitHub",
             "Access private repositories when adding GitHub frames.",
             "No key saved",
             "Coding agent",
             "Compare and Fix comments run through your signed-in coding agent via the Vantora Studio local connector. No API key needed.",
             "Provider",
             "Model",
             "Not connected",
             "Install Codex and sign in, then connect here. No API key needed. If the model is not available for your account, clear the field to use the default.",
             "Claude \u00b7 MCP",
             "Connect Claude to Vantora Studio once, then choose a saved project and read its comments, selectors and screenshots.",
             "Not configured here \u00b7 uses the existing Vantora Studio MCP server",
             "Available to all saved projects on this computer. Claude selects a project from the list and reads its latest saved context. Read-only by default; needs Node.js (the package nodejs).",
             "Allows local MCP clients on this computer to resolve or reopen comments in open projects. Changes can be undone. Source edits still require review and Apply.",
             "Allows local agents to replace image frames with fresh screenshots. Comments keep their original snapshots. Updates can be undone.",
             "Runs only iOS Simulator / Android Emulator recipes saved on your image frames. These can launch apps, tap, type and swipe, then update the frame. Changes can be undone.",
             "Tokens stay in the system keyring and are excluded from project files.",
             "PROJECT FOLDERS",
             "Trusted folders",
             "Vantora Studio asks once per project folder before running its dev server, building Library previews or sending its sources to Codex. Revoke a folder to be asked again.",
             "No folders approved yet.",
             "Local evidence",
             "Compare and Fix with Codex keep screenshots, page structure and source before/after on this computer for review and manual recovery. The 20 most recent runs are kept, none older than 30 days.",
             "Using 0 bytes on disk.",
         }) {
        EXPECT_TRUE(contains(shown, text)) << text;
    }
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.codex.connect").get_label()), "Connect Codex");
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.mcp.setup").get_label()), "Set up MCP\u2026");
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.claude.desktop").get_label()), "Copy Desktop config");
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.claude.code").get_label()), "Copy Code command");
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.evidence.clear").get_label()), "Clear Evidence");
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.trust.revokeAll").get_label()), "Revoke All");
    // Nothing has been trusted in this test, so there is nothing to revoke. The Remove, Check and
    // Disconnect buttons below are off on the same grounds: no key and no connection.
    EXPECT_FALSE(widget<Gtk::Button>("settings.trust.revokeAll").get_sensitive());
    EXPECT_EQ(std::string(widget<Gtk::CheckButton>("settings.mcp.allowResolve").get_label()), "Allow agents to resolve comments");
    EXPECT_EQ(std::string(widget<Gtk::CheckButton>("settings.mcp.allowUpdateImages").get_label()), "Allow agents to update frame images");
    EXPECT_EQ(std::string(widget<Gtk::CheckButton>("settings.mcp.allowSimulatorCapture").get_label()),
              "Allow agents to capture simulator screens");
    EXPECT_EQ(std::string(widget<Gtk::Entry>("settings.agent.model").get_placeholder_text()), "Default: gpt-6-orvex");
    EXPECT_FALSE(widget<Gtk::Button>("settings.github.remove").get_sensitive());
    EXPECT_FALSE(widget<Gtk::Button>("settings.codex.check").get_sensitive());
    EXPECT_FALSE(widget<Gtk::Button>("settings.codex.disconnect").get_sensitive());
    EXPECT_TRUE(widget<Gtk::Button>("settings.codex.connect").get_sensitive());
    // The order of the entries is part of the contract: ChoosingTheAgentAndItsModel selects row 0
    // for Codex and row 1 for Claude Code.
    auto items = std::dynamic_pointer_cast<Gtk::StringList>(widget<Gtk::DropDown>("settings.agent.provider").get_model());
    ASSERT_TRUE(items);
    EXPECT_EQ(items->get_string(0), "Codex");
    EXPECT_EQ(items->get_string(1), "Claude Code");
}

TEST_F(SettingsWindowTest, OpeningTwiceShowsOneWindowAndRefreshes) {
    auto& first = present();
    // Trusted between the two calls, while the window is already open, so the row can only show up
    // if the second present rebuilds the list.
    ProjectTrust::trust(tmp.path());
    auto& second = present();
    EXPECT_EQ(&first, &second);
    // Exactly one row shows both that the list was refreshed and that the refresh did not append
    // to rows already there.
    EXPECT_EQ(allByName(*second.get_child(), "settings.trust.revoke").size(), 1u);
    // Counting GTK's own toplevels catches a second settings window that the controller itself
    // would not reveal.
    int settingsWindows = 0;
    for (auto* window : Gtk::Window::list_toplevels()) {
        if (std::string(window->get_name()) == "vantora.appSettings") ++settingsWindows;
    }
    EXPECT_EQ(settingsWindows, 1);
}

TEST_F(SettingsWindowTest, TheWindowAsAPicture) {
    ProjectTrust::trust(tmp.path());
    // Written straight into the test keychain before the window opens, so the picture shows the
    // card in its saved state.
    app.keychain().items["gh_token"] = "ghp_saved";
    auto& window = present();
    ASSERT_TRUE(test::waitForRepaint(window));
    auto file = test::renderOutputDir() / "settings-window.png";
    ASSERT_TRUE(test::renderWidgetToPng(window, file));
    std::cout << "rendered " << file << "\n";
    EXPECT_EQ(window.get_width(), 760);
    // The whole column, below the fold as well.
    auto whole = test::renderOutputDir() / "settings-window-column.png";
    ASSERT_TRUE(test::renderWidgetToPng(widget("settings.column"), whole));
    std::cout << "rendered " << whole << "\n";
}

// One provider's key card: save, check against a fake provider (200, 401, 302, no answer) and
// remove; the key never shows, never reaches the log or a file.
struct KeyCase {
    ConnectionProvider provider;
    // Sent with status 200. For GitHub the login in it ends up in the expected line:
    // "octo-designer" gives "Verified · octo-designer"; the other three providers share one fixed
    // line.
    std::string verifiedBody;
    std::string verifiedLine;
};

// The parameter is an index used twice: into the cases of the test body and, for the test's name,
// into ConnectionProvider::allCases. Both must list the providers in the same order, or a test
// runs under another provider's name.
class KeyCardTest : public SettingsWindowTest, public ::testing::WithParamInterface<int> {};

TEST_P(KeyCardTest, SavesChecksAndRemovesAKey) {
    const KeyCase cases[] = {
        {ConnectionProvider::github, R"({"login": "octo-designer"})", "Verified \u00b7 octo-designer"},
        {ConnectionProvider::openai, R"({"data": [{"id": "m"}]})", "Verified \u00b7 API access available"},
        {ConnectionProvider::anthropic, R"({"data": []})", "Verified \u00b7 API access available"},
        {ConnectionProvider::gemini, R"({"models": [{"name": "g"}]})", "Verified \u00b7 API access available"},
    };
    const auto& c = cases[GetParam()];
    const std::string raw = c.provider.rawValue();
    const std::string key = "sk-" + raw + "-0123456789secret";
    test::FakeProviderServer server;
    // Nothing but the target of the 302 answer. Its request list must still be empty at the end of
    // the loop, which shows that the redirect was not followed.
    test::FakeProviderServer elsewhere;
    // Has to happen before the first check, so that the card's requests go to the loopback server
    // instead of the provider.
    ConnectionProvider::setBaseURLForTesting(c.provider, server.base());

    // The GitHub card is the window's; the other three are the same card in a window of their own.
    std::unique_ptr<Gtk::Window> own;
    // Not owned here: the card belongs to the settings window or, as a managed child, to the
    // window in own. It must not be used once that window is gone.
    ProviderKeyCard* card = nullptr;
    if (c.provider == ConnectionProvider::github) {
        present();
        card = settings().keyCards().front();
    } else {
        own = std::make_unique<Gtk::Window>();
        card = Gtk::make_managed<ProviderKeyCard>(c.provider);
        own->set_child(*card);
        own->set_default_size(640, -1);
        VTTheme::apply(*own);
        own->present();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return own->get_mapped(); }));
    }
    EXPECT_EQ(std::string(card->status().get_text()), "No key saved");
    EXPECT_EQ(card->field().property_placeholder_text().get_value(),
              c.provider == ConnectionProvider::github ? "Personal access token" : "API key");
    EXPECT_EQ(std::string(card->field().get_name()), "settings." + raw + ".key");

    // A key with a space inside is refused and nothing is saved.
    card->field().set_text("sk bad");
    // Changing the text alone updates the status; neither a press nor a turn of the main loop is
    // needed.
    EXPECT_EQ(std::string(card->status().get_text()), "Unsaved key \u00b7 Save to keep it on this computer");
    // The positions in buttons() carry meaning that the tests depend on: 0 saves, 1 checks and 2
    // removes.
    click(*card->buttons()[0]);
    EXPECT_EQ(std::string(card->status().get_text()), "Enter a valid key without spaces or line breaks.");
    EXPECT_EQ(SettingsUI::toneOf(card->status()), SettingsTone::problem);
    // An empty keychain shows that the key was refused before anything was written, not written
    // and then taken back.
    EXPECT_TRUE(app.keychain().items.empty());

    // Saved trimmed; the field is emptied and the key is never shown.
    card->field().set_text("  " + key + "\n");
    click(*card->buttons()[0]);
    // The stored value equals key itself, so the two leading spaces and the trailing line break
    // are gone. Only white space inside the key, as in "sk bad", makes it invalid.
    EXPECT_EQ(app.keychain().items.at(c.provider.keychainKey()), key);
    EXPECT_EQ(std::string(card->field().get_text()), "");
    EXPECT_EQ(std::string(card->status().get_text()), "Saved in keyring \u00b7 not checked");
    EXPECT_EQ(card->field().property_placeholder_text().get_value(), "Enter a replacement key");
    EXPECT_TRUE(card->buttons()[2]->get_sensitive());

    struct Answer {
        test::FakeProviderServer::Answer answer;
        std::string line;
        SettingsTone tone;
    };
    const Answer answers[] = {
        {{200, c.verifiedBody, {}, false}, c.verifiedLine, SettingsTone::verified},
        {{401, "{}", {}, false}, "Key rejected. Replace it and try again.", SettingsTone::problem},
        {{302, "", {{"Location", elsewhere.base() + "/steal"}}, false}, "Unexpected redirect. The key was not forwarded.",
         SettingsTone::problem},
    };
    for (const auto& answer : answers) {
        // Set before the press, so the request that follows already finds this answer.
        server.answer = answer.answer;
        click(*card->buttons()[1]);
        // Read before the main loop runs again: the card must switch to its checking state within
        // the press itself, with the field locked so that the key cannot change under a running
        // check.
        EXPECT_EQ(std::string(card->status().get_text()), "Checking " + c.provider.title() + "\u2026");
        EXPECT_FALSE(card->field().get_sensitive());
        // Called on the card directly, because click() would drop the press if the button were off
        // and the guard inside checkKey would then go untested.
        card->checkKey();  // a second press while one runs does nothing
        card->refreshPresence();  // nor does a refresh of the window
        EXPECT_EQ(std::string(card->status().get_text()), "Checking " + c.provider.title() + "\u2026");
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !card->isChecking(); }));
        EXPECT_EQ(std::string(card->status().get_text()), answer.line);
        EXPECT_EQ(SettingsUI::toneOf(card->status()), answer.tone);
        EXPECT_TRUE(card->field().get_sensitive());
    }
    // Three answers, three requests: had the extra checkKey call in each round sent one of its
    // own, there would be six.
    ASSERT_EQ(server.requests.size(), 3u);
    EXPECT_TRUE(elsewhere.requests.empty()) << "a redirect never takes the key elsewhere";
    // Refers into the server's list, so it is used up before the next check adds a request.
    auto& sent = server.requests.front().headers;
    // Searches within the value, as a header may put a scheme in front of the key. Finding it at
    // all also proves that the checks above really sent the saved key, without which the leak
    // checks below would mean little.
    auto carriesKey = [&](const std::string& value) { return value.find(key) != std::string::npos; };
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [&](const auto& header) { return carriesKey(header.second); }));

    // A key typed but not saved is checked as typed and says so.
    server.answer = {200, c.verifiedBody, {}, false};
    card->field().set_text("typed-" + raw);
    click(*card->buttons()[1]);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !card->isChecking(); }));
    // The typed text takes precedence over the saved key for this one check, and the suffix tells
    // the two apart. The keychain must still hold the old key afterwards.
    EXPECT_EQ(std::string(card->status().get_text()), c.verifiedLine + " \u00b7 not saved");
    EXPECT_EQ(app.keychain().items.at(c.provider.keychainKey()), key);
    // Empties the field again, so the next check falls back on the saved key.
    card->clearInput();

    // A provider that never answers: the check gives up after 15 s on the clock.
    auto& clock = app.useVirtualClock();
    server.answer.neverAnswer = true;
    // Three requests from the loop and one for the typed key make 4 here, so the wait below ends
    // when the fifth arrives.
    auto before = server.requests.size();
    click(*card->buttons()[1]);
    // The clock may only move once the request has reached the server; otherwise the limit could
    // strike before anything was sent and the case of a silent provider would not be covered.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return server.requests.size() > before; }));
    clock.advance(std::chrono::seconds(15));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !card->isChecking(); }));
    EXPECT_EQ(std::string(card->status().get_text()), "Could not reach " + c.provider.title() + ". Check your network and try again.");

    // Removed: nothing saved, the remove button off again.
    click(*card->buttons()[2]);
    EXPECT_EQ(app.keychain().items.count(c.provider.keychainKey()), 0u);
    EXPECT_EQ(std::string(card->status().get_text()), "No key saved");
    EXPECT_FALSE(card->buttons()[2]->get_sensitive());
    click(*card->buttons()[2]);  // removing when nothing is saved succeeds
    EXPECT_EQ(std::string(card->status().get_text()), "No key saved");

    // This check has teeth because SetUp has private values written in clear: a key passed to the
    // log would be readable there even if it was marked private.
    EXPECT_FALSE(logMentions(key)) << "the key never reaches the log";
    EXPECT_EQ(allFilesUnder(tmp.path()).find(key), std::string::npos);
    EXPECT_EQ(allFilesUnder(Paths::configHome()).find(key), std::string::npos);
    EXPECT_EQ(allFilesUnder(Paths::dataHome()).find(key), std::string::npos);
    if (own) own->close();
}

INSTANTIATE_TEST_SUITE_P(Providers, KeyCardTest, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& param) {
                             // GoogleTest allows no spaces in the name of a parameterised test, so
                             // "Google Gemini" is shortened to "Gemini". Another title with a
                             // space or punctuation would need the same treatment.
                             return ConnectionProvider(ConnectionProvider::allCases[param.param]).title() == "Google Gemini"
                                        ? std::string("Gemini")
                                        : ConnectionProvider(ConnectionProvider::allCases[param.param]).title();
                         });

TEST_F(SettingsWindowTest, CheckWithoutAKeyAsksForOneAndAnUnsavedKeyIsGoneAfterClosing) {
    present();
    auto* card = settings().keyCards().front();
    // With an empty field and an empty keychain there is nothing to send, so the card reports the
    // problem at once and never enters its checking state.
    click(*card->buttons()[1]);
    EXPECT_EQ(std::string(card->status().get_text()), "Enter or save a key before checking.");
    EXPECT_EQ(SettingsUI::toneOf(card->status()), SettingsTone::problem);
    EXPECT_FALSE(card->isChecking());

    card->field().set_text("ghp_typed_not_saved");
    controller().window()->close();
    // Closing hides the window and keeps it, which is why the window, the card and its field can
    // still be used below.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller().window()->get_visible(); }));
    // Checked before the window is presented again, to show that closing clears the field and not
    // the refresh on reopening.
    EXPECT_EQ(std::string(card->field().get_text()), "");
    present();
    EXPECT_EQ(std::string(card->field().get_text()), "");
    EXPECT_EQ(std::string(card->status().get_text()), "No key saved");
}

// Real input on a private X server: a token typed and saved with the mouse and keyboard, then
// Escape closes the window and nothing typed survives.
TEST(SettingsWindowInput, ATokenTypedAndSavedThenEscapeClosesTheWindow) {
    // Runs before app is created. This is a plain TEST for that reason: the fixture would build
    // its AppEnvironment first.
    ASSERT_TRUE(test::PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    test::AppEnvironment app;
    test::XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    app.useAppTheme();
    auto& controller = AppSettingsWindowController::shared();
    controller.present();
    auto& window = *controller.window();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return window.get_mapped(); }));
    // The clicks below are aimed by widget size and position, which are settled only after the
    // window has been laid out and drawn.
    ASSERT_TRUE(test::waitForRepaint(window));
    input.focusWindow(window);
    auto* card = controller.settingsViewController().keyCards().front();
    auto& field = card->field();
    input.click(field, 20, field.get_height() / 2);
    // An entry in GTK 4 is a composite whose inner text widget takes the keyboard focus, so the
    // outer field and its first child are both asked. Typing before the focus has arrived would
    // lose the first keys.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field.has_focus() || field.get_first_child()->has_focus() || field.is_focus(); }));
    // Lower-case letters and a digit, so no modifier has to be held: the four keys give "ghp7".
    for (unsigned long keysym : {XK_g, XK_h, XK_p, XK_7}) input.key(keysym);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(field.get_text()) == "ghp7"; })) << std::string(field.get_text());
    EXPECT_EQ(std::string(card->status().get_text()), "Unsaved key \u00b7 Save to keep it on this computer");
    auto& save = *card->buttons()[0];
    input.click(save, save.get_width() / 2, save.get_height() / 2);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return app.keychain().items.count("gh_token") == 1; }));
    EXPECT_EQ(app.keychain().items.at("gh_token"), "ghp7");
    EXPECT_EQ(std::string(card->status().get_text()), "Saved in keyring \u00b7 not checked");

    input.click(field, 20, field.get_height() / 2);
    input.key(XK_x);
    // Exactly "x", not "ghp7x": the save has emptied the field, so the new text starts from
    // nothing.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return std::string(field.get_text()) == "x"; }));
    // Pressed while the text field has the focus, so the window has to react to Escape even when
    // an entry receives the key first.
    input.key(XK_Escape);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !window.get_visible(); }));
    EXPECT_EQ(std::string(field.get_text()), "") << "a key typed and not saved is gone";
    EXPECT_EQ(app.keychain().items.at("gh_token"), "ghp7");
}

TEST_F(SettingsWindowTest, AKeyringThatFailsKeepsThePreviousKeyAndSaysSo) {
    app.keychain().items["gh_token"] = "ghp_previous";
    present();
    auto* card = settings().keyCards().front();
    // Set after the window has opened with a working keyring, so the save is the first operation
    // to meet the failure.
    app.keychain().failWith = KeychainBackend::Failure{2, "no keyring"};
    card->field().set_text("ghp_new");
    click(*card->buttons()[0]);
    EXPECT_EQ(std::string(card->status().get_text()), "Could not save to the keyring. The previous key has been kept.");
    // Looking up the saved key fails as well. The card must then say that the keyring is
    // unavailable; "No key saved" would be false, since the previous key is still there.
    card->refreshPresence();
    EXPECT_EQ(std::string(card->status().get_text()), "Keyring unavailable. Try saving or checking the key again.");
    app.keychain().failWith.reset();
    EXPECT_EQ(app.keychain().items.at("gh_token"), "ghp_previous");
}

TEST_F(SettingsWindowTest, ChoosingTheAgentAndItsModel) {
    present();
    auto& popup = widget<Gtk::DropDown>("settings.agent.provider");
    auto& model = widget<Gtk::Entry>("settings.agent.model");
    int changes = 0;
    // Declared after the counter it writes to by reference, so it is destroyed first.
    auto observer = NotificationCenter::defaultCenter().observe(AgentProvider::changed, [&] { ++changes; });
    popup.set_selected(0);  // already current: nothing happens
    EXPECT_EQ(changes, 0);

    // One selection has to store the agent, post a single change and relabel the card, all before
    // set_selected returns.
    popup.set_selected(1);
    EXPECT_EQ(AgentProvider::current(), AgentProvider::claude);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.codex.connect").get_label()), "Connect Claude");
    EXPECT_EQ(std::string(model.get_placeholder_text()), "Default: Claude Code's choice");
    EXPECT_EQ(std::string(settings().agentHelp().get_text()),
              "Install Claude Code and run `claude` once in a terminal to sign in, then connect here. No API key "
              "needed. If the model is not available for your account, clear the field to use the default.");

    model.set_text("  opus-next  ");
    // Setting the text stores nothing; the entry's "activate" signal, sent by Enter, does. The
    // value is trimmed and written back to the field, so "  opus-next  " becomes "opus-next" in
    // both places.
    g_signal_emit_by_name(model.gobj(), "activate");
    EXPECT_EQ(Defaults::standard().stringValue("vantora.agentModel.claude"), "opus-next");
    EXPECT_EQ(std::string(model.get_text()), "opus-next");
    model.set_text("  opus-next ");
    // "  opus-next " trims to the value already stored, so the handler stops early and does not
    // even tidy the field.
    g_signal_emit_by_name(model.gobj(), "activate");
    EXPECT_EQ(std::string(model.get_text()), "  opus-next ") << "only surrounding spaces differ: nothing changes";
    model.set_text("");
    g_signal_emit_by_name(model.gobj(), "activate");
    // An empty field removes the setting instead of storing an empty string, and the agent's
    // default applies again.
    EXPECT_FALSE(Defaults::standard().value("vantora.agentModel.claude").has_value());
    EXPECT_EQ(std::string(model.get_placeholder_text()), "Default: Claude Code's choice");

    popup.set_selected(0);
    EXPECT_EQ(AgentProvider::current(), AgentProvider::codex);
    EXPECT_EQ(std::string(widget<Gtk::Button>("settings.codex.connect").get_label()), "Connect Codex");
}

TEST_F(SettingsWindowTest, ConnectCheckAndDisconnectTheConnector) {
    present();
    auto& connect = widget<Gtk::Button>("settings.codex.connect");
    auto& check = widget<Gtk::Button>("settings.codex.check");
    auto& disconnect = widget<Gtk::Button>("settings.codex.disconnect");
    auto& status = settings().codexStatus();
    click(connect);
    EXPECT_EQ(std::string(status.get_text()), "Starting Codex connector\u2026");
    EXPECT_FALSE(connect.get_sensitive());
    // The status is read right after this without another wait, so the store must have told the
    // window by the time isVerified() turns true.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return CodexConnectionStore::shared().isVerified(); }));
    EXPECT_EQ(std::string(status.get_text()), "Connected \u00b7 Codex \u00b7 gpt-6-orvex");
    EXPECT_EQ(SettingsUI::toneOf(status), SettingsTone::verified);
    EXPECT_TRUE(check.get_sensitive());
    EXPECT_TRUE(disconnect.get_sensitive());
    // Kept for two later comparisons: the check must leave the same process running, and the
    // disconnect must end it.
    int pid = CodexConnectorProcess::shared().processID();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(test::waitForRepaint(*controller().window()));
    auto picture = test::renderOutputDir() / "settings-window-connected.png";
    ASSERT_TRUE(test::renderWidgetToPng(*controller().window(), picture));
    std::cout << "rendered " << picture << "\n";

    click(check);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !CodexConnectionStore::shared().isChecking(); }));
    EXPECT_EQ(std::string(status.get_text()), "Connected \u00b7 Codex \u00b7 gpt-6-orvex");
    EXPECT_EQ(CodexConnectorProcess::shared().processID(), pid) << "the running connector is reused";

    // The saved connection's token never shows and never reaches the log.
    auto token = CodexConnectionStore::shared().connection()->token;
    EXPECT_FALSE(logMentions(token));
    for (const auto& text : texts()) EXPECT_EQ(text.find(token), std::string::npos);

    click(disconnect);
    EXPECT_EQ(std::string(status.get_text()), "Not connected");
    EXPECT_EQ(SettingsUI::toneOf(status), SettingsTone::text2);
    EXPECT_FALSE(check.get_sensitive());
    EXPECT_FALSE(disconnect.get_sensitive());
    EXPECT_TRUE(app.keychain().items.empty());
    // Asks for the whole process group under the connector's id, so a child left running would be
    // noticed too. The processes end some time after the click, hence the wait.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !test::groupExists(pid); }));
}

TEST_F(SettingsWindowTest, AFailedConnectShowsTheErrorInOrangeUntilTheNextChange) {
    test::EnvOverride missingAgent("VANTORA_CODEX_BINARY", "/nonexistent/codex");
    // PATH and HOME lead to places without an agent as well, so a copy installed on the test
    // machine cannot turn the expected failure into a success.
    test::EnvOverride path("PATH", (tmp.path() / "no-bin").string());
    test::EnvOverride home("HOME", tmp.path().string());
    present();
    click(widget<Gtk::Button>("settings.codex.connect"));
    auto& status = settings().codexStatus();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return SettingsUI::toneOf(status) == SettingsTone::problem; }));
    EXPECT_EQ(std::string(status.get_text()), "Install Codex and sign in, then click Connect Codex again.");
    // Nothing in the store has changed; the notification alone makes the window read it again. The
    // error was shown on the label only, so the normal state and tone replace it.
    NotificationCenter::defaultCenter().post(CodexConnectionStore::changed);
    EXPECT_EQ(SettingsUI::toneOf(status), SettingsTone::text2);

    EXPECT_FALSE(widget<Gtk::Button>("settings.codex.check").get_sensitive());
    settings().checkCodex();  // (the button is off; the action itself says what to do)
    ASSERT_TRUE(test::runMainLoopUntil([&] { return status.get_text() == "Click Connect Codex first."; }));
    EXPECT_EQ(SettingsUI::toneOf(status), SettingsTone::problem);
}

TEST_F(SettingsWindowTest, PermissionsAndCopyActions) {
    present();
    auto& resolve = widget<Gtk::CheckButton>("settings.mcp.allowResolve");
    auto& images = widget<Gtk::CheckButton>("settings.mcp.allowUpdateImages");
    auto& capture = widget<Gtk::CheckButton>("settings.mcp.allowSimulatorCapture");
    EXPECT_FALSE(resolve.get_active());
    resolve.set_active(true);
    capture.set_active(true);
    EXPECT_EQ(Defaults::standard().boolValue("vantora.allowMCPResolveComments"), true);
    EXPECT_EQ(Defaults::standard().boolValue("vantora.allowMCPSimulatorCapture"), true);
    resolve.set_active(false);
    EXPECT_EQ(Defaults::standard().boolValue("vantora.allowMCPResolveComments"), false) << "off writes false";
    // Written behind the open window's back; the box follows only when the window is presented
    // again.
    Defaults::standard().set("vantora.allowMCPUpdateFrameImages", true);
    present();
    EXPECT_TRUE(images.get_active());

    auto& claudeStatus = settings().claudeStatus();
    auto& services = SettingsMCPServices::shared();
    const SettingsMCPServices shipped = services;
    // The services are shared by the whole process and replaced below. The destructor puts the
    // original set back even when an ASSERT leaves the test early, so this has to exist before the
    // first replacement.
    struct Restore {
        SettingsMCPServices& target;
        SettingsMCPServices saved;
        ~Restore() { target = saved; }
    } restore{services, shipped};

    // The app's own set-up: the server for every saved project, run by the packaged runtime.
    ASSERT_TRUE(shipped.desktopJSON && shipped.codeCommand && shipped.openSetupWizard && shipped.inboxUnavailableReason);
    click(widget<Gtk::Button>("settings.claude.code"));
    const std::string copied = claudeStatus.get_text();
    // Whether the real command can be put together depends on the build and the machine, so either
    // the copied message or a reported problem is accepted.
    EXPECT_TRUE(copied.starts_with("Copied. Run in a terminal") || SettingsUI::toneOf(claudeStatus) == SettingsTone::problem) << copied;
    // Leaves the callbacks empty. A press must then end in a message, as calling an empty
    // std::function would throw.
    services = {};
    click(widget<Gtk::Button>("settings.claude.desktop"));
    EXPECT_EQ(std::string(claudeStatus.get_text()), "MCP set-up is not available in this build.");
    EXPECT_EQ(SettingsUI::toneOf(claudeStatus), SettingsTone::problem);

    services.desktopJSON = [] { return Result<std::string, ConnectionSettingsError>(std::string("{\"mcpServers\": {}}")); };
    services.codeCommand = [] { return Result<std::string, ConnectionSettingsError>(ConnectionSettingsError("A helper is missing from this build. Reinstall Vantora Studio.")); };
    services.inboxUnavailableReason = [] { return std::optional<std::string>("The request folder could not be watched."); };
    click(widget<Gtk::Button>("settings.claude.desktop"));
    EXPECT_EQ(std::string(claudeStatus.get_text()), "Copied. Merge this entry into Claude Desktop \u2192 Settings \u2192 Developer \u2192 Edit Config, then restart Claude.");
    EXPECT_EQ(SettingsUI::toneOf(claudeStatus), SettingsTone::text2);
    std::optional<std::string> pasted;
    // The clipboard answers through the main loop, so the callback fills pasted during the wait
    // below, not here.
    Gdk::Display::get_default()->get_clipboard()->read_text_async([&](const Glib::RefPtr<Gio::AsyncResult>& result) {
        pasted = Gdk::Display::get_default()->get_clipboard()->read_text_finish(result);
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return pasted.has_value(); }));
    EXPECT_EQ(*pasted, "{\"mcpServers\": {}}");
    click(widget<Gtk::Button>("settings.claude.code"));
    EXPECT_EQ(std::string(claudeStatus.get_text()), "A helper is missing from this build. Reinstall Vantora Studio.");
    EXPECT_EQ(SettingsUI::toneOf(claudeStatus), SettingsTone::problem);
    present();
    // The reason is asked for again on each refresh and takes the place of the last button's
    // message, with a fixed prefix in front.
    EXPECT_EQ(std::string(claudeStatus.get_text()), "MCP inbox unavailable: The request folder could not be watched.");
}

TEST_F(SettingsWindowTest, TrustedFoldersAreListedAndRevoked) {
    fs::create_directories(tmp.path() / "b-shop");
    fs::create_directories(tmp.path() / "a-site");
    // Trusted in the opposite order to the expected one: b-shop goes in first, yet a-site must be
    // row 0, so the list is sorted and not shown in order of approval.
    ProjectTrust::trust(tmp.path() / "b-shop");
    ProjectTrust::trust(tmp.path() / "a-site");
    present();
    auto rows = allByName(settings().trustedList(), "settings.trust.path");
    ASSERT_EQ(rows.size(), 2u);
    auto* first = dynamic_cast<Gtk::Label*>(rows[0]);
    // The label may be shortened in the middle, so the full path is available in the tooltip. It
    // is compared in canonical form because the temporary folder may be reached through a link.
    EXPECT_EQ(std::string(first->get_tooltip_text()), ProjectTrust::canonicalPath(tmp.path() / "a-site"));
    EXPECT_EQ(first->get_ellipsize(), Pango::EllipsizeMode::MIDDLE);
    EXPECT_TRUE(widget<Gtk::Button>("settings.trust.revokeAll").get_sensitive());

    click(dynamic_cast<Gtk::Button&>(*allByName(settings().trustedList(), "settings.trust.revoke")[0]));
    // Looked up again because the revoke changes the list; the earlier row pointers may refer to
    // widgets that are gone.
    rows = allByName(settings().trustedList(), "settings.trust.path");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(std::string(dynamic_cast<Gtk::Label*>(rows[0])->get_tooltip_text()), ProjectTrust::canonicalPath(tmp.path() / "b-shop"));
    EXPECT_TRUE(widget<Gtk::Button>("settings.trust.revokeAll").get_sensitive());

    click(widget<Gtk::Button>("settings.trust.revokeAll"));
    EXPECT_TRUE(ProjectTrust::trustedFolders().empty());
    EXPECT_TRUE(contains(texts(), "No folders approved yet."));
    EXPECT_FALSE(widget<Gtk::Button>("settings.trust.revokeAll").get_sensitive());
}

TEST_F(SettingsWindowTest, HomeIsShownAsATilde) {
    test::EnvOverride home("HOME", tmp.path().string());
    fs::create_directories(tmp.path() / "Projects/shop");
    ProjectTrust::trust(tmp.path() / "Projects/shop");
    present();
    auto rows = allByName(settings().trustedList(), "settings.trust.path");
    ASSERT_EQ(rows.size(), 1u);
    auto canonical = ProjectTrust::canonicalPath(tmp.path() / "Projects/shop");
    auto canonicalHome = ProjectTrust::canonicalPath(tmp.path());
    // A test for "starts with". If the temporary folder is its own canonical path, the row reads
    // "~/Projects/shop". If it is reached through a link, the trusted path does not begin with
    // HOME as set, and the row must then start with the canonical home folder.
    if (canonical.rfind(tmp.path().string(), 0) == 0) {
        EXPECT_EQ(std::string(dynamic_cast<Gtk::Label*>(rows[0])->get_text()), "~/Projects/shop");
    } else {
        EXPECT_EQ(dynamic_cast<Gtk::Label*>(rows[0])->get_text().find(canonicalHome), 0u);
    }
}

TEST_F(SettingsWindowTest, EvidenceSizesAreShownAndClearedSparingTheRunningConnector) {
    // Builds the expected line with GLib's own formatter, so units and number style match on any
    // locale. The string from g_format_size belongs to the caller and is freed after it has been
    // copied.
    auto usageLine = [] {
        gchar* size = g_format_size(static_cast<guint64>(EvidenceStore::diskUsage()));
        std::string line = std::string("Using ") + size + " on disk.";
        g_free(size);
        return line;
    };
    // The sizes add up to 20000 + 9000 + 2 = 29002 bytes, which is why the usage below is expected
    // to be at least 29000.
    for (const auto& [file, bytes] : std::vector<std::pair<fs::path, size_t>>{
             {EvidenceStore::runsDirectory() / "RUN-1/shot.png", 20000},
             {EvidenceStore::sampleDirectory() / "index.html", 9000},
             {EvidenceStore::connectorDirectory() / "OLD-RUN/connection.json", 2}}) {
        fs::create_directories(file.parent_path());
        test::writeFile(file, std::string(bytes, 'x'));
    }
    present();
    auto& status = settings().evidenceStatus();
    EXPECT_GE(EvidenceStore::diskUsage(), 29000);
    EXPECT_EQ(std::string(status.get_text()), usageLine());
    EXPECT_NE(std::string(status.get_text()), "Using 0 bytes on disk.");

    // An empty string means success; otherwise it would hold the error. From here on a live run
    // folder sits beside OLD-RUN, so the clear has to tell the two apart.
    ASSERT_EQ(test::await(CodexConnectionStore::shared().connectManaged()), "");
    // Copied while the connector runs, as the path is needed after the clear.
    auto running = *CodexConnectorProcess::shared().runDirectory();
    click(widget<Gtk::Button>("settings.evidence.clear"));
    EXPECT_FALSE(fs::exists(EvidenceStore::runsDirectory()));
    EXPECT_FALSE(fs::exists(EvidenceStore::sampleDirectory()));
    EXPECT_FALSE(fs::exists(EvidenceStore::connectorDirectory() / "OLD-RUN"));
    EXPECT_TRUE(fs::exists(running / "connection.json")) << "the running connector's folder is spared";
    EXPECT_EQ(std::string(status.get_text()), usageLine());
    // The running connector's files still count, so the usage drops below 29000 without having to
    // reach 0.
    EXPECT_LT(EvidenceStore::diskUsage(), 29000);
    CodexConnectorProcess::shared().stop();
    // With the connector stopped no folder is spared any more, so a second clear brings the usage
    // down to 0.
    click(widget<Gtk::Button>("settings.evidence.clear"));
    EXPECT_EQ(std::string(status.get_text()), "Using 0 bytes on disk.");
}

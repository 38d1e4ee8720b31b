// The main menu: every item with its title, action and Linux key; the key table's keys are
// unique and leave text fields their keys; the application's accelerators; Open Recent with its
// Clear Menu; Window ▸ Projects; the help items; arranging through the menu's key; the menu
// bar, the keys and the dock's buttons running the canvas's one registration of a command; a
// picture of the open menus.

#include "app/MainMenu.hpp"

#include "app/AppDelegate.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "layers/ArrangementBar.hpp"
#include "layers/DockView.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Shortcuts.hpp"
#include "platform/ui/Sheets.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WidgetLookup.hpp"
#include "support/gui/XInput.hpp"
#include "window/DocumentWindowController.hpp"
#include "window/WindowCommands.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/application.h>
#include <gtkmm/entry.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>
#include <gtkmm/window.h>
#include <gtkmm/popovermenu.h>

#include <map>
#include <set>

using namespace vantora;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The menu as data: each top-level menu's title and its sections of items.
struct Item {
    // Titles are compared character for character, so an ellipsis in the expected data is the
    // single character U+2026 and three dots would not match.
    std::string title;
    std::string action;  // detailed action
    std::string accel;   // the trigger shown, or empty
};
using Section = std::vector<Item>;
struct Menu {
    std::string title;
    // Sections stay in menu order, because the comparison walks them by index. Moving an item to a
    // neighbouring section therefore fails on the section sizes even if its title and action are
    // unchanged.
    std::vector<Section> sections;
};

// Gives an empty string both when the attribute is absent and when it is not a string. An item
// without a key thus reads the same as an expected entry whose accel is "".
std::string stringAttribute(const Glib::RefPtr<Gio::MenuModel>& model, int index, const char* name) {
    gchar* value = nullptr;
    // The "s" format hands back a newly allocated string that the caller frees. When the call
    // fails nothing was allocated, so returning before g_free leaks nothing.
    if (!g_menu_model_get_item_attribute(model->gobj(), index, name, "s", &value)) return {};
    std::string result(value);
    g_free(value);
    return result;
}

// Joins the action name and its target into one text that can be compared. An item with action
// app.openRecent and the string target /x/A.vantora becomes app.openRecent('/x/A.vantora'); an
// item without a target keeps the plain name.
std::string detailedActionOf(const Glib::RefPtr<Gio::MenuModel>& model, int index) {
    std::string action = stringAttribute(model, index, "action");
    // No expected type is passed, so a target of any type is accepted. The call returns a
    // reference that belongs to this function and has to be released after printing.
    if (GVariant* target = g_menu_model_get_item_attribute_value(model->gobj(), index, "target", nullptr)) {
        gchar* printed = g_variant_print(target, TRUE);
        action += std::string("(") + printed + ")";
        g_free(printed);
        g_variant_unref(target);
    }
    return action;
}

// Flattens the GMenu tree into plain vectors: the bar's items link to submenus, and the items of a
// submenu link to sections. An entry placed directly in a submenu, outside a section, would come
// out as an empty section and so fail the size check.
std::vector<Menu> read(const Glib::RefPtr<Gio::MenuModel>& bar) {
    std::vector<Menu> menus;
    for (int index = 0; index < bar->get_n_items(); ++index) {
        Menu menu{stringAttribute(bar, index, "label"), {}};
        auto submenu = bar->get_item_link(index, Gio::MenuModel::Link::SUBMENU);
        // A top-level item without a submenu link gives a null pointer here. The test in the loop
        // condition turns it into a menu with no sections instead of a dereference of null.
        for (int s = 0; submenu && s < submenu->get_n_items(); ++s) {
            auto section = submenu->get_item_link(s, Gio::MenuModel::Link::SECTION);
            Section items;
            for (int i = 0; section && i < section->get_n_items(); ++i) {
                // A nested submenu is noted by a marker and not followed, because what it lists
                // changes at run time. Open Recent's contents have their own test.
                if (section->get_item_link(i, Gio::MenuModel::Link::SUBMENU)) {
                    items.push_back({stringAttribute(section, i, "label"), "(submenu)", ""});
                    continue;
                }
                items.push_back({stringAttribute(section, i, "label"), detailedActionOf(section, i),
                                 stringAttribute(section, i, "accel")});
            }
            menu.sections.push_back(items);
        }
        menus.push_back(menu);
    }
    return menus;
}

// Gives every test an installed menu, a live delegate, and recorders in place of the browser and
// the alerts. The Application is shared by the tests, while the delegate and the recorded values
// are new for each one.
class MainMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The display has to be in place before the next check. That check initialises GTK once
        // and keeps its answer for the whole process, so a failure caused by the wrong order would
        // stick for all later tests.
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        // Created on the first SetUp and kept for the rest of the process. Registration comes
        // before the menu is installed because GTK takes a menu bar only on a registered
        // application. NON_UNIQUE keeps a second running test process from being treated as the
        // same instance.
        static Glib::RefPtr<Gtk::Application> shared = [] {
            auto created = Gtk::Application::create("app.morvaine.vantora.menutests", Gio::Application::Flags::NON_UNIQUE);
            created->register_application();
            g_application_set_default(G_APPLICATION(created->gobj()));
            return created;
        }();
        app = shared;
        // The delegate is made before the install call, which receives a pointer to it. Since the
        // Application is reused, each SetUp installs the menu again with that test's own delegate.
        delegate = std::make_unique<AppDelegate>(*app);
        MainMenu::install(*app, delegate.get());
        // Addresses are collected in `opened` instead of being handed to a browser, which lets the
        // Help tests check exactly what would have been opened.
        MenuActions::shared().openURL = [this](const std::string& url) { opened.push_back(url); };
    }
    void TearDown() override {
        // Loops over a copy of the list, so a document that leaves the controller's list while
        // closing cannot invalidate the iteration.
        for (const auto& document : std::vector(DocumentController::shared().documents())) document->close();
        // Callbacks queued by closing run now, while the delegate still exists. Resetting the
        // delegate first could leave them with a pointer to a destroyed object.
        test::drainMainLoop();
        delegate.reset();
    }
    // The file's stem is passed on as the project's name, so "Alpha.vantora" holds a project
    // called "Alpha". Without an explicit list the project has one web frame with the id "a".
    fs::path project(const std::string& file, const std::vector<FrameModel>& frames = {test::webFrame("a", "https://a.test")}) {
        return test::writeProject(tmp.path(), file, test::payload(frames, {}, {}, fs::path(file).stem().string()));
    }
    // Uses EXPECT because gtest's ASSERT macros work only in functions returning void. The result
    // can therefore be null after a failure, and callers assert it before use. The local `opened`
    // hides the member of the same name.
    DocumentWindowController* openProject(const fs::path& file) {
        auto opened = test::openProjectWindow(file);
        EXPECT_TRUE(opened);
        return opened.controller;
    }

    // Must stay above `tmp` and `sheets`: both are references obtained from it, and members are
    // initialised in the order they are declared.
    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    // With scripted sheets an alert becomes an entry in requests(), which tests read back to see
    // its text and buttons.
    ScriptedSheets& sheets = env.useScriptedSheets();
    Glib::RefPtr<Gtk::Application> app;
    std::unique_ptr<AppDelegate> delegate;
    std::vector<std::string> opened;
};

} // namespace

// Compares the installed menu with a full literal copy of it, then checks that the application's
// accelerators agree with the key table. Adding, moving or renaming an item means changing the
// literal too.
TEST_F(MainMenuTest, EveryItemHasItsTitleActionAndLinuxKey) {
    // The order of menus, sections and items matters. canvas.newFrame is listed twice on purpose,
    // under File with Ctrl+Shift+N and under View with F. The numbered endings keep apart commands
    // that share a base name, such as arrangeFrames-0 to arrangeFrames-8.
    const std::vector<Menu> expected = {
        {"Vantora Studio",
         {{{"About Vantora Studio", "app.about", ""}, {"Settings\u2026", "app.openSettings", "<Control>comma"},
           {"Check for Updates\u2026", "app.checkForUpdates", ""}},
          {{"Hide Vantora Studio", "app.hide", "<Control>h"}},
          {{"Quit Vantora Studio", "app.quit", "<Control>q"}}}},
        {"File",
         {{{"New", "app.newDocument", "<Control>n"}, {"Open\u2026", "app.openDocument", "<Control>o"}, {"Open Recent", "(submenu)", ""}},
          {{"New Frame\u2026", "canvas.newFrame", "<Control><Shift>n"}},
          {{"Reduce Image Sizes\u2026", "win.reduceImageSizes", ""}},
          {{"Close", "app.performClose", "<Control>w"}, {"Save", "win.saveDocument", "<Control>s"}}}},
        {"Edit",
         {{{"Undo", "win.undo", "<Control>z"}, {"Redo", "win.redo", "<Control><Shift>z"}},
          {{"Cut", "win.cut", "<Control>x"}, {"Copy", "win.copy", "<Control>c"}, {"Paste", "win.paste", "<Control>v"},
           {"Select All", "win.selectAll", "<Control>a"}}}},
        {"View",
         {{{"Zoom In", "canvas.zoomInCanvas", "<Control>equal"}, {"Zoom Out", "canvas.zoomOutCanvas", "<Control>minus"},
           {"Zoom to Fit", "canvas.zoomCanvasToFit", "<Control>0"}, {"Zoom to Selection", "canvas.zoomCanvasToSelection", "p"}},
          {{"Select", "canvas.selectCursorTool", "v"}, {"Hand", "canvas.selectHandTool", "h"},
           {"Comment Mode", "canvas.toggleCommentMode", "c"}, {"Add Frame\u2026", "canvas.newFrame", "f"}},
          {{"Show Sidebar", "win.toggleFramesSidebar", "<Control><Shift>s"},
           {"Show Comments", "win.toggleCommentsPanel", "<Control><Shift>i"}},
          {{"Flow", "win.showFlowMode", "<Control>1"}, {"Library", "win.showLibraryMode", "<Control>2"}},
          {{"Enter Full Screen", "app.toggleFullScreen", "<Control><Shift>f"}}}},
        {"Arrange",
         {{{"Align Left", "canvas.arrangeFrames-0", "<Alt>a"}, {"Align Horizontal Centers", "canvas.arrangeFrames-1", "<Alt>h"},
           {"Align Right", "canvas.arrangeFrames-2", "<Alt>d"}},
          {{"Align Top", "canvas.arrangeFrames-3", "<Alt>w"}, {"Align Vertical Centers", "canvas.arrangeFrames-4", "<Alt>v"},
           {"Align Bottom", "canvas.arrangeFrames-5", "<Alt>s"}},
          {{"Distribute Horizontally", "canvas.arrangeFrames-6", "<Alt><Shift>h"},
           {"Distribute Vertically", "canvas.arrangeFrames-7", "<Alt><Shift>v"}},
          {{"Tidy Up", "canvas.arrangeFrames-8", "<Alt><Shift>t"}},
          {{"Bring Forward", "canvas.restackFrames-0", "<Control>bracketright"},
           {"Send Backward", "canvas.restackFrames-1", "<Control>bracketleft"},
           {"Bring to Front", "canvas.restackFrames-2", "<Control><Alt>bracketright"},
           {"Send to Back", "canvas.restackFrames-3", "<Control><Alt>bracketleft"}},
          {{"Create Section", "canvas.createSection", "<Shift>s"}},
          {{"Update Selected Screenshots\u2026", "canvas.refreshSelectedScreenshots", ""},
           {"Update All Simulator Screenshots\u2026", "canvas.refreshAllScreenshots", ""}}}},
        {"Window",
         {{{"Minimize", "app.performMiniaturize", "<Control>m"}, {"Zoom", "app.performZoom", ""}},
          {{"Projects", "app.showProjects", "<Control><Shift>p"}},
          {{"Bring All to Front", "app.arrangeInFront", ""}}}},
        {"Help",
         {{{"Getting Started", "app.openGettingStarted", ""}, {"Keyboard Shortcuts", "app.showKeyboardShortcuts", ""},
           {"Open Sample Project", "app.openSampleProject", ""}, {"Release Notes", "app.openReleaseNotes", ""}}}},
    };
    const auto menus = read(app->get_menubar());
    ASSERT_EQ(menus.size(), expected.size());
    std::set<std::string> shownKeys;
    for (std::size_t m = 0; m < menus.size(); ++m) {
        EXPECT_EQ(menus[m].title, expected[m].title);
        // Sizes are asserted, not just expected, because the loops below index both vectors with
        // the same counter. Continuing after a mismatch could read past the end of the expected
        // data.
        ASSERT_EQ(menus[m].sections.size(), expected[m].sections.size()) << expected[m].title;
        for (std::size_t s = 0; s < menus[m].sections.size(); ++s) {
            ASSERT_EQ(menus[m].sections[s].size(), expected[m].sections[s].size()) << expected[m].title << " section " << s;
            for (std::size_t i = 0; i < menus[m].sections[s].size(); ++i) {
                const Item& got = menus[m].sections[s][i];
                const Item& want = expected[m].sections[s][i];
                EXPECT_EQ(got.title, want.title);
                EXPECT_EQ(got.action, want.action) << want.title;
                EXPECT_EQ(got.accel, want.accel) << want.title;
                // Every shown key is a key of the table, and no two items that are different
                // commands show one key.
                if (!got.accel.empty() && got.action != "canvas.newFrame") {
                    // insert() reports false in `second` when the key was already there, which is
                    // how a repeated key shows up. canvas.newFrame is skipped because it is one
                    // command with two items.
                    EXPECT_TRUE(shownKeys.insert(got.accel).second) << got.accel;
                }
                // Every application action exists; window actions exist in project windows.
                if (got.action.starts_with("app.")) {
                    // The lookup takes the name without its group, so the four characters of
                    // "app." are cut off: "app.about" is looked up as "about".
                    EXPECT_TRUE(app->has_action(got.action.substr(4))) << got.action;
                }
            }
        }
    }

    // Keys no text field needs are the application's accelerators; the others only show.
    for (const auto& shortcut : windowShortcuts) {
        // The table holds the command and its tag separately; detailedAction joins them into the
        // name under which the application stores accelerators.
        const auto accels = app->get_accels_for_action(MainMenu::detailedAction(shortcut.command, shortcut.tag));
        if (shortcut.route == ShortcutRoute::accelerator) {
            // Exactly one accelerator is required before accels[0] is read, so a missing one stops
            // the test here instead of indexing an empty vector.
            ASSERT_EQ(accels.size(), 1u) << shortcut.command;
            guint gotKey = 0, wantKey = 0;
            GdkModifierType gotMods{}, wantMods{};
            ASSERT_TRUE(gtk_accelerator_parse(accels[0].c_str(), &gotKey, &gotMods));
            ASSERT_TRUE(gtk_accelerator_parse(std::string(shortcut.trigger).c_str(), &wantKey, &wantMods));
            // Both strings are parsed and compared as key and modifiers, because one accelerator
            // can be spelled in several ways: <Control><Shift>n and <Shift><Control>n mean the
            // same.
            EXPECT_EQ(gotKey, wantKey) << shortcut.trigger;
            EXPECT_EQ(gotMods, wantMods) << shortcut.trigger;
        } else {
            EXPECT_TRUE(accels.empty()) << shortcut.command;
        }
    }
}

// Checks the key table on its own, without looking at the menu: no shared keys, no repeated
// commands, labels that follow from the triggers, and a route that leaves typing alone.
TEST_F(MainMenuTest, KeyTableKeysAreUniqueLabelledForLinuxAndLeaveTextFieldsTheirKeys) {
    std::set<std::pair<guint, GdkModifierType>> keys;
    // The tag is part of the identity because a command name may occur in several rows.
    // arrangeFrames with tag 0 and arrangeFrames with tag 1 are two different commands.
    std::set<std::pair<std::string, int>> commands;
    for (const auto& shortcut : windowShortcuts) {
        guint key = 0;
        GdkModifierType mods{};
        ASSERT_TRUE(gtk_accelerator_parse(std::string(shortcut.trigger).c_str(), &key, &mods)) << shortcut.trigger;
        // Lower-casing makes the same physical key compare equal however its letter was written.
        // Shift is still told apart, since it stays in the modifiers.
        key = gdk_keyval_to_lower(key);
        EXPECT_TRUE(keys.insert({key, mods}).second) << "two commands share " << shortcut.trigger;
        EXPECT_TRUE(commands.insert({std::string(shortcut.command), shortcut.tag}).second) << shortcut.command;

        // The label: Ctrl, Alt, Shift, then the key as printed on it.
        std::string label;
        // The order of these three lines is the order in the label, so <Control><Shift>n gives
        // "Ctrl+Shift+N". The help table follows GTK's order instead and writes the same key as
        // "Shift+Ctrl+N".
        if (mods & GDK_CONTROL_MASK) label += "Ctrl+";
        if (mods & GDK_ALT_MASK) label += "Alt+";
        if (mods & GDK_SHIFT_MASK) label += "Shift+";
        // Maps GDK's key names to what is printed on the key, for keys whose name is longer than
        // one character.
        const std::map<std::string, std::string> names = {{"comma", ","}, {"equal", "="}, {"minus", "-"},
                                                          {"bracketleft", "["}, {"bracketright", "]"}, {"BackSpace", "Backspace"}};
        const std::string name = gdk_keyval_name(key);
        // A name missing from the map is cut to its first letter in upper case: "a" gives "A" and
        // "0" gives "0". A new shortcut on a key with a longer name needs its own entry in the
        // map, or the expected label would be just that first letter.
        label += names.count(name) ? names.at(name) : std::string(1, static_cast<char>(g_ascii_toupper(name[0])));
        EXPECT_EQ(std::string(shortcut.label), label) << shortcut.trigger;
        // The listed symbols are the Mac modifier signs. find_first_of works on bytes, so a label
        // containing any single byte of their UTF-8 encoding fails as well.
        EXPECT_EQ(std::string(shortcut.label).find_first_of("\u2318\u2325\u2303\u21e7"), std::string::npos);

        // A key a text field needs (typing, its editing keys) is never an accelerator.
        const bool typing = !(mods & (GDK_CONTROL_MASK | GDK_ALT_MASK));
        // Shift is not looked at, so Ctrl+Shift+Z counts as an editing key just like Ctrl+Z. Alt+V
        // is neither typing nor editing and may be an accelerator, while Ctrl+V may not.
        const bool editing = (mods & GDK_CONTROL_MASK) && !(mods & GDK_ALT_MASK) &&
                             std::string("zxcvay").find(static_cast<char>(key)) != std::string::npos;
        if (typing || editing) {
            EXPECT_NE(shortcut.route, ShortcutRoute::accelerator) << shortcut.trigger;
        }
    }
}

// Follows the submenu through its states: empty, three projects, one chosen, one whose files are
// gone, and cleared.
TEST_F(MainMenuTest, OpenRecentListsTheRecentProjectsAndClearsThem) {
    // Fetched once and kept. Later refreshes change this same model, so the counts below can be
    // read from it again without asking for the menu anew.
    auto recent = MainMenu::openRecentMenu();
    ASSERT_TRUE(recent);
    auto clear = std::dynamic_pointer_cast<Gio::SimpleAction>(app->lookup_action("clearRecentDocuments"));
    ASSERT_TRUE(clear);
    MainMenu::refreshOpenRecent();
    // The count is of sections, not entries. One means that just the Clear Menu section is there;
    // with projects listed, their section comes before it and the count is two.
    ASSERT_EQ(recent->get_n_items(), 1) << "only Clear Menu";
    auto only = recent->get_item_link(0, Gio::MenuModel::Link::SECTION);
    ASSERT_EQ(only->get_n_items(), 1);
    EXPECT_EQ(stringAttribute(only, 0, "label"), "Clear Menu");
    EXPECT_FALSE(clear->get_enabled());

    std::vector<fs::path> files;
    for (const char* name : {"Alpha.vantora", "Beta.vantora", "Gamma.vantora"}) {
        // Projects are noted in the order Alpha, Beta, Gamma, so a list with the newest first has
        // to start with Gamma.
        files.push_back(project(name));
        DocumentController::shared().noteNewRecentDocumentURL(files.back());
    }
    MainMenu::refreshOpenRecent();
    ASSERT_EQ(recent->get_n_items(), 2);
    auto projects = recent->get_item_link(0, Gio::MenuModel::Link::SECTION);
    ASSERT_EQ(projects->get_n_items(), 3);
    const auto urls = DocumentController::shared().recentDocumentURLs();
    ASSERT_EQ(urls.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stringAttribute(projects, i, "label"), urls[static_cast<std::size_t>(i)].stem().string());
        EXPECT_EQ(stringAttribute(projects, i, "tooltip"), urls[static_cast<std::size_t>(i)].string());
        // GVariant prints a string target in single quotes, hence the quotes around the path in
        // the expected text.
        EXPECT_EQ(detailedActionOf(projects, i), "app.openRecent('" + urls[static_cast<std::size_t>(i)].string() + "')");
    }
    EXPECT_EQ(stringAttribute(projects, 0, "label"), "Gamma") << "newest first";
    EXPECT_EQ(stringAttribute(recent->get_item_link(1, Gio::MenuModel::Link::SECTION), 0, "label"), "Clear Menu");
    EXPECT_TRUE(clear->get_enabled());

    // Choosing one opens it.
    app->activate_action("openRecent", Glib::Variant<Glib::ustring>::create(files[0].string()));
    // Opening finishes through the main loop, so the test waits for the document instead of
    // looking right after the activation.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return DocumentController::shared().documentForURL(files[0]) != nullptr; }));

    // A project that is gone says so and stays listed until the menu is cleared.
    fs::remove_all(files[1]);
    app->activate_action("openRecent", Glib::Variant<Glib::ustring>::create(files[1].string()));
    // No main loop is run before this check, so the alert has to be requested during the
    // activation itself.
    ASSERT_EQ(sheets.requests().size(), 1u);
    EXPECT_EQ(sheets.requests()[0].spec.messageText, "Couldn't open project");
    EXPECT_FALSE(sheets.requests()[0].spec.informativeText.empty());

    // No refresh follows this call, unlike the earlier steps: the clear action itself has to empty
    // the list, shrink the menu and switch itself off.
    app->activate_action("clearRecentDocuments");
    EXPECT_TRUE(DocumentController::shared().recentDocumentURLs().empty());
    EXPECT_EQ(recent->get_n_items(), 1);
    EXPECT_FALSE(clear->get_enabled());
}

// Opening a project first takes the start window off the screen, so that the menu item has
// something to bring back.
TEST_F(MainMenuTest, WindowProjectsShowsTheStartWindow) {
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    auto* controller = openProject(project("Alpha.vantora"));
    ASSERT_TRUE(controller);
    // Both a start window that no longer exists and one that is merely hidden will do. Without
    // this wait the last check could pass on the window shown at launch, whatever showProjects
    // did.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !delegate->startWindow() || !delegate->startWindow()->window().get_visible(); }));
    app->activate_action("showProjects");
    ASSERT_TRUE(delegate->startWindow());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return delegate->startWindow()->window().get_visible(); }));
}

// Covers the two items that open an address, the rules for building the release notes address, and
// the shortcuts alert with its table.
TEST_F(MainMenuTest, HelpItemsOpenTheSiteAndListTheShortcuts) {
    app->activate_action("openGettingStarted");
    app->activate_action("openReleaseNotes");
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], "https://vantora.studio/#workflow");
    // Compared with the result of the call without arguments, so the check holds for whatever
    // version and build the program reports. The calls below pass fixed values to test the format
    // itself.
    EXPECT_EQ(opened[1], MenuActions::releaseNotesURL());
    // Version and build are both needed for a page of their own: "1.4" with "27" gives
    // Vantora-1.4-27.html. If either is empty, or the result would not be a valid address, the
    // site's front page is used.
    EXPECT_EQ(MenuActions::releaseNotesURL("1.4", "27"), "https://vantora.studio/updates/Vantora-1.4-27.html");
    EXPECT_EQ(MenuActions::releaseNotesURL("1.4", ""), "https://vantora.studio/") << "no build number";
    EXPECT_EQ(MenuActions::releaseNotesURL("", "27"), "https://vantora.studio/");
    EXPECT_EQ(MenuActions::releaseNotesURL("1 4", "27"), "https://vantora.studio/") << "not a valid address";

    app->activate_action("showKeyboardShortcuts");
    ASSERT_EQ(sheets.requests().size(), 1u);
    const AlertSpec& spec = sheets.requests()[0].spec;
    EXPECT_EQ(sheets.requests()[0].kind, ScriptedSheets::Kind::modal);
    EXPECT_EQ(spec.messageText, "Keyboard Shortcuts");
    ASSERT_EQ(spec.buttons.size(), 1u);
    EXPECT_EQ(spec.buttons[0].title, "OK");
    // Keys written as the menus write them (GTK's modifier order), in a table of two columns.
    EXPECT_EQ(MenuActions::keyboardShortcutsText(),
              "Shift+Ctrl+N or F\tAdd frame\n"
              "V\tSelect\n"
              "H or hold Space\tHand (pan)\n"
              "C\tComment mode\n"
              "Ctrl+= / Ctrl+-\tZoom in / out\n"
              "Ctrl+0\tZoom to fit\n"
              "P\tZoom to selected frame\n"
              "Ctrl+A\tSelect all frames\n"
              "Backspace\tDelete selection\n"
              "Shift+Ctrl+S\tShow or hide sidebar\n"
              "Shift+Ctrl+I\tShow or hide comments\n"
              "Ctrl+1 / Ctrl+2\tFlow / Library\n"
              "Alt+A / Alt+H / Alt+D\tAlign left / horizontal centers / right\n"
              "Alt+W / Alt+V / Alt+S\tAlign top / vertical centers / bottom\n"
              "Shift+Alt+H / Shift+Alt+V\tDistribute horizontally / vertically\n"
              "Ctrl+] / Ctrl+[\tBring forward / send backward\n"
              "Ctrl+Alt+] / Ctrl+Alt+[\tBring to front / send to back\n"
              "Ctrl+V\tPaste images as frames");
    // The list reaches the user through the accessory table, so the alert's plain text stays empty
    // and the keys are not shown twice.
    EXPECT_TRUE(spec.informativeText.empty());
    auto* table = dynamic_cast<Gtk::Grid*>(spec.accessory);
    ASSERT_NE(table, nullptr);
    // Shown, every meaning starts at the same x, every key at the same x.
    Gtk::Window shown;
    // The scripted alert is not put on screen, so the table gets a window of its own. Without a
    // layout its cells would have no positions to compare.
    shown.set_child(*table);
    shown.present();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return table->get_width() > 0; }));
    // Each set collects the distinct x positions of one column. A single value left at the end
    // means that every row starts at the same place.
    std::set<double> keyColumn, meaningColumn;
    int rows = 0;
    // Stops at the first row with nothing in column 0, so a gap in the grid would end the count
    // early and show up in the expected 18, one row for each line of the text above.
    for (int row = 0; table->get_child_at(0, row); ++row, ++rows) {
        double x = 0, y = 0;
        table->get_child_at(0, row)->translate_coordinates(*table, 0, 0, x, y);
        keyColumn.insert(x);
        table->get_child_at(1, row)->translate_coordinates(*table, 0, 0, x, y);
        meaningColumn.insert(x);
    }
    EXPECT_EQ(rows, 18);
    EXPECT_EQ(keyColumn.size(), 1u);
    EXPECT_EQ(meaningColumn.size(), 1u);
    // Row numbers start at zero, so row 9 is the tenth line of the text, the one for the sidebar.
    EXPECT_EQ(dynamic_cast<Gtk::Label*>(table->get_child_at(0, 9))->get_text(), "Shift+Ctrl+S");
    EXPECT_TRUE(test::renderWidgetToPng(shown, test::renderOutputDir() / "keyboard-shortcuts.png"));
    // The table came from the recorded alert, so it is taken out again before this temporary
    // window is destroyed.
    shown.unset_child();
}

TEST_F(MainMenuTest, OpenSampleProjectWithoutAProjectWindowMakesANewProject) {
    // The case depends on starting with no document at all, and the count of one below proves that
    // the action made a new one.
    ASSERT_TRUE(DocumentController::shared().documents().empty());
    app->activate_action("openSampleProject");
    ASSERT_EQ(DocumentController::shared().documents().size(), 1u);
    auto document = DocumentController::shared().documents().front();
    ASSERT_EQ(document->windowControllers().size(), 1u);
    auto* controller = dynamic_cast<DocumentWindowController*>(document->windowControllers().front().get());
    ASSERT_TRUE(controller);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return controller->window().get_visible(); }));
}

// Frame a starts at x = 100 and b at x = 500. Aligning left uses the smaller x, so a stays where
// it is and b moves to 100; b's position alone shows whether the key ran.
TEST_F(MainMenuTest, AlignLeftsKeyArrangesThroughTheApplicationsAcceleratorsAndNotWhileTyping) {
    auto* controller = openProject(project("Keys.vantora", {test::webFrame("a", "https://a.test", 100, 0, 300, 200),
                                                            test::webFrame("b", "https://b.test", 500, 300, 300, 200)}));
    ASSERT_TRUE(controller);
    // GTK applies an application's accelerators in windows that belong to it, so this is a
    // precondition for the key press below.
    EXPECT_NE(controller->window().get_application(), nullptr);
    auto document = controller->document();
    controller->canvasHost().setFrameSelection({"a", "b"});
    test::XInput input;
    ASSERT_TRUE(input.ok());
    input.focusWindow(controller->window());
    input.key(XK_a, {XK_Alt_L});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().frame("b")->x == 100; }));
    EXPECT_EQ(document->undoManager().undoActionName(), "Align Left");

    // While the name field is being edited the key is the field's, and nothing moves.
    document->undoManager().undo();
    // The undo above has put b back at 500. If the key now reached the canvas, b would move to 100
    // again and the check below would notice.
    controller->beginTitleEdit();
    input.key(XK_a, {XK_Alt_L});
    test::runMainLoopFor(300ms);  // nothing is to happen
    EXPECT_EQ(document->workspace().frame("b")->x, 500);
    controller->cancelTitleEdit();
}

// Each command is registered once, in the canvas's group: the menu bar's item, its accelerator,
// its single key and the dock's button all run that registration (replaced here by a counter);
// Delete is a command reached by its keys, paste one reached by the Edit menu. With a text field
// focused the keys are the field's text and run nothing.
TEST_F(MainMenuTest, TheMenuBarTheKeysAndTheDockRunTheCanvasOneRegistrationOfACommand) {
    // Walks seven routes to three commands and compares counters after each, then repeats some of
    // the keys inside a text field to show that none of them runs.
    auto* controller = openProject(project("Route.vantora", {test::webFrame("a", "https://a.test", 100, 0, 300, 200),
                                                             test::webFrame("b", "https://b.test", 500, 300, 300, 200)}));
    ASSERT_TRUE(controller);
    CanvasHost& canvas = controller->canvasHost();
    canvas.setFrameSelection({"a"});
    std::map<std::string, int> runs;
    // Makes a callback that adds one under the given name. It holds `runs` by reference, so the
    // map has to stay alive as long as a counter can be called; the name is a pointer to a string
    // literal.
    auto count = [&runs](const char* name) { return [&runs, name] { ++runs[name]; }; };
    canvas.actions().add("zoomInCanvas", count("zoomInCanvas"));
    // With a counter in place of the real deletion, frame a stays in the project and selected, so
    // both Backspace and Delete find something to act on.
    canvas.actions().add("deleteSelection", count("deleteSelection"));
    canvas.actions().add("pasteOnCanvas", count("pasteOnCanvas"), {}, CanvasActions::Gate::overDialog);
    // Kept to prove at the end that no route also reached the real zoom, which would have changed
    // the scale.
    const double scale = controller->document()->workspace().viewport().scale;

    test::XInput input;
    ASSERT_TRUE(input.ok());
    input.focusWindow(controller->window());
    canvas.grab_focus();
    // An ASSERT inside a lambda leaves the lambda but not the test. After a failed click the test
    // runs on and is stopped by the next wait that does not come true.
    auto clickMiddle = [&](Gtk::Widget& widget) {
        ASSERT_TRUE(test::runMainLoopUntil([&] { return widget.get_mapped() && widget.get_width() > 0; })) << widget.get_name();
        // Moves first and gives the widget up to five seconds to show the pointer over it, so the
        // click does not arrive before GTK has noticed the move. The result is ignored because the
        // wait is just a help; the click is made either way.
        input.moveTo(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
        (void)test::runMainLoopUntil([&] { return (widget.get_state_flags() & Gtk::StateFlags::PRELIGHT) == Gtk::StateFlags::PRELIGHT; }, 5s);
        input.click(widget, widget.get_width() / 2.0, widget.get_height() / 2.0);
    };
    // Both the title and the entry are looked up below the menu bar, since the open menu's popover
    // is a descendant of the bar. The entry is found only once the menu is showing it.
    auto choose = [&](const std::string& menu, const std::string& item) {
        Gtk::Widget* bar = test::findNamed(controller->toolbar(), "vantora.menuBar");
        ASSERT_NE(bar, nullptr);
        Gtk::Widget* title = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (title = test::shownLabel(*bar, menu)) != nullptr; })) << menu;
        clickMiddle(*title);
        Gtk::Widget* entry = nullptr;
        ASSERT_TRUE(test::runMainLoopUntil([&] { return (entry = test::shownLabel(*bar, item)) != nullptr; })) << item;
        // Waits for a drawn frame, so the entry's position is settled before the pointer is aimed
        // at its middle.
        ASSERT_TRUE(test::waitForRepaint(*entry));
        clickMiddle(*entry);
    };
    auto clickDock = [&](DockView::Action action) {
        Gtk::Widget& button = *canvas.dock().button(action);
        input.click(button, button.get_width() / 2.0, button.get_height() / 2.0);
    };
    // Each row names a route, performs it and says which command it must run. The lambdas refer to
    // locals of this test, so the table cannot outlive it.
    const struct {
        const char* route;
        std::function<void()> go;
        const char* command;
    } routes[] = {
        {"View ▸ Zoom In", [&] { choose("View", "Zoom In"); }, "zoomInCanvas"},
        {"=", [&] { input.key(XK_equal); }, "zoomInCanvas"},
        {"Ctrl+=", [&] { input.key(XK_equal, {XK_Control_L}); }, "zoomInCanvas"},
        {"the dock's Zoom in", [&] { clickDock(DockView::Action::zoomIn); }, "zoomInCanvas"},
        {"Backspace", [&] { input.key(XK_BackSpace); }, "deleteSelection"},
        {"Delete", [&] { input.key(XK_Delete); }, "deleteSelection"},
        {"Edit ▸ Paste", [&] { choose("Edit", "Paste"); }, "pasteOnCanvas"},
    };
    int total = 0;
    for (const auto& route : routes) {
        SCOPED_TRACE(route.route);
        // Several routes share a command, so the check is for one more than before and not for
        // one. For Ctrl+= the zoom counter is already 2 and has to become 3.
        const int before = runs[route.command];
        route.go();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return runs[route.command] == before + 1; })) << runs[route.command];
        // Focus back on the canvas after a menu.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return !controller->keyboardFocusIsEditor(); }));
        // The single keys are commands when the canvas has the focus, and a menu takes it away, so
        // it is handed back before the next route.
        canvas.grab_focus();
        ++total;
        int counted = 0;
        // Adds up every counter, so a route that ran a second command is caught too. After the
        // four zoom routes and Backspace the counters are 4 and 1, matching a total of 5.
        for (const auto& [name, n] : runs) counted += n;
        EXPECT_EQ(counted, total) << "one route ran one command once";
    }
    EXPECT_EQ(controller->document()->workspace().viewport().scale, scale) << "only the counter ran";

    // In a text field the keys are text: nothing runs, and the menu shows the command off.
    auto* field = Gtk::make_managed<Gtk::Entry>();
    // Aligned to the start in both directions, the field keeps its own size and the margins fix
    // its place. Filling the overlay would cover the whole canvas.
    field->set_halign(Gtk::Align::START);
    field->set_valign(Gtk::Align::START);
    field->set_margin_start(300);
    field->set_margin_top(200);
    field->set_size_request(240, -1);
    // The field sits inside the canvas on purpose: its key events belong to a widget below the
    // canvas, which is where a canvas command could wrongly take them.
    canvas.add_overlay(*field);
    clickMiddle(*field);
    // A Gtk::Entry hands the focus to the text widget inside it, so the window's focus widget may
    // be a descendant of the field and not the field itself.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field->has_focus() || (controller->window().get_focus() && controller->window().get_focus()->is_ancestor(*field)); }));
    const auto counts = runs;
    // The text contains "=", which zooms in when the canvas has the focus. Here it has to arrive
    // as a character.
    input.type("1=2");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field->get_text().raw() == "1=2"; })) << field->get_text().raw();
    input.key(XK_BackSpace);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return field->get_text().raw() == "1="; })) << field->get_text().raw();
    // Ctrl+= leaves no trace in the text, so there is no change to wait for, and a fixed pause
    // stands in for a condition.
    input.key(XK_equal, {XK_Control_L});
    test::runMainLoopFor(200ms);  // nothing is to happen
    EXPECT_EQ(runs, counts) << "a key in a text field ran a canvas command";
    // Checked on both sides: the window's commands, which the menu goes through, and the canvas's
    // own group.
    EXPECT_FALSE(controller->commands().isEnabled("zoomInCanvas"));
    EXPECT_FALSE(canvas.actions().isEnabled("deleteSelection"));
    canvas.remove_overlay(*field);
}

TEST_F(MainMenuTest, PictureOfTheOpenMenusAndTheArrangementBar) {
    auto* controller = openProject(project("Picture.vantora", {test::webFrame("a", "https://a.test", 0, 0, 300, 200),
                                                               test::webFrame("b", "https://b.test", 400, 100, 300, 200),
                                                               test::webFrame("c", "https://c.test", 800, 40, 300, 200)}));
    ASSERT_TRUE(controller);
    controller->canvasHost().setFrameSelection({"a", "b", "c"});
    auto bar = app->get_menubar();
    for (int index : {1, 3, 4}) {  // File, View, Arrange
        const std::string title = stringAttribute(bar, index, "label");
        // Built from the installed submenu's model, so the picture shows the same items as the
        // menu bar. Parenting it to the toolbar lets GTK resolve the win and canvas actions
        // through the project window.
        auto popover = std::make_unique<Gtk::PopoverMenu>(bar->get_item_link(index, Gio::MenuModel::Link::SUBMENU));
        popover->set_parent(controller->toolbar());
        popover->set_has_arrow(false);
        popover->popup();
        ASSERT_TRUE(test::runMainLoopUntil([&] { return popover->get_mapped() && popover->get_width() > 0; }));
        ASSERT_TRUE(test::waitForRepaint(*popover));
        EXPECT_TRUE(test::renderWidgetToPng(*popover, test::renderOutputDir() / ("main-menu-" + title + ".png")));
        popover->popdown();
        // set_parent was called by hand, so the popover has to be detached by hand before the
        // unique_ptr destroys it.
        popover->unparent();
    }
    ArrangementBar& arrangement = controller->canvasHost().arrangementBar();
    // The three frames selected above are what brings the bar up; without a selection there would
    // be nothing to arrange or to picture.
    ASSERT_TRUE(arrangement.get_visible());
    ASSERT_TRUE(test::waitForRepaint(arrangement));
    EXPECT_TRUE(test::renderWidgetToPng(arrangement, test::renderOutputDir() / "arrangement-bar.png"));
    EXPECT_TRUE(test::renderWidgetToPng(controller->window(), test::renderOutputDir() / "project-window-menu-bar.png"));
}

namespace {
// Searches depth first and tests a widget before its children, so the first match in tree order
// wins and the root itself can be the result. Gives null when no widget has the name.
Gtk::Widget* findNamed(Gtk::Widget& root, const std::string& name) {
    if (root.get_name().raw() == name) return &root;
    for (auto* child = root.get_first_child(); child; child = child->get_next_sibling()) {
        if (auto* found = findNamed(*child, name)) return found;
    }
    return nullptr;
}
} // namespace

TEST_F(MainMenuTest, WithoutAProjectWindowTheMenuBarShowsButTheWindowCommandsAreOff) {
    delegate->applicationWillFinishLaunching();
    delegate->applicationDidFinishLaunching();
    ASSERT_TRUE(delegate->startWindow());
    Gtk::Window& start = delegate->startWindow()->window();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return start.get_mapped(); }));
    ASSERT_NE(start.get_titlebar(), nullptr);
    EXPECT_NE(findNamed(*start.get_titlebar(), "vantora.menuBar"), nullptr) << "the start window shows the menu bar";
    // The call returns false when neither the widget nor anything above it provides the action.
    // The start window has no canvas or project commands, so each of these must fail.
    for (const char* command : {"canvas.arrangeFrames-0", "canvas.zoomInCanvas", "canvas.newFrame", "win.reduceImageSizes", "win.undo"}) {
        EXPECT_FALSE(gtk_widget_activate_action(GTK_WIDGET(start.gobj()), command, nullptr)) << command;
    }
    // The counterpart to the loop above: an app action is found from the same widget, which shows
    // that the failures come from the missing groups and not from the way of asking. The recorded
    // address proves that it really ran.
    EXPECT_TRUE(gtk_widget_activate_action(GTK_WIDGET(start.gobj()), "app.openGettingStarted", nullptr));
    EXPECT_EQ(opened.size(), 1u);

    auto* controller = openProject(project("Alpha.vantora"));
    ASSERT_TRUE(controller);
    EXPECT_NE(findNamed(controller->toolbar(), "vantora.menuBar"), nullptr) << "and so does every project window";
}

TEST_F(MainMenuTest, BackspaceOnTheCanvasDeletesTheSelectedFramesAsOneStep) {
    auto* controller = openProject(project("Delete.vantora", {test::webFrame("a", "https://a.test", 0, 0, 300, 200),
                                                              test::webFrame("b", "https://b.test", 400, 0, 300, 200),
                                                              test::webFrame("c", "https://c.test", 800, 0, 300, 200)}));
    ASSERT_TRUE(controller);
    auto document = controller->document();
    // The first and last frame are chosen and b, between them, is not, so removing a whole range
    // by mistake would show.
    controller->canvasHost().setFrameSelection({"a", "c"});
    test::XInput input;
    ASSERT_TRUE(input.ok());
    input.focusWindow(controller->window());
    // Backspace deletes frames when the canvas has the keyboard focus, so the focus is set there
    // explicitly.
    controller->canvasHost().grab_focus();
    input.key(XK_BackSpace);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return document->workspace().frames().size() == 1; }));
    EXPECT_TRUE(document->workspace().frame("b"));
    EXPECT_EQ(document->undoManager().undoActionName(), "Delete Frames");
    document->undoManager().undo();
    // A single undo takes the count from 1 back to 3. Had each frame been deleted as a step of its
    // own, one undo would have stopped at 2.
    EXPECT_EQ(document->workspace().frames().size(), 3u);
}

/*
 * Builds the menu bar, registers the application-wide actions behind it and carries out the
 * commands that need no project window. A menu item holds just an action name with an "app.",
 * "win." or "canvas." prefix, so the menu can be built before the actions exist; the window and
 * canvas actions have to come from elsewhere. install() ties the parts together and records them
 * in one shared state, which the action handlers and the Open Recent code read later. The recent
 * list is refilled in place whenever the documents change. Help commands and failures end in a
 * browser page or a modal alert.
 */
#include "app/MainMenu.hpp"

#include "agents/AppSettingsWindowController.hpp"
#include "app/AppDelegate.hpp"
#include "app/AppUpdater.hpp"
#include "app/MissingFile.hpp"
#include "frames/FrameArrangement.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/DocumentController.hpp"
#include "platform/Log.hpp"
#include "platform/Shortcuts.hpp"
#include "platform/ui/BrowserLauncher.hpp"
#include "platform/ui/Sheets.hpp"
#include "window/DocumentWindowController.hpp"
#include "window/WindowCommands.hpp"

#include <giomm/simpleaction.h>
#include <glibmm/uriutils.h>
#include <gtkmm/aboutdialog.h>
#include <gtkmm/grid.h>
#include <gtkmm/label.h>

#ifndef VANTORA_SHORT_VERSION
#define VANTORA_SHORT_VERSION ""
#endif
#ifndef VANTORA_BUILD_NUMBER
#define VANTORA_BUILD_NUMBER ""
#endif

namespace vantora {

namespace {

// What install() leaves behind for handlers that run later. The two raw pointers are not owned, so
// the application and the delegate must outlive every use of the menu. The Open Recent menu and
// the Clear Menu action are kept because fillOpenRecent() changes them after the menu bar is in
// place.
struct Installed {
    Gtk::Application* application = nullptr;
    AppDelegate* delegate = nullptr;
    Glib::RefPtr<Gio::Menu> menu;
    Glib::RefPtr<Gio::Menu> openRecent;
    Glib::RefPtr<Gio::SimpleAction> clearRecent;
};

// The members are null until install() has run, which is why the readers of this state test them
// first.
Installed& installed() {
    static Installed state;
    return state;
}

// The group of a command's action: the key table's, else the application's.
ShortcutScope scopeOf(std::string_view command) {
    // The first row that names the command decides, so rows sharing a command under different tags
    // must share a scope too.
    for (const auto& row : windowShortcuts) {
        if (row.command == command) return row.scope;
    }
    // Commands without a key.
    if (command == "reduceImageSizes") return ShortcutScope::window;
    if (command == "refreshSelectedScreenshots" || command == "refreshAllScreenshots") return ShortcutScope::canvas;
    return ShortcutScope::application;
}

// A menu item for a command: its action, and its key from the key table when it has one.
Glib::RefPtr<Gio::MenuItem> item(const std::string& title, std::string_view command, int tag = -1,
                                 std::string_view keyCommand = {}) {
    // The action comes from `command`, but the key may be looked up under `keyCommand`. "Add
    // Frame…" in the View menu uses this: it runs newFrame, as the File menu's item does, and
    // shows the key of addFrame. The tag goes into both lookups, so a tagged item needs a key
    // table row with the same tag to show a key.
    auto result = Gio::MenuItem::create(title, MainMenu::detailedAction(command, tag));
    const std::string trigger = shortcutTrigger(keyCommand.empty() ? command : keyCommand, tag);
    if (!trigger.empty()) result->set_attribute_value("accel", Glib::Variant<Glib::ustring>::create(trigger));
    return result;
}

Glib::RefPtr<Gio::Menu> section(std::initializer_list<Glib::RefPtr<Gio::MenuItem>> items) {
    auto menu = Gio::Menu::create();
    for (const auto& entry : items) menu->append_item(entry);
    return menu;
}

Glib::RefPtr<Gio::Menu> menuOf(std::initializer_list<Glib::RefPtr<Gio::Menu>> sections) {
    auto menu = Gio::Menu::create();
    for (const auto& part : sections) menu->append_section(part);
    return menu;
}

// The Open Recent submenu of the menu build() made last.
Glib::RefPtr<Gio::Menu>& lastBuiltOpenRecent() {
    // build() returns the bar alone, so this is how install() gets at the submenu inside it.
    // Another build() replaces the value; read it straight after the call.
    static Glib::RefPtr<Gio::Menu> menu;
    return menu;
}

Gtk::Window* activeWindow() {
    auto* application = installed().application;
    if (!application) return nullptr;
    return application->get_active_window();
}

DocumentWindowController* projectControllerOf(Gtk::Window* window) {
    if (!window) return nullptr;
    // Finds the project by comparing window addresses. hasWindow() is asked first, so window() is
    // never called on a controller that has none. A window of another kind, such as the settings,
    // gives null.
    for (const auto& document : DocumentController::shared().documents()) {
        for (const auto& controller : document->windowControllers()) {
            auto* project = dynamic_cast<DocumentWindowController*>(controller.get());
            if (project && project->hasWindow() && &project->window() == window) return project;
        }
    }
    return nullptr;
}

// A failed open started by the user: "Couldn't open project" and the error's description.
void presentOpenFailure(const DocumentError& error) {
    Sheets::shared().runModal(AlertSpec::failure("Couldn't open project", {error.description, error.recoverySuggestion}),
                              [](AlertResponse) {});
}

void presentError(const DocumentError& error) {
    Sheets::shared().runModal(AlertSpec::fromError({error.description, error.recoverySuggestion}), [](AlertResponse) {});
}

void addAppAction(Gtk::Application& application, const std::string& name, std::function<void()> activate) {
    auto action = Gio::SimpleAction::create(name);
    action->signal_activate().connect([activate = std::move(activate)](const Glib::VariantBase&) { activate(); });
    application.add_action(action);
}

void openPanel() {
    OpenPanelSpec spec;
    spec.title = "Open";
    spec.canChooseDirectories = true;
    Sheets::shared().beginOpenPanel(activeWindow(), spec, [](std::optional<std::vector<std::string>> paths) {
        // No answer and an empty list both end quietly. When several paths come back, the first
        // one alone is opened.
        if (!paths || paths->empty()) return;
        DocumentController::shared().openDocumentInBackground(paths->front(), true,
                                                              [](std::shared_ptr<Document>, bool, std::optional<DocumentError> error) {
                                                                  if (error) presentOpenFailure(*error);
                                                              });
    });
}

void showAbout() {
    // A managed toplevel: closing destroys it, and GTK's destruction deletes it.
    auto* dialog = Gtk::make_managed<Gtk::AboutDialog>();
    dialog->set_name("vantora.about");
    dialog->set_program_name("Vantora Studio");
    dialog->set_version(VANTORA_SHORT_VERSION);
    dialog->set_website(MenuActions::siteURL);
    // If closing merely hid the dialog, each use of About would leave another hidden window
    // behind.
    dialog->set_hide_on_close(false);
    if (auto* parent = activeWindow()) dialog->set_transient_for(*parent);
    dialog->present();
}

} // namespace

std::string MainMenu::detailedAction(std::string_view command, int tag) {
    const char* prefix = "app.";
    switch (scopeOf(command)) {
    case ShortcutScope::window: prefix = "win."; break;
    case ShortcutScope::canvas: prefix = "canvas."; break;
    case ShortcutScope::application: break;
    }
    // The result must match the name an action was registered under. For application commands that
    // is the plain name given in install(); an item whose action cannot be found is drawn
    // disabled.
    return prefix + WindowCommands::actionName(command, tag);
}

Glib::RefPtr<Gio::Menu> MainMenu::build() {
    auto bar = Gio::Menu::create();

    bar->append_submenu("Vantora Studio", menuOf({
        section({item("About Vantora Studio", "about"), item("Settings\u2026", "openSettings"),
                 item("Check for Updates\u2026", "checkForUpdates")}),
        section({item("Hide Vantora Studio", "hide")}),
        section({item("Quit Vantora Studio", "quit")}),
    }));

    // The submenu goes into the bar empty. A Gio::Menu is a live model, so fillOpenRecent() can
    // change its content later without the bar being built again.
    auto recent = Gio::Menu::create();
    lastBuiltOpenRecent() = recent;
    auto fileFirst = section({item("New", "newDocument"), item("Open\u2026", "openDocument")});
    fileFirst->append_submenu("Open Recent", recent);
    bar->append_submenu("File", menuOf({
        fileFirst,
        section({item("New Frame\u2026", "newFrame")}),
        section({item("Reduce Image Sizes\u2026", "reduceImageSizes")}),
        section({item("Close", "performClose"), item("Save", "saveDocument")}),
    }));

    bar->append_submenu("Edit", menuOf({
        section({item("Undo", "undo"), item("Redo", "redo")}),
        section({item("Cut", "cut"), item("Copy", "copy"), item("Paste", "paste"), item("Select All", "selectAll")}),
    }));

    bar->append_submenu("View", menuOf({
        section({item("Zoom In", "zoomInCanvas"), item("Zoom Out", "zoomOutCanvas"), item("Zoom to Fit", "zoomCanvasToFit"),
                 item("Zoom to Selection", "zoomCanvasToSelection")}),
        section({item("Select", "selectCursorTool"), item("Hand", "selectHandTool"), item("Comment Mode", "toggleCommentMode"),
                 item("Add Frame\u2026", "newFrame", -1, "addFrame")}),
        section({item("Show Sidebar", "toggleFramesSidebar"), item("Show Comments", "toggleCommentsPanel")}),
        section({item("Flow", "showFlowMode"), item("Library", "showLibraryMode")}),
        section({item("Enter Full Screen", "toggleFullScreen")}),
    }));

    // Arrange: the arrangement commands with a separator before each group start, then the
    // stacking commands, sections and screenshots.
    auto arrange = Gio::Menu::create();
    auto group = Gio::Menu::create();
    // A group start closes the section collected so far and opens a new one. With a start at 3,
    // items 0, 1 and 2 form one section and item 3 begins the next. The last group has no start
    // after it, so it is appended once the loop is done.
    for (std::size_t index = 0; index < allFrameArrangements.size(); ++index) {
        if (std::find(frameArrangementGroupStarts.begin(), frameArrangementGroupStarts.end(), static_cast<int>(index)) !=
            frameArrangementGroupStarts.end()) {
            arrange->append_section(group);
            group = Gio::Menu::create();
        }
        // The position in the list is also the command's tag. Reordering the list therefore moves
        // the actions and keys to other commands, and keyboardShortcutsText() names positions 0 to
        // 7 by hand.
        group->append_item(item(std::string(rawValue(allFrameArrangements[index])), "arrangeFrames", static_cast<int>(index)));
    }
    arrange->append_section(group);
    auto stacking = Gio::Menu::create();
    for (std::size_t index = 0; index < allFrameStackings.size(); ++index) {
        // Positions serve as tags here too; keyboardShortcutsText() relies on 0 to 3 being
        // forward, backward, front and back.
        stacking->append_item(item(std::string(rawValue(allFrameStackings[index])), "restackFrames", static_cast<int>(index)));
    }
    arrange->append_section(stacking);
    arrange->append_section(section({item("Create Section", "createSection")}));
    arrange->append_section(section({item("Update Selected Screenshots\u2026", "refreshSelectedScreenshots"),
                                     item("Update All Simulator Screenshots\u2026", "refreshAllScreenshots")}));
    bar->append_submenu("Arrange", arrange);

    bar->append_submenu("Window", menuOf({
        section({item("Minimize", "performMiniaturize"), item("Zoom", "performZoom")}),
        section({item("Projects", "showProjects")}),
        section({item("Bring All to Front", "arrangeInFront")}),
    }));

    bar->append_submenu("Help", menuOf({
        section({item("Getting Started", "openGettingStarted"), item("Keyboard Shortcuts", "showKeyboardShortcuts"),
                 item("Open Sample Project", "openSampleProject"), item("Release Notes", "openReleaseNotes")}),
    }));
    return bar;
}

Glib::RefPtr<Gio::Menu> MainMenu::openRecentMenu() { return installed().openRecent; }

void MainMenu::fillOpenRecent(Gio::Menu& menu, const std::vector<std::filesystem::path>& recent) {
    // Refills the same menu object instead of making a new one, since the menu bar holds a
    // reference to this one.
    menu.remove_all();
    auto projects = Gio::Menu::create();
    for (const auto& path : recent) {
        // The label is the file name without its extension: "/work/Shop.ext" shows as "Shop". Two
        // projects of the same name look alike, so the tooltip carries the full path, and so does
        // the target that the openRecent action receives.
        auto entry = Gio::MenuItem::create(path.stem().string(), "");
        entry->set_action_and_target("app.openRecent", Glib::Variant<Glib::ustring>::create(path.string()));
        entry->set_attribute_value("tooltip", Glib::Variant<Glib::ustring>::create(path.string()));
        projects->append_item(entry);
    }
    // With no recent projects the empty section is left out and "Clear Menu" stands alone,
    // disabled by the next step.
    if (projects->get_n_items() > 0) menu.append_section(projects);
    menu.append_section(section({Gio::MenuItem::create("Clear Menu", "app.clearRecentDocuments")}));
    // This acts on the installed action even when `menu` is some other menu. Before install()
    // there is no action and the step is skipped.
    if (auto& clear = installed().clearRecent) clear->set_enabled(!recent.empty());
}

void MainMenu::refreshOpenRecent() {
    if (auto& menu = installed().openRecent) fillOpenRecent(*menu, DocumentController::shared().recentDocumentURLs());
}

// Run this once, during the application's startup: GTK takes a menu bar only after the application
// is registered. The delegate may be null, in which case "Projects" does nothing. A second call
// would replace the actions but wrap the documents-changed handler one more time.
void MainMenu::install(Gtk::Application& application, AppDelegate* delegate) {
    auto& state = installed();
    state.application = &application;
    state.delegate = delegate;
    state.menu = build();
    // Has to follow build() directly, because it picks up the submenu of the latest bar.
    state.openRecent = lastBuiltOpenRecent();

    // Application.
    addAppAction(application, "about", [] { showAbout(); });
    addAppAction(application, "openSettings", [] { MenuActions::shared().openSettings(); });
    auto check = Gio::SimpleAction::create("checkForUpdates");
    check->set_enabled(AppUpdater::shared().validateMenuItem());
    check->signal_activate().connect([](const Glib::VariantBase&) { AppUpdater::shared().checkForUpdates(); });
    application.add_action(check);
    addAppAction(application, "hide", [&application] {
        // Windows are minimised and not hidden, so they stay within reach of the desktop's own
        // window list.
        for (auto* window : application.get_windows()) {
            if (window->get_visible()) window->minimize();
        }
    });
    // Application registers its own "quit" before calling install(), and that one saves documents
    // and may ask the user first. Adding an action under the same name would replace it, so this
    // plain quit serves just an application that has none.
    if (!application.has_action("quit")) addAppAction(application, "quit", [&application] { application.quit(); });

    // File.
    addAppAction(application, "newDocument", [] {
        if (!DocumentController::shared().openUntitledDocument(true)) {
            Sheets::shared().runModal(AlertSpec::failure("Couldn't create a new project", {"A new project could not be made.", ""}),
                                      [](AlertResponse) {});
        }
    });
    addAppAction(application, "openDocument", [] { openPanel(); });
    auto openRecent = Gio::SimpleAction::create("openRecent", Glib::VARIANT_TYPE_STRING);
    openRecent->signal_activate().connect([](const Glib::VariantBase& parameter) {
        // The type is tested before the cast, because cast_dynamic throws on a mismatch.
        if (!parameter.is_of_type(Glib::VARIANT_TYPE_STRING)) return;
        const auto path = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get();
        MenuActions::shared().openRecent(std::filesystem::path(path.raw()));
    });
    application.add_action(openRecent);
    state.clearRecent = Gio::SimpleAction::create("clearRecentDocuments");
    state.clearRecent->signal_activate().connect([](const Glib::VariantBase&) {
        DocumentController::shared().clearRecentDocuments();
        // Rebuilt here directly, so the emptied list shows without waiting for a document to open
        // or close.
        MainMenu::refreshOpenRecent();
    });
    application.add_action(state.clearRecent);
    addAppAction(application, "performClose", [] {
        // close() is a request that the window's own close handler may refuse, so a project window
        // keeps its say.
        if (auto* window = activeWindow()) window->close();
    });

    // View and Window: the key window's own toggles.
    addAppAction(application, "toggleFullScreen", [] {
        if (auto* window = activeWindow()) {
            if (window->is_fullscreen()) window->unfullscreen();
            else window->fullscreen();
        }
    });
    addAppAction(application, "performMiniaturize", [] {
        if (auto* window = activeWindow()) window->minimize();
    });
    addAppAction(application, "performZoom", [] {
        if (auto* window = activeWindow()) {
            if (window->is_maximized()) window->unmaximize();
            else window->maximize();
        }
    });
    addAppAction(application, "showProjects", [] {
        if (auto* appDelegate = installed().delegate) appDelegate->showProjects();
    });
    addAppAction(application, "arrangeInFront", [&application] {
        for (auto* window : application.get_windows()) {
            if (window->get_visible()) window->present();
        }
    });

    // Help.
    addAppAction(application, "openGettingStarted", [] { MenuActions::shared().openGettingStarted(); });
    addAppAction(application, "showKeyboardShortcuts", [] { MenuActions::shared().showKeyboardShortcuts(); });
    addAppAction(application, "openSampleProject", [] { MenuActions::shared().openSampleProject(); });
    addAppAction(application, "openReleaseNotes", [] { MenuActions::shared().openReleaseNotes(); });

    // Keys: those routed to the application's accelerator table.
    for (const auto& shortcut : windowShortcuts) {
        // Rows with another route are left to whoever handles that route. set_accels_for_action
        // replaces the keys an action already had, so if two accelerator rows gave the same
        // command and tag, the later one would win.
        if (shortcut.route != ShortcutRoute::accelerator) continue;
        application.set_accels_for_action(detailedAction(shortcut.command, shortcut.tag),
                                          {Glib::ustring(std::string(shortcut.trigger))});
    }

    refreshOpenRecent();
    // The recent list changes when projects open; it is rebuilt then (a GTK menu has no "about to
    // open" moment).
    auto previous = std::move(DocumentController::shared().onDocumentsChanged);
    // The slot holds a single handler, so the earlier one is captured and called first; simply
    // assigning would cut off whoever installed it. The new handler looks the menu up through the
    // shared state at each call and holds no reference of its own.
    DocumentController::shared().onDocumentsChanged = [previous = std::move(previous)] {
        if (previous) previous();
        MainMenu::refreshOpenRecent();
    };
    application.set_menubar(state.menu);
    Log::menu().info("main menu installed");
}

// --- MenuActions ----------------------------------------------------------------------------

MenuActions::MenuActions() {
    // openGettingStarted() and openReleaseNotes() both go through this stored function, so
    // replacing it redirects both. The active window is looked up when an address is opened, not
    // when the object is made.
    openURL = [](const std::string& url) { BrowserLauncher::open(activeWindow(), url); };
}

MenuActions& MenuActions::shared() {
    static MenuActions instance;
    return instance;
}

void MenuActions::openSettings() { AppSettingsWindowController::shared().present(); }

std::string MenuActions::gettingStartedURL() { return std::string(siteURL) + "#workflow"; }

std::string MenuActions::releaseNotesURL(const std::string& shortVersion, const std::string& build) {
    // Without both numbers no page can be named, so the site's front page is used. The same
    // fallback serves an address that turns out invalid below.
    if (shortVersion.empty() || build.empty()) return siteURL;
    std::string base = siteURL;
    // Drops one trailing slash so that the path does not begin with two. Version "2.1" and build
    // "40" then give "/updates/Vantora-2.1-40.html" after the site address.
    if (!base.empty() && base.back() == '/') base.pop_back();
    const std::string address = base + "/updates/Vantora-" + shortVersion + "-" + build + ".html";
    // A valid address holds only the characters an address may hold (no spaces, no controls, no
    // letters outside ASCII) and parses.
    constexpr std::string_view allowed = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@!$&'()*+,;=%";
    // A version such as "2.1 beta" fails here on its space; it is not escaped, and the site
    // address is returned.
    if (address.find_first_not_of(allowed) != std::string::npos) return siteURL;
    GUri* uri = g_uri_parse(address.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!uri) return siteURL;
    g_uri_unref(uri);
    return address;
}

std::string MenuActions::releaseNotesURL() { return releaseNotesURL(VANTORA_SHORT_VERSION, VANTORA_BUILD_NUMBER); }

void MenuActions::openGettingStarted() { openURL(gettingStartedURL()); }

void MenuActions::openReleaseNotes() { openURL(releaseNotesURL()); }

namespace {

// A command's key with its modifiers in the order the menus draw them (GTK's: Shift, Ctrl, Alt,
// Super), the key itself named as the key table names it ("Backspace", "=").
std::string menuKeyLabel(std::string_view command, int tag) {
    // Starts from the key table's label and keeps it unchanged when the command has no trigger or
    // GTK cannot parse it. Otherwise the modifiers are written anew from the parsed mask, and only
    // the key's name is taken from the label.
    const std::string label = shortcutLabel(command, tag);
    guint key = 0;
    GdkModifierType modifiers{};
    const std::string trigger = shortcutTrigger(command, tag);
    if (trigger.empty() || !gtk_accelerator_parse(trigger.c_str(), &key, &modifiers)) return label;
    // The key is what follows the last "+" that separates it ("Ctrl++" names the plus key).
    const std::size_t plus = label.size() > 1 ? label.rfind('+', label.size() - 2) : std::string::npos;
    // For "Ctrl++" the search starts at index 4, one before the last character, and finds the
    // separator there, leaving "+" as the key. A search from the end would find the key itself and
    // leave nothing. A one-character label has no separator and is used whole.
    std::string result;
    if (modifiers & GDK_SHIFT_MASK) result += "Shift+";
    if (modifiers & GDK_CONTROL_MASK) result += "Ctrl+";
    if (modifiers & GDK_ALT_MASK) result += "Alt+";
    if (modifiers & GDK_SUPER_MASK) result += "Super+";
    return result + (plus == std::string::npos ? label : label.substr(plus + 1));
}

} // namespace

std::string MenuActions::keyboardShortcutsText() {
    auto key = [](std::string_view command, int tag = -1) { return menuKeyLabel(command, tag); };
    // One pair per line of the help text: the keys, then what they do. The tags 0 to 7 and 0 to 3
    // are positions in the arrangement and stacking lists, so a change of order there has to be
    // repeated in these meanings.
    const std::vector<std::pair<std::string, std::string>> rows = {
        {key("newFrame") + " or " + key("addFrame"), "Add frame"},
        {key("selectCursorTool"), "Select"},
        {key("selectHandTool") + " or hold Space", "Hand (pan)"},
        {key("toggleCommentMode"), "Comment mode"},
        {key("zoomInCanvas") + " / " + key("zoomOutCanvas"), "Zoom in / out"},
        {key("zoomCanvasToFit"), "Zoom to fit"},
        {key("zoomCanvasToSelection"), "Zoom to selected frame"},
        {key("selectAll"), "Select all frames"},
        {key("deleteSelection"), "Delete selection"},
        {key("toggleFramesSidebar"), "Show or hide sidebar"},
        {key("toggleCommentsPanel"), "Show or hide comments"},
        {key("showFlowMode") + " / " + key("showLibraryMode"), "Flow / Library"},
        {key("arrangeFrames", 0) + " / " + key("arrangeFrames", 1) + " / " + key("arrangeFrames", 2),
         "Align left / horizontal centers / right"},
        {key("arrangeFrames", 3) + " / " + key("arrangeFrames", 4) + " / " + key("arrangeFrames", 5),
         "Align top / vertical centers / bottom"},
        {key("arrangeFrames", 6) + " / " + key("arrangeFrames", 7), "Distribute horizontally / vertically"},
        {key("restackFrames", 0) + " / " + key("restackFrames", 1), "Bring forward / send backward"},
        {key("restackFrames", 2) + " / " + key("restackFrames", 3), "Bring to front / send to back"},
        {key("paste"), "Paste images as frames"},
    };
    std::string text;
    for (const auto& [keys, meaning] : rows) {
        if (!text.empty()) text += "\n";
        // keyboardShortcutsTable() splits the text again at these characters, so neither a key
        // label nor a meaning may contain a tab or a line break.
        text += keys + "\t" + meaning;
    }
    return text;
}

Gtk::Widget* MenuActions::keyboardShortcutsTable() {
    // Two columns, keys and meanings, each row on one baseline.
    auto* grid = Gtk::make_managed<Gtk::Grid>();
    grid->set_name("keyboardShortcuts");
    grid->set_column_spacing(24);
    grid->set_row_spacing(4);
    const std::string text = keyboardShortcutsText();
    int row = 0;
    // Splits at line breaks. For "a\nb", of size 3, start goes 0, 2, 4 and the loop ends after two
    // rows. Because the test is "<=", a text ending in a line break would give one more, empty
    // row.
    for (std::size_t start = 0; start <= text.size(); ++row) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        const std::size_t tab = line.find('\t');
        // A line without a tab goes whole into the key column, with an empty meaning beside it.
        auto* keys = Gtk::make_managed<Gtk::Label>(line.substr(0, tab));
        auto* meaning = Gtk::make_managed<Gtk::Label>(tab == std::string::npos ? "" : line.substr(tab + 1));
        keys->set_xalign(0);
        meaning->set_xalign(0);
        keys->add_css_class("vt-shortcut-keys");
        grid->attach(*keys, 0, row);
        grid->attach(*meaning, 1, row);
        start = end + 1;
    }
    // The grid is managed, so it is deleted with the container it is placed in. Each call makes a
    // new one, and the caller must give it a parent.
    return grid;
}

void MenuActions::showKeyboardShortcuts() {
    AlertSpec spec;
    spec.style = AlertStyle::informational;
    spec.messageText = "Keyboard Shortcuts";
    spec.accessory = keyboardShortcutsTable();
    spec.buttons = {AlertButton{"OK"}};
    Sheets::shared().runModal(std::move(spec), [](AlertResponse) {});
}

void MenuActions::openRecent(const std::filesystem::path& path) {
    if (path.empty()) return;
    // The file is looked for only when the project is not open already. An open project whose file
    // has since been moved or deleted can thus still be chosen from the list.
    if (!DocumentController::shared().documentForURL(path)) {
        if (auto missing = missingFileError(path)) {
            presentOpenFailure(*missing);
            return;
        }
    }
    DocumentController::shared().openDocumentInBackground(path, true, [](std::shared_ptr<Document>, bool, std::optional<DocumentError> error) {
        if (error) presentOpenFailure(*error);
    });
}

void MenuActions::openSampleProject() {
    // The key window, else the application's main window.
    if (auto* project = projectControllerOf(activeWindow())) {
        project->commands().openSampleProject();
        return;
    }
    // No project window is active, so a new project is made to hold the sample. Its window
    // controllers are created by hand below, and the sample command runs on the first of them once
    // its window is shown.
    auto document = DocumentController::shared().openUntitledDocument(false);
    if (!document) {
        presentError(DocumentError{"", 0, "A new project could not be made.", ""});
        return;
    }
    document->makeWindowControllers();
    const auto& controllers = document->windowControllers();
    // A document without a controller, or with one of another kind, has nothing to run the command
    // on, so the request ends here without an alert.
    if (controllers.empty()) return;
    auto* project = dynamic_cast<DocumentWindowController*>(controllers.front().get());
    if (!project) return;
    project->showWindow();
    project->commands().openSampleProject();
}

} // namespace vantora

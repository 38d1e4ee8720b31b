#pragma once
// The application's menu bar, built in code once at launch and shown in every window (the start
// window and each project window put it in their title bar). Items carry GActions: "app." for
// the application's commands (MenuActions, quitting, windows), "win." for the project window's
// (WindowCommands), whose enabled state follows the window's validation; a window without those
// actions (the start window) shows them disabled. The keys come from the one key table
// (platform/Shortcuts.hpp): every item shows its key, and keys no text field needs are entered in
// the application's accelerator table.
//
// Left out on purpose: "Hide Others" and "Show All" (a Linux desktop has no hiding of other
// applications). "Hide Vantora Studio" minimises the application's windows.

#include <giomm/menu.h>
#include <gtkmm/application.h>
#include <gtkmm/widget.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vantora {

class AppDelegate;

class MainMenu {
public:
    MainMenu() = delete;

    // Builds the menu bar, adds the application's actions and accelerators and makes the menu the
    // application's menu bar. `delegate` (borrowed, may be null) answers Window ▸ Projects.
    static void install(Gtk::Application& application, AppDelegate* delegate);

    // The menu bar as the application shows it (a new model on each call).
    static Glib::RefPtr<Gio::Menu> build();
    // The detailed action of a command of the key table ("canvas.arrangeFrames-3", "win.undo", "app.quit").
    static std::string detailedAction(std::string_view command, int tag = -1);

    // The Open Recent submenu of the installed menu (nothing before install).
    static Glib::RefPtr<Gio::Menu> openRecentMenu();
    // Fills the Open Recent submenu from the document controller's recent projects, newest first:
    // one item per project titled with its file name without the extension (the full path as its
    // tooltip), then "Clear Menu"; with no recent project only "Clear Menu", disabled.
    static void refreshOpenRecent();
    static void fillOpenRecent(Gio::Menu& menu, const std::vector<std::filesystem::path>& recent);
};

// The application-level commands of the menu: settings, help, recent projects, the sample project.
class MenuActions {
public:
    static constexpr const char* siteURL = "https://vantora.studio/";

    static MenuActions& shared();

    void openSettings();
    void openGettingStarted();
    void openSampleProject();
    void openReleaseNotes();
    void showKeyboardShortcuts();
    // Opens a recent project; a failure shows the standard error alert.
    void openRecent(const std::filesystem::path& path);

    // The getting-started address: the home address with the path "/" and the fragment "workflow".
    static std::string gettingStartedURL();
    // The release notes of a version and build ("…/updates/Vantora-1.4-27.html"); the home
    // address when either is empty.
    static std::string releaseNotesURL(const std::string& shortVersion, const std::string& build);
    // The release notes of this build.
    static std::string releaseNotesURL();
    // The shortcuts list as the Keyboard Shortcuts alert shows it: one row per line, the keys, a
    // tab, the meaning.
    static std::string keyboardShortcutsText();
    // The same list as a two-column table (keys, meaning), the alert's accessory.
    static Gtk::Widget* keyboardShortcutsTable();

    // Opens an address in the user's browser (replaced by tests).
    std::function<void(const std::string& url)> openURL;

private:
    MenuActions();
};

} // namespace vantora

#pragma once
// The project window's commands as actions of the window's "win" group: what the main menu's
// window items, the window's keys and its toolbar reach. Each action's enabled state (and, for
// some, its check state and its menu title) follows the window's state: a sheet attached, a
// dialog over the canvas, the component catalogue on screen, a text field or page with the
// keyboard focus, the selection, the document. It is evaluated again when the selection, the
// focus, the window's key state or the document changes, and each action checks again when it
// runs. Reduce Image Sizes has a flow of its own (a worker, then an alert).
//
// Arrange and restack commands are one action per position ("arrangeFrames-0" …
// "arrangeFrames-8", "restackFrames-0" … "restackFrames-3"), since each position has its own
// enabled state. Main thread only.

#include "platform/Shortcuts.hpp"
#include "platform/Task.hpp"
#include "model/WorkspaceStore.hpp"

#include <giomm/menumodel.h>
#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>
#include <gtkmm/window.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vantora {

class CanvasActions;
class DocumentWindowController;

class WindowCommands {
public:
    static constexpr const char* actionPrefix = "win";
    // The screenshot commands follow their enabling rules (device capture is built).
    static constexpr bool deviceCaptureAvailable = true;

    // `controller` (borrowed) owns this object and outlives it.
    explicit WindowCommands(DocumentWindowController& controller);
    ~WindowCommands();
    WindowCommands(const WindowCommands&) = delete;
    WindowCommands& operator=(const WindowCommands&) = delete;

    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return group_; }
    // The action's name in the group for a command and position ("zoomInCanvas",
    // "arrangeFrames-3").
    static std::string actionName(std::string_view command, int tag = -1);
    // Whether a command of the group is enabled now (false for names it does not have).
    bool isEnabled(const std::string& action) const;
    // The check state of a stateful command (Flow, Library, Select, Hand, Comment Mode).
    std::optional<bool> checkState(const std::string& action) const;
    // Evaluates every action again and retitles the shared menu's items while this window is
    // the application's active one.
    void validate();

    // Whether the canvas takes commands: no sheet, no dialog over the canvas, the catalogue not
    // on screen, and no text editor with the keyboard focus (the controller's hasSheet and
    // keyboardFocusIsEditor: one rule each, which the window's keys ask too).
    bool canvasActionsEnabled() const;

    // The titles of the two pane items as the menu shows them now.
    std::string sidebarTitle() const;
    std::string commentsTitle() const;

    // The commands (the actions call them; a tag out of range does nothing).
    void arrangeFrames(int tag);
    void restackFrames(int tag);
    void reduceImageSizes();
    // Loads the built-in sample into this project (Help ▸ Open Sample Project); not while a
    // sheet is attached.
    void openSampleProject();

    // Sets the label of every item of `menu` (and its sections and submenus) whose action is
    // `detailedAction` ("win.toggleFramesSidebar"). Nothing when no item has it or the label is
    // already that.
    static void setMenuItemLabel(const Glib::RefPtr<Gio::MenuModel>& menu, const std::string& detailedAction,
                                 const std::string& label);

private:
    void addAction(const std::string& name, std::function<void()> activate, std::optional<bool> state = std::nullopt);
    void setEnabled(const std::string& name, bool enabled);
    void setState(const std::string& name, bool on);
    void relabelSharedMenu();
    CanvasActions& canvasActions() const;
    bool hasSheet() const;
    bool catalogueOnScreen() const;
    // The focused text field's action, or the focused page's editing command.
    void editorAction(const char* textAction, const char* webCommand);
    // The alert for the images found to shrink (old address to new) among `total` candidates.
    void presentReduction(std::map<std::string, std::string> replacements, std::size_t total);

    DocumentWindowController& controller_;
    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    std::map<std::string, Glib::RefPtr<Gio::SimpleAction>> actions_;
    std::optional<WorkspaceStore::Subscription> storeSubscription_;
    std::vector<sigc::connection> connections_;
    Lifetime lifetime_;  // last: callbacks and the image reduction check it
};

} // namespace vantora

#pragma once
// The project window's own commands as actions of the window's "win" group: its panes, Flow and
// Library, Save, Undo and Redo, the editing commands (Cut, Copy, Paste, Select All go to the
// text field or page with the keyboard focus, else Paste and Select All to the canvas) and
// Reduce Image Sizes. The canvas's commands are not here: they are the canvas's group
// ("canvas.zoomInCanvas", CanvasActions), which the menus, the accelerators and the window's
// keys reach directly. This object holds the window's gate in front of them (canvasTakes: no
// sheet, no dialog over the canvas, the Library not on screen, no text field or page with the
// keyboard focus), the one place that rule is written, and has the canvas's group evaluated
// again when what the gate or the canvas's rules read changes (the selection, the focus, the
// window's key state, the document). Each action's enabled state (and, for some, its check
// state and its menu title) follows the window's state. Reduce Image Sizes has a flow of its own
// (a worker, then an alert). Main thread only.

#include "canvas/CanvasActions.hpp"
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

class DocumentWindowController;

class WindowCommands {
public:
    static constexpr const char* actionPrefix = "win";

    // `controller` (borrowed) owns this object and outlives it.
    explicit WindowCommands(DocumentWindowController& controller);
    ~WindowCommands();
    WindowCommands(const WindowCommands&) = delete;
    WindowCommands& operator=(const WindowCommands&) = delete;

    const Glib::RefPtr<Gio::SimpleActionGroup>& actions() const { return group_; }
    // The action's name in its group for a command and position ("zoomInCanvas",
    // "arrangeFrames-3").
    static std::string actionName(std::string_view command, int tag = -1);
    // Whether a command the window's menus show is enabled now: the window's own, else the
    // canvas's (false for names neither has).
    bool isEnabled(const std::string& action) const;
    // The check state of a stateful command (Flow, Library; the canvas's Select, Hand, Comment
    // Mode).
    std::optional<bool> checkState(const std::string& action) const;
    // Evaluates every action again, the window's and (its gate may have changed) the canvas's,
    // and retitles the shared menu's items while this window is the application's active one.
    void validate();

    // The window's gate: whether its menus, accelerators and keys reach a canvas command behind
    // `gate` now: no sheet, the catalogue not on screen, and unless the gate says otherwise no
    // text editor with the keyboard focus (the controller's hasSheet and
    // keyboardFocusIsEditor) and no dialog over the canvas.
    bool canvasTakes(CanvasActions::Gate gate) const;
    bool canvasActionsEnabled() const { return canvasTakes(CanvasActions::Gate::canvas); }

    // The titles of the two pane items as the menu shows them now.
    std::string sidebarTitle() const;
    std::string commentsTitle() const;

    // The commands (the actions call them).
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
    // The window's own actions' states and titles.
    void validateOwn();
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

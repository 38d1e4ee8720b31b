#pragma once
// The canvas's commands as named actions: the one registration of each command, which the
// project window's menus, the application's accelerators, the window's keys and the canvas's
// own controls (the dock's buttons) all reach by name. Each feature adds its own commands when
// it is made; a command may take a string (the frame it acts on), may say when it can run, and
// may carry a check mark (the tools). The window inserts group() under `prefix`
// ("canvas.zoomInCanvas") and sets the gate, its one rule for when its menus and keys reach
// the canvas at all (setGate). Reading a command's enabled state evaluates the gate and its rule
// afresh, and every command checks them again when it runs, however it was activated. Main
// thread only.

#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vantora {

class CanvasActions {
public:
    static constexpr const char* prefix = "canvas";
    // A command's name for one position of a family of commands ("arrangeFrames-3"); a tag below
    // zero gives the command's name alone.
    static std::string name(std::string_view command, int tag = -1);

    using Rule = std::function<bool()>;

    // How far the window's gate holds a command back.
    enum class Gate : std::uint8_t {
        // Only while the canvas takes commands: no sheet, no dialog over the canvas, not the
        // Library, no text editor (a field, a page) with the keyboard focus.
        canvas,
        // The same, except that the canvas's own dialog may be up (paste then goes into it).
        overDialog,
        // The same, whatever holds the keyboard focus (the command's key looks at the focus
        // itself: Ctrl+R reloads the card whose page has it).
        anyFocus,
        // Never: the canvas's own (its dialog's dismissal).
        none,
    };
    // The window's one rule: whether a command behind `gate` may be reached now.
    using GateRule = std::function<bool(Gate)>;

    CanvasActions();
    ~CanvasActions();
    CanvasActions(const CanvasActions&) = delete;
    CanvasActions& operator=(const CanvasActions&) = delete;

    const Glib::RefPtr<Gio::SimpleActionGroup>& group() const { return group_; }
    // Without a gate (a canvas on its own) every command follows its rule alone.
    void setGate(GateRule gate);

    // Adds a command; without a rule it is always enabled. A name already taken is replaced.
    void add(const std::string& name, std::function<void()> run, Rule enabled = {}, Gate gate = Gate::canvas);
    // Adds a command with a check mark (what the menus show as checked): `checked` says when.
    void addChecked(const std::string& name, std::function<void()> run, Rule checked);
    // Adds a command that takes a string.
    void addTakingString(const std::string& name, std::function<void(const std::string&)> run, Rule enabled = {},
                         Gate gate = Gate::canvas);

    bool contains(const std::string& name) const { return commands_.count(name) > 0; }
    // Whether the window's menus, accelerators and keys may run the command now (the gate and
    // its rule; false for a name the canvas does not have).
    bool isEnabled(const std::string& name);
    // The check mark of a command that has one.
    std::optional<bool> checkState(const std::string& name) const;
    // Runs the command as the window's menus, accelerators and keys do (its action in the
    // group), when it is enabled now: true when it ran.
    bool activate(const std::string& name);
    bool activate(const std::string& name, const std::string& argument);
    // Runs the command when its own rule allows, whatever the window's gate says: for the
    // canvas's own controls (the dock's buttons, which are pressed on the canvas) and for the
    // window's own flows that have decided to run it. True when it ran.
    bool perform(const std::string& name);
    // Evaluates every command's gate, rule and check mark now (what menus and other readers of
    // the group see).
    void refresh();

private:
    struct Command {
        Glib::RefPtr<Gio::SimpleAction> action;
        std::function<void(const std::string*)> run;
        Rule enabled;
        Rule checked;
        Gate gate = Gate::canvas;
        bool takesString = false;
    };
    // The gate (when the command is behind it) and the command's rule.
    static bool allowed(const Command& command, const GateRule& gate);
    bool evaluate(Command& command);
    void insert(const std::string& name, Command command);

    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    std::map<std::string, std::shared_ptr<Command>, std::less<>> commands_;
    // Shared with the actions' handlers, which may run from a group held elsewhere.
    std::shared_ptr<GateRule> gate_ = std::make_shared<GateRule>();
};

} // namespace vantora

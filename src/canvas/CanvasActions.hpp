#pragma once
// The canvas's commands as named actions: the one route by which the project window, its menu
// items and its keys reach what the canvas's features do. Each feature adds its own commands
// when it is made; a command may take a string (the frame it acts on) and may say when it can
// run. Reading a command's enabled state evaluates its rule afresh, and every command checks its
// rule again when it runs, however it was activated. The window inserts group() under `prefix`
// ("canvas.zoomInCanvas"). Main thread only.

#include <giomm/simpleaction.h>
#include <giomm/simpleactiongroup.h>

#include <functional>
#include <map>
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

    CanvasActions();
    ~CanvasActions();
    CanvasActions(const CanvasActions&) = delete;
    CanvasActions& operator=(const CanvasActions&) = delete;

    const Glib::RefPtr<Gio::SimpleActionGroup>& group() const { return group_; }

    // Adds a command; without a rule it is always enabled. A name already taken is replaced.
    void add(const std::string& name, std::function<void()> run, Rule enabled = {});
    // Adds a command that takes a string.
    void addTakingString(const std::string& name, std::function<void(const std::string&)> run, Rule enabled = {});

    bool contains(const std::string& name) const { return commands_.count(name) > 0; }
    // Whether the command may run now (false for a name the canvas does not have).
    bool isEnabled(const std::string& name);
    // Runs the command when it may run now: true when it ran.
    bool activate(const std::string& name);
    bool activate(const std::string& name, const std::string& argument);
    // Evaluates every command's rule now (what menus and other readers of the group see).
    void refresh();

private:
    struct Command {
        Glib::RefPtr<Gio::SimpleAction> action;
        Rule enabled;
        bool takesString = false;
    };
    bool evaluate(Command& command);
    void insert(const std::string& name, Glib::RefPtr<Gio::SimpleAction> action, Rule enabled, bool takesString);

    Glib::RefPtr<Gio::SimpleActionGroup> group_;
    std::map<std::string, Command, std::less<>> commands_;
};

} // namespace vantora

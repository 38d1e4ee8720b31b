/*
 * Keeps named commands and mirrors each as a GIO action in one group. The add methods fill in a
 * Command and pass it to insert, which connects the handler and registers it under its name.
 * Whether a command may run is decided in allowed, which evaluate uses to update the action and
 * the handler asks again on activation. Activating goes through the action, while perform calls
 * the command directly and skips the gate.
 */
#include "canvas/CanvasActions.hpp"

#include <glibmm/variant.h>

namespace vantora {

std::string CanvasActions::name(std::string_view command, int tag) {
    std::string result(command);
    if (tag >= 0) result += "-" + std::to_string(tag);
    return result;
}

CanvasActions::CanvasActions() : group_(Gio::SimpleActionGroup::create()) {}

CanvasActions::~CanvasActions() {
    // The group may outlive the canvas in a window or menu that still holds it: its commands go
    // with the canvas.
    for (const auto& [name, command] : commands_) group_->remove_action(name);
}

// Assigns into the shared rule object rather than replacing the pointer, so handlers connected
// earlier follow the new gate too.
void CanvasActions::setGate(GateRule gate) {
    *gate_ = std::move(gate);
    refresh();
}

// The gate is asked first, and the command's own rule is not called when the gate refuses. An
// empty gate or an empty rule allows.
bool CanvasActions::allowed(const Command& command, const GateRule& gate) {
    if (command.gate != Gate::none && gate && !gate(command.gate)) return false;
    return !command.enabled || command.enabled();
}

void CanvasActions::insert(const std::string& name, Command command) {
    auto shared = std::make_shared<Command>(std::move(command));
    // A disabled action is never activated; the gate and the rule are asked again because what
    // they read may have changed since they were last evaluated.
    shared->action->signal_activate().connect(
        [weak = std::weak_ptr<Command>(shared), gate = gate_](const Glib::VariantBase& parameter) {
            auto command = weak.lock();
            if (!command || !allowed(*command, *gate)) return;
            if (!command->takesString) {
                command->run(nullptr);
                return;
            }
            if (!parameter.gobj() || !parameter.is_of_type(Glib::VARIANT_TYPE_STRING)) return;
            const std::string argument = Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get().raw();
            command->run(&argument);
        });
    group_->remove_action(name);
    group_->add_action(shared->action);
    commands_[name] = std::move(shared);
}

void CanvasActions::add(const std::string& name, std::function<void()> run, Rule enabled, Gate gate) {
    Command command;
    command.action = Gio::SimpleAction::create(name);
    command.run = [run = std::move(run)](const std::string*) { run(); };
    command.enabled = std::move(enabled);
    command.gate = gate;
    insert(name, std::move(command));
}

void CanvasActions::addChecked(const std::string& name, std::function<void()> run, Rule checked) {
    Command command;
    command.action = Gio::SimpleAction::create_bool(name, checked && checked());
    command.run = [run = std::move(run)](const std::string*) { run(); };
    command.checked = std::move(checked);
    insert(name, std::move(command));
}

// The run wrapper dereferences its argument without a check. That holds because the handler passes
// on only a real string, and perform refuses commands that take one.
void CanvasActions::addTakingString(const std::string& name, std::function<void(const std::string&)> run, Rule enabled,
                                    Gate gate) {
    Command command;
    command.action = Gio::SimpleAction::create(name, Glib::VARIANT_TYPE_STRING);
    command.run = [run = std::move(run)](const std::string* argument) { run(*argument); };
    command.enabled = std::move(enabled);
    command.gate = gate;
    command.takesString = true;
    insert(name, std::move(command));
}

// Brings the action's enabled flag and check mark in line with the rules, touching it only where
// they differ. Returns whether the command is enabled now.
bool CanvasActions::evaluate(Command& command) {
    const bool enabled = allowed(command, *gate_);
    if (command.action->get_enabled() != enabled) command.action->set_enabled(enabled);
    if (command.checked) {
        const bool on = command.checked();
        bool shown = false;
        command.action->get_state(shown);
        if (shown != on) command.action->set_state(Glib::Variant<bool>::create(on));
    }
    return enabled;
}

bool CanvasActions::isEnabled(const std::string& name) {
    auto it = commands_.find(name);
    return it != commands_.end() && evaluate(*it->second);
}

// Asks the rule itself, since the state stored in the action is only as recent as the last
// evaluate.
std::optional<bool> CanvasActions::checkState(const std::string& name) const {
    auto it = commands_.find(name);
    if (it == commands_.end() || !it->second->checked) return std::nullopt;
    return it->second->checked();
}

// Evaluating first matters: the action may still be disabled from an earlier refresh, and GIO
// ignores activation of a disabled action. Afterwards the command is evaluated again, because
// running it may have changed what its rules read.
bool CanvasActions::activate(const std::string& name) {
    auto it = commands_.find(name);
    if (it == commands_.end() || it->second->takesString || !evaluate(*it->second)) return false;
    // Held: the command may replace itself or refresh the group while it runs.
    auto command = it->second;
    command->action->activate();
    evaluate(*command);
    return true;
}

bool CanvasActions::activate(const std::string& name, const std::string& argument) {
    auto it = commands_.find(name);
    if (it == commands_.end() || !it->second->takesString || !evaluate(*it->second)) return false;
    auto command = it->second;
    command->action->activate(Glib::Variant<Glib::ustring>::create(argument));
    return true;
}

bool CanvasActions::perform(const std::string& name) {
    auto it = commands_.find(name);
    if (it == commands_.end() || it->second->takesString) return false;
    // Held for the same reason as in activate: running may replace the map's entry.
    auto command = it->second;
    if (command->enabled && !command->enabled()) return false;
    command->run(nullptr);
    evaluate(*command);
    return true;
}

void CanvasActions::refresh() {
    for (auto& [name, command] : commands_) evaluate(*command);
}

} // namespace vantora

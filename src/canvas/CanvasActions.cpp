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

void CanvasActions::insert(const std::string& name, Glib::RefPtr<Gio::SimpleAction> action, Rule enabled,
                           bool takesString) {
    group_->remove_action(name);
    group_->add_action(action);
    commands_[name] = Command{std::move(action), std::move(enabled), takesString};
}

void CanvasActions::add(const std::string& name, std::function<void()> run, Rule enabled) {
    auto action = Gio::SimpleAction::create(name);
    // A disabled action is never activated; the rule is asked again because the state it read
    // may have changed since it was last evaluated.
    action->signal_activate().connect([run = std::move(run), rule = enabled](const Glib::VariantBase&) {
        if (!rule || rule()) run();
    });
    insert(name, std::move(action), std::move(enabled), false);
}

void CanvasActions::addTakingString(const std::string& name, std::function<void(const std::string&)> run, Rule enabled) {
    auto action = Gio::SimpleAction::create(name, Glib::VARIANT_TYPE_STRING);
    action->signal_activate().connect([run = std::move(run), rule = enabled](const Glib::VariantBase& parameter) {
        if (rule && !rule()) return;
        if (!parameter.gobj() || !parameter.is_of_type(Glib::VARIANT_TYPE_STRING)) return;
        run(Glib::VariantBase::cast_dynamic<Glib::Variant<Glib::ustring>>(parameter).get().raw());
    });
    insert(name, std::move(action), std::move(enabled), true);
}

bool CanvasActions::evaluate(Command& command) {
    const bool enabled = !command.enabled || command.enabled();
    if (command.action->get_enabled() != enabled) command.action->set_enabled(enabled);
    return enabled;
}

bool CanvasActions::isEnabled(const std::string& name) {
    auto it = commands_.find(name);
    return it != commands_.end() && evaluate(it->second);
}

bool CanvasActions::activate(const std::string& name) {
    auto it = commands_.find(name);
    if (it == commands_.end() || it->second.takesString || !evaluate(it->second)) return false;
    it->second.action->activate();
    return true;
}

bool CanvasActions::activate(const std::string& name, const std::string& argument) {
    auto it = commands_.find(name);
    if (it == commands_.end() || !it->second.takesString || !evaluate(it->second)) return false;
    it->second.action->activate(Glib::Variant<Glib::ustring>::create(argument));
    return true;
}

void CanvasActions::refresh() {
    for (auto& [name, command] : commands_) evaluate(command);
}

} // namespace vantora

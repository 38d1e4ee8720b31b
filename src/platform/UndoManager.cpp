/*
 * Keeps two stacks of step groups and turns one into the other by running steps that register
 * their own reversal. A registered step joins the innermost open group or forms a group of its
 * own, and a finished outermost group lands on the stack that the current state selects. Undo and
 * redo pop a group, set the state and run its steps inside a fresh group, so that what the steps
 * register becomes the opposite entry.
 */
#include "platform/UndoManager.hpp"

namespace vantora {

// Only undoing diverts to the redo stack; normal and redoing both fill the undo stack.
std::vector<UndoManager::Group>& UndoManager::targetStack() {
    return state_ == State::undoing ? redoStack_ : undoStack_;
}

void UndoManager::registerUndo(Step step) {
    if (disabled_ > 0 || !step) return;
    // A new edit makes the undone groups stale. During a redo they have to stay, so that several
    // undos can be redone one after another.
    if (state_ == State::normal) redoStack_.clear();
    if (!open_.empty()) {
        open_.back().steps.push_back(std::move(step));
        return;
    }
    Group group;
    group.steps.push_back(std::move(step));
    closeGroup(std::move(group));
}

void UndoManager::setActionName(std::string name) {
    // Undo and redo keep the name of the step they take back or do again: the steps they run
    // register their reversal under their own names ("Delete Comment" for undoing "Add
    // Comment"), which would otherwise rename the step.
    if (disabled_ > 0 || state_ != State::normal) return;
    if (!open_.empty()) {
        open_.back().actionName = std::move(name);
        return;
    }
    auto& stack = targetStack();
    if (!stack.empty()) stack.back().actionName = std::move(name);
}

void UndoManager::beginUndoGrouping() {
    open_.emplace_back();
    if (open_.size() == 1 && onOutermostGroup) onOutermostGroup(true);
}

void UndoManager::endUndoGrouping() {
    if (open_.empty()) return;
    Group group = std::move(open_.back());
    open_.pop_back();
    // An empty group leaves nothing behind.
    if (!group.steps.empty() && !open_.empty()) {
        // A nested group folds into its parent; its name wins when it has one.
        auto& parent = open_.back();
        for (auto& step : group.steps) parent.steps.push_back(std::move(step));
        if (!group.actionName.empty()) parent.actionName = std::move(group.actionName);
    } else if (!group.steps.empty()) {
        closeGroup(std::move(group));
    }
    if (open_.empty() && onOutermostGroup) onOutermostGroup(false);
}

void UndoManager::closeGroup(Group group) {
    targetStack().push_back(std::move(group));
    if (state_ == State::normal && onEvent) onEvent(Event::didCloseGroup);
}

void UndoManager::undo() {
    if (undoStack_.empty() || !open_.empty() || state_ != State::normal) return;
    // Moved into a local first, so that the steps stay alive while they run, even if one of them
    // changes the stacks.
    Group group = std::move(undoStack_.back());
    undoStack_.pop_back();
    state_ = State::undoing;
    beginUndoGrouping();
    // Carries the name over to the opposite entry, since setActionName ignores calls in this
    // state.
    open_.back().actionName = group.actionName;
    for (auto it = group.steps.rbegin(); it != group.steps.rend(); ++it) (*it)();
    // Has to come before the state returns to normal: closeGroup would otherwise push the reversal
    // back onto the undo stack.
    endUndoGrouping();
    state_ = State::normal;
    if (onEvent) onEvent(Event::didUndo);
}

void UndoManager::redo() {
    if (redoStack_.empty() || !open_.empty() || state_ != State::normal) return;
    Group group = std::move(redoStack_.back());
    redoStack_.pop_back();
    state_ = State::redoing;
    beginUndoGrouping();
    open_.back().actionName = group.actionName;
    for (auto it = group.steps.rbegin(); it != group.steps.rend(); ++it) (*it)();
    // Closed while still redoing, so that closeGroup sends no didCloseGroup besides the didRedo
    // below.
    endUndoGrouping();
    state_ = State::normal;
    if (onEvent) onEvent(Event::didRedo);
}

std::string UndoManager::undoActionName() const { return undoStack_.empty() ? "" : undoStack_.back().actionName; }
std::string UndoManager::redoActionName() const { return redoStack_.empty() ? "" : redoStack_.back().actionName; }

std::string UndoManager::undoMenuItemTitle() const {
    const auto name = undoActionName();
    return name.empty() ? "Undo" : "Undo " + name;
}

std::string UndoManager::redoMenuItemTitle() const {
    const auto name = redoActionName();
    return name.empty() ? "Redo" : "Redo " + name;
}

void UndoManager::removeAllActions() {
    undoStack_.clear();
    redoStack_.clear();
    if (open_.empty()) return;
    // The endUndoGrouping calls still to come for these groups then find nothing open and return
    // without a second close notice.
    open_.clear();
    if (onOutermostGroup) onOutermostGroup(false);
}

} // namespace vantora

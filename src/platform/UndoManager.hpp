#pragma once
// Undo and redo with explicit groups and action names.
//
// - A registration made while no group is open forms a group of its own; there is no automatic
//   grouping by event. Callers that make one edit out of several steps open a group around them.
// - setActionName names the open group, or the last finished group when none is open; the name
//   set last wins.
// - Registrations made while undoing go to the redo stack (one redo group per undo); those made
//   while redoing go to the undo stack. A registration made otherwise clears the redo stack.
// - Steps of one group are undone in reverse order of registration.
// Main thread only.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace vantora {

class UndoManager {
public:
    using Step = std::function<void()>;
    enum class Event { didCloseGroup, didUndo, didRedo };

    void registerUndo(Step step);
    void setActionName(std::string name);

    void beginUndoGrouping();
    void endUndoGrouping();

    bool canUndo() const { return !undoStack_.empty(); }
    bool canRedo() const { return !redoStack_.empty(); }
    // Undoes or redoes the last group; does nothing when there is none or a group is open.
    void undo();
    void redo();
    bool isUndoing() const { return state_ == State::undoing; }
    bool isRedoing() const { return state_ == State::redoing; }

    std::string undoActionName() const;
    std::string redoActionName() const;
    // "Undo" / "Undo <name>" and "Redo" / "Redo <name>" as menu items show them.
    std::string undoMenuItemTitle() const;
    std::string redoMenuItemTitle() const;

    void removeAllActions();
    void disableUndoRegistration() { ++disabled_; }
    void enableUndoRegistration() {
        if (disabled_ > 0) --disabled_;
    }

    std::size_t undoCount() const { return undoStack_.size(); }
    std::size_t redoCount() const { return redoStack_.size(); }

    // Hears group closes, undos and redos (the document counts changes from them).
    std::function<void(Event)> onEvent;
    // Hears the outermost open group open (true) and close (false), whether it ends up with
    // steps or not, the group an undo or redo runs in included: everything in between is one
    // edit (the document shows its views the outcome once).
    std::function<void(bool open)> onOutermostGroup;

private:
    struct Group {
        std::string actionName;
        std::vector<Step> steps;
    };
    enum class State { normal, undoing, redoing };

    std::vector<Group>& targetStack();
    void closeGroup(Group group);

    std::vector<Group> undoStack_;
    std::vector<Group> redoStack_;
    std::vector<Group> open_;  // nested open groups, innermost last
    State state_ = State::normal;
    int disabled_ = 0;
};

} // namespace vantora

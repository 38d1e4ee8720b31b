/*
 * Checks how UndoManager turns registered reversals into named undo and redo steps, how groups
 * merge several registrations into one step, and which callbacks fire along the way. The
 * operations here change state and then register their own opposite, so running an undo registers
 * again, and that registration becomes the redo step. Most tests drive a small counter built this
 * way; the others register closures directly to watch order and call counts. Everything runs
 * synchronously, so each expectation reads the state right after the call before it.
 */
#include "platform/UndoManager.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace vantora;

namespace {
// A tiny "store" whose operations register their own reverse, as the document does.
struct Counter {
    UndoManager undo;
    int value = 0;
    std::vector<UndoManager::Event> events;

    // The callback, like the reversals registered below, captures this, so a Counter has to stay
    // where it was constructed: a copy's callback would still write to the original's events.
    Counter() {
        undo.onEvent = [this](UndoManager::Event e) { events.push_back(e); };
    }
    // The reversal is add itself with the sign flipped, so one method serves edit, undo and redo.
    // The name is set after registering because it belongs to the step just registered.
    void add(int delta, const std::string& name) {
        value += delta;
        undo.registerUndo([this, delta, name] { add(-delta, name); });
        undo.setActionName(name);
    }
};
} // namespace

TEST(UndoManager, EachUngroupedRegistrationIsOneStepWithItsName) {
    Counter c;
    c.add(1, "Add Frame");
    c.add(10, "Move Frames");
    EXPECT_EQ(c.undo.undoCount(), 2u);
    EXPECT_EQ(c.undo.undoMenuItemTitle(), "Undo Move Frames");
    c.undo.undo();
    EXPECT_EQ(c.value, 1);
    EXPECT_EQ(c.undo.undoMenuItemTitle(), "Undo Add Frame");
    EXPECT_EQ(c.undo.redoMenuItemTitle(), "Redo Move Frames");
    c.undo.redo();
    EXPECT_EQ(c.value, 11);
    EXPECT_EQ(c.undo.redoCount(), 0u);
    EXPECT_EQ(c.undo.undoCount(), 2u);
}

TEST(UndoManager, RedoAndUndoKeepTheNameOfTheStepEvenWhenItsReversalNamesItself) {
    // As the store does: each operation's reversal is another operation with its own name.
    struct Comments {
        UndoManager undo;
        int count = 0;
        void add() {
            ++count;
            undo.registerUndo([this] { remove(); });
            undo.setActionName("Add Comment");
        }
        void remove() {
            --count;
            undo.registerUndo([this] { add(); });
            undo.setActionName("Delete Comment");
        }
    } c;
    c.add();
    // Runs remove(), which names itself "Delete Comment" while undoing; the step still has to be
    // offered for redo as "Add Comment".
    c.undo.undo();
    EXPECT_EQ(c.count, 0);
    EXPECT_EQ(c.undo.redoMenuItemTitle(), "Redo Add Comment");
    c.undo.redo();
    EXPECT_EQ(c.count, 1);
    EXPECT_EQ(c.undo.undoMenuItemTitle(), "Undo Add Comment");
    // Called directly rather than through undo, so this is a new step with its own name on top of
    // the "Add Comment" step.
    c.remove();
    c.undo.undo();
    EXPECT_EQ(c.undo.redoMenuItemTitle(), "Redo Delete Comment");
    EXPECT_EQ(c.undo.undoMenuItemTitle(), "Undo Add Comment");
    c.undo.redo();
    EXPECT_EQ(c.undo.undoMenuItemTitle(), "Undo Delete Comment");
}

TEST(UndoManager, AGroupUndoesItsStepsInReverseOrderAsOneStep) {
    UndoManager undo;
    std::vector<std::string> log;
    undo.beginUndoGrouping();
    undo.registerUndo([&] { log.push_back("first"); });
    // A group carries one name, and the last one set before it closes wins.
    undo.setActionName("ignored");
    undo.registerUndo([&] { log.push_back("second"); });
    undo.setActionName("Align Left");
    undo.endUndoGrouping();
    EXPECT_EQ(undo.undoCount(), 1u);
    EXPECT_EQ(undo.undoActionName(), "Align Left");
    undo.undo();
    EXPECT_EQ(log, (std::vector<std::string>{"second", "first"}));
}

TEST(UndoManager, RegistrationsDuringUndoBecomeOneRedoGroup) {
    Counter c;
    c.undo.beginUndoGrouping();
    c.add(1, "Delete Frame");
    c.add(2, "Delete Frame");
    c.undo.endUndoGrouping();
    // Runs add(-2) and then add(-1), taking the value 3 to 1 to 0. Both register a reversal, yet
    // together they must form a single redo step.
    c.undo.undo();
    EXPECT_EQ(c.value, 0);
    EXPECT_EQ(c.undo.redoCount(), 1u) << "one redo group for the whole undo";
    EXPECT_EQ(c.undo.undoCount(), 0u);
    c.undo.redo();
    EXPECT_EQ(c.value, 3);
    EXPECT_EQ(c.undo.undoCount(), 1u);
    EXPECT_EQ(c.undo.redoCount(), 0u);
}

TEST(UndoManager, ANewEditClearsRedoButRedoingKeepsIt) {
    Counter c;
    c.add(1, "A");
    c.add(2, "B");
    c.undo.undo();
    c.undo.undo();
    // Brings back "A" only, so "B" is still waiting to be redone. Redoing registers a reversal
    // too, but unlike a fresh edit it must not empty the redo steps.
    c.undo.redo();
    EXPECT_EQ(c.undo.redoCount(), 1u) << "redo leaves the other redo steps";
    c.add(5, "C");
    EXPECT_FALSE(c.undo.canRedo());
}

TEST(UndoManager, EventsTellGroupsUndosAndRedosApart) {
    Counter c;
    c.add(1, "A");
    c.undo.undo();
    c.undo.redo();
    using E = UndoManager::Event;
    // Just one didCloseGroup, from the edit: the registrations made during the undo and the redo
    // are reported as didUndo and didRedo alone.
    EXPECT_EQ(c.events, (std::vector<E>{E::didCloseGroup, E::didUndo, E::didRedo}));
    EXPECT_FALSE(c.undo.isUndoing());
}

TEST(UndoManager, NothingHappensWithoutStepsOrWhileAGroupIsOpen) {
    UndoManager undo;
    undo.undo();
    undo.redo();
    EXPECT_EQ(undo.undoMenuItemTitle(), "Undo");
    int calls = 0;
    undo.beginUndoGrouping();
    undo.registerUndo([&] { ++calls; });
    // Ignored while the group is open, so the closure does not run and its step survives to be
    // counted below.
    undo.undo();
    EXPECT_EQ(calls, 0);
    undo.endUndoGrouping();
    undo.beginUndoGrouping();
    undo.endUndoGrouping();  // empty: leaves nothing
    EXPECT_EQ(undo.undoCount(), 1u);
    undo.disableUndoRegistration();
    undo.registerUndo([&] { ++calls; });
    undo.enableUndoRegistration();
    EXPECT_EQ(undo.undoCount(), 1u);
}

TEST(UndoManager, TheOutermostGroupIsHeardOpeningAndClosingAroundEditsUndosAndRedos) {
    Counter c;
    std::vector<bool> heard;
    c.undo.onOutermostGroup = [&](bool open) { heard.push_back(open); };
    c.add(1, "A");  // no group of its own making
    EXPECT_TRUE(heard.empty());
    c.undo.beginUndoGrouping();
    c.undo.beginUndoGrouping();  // nested: not heard
    c.add(2, "B");
    c.undo.endUndoGrouping();
    EXPECT_EQ(heard, (std::vector<bool>{true}));
    // Only the inner group has closed, so this edit still joins the outer one. With the ungrouped
    // "A" that makes two steps, and undoing the group takes 6 back to 1.
    c.add(3, "B");
    c.undo.endUndoGrouping();
    EXPECT_EQ(heard, (std::vector<bool>{true, false}));
    EXPECT_EQ(c.undo.undoCount(), 2u);
    heard.clear();
    c.undo.undo();
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "an undo runs in a group";
    EXPECT_EQ(c.value, 1);
    c.undo.redo();
    EXPECT_EQ(heard, (std::vector<bool>{true, false, true, false}));
    heard.clear();
    c.undo.beginUndoGrouping();
    c.undo.endUndoGrouping();
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "an empty group is heard too";
    heard.clear();
    c.undo.beginUndoGrouping();
    c.undo.removeAllActions();
    EXPECT_EQ(heard, (std::vector<bool>{true, false})) << "dropping the open group closes it";
    // The group is already gone, so this unmatched end must be harmless and must not report a
    // second closing.
    c.undo.endUndoGrouping();
    EXPECT_EQ(heard.size(), 2u);
}

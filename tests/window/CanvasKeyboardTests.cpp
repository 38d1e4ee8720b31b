// The key tests of the canvas's key monitors: which key an event is and the modifier rules.

#include "window/CanvasKeyboard.hpp"

#include <gtest/gtest.h>

using namespace vantora;

// Turns typed symbols into keys, then checks which modifiers each command accepts: undo still
// matches with Shift added to Ctrl, while paste and reload refuse it.
TEST(CanvasKeyboard, KeysAndModifierRules) {
    using namespace CanvasKeyboard;
    auto event = [](Key key, Modifiers m) { return KeyEvent{key, m, false}; };
    // The fields are positional, in the order shift, control, alt, super, so reordering them in
    // Modifiers would silently change what each case tests.
    const Modifiers none{}, ctrl{false, true, false, false}, ctrlShift{true, true, false, false}, shift{true, false, false, false},
        alt{false, false, true, false}, super{false, false, false, true};
    EXPECT_EQ(keyForSymbol('='), Key::equal);
    EXPECT_EQ(keyForSymbol('+'), Key::equal) << "Shift-= zooms in too";
    // A capital gives the same key as its small letter, so Shift can only be told from the
    // modifiers.
    EXPECT_EQ(keyForSymbol('V'), Key::v);
    EXPECT_EQ(keyForSymbol(0xffb0), Key::keypadZero);
    EXPECT_EQ(keyForSymbol('q'), Key::none);
    EXPECT_TRUE(isUndo(event(Key::z, ctrl)));
    EXPECT_TRUE(isUndo(event(Key::z, ctrlShift)));
    EXPECT_FALSE(isUndo(event(Key::z, none)));
    EXPECT_TRUE(isPaste(event(Key::v, ctrl)));
    EXPECT_TRUE(isPaste(event(Key::v, super)));
    EXPECT_FALSE(isPaste(event(Key::v, ctrlShift)));
    EXPECT_EQ(keyForSymbol('R'), Key::r);
    EXPECT_TRUE(isReload(event(Key::r, ctrl)));
    EXPECT_FALSE(isReload(event(Key::r, none))) << "a plain R is typed, not a command";
    EXPECT_FALSE(isReload(event(Key::r, ctrlShift)));
    struct Case {
        Key key;
        Modifiers m;
        bool allowed;
    };
    // Shift passes with equal, since it types the plus sign, but not with v; Ctrl passes with
    // equal and keypadPlus, but not with f.
    for (const Case& c : {Case{Key::equal, shift, true}, Case{Key::equal, ctrl, true}, Case{Key::minus, alt, false},
                          Case{Key::zero, super, false}, Case{Key::v, none, true}, Case{Key::v, shift, false},
                          Case{Key::f, ctrl, false}, Case{Key::keypadPlus, ctrl, true}}) {
        // The message prints only the key's number, and equal and v each occur twice, so it
        // doesn't single out their failing case.
        EXPECT_EQ(allowsCanvasShortcut(event(c.key, c.m)), c.allowed) << static_cast<int>(c.key);
    }
}


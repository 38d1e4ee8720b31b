#pragma once
// Keyboard tests of the canvas's key monitors, without GTK: which of the design's keys an event
// is, and the tests on its modifiers (undo, paste, whether a canvas shortcut may act). Keys are
// named by the key at that position on a US keyboard; an event is read from its key symbol and,
// when that names none of them (another layout), from the symbol of its key without modifiers
// in the first layout. Modifiers: the design's Command is Ctrl, its Option Alt, its Control
// Super; Caps Lock and Num Lock never count.

#include <cstdint>
#include <string_view>

namespace vantora::CanvasKeyboard {

enum class Key : std::uint8_t {
    none,
    a,
    f,
    h,
    z,
    c,
    v,
    equal,
    minus,
    zero,
    p,
    r,
    space,
    backspace,  // the design's Delete
    escape,
    keypadPlus,
    keypadMinus,
    keypadZero,
    forwardDelete,
};

struct Modifiers {
    bool shift = false;
    bool control = false;  // Command
    bool alt = false;      // Option
    bool super = false;    // Control
    bool any() const { return shift || control || alt || super; }
    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

struct KeyEvent {
    Key key = Key::none;
    Modifiers modifiers;
    bool repeat = false;
};

// The key of an X key symbol (GDK's key values are the same numbers); none for any other.
Key keyForSymbol(std::uint32_t symbol);

// Ctrl+Z or Ctrl+Shift+Z, nothing else held.
bool isUndo(const KeyEvent& event);
// Ctrl+V, or the design's Control-V (Super+V), nothing else held.
bool isPaste(const KeyEvent& event);
// Ctrl+R, nothing else held: reload the card the user is working with.
bool isReload(const KeyEvent& event);
// The zoom keys (=, -, 0 and the keypad's +, - and 0) allow Shift and Ctrl; every other key acts
// only with no modifier held.
bool allowsCanvasShortcut(const KeyEvent& event);
bool isZoomKey(Key key);

// The canvas command a single key runs when the canvas has the keys (the command's name in the
// canvas's actions), and whether a held key's repeats run it again.
struct KeyCommand {
    Key key;
    std::string_view command;
    bool actsOnRepeat;
};
// The key's command; nullptr for a key that runs none.
const KeyCommand* commandFor(Key key);

} // namespace vantora::CanvasKeyboard

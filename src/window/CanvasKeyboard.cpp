/*
 * Maps X key symbols to the canvas's keys and answers, from key and modifiers alone, what a key
 * event may do. The key that keyForSymbol gives is tested as undo, paste or reload, or checked by
 * allowsCanvasShortcut before commandFor names its command. No state is kept and no command is run
 * here.
 */
#include "window/CanvasKeyboard.hpp"

namespace vantora::CanvasKeyboard {

Key keyForSymbol(std::uint32_t symbol) {
    // Shift and Caps Lock change a letter's symbol, so both cases are listed: 0x7a and 0x5a both
    // give Key::z.
    switch (symbol) {
    case 0x61: case 0x41: return Key::a;
    case 0x66: case 0x46: return Key::f;
    case 0x68: case 0x48: return Key::h;
    case 0x7a: case 0x5a: return Key::z;
    case 0x63: case 0x43: return Key::c;
    case 0x76: case 0x56: return Key::v;
    case 0x70: case 0x50: return Key::p;
    case 0x72: case 0x52: return Key::r;
    case 0x3d: case 0x2b: return Key::equal;  // = and + (Shift-=)
    case 0x2d: case 0x5f: return Key::minus;  // - and _
    case 0x30: case 0x29: return Key::zero;   // 0 and )
    case 0x20: return Key::space;
    case 0xff08: return Key::backspace;
    case 0xff1b: return Key::escape;
    case 0xffab: return Key::keypadPlus;
    case 0xffad: return Key::keypadMinus;
    case 0xffb0: case 0xff9e: return Key::keypadZero;  // KP_0, KP_Insert
    case 0xffff: case 0xff9f: return Key::forwardDelete;  // Delete, KP_Delete
    default: return Key::none;
    }
}

bool isUndo(const KeyEvent& event) {
    const Modifiers& m = event.modifiers;
    // Shift is left untested so that redo passes too; the caller reads it to tell the two apart.
    return event.key == Key::z && m.control && !m.alt && !m.super;
}

bool isPaste(const KeyEvent& event) {
    const Modifiers& m = event.modifiers;
    if (event.key != Key::v || m.shift || m.alt) return false;
    // Exactly one of the two must be held: plain V and Ctrl+Super+V both fail.
    return m.control != m.super;
}

bool isReload(const KeyEvent& event) {
    return event.key == Key::r && event.modifiers == Modifiers{false, true, false, false};
}

bool isZoomKey(Key key) {
    switch (key) {
    case Key::equal:
    case Key::minus:
    case Key::zero:
    case Key::keypadPlus:
    case Key::keypadMinus:
    case Key::keypadZero: return true;
    default: return false;
    }
}

const KeyCommand* commandFor(Key key) {
    // Static, so the returned row pointer stays valid after the call.
    static constexpr KeyCommand table[] = {
        {Key::f, "newFrame", false},
        {Key::v, "selectCursorTool", false},
        {Key::h, "selectHandTool", false},
        {Key::c, "toggleCommentMode", false},
        {Key::equal, "zoomInCanvas", true},
        {Key::keypadPlus, "zoomInCanvas", true},
        {Key::minus, "zoomOutCanvas", true},
        {Key::keypadMinus, "zoomOutCanvas", true},
        {Key::zero, "zoomCanvasToFit", false},
        {Key::keypadZero, "zoomCanvasToFit", false},
        {Key::p, "zoomCanvasToSelection", true},
    };
    for (const KeyCommand& row : table) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

bool allowsCanvasShortcut(const KeyEvent& event) {
    const Modifiers& m = event.modifiers;
    // Shift must pass because + is Shift with the = key.
    if (isZoomKey(event.key)) return !m.alt && !m.super;
    return !m.any();
}

} // namespace vantora::CanvasKeyboard

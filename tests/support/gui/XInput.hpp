#pragma once
// Real pointer and key events through the X server's test extension (XTest, loaded at run time
// so nothing links against it). Use it on a private X server (PrivateDisplay::ensure() first).
// Each call returns once the server has handled the event and the main loop has had a moment to
// deliver it; tests still wait for what they expect, since a loaded machine lags.

#include <initializer_list>
#include <string_view>

namespace Gtk {
class Widget;
class Window;
} // namespace Gtk

namespace vantora::test {

class XInput {
public:
    XInput();
    ~XInput();
    XInput(const XInput&) = delete;
    XInput& operator=(const XInput&) = delete;

    // False when the display is not X11 or the test extension is missing.
    bool ok() const;

    // Moves the pointer to a point of `widget` (widget coordinates, whole points). A point that
    // cannot be mapped to the screen is reported as a failure.
    void moveTo(Gtk::Widget& widget, double x, double y);
    // Buttons: 1 primary, 2 middle, 3 secondary (right).
    void press(unsigned which = 1) { button(which, true); }
    void release(unsigned which = 1) { button(which, false); }
    void click(Gtk::Widget& widget, double x, double y, unsigned which = 1);
    void rightClick(Gtk::Widget& widget, double x, double y) { click(widget, x, y, 3); }
    // Two primary clicks at one point, well inside the desktop's double-click time.
    void doubleClick(Gtk::Widget& widget, double x, double y);
    // Presses and releases `keysym` (X keysyms, <X11/keysym.h>) with the modifiers held.
    void key(unsigned long keysym, std::initializer_list<unsigned long> modifiers = {});
    // Types printable ASCII text key by key on the US layout (Shift where a character needs it).
    void type(std::string_view text);
    // Holds or lets go of a key (modifiers around presses and drags).
    void keyDown(unsigned long keysym);
    void keyUp(unsigned long keysym);
    // One click of a wheel button: 4 up, 5 down, 6 left, 7 right.
    void wheel(unsigned button);
    // Gives `window` the X input focus.
    void focusWindow(Gtk::Window& window);
    // Puts `window` above the other top-level windows. The private X server runs no window
    // manager, so nothing raises a window the user goes back to: a test does, where a window
    // manager would (a click into it, an activation).
    void raiseWindow(Gtk::Window& window);
    // Whether this point of `widget` is the top-most window's there (no other window covers it),
    // so that the pointer at it reaches the widget's window.
    bool isUncovered(Gtk::Widget& widget, double x, double y);

private:
    struct Library;
    void button(unsigned which, bool down);
    void buttonNoSettle(unsigned which, bool down);
    void settle();
    bool screenPoint(Gtk::Widget& widget, double x, double y, int& rx, int& ry);
    Library* lib_;
};

} // namespace vantora::test

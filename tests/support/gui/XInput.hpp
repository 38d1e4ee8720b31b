#pragma once
// Real pointer and key events through the X server's test extension (XTest, loaded at run time
// so nothing links against it). Use it on a private X server (PrivateDisplay::ensure() first).
// Each call returns once the server has handled the event and the main loop has had a moment to
// deliver it; tests still wait for what they expect, since a loaded machine lags.

#include <chrono>
#include <initializer_list>
#include <string_view>
#include <thread>
#include <vector>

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

// Wheel clicks at a steady pace, sent from a thread of its own over a connection of its own to
// the same X server, so that the pace does not wait for the main loop being measured (a user's
// wheel does not either). The pointer is where XInput last put it. Benchmarks only.
class XWheelStream {
public:
    // One click of each of `buttons` in turn (4 up, 5 down, 6 left, 7 right), one every
    // `interval`, with `modifier` (a keysym, 0 for none) held from before the first click until
    // after the last.
    XWheelStream(std::vector<unsigned> buttons, std::chrono::microseconds interval, unsigned long modifier = 0);
    ~XWheelStream();
    XWheelStream(const XWheelStream&) = delete;
    XWheelStream& operator=(const XWheelStream&) = delete;

    // False when no second connection or no test extension could be had.
    bool ok() const;
    // Starts sending; returns at once.
    void start();
    // Waits until every click was sent and the server has handled them.
    void join();
    // When the first and the last click went out.
    std::chrono::steady_clock::time_point firstSent() const { return first_; }
    std::chrono::steady_clock::time_point lastSent() const { return last_; }

private:
    struct Connection;
    void run();
    std::vector<unsigned> buttons_;
    std::chrono::microseconds interval_;
    unsigned long modifier_;
    Connection* connection_;
    std::thread thread_;
    std::chrono::steady_clock::time_point first_, last_;
};

} // namespace vantora::test

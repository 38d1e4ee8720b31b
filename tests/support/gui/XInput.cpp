/*
 * Sends pointer and key events through the X server's test extension, so they reach GTK the way
 * real input does. Both classes load libX11 and libXtst at run time and are usable only on an X11
 * display with the needed functions found, which ok() tells. XInput shares GDK's connection; its
 * input actions flush, sync and then run the main loop briefly, so handlers can run before they
 * return. XWheelStream opens its own connection and sends from a thread, so events keep coming
 * while the main thread is busy.
 */
#include "support/gui/XInput.hpp"

#include "support/TestSupport.hpp"

// gtkmm first: Xlib's macros break its headers.
#include <gtkmm/widget.h>
#include <gtkmm/window.h>
#include <gtk/gtk.h>
#include <gdk/x11/gdkx.h>

#include <dlfcn.h>

#include <chrono>
#include <cmath>

namespace vantora::test {

// The functions are called through pointers from dlsym. The signatures are written by hand and
// must match Xlib's prototypes, since nothing checks the casts. `::Window` is X's window id, not
// the Gtk class.
struct XInput::Library {
    using MotionFn = int (*)(Display*, int, int, int, unsigned long);
    using ButtonFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using KeyFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using KeycodeFn = KeyCode (*)(Display*, KeySym);
    using FlushFn = int (*)(Display*);
    using TranslateFn = Bool (*)(Display*, ::Window, ::Window, int, int, int*, int*, ::Window*);
    using RootFn = ::Window (*)(Display*);
    using FocusFn = int (*)(Display*, ::Window, int, Time);
    using SyncFn = int (*)(Display*, Bool);
    using RaiseFn = int (*)(Display*, ::Window);
    // Borrowed from GDK, which is why the destructor does not close it.
    Display* dpy = nullptr;
    void* x11 = nullptr;
    void* xtst = nullptr;
    MotionFn motion = nullptr;
    ButtonFn button = nullptr;
    KeyFn key = nullptr;
    KeycodeFn keycode = nullptr;
    FlushFn flush = nullptr;
    TranslateFn translate = nullptr;
    RootFn root = nullptr;
    FocusFn focus = nullptr;
    SyncFn sync = nullptr;
    RaiseFn raise = nullptr;
};

// Each early return leaves pointers null. Nothing is reported here; ok() then answers false, and
// the input actions report it when used.
XInput::XInput() : lib_(new Library) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Library& l = *lib_;
    l.dpy = gdk_x11_display_get_xdisplay(display);
    l.x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    l.xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!l.x11 || !l.xtst) return;
    l.motion = reinterpret_cast<Library::MotionFn>(dlsym(l.xtst, "XTestFakeMotionEvent"));
    l.button = reinterpret_cast<Library::ButtonFn>(dlsym(l.xtst, "XTestFakeButtonEvent"));
    l.key = reinterpret_cast<Library::KeyFn>(dlsym(l.xtst, "XTestFakeKeyEvent"));
    l.keycode = reinterpret_cast<Library::KeycodeFn>(dlsym(l.x11, "XKeysymToKeycode"));
    l.flush = reinterpret_cast<Library::FlushFn>(dlsym(l.x11, "XFlush"));
    l.translate = reinterpret_cast<Library::TranslateFn>(dlsym(l.x11, "XTranslateCoordinates"));
    l.root = reinterpret_cast<Library::RootFn>(dlsym(l.x11, "XDefaultRootWindow"));
    l.focus = reinterpret_cast<Library::FocusFn>(dlsym(l.x11, "XSetInputFocus"));
    l.sync = reinterpret_cast<Library::SyncFn>(dlsym(l.x11, "XSync"));
    l.raise = reinterpret_cast<Library::RaiseFn>(dlsym(l.x11, "XRaiseWindow"));
}

// dlclose gives back only the handles taken here; GDK keeps its own hold on libX11.
XInput::~XInput() {
    if (lib_->xtst) dlclose(lib_->xtst);
    if (lib_->x11) dlclose(lib_->x11);
    delete lib_;
}

bool XInput::ok() const {
    const Library& l = *lib_;
    return l.dpy && l.motion && l.button && l.key && l.keycode && l.flush && l.translate && l.root && l.focus && l.sync && l.raise;
}

// Converts in three steps: from the widget to its native (a window or a popover), to the native's
// surface by adding the surface transform (the room for shadows), and to the root window by asking
// the server. The point 10, 5 in a widget at 100, 50 with a transform of 14, 12 is 124, 67 in the
// surface. Call it only when ok() holds; false means that the widget has no native or the point
// could not be converted.
bool XInput::screenPoint(Gtk::Widget& widget, double x, double y, int& rx, int& ry) {
    Library& l = *lib_;
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
    if (!native || !gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(native), &in, &out)) return false;
    double sx = 0, sy = 0;
    gtk_native_get_surface_transform(native, &sx, &sy);
    const ::Window xid = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    ::Window child = 0;
    l.translate(l.dpy, xid, l.root(l.dpy), static_cast<int>(std::lround(out.x + sx)),
                static_cast<int>(std::lround(out.y + sy)), &rx, &ry, &child);
    return true;
}

void XInput::moveTo(Gtk::Widget& widget, double x, double y) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    int rx = 0, ry = 0;
    if (!screenPoint(widget, x, y, rx, ry)) {
        return reportFailure("XInput: the point is not on screen (is the widget realised?)");
    }
    // Screen -1 is the one the pointer is on; the final 0 means no delay.
    l.motion(l.dpy, -1, rx, ry, 0);
    l.flush(l.dpy);
    settle();
}

// False also covers a missing test extension and a widget without a native, and neither is
// reported.
bool XInput::isUncovered(Gtk::Widget& widget, double x, double y) {
    if (!ok()) return false;
    Library& l = *lib_;
    int rx = 0, ry = 0;
    if (!screenPoint(widget, x, y, rx, ry)) return false;
    // The top-level window the server finds at that point of the screen.
    int ignoredX = 0, ignoredY = 0;
    ::Window top = 0;
    // With the root as source and target the point stays as it is, and the call yields the root's
    // child that contains it. The comparison below needs the GTK surface to be a direct child of
    // the root, as it is without a window manager that puts frames around windows.
    l.translate(l.dpy, l.root(l.dpy), l.root(l.dpy), rx, ry, &ignoredX, &ignoredY, &top);
    GtkNative* native = gtk_widget_get_native(widget.gobj());
    return top == gdk_x11_surface_get_xid(gtk_native_get_surface(native));
}

// Each of the three steps settles for 60 ms, so press handlers can run before the release goes
// out. Two calls in a row put their presses about 180 ms apart, within GTK's default double-click
// time of 400 ms, so the second may count as n_press 2.
void XInput::click(Gtk::Widget& widget, double x, double y, unsigned which) {
    moveTo(widget, x, y);
    press(which);
    release(which);
}

// The four button events go to the server at once, so the pair lands inside the double-click
// time however busy the machine is; GTK counts the second press as n_press 2.
void XInput::doubleClick(Gtk::Widget& widget, double x, double y) {
    moveTo(widget, x, y);
    // moveTo() has already reported this; going on would call null function pointers.
    if (!ok()) return;
    for (int i = 0; i < 2; ++i) {
        buttonNoSettle(1, true);
        buttonNoSettle(1, false);
    }
    lib_->flush(lib_->dpy);
    settle();
}

// The modifiers are held around the key: Ctrl+L goes out as Control down, L down, L up, Control
// up. A key symbol is only mapped to its physical key, so one that sits on the shifted level needs
// Shift among the modifiers.
void XInput::key(unsigned long keysym, std::initializer_list<unsigned long> modifiers) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    for (unsigned long m : modifiers) l.key(l.dpy, l.keycode(l.dpy, m), True, 0);
    l.key(l.dpy, l.keycode(l.dpy, keysym), True, 0);
    l.key(l.dpy, l.keycode(l.dpy, keysym), False, 0);
    for (unsigned long m : modifiers) l.key(l.dpy, l.keycode(l.dpy, m), False, 0);
    l.flush(l.dpy);
    settle();
}

void XInput::type(std::string_view text) {
    // These are the shifted keys of a US keyboard: "?" is sent as Shift with the key that carries
    // it. Under another layout the text can come out differently.
    static constexpr std::string_view shifted = "~!@#$%^&*()_+{}|:\"<>?";
    for (const char c : text) {
        const auto code = static_cast<unsigned char>(c);
        // Characters before an unsupported one have already been typed when this stops.
        if (code < 0x20 || code > 0x7e) return reportFailure("XInput: type() takes printable ASCII only");
        // Printable ASCII characters are their own key symbols.
        const bool shift = (c >= 'A' && c <= 'Z') || shifted.find(c) != std::string_view::npos;
        if (shift) key(code, {0xffe1 /* Shift_L */});
        else key(code);
    }
}

// The server keeps the key down until keyUp() gets the same key symbol, so a modifier can be held
// across clicks and wheel steps. A test that leaves it down affects the input that follows.
void XInput::keyDown(unsigned long keysym) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    l.key(l.dpy, l.keycode(l.dpy, keysym), True, 0);
    l.flush(l.dpy);
    settle();
}

void XInput::keyUp(unsigned long keysym) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    l.key(l.dpy, l.keycode(l.dpy, keysym), False, 0);
    l.flush(l.dpy);
    settle();
}

// A wheel step in X is a press and release of a button: 4 is up, 5 down, 6 left and 7 right. It
// goes to whatever is under the pointer, so moveTo() comes first.
void XInput::wheel(unsigned button) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    l.button(l.dpy, button, True, 0);
    l.button(l.dpy, button, False, 0);
    l.flush(l.dpy);
    settle();
}

// The window must be mapped: the X server answers a focus request for a window that is not
// viewable with an error. The last argument, 0, is CurrentTime.
void XInput::focusWindow(Gtk::Window& window) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    GtkNative* native = GTK_NATIVE(window.gobj());
    l.focus(l.dpy, gdk_x11_surface_get_xid(gtk_native_get_surface(native)), 2 /* RevertToParent */, 0);
    l.flush(l.dpy);
    settle();
}

// Changes the stacking order only; the keyboard focus stays where it was until focusWindow() moves
// it.
void XInput::raiseWindow(Gtk::Window& window) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    Library& l = *lib_;
    l.raise(l.dpy, gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window.gobj()))));
    l.flush(l.dpy);
    settle();
}

// A press stays held until the matching release, so moveTo() calls between the two make a drag.
void XInput::button(unsigned which, bool down) {
    if (!ok()) return reportFailure("XInput: no X test extension");
    buttonNoSettle(which, down);
    lib_->flush(lib_->dpy);
    settle();
}

// Only puts the event into Xlib's output buffer. Callers check ok() before and flush after.
void XInput::buttonNoSettle(unsigned which, bool down) {
    Library& l = *lib_;
    l.button(l.dpy, which, down ? True : False, 0);
}

// The server has handled the request (and sent its events); GTK then delivers them, motion at
// the next frame. This is pacing between events, not a wait for a result.
void XInput::settle() {
    // False leaves the events that have arrived in the queue for GDK; True would throw them away.
    lib_->sync(lib_->dpy, False);
    runMainLoopFor(std::chrono::milliseconds(60));
}

// A separate Display lets the sending thread work without touching GDK's connection. `dpy` is set
// last, once every function has been found, so it alone tells whether the stream can run.
struct XWheelStream::Connection {
    using OpenFn = Display* (*)(const char*);
    using CloseFn = int (*)(Display*);
    using ButtonFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using KeyFn = int (*)(Display*, unsigned, Bool, unsigned long);
    using KeycodeFn = KeyCode (*)(Display*, KeySym);
    using FlushFn = int (*)(Display*);
    using SyncFn = int (*)(Display*, Bool);
    void* x11 = nullptr;
    void* xtst = nullptr;
    Display* dpy = nullptr;
    CloseFn close = nullptr;
    ButtonFn button = nullptr;
    KeyFn key = nullptr;
    KeycodeFn keycode = nullptr;
    FlushFn flush = nullptr;
    SyncFn sync = nullptr;
};

XWheelStream::XWheelStream(std::vector<unsigned> buttons, std::chrono::microseconds interval, unsigned long modifier)
    : buttons_(std::move(buttons)), interval_(interval), modifier_(modifier), connection_(new Connection) {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return;
    Connection& c = *connection_;
    c.x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    c.xtst = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!c.x11 || !c.xtst) return;
    auto open = reinterpret_cast<Connection::OpenFn>(dlsym(c.x11, "XOpenDisplay"));
    c.close = reinterpret_cast<Connection::CloseFn>(dlsym(c.x11, "XCloseDisplay"));
    c.button = reinterpret_cast<Connection::ButtonFn>(dlsym(c.xtst, "XTestFakeButtonEvent"));
    c.key = reinterpret_cast<Connection::KeyFn>(dlsym(c.xtst, "XTestFakeKeyEvent"));
    c.keycode = reinterpret_cast<Connection::KeycodeFn>(dlsym(c.x11, "XKeysymToKeycode"));
    c.flush = reinterpret_cast<Connection::FlushFn>(dlsym(c.x11, "XFlush"));
    c.sync = reinterpret_cast<Connection::SyncFn>(dlsym(c.x11, "XSync"));
    // Opening by GDK's display name makes both connections reach the same server.
    if (open && c.close && c.button && c.key && c.keycode && c.flush && c.sync) c.dpy = open(gdk_display_get_name(display));
}

XWheelStream::~XWheelStream() {
    // The thread uses the connection and the loaded functions, so it must have ended before they
    // are closed.
    join();
    Connection& c = *connection_;
    if (c.dpy) c.close(c.dpy);
    if (c.xtst) dlclose(c.xtst);
    if (c.x11) dlclose(c.x11);
    delete connection_;
}

bool XWheelStream::ok() const { return connection_->dpy != nullptr; }

void XWheelStream::start() {
    if (!ok()) return reportFailure("XWheelStream: no second connection to the X server");
    // A second start() does nothing until join() has been called; after that the whole list is
    // sent again.
    if (thread_.joinable()) return;
    thread_ = std::thread([this] { run(); });
}

void XWheelStream::join() {
    if (thread_.joinable()) thread_.join();
}

void XWheelStream::run() {
    Connection& c = *connection_;
    // Flushed on its own so that the modifier is on its way before the first wheel step, without
    // waiting for the first interval.
    if (modifier_) {
        c.key(c.dpy, c.keycode(c.dpy, modifier_), True, 0);
        c.flush(c.dpy);
    }
    // Each step is timed from the planned time of the one before, so delays do not add up. With an
    // interval of 8 ms the steps are due at 0, 8 and 16; if the second goes out at 11, the third
    // still aims for 16. Once a step is overdue the sleep returns at once, and the stream catches
    // up in a burst.
    auto next = std::chrono::steady_clock::now();
    first_ = next;
    for (unsigned button : buttons_) {
        std::this_thread::sleep_until(next);
        // Written on the sending thread, like first_, so read both only after join(). Five buttons
        // at 10 ms leave them about 40 ms apart; with no buttons last_ is not set here.
        last_ = std::chrono::steady_clock::now();
        c.button(c.dpy, button, True, 0);
        c.button(c.dpy, button, False, 0);
        c.flush(c.dpy);
        next += interval_;
    }
    // Without this the server would keep the modifier down for the input that follows.
    if (modifier_) c.key(c.dpy, c.keycode(c.dpy, modifier_), False, 0);
    // Returns once the server has handled every request, so after join() no event is still waiting
    // to be sent, though GTK may have yet to deliver some.
    c.sync(c.dpy, False);
}

} // namespace vantora::test

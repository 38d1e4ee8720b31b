#include "support/gui/Display.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantora::test {

namespace {

// Whether an X client can connect to `display` now (libX11 loaded at run time, as for XInput);
// for the report when GTK cannot start.
bool xServerAnswers(const char* display) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!x11) return true;  // let GTK find out
    using OpenFn = void* (*)(const char*);
    using CloseFn = int (*)(void*);
    auto open = reinterpret_cast<OpenFn>(dlsym(x11, "XOpenDisplay"));
    auto close = reinterpret_cast<CloseFn>(dlsym(x11, "XCloseDisplay"));
    bool answers = true;
    if (open && close) {
        void* connection = open(display);
        answers = connection != nullptr;
        if (connection) close(connection);
    }
    dlclose(x11);
    return answers;
}

} // namespace

bool displayAvailable() {
    static const bool ok = [] {
        if (gtk_init_check()) {
            Gtk::init_gtkmm_internals();
            return true;
        }
        // Say what the process was given, and whether a plain X client gets through.
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* auth = std::getenv("XAUTHORITY");
        std::fprintf(stderr, "GTK cannot open a display: DISPLAY=%s WAYLAND_DISPLAY=%s XAUTHORITY=%s; X client %s\n",
                     display ? display : "(unset)", wayland ? wayland : "(unset)", auth ? auth : "(unset)",
                     display && *display ? (xServerAnswers(display) ? "connects" : "cannot connect") : "not tried");
        return false;
    }();
    return ok;
}

namespace {

bool startPrivateServer() {
    if (gdk_display_manager_get_default_display(gdk_display_manager_get())) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);  // the server dies with the test
        close(fds[0]);
        const std::string fd = std::to_string(fds[1]);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
               static_cast<char*>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts clients; a busy machine may take a
    // while to start it.
    std::string number;
    pollfd wait{fds[0], POLLIN, 0};
    while (poll(&wait, 1, 30000) > 0) {
        char c = 0;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number.push_back(c);
    }
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    static const pid_t server = pid;
    std::atexit([] { kill(server, SIGTERM); });
    return true;
}

} // namespace

bool PrivateDisplay::ensure() {
    static const bool ok = startPrivateServer();
    return ok;
}

} // namespace vantora::test

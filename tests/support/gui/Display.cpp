#include "support/gui/Display.hpp"

#include "platform/ui/DisplayGL.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <vector>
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

// Runs this process's own program again with the same arguments, when it has not done so too
// often already; returns only when it does not.
void restartProcess() {
    const char* previous = std::getenv("VANTORA_TEST_DISPLAY_RESTARTS");
    const int restarts = previous ? std::atoi(previous) : 0;
    if (restarts >= 3) return;
    std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> args;
    for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
    if (args.empty()) return;
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    setenv("VANTORA_TEST_DISPLAY_RESTARTS", std::to_string(restarts + 1).c_str(), 1);
    std::fprintf(stderr, "starting the test process again (%d)\n", restarts + 1);
    std::fflush(nullptr);
    g_usleep(G_USEC_PER_SEC / 2);  // a moment for the server, before the next try
    execv("/proc/self/exe", argv.data());
}

} // namespace

bool displayAvailable() {
    static const bool ok = [] {
        if (gtk_init_check()) {
            Gtk::init_gtkmm_internals();
            // Web pages are rasterised as the app has them on this display.
            DisplayGL::choosePageRasterisation();
            return true;
        }
        // Say what the process was given, and whether a plain X client gets through.
        const char* display = std::getenv("DISPLAY");
        const char* wayland = std::getenv("WAYLAND_DISPLAY");
        const char* auth = std::getenv("XAUTHORITY");
        const bool answers = display && *display && xServerAnswers(display);
        std::fprintf(stderr, "GTK cannot open a display: DISPLAY=%s WAYLAND_DISPLAY=%s XAUTHORITY=%s; X client %s\n",
                     display ? display : "(unset)", wayland ? wayland : "(unset)", auth ? auth : "(unset)",
                     display && *display ? (answers ? "connects" : "cannot connect") : "not tried");
        // On a loaded machine GTK's first connection to a shared X server is sometimes refused
        // while the server itself is up. GTK cannot start again in the same process, so the
        // process starts itself again (a test process runs one test), a few times at most.
        if (answers) restartProcess();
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

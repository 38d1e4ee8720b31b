#include "support/gui/Display.hpp"

#include <gdk/gdk.h>
#include <gtk/gtk.h>
#include <gtkmm/init.h>

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vantora::test {

bool displayAvailable() {
    static const bool ok = [] {
        // A display server starved of CPU on a busy machine may refuse a connection for a
        // moment: try a few times, and say so on standard error.
        constexpr int attempts = 4;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            if (gtk_init_check()) {
                Gtk::init_gtkmm_internals();
                return true;
            }
            const char* display = std::getenv("DISPLAY");
            std::fprintf(stderr, "cannot open display %s (attempt %d of %d)\n", display ? display : "(unset)", attempt,
                         attempts);
            if (!display || !*display) break;
            g_usleep(G_USEC_PER_SEC * attempt);
        }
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

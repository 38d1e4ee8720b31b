// A stand-in for the app in the process-lifetime tests: it starts a shell command line twice,
// the way the app starts its children (as a managed server through ServerProcess and as a device
// tool through ExternalCommandRunner), prints "ready" and then runs its main loop until it gets
// SIGUSR1, when it leaves the loop and returns from main, the way the app quits. The tests also
// kill it with SIGKILL instead.
//
// Usage: watchdog-standin-app '<shell command line>'

#include "devices/ExternalCommandRunner.hpp"
#include "devserver/ServerProcess.hpp"
#include "platform/Task.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <csignal>
#include <string>

#include <unistd.h>

using namespace vantora;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s '<shell command line>'\n", argv[0]);
        return 2;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);

    ServerProcess::Spec spec;
    spec.executable = "/bin/sh";
    spec.arguments = {"-c", argv[1]};
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        if (equals != std::string::npos) spec.environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    auto started = ServerProcess::start(spec);
    if (!std::holds_alternative<std::shared_ptr<ServerProcess>>(started)) {
        std::fprintf(stderr, "server: %s\n", std::get<std::string>(started).c_str());
        return 1;
    }
    auto server = std::get<std::shared_ptr<ServerProcess>>(started);

    ExternalCommandRunner::Request request{"/bin/sh", {"-c", argv[1]}, std::chrono::hours(1), {}, std::nullopt, {}};
    spawn(ExternalCommandRunner::run(std::move(request)), [](std::optional<std::string>, std::exception_ptr) {});

    std::printf("ready\n");
    std::fflush(stdout);
    // SIGUSR1 asks it to quit: the main loop ends and main returns.
    g_unix_signal_add(SIGUSR1, [](gpointer data) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
    }, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
    return 0;
}

/*
 * Holds one child process between adopt() and stop(); adopting clears the stopping flag, and
 * stopping empties the slot before a signal goes out, so a new server can be adopted during the
 * grace period.
 */
#include "canvas/devserver/ManagedDevServer.hpp"

#include "platform/Task.hpp"

#include <gio/gio.h>

#include <chrono>
#include <csignal>

namespace vantora {

ManagedDevServer::Process ManagedDevServer::adoptProcess(GSubprocess* process) {
    return Process(process, [](GSubprocess* p) {
        if (p) g_object_unref(p);
    });
}

void ManagedDevServer::adopt(Process process, std::string sourceID) {
    process_ = std::move(process);
    sourceID_ = std::move(sourceID);
    stopping_ = false;
}

void ManagedDevServer::stop() {
    if (!process_) return;
    stopping_ = true;
    auto process = std::move(process_);
    process_.reset();
    sourceID_.reset();
    // GSubprocess has no identifier once the process has exited, so neither signal nor timer is
    // needed.
    if (!g_subprocess_get_identifier(process.get())) return;  // already gone
    g_subprocess_send_signal(process.get(), SIGINT);
    Clock::current().schedule(std::chrono::milliseconds(2000), [process] {
        if (g_subprocess_get_identifier(process.get())) g_subprocess_force_exit(process.get());
    });
}

} // namespace vantora

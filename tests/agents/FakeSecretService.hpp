#pragma once
// A Secret Service stand-in (tests/agents/standin) on a test's private bus: it leaves every
// call unanswered ("hang") or refuses it late ("refuse <ms>").

#include "support/TestSupport.hpp"
#include "KeyringDaemon.hpp"

#include <gio/gio.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

namespace vantora::test {

// The stand-in, started on `busAddress`; the names of the calls it received are in log().
class FakeSecretService {
public:
    FakeSecretService(const std::string& busAddress, const fs::path& folder, std::vector<std::string> mode)
        : log_(folder / "secret-service-calls") {
        auto* launcher = g_subprocess_launcher_new(G_SUBPROCESS_FLAGS_NONE);
        g_subprocess_launcher_setenv(launcher, "DBUS_SESSION_BUS_ADDRESS", busAddress.c_str(), TRUE);
        g_subprocess_launcher_setenv(launcher, "FAKE_SECRET_SERVICE_LOG", log_.c_str(), TRUE);
        std::vector<const char*> argv{VANTORA_FAKE_SECRET_SERVICE};
        for (const auto& word : mode) argv.push_back(word.c_str());
        argv.push_back(nullptr);
        GError* error = nullptr;
        process_ = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
        g_object_unref(launcher);
        if (!process_) {
            reportFailure(std::string("the stand-in did not start: ") + (error ? error->message : "?"));
            if (error) g_error_free(error);
            return;
        }
        ready_ = runMainLoopUntil([&] { return nameHasOwner(busAddress, "org.freedesktop.secrets"); });
    }
    ~FakeSecretService() {
        if (!process_) return;
        g_subprocess_send_signal(process_, SIGTERM);
        g_subprocess_wait(process_, nullptr, nullptr);
        g_object_unref(process_);
    }
    bool ready() const { return ready_; }
    std::string calls() const { return fs::exists(log_) ? readFile(log_) : std::string(); }

private:
    fs::path log_;
    GSubprocess* process_ = nullptr;
    bool ready_ = false;
};


} // namespace vantora::test

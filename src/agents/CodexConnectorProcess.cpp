#include "agents/CodexConnectorProcess.hpp"

#include "model/AgentProvider.hpp"
#include "agents/BundledTools.hpp"
#include "agents/CodexConnectionStore.hpp"
#include "agents/EvidenceStore.hpp"
#include "platform/ChildProcessWatchdog.hpp"
#include "platform/UUID.hpp"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <fcntl.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace vantora {

namespace {

pid_t pidOf(GSubprocess* process) {
    const char* identifier = process ? g_subprocess_get_identifier(process) : nullptr;
    if (!identifier) return 0;
    return static_cast<pid_t>(g_ascii_strtoll(identifier, nullptr, 10));
}

// Reads and drops the connector's output so it never blocks on a full pipe.
void drainOutput(GInputStream* stream, GCancellable* cancellable) {
    g_input_stream_skip_async(
        stream, 64 * 1024, G_PRIORITY_DEFAULT, cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* watch = static_cast<GCancellable*>(data);
            gssize skipped = g_input_stream_skip_finish(G_INPUT_STREAM(source), result, nullptr);
            if (skipped > 0 && !g_cancellable_is_cancelled(watch)) {
                drainOutput(G_INPUT_STREAM(source), watch);
            }
            g_object_unref(watch);
        },
        g_object_ref(cancellable));
}

std::optional<OrvexCodexConnection> readConnectionFile(const fs::path& file) {
    // Opened without following a link; capped before it is read.
    int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[4096];
    while (true) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        bytes.append(buffer, static_cast<size_t>(got));
        if (bytes.size() > CodexConnectorProcess::maxConnectionFileBytes) break;
    }
    ::close(fd);
    if (bytes.size() > CodexConnectorProcess::maxConnectionFileBytes) return std::nullopt;
    return OrvexCodexConnection::decode(bytes);
}

// Sends KILL to everything of a stopped connector after the grace period, whether or not the
// connector itself has ended by then: what it and its agents started, what ignored TERM, and
// what left its group (the watchdog shell adopted it). Then removes its run folder again: what
// the connector or its agents still wrote after the first removal goes too.
void killAfterGrace(GSubprocess* process, pid_t shell, std::optional<fs::path> runFolder) {
    Clock::current().schedule(CodexConnectorProcess::killGrace, [process, shell, runFolder = std::move(runFolder)] {
        // A collected shell leaves at most members of its own group (a group id is not handed
        // out again while any member lives).
        if (g_subprocess_get_identifier(process)) {
            ChildProcessWatchdog::endTree(shell, SIGKILL);
        } else {
            ::killpg(shell, SIGKILL);
            ChildProcessWatchdog::endLeftovers(shell, SIGKILL);  // the shell was killed: its orphans
        }
        g_object_unref(process);
        if (runFolder) EvidenceStore::removeFolder(*runFolder);
    });
}

} // namespace

CodexConnectorProcess& CodexConnectorProcess::shared() {
    static CodexConnectorProcess* process = new CodexConnectorProcess();  // lives as long as the app
    return *process;
}

std::string CodexConnectorProcess::currentConfiguration() {
    auto agent = AgentProvider::current();
    return agent.rawValue() + "|" + agent.model().value_or("");
}

bool CodexConnectorProcess::isRunning() const { return pidOf(process_) != 0; }

int CodexConnectorProcess::processID() const { return pidOf(process_); }

Task<OrvexCodexConnection> CodexConnectorProcess::start(CancellationToken token) {
    // The singleton lives as long as the app, so `this` stays valid across the waits.
    auto configuration = currentConfiguration();
    if (isRunning() && cached_ && runningConfiguration_ == configuration) co_return *cached_;
    stop();

    auto agent = AgentProvider::current();
    auto node = BundledTools::node().valueOrThrow();
    auto script = BundledTools::script("codex-bridge.mjs").valueOrThrow();
    auto agentExecutable = BundledTools::agent(agent).valueOrThrow();
    EvidenceStore::privateDirectory(EvidenceStore::connectorDirectory());
    auto runFolder = EvidenceStore::privateDirectory(EvidenceStore::connectorDirectory() / newUppercaseUUID());
    runDirectory_ = runFolder;
    runningConfiguration_ = configuration;

    auto* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    std::string inheritedPath = g_getenv("PATH") ? g_getenv("PATH") : "";
    g_subprocess_launcher_setenv(launcher, "VANTORA_BRIDGE_ROOT", runFolder.c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "VANTORA_AGENT_PROVIDER", agent.rawValue().c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, "VANTORA_AGENT_MODEL", agent.model().value_or("").c_str(), TRUE);
    g_subprocess_launcher_setenv(launcher, agent.binaryOverrideKey().c_str(), agentExecutable.c_str(), TRUE);
    std::string path = node.parent_path().string() + ":" + agentExecutable.parent_path().string() +
                       ":/home/linuxbrew/.linuxbrew/bin:/usr/local/bin:/usr/bin:/bin:" + inheritedPath;
    g_subprocess_launcher_setenv(launcher, "PATH", path.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher, "NODE_OPTIONS");
    g_subprocess_launcher_unsetenv(launcher, "NODE_PATH");
    g_subprocess_launcher_set_cwd(launcher, runFolder.c_str());
    // Under the child-process watchdog, as device tools and servers run: its shell leads a group
    // of its own, adopts whatever the connector's agents leave behind (even what left their
    // groups), passes TERM on to all of it and ends all of it when the app goes, however the app
    // ends. It reports the connector's own end on the status pipe.
    g_subprocess_launcher_set_child_setup(launcher, ChildProcessWatchdog::prepareChild,
                                          reinterpret_cast<gpointer>(static_cast<std::intptr_t>(::getpid())), nullptr);
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        g_object_unref(launcher);
        stop();
        throw std::runtime_error("The connector could not be launched.");
    }
    g_subprocess_launcher_take_fd(launcher, statusPipe[1], ChildProcessWatchdog::statusDescriptor);
    g_subprocess_launcher_setenv(launcher, ChildProcessWatchdog::statusVariable,
                                 std::to_string(ChildProcessWatchdog::statusDescriptor).c_str(), TRUE);

    GError* error = nullptr;
    auto [program, arguments] = ChildProcessWatchdog::wrap(node, {script.string()});
    std::vector<const gchar*> argv{program.c_str()};
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GSubprocess* launched = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);  // closes the status pipe's write end here
    if (!launched) {
        ::close(statusPipe[0]);
        std::string message = error ? error->message : "The connector could not be launched.";
        if (error) g_error_free(error);
        stop();
        throw std::runtime_error(message);
    }
    process_ = launched;
    shell_ = pidOf(launched);
    // The connector has ended (the shell may stay for what it left behind): stopped as a whole.
    ChildProcessWatchdog::watchStatus(statusPipe[0], [watched = G_SUBPROCESS(g_object_ref(launched))](std::optional<int>) {
        CodexConnectorProcess::shared().handleExit(watched);
        g_object_unref(watched);
    });
    watch_ = g_cancellable_new();
    drainOutput(g_subprocess_get_stdout_pipe(launched), watch_);
    g_subprocess_wait_async(
        launched, watch_,
        [](GObject* source, GAsyncResult* result, gpointer) {
            GError* waitError = nullptr;
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, &waitError);
            bool cancelled = waitError && g_error_matches(waitError, G_IO_ERROR, G_IO_ERROR_CANCELLED);
            if (waitError) g_error_free(waitError);
            if (!cancelled) CodexConnectorProcess::shared().handleExit(G_SUBPROCESS(source));
        },
        nullptr);

    auto name = agent.name();
    auto file = runFolder / "connection.json";
    for (int attempt = 1; attempt <= maxAttempts; ++attempt) {
        if (token.isCancelled()) {
            if (process_ == launched) stop();
            throw CancelledError();
        }
        if (process_ != launched || !isRunning()) {
            if (process_ == launched) stop();
            throw ConnectionSettingsError("The " + name + " connector stopped. Try Connect " + name + " again.");
        }
        if (auto record = readConnectionFile(file)) {
            try {
                (void)record->validatedURL();
            } catch (...) {
                stop();
                throw;
            }
            cached_ = *record;
            co_return *record;
        }
        try {
            co_await sleepFor(attemptInterval, token);
        } catch (const CancelledError&) {
            if (process_ == launched) stop();
            throw;
        }
    }
    if (process_ == launched) stop();
    throw ConnectionSettingsError("The " + name + " connector did not start. Try Connect " + name + " again.");
}

void CodexConnectorProcess::stop() {
    GSubprocess* process = std::exchange(process_, nullptr);
    cached_.reset();
    if (watch_) {
        g_cancellable_cancel(watch_);
        g_object_unref(watch_);
        watch_ = nullptr;
    }
    const pid_t shell = std::exchange(shell_, 0);
    if (process) {
        if (pid_t pid = pidOf(process)) {
            // The watchdog shell passes TERM on to every process below it; what it can no longer
            // reach (the shell is being killed) is found by its mark.
            ::killpg(pid, SIGTERM);
            ChildProcessWatchdog::endLeftovers(pid, SIGTERM);
            killAfterGrace(process, pid, runDirectory_);  // takes over the reference
        } else {
            // The shell has gone already (killed outright): what it watched carries its mark.
            ChildProcessWatchdog::endLeftovers(shell, SIGTERM);
            killAfterGrace(process, shell, runDirectory_);
        }
    }
    if (runDirectory_) {
        // The copies of the user's sources inside are read-only.
        EvidenceStore::removeFolder(*runDirectory_);
        runDirectory_.reset();
    }
}

void CodexConnectorProcess::handleExit(GSubprocess* ended) {
    if (!process_ || process_ != ended) return;
    stop();
    CodexConnectionStore::shared().managedConnectorStopped();
}

} // namespace vantora

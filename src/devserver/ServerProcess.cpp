#include "devserver/ServerProcess.hpp"

#include "platform/ChildProcessWatchdog.hpp"

#include <gio/gio.h>

#include <csignal>
#include <cstdint>
#include <tuple>

#include <signal.h>
#include <unistd.h>

namespace vantora {

namespace {

void ownProcessGroup(gpointer) { ::setpgid(0, 0); }

// `signal` to a tree `start` made. KILL under the watchdog goes to everything below the shell
// first: the shell is the subreaper of what left the group, and a shell killed first would hand
// all of that to init, out of reach.
void signalTree(int pid, bool watchdog, int signal) {
    if (pid <= 0) return;
    if (watchdog && signal == SIGKILL) {
        ChildProcessWatchdog::endTree(pid, SIGKILL);
        return;
    }
    if (::kill(-pid, signal) != 0) ::kill(pid, signal);
}

// KILL to whatever is left of the tree after `grace`, whether or not its owner is still there.
// While the shell has not been collected everything of the tree is below it or in its group;
// once it has, at most members of its group are left (a group id is not handed out again while
// any member lives). Takes over the reference to `process`.
void killAfterGrace(GSubprocess* process, int pid, bool watchdog, std::chrono::milliseconds grace) {
    Clock::current().schedule(grace, [process, pid, watchdog] {
        if (g_subprocess_get_identifier(process)) signalTree(pid, watchdog, SIGKILL);
        else if (pid > 0 && ::kill(-pid, 0) == 0) ::kill(-pid, SIGKILL);
        g_object_unref(process);
    });
}

} // namespace

std::variant<std::shared_ptr<ServerProcess>, std::string> ServerProcess::start(const Spec& spec) {
    std::filesystem::path program = spec.executable;
    std::vector<std::string> arguments = spec.arguments;
    if (spec.watchdog) std::tie(program, arguments) = ChildProcessWatchdog::wrap(spec.executable, spec.arguments);

    // Standard input is the null device unless a flag asks otherwise.
    GSubprocessLauncher* launcher =
        g_subprocess_launcher_new(GSubprocessFlags(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    std::vector<std::string> environment;
    for (const auto& [name, value] : spec.environment) environment.push_back(name + "=" + value);
    std::vector<const gchar*> envp;
    for (const auto& entry : environment) envp.push_back(entry.c_str());
    envp.push_back(nullptr);
    g_subprocess_launcher_set_environ(launcher, const_cast<gchar**>(envp.data()));
    if (!spec.workingDirectory.empty()) g_subprocess_launcher_set_cwd(launcher, spec.workingDirectory.c_str());
    // Under the watchdog: its own group, a subreaper for everything below it, and the end of the
    // app's life as a signal to end it all.
    if (spec.watchdog)
        g_subprocess_launcher_set_child_setup(launcher, ChildProcessWatchdog::prepareChild,
                                              reinterpret_cast<gpointer>(static_cast<std::intptr_t>(::getpid())), nullptr);
    else
        g_subprocess_launcher_set_child_setup(launcher, ownProcessGroup, nullptr, nullptr);

    std::vector<const gchar*> argv;
    const std::string programText = program.string();
    argv.push_back(programText.c_str());
    for (const auto& argument : arguments) argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    GError* error = nullptr;
    GSubprocess* process = g_subprocess_launcher_spawnv(launcher, argv.data(), &error);
    g_object_unref(launcher);
    if (!process) {
        std::string message = error ? error->message : "The process could not be started.";
        if (error) g_error_free(error);
        return message;
    }

    std::shared_ptr<ServerProcess> server(new ServerProcess());
    server->process_ = process;
    server->watchdog_ = spec.watchdog;
    server->cancellable_ = g_cancellable_new();
    if (const gchar* identifier = g_subprocess_get_identifier(process)) server->pid_ = std::atoi(identifier);
    auto* waitHandle = new std::weak_ptr<ServerProcess>(server);
    g_subprocess_wait_async(
        process, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<ServerProcess>> weak(static_cast<std::weak_ptr<ServerProcess>*>(data));
            g_subprocess_wait_finish(G_SUBPROCESS(source), result, nullptr);
            auto self = weak->lock();
            if (!self) return;
            self->running_ = false;
            Exit exit;
            if (g_subprocess_get_if_signaled(self->process_)) {
                exit.signalled = true;
                exit.status = g_subprocess_get_term_sig(self->process_);
            } else {
                exit.status = g_subprocess_get_exit_status(self->process_);
            }
            self->exit_ = exit;
            if (!self->outputDone_) {
                // A descendant may hold the pipe open: report the exit half a second later anyway.
                std::weak_ptr<ServerProcess> later = self;
                self->eofTimer_ = Clock::current().schedule(std::chrono::milliseconds(500), [later] {
                    if (auto owner = later.lock()) {
                        owner->eofTimer_ = 0;
                        owner->outputDone_ = true;
                        g_cancellable_cancel(owner->cancellable_);
                        owner->finishIfDone();
                    }
                });
            }
            self->finishIfDone();
        },
        waitHandle);
    server->readNext();
    return server;
}

ServerProcess::~ServerProcess() {
    // Let go of while it runs: ended as `stop` ends it.
    if (running_ && process_ && pid_ > 0) {
        signalTree(pid_, watchdog_, SIGTERM);
        killAfterGrace(G_SUBPROCESS(g_object_ref(process_)), pid_, watchdog_, std::chrono::milliseconds(2000));
    }
    if (eofTimer_) Clock::current().cancel(eofTimer_);
    if (cancellable_) {
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
    }
    if (process_) g_object_unref(process_);
}

void ServerProcess::readNext() {
    GInputStream* stream = g_subprocess_get_stdout_pipe(process_);
    auto* readHandle = new std::weak_ptr<ServerProcess>(shared_from_this());
    g_input_stream_read_bytes_async(
        stream, 8192, G_PRIORITY_DEFAULT, cancellable_,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::weak_ptr<ServerProcess>> weak(static_cast<std::weak_ptr<ServerProcess>*>(data));
            GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, nullptr);
            auto self = weak->lock();
            if (!self) {
                if (bytes) g_bytes_unref(bytes);
                return;
            }
            gsize size = 0;
            const auto* chunk = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
            if (!chunk || size == 0) {
                if (bytes) g_bytes_unref(bytes);
                if (self->outputDone_) return;
                self->outputDone_ = true;
                self->finishIfDone();
                return;
            }
            const std::string_view view(chunk, size);
            self->output_.append(view);
            if (self->onOutput) self->onOutput(view);
            g_bytes_unref(bytes);
            if (!self->outputDone_) self->readNext();
        },
        readHandle);
}

void ServerProcess::finishIfDone() {
    if (exitReported_ || !exit_ || !outputDone_) return;
    exitReported_ = true;
    if (eofTimer_) {
        Clock::current().cancel(eofTimer_);
        eofTimer_ = 0;
    }
    auto self = std::move(keepAlive_);  // alive until the end of this call
    if (onExit) onExit(*exit_);
}

void ServerProcess::signalGroup(int signal) {
    if (!running_ || pid_ <= 0) return;
    signalTree(pid_, watchdog_, signal);
}

void ServerProcess::stop(int first, std::chrono::milliseconds grace) {
    if (!running_) return;
    keepAlive_ = shared_from_this();  // until the exit was reported
    signalGroup(first);
    // The group and everything below the watchdog shell, whether or not the command itself has
    // ended: a descendant that ignored the first signal, or left the group, goes too.
    killAfterGrace(G_SUBPROCESS(g_object_ref(process_)), pid_, watchdog_, grace);
}

} // namespace vantora

/*
 * Starts a program through GSubprocess and follows it with two asynchronous operations, a chain of
 * line reads and one wait for its end. Both report through callbacks on the GLib main loop, so the
 * output and the exit flag change only while that loop runs, which is why the waiting methods turn
 * it. The callbacks share a State with the ChildProcess, and each pending one holds its own
 * reference, so a late callback still finds it.
 */
#include "support/ChildProcess.hpp"

#include "support/TestSupport.hpp"

#include <gio/gio.h>

#include <signal.h>
#include <sys/prctl.h>

namespace vantora::test {

// Owns the line reader, which is released with the last holder. `reading` is true while a read is
// pending.
struct ChildProcess::State {
    GDataInputStream* lines = nullptr;
    std::string text;
    bool reading = false;
    bool exited = false;
    ~State() {
        if (lines) g_object_unref(lines);
    }
};

// Reads the next line and, while there are lines, the one after; each read keeps the state alive.
void ChildProcess::readNext(const std::shared_ptr<State>& state) {
    state->reading = true;
    g_data_input_stream_read_line_async(
        state->lines, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Takes back the heap-allocated reference passed as user data, so it is freed on
            // either way out of the callback.
            std::unique_ptr<std::shared_ptr<State>> holder(static_cast<std::shared_ptr<State>*>(data));
            auto reader = *holder;
            char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, nullptr, nullptr);
            reader->reading = false;
            if (!line) return;  // the end of its output
            reader->text += line;
            // GIO strips the line ending, so it is put back; a last line without one gains it.
            // Text appears here only once its line is complete or the output ends.
            reader->text += "\n";
            g_free(line);
            readNext(reader);
        },
        new std::shared_ptr<State>(state));
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const Options& options) {
    if (argv.empty()) {
        reportFailure("a child process needs a program");
        return;
    }
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    // Names are set before others are removed, so a name in both `env` and `unset` ends up
    // removed.
    for (const auto& [name, value] : options.env) g_subprocess_launcher_setenv(launcher, name.c_str(), value.c_str(), TRUE);
    for (const auto& name : options.unset) g_subprocess_launcher_unsetenv(launcher, name.c_str());
    if (!options.cwd.empty()) g_subprocess_launcher_set_cwd(launcher, options.cwd.c_str());
    // Runs in the child between fork and exec. The setting survives an ordinary exec but is not
    // inherited by processes the child forks itself.
    g_subprocess_launcher_set_child_setup(
        launcher, [](gpointer) { prctl(PR_SET_PDEATHSIG, SIGTERM); }, nullptr, nullptr);
    std::vector<const char*> args;
    for (const auto& a : argv) args.push_back(a.c_str());
    args.push_back(nullptr);
    GError* error = nullptr;
    process_ = g_subprocess_launcher_spawnv(launcher, args.data(), &error);
    g_object_unref(launcher);
    if (!process_) {
        reportFailure("cannot start " + argv[0] + ": " + (error ? error->message : "unknown error"));
        if (error) g_error_free(error);
        return;
    }
    state_ = std::make_shared<State>();
    state_->lines = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    readNext(state_);
    // The end of the process and the end of its output arrive separately, so `exited` can turn
    // true while the last lines are still unread.
    g_subprocess_wait_async(
        process_, nullptr,
        [](GObject*, GAsyncResult*, gpointer data) {
            std::unique_ptr<std::shared_ptr<State>> done(static_cast<std::shared_ptr<State>*>(data));
            (*done)->exited = true;
        },
        new std::shared_ptr<State>(state_));
}

ChildProcess::~ChildProcess() {
    if (!process_) return;
    if (!state_->exited) g_subprocess_send_signal(process_, SIGTERM);
    // Worst case is 30 seconds: 20 after SIGTERM, 5 after the forced kill, and 5 for the last
    // read, which a grandchild holding the pipe open could otherwise delay without end.
    if (!runMainLoopUntil([&] { return state_->exited; }, std::chrono::seconds(20))) {
        g_subprocess_force_exit(process_);
        (void)runMainLoopUntil([&] { return state_->exited; }, std::chrono::seconds(5));  // best effort while tearing down
    }
    (void)runMainLoopUntil([&] { return !state_->reading; }, std::chrono::seconds(5));  // the last read ends
    g_object_unref(process_);
}

bool ChildProcess::exited() const { return !process_ || state_->exited; }

const std::string& ChildProcess::output() const {
    static const std::string none;
    return state_ ? state_->text : none;
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
    if (!process_) return false;
    return runMainLoopUntil([&] { return said(text); }, timeout);
}

ChildProcess::Exit ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
    Exit result;
    if (!process_ || !runMainLoopUntil([&] { return state_->exited; }, timeout)) return result;
    result.ended = true;
    // The end can be queried only after the wait has finished. Exit status 3 gives exited true,
    // status 3, signal 0; death by SIGTERM gives exited false, status -1, signal 15.
    if (g_subprocess_get_if_exited(process_)) {
        result.exited = true;
        result.status = g_subprocess_get_exit_status(process_);
    } else if (g_subprocess_get_if_signaled(process_)) {
        result.signal = g_subprocess_get_term_sig(process_);
    }
    return result;
}

ChildProcess::Exit ChildProcess::endWith(int signal, std::chrono::milliseconds timeout) {
    if (process_ && !state_->exited) g_subprocess_send_signal(process_, signal);
    return waitForExit(timeout);
}

} // namespace vantora::test

#include "devices/ExternalCommandRunner.hpp"

#include "model/SimulatorCaptureFailure.hpp"
#include "platform/ChildProcessWatchdog.hpp"

#include <glib.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <system_error>

extern char** environ;

namespace vantora {

namespace {

std::function<void(int)>& startObserver() {
    static std::function<void(int)> observer;
    return observer;
}

[[noreturn]] void throwErrno(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// An open file that is closed with its owner.
struct FileDescriptor {
    int fd = -1;
    FileDescriptor() = default;
    explicit FileDescriptor(int value) : fd(value) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd >= 0) ::close(fd);
    }
};

// A private (0600, O_EXCL) file in the temporary folder, unlinked at once: the run reaches it
// only through its descriptor, so nothing of it is left behind however the run or the
// application ends.
int makeOutputFile(const char* suffix) {
    std::string name = std::string(g_get_tmp_dir()) + "/VantoraCommand-XXXXXX" + suffix;
    const int fd = ::mkostemps(name.data(), static_cast<int>(std::strlen(suffix)), O_CLOEXEC);
    if (fd < 0) throwErrno(errno, "Could not create a temporary file");
    ::unlink(name.c_str());
    return fd;
}

std::optional<std::string> readAll(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    std::string bytes;
    bytes.resize(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (true) {
        if (done == bytes.size()) bytes.resize(done + 65536);  // it may still have grown
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The state one run shares with its child watch and its timers.
struct RunState {
    pid_t pid = -1;
    bool exited = false;
    int waitStatus = 0;
    std::coroutine_handle<> waiter;

    void wake() {
        if (auto handle = std::exchange(waiter, {})) handle.resume();
    }
};

// Suspends until the child exits, the token is cancelled or `delay` passes, whichever comes
// first. A wake-up may come early; the caller's loop checks again.
struct WakeUp {
    std::shared_ptr<RunState> state;
    Clock& clock;
    Clock::Duration delay;
    CancellationToken token;
    Clock::TimerID timer = 0;
    std::uint64_t cancelCallback = 0;

    bool await_ready() const { return state->exited || token.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle) {
        state->waiter = handle;
        auto shared = state;
        timer = clock.schedule(delay, [shared] { shared->wake(); });
        // Never resume inside cancel(): the canceller finishes first.
        Clock* onClock = &clock;
        cancelCallback = token.onCancel([shared, onClock] { onClock->schedule(Clock::Duration(0), [shared] { shared->wake(); }); });
    }
    void await_resume() {
        if (timer) clock.cancel(timer);
        if (cancelCallback) token.removeCallback(cancelCallback);
    }
};

std::vector<std::string> mergedEnvironment(const std::map<std::string, std::string>& overrides) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        const auto equals = text.find('=');
        if (equals == std::string_view::npos) continue;
        merged.insert_or_assign(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    for (const auto& [key, value] : overrides) merged.insert_or_assign(key, value);
    std::vector<std::string> out;
    out.reserve(merged.size());
    for (const auto& [key, value] : merged) out.push_back(key + "=" + value);
    return out;
}

// Starts /bin/sh with the watchdog script in a new process group of its own, output and error
// on the two files, input from /dev/null, default signal dispositions and an empty mask.
pid_t spawnWatched(const ExternalCommandRunner::Request& request, int outFd, int errFd) {
    auto [program, arguments] = ChildProcessWatchdog::wrap(request.executable, request.arguments);
    std::string programText = program.string();
    std::vector<char*> argv{programText.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto environment = mergedEnvironment(request.environment);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
    if (request.workingDirectory) posix_spawn_file_actions_addchdir_np(&actions, request.workingDirectory->c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    pid_t pid = -1;
    const int error = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throwErrno(error, "Could not start " + request.executable.string());
    return pid;
}

void childExited(GPid, gint waitStatus, gpointer data) {
    auto& state = *static_cast<std::shared_ptr<RunState>*>(data);
    state->exited = true;
    state->waitStatus = waitStatus;
    runGuarded("command exit", [&] { state->wake(); });
}

void releaseState(gpointer data) { delete static_cast<std::shared_ptr<RunState>*>(data); }

int exitStatus(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return 1;
}

} // namespace

int ExternalCommandRunner::spawn(const Request& request, int outFd, int errFd) {
    return spawnWatched(request, outFd, errFd);
}

void ExternalCommandRunner::setStartObserverForTesting(std::function<void(int)> observer) {
    startObserver() = std::move(observer);
}

std::optional<std::string> ExternalCommandRunner::readTail(int fd, std::size_t limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t offset = size > limit ? size - limit : 0;
    std::string bytes(size - offset, '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // truncated meanwhile
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

std::string ExternalCommandRunner::failureMessage(std::string_view output, std::string_view errorOutput) {
    std::string joined;
    const std::size_t total = output.size() + errorOutput.size();
    const std::size_t skip = total > quotedBytes ? total - quotedBytes : 0;
    if (skip < output.size()) joined.append(output.substr(skip));
    joined.append(errorOutput.substr(skip > output.size() ? skip - output.size() : 0));
    const bool valid = g_utf8_validate_len(joined.data(), joined.size(), nullptr);
    return "Simulator operation failed.\n\n" + (valid ? joined : std::string("Device command failed."));
}

Task<std::string> ExternalCommandRunner::run(Request request, CancellationToken token) {
    token.checkCancellation();
    FileDescriptor out(makeOutputFile(""));
    FileDescriptor err(makeOutputFile(".stderr"));
    auto state = std::make_shared<RunState>();
    state->pid = spawnWatched(request, out.fd, err.fd);
    g_child_watch_add_full(G_PRIORITY_DEFAULT, state->pid, childExited, new std::shared_ptr<RunState>(state), releaseState);
    if (startObserver()) startObserver()(state->pid);

    // Whatever way the run leaves before the tool has ended (an observer that throws), nothing
    // of its group outlives it.
    struct GroupGuard {
        std::shared_ptr<RunState> state;
        bool stopped = false;
        ~GroupGuard() {
            if (!state->exited && !stopped) ::kill(-state->pid, SIGKILL);
        }
    } guard{state};

    Clock& clock = Clock::current();
    const Clock::Duration deadline = clock.now() + request.timeout;
    auto nextObservation = Clock::Duration::min();
    off_t observedSize = 0;  // an empty output is not worth a call; the final observation always comes
    while (!state->exited) {
        const Clock::Duration now = clock.now();
        if (request.observeOutput && now >= nextObservation) {
            nextObservation = now + observationInterval;
            struct stat info {};
            if (::fstat(out.fd, &info) == 0 && info.st_size != observedSize) {
                if (auto tail = readTail(out.fd, observedBytes)) {
                    observedSize = info.st_size;
                    request.observeOutput(*tail);
                }
            }
            if (state->exited) break;
        }
        if (token.isCancelled() || clock.now() > deadline) {
            // Terminate the whole group (the watchdog shell passes it on as well), give it the
            // full grace period whatever the caller's token says, then kill what is left.
            ::kill(-state->pid, SIGTERM);
            auto grace = sleepFor(clock, terminationGrace);
            co_await grace;
            ::kill(-state->pid, SIGKILL);
            guard.stopped = true;
            if (token.isCancelled()) throw CancelledError();
            throw SimulatorCaptureFailure("Simulator operation timed out. The old screenshot was kept.");
        }
        Clock::Duration wait = deadline - clock.now() + Clock::Duration(1);
        if (request.observeOutput) wait = std::min(wait, nextObservation - clock.now());
        // Awaiters are named locals throughout: GCC 12 can destroy a temporary one twice.
        WakeUp wake{state, clock, std::max(wait, Clock::Duration(0)), token};
        co_await wake;
    }

    token.checkCancellation();
    const bool succeeded = exitStatus(state->waitStatus) == 0;
    // A build's output can run to hundreds of megabytes: the whole of it is read only when the
    // caller wants it back; the observer and the failure text need its end alone.
    if (succeeded && request.keepOutput) {
        auto output = readAll(out.fd);
        if (!output) throwErrno(errno, "Could not read the command's output");
        if (request.observeOutput) {
            const std::size_t keep = std::min(output->size(), observedBytes);
            request.observeOutput(std::string_view(*output).substr(output->size() - keep));
        }
        co_return std::move(*output);
    }
    auto tail = readTail(out.fd, std::max(observedBytes, quotedBytes));
    if (!tail) throwErrno(errno, "Could not read the command's output");
    if (request.observeOutput) {
        const std::size_t keep = std::min(tail->size(), observedBytes);
        request.observeOutput(std::string_view(*tail).substr(tail->size() - keep));
    }
    if (succeeded) co_return std::string();
    auto errorTail = readTail(err.fd, quotedBytes);
    if (!errorTail) throwErrno(errno, "Could not read the command's error output");
    throw SimulatorCaptureFailure(failureMessage(*tail, *errorTail));
}

} // namespace vantora

#include "devices/ExternalCommandRunner.hpp"

#include "model/SimulatorCaptureFailure.hpp"
#include "platform/ChildProcessWatchdog.hpp"

#include <glib.h>
#include <glib-unix.h>

#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <system_error>
#include <utility>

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

// The whole file open at `fd` when it holds at most `limit` bytes; nothing (errno set) when it
// cannot be read, and an empty optional with errno EFBIG when it is larger. The string is sized
// once from the file's size: a file that still grows is read up to the limit and one byte more.
std::optional<std::string> readAll(int fd, std::size_t limit) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return std::nullopt;
    if (static_cast<std::size_t>(info.st_size) > limit) {
        errno = EFBIG;
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(info.st_size), '\0');
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;  // truncated meanwhile
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    char more;
    if (done == static_cast<std::size_t>(info.st_size) && ::pread(fd, &more, 1, static_cast<off_t>(done)) == 1) {
        // It grew after the size was taken: read the rest the same way, still within the limit.
        auto rest = readAll(fd, limit);
        if (rest) return rest;
        return std::nullopt;
    }
    return bytes;
}

// Keeps the disk a spool file takes bounded while the tool writes on into it: once more than
// `limit` bytes of it are on disk, everything before its last `keep` bytes is released (a hole
// punched at its start: the file keeps its length, the tool goes on writing at its own offset,
// and its end stays where it was for the reads of its tail). A whole read of a file that long
// fails as too large anyway. A file system that cannot punch holes keeps the file as it is.
void boundSpool(int fd, std::size_t limit, std::size_t keep) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return;
    if (static_cast<std::size_t>(info.st_size) <= limit || static_cast<std::uint64_t>(info.st_blocks) * 512 <= limit) return;
    const off_t block = info.st_blksize > 0 ? info.st_blksize : 4096;
    const off_t end = (info.st_size - static_cast<off_t>(keep)) / block * block;
    if (end <= 0) return;
    ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, end);
}

// The state one run shares with its child watch and its timers.
struct RunState {
    pid_t pid = -1;
    bool exited = false;  // the watchdog shell has ended
    int waitStatus = 0;
    // The tool's own end, as the shell reports it on the status pipe (the shell may stay a while
    // longer for what the tool left running).
    bool toolEnded = false;
    int toolStatus = 0;
    std::coroutine_handle<> waiter;

    bool finished() const { return toolEnded || exited; }
    int status() const;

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

    bool await_ready() const { return state->finished() || token.isCancelled(); }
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

// What the child of `spawnWatched` needs, prepared before it starts: it shares the app's memory
// until its exec, so it allocates nothing and calls only async-signal-safe functions.
struct SpawnPlan {
    const char* program = nullptr;
    char* const* argv = nullptr;
    char* const* envp = nullptr;
    const char* workingDirectory = nullptr;
    int descriptors[4] = {-1, -1, -1, -1};  // input, output, error, status: become 0 to 3
    void* appPid = nullptr;
    int error = 0;  // set by the child when it could not start the program
    bool chdirFailed = false;
};

int startChild(void* data) {
    auto& plan = *static_cast<SpawnPlan*>(data);
    // Default dispositions before the mask opens (a handler of the app's must never run here),
    // a group of its own, the subreaper and the parent-death signal.
    ChildProcessWatchdog::prepareChild(plan.appPid);
    // Every descriptor the child keeps is moved above the targets first, so that one target's
    // dup2 cannot overwrite another's source.
    int moved[4];
    for (int k = 0; k < 4; ++k) moved[k] = plan.descriptors[k] >= 0 ? ::fcntl(plan.descriptors[k], F_DUPFD, 4) : -1;
    for (int k = 0; k < 4; ++k) {
        if (moved[k] >= 0 && ::dup2(moved[k], k) < 0) {
            plan.error = errno;
            ::_exit(127);
        }
    }
    const unsigned firstClosed = moved[3] >= 0 ? 4 : 3;
    if (::syscall(SYS_close_range, firstClosed, ~0U, 0) != 0) {
        for (int fd = static_cast<int>(firstClosed); fd < 65536; ++fd) ::close(fd);
    }
    if (plan.workingDirectory && ::chdir(plan.workingDirectory) != 0) {
        plan.error = errno;
        plan.chdirFailed = true;
        ::_exit(127);
    }
    ::execve(plan.program, plan.argv, plan.envp);
    plan.error = errno;
    ::_exit(127);
}

// Starts /bin/sh with the watchdog script (a new process group of its own, a subreaper that ends
// with the app, default signal dispositions, an empty mask), output and error on the two files,
// input from /dev/null. `statusFd`, when given, becomes the script's status descriptor.
// The child shares the app's memory until it execs (vfork semantics, as posix_spawn makes it):
// a fork would copy the app's page tables on the main thread, which grows with the app's memory
// (8 ms at 10 MB, 30 ms at 400 MB measured, against 1 ms here) and holds the main loop as long.
pid_t spawnWatched(const ExternalCommandRunner::Request& request, int outFd, int errFd, int statusFd = -1) {
    auto [program, arguments] = ChildProcessWatchdog::wrap(request.executable, request.arguments);
    std::string programText = program.string();
    std::vector<char*> argv{programText.data()};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    auto overrides = request.environment;
    if (statusFd >= 0)
        overrides.insert_or_assign(ChildProcessWatchdog::statusVariable, std::to_string(ChildProcessWatchdog::statusDescriptor));
    auto environment = mergedEnvironment(overrides);
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    FileDescriptor input(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (input.fd < 0) throwErrno(errno, "Could not open /dev/null");
    SpawnPlan plan;
    plan.program = programText.c_str();
    plan.argv = argv.data();
    plan.envp = envp.data();
    plan.workingDirectory = request.workingDirectory ? request.workingDirectory->c_str() : nullptr;
    plan.descriptors[0] = input.fd;
    plan.descriptors[1] = outFd;
    plan.descriptors[2] = errFd;
    plan.descriptors[3] = statusFd;
    plan.appPid = reinterpret_cast<void*>(static_cast<std::intptr_t>(::getpid()));

    constexpr std::size_t stackSize = 256 * 1024;
    void* stack = ::mmap(nullptr, stackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (stack == MAP_FAILED) throwErrno(errno, "Could not start " + request.executable.string());
    // No handler of the app's may run in the child while it shares the app's memory: every
    // signal stays blocked until the child has set the defaults.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t pid = ::clone(startChild, static_cast<char*>(stack) + stackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ::munmap(stack, stackSize);
    if (pid < 0) throwErrno(cloneError, "Could not start " + request.executable.string());
    if (plan.error != 0) {
        // The child has exited: collect it here, no watch will.
        int ignored = 0;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        int code = EIO;
        if (plan.chdirFailed || plan.error == ENOENT) code = ENOENT;
        else if (plan.error == EACCES || plan.error == ENOMEM) code = plan.error;
        throwErrno(code, "Could not start " + request.executable.string());
    }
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

int RunState::status() const { return toolEnded ? toolStatus : exitStatus(waitStatus); }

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

std::string ExternalCommandRunner::outputTooLargeMessage(std::size_t limit) {
    return "Simulator operation failed.\n\nThe tool printed more than " + std::to_string(limit >> 20) +
           " MB, more than a device command is expected to return. Its output was not read.";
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
    int statusPipe[2];
    if (::pipe2(statusPipe, O_CLOEXEC | O_NONBLOCK) != 0) throwErrno(errno, "Could not make a pipe");
    FileDescriptor statusRead(statusPipe[0]);
    {
        FileDescriptor statusWrite(statusPipe[1]);
        state->pid = spawnWatched(request, out.fd, err.fd, statusWrite.fd);
    }
    g_child_watch_add_full(G_PRIORITY_DEFAULT, state->pid, childExited, new std::shared_ptr<RunState>(state), releaseState);
    // The tool's own end, as the shell reports it on the status pipe (the shell may stay a while
    // longer for what the tool left running). A pipe closed without a status (the shell was
    // killed) leaves the shell's own exit to end the run. The watch owns the read end from here.
    ChildProcessWatchdog::watchStatus(std::exchange(statusRead.fd, -1), [state](std::optional<int> status) {
        if (!status) return;
        state->toolStatus = *status;
        state->toolEnded = true;
        state->wake();
    });
    if (startObserver()) startObserver()(state->pid);

    // Whatever way the run leaves before the tool has ended (an observer that throws), nothing
    // of its group outlives it.
    struct GroupGuard {
        std::shared_ptr<RunState> state;
        bool stopped = false;
        ~GroupGuard() {
            if (!state->finished() && !stopped) ChildProcessWatchdog::endTree(state->pid, SIGKILL);
        }
    } guard{state};

    Clock& clock = Clock::current();
    const Clock::Duration deadline = clock.now() + request.timeout;
    // What is on disk of the output is bounded as what is read of it is: past the output limit
    // only its end is kept.
    const std::size_t spoolLimit = std::max(request.outputLimit, observedBytes + quotedBytes);
    const auto boundSpools = [&] {
        boundSpool(out.fd, spoolLimit, std::max(observedBytes, quotedBytes));
        boundSpool(err.fd, spoolLimit, quotedBytes);
    };
    auto nextSpoolCheck = clock.now() + spoolCheckInterval;
    auto nextObservation = Clock::Duration::min();
    off_t observedSize = 0;  // an empty output is not worth a call; the final observation always comes
    while (!state->finished()) {
        const Clock::Duration now = clock.now();
        if (now >= nextSpoolCheck) {
            boundSpools();
            nextSpoolCheck = now + spoolCheckInterval;
        }
        if (request.observeOutput && now >= nextObservation) {
            nextObservation = now + observationInterval;
            struct stat info {};
            if (::fstat(out.fd, &info) == 0 && info.st_size != observedSize) {
                if (auto tail = readTail(out.fd, observedBytes)) {
                    observedSize = info.st_size;
                    request.observeOutput(*tail);
                }
            }
            if (state->finished()) break;
        }
        if (token.isCancelled() || clock.now() > deadline) {
            // Terminate the whole group (the watchdog shell passes it on as well), give it the
            // full grace period whatever the caller's token says, then kill what is left.
            ::kill(-state->pid, SIGTERM);
            // A tool that ignores it may print on meanwhile: its output stays bounded.
            const Clock::Duration graceEnd = clock.now() + terminationGrace;
            while (clock.now() < graceEnd) {
                auto grace = sleepFor(clock, std::min(spoolCheckInterval, graceEnd - clock.now()));
                co_await grace;
                boundSpools();
            }
            // Everything below the shell (the subreaper of whatever left the group) and the group.
            ChildProcessWatchdog::endTree(state->pid, SIGKILL);
            guard.stopped = true;
            if (token.isCancelled()) throw CancelledError();
            throw SimulatorCaptureFailure("Simulator operation timed out. The old screenshot was kept.");
        }
        Clock::Duration wait = deadline - clock.now() + Clock::Duration(1);
        if (request.observeOutput) wait = std::min(wait, nextObservation - clock.now());
        wait = std::min(wait, nextSpoolCheck - clock.now());
        // Awaiters are named locals throughout: GCC 12 can destroy a temporary one twice.
        WakeUp wake{state, clock, std::max(wait, Clock::Duration(0)), token};
        co_await wake;
    }

    token.checkCancellation();
    const bool succeeded = state->status() == 0;
    // A build's output can run to hundreds of megabytes: the whole of it is read only when the
    // caller wants it back; the observer and the failure text need its end alone.
    if (succeeded && request.keepOutput) {
        auto output = readAll(out.fd, request.outputLimit);
        if (!output && errno == EFBIG) {
            // Never read whole: its end still reaches the observer.
            if (request.observeOutput) {
                if (auto tail = readTail(out.fd, observedBytes)) request.observeOutput(*tail);
            }
            throw SimulatorCaptureFailure(outputTooLargeMessage(request.outputLimit));
        }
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

// The streaming process of the Android live screen: its standard output goes through a pipe
// into the live frame buffer, read on the main context as it arrives.

#include "devices/SimulatorCapture.hpp"

#include "devices/ExternalCommandRunner.hpp"
#include "platform/ChildProcessWatchdog.hpp"
#include "devices/SimulatorLiveFrameBuffer.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <system_error>

namespace vantora {

namespace {

constexpr std::size_t readSize = 65536;
constexpr auto liveDeadline = std::chrono::seconds(1020);
constexpr auto pollInterval = std::chrono::milliseconds(100);
constexpr auto terminationGrace = std::chrono::seconds(3);

// The pipe, its reader and the buffer: closed, removed and finished together, whichever way
// the run ends.
struct LivePipe {
    int readFd = -1;
    int writeFd = -1;
    std::shared_ptr<FileDescriptorWatch> watch = std::make_shared<FileDescriptorWatch>();
    std::shared_ptr<SimulatorLiveFrameBuffer> frames;

    ~LivePipe() {
        watch->reset();
        if (readFd >= 0) ::close(readFd);
        if (writeFd >= 0) ::close(writeFd);
        frames->finish();
    }
};

// Reads what the pipe holds now, at most 64 KiB; at the end of the stream (or a failed read)
// finishes the buffer and lets the watch go after this callback.
void readChunk(int fd, SimulatorLiveFrameBuffer& frames, const std::shared_ptr<FileDescriptorWatch>& watch) {
    char chunk[readSize];
    ssize_t n;
    do {
        n = ::read(fd, chunk, sizeof chunk);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
        frames.finish();
        std::weak_ptr<FileDescriptorWatch> weak = watch;
        Clock::current().schedule(Clock::Duration(0), [weak] {
            if (auto live = weak.lock()) live->reset();
        });
        return;
    }
    frames.feed(std::string_view(chunk, static_cast<std::size_t>(n)));
}

[[noreturn]] void throwErrno(int code, const std::string& what) { throw std::system_error(code, std::generic_category(), what); }

} // namespace

Task<void> SimulatorCapture::runLivePipe(std::filesystem::path executable, std::vector<std::string> arguments,
                                         std::shared_ptr<SimulatorLiveFrameBuffer> frames, CancellationToken token) {
    // The error output is never read: it goes nowhere rather than into a file left to clean up.
    const int errorFd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (errorFd < 0) throwErrno(errno, "Could not open /dev/null");
    LivePipe pipe;
    pipe.frames = frames;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        const int code = errno;
        ::close(errorFd);
        throwErrno(code, "Could not make a pipe");
    }
    pipe.readFd = fds[0];
    pipe.writeFd = fds[1];
    ::fcntl(pipe.readFd, F_SETFL, ::fcntl(pipe.readFd, F_GETFL) | O_NONBLOCK);
    *pipe.watch = FileDescriptorWatch(pipe.readFd, [fd = pipe.readFd, frames, weak = std::weak_ptr(pipe.watch)] {
        if (auto watch = weak.lock()) readChunk(fd, *frames, watch);
    });

    if (token.isCancelled()) {
        ::close(errorFd);
        throw CancelledError();
    }
    pid_t pid = -1;
    try {
        ExternalCommandRunner::Request request{executable, arguments, Clock::Duration(0), {}, std::nullopt, {}};
        pid = ExternalCommandRunner::spawn(request, pipe.writeFd, errorFd);
    } catch (...) {
        ::close(errorFd);
        throw;
    }
    ::close(errorFd);
    // Only the child writes now: its exit closes the stream.
    ::close(pipe.writeFd);
    pipe.writeFd = -1;

    Clock& clock = Clock::current();
    const Clock::Duration deadline = clock.now() + std::chrono::duration_cast<Clock::Duration>(liveDeadline);
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (token.isCancelled() || clock.now() > deadline) {
            ::kill(-pid, SIGTERM);
            co_await sleepFor(clock, terminationGrace);
            if (::waitpid(pid, &status, WNOHANG) == 0) {
                ChildProcessWatchdog::endTree(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
            }
            if (token.isCancelled()) throw CancelledError();
            throw failure("Live preview ended after 15 minutes.");
        }
        co_await sleepFor(clock, pollInterval);
    }
    // What the producer wrote before it exited is still in the pipe: hand it over before the
    // stream is closed (a descendant that kept the pipe open only stops the draining early).
    if (pipe.watch->active()) {
        char chunk[readSize];
        while (true) {
            const ssize_t n = ::read(pipe.readFd, chunk, sizeof chunk);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            frames->feed(std::string_view(chunk, static_cast<std::size_t>(n)));
        }
    }
    if (token.isCancelled()) throw CancelledError();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw failure("The live device connection ended.");
}

} // namespace vantora

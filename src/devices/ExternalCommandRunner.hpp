#pragma once
// Runs one developer tool to completion for device capture, app builds and recording.
//
// The tool starts under the child-process watchdog, in a process group of its own, with its
// standard output and standard error in two private temporary files (never pipes, so a tool
// that writes a lot never stalls). The run waits on a child watch and on timers of the platform
// clock: an observer sees the last 64 KiB of the output at once, then at most once a second and
// once more after the exit. On disk, each file is kept to the output limit: past it only the
// end stays (see `spoolCheckInterval`). At the deadline, or when the caller's token is
// cancelled, the whole group is asked to terminate, and 3 s later whatever is left of it is
// killed. A non-zero exit becomes the capture failure with the end of the tool's output.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Task.hpp"

namespace vantora {

class ExternalCommandRunner {
public:
    using Observer = std::function<void(std::string_view outputTail)>;
    static constexpr std::size_t defaultOutputLimit = std::size_t(32) << 20;

    struct Request {
        std::filesystem::path executable;
        std::vector<std::string> arguments;      // passed as they are, no shell
        Clock::Duration timeout{0};             // from the moment the process started
        std::map<std::string, std::string> environment;  // added to the application's, replacing same names
        std::optional<std::filesystem::path> workingDirectory;
        Observer observeOutput;
        // False: the run answers an empty string on success and reads only the end of the
        // output (for the observer and a failure's text), for tools whose output is not used.
        bool keepOutput = true;
        // The most that is read back as the result: a tool that printed more fails with
        // `outputTooLargeMessage` instead of being read whole (its output stays in a file, so the
        // tool never stalls; only the app's memory is bounded). PNG screenshots are at most 8 MiB.
        std::size_t outputLimit = defaultOutputLimit;
    };

    static constexpr std::size_t observedBytes = 65536;
    static constexpr std::size_t quotedBytes = 2000;
    static constexpr Clock::Duration observationInterval = std::chrono::seconds(1);
    static constexpr Clock::Duration terminationGrace = std::chrono::seconds(3);
    // How often the disk the output files take is checked while the tool runs: each is kept to
    // the request's output limit (and at least the tail the run reads), beyond which only its
    // end is kept.
    static constexpr Clock::Duration spoolCheckInterval = std::chrono::milliseconds(20);

    // The tool's complete standard output (see `keepOutput`). Throws CancelledError when `token` is cancelled, the
    // capture failure on a non-zero exit or the deadline, std::system_error when a temporary
    // file cannot be made or read or the process cannot start.
    static Task<std::string> run(Request request, CancellationToken token = {});

    // Starts the tool as `run` does (under the watchdog, in a new process group of its own,
    // input from /dev/null) with its output and error output on the given descriptors, and
    // returns at once with its process id (also its group's). Throws std::system_error when it
    // cannot start.
    static int spawn(const Request& request, int outFd, int errFd);

    // The process group of the run in progress is reported here once it has started (tests and
    // diagnostics: a group id stays valid while any member lives).
    static void setStartObserverForTesting(std::function<void(int processGroup)> observer);

    // The last `limit` bytes of the file open at `fd`, read with one positioned read of the tail;
    // nothing when it cannot be read.
    static std::optional<std::string> readTail(int fd, std::size_t limit);
    // The failure text for a non-zero exit: "Simulator operation failed.", a blank line, then
    // the last 2000 bytes of output followed by error output as UTF-8 ("Device command failed."
    // when those bytes are not valid UTF-8).
    static std::string failureMessage(std::string_view output, std::string_view errorOutput);
    // The failure of a successful run whose output is larger than the request's limit.
    static std::string outputTooLargeMessage(std::size_t limit);
};

} // namespace vantora

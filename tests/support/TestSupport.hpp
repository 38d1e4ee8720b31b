#pragma once
// Helpers shared by every test folder and the benchmarks: main-loop waits, temporary folders,
// files, and the one place helpers report a failure (the test main turns it into a GoogleTest
// failure; elsewhere it goes to standard error). No GoogleTest here, so benchmarks link it too.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vantora {
class Document;
}

namespace vantora::test {

// Runs the default GLib main context until `done` answers true. Returns false when `timeout`
// passes first, so a stuck loop never hangs the suite; the caller checks the result
// (ASSERT_TRUE / EXPECT_TRUE). Deadlines are generous: a busy two-core machine is slow, and a
// wait that succeeds returns as soon as its condition holds.
[[nodiscard]] bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Runs the default main context for a fixed time. Only for "nothing else happens" checks (a
// negative assertion after it): anything a test expects to happen is waited for with
// runMainLoopUntil.
void runMainLoopFor(std::chrono::milliseconds duration);

// Dispatches everything that is ready now, without blocking.
void drainMainLoop();

// Whether the process with this id exists and has not ended (a zombie has ended).
bool processRuns(int pid);

// Runs the default main context, and the due timers of the current clock when a test installed
// a virtual one, until `document` has no save running or waiting its turn (saves are written and
// synced on a worker; this returns once the last one's completion has run). False when
// `timeout` passes first; the caller checks the result.
[[nodiscard]] bool waitForSaves(const Document& document, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fresh private folder below the system's temporary folder, removed when the object dies.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

// The source tree's tests/fixtures folder.
std::filesystem::path fixturesDir();

// Reports a failure found inside a helper (a server that cannot listen, a script that never
// answered). Tests see a GoogleTest failure; benchmarks a line on standard error.
void reportFailure(const std::string& message);
// Replaces how failures are reported (the test main installs GoogleTest's); empty restores
// standard error.
void setFailureReporter(std::function<void(const std::string&)> reporter);

} // namespace vantora::test

#pragma once
// Helpers shared by every test folder.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace vantora::test {

// Runs the default GLib main context until `done` answers true. Returns false (and the caller
// fails) when `timeout` passes first, so a stuck loop never hangs the suite.
bool runMainLoopUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Runs the default main context for a fixed time (for "nothing else happens" checks).
void runMainLoopFor(std::chrono::milliseconds duration);

// Dispatches everything that is ready now, without blocking.
void drainMainLoop();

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

} // namespace vantora::test

#pragma once
// A temporary Android SDK, JDK and xcrun made of fake tools (tests/fakes/bin/fake-tool), the
// scenario they answer from and the log of their calls, plus helpers that run a task to its end.

#include "devices/SimulatorCapture.hpp"
#include "platform/Defaults.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace vantora::test {

// The source tree (VANTORA_SOURCE_DIR, set for every test; "." otherwise).
std::filesystem::path sourceDir();

struct FakeCall {
    std::string tool;
    std::string path;  // as the tool was started
    std::vector<std::string> args;
    std::optional<int> rule;
    std::map<std::string, std::string> env;
    int pid = 0;
    int pgid = 0;
    std::string cwd;
};

class FakeDeviceTools {
public:
    FakeDeviceTools();
    ~FakeDeviceTools();

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path sdk() const { return root() / "sdk"; }
    std::filesystem::path jdk() const { return root() / "jdk"; }
    std::filesystem::path avdHome() const { return root() / "avd"; }
    std::filesystem::path cacheHome() const { return root() / "cache"; }
    std::filesystem::path runnerRoot() const { return root() / "runner"; }
    std::filesystem::path serviceCache() const { return cacheHome() / "app.morvaine.vantora" / "SimulatorCapture"; }
    std::filesystem::path xcrun() const { return root() / "bin" / "xcrun"; }
    std::filesystem::path zip() const { return root() / "bin" / "zip"; }
    std::filesystem::path adbPath() const { return sdk() / "platform-tools" / "adb"; }
    std::filesystem::path emulatorPath() const { return sdk() / "emulator" / "emulator"; }

    // Installs the fake as `path` (a link to the script).
    void installFake(const std::filesystem::path& path) const;
    // Replaces the scenario's rules.
    void setRules(const nlohmann::json& rules) const;
    std::vector<FakeCall> calls() const;
    // The calls' tools and arguments, one line each ("adb devices").
    std::vector<std::string> commandLines() const;
    void clearLog() const;
    // Defines an AVD the default way (<home>/<name>.avd/config.ini).
    void defineAVD(const std::string& name) const;
    // A small valid PNG written to a file; its path.
    std::filesystem::path png(int width = 3, int height = 2) const;

    SimulatorCapture& service() { return service_; }

    // Every request the capture service ran, in order (executable, arguments, deadline).
    struct Request {
        std::filesystem::path executable;
        std::vector<std::string> arguments;
        double seconds = 0;
        std::map<std::string, std::string> environment;
    };
    const std::vector<Request>& requests() const { return *requests_; }
    void clearRequests() { requests_->clear(); }
    // The deadline, in seconds, of the first request whose arguments contain `argument`.
    double deadlineOf(const std::string& argument) const;

private:
    TemporaryFolder folder_;
    std::shared_ptr<std::vector<Request>> requests_ = std::make_shared<std::vector<Request>>();
    std::map<std::string, std::optional<std::string>> savedEnvironment_;
    SimulatorCapture service_;
    void setEnvironment(const std::string& name, const std::optional<std::string>& value);
};

// The outcome of a task run to its end on the main loop.
template <typename T>
struct Outcome {
    bool done = false;
    std::optional<T> value;
    std::string failure;    // a SimulatorCaptureFailure's text, or "other: <what>"
    bool cancelled = false;
};

std::string describe(std::exception_ptr error, bool& cancelled);

template <typename T>
std::shared_ptr<Outcome<T>> start(Task<T> task) {
    auto outcome = std::make_shared<Outcome<T>>();
    spawn(std::move(task), [outcome](std::optional<T> value, std::exception_ptr error) {
        outcome->done = true;
        outcome->value = std::move(value);
        if (error) outcome->failure = describe(error, outcome->cancelled);
    });
    return outcome;
}

struct VoidOutcome {
    bool done = false;
    std::string failure;
    bool cancelled = false;
};

std::shared_ptr<VoidOutcome> startVoid(Task<void> task);

template <typename T>
Outcome<T> finish(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(100)) {
    auto outcome = start(std::move(task));
    EXPECT_TRUE(runMainLoopUntil([&] { return outcome->done; }, timeout));
    return *outcome;
}

VoidOutcome finishVoid(Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(100));

} // namespace vantora::test

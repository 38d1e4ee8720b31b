#pragma once
// A child process for tests and benchmarks: started with the environment it is given, ended with
// the test (it gets SIGTERM when the test process dies), its output (standard output and error,
// merged) collected line by line while the test's main loop runs.

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

typedef struct _GSubprocess GSubprocess;

namespace vantora::test {

class ChildProcess {
public:
    struct Options {
        std::vector<std::pair<std::string, std::string>> env;  // set in the child
        std::vector<std::string> unset;                        // removed from the child's environment
        std::filesystem::path cwd;                             // empty: the test's own
    };
    struct Exit {
        bool ended = false;   // it has ended at all
        bool exited = false;  // ended by itself (not by a signal)
        int status = -1;      // its exit status when it exited
        int signal = 0;       // the signal that ended it
    };

    // Starts `argv`; a failure to start is reported and leaves started() false.
    explicit ChildProcess(const std::vector<std::string>& argv, const Options& options = {});
    // Sends SIGTERM to a child still running, waits up to 20 s, then kills it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return process_ != nullptr; }
    bool exited() const;
    // Everything it has printed so far, a line each.
    const std::string& output() const;
    bool said(const std::string& text) const { return output().find(text) != std::string::npos; }

    // Runs the main loop until the output holds `text`; false when `timeout` passes first.
    [[nodiscard]] bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Runs the main loop until the child ends; what is known of its end (ended false on a time-out).
    Exit waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
    // Sends `signal`, then waits for the end.
    Exit endWith(int signal, std::chrono::milliseconds timeout = std::chrono::seconds(30));

    GSubprocess* process() const { return process_; }

private:
    struct State;
    static void readNext(const std::shared_ptr<State>& state);
    GSubprocess* process_ = nullptr;
    std::shared_ptr<State> state_;
};

} // namespace vantora::test

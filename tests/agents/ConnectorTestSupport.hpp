/*
 * Points the process-wide keychain backend, the shared connection store and several environment
 * variables at throwaway state, and gives tests ways to wait for coroutines and look at processes.
 * A test builds the environment object first, then passes tasks to await, which turns the main
 * loop until the task's callback has filled a shared result. The process helpers read /proc or
 * probe with signal 0, so they work on processes the test did not start itself.
 */
#pragma once
// Shared by the connector tests: a support folder, defaults and keyring of the test's own, the
// fake agents, and waiting for a task on the main loop.

#include "agents/CodexConnectionStore.hpp"
#include "agents/CodexConnectorProcess.hpp"
#include "platform/Keychain.hpp"
#include "AgentsTestSupport.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace vantora::test {

inline std::filesystem::path fakesDir() {
    const char* source = std::getenv("VANTORA_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "tests/agents/fakes";
}

// The outcome of a task run on the main loop: empty text on success, else the error's text.
template <typename T>
struct Outcome {
    std::optional<T> value;
    std::string error;
    bool done = false;
};

// A timeout fails the test through EXPECT_TRUE but still returns, with done false and both value
// and error empty, so callers check the value before using it.
template <typename T>
Outcome<T> await(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    // Shared with the callback, because after a timeout the task may still finish when this frame
    // is gone.
    auto outcome = std::make_shared<Outcome<T>>();
    spawn(std::move(task), [outcome](std::optional<T> value, std::exception_ptr failure) {
        outcome->value = std::move(value);
        if (failure) outcome->error = userFacingDescription(failure);
        outcome->done = true;
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return outcome->done; }, timeout));
    return *outcome;
}

inline std::string await(Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    auto done = std::make_shared<bool>(false);
    auto error = std::make_shared<std::string>();
    spawn(std::move(task), [done, error](std::exception_ptr failure) {
        if (failure) *error = userFacingDescription(failure);
        *done = true;
    });
    EXPECT_TRUE(runMainLoopUntil([&] { return *done; }, timeout));
    return *error;
}

// Signal 0 only probes. The guard matters because kill would take 0 as the caller's own group and
// -1 as every process it may signal; a zombie still counts as existing.
inline bool processExists(int pid) { return pid > 0 && ::kill(pid, 0) == 0; }
inline bool groupExists(int pgid) { return pgid > 0 && ::killpg(pgid, 0) == 0; }

// A process's environment as NAME=value lines.
inline std::vector<std::string> environmentOf(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::vector<std::string> out;
    std::string entry;
    while (std::getline(in, entry, '\0')) out.push_back(entry);
    return out;
}

inline std::optional<std::string> environmentValue(const std::vector<std::string>& environment, const std::string& name) {
    for (const auto& entry : environment) {
        // The "=" is part of the match, so asking for PATH does not find PATHS=x. The first match
        // wins.
        if (entry.rfind(name + "=", 0) == 0) return entry.substr(name.size() + 1);
    }
    return std::nullopt;
}

class ConnectorEnvironment {
public:
    // Declared before the overrides because their initializers use its path, and so destroyed
    // after them.
    TemporaryFolder tmp;
    InMemoryDefaults defaults;
    EnvOverride support{"VANTORA_SUPPORT_DIR", (tmp.path() / "support").string()};
    EnvOverride codex{"VANTORA_CODEX_BINARY", (fakesDir() / "fake-codex").string()};
    EnvOverride claude{"VANTORA_CLAUDE_BINARY", (fakesDir() / "fake-claude").string()};
    EnvOverride node{"VANTORA_NODE_BINARY", std::nullopt};
    InMemoryKeychain* keychain = nullptr;

    ConnectorEnvironment() {
        auto backend = std::make_unique<InMemoryKeychain>();
        // Taken before the move empties backend; KeychainHelper owns the object from then on and
        // this pointer only borrows it.
        keychain = backend.get();
        KeychainHelper::setBackendForTesting(std::move(backend));
        CodexConnectionStore::resetSharedForTesting();
    }
    // The body runs before the members are destroyed, so the connector is stopped while its folder
    // and variables still stand. Draining the loop comes last, to run what the stop and resets
    // queued.
    ~ConnectorEnvironment() {
        CodexConnectorProcess::shared().stop();
        CodexConnectionStore::resetSharedForTesting();
        KeychainHelper::setBackendForTesting(nullptr);
        drainMainLoop();
    }
    ConnectorEnvironment(const ConnectorEnvironment&) = delete;
    ConnectorEnvironment& operator=(const ConnectorEnvironment&) = delete;

    std::filesystem::path connectorFolder() const { return tmp.path() / "support/Connector"; }
};

} // namespace vantora::test

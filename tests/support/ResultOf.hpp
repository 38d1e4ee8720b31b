/*
 * Bridges coroutine tasks to plain test code: it spawns the task, turns the main loop until the
 * completion callback has run, then returns the value or rethrows the task's exception. One
 * overload serves tasks with a value, the other void tasks.
 */
#pragma once
// Runs a task to its end from a test: the main context turns until it has answered. An
// in-memory keyring answers before the task first suspends; a real one later.

#include "platform/Task.hpp"
#include "support/TestSupport.hpp"

#include <chrono>
#include <optional>
#include <stdexcept>

namespace vantora::test {

template <typename T>
T resultOf(Task<T> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    struct Outcome {
        bool done = false;
        std::optional<T> value;
        std::exception_ptr error;
    };
    // Shared with the callback, which may still run after a time-out has thrown out of this
    // function.
    auto outcome = std::make_shared<Outcome>();
    spawn(std::move(task), [outcome](std::optional<T> value, std::exception_ptr error) {
        outcome->value = std::move(value);
        outcome->error = error;
        outcome->done = true;
    });
    // A task that finished inside spawn skips the main loop altogether.
    if (!outcome->done && !runMainLoopUntil([&] { return outcome->done; }, timeout)) {
        reportFailure("the task did not finish in time");
        throw std::runtime_error("the task did not finish in time");
    }
    // The error is checked first, because a failed task may have no value to dereference.
    if (outcome->error) std::rethrow_exception(outcome->error);
    return std::move(*outcome->value);
}

inline void resultOf(Task<void> task, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    spawn(std::move(task), [outcome](std::exception_ptr error) {
        outcome->error = error;
        outcome->done = true;
    });
    if (!outcome->done && !runMainLoopUntil([&] { return outcome->done; }, timeout)) {
        reportFailure("the task did not finish in time");
        // Throws as well as reporting, so the caller does not carry on as if the task had
        // finished.
        throw std::runtime_error("the task did not finish in time");
    }
    if (outcome->error) std::rethrow_exception(outcome->error);
}

} // namespace vantora::test

#pragma once
// Asynchronous work on the GLib main context with C++ coroutines.
//
//   Task<T>              a lazy coroutine; `co_await task` runs it and resumes the awaiter with
//                        its value (or rethrows its exception); `detach()` runs it on its own.
//   CancellationSource   owns a cancellation flag; its `token()` is handed to the work.
//   sleepFor(d, token)   suspends on the current `Clock` (real main loop or a virtual clock in
//                        tests); throws `CancelledError` when the token is cancelled meanwhile.
//   runOnWorker(f)       runs f on a worker thread and resumes the awaiter on the main context.
//   postToWorker(j, d)   runs j on a worker thread, then d on the main context (no coroutine).
//   postToMainContextWhenIdle(f)   runs f in a later, idle turn of the main context (any thread).
//   parallelFor(n, t, f) runs f(0) … f(n-1) on up to t threads of the loop pool and the caller.
//   DedicatedThread      a thread of its own for work that waits or streams (a deadline, a
//                        pipeline stage); joined when it goes.
//   FileDescriptorWatch  calls back on the main context whenever a descriptor can be read.
//
// Nothing outside src/platform starts a thread, adds a GLib idle, timeout or descriptor source
// or posts to the main context by other means: scripts/check-layering fails the build on it.
//   Generation           "a newer request drops older results".
//   Lifetime             the weak token an owner of async work declares as its last member;
//                        coroutines check it after every resumption and stop when it is gone.
//
// Everything here except the worker body runs on the main thread. Cancellation is cooperative:
// it is seen at suspension points (sleeps) and by `checkCancellation`. Clean-up that must not be
// cut short simply awaits with a token that is never cancelled (`CancellationToken{}`).

#include <coroutine>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <chrono>

namespace vantora {

// ---------------------------------------------------------------------------------------------
// Cancellation

struct CancelledError : std::exception {
    const char* what() const noexcept override { return "the task was cancelled"; }
};

class CancellationToken {
public:
    // A token that is never cancelled.
    CancellationToken() = default;

    bool isCancelled() const { return state_ && state_->cancelled; }
    // Throws CancelledError when cancelled.
    void checkCancellation() const {
        if (isCancelled()) throw CancelledError();
    }

    // Calls `callback` once when the token is cancelled (at once when it already is). The
    // returned id removes it again; 0 means nothing was registered.
    std::uint64_t onCancel(std::function<void()> callback) const;
    void removeCallback(std::uint64_t id) const;

private:
    friend class CancellationSource;
    struct State {
        bool cancelled = false;
        std::uint64_t nextID = 1;
        std::vector<std::pair<std::uint64_t, std::function<void()>>> callbacks;
    };
    explicit CancellationToken(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

class CancellationSource {
public:
    CancellationSource() : state_(std::make_shared<CancellationToken::State>()) {}
    CancellationToken token() const { return CancellationToken(state_); }
    bool isCancelled() const { return state_->cancelled; }
    // Marks the token cancelled and runs its callbacks (each once). Idempotent.
    void cancel();

private:
    std::shared_ptr<CancellationToken::State> state_;
};

// ---------------------------------------------------------------------------------------------
// Clocks

class Clock {
public:
    using Duration = std::chrono::milliseconds;
    using TimerID = std::uint64_t;

    virtual ~Clock() = default;
    // Monotonic time since an arbitrary origin.
    virtual Duration now() const = 0;
    // Runs `callback` once after `delay` on the main context; the id cancels it.
    virtual TimerID schedule(Duration delay, std::function<void()> callback) = 0;
    virtual void cancel(TimerID id) = 0;

    // The clock that sleeps use unless told otherwise: the main loop's, or the one a test set.
    static Clock& current();
    // Installs a clock for the current thread's sleeps; nullptr restores the main loop's.
    static void setCurrent(Clock* clock);
};

// Timers on the default GLib main context.
class MainLoopClock final : public Clock {
public:
    Duration now() const override;
    TimerID schedule(Duration delay, std::function<void()> callback) override;
    void cancel(TimerID id) override;
};

// A clock that only moves when told: timers fire from advance(), in due order (ties in the
// order they were scheduled), each seeing now() at its due time.
class VirtualClock final : public Clock {
public:
    Duration now() const override { return now_; }
    TimerID schedule(Duration delay, std::function<void()> callback) override;
    void cancel(TimerID id) override;
    void advance(Duration by);
    // Fires what is due now (zero-delay timers) without moving time.
    void runDue() { advance(Duration(0)); }
    std::size_t pendingCount() const { return timers_.size(); }

private:
    struct Timer {
        Duration due;
        TimerID id;
        std::function<void()> callback;
    };
    Duration now_{0};
    TimerID nextID_ = 1;
    std::vector<Timer> timers_;
};

// Installs a clock for the lifetime of the object (tests).
class ScopedClock {
public:
    explicit ScopedClock(Clock& clock) { Clock::setCurrent(&clock); }
    ~ScopedClock() { Clock::setCurrent(nullptr); }
    ScopedClock(const ScopedClock&) = delete;
    ScopedClock& operator=(const ScopedClock&) = delete;
};

// ---------------------------------------------------------------------------------------------
// Task<T>

template <typename T>
class Task;

namespace detail {

void reportUnhandledTaskException(std::exception_ptr error) noexcept;

struct PromiseBase {
    std::coroutine_handle<> continuation;
    bool detached = false;
    std::exception_ptr error;

    std::suspend_always initial_suspend() noexcept { return {}; }

    struct FinalAwaiter {
        bool await_ready() noexcept { return false; }
        template <typename P>
        std::coroutine_handle<> await_suspend(std::coroutine_handle<P> handle) noexcept {
            PromiseBase& promise = handle.promise();
            if (promise.detached) {
                if (promise.error) reportUnhandledTaskException(promise.error);
                handle.destroy();
                return std::noop_coroutine();
            }
            if (promise.continuation) return promise.continuation;
            return std::noop_coroutine();
        }
        void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
    std::optional<T> value;
    Task<T> get_return_object() noexcept;
    template <typename U>
    void return_value(U&& v) {
        value.emplace(std::forward<U>(v));
    }
    T take() {
        if (error) std::rethrow_exception(error);
        return std::move(*value);
    }
};

template <>
struct Promise<void> : PromiseBase {
    Task<void> get_return_object() noexcept;
    void return_void() noexcept {}
    void take() {
        if (error) std::rethrow_exception(error);
    }
};

} // namespace detail

template <typename T = void>
class [[nodiscard]] Task {
public:
    using promise_type = detail::Promise<T>;
    using Handle = std::coroutine_handle<promise_type>;

    Task() = default;
    explicit Task(Handle handle) : handle_(handle) {}
    Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
    Task& operator=(Task&& other) noexcept {
        if (this != &other) {
            reset();
            handle_ = std::exchange(other.handle_, {});
        }
        return *this;
    }
    Task(const Task&) = delete;
    Task& operator=(const Task&) = delete;
    // Destroying a task that never started destroys its frame; a running task must be awaited
    // or detached, never dropped while suspended.
    ~Task() { reset(); }

    bool valid() const { return bool(handle_); }

    // Starts the task and lets it run to completion on its own; its frame frees itself. An
    // exception that escapes it is logged.
    void detach() && {
        if (!handle_) return;
        auto handle = std::exchange(handle_, {});
        handle.promise().detached = true;
        handle.resume();
    }

    struct Awaiter {
        Handle handle;
        bool await_ready() const noexcept { return !handle || handle.done(); }
        std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
            handle.promise().continuation = awaiting;
            return handle;
        }
        T await_resume() { return handle.promise().take(); }
    };
    Awaiter operator co_await() && { return Awaiter{handle_}; }

private:
    void reset() {
        if (handle_) {
            handle_.destroy();
            handle_ = {};
        }
    }
    Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
    return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
    return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
} // namespace detail

// Runs `task` detached and calls `completion` once with its outcome: for Task<void>
// completion(std::exception_ptr), otherwise completion(std::optional<T>, std::exception_ptr),
// the optional empty exactly when the exception is set.
template <typename T, typename Completion>
void spawn(Task<T> task, Completion completion) {
    [](Task<T> inner, Completion done) -> Task<void> {
        std::exception_ptr error;
        if constexpr (std::is_void_v<T>) {
            try {
                co_await std::move(inner);
            } catch (...) {
                error = std::current_exception();
            }
            done(error);
        } else {
            std::optional<T> value;
            try {
                value.emplace(co_await std::move(inner));
            } catch (...) {
                error = std::current_exception();
            }
            done(std::move(value), error);
        }
    }(std::move(task), std::move(completion)).detach();
}

// ---------------------------------------------------------------------------------------------
// Sleeping

class SleepAwaiter {
public:
    SleepAwaiter(Clock& clock, Clock::Duration delay, CancellationToken token)
        : clock_(clock), delay_(delay), token_(std::move(token)) {}
    bool await_ready() const { return token_.isCancelled(); }
    void await_suspend(std::coroutine_handle<> handle);
    void await_resume() { token_.checkCancellation(); }

private:
    struct State;
    Clock& clock_;
    Clock::Duration delay_;
    CancellationToken token_;
};

// Suspends for `delay` on the current clock; throws CancelledError when `token` is cancelled
// before or during the sleep (the awaiter resumes promptly on cancellation).
inline SleepAwaiter sleepFor(Clock::Duration delay, CancellationToken token = {}) {
    return SleepAwaiter(Clock::current(), delay, std::move(token));
}
inline SleepAwaiter sleepFor(Clock& clock, Clock::Duration delay, CancellationToken token = {}) {
    return SleepAwaiter(clock, delay, std::move(token));
}

// Resumes in a later turn of the main context (the current clock's zero-delay timer).
inline SleepAwaiter yieldToMainLoop() { return sleepFor(Clock::Duration(0)); }

// ---------------------------------------------------------------------------------------------
// Worker threads

// Runs `callback` where GLib calls into C++: an exception must never unwind through GLib's C
// frames (that ends the process with every unsaved edit); it is logged and dropped.
void runGuarded(const char* where, const std::function<void()>& callback) noexcept;

// Runs `job` on the shared worker pool, then `done` on the default main context. `job` must not
// touch views or stores; `done` may.
void postToWorker(std::function<void()> job, std::function<void()> done);
// Runs `callback` in a later turn of the default main context, at idle priority (any thread may
// call it): the main context first draws and handles input that is due, so a worker that posts
// many results never delays a paint.
void postToMainContextWhenIdle(std::function<void()> callback);

// The number of processors this process may use (at least 1).
unsigned processorCount();

// Runs body(i) for every i in [0, count) on at most `threads` threads at once (0: one per
// processor): the calling thread and helpers from the shared loop pool. Indices are handed out
// one at a time in order, so items of uneven cost balance out. The caller takes every index no
// helper has claimed, so a loop never waits for a busy pool: loops may run on a worker and may
// nest. Returns when every body has returned; the first exception a body threw is then rethrown
// here (indices not started by then are skipped).
void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body);

// A thread of its own, for work that waits or streams for as long as its owner needs it (a
// deadline, a stage of a pipeline) rather than a short job for the worker pool. Starts at once;
// joined by join() or when the object goes. An exception escaping the job is logged and dropped.
class DedicatedThread {
public:
    explicit DedicatedThread(std::function<void()> job);
    ~DedicatedThread() { join(); }
    DedicatedThread(const DedicatedThread&) = delete;
    DedicatedThread& operator=(const DedicatedThread&) = delete;
    void join();

private:
    std::thread thread_;
};

// Calls `onReadable(fd)` on the default main context whenever `fd` has something to read or was
// hung up on, until it returns false; the source then closes `fd`, which it owns from the call
// on. For a descriptor whose reader ends by itself (a status pipe), with nobody to hold a watch.
// Main thread only.
void watchDescriptorUntilDone(int fd, std::function<bool(int fd)> onReadable);

// Calls `onReadable` on the default main context whenever `fd` has something to read or was
// hung up on, for as long as the watch lives (or until reset(), which must not be called from
// inside the callback: defer it). The descriptor stays its owner's: close it after
// the watch goes. Main thread only.
class FileDescriptorWatch {
public:
    FileDescriptorWatch() = default;
    FileDescriptorWatch(int fd, std::function<void()> onReadable);
    ~FileDescriptorWatch() { reset(); }
    FileDescriptorWatch(FileDescriptorWatch&& other) noexcept;
    FileDescriptorWatch& operator=(FileDescriptorWatch&& other) noexcept;
    FileDescriptorWatch(const FileDescriptorWatch&) = delete;
    FileDescriptorWatch& operator=(const FileDescriptorWatch&) = delete;
    bool active() const { return source_ != 0; }
    void reset();

private:
    unsigned source_ = 0;
    std::unique_ptr<std::function<void()>> callback_;
};

namespace detail {
// The names these had before they were public; kept so code written against them still builds
// (check-layering rejects them outside src/platform).
inline void postToWorker(std::function<void()> job, std::function<void()> done) {
    ::vantora::postToWorker(std::move(job), std::move(done));
}
inline void postToMainContextWhenIdle(std::function<void()> callback) {
    ::vantora::postToMainContextWhenIdle(std::move(callback));
}
} // namespace detail

// `co_await runOnWorker(f)`: f runs on a worker thread; the awaiter resumes on the main context
// with f's result (or its exception). f must not touch views or stores.
// GCC 12 destroys a lambda or braced temporary made in a co_await expression twice (captures,
// members and all: a shared_ptr inside is released twice), so never write `co_await
// runOnWorker([...] {...})`: keep the awaiter a named local (`auto work = runOnWorker(...);
// auto x = co_await std::move(work);`). scripts/check-layering rejects such temporaries.
template <typename F>
auto runOnWorker(F function) {
    using R = std::invoke_result_t<F>;
    struct Awaiter {
        F function;
        std::shared_ptr<std::variant<std::monostate, std::conditional_t<std::is_void_v<R>, std::monostate, R>,
                                     std::exception_ptr>>
            result = std::make_shared<std::variant<std::monostate,
                                                   std::conditional_t<std::is_void_v<R>, std::monostate, R>,
                                                   std::exception_ptr>>();
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> handle) {
            auto slot = result;
            postToWorker(
                [fn = std::move(function), slot]() mutable {
                    try {
                        if constexpr (std::is_void_v<R>) {
                            fn();
                            slot->template emplace<1>();
                        } else {
                            slot->template emplace<1>(fn());
                        }
                    } catch (...) {
                        slot->template emplace<2>(std::current_exception());
                    }
                },
                [handle] { handle.resume(); });
        }
        R await_resume() {
            if (result->index() == 2) std::rethrow_exception(std::get<2>(*result));
            if constexpr (!std::is_void_v<R>) return std::move(std::get<1>(*result));
        }
    };
    return Awaiter{std::move(function)};
}

// ---------------------------------------------------------------------------------------------
// Generations and lifetimes

// Each new request takes the next number; a result is used only while its number is current.
class Generation {
public:
    std::uint64_t next() { return ++current_; }
    std::uint64_t current() const { return current_; }
    bool isCurrent(std::uint64_t generation) const { return generation == current_; }
    // Makes every outstanding number stale (for example when the owner stops its work).
    void invalidate() { ++current_; }

private:
    std::uint64_t current_ = 0;
};

// Declared as the last member of an object that starts async work. Coroutines capture a
// `Lifetime::Weak` and check `alive()` after each resumption.
class Lifetime {
public:
    class Weak {
    public:
        Weak() = default;
        bool alive() const { return !flag_.expired(); }
        explicit operator bool() const { return alive(); }
        // A step resuming after a wait stops here (CancelledError) once its owner has gone.
        void throwIfGone() const {
            if (!alive()) throw CancelledError();
        }

    private:
        friend class Lifetime;
        explicit Weak(std::weak_ptr<int> flag) : flag_(std::move(flag)) {}
        std::weak_ptr<int> flag_;
    };

    Lifetime() : flag_(std::make_shared<int>(0)) {}
    Lifetime(const Lifetime&) = delete;
    Lifetime& operator=(const Lifetime&) = delete;
    Weak weak() const { return Weak(flag_); }

private:
    std::shared_ptr<int> flag_;
};

} // namespace vantora

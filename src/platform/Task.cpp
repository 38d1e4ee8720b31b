#include "platform/Task.hpp"

#include <glib-unix.h>
#include <glib.h>

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <unordered_map>

namespace vantora {

// ---------------------------------------------------------------------------------------------
// Cancellation

std::uint64_t CancellationToken::onCancel(std::function<void()> callback) const {
    if (!state_) return 0;  // never cancelled
    if (state_->cancelled) {
        callback();
        return 0;
    }
    const auto id = state_->nextID++;
    state_->callbacks.emplace_back(id, std::move(callback));
    return id;
}

void CancellationToken::removeCallback(std::uint64_t id) const {
    if (!state_ || id == 0) return;
    auto& list = state_->callbacks;
    list.erase(std::remove_if(list.begin(), list.end(), [id](const auto& entry) { return entry.first == id; }),
               list.end());
}

void CancellationSource::cancel() {
    if (state_->cancelled) return;
    state_->cancelled = true;
    // Callbacks may register or remove others; take them out first so each runs once.
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto& [id, callback] : callbacks) callback();
}

// ---------------------------------------------------------------------------------------------
// Clocks

namespace {
thread_local Clock* currentClock = nullptr;

std::unordered_map<Clock::TimerID, guint>& mainLoopTimers() {
    static std::unordered_map<Clock::TimerID, guint> timers;
    return timers;
}
Clock::TimerID nextMainLoopTimer = 1;
} // namespace

Clock& Clock::current() {
    static MainLoopClock mainLoop;
    return currentClock ? *currentClock : mainLoop;
}

void Clock::setCurrent(Clock* clock) { currentClock = clock; }

Clock::Duration MainLoopClock::now() const {
    return std::chrono::duration_cast<Duration>(std::chrono::microseconds(g_get_monotonic_time()));
}

Clock::TimerID MainLoopClock::schedule(Duration delay, std::function<void()> callback) {
    const TimerID id = nextMainLoopTimer++;
    struct Payload {
        TimerID id;
        std::function<void()> callback;
    };
    auto* payload = new Payload{id, std::move(callback)};
    const guint interval = static_cast<guint>(std::clamp<long long>(delay.count(), 0, G_MAXUINT));
    // Zero-delay work runs at idle priority, after the toolkit's input, layout and drawing of
    // this turn: "later in this main loop", as an idle callback would. Deferred closes and
    // tear-downs rely on it (a window destroyed between the frame clock's phases is still
    // laid out by it).
    const guint source = g_timeout_add_full(
        interval == 0 ? G_PRIORITY_DEFAULT_IDLE : G_PRIORITY_DEFAULT, interval,
        [](gpointer data) -> gboolean {
            auto* p = static_cast<Payload*>(data);
            mainLoopTimers().erase(p->id);
            auto fire = std::move(p->callback);
            ::vantora::runGuarded("timer", fire);
            return G_SOURCE_REMOVE;
        },
        payload, [](gpointer data) { delete static_cast<Payload*>(data); });
    mainLoopTimers()[id] = source;
    return id;
}

void MainLoopClock::cancel(TimerID id) {
    auto& timers = mainLoopTimers();
    auto it = timers.find(id);
    if (it == timers.end()) return;
    g_source_remove(it->second);
    timers.erase(it);
}

Clock::TimerID VirtualClock::schedule(Duration delay, std::function<void()> callback) {
    const TimerID id = nextID_++;
    timers_.push_back({now_ + std::max(delay, Duration(0)), id, std::move(callback)});
    return id;
}

void VirtualClock::cancel(TimerID id) {
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [id](const Timer& t) { return t.id == id; }),
                  timers_.end());
}

void VirtualClock::advance(Duration by) {
    const Duration target = now_ + std::max(by, Duration(0));
    for (;;) {
        // The earliest due timer; among equals the one scheduled first (smallest id).
        auto next = timers_.end();
        for (auto it = timers_.begin(); it != timers_.end(); ++it) {
            if (it->due > target) continue;
            if (next == timers_.end() || it->due < next->due || (it->due == next->due && it->id < next->id)) next = it;
        }
        if (next == timers_.end()) break;
        now_ = std::max(now_, next->due);
        auto callback = std::move(next->callback);
        timers_.erase(next);
        callback();  // may schedule more timers, which this loop then sees
    }
    // A timer may itself advance the clock (a test's work that takes time): time never goes back.
    now_ = std::max(now_, target);
}

// ---------------------------------------------------------------------------------------------
// Sleeping

struct SleepAwaiter::State {
    std::coroutine_handle<> handle;
    bool resumed = false;
    Clock::TimerID timer = 0;
    std::uint64_t cancelRegistration = 0;
};

void SleepAwaiter::await_suspend(std::coroutine_handle<> handle) {
    auto state = std::make_shared<State>();
    state->handle = handle;
    Clock* clock = &clock_;
    CancellationToken token = token_;
    state->timer = clock->schedule(delay_, [state, token] {
        if (state->resumed) return;
        state->resumed = true;
        token.removeCallback(state->cancelRegistration);
        state->handle.resume();
    });
    // On cancellation resume in a later turn (never inside cancel() itself), so the canceller
    // finishes what it was doing first.
    state->cancelRegistration = token_.onCancel([state, clock] {
        if (state->resumed) return;
        state->resumed = true;
        clock->cancel(state->timer);
        clock->schedule(Clock::Duration(0), [state] { state->handle.resume(); });
    });
}

// ---------------------------------------------------------------------------------------------
// Worker threads and the main context

namespace detail {

void reportUnhandledTaskException(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const CancelledError&) {
        // A cancelled detached task simply ends.
    } catch (const std::exception& e) {
        g_warning("a detached task ended with an error: %s", e.what());
    } catch (...) {
        g_warning("a detached task ended with an unknown error");
    }
}

} // namespace detail

void postToMainContextWhenIdle(std::function<void()> callback) {
    // Always a later turn, whichever thread posts (g_main_context_invoke would call at once on
    // the main thread).
    auto* payload = new std::function<void()>(std::move(callback));
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT_IDLE);
    g_source_set_callback(
        source,
        [](gpointer data) -> gboolean {
            ::vantora::runGuarded("main-context call", *static_cast<std::function<void()>*>(data));
            return G_SOURCE_REMOVE;
        },
        payload, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    g_source_attach(source, nullptr);
    g_source_unref(source);
}

namespace {
struct WorkItem {
    std::function<void()> job;
    std::function<void()> done;
};

GThreadPool* workerPool() {
    static GThreadPool* pool = [] {
        const int threads = std::max(2, static_cast<int>(g_get_num_processors()));
        return g_thread_pool_new(
            [](gpointer data, gpointer) {
                auto* item = static_cast<WorkItem*>(data);
                ::vantora::runGuarded("worker job", item->job);
                // Resume on the main context; idle priority keeps input responsive.
                auto* done = new std::function<void()>(std::move(item->done));
                delete item;
                g_idle_add_full(
                    G_PRIORITY_DEFAULT_IDLE,
                    [](gpointer d) -> gboolean {
                        ::vantora::runGuarded("worker completion", *static_cast<std::function<void()>*>(d));
                        return G_SOURCE_REMOVE;
                    },
                    done, [](gpointer d) { delete static_cast<std::function<void()>*>(d); });
            },
            nullptr, threads, FALSE, nullptr);
    }();
    return pool;
}
} // namespace

void postToWorker(std::function<void()> job, std::function<void()> done) {
    g_thread_pool_push(workerPool(), new WorkItem{std::move(job), std::move(done)}, nullptr);
}

unsigned processorCount() { return std::max(1u, g_get_num_processors()); }

// ---------------------------------------------------------------------------------------------
// Parallel loops

namespace {

// One loop's shared state. Helpers enter only while the loop is open; the caller closes it once
// it finds no index left and then waits for the helpers inside, so `body` (the caller's) is
// never touched after parallelFor returns.
struct LoopState {
    const std::function<void(std::size_t)>* body = nullptr;
    std::size_t count = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    bool open = true;
    int inside = 0;
    std::exception_ptr error;

    void work() {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) {
            try {
                (*body)(i);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!error) error = std::current_exception();
                next.store(count);  // skip what has not started
            }
        }
    }
};

// Set in the child of a fork: the pool's threads stayed in the parent (and one of them may have
// held the pool's lock at the fork), so loops there run on the calling thread alone.
std::atomic<bool> forkedChild{false};

// A helper's share of one loop.
void helpLoop(gpointer data) {
    auto* held = static_cast<std::shared_ptr<LoopState>*>(data);
    std::shared_ptr<LoopState> state = std::move(*held);
    delete held;
    {
        std::lock_guard lock(state->mutex);
        if (!state->open) return;
        ++state->inside;
    }
    state->work();
    std::lock_guard lock(state->mutex);
    if (--state->inside == 0) state->finished.notify_all();
}

GThreadPool* loopPool() {
    // Apart from the worker pool: a loop's helpers never queue behind long worker jobs.
    static GThreadPool* pool = g_thread_pool_new([](gpointer data, gpointer) { helpLoop(data); }, nullptr,
                                                 static_cast<int>(processorCount()), FALSE, nullptr);
    return pool;
}

// The niceness of the calling thread (Linux keeps one per thread), or of the process.
int niceness(pid_t thread) {
    errno = 0;
    const int value = ::getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
    return errno == 0 ? value : 0;
}

// The helpers of loops started by a thread that runs at a lower priority than the main thread
// (a save): threads of their own at that niceness. A raised niceness cannot be lowered again
// without privileges, so these threads are never shared with the normal pools.
GThreadPool* backgroundLoopPool(int nice) {
    static std::mutex mutex;
    static std::map<int, GThreadPool*> pools;
    std::lock_guard lock(mutex);
    GThreadPool*& pool = pools[nice];
    if (!pool) {
        pool = g_thread_pool_new(
            [](gpointer data, gpointer niceValue) {
                thread_local bool lowered = false;
                if (!lowered) {
                    ::setpriority(PRIO_PROCESS, 0, GPOINTER_TO_INT(niceValue));  // this thread only, on Linux
                    lowered = true;
                }
                helpLoop(data);
            },
            GINT_TO_POINTER(nice), static_cast<int>(processorCount()), TRUE, nullptr);
    }
    return pool;
}

// Where the helpers of a loop started on this thread come from: the shared loop pool, or, when
// this thread runs below the main thread's priority, a pool at its own niceness, so that a loop
// started in the background stays there.
GThreadPool* loopPoolForThisThread() {
    static const int registered = pthread_atfork(nullptr, nullptr, [] { forkedChild.store(true); });
    (void)registered;
    const int own = niceness(0);
    return own > niceness(::getpid()) ? backgroundLoopPool(own) : loopPool();
}

} // namespace

void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)>& body) {
    if (count == 0) return;
    if (threads == 0) threads = processorCount();
    const std::size_t helpers = forkedChild.load() ? 0 : std::min<std::size_t>(threads, count) - 1;
    if (helpers == 0) {
        for (std::size_t i = 0; i < count; ++i) body(i);
        return;
    }
    auto state = std::make_shared<LoopState>();
    state->body = &body;
    state->count = count;
    GThreadPool* pool = loopPoolForThisThread();
    for (std::size_t k = 0; k < helpers; ++k) {
        g_thread_pool_push(pool, new std::shared_ptr<LoopState>(state), nullptr);
    }
    state->work();
    std::unique_lock lock(state->mutex);
    state->open = false;
    state->finished.wait(lock, [&] { return state->inside == 0; });
    if (state->error) std::rethrow_exception(state->error);
}

// ---------------------------------------------------------------------------------------------
// Dedicated threads and descriptor watches

DedicatedThread::DedicatedThread(std::function<void()> job)
    : thread_([job = std::move(job)] { runGuarded("dedicated thread", job); }) {}

void DedicatedThread::join() {
    if (thread_.joinable()) thread_.join();
}

void watchDescriptorUntilDone(int fd, std::function<bool(int fd)> onReadable) {
    struct Watch {
        int fd;
        std::function<bool(int)> onReadable;
    };
    g_unix_fd_add_full(
        G_PRIORITY_DEFAULT, fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint descriptor, GIOCondition, gpointer data) -> gboolean {
            bool again = false;
            runGuarded("descriptor watch", [&] { again = static_cast<Watch*>(data)->onReadable(descriptor); });
            return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        new Watch{fd, std::move(onReadable)},
        [](gpointer data) {
            auto* watch = static_cast<Watch*>(data);
            ::close(watch->fd);
            delete watch;
        });
}

FileDescriptorWatch::FileDescriptorWatch(int fd, std::function<void()> onReadable)
    : callback_(std::make_unique<std::function<void()>>(std::move(onReadable))) {
    // A hang-up or an error wakes the callback too (a read then sees the end or the error), so a
    // closed pipe never leaves the loop polling a descriptor nobody reads.
    source_ = g_unix_fd_add(
        fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
        [](gint, GIOCondition, gpointer data) -> gboolean {
            runGuarded("descriptor watch", *static_cast<std::function<void()>*>(data));
            return G_SOURCE_CONTINUE;
        },
        callback_.get());
}

FileDescriptorWatch::FileDescriptorWatch(FileDescriptorWatch&& other) noexcept
    : source_(std::exchange(other.source_, 0)), callback_(std::move(other.callback_)) {}

FileDescriptorWatch& FileDescriptorWatch::operator=(FileDescriptorWatch&& other) noexcept {
    if (this != &other) {
        reset();
        source_ = std::exchange(other.source_, 0);
        callback_ = std::move(other.callback_);
    }
    return *this;
}

void FileDescriptorWatch::reset() {
    if (source_ != 0) g_source_remove(source_);
    source_ = 0;
    callback_.reset();
}

void runGuarded(const char* where, const std::function<void()>& callback) noexcept {
    try {
        if (callback) callback();
    } catch (const std::exception& e) {
        g_warning("an exception reached the main loop (%s) and was dropped: %s", where, e.what());
    } catch (...) {
        g_warning("an exception reached the main loop (%s) and was dropped", where);
    }
}

} // namespace vantora

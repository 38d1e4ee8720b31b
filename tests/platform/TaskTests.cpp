/*
 * Exercises the coroutine tasks, worker jobs, parallel loops, threads, descriptor watches and
 * clocks that asynchronous code is built from. Timing tests install a VirtualClock through
 * ScopedClock and move it by hand, so a sleep ends exactly when the test says. Tests that involve
 * workers or descriptors run the real main loop until a condition holds, because their results
 * come back through it. Coroutines here often capture local variables by reference, so those
 * locals and the lambda itself have to live until the coroutine has finished.
 */
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vantora;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

// The token goes straight to the sleep, so cancelling it makes the sleep throw and the value is
// never returned.
Task<int> answerAfter(ms delay, int value, CancellationToken token = {}) {
    co_await sleepFor(delay, token);
    co_return value;
}

// The trace is held by reference across both suspensions and has to outlive the task.
Task<int> sumOfNested(std::vector<std::string>& trace) {
    trace.push_back("outer start");
    const int a = co_await answerAfter(10ms, 1);
    trace.push_back("first inner done");
    const int b = co_await answerAfter(5ms, 2);
    trace.push_back("second inner done");
    co_return a + b;
}

// Sleeps before throwing, so the exception arises after a suspension and not while the caller is
// still starting the task.
Task<void> failing() {
    co_await sleepFor(1ms);
    throw std::runtime_error("boom");
}

} // namespace

TEST(Task, NestedTasksResumeInOrderOnTheVirtualClock) {
    VirtualClock clock;
    // Declared after the clock, so it is destroyed first and the clock is never gone while still
    // installed.
    ScopedClock scoped(clock);
    std::vector<std::string> trace;
    std::optional<int> result;
    spawn(sumOfNested(trace), [&](std::optional<int> value, std::exception_ptr error) {
        EXPECT_FALSE(error);
        result = value;
    });
    // spawn has already run the task up to its first sleep.
    EXPECT_EQ(trace, std::vector<std::string>{"outer start"});
    // The first sleep ends at 10 ms and the second, started then, at 15 ms: 9 ms changes nothing,
    // 1 ms more finishes the first inner task, and 5 ms more gives 1 + 2 = 3.
    clock.advance(9ms);
    EXPECT_EQ(trace.size(), 1u);
    clock.advance(1ms);
    EXPECT_EQ(trace.back(), "first inner done");
    EXPECT_FALSE(result);
    clock.advance(5ms);
    ASSERT_TRUE(result);
    EXPECT_EQ(*result, 3);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(Task, CancellingASleepResumesPromptlyWithCancelledError) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    CancellationSource source;
    bool cancelled = false;
    bool finished = false;
    spawn(answerAfter(10'000ms, 7, source.token()), [&](std::optional<int> value, std::exception_ptr error) {
        finished = true;
        EXPECT_FALSE(value);
        try {
            // The callback gets either a value or an exception; rethrowing is how the exception's
            // type is found out.
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            cancelled = true;
        }
    });
    // Puts the task well inside its 10,000 ms sleep, so only the cancellation can end it.
    clock.advance(100ms);
    source.cancel();
    EXPECT_FALSE(finished) << "cancellation resumes in a later turn, not inside cancel()";
    clock.runDue();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.pendingCount(), 0u) << "the sleep's timer is gone";
    source.cancel();  // idempotent
}

TEST(Task, AnAlreadyCancelledTokenNeverSleeps) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    CancellationSource source;
    source.cancel();
    bool cancelled = false;
    spawn(answerAfter(50ms, 1, source.token()), [&](std::optional<int>, std::exception_ptr error) {
        cancelled = error != nullptr;
    });
    // True with no clock movement at all: the sleep throws while the task is being started and
    // sets no timer.
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

// A cancelled token stays cancelled, so clean-up that sleeps on it would be cut short at once.
// Passing a default token, which nothing can cancel, lets both steps run their full 20 ms.
TEST(Task, CleanUpWithANeverCancelledTokenRunsToTheEndAfterCancellation) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    CancellationSource source;
    std::vector<std::string> trace;
    // The coroutine reaches `trace` through this lambda object, which is why it is a named
    // variable that lives to the end of the test.
    auto work = [&](CancellationToken token) -> Task<void> {
        try {
            co_await sleepFor(1000ms, token);
            trace.push_back("not reached");
        } catch (const CancelledError&) {
            trace.push_back("cancelled");
        }
        // Clean-up: two steps that cancellation must not cut short.
        co_await sleepFor(20ms, CancellationToken{});
        trace.push_back("cleanup 1");
        co_await sleepFor(20ms, CancellationToken{});
        trace.push_back("cleanup 2");
    };
    work(source.token()).detach();
    source.cancel();
    // Enough for the cancellation to arrive but not for the first 20 ms clean-up step; the next
    // 100 ms cover both steps.
    clock.advance(10ms);
    EXPECT_EQ(trace, std::vector<std::string>{"cancelled"});
    clock.advance(100ms);
    EXPECT_EQ(trace, (std::vector<std::string>{"cancelled", "cleanup 1", "cleanup 2"}));
}

TEST(Task, ExceptionsReachTheAwaiter) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    std::string message;
    auto outer = [&]() -> Task<void> {
        try {
            // The exception leaves failing() after its sleep and surfaces at this co_await, where
            // an ordinary catch can handle it.
            co_await failing();
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
    };
    outer().detach();
    clock.advance(1ms);
    EXPECT_EQ(message, "boom");
}

TEST(Task, ADetachedTaskOutlivesTheScopeThatStartedIt) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    auto counter = std::make_shared<int>(0);
    {
        // Captures nothing and takes the counter as a parameter: parameters are kept in the
        // coroutine's frame, whereas captures would vanish with the lambda at the end of this
        // block, before the first sleep is over.
        auto starter = [](std::shared_ptr<int> c) -> Task<void> {
            co_await sleepFor(5ms);
            ++*c;
            co_await sleepFor(5ms);
            ++*c;
        };
        starter(counter).detach();
    }
    clock.advance(20ms);
    EXPECT_EQ(*counter, 2);
}

TEST(Task, AnUnstartedTaskIsDestroyedWithoutRunning) {
    bool ran = false;
    {
        // Calling the lambda only creates the task. Its body starts when the task is awaited,
        // spawned or detached, and none of these happens here.
        auto task = [&]() -> Task<void> {
            ran = true;
            co_return;
        }();
        EXPECT_TRUE(task.valid());
    }
    EXPECT_FALSE(ran);
}

namespace {
// An owner of async work: its lifetime token is its last member.
struct Owner {
    int applied = 0;
    int finished = 0;  // jobs whose result came back while the owner lived
    // Jobs resumed after their worker, owner alive or not (outlives the owner).
    std::shared_ptr<int> resumed = std::make_shared<int>(0);
    Generation generation;
    Lifetime lifetime;

    // Everything needed after the suspension is taken beforehand into the coroutine's frame: the
    // request number, the weak lifetime and a share of the counter. The owner may be destroyed
    // while the worker runs, so its members cannot be read until `weak` has been asked.
    Task<void> load(int value) {
        const auto mine = generation.next();
        auto weak = lifetime.weak();
        auto* self = this;  // only dereferenced while `weak` says the owner is alive
        std::shared_ptr<int> resumedCount = resumed;
        auto work = runOnWorker([value] {
            std::this_thread::sleep_for(5ms);
            return value * 10;
        });
        const int computed = co_await std::move(work);
        // The order of these steps matters. The shared count comes first because it is valid
        // without the owner, then the check that the owner lives, and only then its members;
        // `finished` also counts results that turn out to be outdated.
        ++*resumedCount;
        if (!weak.alive()) co_return;
        ++self->finished;
        if (!self->generation.isCurrent(mine)) co_return;
        self->applied = computed;
    }
};
} // namespace

TEST(Task, WorkerJobsResumeOnTheMainThreadWithTheirResult) {
    // Noted here because the test body runs on the main thread, where the coroutine has to resume
    // after its job.
    const auto mainThread = std::this_thread::get_id();
    std::thread::id workerThread, resumedThread;
    std::optional<int> result;
    auto task = [&]() -> Task<int> {
        int v = co_await runOnWorker([&] {
            workerThread = std::this_thread::get_id();
            return 42;
        });
        resumedThread = std::this_thread::get_id();
        co_return v;
    };
    spawn(task(), [&](std::optional<int> value, std::exception_ptr) { result = value; });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, 42);
    EXPECT_NE(workerThread, mainThread);
    EXPECT_EQ(resumedThread, mainThread);
}

TEST(Task, WorkerExceptionsAreRethrownOnTheMainThread) {
    std::string caught;
    bool done = false;
    auto task = [&]() -> Task<void> {
        try {
            // The return type is spelled out because a body that only throws would otherwise be
            // deduced as returning void.
            co_await runOnWorker([]() -> int { throw std::runtime_error("disk on fire"); });
        } catch (const std::runtime_error& e) {
            caught = e.what();
        }
        done = true;
    };
    task().detach();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }));
    EXPECT_EQ(caught, "disk on fire");
}

TEST(Task, ANewerRequestDropsTheOlderResult) {
    Owner owner;
    owner.load(1).detach();
    owner.load(2).detach();
    // Waits for both jobs, so the older one has had its chance to overwrite the result. Whichever
    // finishes first, load(1) brings 10 with an outdated number and is dropped, while load(2)
    // brings 20 and is applied.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return owner.finished == 2; }));
    EXPECT_EQ(owner.applied, 20);
}

TEST(Task, AJobFinishingAfterItsOwnerIsGoneTouchesNothing) {
    auto owner = std::make_unique<Owner>();
    owner->load(3).detach();
    // A share of the counter taken before the owner goes, as it is the only sign left that the job
    // came back.
    const std::shared_ptr<int> resumed = owner->resumed;
    owner.reset();  // the job is still running on its worker
    ASSERT_TRUE(test::runMainLoopUntil([&] { return *resumed == 1; })) << "the job comes back";
    // Under ASan/valgrind a use-after-free would show by here.
}

TEST(Task, RealClockSleepsOnTheMainLoop) {
    bool done = false;
    // No ScopedClock here: this sleep takes real time and needs the main loop to run.
    const auto start = MainLoopClock().now();
    auto task = [&]() -> Task<void> {
        co_await sleepFor(30ms);
        done = true;
    };
    task().detach();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }));
    EXPECT_GE((MainLoopClock().now() - start).count(), 29);
}

// The loop's contract, whatever the pool is doing: every index once, on more than one thread
// when there are helpers, also when loops nest, when the pool is already busy with other loops,
// and when the loop itself runs on a worker.
TEST(ParallelFor, RunsEveryIndexOnceAlsoNestedBusyOrOnAWorker) {
    struct Case {
        const char* name;
        std::size_t count;
        unsigned threads;
    };
    for (const Case& c : {Case{"empty", 0, 4}, Case{"one thread", 50, 1}, Case{"more threads than items", 3, 16},
                          Case{"many items", 5000, 0}}) {
        // Counters instead of flags, so an index that ran twice shows up as 2; atomic, so that
        // this holds even if two threads take the same index.
        std::vector<std::atomic<int>> seen(c.count);
        parallelFor(c.count, c.threads, [&](std::size_t i) { seen[i].fetch_add(1); });
        for (std::size_t i = 0; i < c.count; ++i) ASSERT_EQ(seen[i].load(), 1) << c.name << " index " << i;
    }

    // Nested loops, many at once from several threads: no loop waits for a helper that never comes.
    std::atomic<int> total{0};
    // On four processors this is 8 outer × 64 middle × 4 inner = 2048 calls. If a loop waited for
    // helpers that are themselves busy with outer loops, this would hang.
    parallelFor(processorCount() * 2, 0, [&](std::size_t) {
        parallelFor(64, 0, [&](std::size_t) {
            parallelFor(4, 4, [&](std::size_t) { total.fetch_add(1); });
        });
    });
    EXPECT_EQ(total.load(), static_cast<int>(processorCount() * 2 * 64 * 4));

    // On a worker, with the result read back on the main thread.
    std::optional<long> sum;
    postToWorker(
        [&] {
            std::vector<long> values(1000);
            // Each index writes only its own slot, so no lock is needed, and the loop below adds
            // up the slots once parallelFor has returned.
            parallelFor(values.size(), 0, [&](std::size_t i) { values[i] = static_cast<long>(i); });
            long s = 0;
            for (long v : values) s += v;
            sum = s;
        },
        [] {});
    ASSERT_TRUE(test::runMainLoopUntil([&] { return sum.has_value(); }));
    EXPECT_EQ(*sum, 999L * 1000 / 2);
}

TEST(ParallelFor, SpreadsOverThreadsAndRethrowsTheFirstError) {
    std::mutex mutex;
    std::set<std::thread::id> threads;
    // The sleep is outside the lock, so the shares overlap in time; inside it, the threads would
    // take turns.
    parallelFor(64, 4, [&](std::size_t) {
        std::this_thread::sleep_for(2ms);  // long enough that a helper takes a share
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
    });
    EXPECT_GT(threads.size(), 1u);
    EXPECT_LE(threads.size(), 4u);

    std::atomic<int> ran{0};
    try {
        parallelFor(10000, 4, [&](std::size_t i) {
            // Counted before the throw, so the failing index is included.
            ran.fetch_add(1);
            if (i == 10) throw std::runtime_error("band 10 failed");
            // Every other band takes a moment, so the whole loop could not finish before the
            // failure is seen (10,000 × 50 µs over four threads is over 100 ms).
            std::this_thread::sleep_for(50us);
        });
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "band 10 failed");
    }
    EXPECT_LT(ran.load(), 10000);  // what had not started was skipped
}

// A loop started on a thread below the main thread's priority (a background save) keeps its
// helpers there too, and a loop started at the normal priority afterwards is not handed threads
// that were lowered. (On Linux the niceness belongs to the thread.)
TEST(ParallelFor, HelpersRunAtTheCallersLowerPriority) {
    const auto nicenessOfThisThread = [] { return ::getpriority(PRIO_PROCESS, 0); };
    const int normal = nicenessOfThisThread();
    // 19 is the lowest priority Linux has. From 14 the step leads to exactly 19 and the test runs;
    // from 15 it would be cut off at 19 and the comparison below would fail.
    if (normal + 5 > 19) GTEST_SKIP() << "already at the lowest priority";
    // Returns the distinct niceness values seen over all shares; a single value means that no
    // share ran at another priority. The thread ids go into the caller's set, to show that helpers
    // really took part.
    const auto niceOfEveryShare = [&](std::set<std::thread::id>& threads) {
        std::mutex mutex;
        std::set<int> seen;
        parallelFor(64, 4, [&](std::size_t) {
            std::this_thread::sleep_for(2ms);  // long enough that helpers take a share
            std::lock_guard lock(mutex);
            seen.insert(nicenessOfThisThread());
            threads.insert(std::this_thread::get_id());
        });
        return seen;
    };
    std::set<int> background;
    std::set<std::thread::id> backgroundThreads;
    // Lowered on a thread of its own, because an ordinary process may generally not raise its
    // priority again and the main thread has to stay at the normal one.
    DedicatedThread saver([&] {
        ::setpriority(PRIO_PROCESS, 0, normal + 5);  // this thread only
        background = niceOfEveryShare(backgroundThreads);
    });
    // The saver fills both sets, so they are read only after it has been joined.
    saver.join();
    EXPECT_GT(backgroundThreads.size(), 1u) << "helpers took a share";
    EXPECT_EQ(background, std::set<int>{normal + 5});

    std::set<std::thread::id> normalThreads;
    // Runs after the lowered loop on purpose: a helper kept from it at the lower priority would
    // add a second value to the set.
    EXPECT_EQ(niceOfEveryShare(normalThreads), std::set<int>{normal});
    EXPECT_GT(normalThreads.size(), 1u);
}

TEST(DedicatedThread, RunsBesideTheCallerAndIsJoinedWhenItGoes) {
    std::atomic<bool> done{false};
    std::thread::id where;
    {
        DedicatedThread thread([&] {
            std::this_thread::sleep_for(20ms);
            where = std::this_thread::get_id();
            done = true;
        });
        // The constructor returns while the new thread is still in its 20 ms sleep.
        EXPECT_FALSE(done.load());
    }
    // Leaving the block waited for the thread, which also makes reading `where` correct here,
    // since it is a plain variable.
    EXPECT_TRUE(done.load());
    EXPECT_NE(where, std::this_thread::get_id());
    // An exception that leaves the body is caught inside DedicatedThread; with a bare std::thread
    // it would end the program.
    DedicatedThread failing([] { throw std::runtime_error("logged, not fatal"); });
    failing.join();
    failing.join();  // twice is fine
}

TEST(FileDescriptorWatch, CallsBackOnTheMainLoopWhileItLives) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    int calls = 0;
    auto watch = std::make_unique<FileDescriptorWatch>(fds[0], [&] {
        char buffer[16];
        // Reading takes the byte out of the pipe. Left there, it would keep the descriptor
        // readable and the callback would be called again and again.
        if (::read(fds[0], buffer, sizeof buffer) > 0) ++calls;
    });
    EXPECT_TRUE(watch->active());
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return calls == 1; }));
    // The watch carries on under its new owner, so the byte written below still reaches the same
    // callback.
    FileDescriptorWatch moved = std::move(*watch);
    EXPECT_FALSE(watch->active());
    watch.reset();  // the moved-from watch removes nothing
    ASSERT_EQ(::write(fds[1], "y", 1), 1);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return calls == 2; }));
    moved.reset();
    ASSERT_EQ(::write(fds[1], "z", 1), 1);
    // That nothing happens can only be seen by letting the loop run for a while; the third byte
    // stays unread.
    test::runMainLoopFor(30ms);
    EXPECT_EQ(calls, 2);
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(VirtualClock, TimersFireInDueOrderThenSchedulingOrder) {
    VirtualClock clock;
    std::vector<int> fired;
    clock.schedule(20ms, [&] { fired.push_back(3); });
    clock.schedule(10ms, [&] { fired.push_back(1); });
    clock.schedule(10ms, [&] { fired.push_back(2); });
    const auto cancelled = clock.schedule(15ms, [&] { fired.push_back(99); });
    clock.cancel(cancelled);
    // Scheduled from inside a timer at 5 ms with no delay, so it is due at 5 ms too and fires
    // within the same advance, ahead of the two timers at 10 ms. Those two then fire in the order
    // they were scheduled.
    clock.schedule(5ms, [&] { clock.schedule(0ms, [&] { fired.push_back(0); }); });
    clock.advance(25ms);
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(clock.now(), 25ms);

    // A timer whose work takes time advances the clock itself; the outer advance keeps that time.
    clock.schedule(1ms, [&] { clock.advance(100ms); });
    clock.advance(10ms);
    // The timer fires at 26 ms and its own advance leads to 126 ms. The outer advance was heading
    // for 35 ms and must not set the clock back to that.
    EXPECT_EQ(clock.now(), 126ms);
}

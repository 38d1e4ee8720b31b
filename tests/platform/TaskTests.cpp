#include "platform/Task.hpp"
#include "support/TestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

using namespace vantora;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

namespace {

Task<int> answerAfter(ms delay, int value, CancellationToken token = {}) {
    co_await sleepFor(delay, token);
    co_return value;
}

Task<int> sumOfNested(std::vector<std::string>& trace) {
    trace.push_back("outer start");
    const int a = co_await answerAfter(10ms, 1);
    trace.push_back("first inner done");
    const int b = co_await answerAfter(5ms, 2);
    trace.push_back("second inner done");
    co_return a + b;
}

Task<void> failing() {
    co_await sleepFor(1ms);
    throw std::runtime_error("boom");
}

} // namespace

TEST(Task, NestedTasksResumeInOrderOnTheVirtualClock) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    std::vector<std::string> trace;
    std::optional<int> result;
    spawn(sumOfNested(trace), [&](std::optional<int> value, std::exception_ptr error) {
        EXPECT_FALSE(error);
        result = value;
    });
    EXPECT_EQ(trace, std::vector<std::string>{"outer start"});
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
            std::rethrow_exception(error);
        } catch (const CancelledError&) {
            cancelled = true;
        }
    });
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
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST(Task, CleanUpWithANeverCancelledTokenRunsToTheEndAfterCancellation) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    CancellationSource source;
    std::vector<std::string> trace;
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
    Generation generation;
    Lifetime lifetime;

    Task<void> load(int value) {
        const auto mine = generation.next();
        auto weak = lifetime.weak();
        auto* self = this;  // only dereferenced while `weak` says the owner is alive
        const int computed = co_await runOnWorker([value] {
            std::this_thread::sleep_for(5ms);
            return value * 10;
        });
        if (!weak.alive()) co_return;
        ++self->finished;
        if (!self->generation.isCurrent(mine)) co_return;
        self->applied = computed;
    }
};
} // namespace

TEST(Task, WorkerJobsResumeOnTheMainThreadWithTheirResult) {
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
    ASSERT_TRUE(test::runMainLoopUntil([&] { return owner.finished == 2; }));
    EXPECT_EQ(owner.applied, 20);
}

TEST(Task, AJobFinishingAfterItsOwnerIsGoneTouchesNothing) {
    auto owner = std::make_unique<Owner>();
    owner->load(3).detach();
    owner.reset();  // the job is still running on its worker
    test::runMainLoopFor(60ms);
    SUCCEED();  // under ASan/valgrind a use-after-free would show here
}

TEST(Task, RealClockSleepsOnTheMainLoop) {
    bool done = false;
    const auto start = MainLoopClock().now();
    auto task = [&]() -> Task<void> {
        co_await sleepFor(30ms);
        done = true;
    };
    task().detach();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }));
    EXPECT_GE((MainLoopClock().now() - start).count(), 29);
}

TEST(VirtualClock, TimersFireInDueOrderThenSchedulingOrder) {
    VirtualClock clock;
    std::vector<int> fired;
    clock.schedule(20ms, [&] { fired.push_back(3); });
    clock.schedule(10ms, [&] { fired.push_back(1); });
    clock.schedule(10ms, [&] { fired.push_back(2); });
    const auto cancelled = clock.schedule(15ms, [&] { fired.push_back(99); });
    clock.cancel(cancelled);
    clock.schedule(5ms, [&] { clock.schedule(0ms, [&] { fired.push_back(0); }); });
    clock.advance(25ms);
    EXPECT_EQ(fired, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(clock.now(), 25ms);
}

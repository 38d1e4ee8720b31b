/*
 * Drives WorkspaceStore through its public calls and checks what reaches the delegate, the
 * observers and the serialized project. Most tests use a Fixture, whose store has a fixed time and
 * counted ids and whose delegate keeps the reported mutations, so the length of that list is the
 * number of reports. An observer is called once when it registers and then after the delegate for
 * a reported change, and reads mutationInFlight to learn which change it is hearing. ReportBatch
 * and ObserverHold put off observer calls until their scope ends. Releasing a subscription removes
 * the observer in a later turn of the main loop, which some tests step through with a
 * VirtualClock.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/DocumentPayload.hpp"
#include "model/ModelTime.hpp"
#include "model/WorkspaceStore.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"

using namespace vantora;
using Kind = WorkspaceMutation::Kind;

namespace {

std::chrono::system_clock::time_point fixedTime() {
    return std::chrono::system_clock::time_point(std::chrono::seconds(1738314300));  // 2025-01-31T09:05:00Z
}

WorkspaceStoreEnvironment fixedEnvironment() {
    // The counter is shared and captured by value, so it outlives this function and copies of
    // newUUID keep counting together. A new environment starts again, and its first id ends in
    // 000000000001.
    auto counter = std::make_shared<int>(0);
    WorkspaceStoreEnvironment environment;
    environment.now = [] { return fixedTime(); };
    environment.newUUID = [counter] {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", ++*counter);
        return std::string(buffer);
    };
    return environment;
}

// Copies each mutation, so a test can look at it after the report has ended.
struct RecordingDelegate : WorkspaceStoreDelegate {
    std::vector<WorkspaceMutation> mutations;
    void workspaceStoreDidApplyMutation(WorkspaceStore&, const WorkspaceMutation& mutation) override {
        mutations.push_back(mutation);
    }
};

// A store with a recording delegate, and helpers to build content.
struct Fixture {
    WorkspaceStore store{fixedEnvironment()};
    RecordingDelegate delegate;
    Fixture() { store.setDelegate(&delegate); }
    // Members are destroyed in reverse order, the delegate before the store. Clearing the pointer
    // first means the store never holds one to a destroyed delegate.
    ~Fixture() { store.setDelegate(nullptr); }

    // The default position is (0, 0), which the tests rely on: a first move to (0, 0) is no
    // change, and one to any other point is.
    static FrameModel frame(std::string id, double x = 0, double y = 0, std::int64_t num = 1) {
        return FrameModel{.id = std::move(id), .url = "https://a.test/", .label = "L", .x = x, .y = y, .w = 100, .h = 65,
                          .num = num};
    }
    static FrameModel imageFrame(std::string id) {
        FrameModel f = frame(std::move(id));
        f.isImage = true;
        f.url = "image://x";
        f.extras["imgUrl"] = JSONValue("data:image/png;base64,AAAA");
        f.filePath = "/tmp/a.png";
        return f;
    }
    static AnnotationModel comment(std::string id, std::string frameId, std::int64_t num = 1) {
        return AnnotationModel{.id = std::move(id), .num = num, .frameId = std::move(frameId)};
    }
    std::size_t reports() const { return delegate.mutations.size(); }
    std::optional<Kind> lastKind() const {
        if (delegate.mutations.empty()) return std::nullopt;
        return delegate.mutations.back().kind();
    }
    std::string serialized() const { return *store.serialize().encode(JSONWriteOptions::compact()); }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Change road

TEST(WorkspaceStore, ANewStoreSerializesToTheEmptyProject) {
    WorkspaceStore store;
    EXPECT_EQ(*store.serialize().encode(JSONWriteOptions::compact()),
              R"({"annNext":1,"annotations":[],"canvas":{"px":80,"py":80,"scale":1},"frames":[],"links":[],"name":"Untitled","nextNum":1,"version":1})");
    EXPECT_EQ(store.mutationInFlight(), nullptr);
}

TEST(WorkspaceStore, ObserversAreCalledOnceAtOnceThenOncePerReportedChangeOnly) {
    Fixture f;
    int calls = 0;
    // The call made at registration accounts for the first count, so the totals in these tests are
    // one higher than the changes heard.
    auto subscription = f.store.observe([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    f.store.createFrame(Fixture::frame("a"));
    EXPECT_EQ(calls, 2);
    f.store.moveFrame("a", {0, 0});  // already there
    f.store.moveFrame("missing", {5, 5});
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(f.reports(), 1u);
}

TEST(WorkspaceStore, TheDelegateHearsFirstAndObserversSeeTheMutationInFlight) {
    Fixture f;
    std::vector<std::string> order;
    struct OrderDelegate : WorkspaceStoreDelegate {
        std::vector<std::string>* order;
        void workspaceStoreDidApplyMutation(WorkspaceStore&, const WorkspaceMutation&) override { order->push_back("delegate"); }
    } delegate;
    delegate.order = &order;
    f.store.setDelegate(&delegate);
    std::optional<WorkspaceMutation> seen;
    auto subscription = f.store.observe([&] {
        order.push_back("observer");
        // The pointer is null outside a report, as at registration and after setViewport returns,
        // so the mutation is copied while it can be read.
        if (const WorkspaceMutation* m = f.store.mutationInFlight()) seen = *m;
    });
    // Drops the entry left by the call at registration.
    order.clear();
    ViewportModel viewport = ViewportModel::identity().withPan(3, 4);
    f.store.setViewport(viewport);
    EXPECT_EQ(order, (std::vector<std::string>{"delegate", "observer"}));
    ASSERT_TRUE(seen);
    EXPECT_EQ(seen->as<WorkspaceMutation::ViewportChanged>()->viewport, viewport);
    EXPECT_EQ(f.store.mutationInFlight(), nullptr);
    f.store.setDelegate(nullptr);
    f.store.setViewport(viewport.withPan(9, 9));  // no delegate: observers still called
    EXPECT_EQ(order.back(), "observer");
}

TEST(WorkspaceStore, ApplyReplacesTheContentCallsObserversAndReportsNothing) {
    Fixture f;
    int calls = 0;
    auto subscription = f.store.observe([&] { ++calls; });
    // Whole records are mixed with ones that lack a field: frame b has no url, one annotation no
    // id, one link no fromId, and section t no geometry. The store must end up with two frames and
    // one each of the others. The link that stays has no id either, so a missing id does not rule
    // a link out.
    auto payload = DocumentPayload::decode(
        R"({"version":2,"name":"P","frames":[{"id":"a","url":"u","num":9},{"id":"b"},{"id":"c","url":"u"}],)"
        R"("annotations":[{"id":"n","frameId":"a"},{"frameId":"a"}],"links":[{"fromId":"a","toId":"c"},{"toId":"a"}],)"
        R"("canvas":{"scale":2},"nextNum":2,"annNext":1,"sections":[{"id":"s","x":0,"y":0,"w":5,"h":5},{"id":"t"}]})");
    ASSERT_TRUE(payload.ok());
    f.store.apply(*payload);
    // One call at registration and one for apply, although the delegate is told nothing.
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(f.reports(), 0u);
    ASSERT_EQ(f.store.frames().size(), 2u);
    EXPECT_EQ(f.store.frames()[0].id, "a");
    EXPECT_EQ(f.store.frames()[1].id, "c");
    EXPECT_EQ(f.store.annotations().size(), 1u);
    EXPECT_EQ(f.store.links().size(), 1u);
    EXPECT_EQ(f.store.sections().size(), 1u);
    EXPECT_EQ(f.store.viewport().scale, 2);
    EXPECT_EQ(f.store.nextFrameNum(), 2);  // as stored, though frame a carries 9
    EXPECT_EQ(f.store.schemaVersion(), 2);
    EXPECT_EQ(f.store.name(), "P");
}

TEST(WorkspaceStore, SectionsAreWrittenOnlyWhenThereAreSome) {
    Fixture f;
    EXPECT_EQ(f.serialized().find("sections"), std::string::npos);
    f.store.createSection("A", {0, 0, 10, 10});
    // The section's id is an "s" followed by the first id from the fixed environment, hence the 1
    // at its end.
    EXPECT_NE(f.serialized().find(R"("sections":[{"h":10,"id":"s00000000-0000-4000-8000-000000000001","name":"A","w":10,"x":0,"y":0}])"),
              std::string::npos)
        << f.serialized();
}

TEST(WorkspaceStore, AReleasedObserverIsStillCalledInTheSameTurnAndNotAfterTheRemovalRuns) {
    VirtualClock clock;
    // Puts the virtual clock in place, so a scheduled removal waits for runDue. It is declared
    // before the fixture and so outlives it.
    ScopedClock scoped(clock);
    Fixture f;
    int calls = 0;
    auto subscription = f.store.observe([&] { ++calls; });
    subscription.reset();
    f.store.createFrame(Fixture::frame("a"));
    // The observer was released before createFrame but is still registered, so it hears that
    // change too.
    EXPECT_EQ(calls, 2);
    clock.runDue();
    EXPECT_EQ(f.store.observerCount(), 0u);
    // A real change of position, so an observer still registered would have been called.
    f.store.moveFrame("a", {1, 1});
    EXPECT_EQ(calls, 2);
}

TEST(WorkspaceStore, ObserversReleasedDuringAReportStillRunInItAndTheirCallbacksAreFreedLater) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    Fixture f;
    auto sentinel = std::make_shared<int>(0);
    // Optionals declared ahead of the callbacks, so that the first callback can release both
    // subscriptions by reference.
    std::optional<WorkspaceStore::Subscription> first, second;
    int firstCalls = 0, secondCalls = 0;
    bool armed = false;
    first = f.store.observe([&, sentinel] {
        ++firstCalls;
        // The call at registration runs before first has been assigned and before second exists,
        // so nothing is released until the test arms it.
        if (armed) {
            // Destroying the callback here would destroy the captures of the lambda that is still
            // running, which is why its removal has to wait.
            first.reset();   // releases itself
            second.reset();  // and the other one
        }
    });
    second = f.store.observe([&, sentinel] { ++secondCalls; });
    // One reference is the test's own and one sits in each callback, so the count tells when the
    // callbacks are gone.
    EXPECT_EQ(sentinel.use_count(), 3);
    armed = true;
    f.store.createFrame(Fixture::frame("a"));
    EXPECT_EQ(firstCalls, 2);
    EXPECT_EQ(secondCalls, 2);  // released during the report, still called by it
    clock.runDue();
    EXPECT_EQ(f.store.observerCount(), 0u);
    EXPECT_EQ(sentinel.use_count(), 1);  // both callbacks destroyed
}

TEST(WorkspaceStore, AStoreDestroyedWhileARemovalIsPendingLeavesNothingBehind) {
    VirtualClock clock;
    ScopedClock scoped(clock);
    auto sentinel = std::make_shared<int>(0);
    // Declared outside the block, so this subscription outlives the store it came from.
    std::optional<WorkspaceStore::Subscription> kept;
    {
        WorkspaceStore store;
        auto released = store.observe([sentinel] {});
        kept = store.observe([sentinel] {});
        released.reset();
        EXPECT_EQ(clock.pendingCount(), 1u);
    }
    kept.reset();  // the store is gone: nothing is scheduled
    // The one pending entry is the removal scheduled by released. Resetting kept has added none.
    EXPECT_EQ(clock.pendingCount(), 1u);
    // Runs that removal after its store is gone. It must do no harm, and the sentinel must be left
    // with the test's own reference alone.
    clock.runDue();
    EXPECT_EQ(sentinel.use_count(), 1);
}

TEST(WorkspaceStore, ANestedChangeReportsInFullBeforeTheOuterReportGoesOn) {
    Fixture f;
    f.store.createFrame(Fixture::frame("a"));
    std::vector<std::string> log;
    auto describe = [&](const char* who) {
        const WorkspaceMutation* m = f.store.mutationInFlight();
        log.push_back(std::string(who) + ":" + (m ? std::to_string(static_cast<int>(m->kind())) : "none"));
    };
    bool nested = false;
    auto one = f.store.observe([&] {
        describe("one");
        // The call at registration has no mutation in flight, so the pointer is tested before its
        // kind is read.
        if (f.store.mutationInFlight() && f.store.mutationInFlight()->kind() == Kind::frameMoved && !nested) {
            nested = true;
            f.store.renameFrame("a", "renamed");
        }
    });
    auto two = f.store.observe([&] { describe("two"); });
    log.clear();
    f.store.moveFrame("a", {5, 5});
    // The move (kind 3) reaches one, which renames the frame. That report (kind 5) runs through
    // both observers before the outer one resumes. By then the mutation in flight has been
    // cleared, so two hears the move with none and has to cope with null.
    EXPECT_EQ(log, (std::vector<std::string>{"one:3", "one:5", "two:5", "two:none"}));
    // The creation, the move and the rename: the nested change gets a delegate report of its own.
    ASSERT_EQ(f.reports(), 3u);
    EXPECT_EQ(f.delegate.mutations[1].kind(), Kind::frameMoved);
    EXPECT_EQ(f.delegate.mutations[2].kind(), Kind::frameRenamed);
}

TEST(WorkspaceStore, ObserversAddedDuringAReportWaitForTheNextOne) {
    Fixture f;
    int lateCalls = 0;
    std::optional<WorkspaceStore::Subscription> late;
    auto adder = f.store.observe([&] {
        // Nothing is in flight when adder itself registers, so late is added during createFrame's
        // report, and just once.
        if (!late && f.store.mutationInFlight()) late = f.store.observe([&] { ++lateCalls; });
    });
    f.store.createFrame(Fixture::frame("a"));
    EXPECT_EQ(lateCalls, 1);  // its call at registration only
    f.store.moveFrame("a", {2, 2});
    EXPECT_EQ(lateCalls, 2);
}

namespace {

// An observer's calls, with the mutation in flight at each (none: "").
struct CallLog {
    std::vector<std::string> calls;
    // Entries read "name:action", with "?" for a mutation that has no undo name. The recorder
    // keeps a pointer to this log and a reference to the store, so both must outlive the
    // subscription; the tests declare the log before subscribing.
    std::function<void()> recorder(const WorkspaceStore& store, std::string name) {
        return [this, &store, name] {
            const WorkspaceMutation* m = store.mutationInFlight();
            calls.push_back(name + ":" + (m ? m->undoActionName().value_or("?") : std::string()));
        };
    }
};

} // namespace

TEST(WorkspaceStore, InABatchEveryChangeIsReportedButTheBatchObserversHearItOnceAtTheEnd) {
    Fixture f;
    f.store.createFrame(Fixture::frame("a"));
    f.store.createFrame(Fixture::frame("b"));
    CallLog log;
    auto each = f.store.observe(log.recorder(f.store, "each"));
    auto batched = f.store.observe(log.recorder(f.store, "batch"), WorkspaceStore::Delivery::afterBatch);
    log.calls.clear();
    // The two creations are already recorded, so the test counts reports from here.
    const std::size_t reportsBefore = f.reports();
    {
        WorkspaceStore::ReportBatch outer(f.store);
        EXPECT_TRUE(f.store.isBatching());
        f.store.moveFrame("a", {10, 0});
        {
            // The end of this inner batch must not call the batch observer, since the outer one is
            // still open.
            WorkspaceStore::ReportBatch inner(f.store);  // batches nest
            f.store.moveFrame("b", {0, 10});
        }
        f.store.moveFrame("a", {10, 0});  // unchanged: nothing reported
        EXPECT_EQ(log.calls, (std::vector<std::string>{"each:Move Frames", "each:Move Frames"}))
            << "the each-report observer hears every change at once, the batch observer waits";
    }
    EXPECT_FALSE(f.store.isBatching());
    EXPECT_EQ(f.reports() - reportsBefore, 2u) << "the delegate heard both";
    EXPECT_EQ(log.calls.back(), "batch:") << "several changes: once, with none in flight";
    // Two entries from the observer that hears each change and one from the batch observer.
    EXPECT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(f.store.mutationInFlight(), nullptr);

    log.calls.clear();
    { WorkspaceStore::ReportBatch nothing(f.store); }
    EXPECT_TRUE(log.calls.empty()) << "a batch that changed nothing calls no one";
    {
        WorkspaceStore::ReportBatch one(f.store);
        f.store.moveFrame("b", {5, 5});
    }
    EXPECT_EQ(log.calls, (std::vector<std::string>{"each:Move Frames", "batch:Move Frames"}))
        << "one change is heard as it was reported";
    log.calls.clear();
    f.store.moveFrame("b", {6, 6});
    EXPECT_EQ(log.calls.size(), 2u) << "outside a batch both hear every change";
}

TEST(WorkspaceStore, AHoldDefersEveryObserverAndABatchStillOpenKeepsItsObserversWaiting) {
    Fixture f;
    f.store.createFrame(Fixture::frame("a"));
    CallLog log;
    auto each = f.store.observe(log.recorder(f.store, "each"));
    auto batched = f.store.observe(log.recorder(f.store, "batch"), WorkspaceStore::Delivery::afterBatch);
    log.calls.clear();
    {
        WorkspaceStore::ReportBatch batch(f.store);
        {
            // The hold also stops the observer with default delivery, which a batch alone would
            // let through.
            WorkspaceStore::ObserverHold hold(f.store);
            f.store.moveFrame("a", {1, 1});
            EXPECT_TRUE(log.calls.empty());
        }
        // The entry names no mutation even though a single change was held. A batch with one
        // change does pass it on, as the next check shows.
        EXPECT_EQ(log.calls, (std::vector<std::string>{"each:"})) << "the hold delivers its own";
    }
    EXPECT_EQ(log.calls, (std::vector<std::string>{"each:", "batch:Move Frames"}));
    log.calls.clear();
    {
        // The same scopes the other way round: the batch ends first but may not deliver while the
        // hold is open. The hold then calls both observers, and now the batch observer gets no
        // mutation either.
        WorkspaceStore::ObserverHold hold(f.store);
        {
            WorkspaceStore::ReportBatch batch(f.store);
            f.store.moveFrame("a", {2, 2});
        }
        EXPECT_TRUE(log.calls.empty()) << "the hold still stands";
    }
    EXPECT_EQ(log.calls, (std::vector<std::string>{"each:", "batch:"}));
}

TEST(WorkspaceStore, AChangeMadeByABatchObserverIsReportedInFull) {
    Fixture f;
    f.store.createFrame(Fixture::frame("a"));
    f.store.createFrame(Fixture::frame("b"));
    int batchCalls = 0;
    auto follower = f.store.observe(
        [&] {
            ++batchCalls;
            // Frame a stays at x 1, so the nested call gets here again and repeats the move. Frame
            // b is already at (9, 9) by then, so nothing is reported and the recursion stops at
            // two calls.
            if (f.store.frame("a")->x == 1) f.store.moveFrame("b", {9, 9});  // outside any batch now
        },
        WorkspaceStore::Delivery::afterBatch);
    // Discards the call at registration, when frame a was still at x 0 and nothing was moved.
    batchCalls = 0;
    {
        WorkspaceStore::ReportBatch batch(f.store);
        f.store.moveFrame("a", {1, 1});
    }
    EXPECT_EQ(batchCalls, 2) << "the batch's call, then the nested change's own";
    EXPECT_EQ(f.store.frame("b")->x, 9);
    EXPECT_EQ(f.store.mutationInFlight(), nullptr);
}

TEST(WorkspaceStore, OnTheRealMainLoopARemovalWaitsForTheNextTurn) {
    Fixture f;
    int calls = 0;
    auto subscription = f.store.observe([&] { ++calls; });
    subscription.reset();
    f.store.createFrame(Fixture::frame("a"));
    EXPECT_EQ(calls, 2);
    // No virtual clock is installed here, and the main loop has not turned since the release, so
    // the observer still counts.
    EXPECT_EQ(f.store.observerCount(), 1u);
    // Lets the real loop run until the removal has happened. ASSERT ends the test if it never
    // does, since the last check depends on it.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return f.store.observerCount() == 0; }));
    f.store.moveFrame("a", {3, 3});
    EXPECT_EQ(calls, 2);
}

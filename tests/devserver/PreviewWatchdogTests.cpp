// The watchdog of the Library's live previews: how a page that stops answering (a loop while
// rendering or any time after) or dies is found out on the clock, which previews it holds back,
// how they are checked away from the page (split until the one at fault is alone), what the page
// is told, and that a healthy preview is never convicted.

#include "devserver/PreviewWatchdog.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using Cause = PreviewWatchdog::Cause;
using Target = PreviewWatchdog::Target;
using namespace std::chrono_literals;

namespace {

using Ids = std::vector<std::string>;

// A page and its checks as the owner runs them: every process answers its pings unless it is
// listed as stuck; a check's previews report at once unless they loop.
struct Watch {
    Watch() {
        watchdog.onPing = [this](Target target) {
            ++pings;
            if (target == PreviewWatchdog::page ? !pageStuck : !stuckChecks.contains(target)) watchdog.answered(target);
        };
        watchdog.onReload = [this](const std::string& fragment, bool hung) {
            reloads.push_back(fragment);
            hungReloads += hung ? 1 : 0;
            pageStuck = false;
            watchdog.pageLoaded();
        };
        watchdog.onUpdate = [this](const std::string& fragment) { updates.push_back(fragment); };
        watchdog.onCheck = [this](Target number, const Ids& ids) { checks.emplace_back(number, ids); };
        watchdog.onCheckEnded = [this](Target number) { ended.push_back(number); };
        watchdog.pageLoaded();
    }
    // The page renders these previews (each runs, then renders).
    void render(const Ids& ids) {
        for (const auto& id : ids) {
            watchdog.report(id, "running");
            watchdog.report(id, "rendered");
        }
    }
    // The latest check's previews all render.
    void checkRenders(Target number, const Ids& ids) {
        for (const auto& id : ids) {
            watchdog.checkReport(number, id, "running");
            watchdog.checkReport(number, id, "rendered");
        }
    }
    Ids checked(std::size_t index) const { return checks.at(index).second; }
    Target number(std::size_t index) const { return checks.at(index).first; }

    VirtualClock clock;
    ScopedClock scoped{clock};
    PreviewWatchdog watchdog;
    bool pageStuck = false;
    std::set<Target> stuckChecks;
    int pings = 0, hungReloads = 0;
    std::vector<std::pair<Target, Ids>> checks;
    std::vector<Target> ended;
    std::vector<std::string> reloads, updates;
};

} // namespace

TEST(PreviewWatchdogTest, AHealthyPageIsPingedAndNeverReloaded) {
    Watch w;
    w.render({"a", "b", "c"});
    w.clock.advance(10min);
    EXPECT_GT(w.pings, 2000);
    EXPECT_TRUE(w.reloads.empty());
    EXPECT_TRUE(w.checks.empty());
    // A page still loading answers nothing for a long time: it is not blamed before it answered.
    Watch slow;
    slow.pageStuck = true;
    slow.clock.advance(1min);
    EXPECT_TRUE(slow.reloads.empty());
}

TEST(PreviewWatchdogTest, ALoopWhileRenderingIsFoundInAboutTwoSecondsAndConvictedByItsOwnCheck) {
    Watch w;
    w.render({"a", "b"});
    w.clock.advance(1s);
    w.watchdog.report("spin", "running");  // and never comes back
    w.pageStuck = true;
    w.clock.advance(1750ms);
    EXPECT_TRUE(w.reloads.empty());
    w.clock.advance(250ms);  // two seconds after its last answer
    ASSERT_EQ(w.reloads, Ids{"#watch=10&alone=spin"});
    EXPECT_EQ(w.hungReloads, 1);
    ASSERT_EQ(w.checks.size(), 1u);
    EXPECT_EQ(w.checked(0), Ids{"spin"});
    EXPECT_TRUE(w.watchdog.failed().empty());  // nothing is convicted in the shared page

    // Its own process runs it and stops answering: convicted of the loop, and the page is told
    // without a reload; the others were never held.
    w.watchdog.checkReport(w.number(0), "spin", "running");
    w.stuckChecks.insert(w.number(0));
    w.render({"a", "b"});
    w.clock.advance(2s);
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"spin", Cause::hang}}));
    EXPECT_EQ(w.updates, Ids{"#watch=10&failed=spin:hang"});
    EXPECT_EQ(w.ended, std::vector<Target>{w.number(0)});
    EXPECT_EQ(w.reloads.size(), 1u);
    // Once failed it is never watched again; the page goes on.
    w.watchdog.report("spin", "running");
    w.clock.advance(1min);
    EXPECT_EQ(w.reloads.size(), 1u);
}

TEST(PreviewWatchdogTest, ALoopAfterRenderingIsPinnedOnThePreviewWhoseTimerRan) {
    // "late" renders, then its timer runs a second later and loops: the page was answering all
    // along, so the loop is found two seconds after it began, whatever the page said before.
    Watch w;
    w.render({"a", "late", "b"});
    w.clock.advance(1s);
    w.watchdog.report("late", "running");
    w.pageStuck = true;
    w.clock.advance(2s);
    ASSERT_EQ(w.reloads, Ids{"#watch=10&alone=late"});
    ASSERT_EQ(w.checks.size(), 1u);
    // In its own process it renders, then loops a second later: within the settling time.
    w.checkRenders(w.number(0), {"late"});
    w.clock.advance(1s);
    w.stuckChecks.insert(w.number(0));
    w.clock.advance(2s);
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"late", Cause::hang}}));
    EXPECT_EQ(w.updates, Ids{"#watch=10&failed=late:hang"});
}

TEST(PreviewWatchdogTest, AHealthyPreviewIsClearedAndGoesBackWithoutAReload) {
    // A page busy for long (or a slow machine) blames the preview that ran last: its check
    // renders it and it keeps answering through the settling time, so it is cleared.
    Watch w;
    w.render({"a", "b"});
    w.pageStuck = true;
    w.clock.advance(2s);
    ASSERT_EQ(w.reloads, Ids{"#watch=10&alone=b"});
    w.checkRenders(w.number(0), {"b"});
    w.clock.advance(3999ms);
    EXPECT_TRUE(w.updates.empty());
    EXPECT_EQ(w.watchdog.held(), std::set<std::string>{"b"});
    w.clock.advance(1ms);
    EXPECT_EQ(w.updates, Ids{"#watch=10"});
    EXPECT_TRUE(w.watchdog.held().empty());
    EXPECT_TRUE(w.watchdog.failed().empty());
    EXPECT_EQ(w.reloads.size(), 1u);
}

TEST(PreviewWatchdogTest, WhenTheLastOneRanWasClearedTheRecentHalfIsSplitUntilTheCulpritIsAlone) {
    // "x" loops in code that did not say it ran (the page blamed "f", which its check cleared):
    // the next time, the most recently active half of the page is held and checked in groups,
    // and a group that stops answering is split until x is alone. The others are cleared.
    Watch w;
    w.render({"a", "b", "c", "x", "e", "f"});
    w.pageStuck = true;
    w.clock.advance(2s);
    ASSERT_EQ(w.reloads.back(), "#watch=10&alone=f");
    w.checkRenders(w.number(0), {"f"});
    w.clock.advance(4s);
    ASSERT_EQ(w.updates.back(), "#watch=10");

    w.render({"a", "b", "c", "x", "e", "f"});
    w.pageStuck = true;
    w.clock.advance(2s);
    ASSERT_EQ(w.reloads.back(), "#watch=10&alone=e,f,x");
    ASSERT_EQ(w.checks.size(), 3u);
    EXPECT_EQ(w.checked(1), Ids{"x"});  // two at a time: the half in two groups
    EXPECT_EQ(w.checked(2), (Ids{"e", "f"}));
    w.checkRenders(w.number(1), {"x"});
    w.checkRenders(w.number(2), {"e", "f"});
    w.stuckChecks.insert(w.number(1));
    w.clock.advance(2s);
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"x", Cause::hang}}));
    w.clock.advance(2s);
    EXPECT_TRUE(w.watchdog.held().empty());
    EXPECT_EQ(w.updates.back(), "#watch=10&failed=x:hang");

    // A group of several that fails is checked again in halves, before anything else.
    Watch g;
    g.watchdog.report("f", "running");
    g.pageStuck = true;
    g.clock.advance(2s);
    g.checkRenders(g.number(0), {"f"});
    g.clock.advance(4s);
    g.render({"a", "b", "c", "d", "e", "f"});
    g.watchdog.report("f", "running");
    g.pageStuck = true;
    g.clock.advance(2s);
    ASSERT_EQ(g.checks.size(), 3u);
    EXPECT_EQ(g.checked(1), (Ids{"d"}));
    EXPECT_EQ(g.checked(2), (Ids{"e", "f"}));
    g.watchdog.checkDied(g.number(2), Cause::memory);
    ASSERT_EQ(g.checks.size(), 4u);
    EXPECT_EQ(g.checked(3), Ids{"e"});  // d still checked: one of the halves waits
    g.checkRenders(g.number(1), {"d"});
    g.checkRenders(g.number(3), {"e"});
    g.clock.advance(4s);
    ASSERT_EQ(g.checks.size(), 5u);
    EXPECT_EQ(g.checked(4), Ids{"f"});
    g.watchdog.checkDied(g.number(4), Cause::memory);
    EXPECT_EQ(g.watchdog.failed(), (std::map<std::string, Cause>{{"f", Cause::memory}}));
    EXPECT_TRUE(g.watchdog.held().empty());
}

TEST(PreviewWatchdogTest, OnlyAPreviewsOwnProcessConvictsItOfTimeMemoryOrACrash) {
    struct Case {
        std::function<void(Watch&, Target)> check;
        std::optional<Cause> convicted;
    };
    const std::vector<Case> cases = {
        {[](Watch& w, Target n) { w.watchdog.checkDied(n, Cause::memory); }, Cause::memory},
        {[](Watch& w, Target n) { w.watchdog.checkDied(n, Cause::crash); }, Cause::crash},
        // Answers but never renders: out of time after the limit.
        {[](Watch& w, Target n) { w.watchdog.checkReport(n, "h", "running"); }, Cause::timeout},
        // Never answers and never reports (stuck from its first script): out of time too.
        {[](Watch& w, Target n) { w.stuckChecks.insert(n); }, Cause::timeout},
        // Its own process is healthy: shows its render error and is cleared.
        {[](Watch& w, Target n) { w.watchdog.checkReport(n, "h", "render-error"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        Watch w;
        w.render({"a"});
        w.watchdog.report("h", "running");
        w.watchdog.pageDied(Cause::memory);
        ASSERT_EQ(w.reloads, Ids{"#watch=10&alone=h"});
        EXPECT_EQ(w.hungReloads, 0);
        c.check(w, w.number(0));
        w.clock.advance(10s);
        if (c.convicted) EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"h", *c.convicted}}));
        else EXPECT_TRUE(w.watchdog.failed().empty());
        EXPECT_TRUE(w.watchdog.held().empty());
        EXPECT_EQ(w.ended.size(), 1u);
    }
}

TEST(PreviewWatchdogTest, ADeadPageWithNothingToBlameIsReloadedAFewTimesAndANewCatalogueForgetsEverything) {
    Watch w;
    for (int i = 0; i < 3; ++i) w.watchdog.pageDied(Cause::crash);
    EXPECT_EQ(w.reloads, Ids(3, "#watch=10"));
    w.watchdog.pageDied(Cause::crash);
    EXPECT_EQ(w.reloads.size(), 3u);

    w.watchdog.pageLoaded();
    w.watchdog.report("x", "running");
    w.pageStuck = true;
    w.clock.advance(2s);
    ASSERT_FALSE(w.watchdog.held().empty());
    w.watchdog.reset();
    EXPECT_EQ(w.clock.pendingCount(), 0u);
    EXPECT_EQ(w.watchdog.fragment(), "#watch=10");
    EXPECT_TRUE(w.watchdog.checking().empty());
    const int pings = w.pings;
    w.clock.advance(20s);
    EXPECT_EQ(w.pings, pings);
}

namespace {

// The platform clock of an app that can be stopped: while it is stopped time passes and nothing
// runs; when it runs again every timer that came due runs late, at once.
class StoppableClock : public Clock {
public:
    Duration now() const override { return inner.now() + skipped; }
    TimerID schedule(Duration delay, std::function<void()> callback) override {
        return inner.schedule(delay, std::move(callback));
    }
    void cancel(TimerID id) override { inner.cancel(id); }
    void advance(Duration by) { inner.advance(by); }
    // The app does not run for `by`, then runs what came due.
    void stopFor(Duration by) {
        skipped += by;
        inner.advance(Duration(0));
    }
    VirtualClock inner;
    Duration skipped{0};
};

// A page and its checks whose processes' CPU time the test says: each process uses `share` of
// a CPU while it has work (a loop or rendering), none while idle.
struct CPUWatch {
    explicit CPUWatch(PreviewWatchdog::Limits limits = {}) : watchdog(limits) {
        watchdog.onMemoryMiB = [this](Target target) -> std::optional<std::uint64_t> {
            if (!memory.contains(target)) return std::nullopt;
            return memory[target];
        };
        watchdog.onPing = [this](Target target) {
            if (!answering.contains(target) || answering[target]) watchdog.answered(target);
        };
        watchdog.onCpuTime = [this](Target target) -> std::optional<Clock::Duration> {
            if (unknown) return std::nullopt;
            return cpu[target];
        };
        watchdog.onWaitTime = [this](Target target) -> std::optional<Clock::Duration> {
            if (!waitKnown) return std::nullopt;
            return waited[target];
        };
        watchdog.onReload = [this](const std::string& fragment, bool hung) {
            reloads.push_back(fragment);
            endedPages += hung ? 1 : 0;
            answering[PreviewWatchdog::page] = true;
            watchdog.pageLoaded();
        };
        watchdog.onUpdate = [this](const std::string& fragment) { updates.push_back(fragment); };
        watchdog.onCheck = [this](Target number, const Ids& ids) { checks.emplace_back(number, ids); };
        watchdog.pageLoaded();
    }
    // Time passes in steps of 50 ms; a busy process gets `share` of each step, and a process in
    // `queued` waits for a CPU that share of each step.
    void run(Clock::Duration span, std::map<Target, double> busy, std::map<Target, double> queued = {}) {
        for (Clock::Duration at{0}; at < span; at += 50ms) {
            for (const auto& [target, share] : busy)
                cpu[target] += std::chrono::duration_cast<Clock::Duration>(50ms * share);
            for (const auto& [target, share] : queued)
                waited[target] += std::chrono::duration_cast<Clock::Duration>(50ms * share);
            clock.advance(50ms);
        }
    }
    StoppableClock clock;
    ScopedClock scoped{clock};
    PreviewWatchdog watchdog;
    std::map<Target, Clock::Duration> cpu;
    std::map<Target, Clock::Duration> waited;  // run-queue wait
    bool waitKnown = true;
    std::map<Target, bool> answering;
    std::map<Target, std::uint64_t> memory;  // resident MiB
    int endedPages = 0;
    bool unknown = false;
    std::vector<std::pair<Target, Ids>> checks;
    std::vector<std::string> reloads, updates;
};

} // namespace

TEST(PreviewWatchdogTest, AHangIsCPUTimeWithoutAnAnswerNotSilence) {
    constexpr Target page = PreviewWatchdog::page;
    // A starved page on a busy machine (a tenth of a CPU, no answer for 15 s): never reloaded.
    {
        CPUWatch w;
        w.watchdog.report("a", "rendered");
        w.run(1s, {});
        w.answering[page] = false;
        w.run(15s, {{page, 0.1}});
        EXPECT_TRUE(w.reloads.empty());
        EXPECT_TRUE(w.checks.empty());
        // Then it answers again: nothing happened.
        w.answering[page] = true;
        w.run(5s, {});
        EXPECT_TRUE(w.reloads.empty());
    }
    // A loop that gets a third of a CPU (load twice the cores): found once it used 2 s of its
    // own, about 6 s later; one that gets the whole CPU, after 2 s.
    for (const double share : {1.0 / 3, 1.0}) {
        CPUWatch w;
        w.watchdog.report("a", "rendered");
        w.run(1s, {});
        w.watchdog.report("spin", "running");
        w.answering[page] = false;
        const auto expected = std::chrono::duration_cast<Clock::Duration>(2s / share);
        w.run(expected - 500ms, {{page, share}});
        EXPECT_TRUE(w.reloads.empty()) << share;
        w.run(1s, {{page, share}});
        EXPECT_EQ(w.reloads, Ids{"#watch=10&alone=spin"}) << share;
    }
    // Where the process's CPU time is not known, silence alone counts.
    {
        CPUWatch w;
        w.unknown = true;
        w.watchdog.report("a", "rendered");
        w.run(1s, {});
        w.answering[page] = false;
        w.run(2100ms, {});
        EXPECT_EQ(w.reloads.size(), 1u);
    }
}

TEST(PreviewWatchdogTest, AnAppThatDidNotRunForAWhileBlamesNothing) {
    // The app is stopped for 3 s while its page works (it renders, 2.5 s of CPU, and answers, but
    // the answers wait unread): the late beats judge nothing, then the answers are read.
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w;
    w.watchdog.report("a", "rendered");
    w.run(1s, {});
    w.answering[page] = false;
    w.cpu[page] += 2500ms;
    w.clock.stopFor(3s);
    w.answering[page] = true;
    w.run(5s, {});
    EXPECT_TRUE(w.reloads.empty());
    EXPECT_TRUE(w.checks.empty());
    EXPECT_TRUE(w.watchdog.held().empty());
}

TEST(PreviewWatchdogTest, AStarvedCheckGetsMoreTimeAndALoopingOneDoesNot) {
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w;
    w.watchdog.report("slow", "running");
    w.answering[page] = false;
    w.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(w.checks.size(), 1u);
    const Target check = w.checks[0].first;
    // Its process answers but gets little CPU: at 10 s it has not rendered and is not convicted.
    w.run(12s, {{check, 0.2}});
    EXPECT_TRUE(w.watchdog.failed().empty());
    EXPECT_EQ(w.watchdog.held(), std::set<std::string>{"slow"});
    // It renders at 14 s and keeps answering: cleared.
    w.watchdog.checkReport(check, "slow", "rendered");
    w.run(5s, {{check, 0.05}});
    EXPECT_TRUE(w.watchdog.failed().empty());
    EXPECT_TRUE(w.watchdog.held().empty());
    // A check that works hard without rendering (and answers) is convicted at the limit.
    CPUWatch busy;
    busy.watchdog.report("busy", "running");
    busy.answering[page] = false;
    busy.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(busy.checks.size(), 1u);
    busy.run(10500ms, {{busy.checks[0].first, 0.9}});
    EXPECT_EQ(busy.watchdog.failed(), (std::map<std::string, Cause>{{"busy", Cause::timeout}}));
}

TEST(PreviewWatchdogTest, ACheckStarvedByTheMachinePastTheStarvedLimitIsWaitedForAndAnIdleOneIsNot) {
    // Past the 30 s for a starved check: one whose process waited for a CPU most of the time (a
    // busy machine) is never convicted for its time, and is cleared once it renders; one that
    // neither ran nor waited (it waits for something that never comes), or where the wait is
    // not known, is convicted as before.
    constexpr Target page = PreviewWatchdog::page;
    struct Case {
        const char* name;
        double queued;  // share of each step its process waits for a CPU
        bool known;
        bool convicted;
    };
    for (const Case& c : {Case{"starved", 0.8, true, false}, Case{"idle", 0.0, true, true}, Case{"unknown", 0.8, false, true}}) {
        SCOPED_TRACE(c.name);
        CPUWatch w;
        w.waitKnown = c.known;
        w.watchdog.report("tile", "running");
        w.answering[page] = false;
        w.run(2100ms, {{page, 1.0}});
        ASSERT_EQ(w.checks.size(), 1u);
        const Target check = w.checks[0].first;
        w.run(45s, {{check, 0.05}}, {{check, c.queued}});
        EXPECT_EQ(w.watchdog.failed().contains("tile"), c.convicted);
        if (c.convicted) {
            EXPECT_EQ(w.watchdog.failed().at("tile"), Cause::timeout);
            continue;
        }
        EXPECT_EQ(w.watchdog.held(), std::set<std::string>{"tile"});
        w.watchdog.checkReport(check, "tile", "rendered");
        // Its settling time is stretched by what it waited for a CPU meanwhile (80 % of the
        // clock here: 3 s of its own take 15 s).
        w.run(5s, {{check, 0.05}}, {{check, c.queued}});
        EXPECT_EQ(w.watchdog.held(), std::set<std::string>{"tile"});
        w.run(21s, {{check, 0.05}}, {{check, c.queued}});
        EXPECT_TRUE(w.watchdog.failed().empty());
        EXPECT_TRUE(w.watchdog.held().empty());
    }
}

TEST(PreviewWatchdogTest, ALoopThatAMachineBusyAfterRenderingDelaysIsStillFoundByItsCheckAndAnIdleHealthyOneIsClearedOnTime) {
    // Later sets a timer for a moment after rendering; on a busy machine its process waits for a
    // CPU most of that while, so its loop begins 4 s after it rendered (past the 3 s settling time
    // on the clock): it is found hung by its check, not cleared. A healthy preview that goes idle
    // once rendered is cleared after the 3 s as before.
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w({.busy = 1s, .settle = 3s, .checksAtOnce = 4, .probation = 3s});
    w.watchdog.report("later", "running");
    w.watchdog.report("idle", "running");
    w.watchdog.report("later", "rendered");
    w.watchdog.report("idle", "rendered");
    w.answering[page] = false;
    w.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(w.checks.size(), 2u);
    std::map<std::string, Target> check;
    for (const auto& [number, ids] : w.checks) check[ids.front()] = number;
    for (const auto& [id, number] : check) {
        w.watchdog.checkReport(number, id, "running");
        w.watchdog.checkReport(number, id, "rendered");
    }
    w.run(4s, {{check["later"], 0.1}}, {{check["later"], 0.6}});
    EXPECT_TRUE(w.watchdog.held().contains("later"));
    EXPECT_FALSE(w.watchdog.held().contains("idle"));
    w.answering[check["later"]] = false;
    w.run(6s, {{check["later"], 0.3}}, {{check["later"], 0.7}});
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"later", Cause::hang}}));
}

TEST(PreviewWatchdogTest, ACheckThatLoopsAfterRenderingIsNotClearedWhileItIsSilent) {
    // Its loop begins a second after it rendered and gets a fifth of a CPU: silent through the
    // settling time, it is not cleared, and it is convicted once it used 2 s of CPU.
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w;
    w.watchdog.report("late", "running");
    w.answering[page] = false;
    w.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(w.checks.size(), 1u);
    const Target check = w.checks[0].first;
    w.watchdog.checkReport(check, "late", "rendered");
    w.run(1s, {});
    w.answering[check] = false;
    w.run(8s, {{check, 0.2}});
    EXPECT_TRUE(w.watchdog.failed().empty());
    EXPECT_EQ(w.watchdog.held(), std::set<std::string>{"late"});
    w.run(3s, {{check, 0.2}});
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"late", Cause::hang}}));
}

TEST(PreviewWatchdogTest, APreviewLoopingInCallbacksThatEachReportIsStillFoundHung) {
    // A report says the page runs, not that it is free: a chain of callbacks that never lets the
    // page answer, each saying "running", is hung after 2 s of CPU, on the page and in its check.
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w;
    w.watchdog.report("calm", "rendered");
    w.watchdog.report("chain", "rendered");
    w.answering[page] = false;
    const auto chain = [&](Target target, Clock::Duration span) {
        for (Clock::Duration at{0}; at < span; at += 50ms) {
            if (target == page) w.watchdog.report("chain", "running");
            else w.watchdog.checkReport(target, "chain", "running");
            w.run(50ms, {{target, 1.0}});
        }
    };
    chain(page, 1900ms);
    EXPECT_TRUE(w.reloads.empty());
    chain(page, 300ms);
    ASSERT_EQ(w.reloads.size(), 1u);
    ASSERT_EQ(w.checks.size(), 1u);
    EXPECT_EQ(w.checks[0].second, Ids{"chain"});
    const Target check = w.checks[0].first;
    w.watchdog.checkReport(check, "chain", "rendered");
    w.answering[check] = false;
    chain(check, 2500ms);
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"chain", Cause::hang}}));
}

TEST(PreviewWatchdogTest, AProcessGrownPastItsMemoryIsEndedAndOnlyItsOwnProcessConvictsForMemory) {
    // The page's process grows past its limit, fast, while "hog" is the preview that ran last (its
    // timers keep running; the page keeps answering): within a beat the page is ended and loaded
    // without it, and its own check, grown past a check's limit, convicts it of memory. Nothing
    // is judged on a page that grew past the limit slowly,
    // nor on the memory of a page that has not answered or reported yet (it may be its ended
    // predecessor's), nor where memory is not watched.
    constexpr Target page = PreviewWatchdog::page;
    const PreviewWatchdog::Limits watched{.pageMemoryMiB = 1024, .checkMemoryMiB = 512, .pageMemoryGrowthMiB = 96};
    struct Case {
        const char* what;
        PreviewWatchdog::Limits limits;
        std::uint64_t fromMiB, pageMiB;  // the page's memory for a second, then
        bool armed;
        bool reloaded;
    };
    const std::vector<Case> cases = {
        {"past the limit", watched, 300, 1100, true, true},
        {"past the limit, quickly from near it", watched, 1000, 1100, true, true},
        {"below the limit", watched, 300, 1000, true, false},
        // A page of many previews, large but not growing fast: left to WebKit's own limit.
        {"past the limit, grown slowly", watched, 1030, 1100, true, false},
        {"not answered yet", watched, 300, 1100, false, false},
        {"not watched", PreviewWatchdog::Limits{}, 300, 4000, true, false},
    };
    for (const auto& c : cases) {
        CPUWatch w(c.limits);
        w.answering[page] = c.armed;
        if (c.armed) {
            w.watchdog.report("calm", "rendered");
            w.watchdog.report("hog", "running");
        }
        w.memory[page] = c.fromMiB;
        w.run(1s, {{page, 0.1}});
        EXPECT_TRUE(w.reloads.empty()) << c.what;
        w.memory[page] = c.pageMiB;
        w.run(250ms, {{page, 0.1}});
        if (!c.reloaded) {
            w.run(5s, {{page, 0.1}});
            EXPECT_TRUE(w.reloads.empty()) << c.what;
            continue;
        }
        ASSERT_EQ(w.reloads, Ids{"#watch=10&alone=hog"}) << c.what;
        EXPECT_EQ(w.endedPages, 1) << c.what;  // its process runs, and is ended first
        ASSERT_EQ(w.checks.size(), 1u);
        const Target check = w.checks[0].first;
        // The new page's process starts small; the check grows.
        w.memory[page] = 200;
        w.watchdog.checkReport(check, "hog", "running");
        w.memory[check] = 400;
        w.run(2s, {{check, 0.5}});
        EXPECT_TRUE(w.watchdog.failed().empty());
        w.memory[check] = 600;
        w.run(250ms, {{check, 0.5}});
        EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"hog", Cause::memory}}));
        EXPECT_EQ(w.updates, Ids{"#watch=10&failed=hog:memory"});
        EXPECT_EQ(w.reloads.size(), 1u);
    }
}

TEST(PreviewWatchdogTest, AGroupPastItsMemoryIsSplitAndTheHealthyHalfCleared) {
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w(PreviewWatchdog::Limits{.pageMemoryMiB = 1024, .checkMemoryMiB = 512, .pageMemoryGrowthMiB = 96});
    // "f" ran last and was cleared once: the next time the recent half is held, in two groups.
    w.memory[page] = 200;
    w.watchdog.report("f", "running");
    w.answering[page] = false;
    w.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(w.checks.size(), 1u);
    w.watchdog.checkReport(w.checks[0].first, "f", "rendered");
    w.run(4500ms, {});
    ASSERT_TRUE(w.watchdog.held().empty());
    for (const char* id : {"a", "b", "c", "d", "hog", "e", "f"}) w.watchdog.report(id, "running");
    w.memory[page] = 1200;
    w.run(250ms, {});
    ASSERT_EQ(w.reloads.back(), "#watch=10&alone=d,e,f,hog");
    ASSERT_EQ(w.checks.size(), 3u);
    EXPECT_EQ(w.checks[1].second, (Ids{"d", "hog"}));
    EXPECT_EQ(w.checks[2].second, (Ids{"e", "f"}));
    w.memory[page] = 150;
    w.memory[w.checks[1].first] = 700;
    for (const auto& id : w.checks[2].second) w.watchdog.checkReport(w.checks[2].first, id, "rendered");
    w.run(250ms, {});
    // "d" and "hog" are checked apart, "e" and "f" settle.
    ASSERT_EQ(w.checks.size(), 4u);
    EXPECT_EQ(w.checks[3].second, Ids{"d"});
    w.watchdog.checkReport(w.checks[3].first, "d", "rendered");
    w.run(4500ms, {});
    ASSERT_EQ(w.checks.size(), 5u);
    EXPECT_EQ(w.checks[4].second, Ids{"hog"});
    w.memory[w.checks[4].first] = 520;
    w.run(250ms, {});
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"hog", Cause::memory}}));
    EXPECT_TRUE(w.watchdog.held().empty());
}

namespace {

// The limits the Library runs with: a second of CPU without an answer is a hang, a preview is on
// probation for three seconds after it rendered, four checks at once.
PreviewWatchdog::Limits probationLimits() {
    return {.busy = 1s, .settle = 3s, .checksAtOnce = 4, .probation = 3s};
}

} // namespace

TEST(PreviewWatchdogTest, AHangHoldsEveryPreviewStillOnProbationEachCheckedAlone) {
    constexpr Target page = PreviewWatchdog::page;
    struct Case {
        const char* name;
        PreviewWatchdog::Limits limits;
        // What the page did before it stopped answering (it hangs right after).
        std::function<void(CPUWatch&)> before;
        Ids checked;  // the checks started, in order
        std::string reload;
    };
    const auto renderAt = [](CPUWatch& w, const Ids& ids, Clock::Duration wait) {
        for (const auto& id : ids) {
            w.watchdog.report(id, "running");
            w.watchdog.report(id, "rendered");
        }
        w.run(wait, {});
    };
    const std::vector<Case> cases = {
        {"rendered well before the hang: not held; rendered a moment before: held; the one that ran last first",
         probationLimits(),
         [&](CPUWatch& w) {
             renderAt(w, {"old"}, 5s);
             renderAt(w, {"young", "b"}, 1s);
             w.watchdog.report("spin", "running");
         },
         {"spin", "b", "young"},
         "#watch=10&alone=b,spin,young"},
        {"still loading when the page stopped and not run since: not held; run since: held before the rendered ones",
         probationLimits(),
         [&](CPUWatch& w) {
             renderAt(w, {"a"}, 500ms);
             w.watchdog.report("loading", "running");
             renderAt(w, {"b"}, 600ms);
             w.answering[page] = false;
             w.watchdog.report("started", "running");
             w.watchdog.report("spin", "running");
         },
         {"spin", "started", "b", "a"},
         "#watch=10&alone=a,b,spin,started"},
        {"rendered long ago but ran after the page last answered: held",
         probationLimits(),
         [&](CPUWatch& w) {
             renderAt(w, {"clock", "quiet"}, 6100ms);
             w.answering[page] = false;
             w.watchdog.report("clock", "running");
             w.watchdog.report("quiet", "running");
             w.watchdog.report("clock", "running");
         },
         {"clock", "quiet"},
         "#watch=10&alone=clock,quiet"},
        {"without probation: only the one that ran last",
         {.busy = 1s, .settle = 3s, .checksAtOnce = 4},
         [&](CPUWatch& w) {
             renderAt(w, {"a", "b"}, 1s);
             w.watchdog.report("spin", "running");
         },
         {"spin"},
         "#watch=10&alone=spin"},
        {"more than four: the rest wait for a free check",
         probationLimits(),
         [&](CPUWatch& w) { renderAt(w, {"a", "b", "c", "d", "e", "f"}, 1s); },
         {"f", "e", "d", "c"},
         "#watch=10&alone=a,b,c,d,e,f"},
    };
    for (const auto& c : cases) {
        CPUWatch w(c.limits);
        c.before(w);
        w.answering[page] = false;
        w.run(900ms, {{page, 1.0}});
        EXPECT_TRUE(w.reloads.empty()) << c.name;
        w.run(300ms, {{page, 1.0}});  // a second of CPU by the next beat
        EXPECT_EQ(w.reloads, Ids{c.reload}) << c.name;
        EXPECT_EQ(w.endedPages, 1) << c.name;
        Ids checked;
        for (const auto& [number, ids] : w.checks) {
            EXPECT_EQ(ids.size(), 1u) << c.name;
            checked.insert(checked.end(), ids.begin(), ids.end());
        }
        EXPECT_EQ(checked, c.checked) << c.name;
    }
}

TEST(PreviewWatchdogTest, LoopsOfOneOpeningCostThePageOneReloadAndHealthyPreviewsAreHeldOnce) {
    // One opening: four healthy previews, "later" and "promised" render and loop a second later,
    // "spin" loops while rendering and stops the page first. All of them are held at that one
    // hang and checked alone, four at a time: each loop is convicted by its own process, the
    // healthy ones are cleared once their checks have rendered and settled, and the page is
    // never loaded again.
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w(probationLimits());
    const Ids healthy = {"h1", "h2", "h3", "h4"};
    for (const auto& id : Ids{"h1", "later", "h2", "promised", "h3", "h4"}) {
        w.watchdog.report(id, "running");
        w.watchdog.report(id, "rendered");
    }
    w.run(300ms, {});
    w.watchdog.report("spin", "running");
    w.answering[page] = false;
    w.run(1300ms, {{page, 1.0}});
    ASSERT_EQ(w.reloads, Ids{"#watch=10&alone=h1,h2,h3,h4,later,promised,spin"});
    ASSERT_EQ(w.checks.size(), 4u);
    const std::set<std::string> loops = {"spin", "later", "promised"};
    std::map<Target, std::string> byCheck;
    std::map<Target, Clock::Duration> since;  // when a loop began in its check
    std::map<std::string, int> held;
    const auto start = [&] {
        for (const auto& [number, ids] : w.checks) {
            if (byCheck.contains(number)) continue;
            byCheck[number] = ids.front();
            ++held[ids.front()];
            w.watchdog.checkReport(number, ids.front(), ids.front() == "spin" ? "running" : "rendered");
            if (loops.contains(ids.front())) w.answering[number] = false;
        }
    };
    // The page renders the previews it still has; the checks run, each loop using its own CPU.
    for (int step = 0; step < 400 && (!w.watchdog.held().empty() || w.watchdog.failed().size() < 3); ++step) {
        start();
        std::map<Target, double> busy;
        for (const auto& [number, id] : byCheck)
            if (loops.contains(id)) busy[number] = 1.0;
        w.run(50ms, busy);
    }
    EXPECT_EQ(w.watchdog.failed(),
              (std::map<std::string, Cause>{{"later", Cause::hang}, {"promised", Cause::hang}, {"spin", Cause::hang}}));
    EXPECT_TRUE(w.watchdog.held().empty());
    EXPECT_EQ(w.reloads.size(), 1u);
    for (const auto& id : healthy) EXPECT_EQ(held[id], 1) << id;
    EXPECT_EQ(w.updates.back(), "#watch=10&failed=later:hang,promised:hang,spin:hang");
    // Every loop was convicted within a few seconds of the hang, the healthy ones cleared once
    // their check settled.
    EXPECT_LT(w.clock.now(), 12s);

    // A cleared preview is not held again for being new: the next hang holds only what ran last.
    w.watchdog.report("h1", "running");
    w.watchdog.report("h1", "rendered");
    w.watchdog.report("fresh", "running");
    w.answering[page] = false;
    w.run(1300ms, {{page, 1.0}});
    EXPECT_EQ(w.reloads.back(), "#watch=10&alone=fresh&failed=later:hang,promised:hang,spin:hang");

    // A hang blamed on a cleared preview (its report came last) holds the recent half of the
    // others, never a cleared one again.
    w.run(10s, {});
    for (const auto& id : Ids{"a", "b", "h2", "h3", "h4", "h1"}) w.watchdog.report(id, "rendered");
    w.run(4s, {});
    w.watchdog.report("h1", "running");
    w.answering[page] = false;
    w.run(1300ms, {{page, 1.0}});
    EXPECT_EQ(w.reloads.back(), "#watch=10&alone=b,fresh&failed=later:hang,promised:hang,spin:hang");
}

TEST(PreviewWatchdogTest, ChecksWaitUntilThePageLoadedWithoutItsSuspectsHasDrawnOrAWhileAtMost) {
    // The page loaded again draws its healthy previews first; the checks start once everything
    // that ran in it has rendered or failed on its own, or after `pageFirst` when it has not.
    constexpr Target page = PreviewWatchdog::page;
    struct Case {
        const char* name;
        std::function<void(CPUWatch&)> pageAfterReload;
        Clock::Duration checksAt;  // after the reload
    };
    const std::vector<Case> cases = {
        {"draws everything at 1 s", [](CPUWatch& w) {
             w.run(500ms, {});
             w.watchdog.report("h1", "running");
             w.watchdog.report("h2", "running");
             w.run(500ms, {});
             w.watchdog.report("h1", "rendered");
             w.watchdog.report("h2", "render-error");
         }, 1s},
        {"one of its previews never finishes", [](CPUWatch& w) {
             w.watchdog.report("h1", "rendered");
             w.watchdog.report("slow", "running");
         }, 3s},
        {"nothing drawn again", [](CPUWatch&) {}, 3s},
    };
    for (const auto& c : cases) {
        PreviewWatchdog::Limits limits = probationLimits();
        limits.pageFirst = 3s;
        CPUWatch w(limits);
        w.watchdog.report("old", "rendered");
        w.run(5s, {});
        w.watchdog.report("young", "rendered");
        w.watchdog.report("spin", "running");
        w.answering[page] = false;
        while (w.reloads.empty() && w.clock.now() < 15s) w.run(50ms, {{page, 1.0}});
        ASSERT_EQ(w.reloads.size(), 1u) << c.name;
        const auto reloaded = w.clock.now();
        EXPECT_TRUE(w.checks.empty()) << c.name;
        c.pageAfterReload(w);
        // Within a beat of the time expected, and not before.
        while (w.checks.empty() && w.clock.now() - reloaded < 10s) w.run(50ms, {});
        EXPECT_GE(w.clock.now() - reloaded, c.checksAt) << c.name;
        EXPECT_LE(w.clock.now() - reloaded, c.checksAt + 300ms) << c.name;
        ASSERT_EQ(w.checks.size(), 2u) << c.name;
        EXPECT_EQ(w.checks[0].second, Ids{"spin"}) << c.name;
    }
    // When every preview that ran in the page is held, the page has nothing to draw first.
    PreviewWatchdog::Limits limits = probationLimits();
    limits.pageFirst = 3s;
    CPUWatch all(limits);
    all.watchdog.report("young", "rendered");
    all.watchdog.report("spin", "running");
    all.answering[page] = false;
    while (all.reloads.empty() && all.clock.now() < 5s) all.run(50ms, {{page, 1.0}});
    ASSERT_EQ(all.reloads, Ids{"#watch=10&alone=spin,young"});
    EXPECT_EQ(all.checks.size(), 2u);
}

TEST(PreviewWatchdogTest, TheMostCPUBetweenTwoAnswersIsMeasuredForThePageAndForClearedChecksOnly) {
    constexpr Target page = PreviewWatchdog::page;
    CPUWatch w({.busy = 1s, .settle = 3s, .checksAtOnce = 4});
    w.watchdog.report("a", "running");
    // Answering every beat while it works at a fifth of a CPU: about 50 ms between answers.
    w.run(2s, {{page, 0.2}});
    EXPECT_LE(w.watchdog.longestPageBusy(), 60ms);
    // A long task: 600 ms of its CPU without an answer, then it answers again.
    w.answering[page] = false;
    w.run(1200ms, {{page, 0.5}});
    w.answering[page] = true;
    w.run(1s, {});
    EXPECT_GE(w.watchdog.longestPageBusy(), 600ms);
    EXPECT_LT(w.watchdog.longestPageBusy(), 700ms);
    EXPECT_TRUE(w.reloads.empty());
    // The app itself stopped while the page worked: what the page used meanwhile is not measured.
    w.cpu[page] += 2500ms;
    w.clock.stopFor(3s);
    w.run(1s, {});
    EXPECT_LT(w.watchdog.longestPageBusy(), 700ms);
    // A loop is found; its check that loops too is convicted (not measured), the healthy one that
    // worked 300 ms between two answers is cleared (measured).
    w.watchdog.report("spin", "running");
    w.answering[page] = false;
    w.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(w.checks.size(), 1u);
    const Target looping = w.checks[0].first;
    w.watchdog.checkReport(looping, "spin", "running");
    w.answering[looping] = false;
    w.run(1500ms, {{looping, 1.0}});
    EXPECT_EQ(w.watchdog.failed().count("spin"), 1u);
    EXPECT_EQ(w.watchdog.longestCheckBusy(), 0ms);
    w.watchdog.report("b", "running");
    w.answering[page] = false;
    w.run(2100ms, {{page, 1.0}});
    ASSERT_EQ(w.checks.size(), 2u);
    const Target healthy = w.checks[1].first;
    w.watchdog.checkReport(healthy, "b", "running");
    w.answering[healthy] = false;
    w.run(300ms, {{healthy, 1.0}});
    w.answering[healthy] = true;
    w.watchdog.checkReport(healthy, "b", "rendered");
    w.run(4s, {});
    EXPECT_TRUE(w.watchdog.failed().count("b") == 0 && w.watchdog.held().empty());
    EXPECT_GE(w.watchdog.longestCheckBusy(), 300ms);
    EXPECT_LT(w.watchdog.longestCheckBusy(), 400ms);
    // A new catalogue starts the measures again.
    w.watchdog.reset();
    EXPECT_EQ(w.watchdog.longestPageBusy(), 0ms);
    EXPECT_EQ(w.watchdog.longestCheckBusy(), 0ms);
}

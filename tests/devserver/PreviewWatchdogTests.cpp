// The watchdog of the Library's live previews: which preview a stuck or dead web process is
// blamed on, what the page is told when it loads again, and the time limit on the clock.

#include "devserver/PreviewWatchdog.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using Cause = PreviewWatchdog::Cause;
using namespace std::chrono_literals;

namespace {

struct Watch {
    Watch() {
        watchdog.onTimeout = [this] {
            ++timeouts;
            if (auto next = watchdog.blame(Cause::timeout)) fragments.push_back(*next);
        };
    }
    VirtualClock clock;
    ScopedClock scoped{clock};
    PreviewWatchdog watchdog;
    int timeouts = 0;
    std::vector<std::string> fragments;
};

} // namespace

TEST(PreviewWatchdogTest, APreviewStillRenderingAtTheLimitIsBlamedAloneOrSetApartWithTheOthers) {
    Watch w;
    // Four render at once; two finish, two are still rendering at the limit: both are set apart.
    for (const char* id : {"a", "b", "c", "d"}) w.watchdog.started(id);
    w.clock.advance(2s);
    w.watchdog.finished("a");
    w.watchdog.finished("c");
    w.clock.advance(7999ms);
    EXPECT_EQ(w.timeouts, 0);
    w.clock.advance(1ms);
    EXPECT_EQ(w.timeouts, 1);  // b and d run out together: one restart
    ASSERT_EQ(w.fragments, std::vector<std::string>{"#watch=10&alone=b,d"});
    EXPECT_TRUE(w.watchdog.rendering().empty());
    EXPECT_EQ(w.clock.pendingCount(), 0u);

    // The page loads again: a and c render, then b alone, which finishes, then d alone, which does not.
    for (const char* id : {"a", "c"}) w.watchdog.started(id);
    w.watchdog.finished("a");
    w.watchdog.finished("c");
    w.watchdog.started("b");
    w.clock.advance(3s);
    w.watchdog.finished("b");
    w.watchdog.started("d");
    w.clock.advance(10s);
    EXPECT_EQ(w.timeouts, 2);
    EXPECT_EQ(w.fragments.back(), "#watch=10&alone=b&failed=d:timeout");  // b stays set apart
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"d", Cause::timeout}}));

    // Once failed, it is not watched again; the others render as before and nothing fires.
    w.watchdog.started("d");
    for (const char* id : {"a", "b", "c"}) w.watchdog.started(id);
    for (const char* id : {"a", "b", "c"}) w.watchdog.finished(id);
    w.clock.advance(60s);
    EXPECT_EQ(w.timeouts, 2);
    EXPECT_TRUE(w.watchdog.rendering().empty());
}

TEST(PreviewWatchdogTest, ADeadProcessIsBlamedOnWhatWasRenderingWithItsCause) {
    struct Case {
        std::vector<std::string> rendering;
        Cause cause;
        std::string fragment;
    };
    const std::vector<Case> cases = {
        // Memory or a crash may come from what rendered before: set apart first, convicted alone.
        {{"h"}, Cause::memory, "#watch=10&alone=h"},
        {{"g", "h"}, Cause::memory, "#watch=10&alone=g,h"},
        {{}, Cause::crash, "#watch=10&alone=a"},  // nothing in flight: the page's previews
    };
    for (const auto& c : cases) {
        Watch w;
        w.watchdog.started("a");
        w.watchdog.finished("a");
        for (const auto& id : c.rendering) w.watchdog.started(id);
        EXPECT_EQ(w.watchdog.blame(c.cause).value_or("none"), c.fragment);
        EXPECT_EQ(w.clock.pendingCount(), 0u);  // the time limits of the dead page are dropped
    }
    for (const Cause cause : {Cause::memory, Cause::crash}) {
        Watch w;
        w.watchdog.started("h");
        EXPECT_EQ(w.watchdog.blame(cause), "#watch=10&alone=h");
        w.watchdog.started("h");
        EXPECT_EQ(w.watchdog.blame(cause), std::string("#watch=10&failed=h:") + PreviewWatchdog::name(cause));
    }
}

TEST(PreviewWatchdogTest, RestartsEndAndANewCatalogueForgetsEverything) {
    Watch w;
    // A process that keeps dying with nothing rendering is loaded again three times only.
    w.watchdog.started("a");
    w.watchdog.finished("a");
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(w.watchdog.blame(Cause::memory)) << i;
    EXPECT_FALSE(w.watchdog.blame(Cause::memory));

    w.watchdog.reset();
    w.watchdog.started("x");
    w.watchdog.started("y");
    w.watchdog.reset();
    EXPECT_EQ(w.clock.pendingCount(), 0u);
    EXPECT_EQ(w.watchdog.fragment(), "#watch=10");
    w.clock.advance(20s);
    EXPECT_EQ(w.timeouts, 0);
}

// The watchdog of the Library's live previews: which previews a stuck or dead page holds back,
// how each is then checked on its own, what the page is told when it loads again, and the time
// limits on the clock.

#include "devserver/PreviewWatchdog.hpp"

#include <gtest/gtest.h>

using namespace vantora;
using Cause = PreviewWatchdog::Cause;
using namespace std::chrono_literals;

namespace {

struct Watch {
    explicit Watch(std::size_t atOnce = 4) : watchdog(10s, 3s, atOnce) {
        watchdog.onTimeout = [this] {
            ++timeouts;
            if (auto next = watchdog.blame(Cause::timeout)) fragments.push_back(*next);
        };
        watchdog.onCheck = [this](const std::string& id) { checks.push_back(id); };
        watchdog.onCheckEnded = [this](const std::string& id) { ended.push_back(id); };
        watchdog.onChecked = [this](const std::string& fragment) { reloads.push_back(fragment); };
    }
    VirtualClock clock;
    ScopedClock scoped{clock};
    PreviewWatchdog watchdog;
    int timeouts = 0;
    std::vector<std::string> fragments, checks, ended, reloads;
};

using Ids = std::vector<std::string>;

} // namespace

TEST(PreviewWatchdogTest, PreviewsStillRenderingAtTheLimitAreHeldBackAndEachIsCheckedAlone) {
    Watch w;
    // Four render at once; two finish, two are still rendering at the limit: both are held back.
    for (const char* id : {"a", "b", "c", "d"}) w.watchdog.started(id);
    w.clock.advance(2s);
    w.watchdog.finished("a");
    w.watchdog.finished("c");
    w.clock.advance(7999ms);
    EXPECT_EQ(w.timeouts, 0);
    w.clock.advance(1ms);
    EXPECT_EQ(w.timeouts, 1);  // b and d run out together: one restart
    ASSERT_EQ(w.fragments, Ids{"#watch=10&alone=b,d"});
    EXPECT_TRUE(w.watchdog.rendering().empty());
    EXPECT_EQ(w.checks, (Ids{"b", "d"}));  // each in a process of its own, at once
    EXPECT_TRUE(w.watchdog.failed().empty());  // nothing is convicted in the shared page

    // The page loads again without them; what it renders is watched as before.
    for (const char* id : {"b", "d"}) w.watchdog.started(id);  // held back: not watched there
    for (const char* id : {"a", "c"}) w.watchdog.started(id);
    for (const char* id : {"a", "c"}) w.watchdog.finished(id);
    EXPECT_EQ(w.watchdog.rendering().size(), 0u);

    // b renders on its own and lives on through the settling time: cleared. d never renders.
    w.clock.advance(1s);
    w.watchdog.checkRendered("b");
    w.clock.advance(2999ms);
    EXPECT_TRUE(w.ended.empty());
    w.clock.advance(1ms);
    EXPECT_EQ(w.ended, Ids{"b"});
    EXPECT_TRUE(w.reloads.empty());  // d still checked
    w.clock.advance(6s);
    EXPECT_EQ(w.ended, (Ids{"b", "d"}));
    EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"d", Cause::timeout}}));
    EXPECT_EQ(w.reloads, Ids{"#watch=10&failed=d:timeout"});  // b renders in the page again
    EXPECT_EQ(w.clock.pendingCount(), 0u);

    // Once failed, it is not watched again; the others render as before and nothing fires.
    for (const char* id : {"a", "b", "c", "d"}) w.watchdog.started(id);
    for (const char* id : {"a", "b", "c"}) w.watchdog.finished(id);
    w.clock.advance(60s);
    EXPECT_EQ(w.timeouts, 1);
    EXPECT_TRUE(w.watchdog.rendering().empty());
}

TEST(PreviewWatchdogTest, OnlyAPreviewsOwnProcessConvictsItOfMemoryOrACrash) {
    struct Case {
        Ids rendering;  // when the page's process died
        Cause cause;
        std::string fragment;
    };
    const std::vector<Case> cases = {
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
        EXPECT_TRUE(w.watchdog.failed().empty());
    }
    // Checked alone: the one whose own process dies is convicted with that cause, the one that
    // rendered is cleared, however busy the neighbours are.
    for (const Cause cause : {Cause::memory, Cause::crash}) {
        Watch w;
        w.watchdog.started("g");
        w.watchdog.started("h");
        ASSERT_TRUE(w.watchdog.blame(Cause::memory));
        w.watchdog.checkRendered("g");
        w.watchdog.checkRendered("h");
        w.clock.advance(1s);
        w.watchdog.checkDied("h", cause);
        w.watchdog.checkDied("x", cause);  // not checked: ignored
        w.clock.advance(3s);
        EXPECT_EQ(w.watchdog.failed(), (std::map<std::string, Cause>{{"h", cause}}));
        EXPECT_EQ(w.reloads, Ids{std::string("#watch=10&failed=h:") + PreviewWatchdog::name(cause)});
        w.watchdog.checkDied("g", cause);  // after its check: nothing changes
        EXPECT_EQ(w.watchdog.failed().size(), 1u);
    }
}

TEST(PreviewWatchdogTest, ChecksRunAFewAtATimeAndANewDeathAddsItsSuspects) {
    Watch w(2);
    for (const char* id : {"a", "b", "c"}) w.watchdog.started(id);
    EXPECT_EQ(w.watchdog.blame(Cause::memory), "#watch=10&alone=a,b,c");
    EXPECT_EQ(w.checks, (Ids{"a", "b"}));
    w.watchdog.checkRendered("a");
    w.clock.advance(3s);
    EXPECT_EQ(w.checks, (Ids{"a", "b", "c"}));  // the next starts as one ends
    // The page dies again while c is checked: its new suspect joins, the others stay held.
    w.watchdog.started("e");
    EXPECT_EQ(w.watchdog.blame(Cause::crash), "#watch=10&alone=b,c,e");
    EXPECT_EQ(w.checks, (Ids{"a", "b", "c"}));
    w.clock.advance(10s);  // b and c run out of time
    EXPECT_EQ(w.checks, (Ids{"a", "b", "c", "e"}));
    EXPECT_TRUE(w.reloads.empty());
    w.watchdog.checkRendered("e");
    w.clock.advance(3s);
    EXPECT_EQ(w.reloads, Ids{"#watch=10&failed=b:timeout,c:timeout"});
    EXPECT_EQ(w.clock.pendingCount(), 0u);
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
    ASSERT_TRUE(w.watchdog.blame(Cause::memory));
    w.watchdog.reset();
    EXPECT_EQ(w.clock.pendingCount(), 0u);
    EXPECT_EQ(w.watchdog.fragment(), "#watch=10");
    EXPECT_TRUE(w.watchdog.checking().empty());
    w.clock.advance(20s);
    EXPECT_EQ(w.timeouts, 0);
    EXPECT_TRUE(w.reloads.empty());
}

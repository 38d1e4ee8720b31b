// The card's title after navigations, with live frames through the native bridge: forward and
// back in a single-page app that uses pushState (the page's own history.back() and the
// toolbar's Back) and on a plain multi-page site, where going back may restore the page from the
// back/forward cache; and the history wrappers, which leave the page's own errors as they are.

#include "BridgeWindowTest.hpp"
#include "canvas/FrameLayerView.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "model/JSONValue.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/WebScript.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace vantora;

namespace {

using namespace std::chrono_literals;

class FixtureServer : public test::FixtureServer {
public:
    FixtureServer() : test::FixtureServer(folder(test::fixturesDir() / "navigation")) {}
};

class QuietCanvas : public NativeBridgeCanvas {
public:
    bool isFrameSelected(std::string_view) const override { return false; }
    std::optional<std::string> linkDragTargetId() const override { return std::nullopt; }
    void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) override { intents.emplace_back(id, intent); }
    std::vector<std::pair<std::string, FrameCardIntent>> intents;
};

class TitleNavigationTest : public test::BridgeWindowTest<QuietCanvas> {
protected:
    FrameCardView& card() { return *bridge.frameManager().card("a"); }
    WebKitWebView* view() { return bridge.frameManager().webView("a"); }
    std::string title() { return card().titleLabel().get_text().raw(); }
    using BridgeWindowTest::eval;
    std::string eval(const std::string& script) { return eval("a", script); }

    void open(const std::string& url) { BridgeWindowTest::open("a", url); }

    // The title ends on `expected` (the address the view shows) and stays there.
    void expectTitleEndsOn(const std::string& expected, const char* step) {
        EXPECT_TRUE(test::runMainLoopUntil(
            [&] {
                const char* uri = webkit_web_view_get_uri(view());
                return uri && expected == uri && title() == expected;
            },
            30s))
            << step << ": title " << title() << ", view at " << webkit_web_view_get_uri(view());
        test::runMainLoopFor(300ms);
        EXPECT_EQ(title(), expected) << step << ": no late report moves the title away";
    }

    FixtureServer server;
};

} // namespace

TEST_F(TitleNavigationTest, ASinglePageAppsTitleFollowsEveryStepForwardAndBack) {
    open(server.url("/spa.html"));
    EXPECT_EQ(title(), server.url("/spa.html"));
    eval("document.querySelector('a[href=\"/spa/pricing\"]').click(), 'ok'");
    expectTitleEndsOn(server.url("/spa/pricing"), "link to pricing");
    eval("document.querySelector('a[href=\"/spa/team\"]').click(), 'ok'");
    expectTitleEndsOn(server.url("/spa/team"), "link to team");

    // The page's own history.back(): its popstate runs before the view's address changes.
    eval("history.back(), 'ok'");
    expectTitleEndsOn(server.url("/spa/pricing"), "history.back()");
    EXPECT_EQ(eval("document.getElementById('view').textContent"), "Page /spa/pricing");

    // The toolbar's Back.
    card().toolbar().backButton().click();
    expectTitleEndsOn(server.url("/spa.html"), "toolbar Back");
    EXPECT_EQ(eval("document.getElementById('view').textContent"), "Home");
    EXPECT_TRUE(canvas.intents.empty()) << "going back stays with the page";

    eval("history.forward(), 'ok'");
    expectTitleEndsOn(server.url("/spa/pricing"), "history.forward()");
}

TEST_F(TitleNavigationTest, AMultiPageSitesTitleFollowsBackToRestoredPages) {
    open(server.url("/page-one.html"));
    const std::string firstLoad = eval("window.__loadId");
    eval("document.getElementById('next').click(), 'ok'");
    expectTitleEndsOn(server.url("/page-two.html"), "link to page two");

    eval("history.back(), 'ok'");
    expectTitleEndsOn(server.url("/page-one.html"), "history.back()");
    const bool restored = eval("window.__loadId") == firstLoad;
    std::printf("page one %s\n", restored ? "came back from the back/forward cache" : "was loaded again");

    eval("history.forward(), 'ok'");
    expectTitleEndsOn(server.url("/page-two.html"), "history.forward()");
    card().toolbar().backButton().click();
    expectTitleEndsOn(server.url("/page-one.html"), "toolbar Back");
}

TEST_F(TitleNavigationTest, APageRestoredFromTheCacheReportsItsNavigationOnPageShow) {
    open(server.url("/page-one.html"));
    FrameWebView* frame = bridge.frameManager().frameWebView("a");
    const std::size_t before = frame->acceptedCount();
    // What WebKit sends a restored page: a page-show event that says it persisted.
    eval("window.dispatchEvent(new PageTransitionEvent('pageshow', {persisted: true})), 'ok'");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return frame->acceptedCount() > before; }));
    const std::size_t afterPersisted = frame->acceptedCount();
    eval("window.dispatchEvent(new PageTransitionEvent('pageshow', {persisted: false})), 'ok'");
    test::runMainLoopFor(200ms);
    EXPECT_EQ(frame->acceptedCount(), afterPersisted) << "a first show is the load's, reported already";
}

TEST_F(TitleNavigationTest, ThePagesOwnHistoryErrorsKeepTheirMessages) {
    open(server.url("/errors.html"));
    // Uncaught, from the page's own code: a value that cannot be cloned into the history.
    eval("setTimeout(function () { history.pushState(function () {}, '', '/x'); }), 'ok'");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return eval("String(window.__errors.length)") == "1"; }));
    const std::string pushMessage = eval("window.__errors[0]");
    EXPECT_NE(pushMessage, "Script error.");
    EXPECT_NE(pushMessage.find("DataCloneError"), std::string::npos) << pushMessage;

    eval("setTimeout(function () { history.replaceState(Symbol('s'), ''); }), 'ok'");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return eval("String(window.__errors.length)") == "2"; }));
    EXPECT_NE(eval("window.__errors[1]"), "Script error.");

    // Caught, the page sees the same exception it would see without the wrapper.
    EXPECT_EQ(eval("(function () { try { history.pushState(function () {}, ''); return 'none'; }"
                   " catch (e) { return e.name + ' ' + (e instanceof DOMException); } })()"),
              "DataCloneError true");
    EXPECT_EQ(eval("String(history.length)"), "1") << "the failed calls pushed nothing";
    EXPECT_EQ(title(), server.url("/errors.html"));
}

// The native bridge between a recording canvas and live frame views under Xvfb: every card
// intent reaches the canvas (go-back stays with the page), page messages posted inside WebKit
// are checked against their rules and limits before they move pins, retitle cards or reach a
// pending comment, and the card states, pin clicks and the live preview go where they should.

#include "BridgeWindowTest.hpp"
#include "canvas/FrameLayerView.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "frames/PageMessages.hpp"
#include "model/JSONValue.hpp"
#include "platform/Log.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace vantora;

namespace {

using namespace std::chrono_literals;
using Kind = FrameCardIntent::Kind;

std::filesystem::path frameFixtures() { return test::fixturesDir() / "frames"; }

// Gives the server a constructor without arguments, so that the test fixture can hold it as a
// plain member serving the frames folder.
class FixtureServer : public test::FixtureServer {
public:
    FixtureServer() : test::FixtureServer(folder(frameFixtures())) {}
};

// The canvas as the bridge sees it, recording what reaches it.
class RecordingCanvas : public NativeBridgeCanvas, public NativeBridgeCommentTarget {
public:
    // Answers from the list at the moment of the call, so a test changes the selection by setting
    // selected and then making the bridge repaint.
    bool isFrameSelected(std::string_view id) const override {
        return std::find(selected.begin(), selected.end(), id) != selected.end();
    }
    std::optional<std::string> linkDragTargetId() const override { return dropTarget; }
    void frameCardDidEmit(const std::string& id, const FrameCardIntent& intent) override {
        intents.emplace_back(id, intent);
    }
    // The gate for inspect replies: the bridge is expected to ask this before handing over a
    // context or a picture. A test opens it by adding an id to pending and closes it by clearing
    // the list.
    bool isPendingComment(const std::string& annId) const override {
        return std::find(pending.begin(), pending.end(), annId) != pending.end();
    }
    void handleInspectContext(const std::string& annId, const JSONValue& context) override {
        contexts.emplace_back(annId, context);
    }
    void handleInspectScreenshot(const std::string& annId, const std::string& dataURL) override {
        screenshots.emplace_back(annId, dataURL);
    }
    void handleInspectPictureUnavailable(const std::string& annId) override { unavailable.push_back(annId); }
    void openPinEditor(const std::string& annotationId) override { pinEditors.push_back(annotationId); }

    std::vector<std::string> selected;
    std::optional<std::string> dropTarget;
    std::vector<std::string> pending;
    std::vector<std::pair<std::string, FrameCardIntent>> intents;
    std::vector<std::pair<std::string, JSONValue>> contexts;
    std::vector<std::pair<std::string, std::string>> screenshots;
    std::vector<std::string> unavailable;
    std::vector<std::string> pinEditors;
};

// A bridge with its frame layer in a window and a recording canvas.
class NativeBridgeTest : public test::BridgeWindowTest<RecordingCanvas> {
protected:
    // Only for ids whose card is open, as the pointer is dereferenced without a check.
    FrameCardView& card(const std::string& id) { return *manager().card(id); }

    // Posts a message from the page's top frame as the bridge script does, with the web view's
    // token (`bodyScript` is a JavaScript expression giving the object), then lets it arrive.
    void post(const std::string& id, const std::string& bodyScript) {
        const FrameWebView* view = manager().frameWebView(id);
        // Read before the script runs, so a message that arrives while the script is still being
        // evaluated is counted as new.
        const std::size_t before = view->receivedCount();
        // The token comes last in Object.assign and so replaces any bridgeToken that the body
        // carries itself. A test of a missing or wrong token therefore cannot go through this
        // helper.
        eval(id, "window.webkit.messageHandlers.vtFrame.postMessage(Object.assign(" + bodyScript + ", {bridgeToken: '" +
                     view->token() + "'}))");
        // The count also rises for messages that are later dropped as malformed, so this wait ends
        // for them too and the test can then check that nothing happened.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return view->receivedCount() > before; })) << bodyScript;
    }

    // A reference to the environment's own list, not a copy: clearing it here empties the captured
    // log, and later lines appear in it.
    std::vector<std::string>& logged = env.captureLog();
    FixtureServer server;
};

} // namespace

TEST_F(NativeBridgeTest, EveryCardIntentReachesTheCanvasAndGoingBackStaysWithThePage) {
    open("a", server.url("/alpha.html"));
    open("b", server.url("/beta.html"), 700);
    // Holds 14 intents of 13 kinds, since two of them are size presets. Going back is left out on
    // purpose, as it is tested separately below.
    const std::vector<FrameCardIntent> table{
        FrameCardIntent::sizePreset("mobile"),       FrameCardIntent::sizePreset("tablet"),
        FrameCardIntent::sizeCommit(640, 480),       FrameCardIntent::titleCommit("Renamed"),
        FrameCardIntent::navigate("localhost:5173"), FrameCardIntent::of(Kind::select),           FrameCardIntent::of(Kind::close),
        FrameCardIntent::of(Kind::reload),           FrameCardIntent::of(Kind::freezeSnapshot),
        FrameCardIntent::of(Kind::restoreLive),      FrameCardIntent::of(Kind::editScreenRecipe),
        FrameCardIntent::of(Kind::simulatorCaptureSettings), FrameCardIntent::of(Kind::refreshSimulatorCapture),
        FrameCardIntent::of(Kind::toggleSimulatorLive)};
    std::vector<Kind> kinds;
    for (const FrameCardIntent& intent : table) {
        if (std::find(kinds.begin(), kinds.end(), intent.kind) == kinds.end()) kinds.push_back(intent.kind);
    }
    // Counts distinct kinds against kindCount, so a kind added to the enum fails here until the
    // table has an intent for it.
    ASSERT_EQ(kinds.size(), FrameCardIntent::kindCount - 1) << "every case except going back";
    ASSERT_EQ(std::count(kinds.begin(), kinds.end(), Kind::goBack), 0);
    // Sent from card b while a is open as well, so the recorded id shows that the manager takes it
    // from the card it is given.
    for (const FrameCardIntent& intent : table) manager().frameCard(card("b"), intent);
    ASSERT_EQ(canvas.intents.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(canvas.intents[i].first, "b");
        EXPECT_EQ(canvas.intents[i].second, table[i]) << FrameCardIntent::kindName(table[i].kind);
    }

    // The card's own controls reach the canvas through the manager with the card's id.
    canvas.intents.clear();
    card("a").toolbarDidRequest(FrameCardLogic::ToolbarAction::close);
    card("a").toolbarDidChoosePreset("mobile");
    // Only the height is given; the manager's side fills in the width of 1280 from the card's
    // state before the canvas hears of it.
    card("a").toolbarDidCommitSize(std::nullopt, 900);
    ASSERT_EQ(canvas.intents.size(), 3u);
    EXPECT_EQ(canvas.intents[0], (std::pair<std::string, FrameCardIntent>{"a", FrameCardIntent::of(Kind::close)}));
    EXPECT_EQ(canvas.intents[1].second, FrameCardIntent::sizePreset("mobile"));
    EXPECT_EQ(canvas.intents[2].second, FrameCardIntent::sizeCommit(1280, 900)) << "the missing width from the state";

    // Going back is the page's own: the canvas hears nothing.
    bridge.loadURLInFrameView("a", server.url("/alpha-next.html"));
    // The second page has to be loaded before going back, or the web view would have no earlier
    // page to return to.
    waitForLoad("a", server.url("/alpha-next.html"));
    canvas.intents.clear();
    card("a").toolbarDidRequest(FrameCardLogic::ToolbarAction::back);
    // Waiting for the first page proves that the step back took place; the empty list after it
    // proves that the canvas was not told.
    waitForLoad("a", server.url("/alpha.html"));
    EXPECT_TRUE(canvas.intents.empty());

    // Without a canvas every intent is dropped.
    bridge.setCanvasHost(nullptr);
    // The list is already empty from the step before. The canvas object still exists, so an intent
    // that slipped through would be recorded and seen below.
    manager().frameCard(card("a"), FrameCardIntent::of(Kind::close));
    card("a").toolbarDidRequest(FrameCardLogic::ToolbarAction::close);
    EXPECT_TRUE(canvas.intents.empty());
}

TEST_F(NativeBridgeTest, ScrollAndNavigationMessagesMovePinsAndRetitleTheCard) {
    open("a", server.url("/alpha.html"));
    post("a", "{type: 'vt-scroll', scrollX: 'far', scrollY: 250}");
    EXPECT_EQ(manager().pins("a")->scrollX, 0) << "a scroll offset that is not a number counts as 0";
    EXPECT_EQ(manager().pins("a")->scrollY, 250);

    // A raw body is checked against the sending web view's token like any other.
    const FrameWebView* view = manager().frameWebView("a");
    const JSONValue scroll = JSONValue::object({{"type", JSONValue("vt-scroll")}, {"scrollX", JSONValue(12)},
                                                {"scrollY", JSONValue(34)}, {"bridgeToken", JSONValue(view->token())}});
    // Handed straight to the bridge, without WebKit in between, so the effect can be checked at
    // once with no main loop run.
    bridge.handleFrameMessage(scroll, view);
    EXPECT_EQ(manager().pins("a")->scrollX, 12);
    JSONValue forged = scroll;
    forged.mutableObject()->insert_or_assign("bridgeToken", JSONValue(std::string(32, '0')));
    // The copy also carries another offset, 99, so that accepting it would show; the pins must
    // stay at the 34 of the genuine message.
    forged.mutableObject()->insert_or_assign("scrollY", JSONValue(99));
    bridge.handleFrameMessage(forged, view);
    EXPECT_EQ(manager().pins("a")->scrollY, 34) << "a wrong token is refused";

    // The message's own address is never used: the title shows where the web view is.
    post("a", "{type: 'vt-nav', url: 'https://elsewhere.example/phish'}");
    EXPECT_EQ(card("a").titleLabel().get_text().raw(), server.url("/alpha.html"));
    // replaceState changes the address without loading a page, so there is no load to wait for and
    // the test watches the title instead.
    eval("a", "history.replaceState({}, '', '/alpha/settings')");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return card("a").titleLabel().get_text().raw() == server.url("/alpha/settings"); }));
    // The live address is written into the stored state too, which is why the repaint below can
    // still show it.
    EXPECT_EQ(bridge.lastFrameCardState().baseline("a")->url, server.url("/alpha/settings"));

    // Repainting keeps the live address; the next baseline puts the stored one back.
    canvas.selected = {"a"};
    bridge.repaintFrameChrome("a");
    EXPECT_TRUE(card("a").chrome().selected);
    EXPECT_EQ(card("a").chrome().url, server.url("/alpha/settings"));
    // A new baseline wins over the live address: the title goes back to alpha.html although the
    // page itself still stands at /alpha/settings.
    bridge.setFrameCardBaseline("a", 1, "a", "", server.url("/alpha.html"), 1280, 800, false, FrameKind::webPage, false);
    EXPECT_EQ(card("a").titleLabel().get_text().raw(), server.url("/alpha.html"));
    EXPECT_FALSE(bridge.lastFrameCardState().baseline("a")->selected) << "a stored baseline is never selected";
}

TEST_F(NativeBridgeTest, ElementContextsAndPicturesReachOnlyPendingCommentsWithinTheirLimits) {
    open("a", server.url("/alpha.html"));
    canvas.pending = {"c1"};

    post("a", "{type: 'vt-dom-context', annId: 'c1', context: {selector: 'main > h1', tag: 'h1'}}");
    ASSERT_EQ(canvas.contexts.size(), 1u);
    EXPECT_EQ(canvas.contexts[0].first, "c1");
    // The context arrives as the same structured value that the page sent, with no field added or
    // taken away.
    EXPECT_EQ(canvas.contexts[0].second,
              JSONValue::object({{"selector", JSONValue("main > h1")}, {"tag", JSONValue("h1")}}));

    post("a", "{type: 'vt-dom-context', annId: 'gone', context: {tag: 'h1'}}");
    EXPECT_EQ(canvas.contexts.size(), 1u) << "a comment that is not pending gets nothing";

    // {"k":"…"} is the text's length plus 8 bytes of compact JSON.
    post("a", "{type: 'vt-dom-context', annId: 'c1', context: {k: 'x'.repeat(65528)}}");
    // 65,529 characters plus the 8 bytes around them make 65,537, one over the limit. The reply is
    // still delivered, with null in place of the context, so the pending comment gets an answer.
    post("a", "{type: 'vt-dom-context', annId: 'c1', context: {k: 'x'.repeat(65529)}}");
    post("a", "{type: 'vt-dom-context', annId: 'c1', context: 'not an object'}");
    // The first context plus the three just posted. An ASSERT, as the next lines index into the
    // list.
    ASSERT_EQ(canvas.contexts.size(), 4u);
    EXPECT_TRUE(canvas.contexts[1].second.isObject()) << "exactly 65,536 bytes pass";
    EXPECT_TRUE(canvas.contexts[2].second.isNull()) << "one byte more becomes null";
    EXPECT_TRUE(canvas.contexts[3].second.isNull());

    // The inner quotes make this a JavaScript string literal to be joined inside the page. The
    // text between them is 22 characters long, which is what is taken off the repeat counts below.
    const std::string prefix = "'data:image/png;base64,'";
    post("a", "{type: 'vt-dom-screenshot', annId: 'c1', screenshot: " + prefix + " + 'A'.repeat(2097152 - 22)}");
    // One byte over the limit. Unlike a context that is too large, this picture never reaches
    // handleInspectScreenshot, and neither do the JPEG, the null and the one for a comment that is
    // not pending.
    post("a", "{type: 'vt-dom-screenshot', annId: 'c1', screenshot: " + prefix + " + 'A'.repeat(2097153 - 22)}");
    post("a", "{type: 'vt-dom-screenshot', annId: 'c1', screenshot: 'data:image/jpeg;base64,AAAA'}");
    post("a", "{type: 'vt-dom-screenshot', annId: 'c1', screenshot: null}");
    post("a", "{type: 'vt-dom-screenshot', annId: 'gone', screenshot: " + prefix + " + 'AAAA'}");
    ASSERT_EQ(canvas.screenshots.size(), 1u) << "only the picture of exactly 2,097,152 bytes";
    EXPECT_EQ(canvas.screenshots[0].second.size(), 2097152u);

    // Once the comment is saved or cancelled, late replies are dropped.
    canvas.pending.clear();
    post("a", "{type: 'vt-dom-context', annId: 'c1', context: null}");
    EXPECT_EQ(canvas.contexts.size(), 4u);

    // A comment receiver set on the bridge takes the replies instead of the canvas.
    RecordingCanvas comments;
    // The canvas has no pending comment any more, so a delivery shows that the bridge now puts the
    // pending question to this receiver as well.
    comments.pending = {"c1"};
    bridge.setCommentTarget(&comments);
    post("a", "{type: 'vt-dom-context', annId: 'c1', context: null}");
    EXPECT_EQ(comments.contexts.size(), 1u);
    EXPECT_TRUE(comments.contexts[0].second.isNull());
    EXPECT_EQ(canvas.contexts.size(), 4u);
    // The receiver is a local of this test and is destroyed before the bridge, which must not keep
    // a pointer to it.
    bridge.setCommentTarget(nullptr);
}

TEST_F(NativeBridgeTest, UnknownTypesAreLoggedAndMessagesWithoutTheTokenAreRefused) {
    open("a", server.url("/alpha.html"));
    // Opening a frame may write to the log, and the checks below compare the whole list.
    logged.clear();
    post("a", "{type: 'vt-bogus'}");
    EXPECT_EQ(logged, std::vector<std::string>{"frame(a): unknown type vt-bogus"});

    // The page's own scripts cannot speak for the bridge: no token, no effect.
    logged.clear();
    const FrameWebView* view = manager().frameWebView("a");
    const std::size_t accepted = view->acceptedCount();
    // Posted without the helper, which would add the token. The wait is on the log line, the
    // visible sign that the message was turned down.
    eval("a", "window.webkit.messageHandlers.vtFrame.postMessage({type: 'vt-scroll', scrollX: 0, scrollY: 999})");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !logged.empty(); }));
    // The message does come from the top frame: one without the token is reported in the same
    // words as one from a child frame.
    EXPECT_EQ(logged, std::vector<std::string>{"frame message from a child frame dropped"});
    EXPECT_EQ(view->acceptedCount(), accepted);
    // The frame may have no pin state at all at this point, which counts as an offset of 0.
    EXPECT_NE(manager().pins("a") ? manager().pins("a")->scrollY : 0, 999);

    // Malformed bodies are dropped silently.
    logged.clear();
    // With the comment pending, a dropped message can only be due to its own shape: no type, a
    // type or an id that is not a string, or no id.
    canvas.pending = {"c1"};
    post("a", "{scrollY: 3}");
    post("a", "{type: 42}");
    post("a", "{type: 'vt-dom-context', context: {}}");
    post("a", "{type: 'vt-dom-screenshot', annId: 7, screenshot: 'data:image/png;base64,AAAA'}");
    EXPECT_TRUE(logged.empty());
    EXPECT_TRUE(canvas.contexts.empty());
}

TEST_F(NativeBridgeTest, CardStatesCarryTheLiveSelectionAndDropTargetButNeverStoreThem) {
    open("a", server.url("/alpha.html"));
    canvas.dropTarget = "a";
    canvas.selected = {"a"};
    bridge.repaintFrameChrome("a");
    EXPECT_TRUE(card("a").chrome().dropTarget);
    EXPECT_TRUE(card("a").chrome().selected);
    // The drop target is asked of the canvas at each repaint and stays out of the stored state, so
    // the card cannot be left marked once the drag has moved on.
    EXPECT_FALSE(bridge.lastFrameCardState().baseline("a")->dropTarget);

    // An id without a stored state gives an empty state that carries the id, not a failure.
    const FrameCardState empty = bridge.renderCardState("nobody");
    EXPECT_EQ(empty.id, "nobody");
    EXPECT_EQ(empty.url, "");
    EXPECT_FALSE(empty.selected);

    // Comment mode rewrites the stored states and the pages at once.
    bridge.setFramesAnnotationMode(true);
    // The mode has to show in three places: the stored state, the painted card and the container
    // over the page.
    EXPECT_TRUE(bridge.lastFrameCardState().baseline("a")->annotationMode);
    EXPECT_TRUE(card("a").chrome().annotationMode);
    EXPECT_TRUE(card("a").container().annotationMode());
    bridge.setFramesAnnotationMode(false);
    EXPECT_FALSE(card("a").container().annotationMode());

    // Destroying the view drops its state; destroying all keeps the states.
    open("b", server.url("/beta.html"), 700);
    bridge.destroyFrameView("a");
    EXPECT_EQ(bridge.lastFrameCardState().baseline("a"), nullptr);
    bridge.destroyAllFrames();
    // The state of b outlives its card here, while destroyFrameView above removed the state of a
    // along with the view. Code that finds a baseline must not conclude that a card exists.
    EXPECT_NE(bridge.lastFrameCardState().baseline("b"), nullptr);
    EXPECT_EQ(manager().cardCount(), 0u);
    EXPECT_EQ(bridge.orvexWebView("b"), nullptr);
}

TEST_F(NativeBridgeTest, PinClicksOpenTheEditorAndTheLivePreviewShowsOverItsFrame) {
    open("a", server.url("/alpha.html"));
    EXPECT_EQ(bridge.orvexWebView("a"), manager().webView("a"));
    // The lookup works in both directions: from the id to the web view, and from the web view back
    // to the id.
    EXPECT_EQ(manager().frameId(manager().webView("a")), std::optional<std::string>("a"));

    bridge.setFramePins("a", {PinModel{"c7", 7, "blue", 10, 20}});
    EXPECT_EQ(manager().pins("a")->pins.size(), 1u);
    // Calls what the pin overlay would call on a click. Only the pin's id travels on to the
    // canvas, not the frame's.
    manager().pinOverlayDidClickPin("c7");
    EXPECT_EQ(canvas.pinEditors, std::vector<std::string>{"c7"});

    // A picture (its texture made by whoever hands it over) is drawn over the page with the
    // status label; none removes both.
    const std::string png = test::readFile(frameFixtures() / "picture.png");
    GBytes* bytes = g_bytes_new(png.data(), png.size());
    auto texture = Glib::wrap(gdk_texture_new_from_bytes(bytes, nullptr));
    // The texture holds its own reference to the bytes, so this one can go. The wrapper made above
    // takes over the reference that came with the new texture.
    g_bytes_unref(bytes);
    ASSERT_TRUE(texture);
    bridge.setSimulatorLiveStatus("a", "Starting live preview\u2026");
    ASSERT_NE(card("a").container().currentLiveOverlay(), nullptr);
    EXPECT_EQ(card("a").container().currentLiveOverlay()->texture(), nullptr) << "a status alone draws no picture";
    bridge.setSimulatorLiveImage("a", LivePreviewPicture{texture, 160, 120});
    // An ASSERT, because the width is read from this pointer on the next line.
    ASSERT_NE(manager().simulatorLiveTexture("a"), nullptr);
    EXPECT_EQ(gdk_texture_get_width(manager().simulatorLiveTexture("a")), 160);
    EXPECT_EQ(card("a").container().currentLiveOverlay()->texture(), texture);
    EXPECT_TRUE(card("a").simulatorLive());
    // A new status while a picture is showing changes the label alone; the overlay and its picture
    // stay.
    bridge.setSimulatorLiveStatus("a", "Live · 30 fps");
    EXPECT_EQ(manager().simulatorLiveStatus("a"), std::optional<std::string>("Live · 30 fps"));
    EXPECT_EQ(card("a").container().currentLiveOverlay()->status(), "Live · 30 fps");
    // Taking the picture away also clears the status, so a caller that still wants a label has to
    // set it again afterwards.
    bridge.setSimulatorLiveImage("a", std::nullopt);
    EXPECT_FALSE(manager().hasSimulatorLiveImage("a"));
    EXPECT_EQ(manager().simulatorLiveStatus("a"), std::nullopt);
    EXPECT_EQ(card("a").container().currentLiveOverlay(), nullptr);
    EXPECT_FALSE(card("a").simulatorLive());

    // Unknown ids change nothing.
    bridge.setSimulatorLiveStatus("ghost", "Live");
    bridge.setFramePins("ghost", {PinModel{"c8"}});
    EXPECT_EQ(manager().pins("ghost"), nullptr);
    EXPECT_EQ(manager().simulatorLiveStatus("ghost"), std::nullopt);
}

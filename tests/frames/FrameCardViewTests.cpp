// Frame cards with live pages under Xvfb: pages from a loopback server laid out at the frame's
// logical size, page messages reaching the card, comment mode, every intent with its client
// point (real pointer and key events through the X server's test extension), the two generated
// pages, the address rules inside WebKit, and renders of a card at three scales.

#include "frames/CardGeometry.hpp"
#include "frames/FrameCardState.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/PageMessages.hpp"
#include "look/VTDesign.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/TestCanvas.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/XInput.hpp"

#include <X11/keysym.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace vantora;

namespace {

using namespace std::chrono_literals;
using Kind = FrameCardIntent::Kind;

std::filesystem::path cardFixtures() { return test::fixturesDir() / "cards"; }

// Two levels up from tests/fixtures is the project's root, where the resources folder lies. A
// template that cannot be read gives an empty string instead of a failure at this point.
std::string scriptTemplate() {
    auto text = PageMessages::readBridgeScriptTemplate(test::fixturesDir().parent_path().parent_path() / "resources");
    return text ? *text : std::string();
}

// Serves tests/fixtures/cards by file name; "/never" is never answered.
class FixtureServer : public test::FixtureServer {
public:
    FixtureServer() : test::FixtureServer(folder(cardFixtures())) {}
};

using test::PrivateDisplay;
using test::TestCanvas;
using test::XInput;

// Writes down the intents a card hands to its delegate. Both lists grow together, but the tests
// clear intents alone between steps, so after that the two no longer match index by index.
struct RecordingDelegate : FrameCardDelegate {
    void frameCard(FrameCardView& card, const FrameCardIntent& intent) override {
        ids.push_back(card.id());
        intents.push_back(intent);
    }
    // Leaves out the payloads, for checks that care about which intents came, how many and in what
    // order.
    std::vector<Kind> kinds() const {
        std::vector<Kind> out;
        for (const auto& i : intents) out.push_back(i.kind);
        return out;
    }
    std::vector<std::string> ids;
    std::vector<FrameCardIntent> intents;
};

// What the native bridge does with page messages, for one card: pin scroll recorded, the live
// address through the card states to the card.
struct BridgeTarget : PageMessageTarget {
    // Not owned. It is null until the scene has made the card, which is why the methods below test
    // it first.
    FrameCardView* card = nullptr;
    FrameCardStates states;
    std::vector<Point> scrolls;
    void setPinScroll(const std::string&, double x, double y) override { scrolls.push_back({x, y}); }
    std::optional<std::string> currentAddress(const std::string&) override {
        return card && card->webView() ? card->webView()->currentAddress() : std::nullopt;
    }
    // The card is touched only when the stored address really changed. It is then rendered with
    // selection and drop target off, so an address arriving while a test has the card selected
    // takes that look away again.
    void setFrameLiveURL(const std::string& id, const std::string& url) override {
        if (states.setLiveURL(id, url) && card) card->setChrome(states.render(id, false, false));
    }
    bool isPendingComment(const std::string&) override { return false; }
    void handleInspectContext(const std::string&, const JSONValue&) override {}
    void handleInspectScreenshot(const std::string&, const std::string&) override {}
    void captureElementPicture(const std::string&, const PageDomPictureArea&) override {}
    void handlePictureUnavailable(const std::string&) override {}
};

// One window with a canvas and one card of a live page at logical size 1200 × 800.
class CardScene {
public:
    // Brings up a window with a visible card but loads no page. Delegate and message handler are
    // connected before the first state is applied, and the card has its rectangle before it joins
    // the canvas. The last step waits for full opacity, because a card at half opacity or less
    // never shows its chrome and tests would start in the middle of the fade.
    explicit CardScene(double scale = 0.4, Point pan = {40, 120}, int width = 900, int height = 700)
        : scale_(scale), pan_(pan) {
        auto webView = std::make_unique<FrameWebView>(scriptTemplate());
        card = Gtk::make_managed<FrameCardView>("card-1", std::move(webView));
        card->setDelegate(&delegate);
        bridge.card = card;
        // The handler captures the scene itself, so the scene must stay at one address while the
        // page can still send messages.
        card->webView()->onMessage = [this](const PageMessage& message) {
            PageMessages::deliver(message, card->id(), bridge);
        };
        FrameCardState state = FrameCardState::empty("card-1");
        state.num = 1;
        state.label = "Fixture";
        // No fixture is served under this address, so a title that shows a server address must
        // have got it from the loaded page.
        state.url = "http://stored.example/";
        state.w = 1200;
        state.h = 800;
        bridge.states.setBaseline(state);
        card->setChrome(bridge.states.render("card-1", false, false));
        place();
        canvas = Gtk::make_managed<TestCanvas>();
        canvas->add(*card);
        window.set_default_size(width, height);
        window.set_child(*canvas);
        window.present();
        card->fadeIn();
        EXPECT_TRUE(test::runMainLoopUntil([&] { return card->get_opacity() >= 1 && card->get_mapped(); }, 10s));
        EXPECT_TRUE(test::waitForRepaint(*canvas)) << "the window shows the card";
    }
    // Members are destroyed in reverse order, which puts the window, declared first, after the
    // delegate. The card could therefore outlive its delegate and has to let go of it here. The
    // test that destroys its card early sets the pointer to null. Draining the loop lets the
    // closing finish before the next test opens a window.
    ~CardScene() {
        if (card) card->setDelegate(nullptr);
        window.close();
        test::drainMainLoop();
    }

    // Turns the present zoom and pan into the card's rectangle while the logical size stays 1200 ×
    // 800. At scale 0.4 the rectangle is 0.4 × 1202 = 480.8 wide and 0.4 × 835 = 334 high; the
    // extra 2 and 35 are the page's edges and the header.
    void place() {
        const Rect r = CardGeometry::screenRect(0, 0, 1200, 800, scale_, pan_.x, pan_.y);
        card->updateVisualRect(r, {1200, 800}, {});
    }
    void zoom(double scale) {
        scale_ = scale;
        place();
    }
    void pan(Point p) {
        pan_ = p;
        place();
    }

    // Returns once the view has stopped loading. Running out of time is recorded as a failure but
    // does not end the calling test, and the address is printed with it.
    void load(const std::string& url) {
        card->loadAddress(url);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !card->webView()->isLoading(); }, 30s)) << url;
    }
    void loadHTML(const std::string& html) {
        card->loadHTML(html);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !card->webView()->isLoading(); }, 30s));
    }

    // Results come back as text. That is why the scripts wrap numbers and booleans in String and
    // the tests compare with values such as "1" or "true".
    std::string eval(const std::string& script) { return test::evaluateScript(card->webView()->webView(), script); }

    // The client point of a point of a widget: window coordinates, origin bottom-left.
    Point client(Gtk::Widget& widget, double x, double y) {
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(x), static_cast<float>(y)), out;
        EXPECT_TRUE(gtk_widget_compute_point(widget.gobj(), GTK_WIDGET(window.gobj()), &in, &out));
        // GTK measures y from the top, so it is turned round here: in a window 700 high, a point
        // 137 from the top gets y 563. Code that hands the point back to GTK has to subtract it
        // from the height again.
        return {out.x, window.get_height() - out.y};
    }

    Gtk::Window window;
    TestCanvas* canvas = nullptr;
    FrameCardView* card = nullptr;
    RecordingDelegate delegate;
    BridgeTarget bridge;

private:
    double scale_;
    Point pan_;
};

// The result must be used, so a wait that ran out of time cannot go unnoticed.
[[nodiscard]] bool waitFor(const std::function<bool()>& done) { return test::runMainLoopUntil(done, 20s); }

} // namespace

TEST(FrameCardView, APageIsLaidOutAtItsLogicalSizeAndPanOrZoomNeverLaysItOutAgain) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    CardScene scene(0.4);
    scene.load(server.url("/page.html"));
    EXPECT_EQ(scene.eval("window.innerWidth + 'x' + window.innerHeight"), "1200x800");
    GtkWidget* page = scene.card->webView()->widget();
    EXPECT_EQ(gtk_widget_get_width(page), 1200);
    EXPECT_EQ(gtk_widget_get_height(page), 800);
    // The page area of a 480.8 × 334 card is 478.8 × 299, so the page is scaled by 0.399 × 0.37375.
    EXPECT_DOUBLE_EQ(scene.card->container().pageHost().scaleX(), (0.4 * 1202 - 2) / 1200);
    EXPECT_DOUBLE_EQ(scene.card->container().pageHost().scaleY(), (0.4 * 835 - 35) / 800);

    // Both values are read after the page has loaded and before anything moves. The layout counter
    // already holds the layouts of the setup, so later checks compare against this reading and not
    // against zero.
    const std::string loadId = scene.eval("String(window.__loadId)");
    const int layouts = scene.card->relayoutCount();
    // Step 0 repeats the current position; the last step ends at (103, 75). The size stays the
    // same throughout, so the card's rectangle changes in its origin alone.
    for (int step = 0; step < 10; ++step) scene.pan({40.0 + step * 7, 120.0 - step * 5});
    test::runMainLoopFor(100ms);
    EXPECT_EQ(scene.card->relayoutCount(), layouts) << "panning only moves the card";
    // The card shrinks to about 60 × 42 points at 0.05 and grows to 6010 × 4175 at 5.0. The list
    // ends at the starting scale.
    for (double s : {0.05, 0.3, 1.0, 2.5, 5.0, 0.4}) {
        scene.zoom(s);
        test::runMainLoopFor(50ms);
    }
    // The page keeps its own count of resize events. Comparing the size alone would miss a page
    // that was resized on the way and then set back.
    EXPECT_EQ(scene.eval("window.innerWidth + 'x' + window.innerHeight + ' ' + window.__resizes"), "1200x800 0")
        << "zooming changes the transform only";
    EXPECT_EQ(scene.eval("String(window.__loadId)"), loadId) << "no reload";
    EXPECT_EQ(gtk_widget_get_width(page), 1200);
}

TEST(FrameCardView, APageNavigationRetitlesTheCardAndScrollingIsReported) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    CardScene scene(0.5);
    scene.load(server.url("/page.html"));
    // The message from the page goes through PageMessages::deliver to the bridge, which stores the
    // address and renders the card again. The title therefore changes some time after loading has
    // ended and has to be waited for.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.card->titleLabel().get_text().raw() == server.url("/page.html"); }))
        << "the stored address gives way to the live one: " << scene.card->titleLabel().get_text();

    // pushState changes the address without loading a document, so a title that followed loads
    // alone would stay behind.
    scene.eval("history.pushState({}, '', '/pushed/route')");
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return scene.card->titleLabel().get_text().raw() == server.url("/pushed/route"); }));

    scene.eval("window.scrollTo(0, 500)");
    // Scrolling can be reported more than once on the way, so the newest entry is the one
    // compared. The list is checked for being empty first, because back() on an empty vector is
    // undefined.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return !scene.bridge.scrolls.empty() && scene.bridge.scrolls.back() == Point{0, 500};
    })) << "vt-scroll reaches the pins";

    // A link followed inside the page: a new document, the title follows.
    scene.eval("document.getElementById('next').click()");
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return scene.card->titleLabel().get_text().raw() == server.url("/second.html"); }, 15s));
    // At least four messages must have been accepted: the first address, the pushed one, the
    // scroll position and the address of the second page.
    EXPECT_GT(scene.card->webView()->acceptedCount(), 3u);
}

TEST(FrameCardView, CommentModeLetsClicksThroughThePageToTheCanvas) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    FixtureServer server;
    CardScene scene(0.5);
    scene.load(server.url("/page.html"));
    const Rect area = scene.card->cardLayout().pageArea;
    // Whole pixels, because the pointer is placed on them. At scale 0.5 the card is 601 × 417.5
    // and its page area starts at (1, 34) with 599 × 382.5, so the middle (300.5, 225.25) becomes
    // (300, 225).
    const double x = std::floor(area.x + area.width / 2), y = std::floor(area.y + area.height / 2);

    // The same point is clicked three times in this test, outside, inside and after comment mode.
    // The page's click counter is never reset, so it must read 1, 1 and 2. This first click also
    // proves that the point reaches the page at all.
    input.click(*scene.card, x, y);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return scene.eval("String(window.__clicks)") == "1"; }))
        << "outside comment mode the page takes the click";
    EXPECT_TRUE(scene.canvas->clicks.empty());
    EXPECT_TRUE(scene.delegate.intents.empty()) << "a click taken by the page does not select";

    FrameCardState state = scene.card->chrome();
    state.annotationMode = true;
    scene.card->setChrome(state);
    // Asks GTK directly which widget would take a press at this point, before a real click is
    // sent. The y from client counts from the bottom, so it is turned back for GTK.
    GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(scene.window.gobj()),
                                        scene.client(*scene.card, x, y).x,
                                        scene.window.get_height() - scene.client(*scene.card, x, y).y, GTK_PICK_DEFAULT);
    EXPECT_EQ(picked, GTK_WIDGET(scene.canvas->gobj())) << "nothing of the card is under a page point";
    input.click(*scene.card, x, y);
    EXPECT_TRUE(waitFor([&] { return scene.canvas->clicks.size() == 1; })) << "the canvas gets the click";
    // The canvas already has its click, but a stray one could still be on its way to the page's
    // own process. The pause gives it time to arrive before the counter is read.
    test::runMainLoopFor(200ms);
    EXPECT_EQ(scene.eval("String(window.__clicks)"), "1") << "the page got no click";
    EXPECT_TRUE(scene.delegate.intents.empty());

    // The header still selects in comment mode but does not drag, and shows the plain arrow.
    GdkCursor* cursor = gtk_widget_get_cursor(scene.card->header().gobj());
    ASSERT_NE(cursor, nullptr);
    EXPECT_STREQ(gdk_cursor_get_name(cursor), "default");
    // (20, 17) lies halfway down the 34-point header. The pause after the first intent is there to
    // catch a second one, since the check expects exactly one select.
    input.click(*scene.card, 20, 17);
    EXPECT_TRUE(waitFor([&] { return !scene.delegate.intents.empty(); }));
    test::runMainLoopFor(100ms);
    EXPECT_EQ(scene.delegate.kinds(), std::vector<Kind>{Kind::select});

    state.annotationMode = false;
    scene.card->setChrome(state);
    input.click(*scene.card, x, y);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return scene.eval("String(window.__clicks)") == "2"; }))
        << "leaving comment mode gives the page its clicks back";
}

TEST(FrameCardView, ClicksAndTheWheelReachTheSamePagePointsAtAnyRenderFactor) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    FixtureServer server;
    struct Case {
        double scale;
        double renderFactor;  // 1 below 1:1; above it about the scale within the area cap
    };
    // A fresh scene for each case, since the zoom is set before the page loads. The factor is not
    // simply the scale: it stays at 2 for both 2.5 and 3.2.
    for (const Case& c : {Case{0.5, 1}, Case{2.5, 2}, Case{3.2, 2}}) {
        CardScene scene(c.scale, {40, 40});
        scene.load(server.url("/page.html"));
        ScaledChildHost& host = scene.card->container().pageHost();
        // Clicks wait until the factor has been reached and the host has settled, so that the page
        // is not redrawn at another factor between aiming and measuring.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return host.renderFactor() == c.renderFactor && !host.settling(); }))
            << c.scale << ": factor " << host.renderFactor();
        // The page notes where it sees each press, in its own coordinates. The script also returns
        // the window size, which must read 1200 × 800 at any factor: the page is drawn finer but
        // not laid out differently.
        EXPECT_EQ(scene.eval("window.__points = []; document.addEventListener('mousedown', (e) => "
                             "__points.push(e.clientX + ',' + e.clientY)); window.innerWidth + 'x' + window.innerHeight"),
                  "1200x800")
            << c.scale;
        const Rect area = scene.card->cardLayout().pageArea;
        // Aims near page point (150, 150), because the page's middle would lie outside the
        // 900-point window at the larger scales. At scale 0.5, scaleX is 599 / 1200, so x is
        // floor(1 + 74.9) = 75, and y is floor(34 + 71.7) = 105.
        const double x = std::floor(area.x + 150 * host.scaleX()), y = std::floor(area.y + 150 * host.scaleY());
        input.click(*scene.card, x, y);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.eval("String(__points.length)") == "1"; })) << c.scale;
        const std::string point = scene.eval("__points[0]");
        const double pageX = std::stod(point.substr(0, point.find(','))), pageY = std::stod(point.substr(point.find(',') + 1));
        // Undoes the scaling to get the expected page point: at scale 0.5, (75 - 1) / 0.499 is
        // about 148.2 and not 150, because the pointer was rounded down. The tolerance allows for
        // one page pixel of rounding.
        EXPECT_NEAR(pageX, (x - area.x) / host.scaleX(), 1.01) << c.scale << ": " << point;
        EXPECT_NEAR(pageY, (y - area.y) / host.scaleY(), 1.01) << c.scale << ": " << point;

        // On a busy machine a notch can come before the page takes wheel events: the wheel turns
        // again until the page has scrolled.
        bool scrolled = false;
        // The pointer still rests where the click left it, so the wheel turns over the page. Up to
        // six turns with five seconds each are tried, and the loop ends at the first that scrolls.
        for (int turn = 0; turn < 6 && !scrolled; ++turn) {
            input.wheel(5);
            scrolled = test::runMainLoopUntil([&] { return scene.eval("String(window.scrollY > 0)") == "true"; }, 5s);
        }
        EXPECT_TRUE(scrolled) << c.scale << ": the wheel scrolls the page";
    }
}

TEST(FrameCardView, EveryIntentReachesTheDelegate) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    XInput input;
    ASSERT_TRUE(input.ok()) << "the X test extension is needed";
    FixtureServer server;
    CardScene scene(0.5, {60, 140});
    scene.load(server.url("/page.html"));
    auto& d = scene.delegate;
    FrameCardView& card = *scene.card;

    // Looks at the newest intent and leaves the earlier ones alone. Where the number matters, a
    // short pause and a comparison of the whole list follow.
    auto lastIs = [&](Kind kind) {
        return waitFor([&] { return !d.intents.empty() && d.intents.back().kind == kind; });
    };
    // The header, pressed with no canvas routing to take the press (moving is the canvas's):
    // the card's own click, which selects.
    input.click(card, 40, 17);
    ASSERT_TRUE(lastIs(Kind::select));
    test::runMainLoopFor(100ms);
    EXPECT_EQ(d.kinds(), std::vector<Kind>{Kind::select});
    EXPECT_EQ(d.ids.front(), "card-1");

    // Selected: the chrome shows. A drag out of a link handle is the canvas's (a grip), not an
    // intent of the card.
    FrameCardState selected = scene.bridge.states.render("card-1", true, false);
    card.setChrome(selected);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card.chromeHost().get_opacity() > 0.99; }));
    CardChromeHostView& host = card.chromeHost();
    const FrameCardLogic::CardLayout& l = card.cardLayout();
    // The chrome host starts this margin above and to the left of the card. Adding the margin
    // turns card coordinates into those of the host: the middle of the top handle, (300.5, 0) on
    // this card, lies at (396.5, 96) there.
    const double m = FrameCardLogic::chromeMargin;
    d.intents.clear();
    const double hx = std::floor(l.topHandle.x + l.topHandle.width / 2 + m);
    const double hy = std::floor(l.topHandle.y + l.topHandle.height / 2 + m);
    input.moveTo(host, hx, hy);
    input.press();
    input.moveTo(host, hx + 25, hy + 15);
    input.release();
    test::runMainLoopFor(150ms);
    // The message text is built only when the check fails, which means the list has an entry, so
    // front() is not called on an empty list.
    EXPECT_TRUE(d.intents.empty()) << FrameCardIntent::kindName(d.intents.front().kind);

    // A click on the card's own border: focus and select.
    d.intents.clear();
    // The page area starts at x 1, so x 0 hits the card's own edge beside the page.
    input.click(card, 0, 100);
    ASSERT_TRUE(lastIs(Kind::select));
    test::runMainLoopFor(100ms);
    EXPECT_EQ(d.kinds(), std::vector<Kind>{Kind::select});
    EXPECT_TRUE(card.has_focus());

    // Keys of the focused card.
    input.focusWindow(scene.window);
    card.grab_focus();
    d.intents.clear();
    input.key(XK_r);
    test::runMainLoopFor(150ms);
    EXPECT_TRUE(d.intents.empty()) << "R without Ctrl is passed on";
    // The next key waits until the intent of the one before has arrived. The list therefore grows
    // in a known order and can be compared as a whole at the end.
    input.key(XK_r, {XK_Control_L});
    EXPECT_TRUE(waitFor([&] { return d.intents.size() == 1; }));
    input.key(XK_BackSpace);
    EXPECT_TRUE(waitFor([&] { return d.intents.size() == 2; }));
    input.key(XK_Delete, {XK_Shift_L});
    EXPECT_TRUE(waitFor([&] { return d.intents.size() == 3; }));
    input.key(XK_Escape);
    test::runMainLoopFor(150ms);
    // Three entries from five key presses: plain R and Escape add nothing, and Shift does not stop
    // Delete from closing the card.
    EXPECT_EQ(d.intents, (std::vector<FrameCardIntent>{FrameCardIntent::of(Kind::reload), FrameCardIntent::of(Kind::close),
                                                       FrameCardIntent::of(Kind::close)}))
        << "Escape is the window's (the canvas's running gesture)";

    // Double-click on the title edits it; Return commits a navigation for a page.
    d.intents.clear();
    // The pointer is moved once and stays put, so that both presses fall on the same point and
    // count as a double-click on the title.
    input.moveTo(card, 60, 17);
    input.press();
    input.release();
    input.press();
    input.release();
    // Editing starts only when the second press has been handled. Setting the text or pressing
    // Return earlier would miss the field.
    ASSERT_TRUE(waitFor([&] { return card.isEditingTitle(); }));
    card.titleEditor().set_text("localhost:5173/about");
    input.key(XK_Return);
    EXPECT_TRUE(waitFor([&] { return !card.isEditingTitle(); }));
    ASSERT_FALSE(d.intents.empty());
    EXPECT_EQ(d.intents.back(), FrameCardIntent::navigate("localhost:5173/about"));

    // The toolbar's requests.
    d.intents.clear();
    using A = FrameCardLogic::ToolbarAction;
    // These calls enter the card where its toolbar would, without any pointer. Only the last
    // result is checked here: a width of 390 with no height takes the missing 800 from the card's
    // state.
    for (A a : {A::close, A::back, A::freezeSnapshot, A::restoreLive, A::screenRecipe, A::simulatorSettings,
                A::simulatorRefresh, A::simulatorLive})
        card.toolbarDidRequest(a);
    card.toolbarDidChoosePreset("mobile");
    card.toolbarDidCommitSize(390, std::nullopt);
    EXPECT_EQ(d.intents.back(), FrameCardIntent::sizeCommit(390, 800));

    // For an image card the title edit renames.
    FrameCardState image = selected;
    image.kind = FrameKind::image;
    card.setChrome(image);
    card.beginTitleEditing();
    card.titleEditor().set_text("Logo");
    input.key(XK_Return);
    // Waits for the exact intent, not for a non-empty list, because the size commit above is still
    // in it.
    EXPECT_TRUE(waitFor([&] { return d.intents.back() == FrameCardIntent::titleCommit("Logo"); }));
}

TEST(FrameCardView, AllFourteenIntentKindsComeOutOfTheCard) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    XInput input;
    ASSERT_TRUE(input.ok());
    CardScene scene(0.5);
    std::set<Kind> seen;
    // Intents are collected through the card's callback here, while the tests above read them from
    // the delegate. A set is enough, as the test asks which kinds occur and not how often.
    scene.card->onIntent = [&](FrameCardView&, const FrameCardIntent& intent) { seen.insert(intent.kind); };
    FrameCardView& card = *scene.card;
    card.setChrome(scene.bridge.states.render("card-1", true, false));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card.chromeHost().get_opacity() > 0.99; }));
    input.click(card, 40, 17);
    EXPECT_TRUE(waitFor([&] { return seen.count(Kind::select) > 0; }));
    input.focusWindow(scene.window);
    card.grab_focus();
    input.key(XK_r, {XK_Control_L});
    input.key(XK_Delete);
    EXPECT_TRUE(waitFor([&] { return seen.count(Kind::reload) && seen.count(Kind::close); }));
    // The text is not touched before Return, yet a navigation is expected: committing an unchanged
    // title still sends its intent.
    card.beginTitleEditing();
    input.key(XK_Return);
    EXPECT_TRUE(waitFor([&] { return seen.count(Kind::navigate) > 0; }));
    FrameCardState image = scene.bridge.states.render("card-1", true, false);
    image.kind = FrameKind::image;
    card.setChrome(image);
    card.beginTitleEditing();
    input.key(XK_Return);
    using A = FrameCardLogic::ToolbarAction;
    // Close is missing from this list because the Delete key has already produced it.
    for (A a : {A::back, A::freezeSnapshot, A::restoreLive, A::screenRecipe, A::simulatorSettings,
                A::simulatorRefresh, A::simulatorLive})
        card.toolbarDidRequest(a);
    card.toolbarDidChoosePreset("desktop");
    card.toolbarDidCommitSize(std::nullopt, 600);
    // The total is fourteen: select, reload, close, navigate and titleCommit from pointer and
    // keys, seven toolbar requests, then preset and size. The rename from the image card was not
    // awaited on its own and is covered by this wait.
    EXPECT_TRUE(waitFor([&] { return seen.size() == FrameCardIntent::kindCount; })) << seen.size();
}

// The deepest view of the window under a point of `widget`.
Gtk::Widget* pickedAt(CardScene& scene, Gtk::Widget& widget, double x, double y) {
    // Takes a point in the widget's own coordinates to the window, then turns y round again for
    // GTK. The result is null when no widget takes the point.
    const Point c = scene.client(widget, x, y);
    GtkWidget* picked = gtk_widget_pick(GTK_WIDGET(scene.window.gobj()), c.x, scene.window.get_height() - c.y, GTK_PICK_DEFAULT);
    return picked ? Glib::wrap(picked) : nullptr;
}

TEST(FrameCardView, TheHeaderAnImagePageTheResizeGripsAndTheLinkHandlesAreTheCardsGrips) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    CardScene scene(0.4);
    FrameCardView& card = *scene.card;
    FrameCardState state = scene.bridge.states.render("card-1", true, false);
    card.setChrome(state);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card.chromeHost().get_opacity() > 0.99; }));
    // Handles and grips get their places during a layout pass of the window. Picking before that
    // could look at old positions.
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas));
    const FrameCardLogic::CardLayout& l = card.cardLayout();
    const double m = FrameCardLogic::chromeMargin;
    auto middle = [](const Rect& r) { return Point{std::floor(r.x + r.width / 2), std::floor(r.y + r.height / 2)}; };
    // An empty result has two causes: nothing was hit, or the widget that was hit is not a grip.
    auto gripAt = [&](Gtk::Widget& widget, Point p) -> std::optional<CardGrip> {
        Gtk::Widget* picked = pickedAt(scene, widget, p.x, p.y);
        return picked ? FrameCardView::gripOf(*picked) : std::nullopt;
    };
    // A grip names its card and its kind; a resize grip adds which part it is, and a link handle
    // adds its side. A move needs neither.
    const CardGrip move{"card-1", CardGrip::Kind::move, {}, {}};
    auto link = [](const char* side) { return CardGrip{"card-1", CardGrip::Kind::link, {}, side}; };
    struct Case {
        const char* where;
        Gtk::Widget& widget;
        Point at;
        std::optional<CardGrip> grip;
    };
    // The title's rectangle is relative to the header and is shifted by the header's origin. The
    // chrome parts are given relative to the card and are shifted by the margin, because they are
    // picked through the chrome host. A live page is no grip, since it takes its own clicks.
    const Case cases[] = {
        {"header", card, {40, 17}, move},
        {"title", card, middle(l.title.offsetBy(l.header.x, l.header.y)), move},
        {"page", card, middle(l.pageArea), std::nullopt},
        {"corner grip", card.chromeHost(), middle(l.cornerGrip.offsetBy(m, m)), CardGrip{"card-1", CardGrip::Kind::resize, "corner", {}}},
        {"bottom grip", card.chromeHost(), middle(l.bottomBar.offsetBy(m, m)), CardGrip{"card-1", CardGrip::Kind::resize, "bottom", {}}},
        {"left handle", card.chromeHost(), middle(l.leftHandle.offsetBy(m, m)), link("left")},
        {"right handle", card.chromeHost(), middle(l.rightHandle.offsetBy(m, m)), link("right")},
    };
    for (const Case& c : cases) EXPECT_EQ(gripAt(c.widget, c.at), c.grip) << c.where;

    // An image page grips outside comment mode; in comment mode neither it nor the header does.
    state.kind = FrameKind::image;
    card.setChrome(state);
    // The layout is read again after each change of state instead of reusing earlier points, and
    // the repaint makes sure that the widgets have followed it.
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas)) << "laid out as an image card";
    EXPECT_EQ(gripAt(card, middle(card.cardLayout().pageArea)), move);
    state.annotationMode = true;
    card.setChrome(state);
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas));
    EXPECT_EQ(gripAt(card, middle(card.cardLayout().pageArea)), std::nullopt);
    EXPECT_EQ(gripAt(card, {40, 17}), std::nullopt);
    state.annotationMode = false;
    card.setChrome(state);
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas));

    // A press on the header takes the card the focus; a second one on the title edits it, and
    // nothing is gripped; the title's field is a control, never a grip.
    const Point title = middle(l.title);  // the header's coordinates
    const Point inCard{title.x + l.header.x, title.y + l.header.y};
    Gtk::Widget* header = pickedAt(scene, card, inCard.x, inCard.y);
    // The press hits the header, not the label: the title does not take the pointer itself. The
    // header therefore has to find out from the coordinates that a press lies on the title.
    ASSERT_EQ(header, &card.header());
    // The result says whether the press may start a grip. The last argument is the event's time in
    // milliseconds: the second press comes 100 later at the same point and counts as a
    // double-click, so it opens the editor and returns false.
    EXPECT_TRUE(card.pressGrip(*header, title.x, title.y, 1000));
    EXPECT_TRUE(card.is_focus());
    EXPECT_FALSE(card.isEditingTitle());
    EXPECT_FALSE(card.pressGrip(*header, title.x, title.y, 1100));
    EXPECT_TRUE(card.isEditingTitle());
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas));
    EXPECT_EQ(gripAt(card, inCard), std::nullopt) << "the title's field takes its own clicks";
}

TEST(FrameCardView, TheUnsupportedSourcePageAndTheImagePageShow) {
    VANTORA_REQUIRE_DISPLAY();
    CardScene scene(0.5);
    std::vector<std::string> lines;
    Log::setSink([&](const LogRecord& record) { lines.push_back(record.message); });
    // Contains the characters that have a meaning in HTML: angle brackets, ampersand and both
    // quotes. Unescaped, the part in angle brackets would become an element of its own, which the
    // count of elements inside the code tag would show.
    const std::string refused = "ftp://files.example/a<b>&\"c'";
    EXPECT_EQ(scene.card->webView()->loadAddress(refused), FrameWebView::LoadResult::unsupported);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !scene.card->webView()->isLoading(); }, 30s));
    EXPECT_EQ(scene.eval("document.querySelector('b').textContent"), "Unsupported source");
    EXPECT_EQ(scene.eval("document.querySelector('code').textContent"), refused);
    EXPECT_EQ(scene.eval("document.querySelectorAll('code *').length + ''"), "0") << "the address is text, not markup";
    EXPECT_EQ(scene.eval("getComputedStyle(document.body).backgroundColor"), "rgb(22, 22, 22)");
    EXPECT_EQ(scene.eval("location.href"), "about:blank");

    // The page the card loads for a refused address is exactly the policy's page.
    scene.loadHTML(FrameURLPolicy::unsupportedHTML("javascript:alert(1)"));
    EXPECT_EQ(scene.card->loadedHTML(), FrameURLPolicy::unsupportedHTML("javascript:alert(1)"));
    EXPECT_EQ(scene.eval("document.querySelector('code').textContent"), "javascript:alert(1)");

    // The image page: a 2 × 1 PNG (red, blue) filling the page area with its aspect kept.
    const std::string png =
        "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAIAAAABCAIAAAB7QOjdAAAADUlEQVR4nGP4zwAE/wEHAAH/4iOeWQAAAABJRU5ErkJggg==";
    scene.card->webView()->loadImage(png);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !scene.card->webView()->isLoading(); }, 30s));
    // The end of loading does not yet mean that the image is decoded. While there is no image the
    // expression gives "undefined", so the wait simply goes on.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return scene.eval("String(document.images[0] && document.images[0].complete)") == "true"; }));
    EXPECT_EQ(scene.eval("document.images[0].naturalWidth + 'x' + document.images[0].naturalHeight"), "2x1");
    EXPECT_EQ(scene.eval("getComputedStyle(document.images[0]).objectFit"), "contain");
    // Browsers let images be dragged by default. On an image card a drag over the page moves the
    // card, so the image must not start one of its own.
    EXPECT_EQ(scene.eval("document.images[0].getAttribute('draggable')"), "false");
    // The sink writes into a local vector, so it is removed before that vector goes away.
    Log::setSink({});
}

TEST(FrameCardView, FilesNeverLoadInAnyFrameAndTheMainFrameKeepsToAllowedAddresses) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    CardScene scene(0.5);
    scene.load(server.url("/frames.html"));
    // The script needs the child document to be there and complete, so that is waited for
    // separately from the main page. Until the document exists, the expression gives "null".
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return scene.eval("String(document.getElementById('same').contentDocument && "
                          "document.getElementById('same').contentDocument.readyState)") == "complete";
    }));
    test::runMainLoopFor(300ms);
    // The script answers "no document" when the frame has no window at all. Otherwise it returns
    // the address that was opened, which then appears in the failure.
    EXPECT_EQ(scene.eval("(function () { var w = document.getElementById('file').contentWindow;"
                         " return w === null ? 'no document' : w.location.href; })()"),
              "no document")
        << "a child frame never opens a file";
    EXPECT_EQ(scene.eval("document.getElementById('same').contentWindow.location.pathname"), "/second.html")
        << "other child frames load";

    // The main frame: a data address and a file address are refused, the page stays.
    for (const char* target : {"data:text/html,<p>hi</p>", "file:///etc/hostname"}) {
        scene.eval(std::string("location.href = '") + target + "'");
        test::runMainLoopFor(400ms);  // the refused navigation would have started by now
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !scene.card->webView()->isLoading(); }, 30s));
        // The address must still be that of the served page, which shows that the refused target
        // has not replaced it even by an empty or error page.
        EXPECT_EQ(scene.card->webView()->currentAddress(), server.url("/frames.html")) << target;
    }
}

TEST(FrameCardView, CommandsReachThePageUnchangedAndChildFramesCannotPostToTheCard) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    CardScene scene(0.5);
    scene.load(server.url("/frames.html"));
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return scene.eval("String(document.getElementById('same').contentDocument && "
                          "document.getElementById('same').contentDocument.readyState)") == "complete";
    }));
    scene.eval("window.addEventListener('vt-from-canvas', function (e) { window.__got = JSON.stringify(e.detail); })");
    // Pieces that could break a command if it were pasted into a script: a backtick and a ${} for
    // template strings, a backslash for escapes, a closing script tag, and U+2028, which older
    // JavaScript treats as a line end inside strings.
    const std::string tricky = "a `tick` ${x} back\\slash \u2028 </script>";
    ASSERT_TRUE(scene.card->webView()->dispatch(
        JSONValue::object({{"type", "vt-highlight-off"}, {"text", tricky}}), "test"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.eval("String(window.__got)") != "undefined"; }));
    EXPECT_EQ(scene.eval("JSON.parse(window.__got).text"), tricky);

    // The child frame reaches the handler (WebKitGTK lets it) but has no token: dropped, logged.
    std::vector<std::string> lines;
    Log::setSink([&](const LogRecord& record) { lines.push_back(record.message); });
    // One counter covers all messages that arrive, the other those that pass the checks. The first
    // must rise and the second must not: that tells a dropped message from one that never came.
    const std::size_t received = scene.card->webView()->receivedCount();
    const std::size_t accepted = scene.card->webView()->acceptedCount();
    // The call runs inside the child's own window, so the message really comes from the child
    // frame. The fixture's frame shares the page's origin, which is what lets the page reach into
    // it.
    scene.eval("document.getElementById('same').contentWindow.eval("
               "\"window.webkit.messageHandlers.vtFrame.postMessage({type: 'vt-scroll', scrollX: 1, scrollY: 2})\")");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.card->webView()->receivedCount() > received; }));
    test::runMainLoopFor(100ms);
    Log::setSink({});
    EXPECT_EQ(scene.card->webView()->acceptedCount(), accepted);
    EXPECT_NE(std::find(lines.begin(), lines.end(), "frame message from a child frame dropped"), lines.end());
    // The position (1, 2) occurs nowhere else in this test, so finding it among the scrolls would
    // mean that the child's message got through.
    EXPECT_TRUE(std::none_of(scene.bridge.scrolls.begin(), scene.bridge.scrolls.end(),
                             [](Point p) { return p == Point{1, 2}; }));
}

TEST(FrameCardView, RepositoryPagesShowTheSchemesErrorUntilASourceAnswersThem) {
    VANTORA_REQUIRE_DISPLAY();
    CardScene scene(0.5);
    std::string failure;
    // The unary plus makes the lambda a plain function pointer, as GObject signals need, so the
    // string is passed as the data argument instead of being captured. Returning FALSE lets WebKit
    // go on with its own handling, which shows the error page.
    g_signal_connect(scene.card->webView()->webView(), "load-failed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent, char*, GError* error, gpointer data) -> gboolean {
                         *static_cast<std::string*>(data) = error ? error->message : "";
                         return FALSE;
                     }),
                     &failure);
    // The address is accepted as such, so the call reports no problem. The failure comes later,
    // from the scheme's handler during the load.
    EXPECT_EQ(scene.card->webView()->loadAddress("vt-github://acme/site/main/index.html"),
              FrameWebView::LoadResult::address);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !failure.empty(); }, 30s));
    EXPECT_EQ(failure, FrameWebView::gitHubUnavailableText);
    // The view then shows its error page for it.
    test::runMainLoopFor(300ms);
    // The error page is a load of its own. It has to be over before the next address is requested,
    // so that the two do not mix.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !scene.card->webView()->isLoading(); }, 10s));

    // A handler of the view's own answers instead.
    int answered = 0;
    scene.card->webView()->gitHubHandler = [&answered](WebKitURISchemeRequest* request) {
        ++answered;
        static const char page[] = "<p id=ok>repository page</p>";
        // The array is static because the stream reads the bytes in place and does not copy them.
        // One is subtracted from the size to leave out the closing zero byte.
        GInputStream* stream = g_memory_input_stream_new_from_data(page, sizeof page - 1, nullptr);
        webkit_uri_scheme_request_finish(request, stream, sizeof page - 1, "text/html");
        // The request holds its own reference to the stream, so the one from creating it is given
        // up here.
        g_object_unref(stream);
    };
    scene.card->webView()->loadAddress("vt-github://acme/site/main/other.html");
    EXPECT_TRUE(test::runMainLoopUntil([&] { return answered > 0; }, 10s));
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return scene.eval("String(document.getElementById('ok') && document.getElementById('ok').textContent)") ==
                     "repository page"; },
        10s))
        << scene.eval("location.href + ' ' + document.documentElement.outerHTML.slice(0, 300)");
}

TEST(FrameCardView, DestroyingACardWhileItsPageLoadsLeavesNothingBehind) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    auto scene = std::make_unique<CardScene>(0.5);
    // The load is started without waiting, so that the card goes away while its page is still on
    // its way.
    scene->card->loadAddress(server.url("/page.html"));
    // Taken before the card is destroyed and used for the comparison below, never afterwards,
    // since the host disappears together with its card.
    CardChromeHostView* host = &scene->card->chromeHost();
    EXPECT_EQ(host->get_parent(), scene->card->get_parent()) << "the chrome host stands beside its card";
    gtk_widget_unparent(GTK_WIDGET(scene->card->gobj()));  // the layer drops the card: it is destroyed
    EXPECT_EQ(scene->canvas->get_first_child(), nullptr) << "its chrome host left with it";
    // Keeps the scene's destructor from calling into the destroyed card. The loop then runs for a
    // while, so that late callbacks of the broken-off load would come up while the scene still
    // exists.
    scene->card = nullptr;
    test::runMainLoopFor(300ms);
    scene.reset();
}

TEST(FrameCardView, PanningMovesTheCardAndItsChromeWithoutLayingEitherOut) {
    VANTORA_REQUIRE_DISPLAY();
    CardScene scene(0.5, {60, 140});
    FrameCardView& card = *scene.card;
    card.setChrome(scene.bridge.states.render("card-1", true, false));  // the chrome shows
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card.chromeHost().get_opacity() > 0.99; }));
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas));
    const int layouts = card.relayoutCount();
    const Rect before = card.visualRect();
    card.updateVisualRect(before, {1200, 800}, {});
    EXPECT_EQ(card.relayoutCount(), layouts) << "the same rectangle does nothing";
    Rect moved = before;
    moved.x += 33;
    moved.y -= 21;
    card.updateVisualRect(moved, {1200, 800}, {});
    // The new place shows only after the canvas has laid out its children again. The points
    // computed below would otherwise be the old ones.
    ASSERT_TRUE(test::waitForRepaint(*scene.canvas)) << "the layer placed the card";
    EXPECT_EQ(card.relayoutCount(), layouts) << "a new origin only moves the card";
    EXPECT_EQ(card.chromeHost().layerRect(), FrameCardLogic::chromeHostRect(moved)) << "the chrome host follows";
    graphene_point_t origin = GRAPHENE_POINT_INIT(0, 0), inCanvas;
    // Measures the real position on the canvas as well, not just the rectangle the host reports.
    // The host must start 96 points above and to the left of the card.
    ASSERT_TRUE(gtk_widget_compute_point(card.chromeHost().gobj(), scene.canvas->gobj(), &origin, &inCanvas));
    EXPECT_NEAR(inCanvas.x, moved.x - 96, 0.01);
    EXPECT_NEAR(inCanvas.y, moved.y - 96, 0.01);

    // A state that changes the toolbar makes the next update lay out fully, even unmoved.
    FrameCardState image = card.chrome();
    image.kind = FrameKind::image;
    card.setChrome(image);
    // The rectangle and the logical size are the same as before, so the extra layout comes from
    // the changed toolbar alone.
    card.updateVisualRect(moved, {1200, 800}, {});
    EXPECT_EQ(card.relayoutCount(), layouts + 1);
    // A new logical size lays the page out again at that size.
    card.updateVisualRect(moved, {390, 844}, {});
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return gtk_widget_get_width(card.webView()->widget()) == 390 && gtk_widget_get_height(card.webView()->widget()) == 844;
    }));
    EXPECT_EQ(gtk_widget_get_width(card.webView()->widget()), 390);
    EXPECT_EQ(gtk_widget_get_height(card.webView()->widget()), 844);
}

TEST(FrameCardView, SelectionAndDropTargetChangeTheLookAndShowTheChromeOnlyOnAnOpaqueCard) {
    VANTORA_REQUIRE_DISPLAY();
    CardScene scene(0.5);
    FrameCardView& card = *scene.card;
    EXPECT_FALSE(card.chromeShown());
    EXPECT_FALSE(card.chromeHost().get_visible());
    card.setChrome(scene.bridge.states.render("card-1", true, true));
    EXPECT_EQ(card.appearance(), (FrameCardLogic::CardAppearance{VTDesign::accent, 2, 0.55, 18}));
    EXPECT_TRUE(card.chromeShown());
    card.setChrome(scene.bridge.states.render("card-1", true, false));
    EXPECT_EQ(card.appearance(), (FrameCardLogic::CardAppearance{VTDesign::accent, 2, 0.5, 16}));

    {
        // Inside this block time passes only by advance, so the delay is tested to the
        // millisecond: shown at 300, hidden at 320.
        VirtualClock clock;
        ScopedClock scoped(clock);
        card.setChrome(scene.bridge.states.render("card-1", false, false));
        EXPECT_TRUE(card.chromeShown()) << "the hide waits 0.32 s";
        clock.advance(300ms);
        EXPECT_TRUE(card.chromeShown());
        clock.advance(20ms);
        EXPECT_FALSE(card.chromeShown());
    }
    // Shown and visible are two things: chromeShown turns false as soon as the delay is over,
    // while the widget stays visible until it has faded out.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !card.chromeHost().get_visible(); }, 10s)) << "faded out, then hidden";

    card.set_opacity(0.5);
    card.setChrome(scene.bridge.states.render("card-1", true, false));
    EXPECT_FALSE(card.chromeShown()) << "a card at alpha 0.5 never shows its chrome";
    card.set_opacity(1);
    // No new state is applied here. The card is still selected, so the raised opacity alone has to
    // bring the chrome back.
    EXPECT_TRUE(card.chromeShown()) << "the opacity change re-evaluates";
    card.set_visible(false);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !card.chromeShown(); }, 10s)) << "a hidden card hides its chrome";
}

TEST(FrameCardView, HoverShowsTheChromeAndAHeldButtonKeepsIt) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    XInput input;
    ASSERT_TRUE(input.ok());
    CardScene scene(0.5, {60, 140});
    FrameCardView& card = *scene.card;
    // Parks the pointer on an empty spot of the canvas first. Wherever it stood before, it could
    // otherwise lie over the card and show the chrome at once.
    input.moveTo(*scene.canvas, 5, 5);
    EXPECT_FALSE(card.chromeShown());
    input.moveTo(card, 100, 17);
    EXPECT_TRUE(waitFor([&] { return card.chromeShown(); })) << "the pointer over the header";
    input.moveTo(card, 100, 100);
    EXPECT_TRUE(card.chromeShown());
    input.moveTo(*scene.canvas, 5, 5);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !card.chromeShown(); }, 10s)) << "leaving hides it";

    // The outer half of a side handle lies outside the card's tracking area: the chrome hides.
    input.moveTo(card, 100, 100);
    ASSERT_TRUE(waitFor([&] { return card.chromeShown(); }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card.chromeHost().get_opacity() > 0.99; }));
    // The margin of the shown chrome host never takes a click (56 points above the card).
    const Point margin = scene.client(card.chromeHost(), FrameCardLogic::chromeMargin + 200, 40);
    EXPECT_EQ(gtk_widget_pick(GTK_WIDGET(scene.window.gobj()), margin.x, scene.window.get_height() - margin.y,
                              GTK_PICK_DEFAULT),
              GTK_WIDGET(scene.canvas->gobj()));
    const FrameCardLogic::CardLayout& l = card.cardLayout();
    // Two points into the handle is x -6 + 2 = -4 on the card, while the tracking area starts at
    // 0.
    input.moveTo(card.chromeHost(), l.leftHandle.x + FrameCardLogic::chromeMargin + 2,
                 std::floor(l.leftHandle.y + FrameCardLogic::chromeMargin + 6));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !card.chromeShown(); }, 10s));

    // Pressed on the canvas and held while leaving the card: it stays until the release.
    input.moveTo(card, 100, 100);
    ASSERT_TRUE(waitFor([&] { return card.chromeShown(); }));
    input.moveTo(*scene.canvas, 5, 5);
    input.press();
    // Longer than twice the 0.32 s delay, so the timer has to be armed again more than once while
    // the button is down.
    test::runMainLoopFor(700ms);
    EXPECT_TRUE(card.chromeShown()) << "the primary button is held";
    input.release();
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !card.chromeShown(); }, 10s));
}

// A card at rest holds only what it shows: the toolbar, the link handles and grips, and the
// title's text field come on first need, whichever asks first, and then behave as ever.
TEST(FrameCardView, ControlsOfHoverSelectionAndRenamingAreMadeOnFirstNeedAndWork) {
    ASSERT_TRUE(PrivateDisplay::ensure()) << "cannot start a private X server";
    VANTORA_REQUIRE_DISPLAY();
    XInput input;
    ASSERT_TRUE(input.ok());
    auto childCount = [](Gtk::Widget& widget) {
        int count = 0;
        for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) ++count;
        return count;
    };
    enum class First { hover, select, handle };
    // Each way of asking first gets a new scene, because controls that have been made stay and
    // would hide what the next way does.
    for (First first : {First::hover, First::select, First::handle}) {
        SCOPED_TRACE(static_cast<int>(first));
        CardScene scene(0.5, {60, 140});
        FrameCardView& card = *scene.card;
        auto& d = scene.delegate;
        CardChromeHostView& host = card.chromeHost();
        input.moveTo(*scene.canvas, 5, 5);
        EXPECT_FALSE(card.hasToolbar());
        EXPECT_FALSE(host.hasControls());
        EXPECT_EQ(childCount(host), 0);
        EXPECT_FALSE(card.hasTitleEditor());
        EXPECT_EQ(childCount(card.header()), 1) << "the title only";
        EXPECT_FALSE(card.container().placeholderShown());

        switch (first) {
        // The three ways are the pointer, a selection and a direct request for a handle. In the
        // last case the returned handle is not needed; the call is made because asking creates the
        // controls.
        case First::hover: input.moveTo(card, 100, 17); break;
        case First::select: card.setChrome(scene.bridge.states.render("card-1", true, false)); break;
        case First::handle: (void)host.handle("left"); break;
        }
        if (first == First::handle) {
            EXPECT_TRUE(host.hasControls());
            EXPECT_FALSE(card.hasToolbar()) << "asking for a handle makes the controls, not the toolbar";
            // Four handles and two grips. The selection that follows adds the toolbar as the
            // seventh child, so from here on all three ways can share the same checks.
            EXPECT_EQ(childCount(host), 6);
            card.setChrome(scene.bridge.states.render("card-1", true, false));
        }
        ASSERT_TRUE(waitFor([&] { return card.chromeShown() && host.get_opacity() > 0.99; }));
        ASSERT_TRUE(card.hasToolbar());
        ASSERT_TRUE(host.hasControls());
        EXPECT_EQ(childCount(host), 7) << "four handles, two grips, the toolbar";
        // GTK draws and picks later children above earlier ones, so the last child lies over the
        // handles. That must hold even where the handles were made long before the toolbar.
        EXPECT_EQ(host.get_last_child(), &card.toolbar()) << "the toolbar stays topmost";

        // The handles and grips, made now, are placed and take the pointer (selected, so the
        // chrome stays while the pointer is over them): each is the card's grip under the pointer.
        card.setChrome(scene.bridge.states.render("card-1", true, false));
        ASSERT_TRUE(test::waitForRepaint(*scene.canvas));
        const FrameCardLogic::CardLayout& l = card.cardLayout();
        const double m = FrameCardLogic::chromeMargin;
        const Rect handle = l.rightHandle;
        Gtk::Widget* picked =
            pickedAt(scene, host, std::floor(handle.x + handle.width / 2 + m), std::floor(handle.y + handle.height / 2 + m));
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(FrameCardView::gripOf(*picked), (CardGrip{"card-1", CardGrip::Kind::link, {}, "right"}));
        const Rect grip = l.cornerGrip;
        picked = pickedAt(scene, host, std::floor(grip.x + grip.width / 2 + m), std::floor(grip.y + grip.height / 2 + m));
        ASSERT_NE(picked, nullptr);
        EXPECT_EQ(FrameCardView::gripOf(*picked), (CardGrip{"card-1", CardGrip::Kind::resize, "corner", {}}));

        // Renaming makes the text field after the title, in the title's place; once done it hides
        // again and Tab from the card never reaches it.
        FrameCardState image = scene.bridge.states.render("card-1", true, false);
        image.kind = FrameKind::image;
        card.setChrome(image);
        input.moveTo(card, 60, 17);
        input.press();
        input.release();
        input.press();
        input.release();
        // Waits for the keyboard focus too. Return goes to the focused widget and would not commit
        // the title if the field did not have it yet.
        ASSERT_TRUE(waitFor([&] { return card.isEditingTitle() && card.titleEditor().has_focus(); }));
        ASSERT_TRUE(card.hasTitleEditor());
        EXPECT_EQ(card.header().get_last_child(), &card.titleEditor());
        EXPECT_EQ(card.titleEditor().get_text(), card.titleLabel().get_text());
        EXPECT_NEAR(card.titleEditor().get_width(), l.title.width, 1.0) << "placed in the title's rectangle";
        d.intents.clear();
        card.titleEditor().set_text("Renamed");
        input.key(XK_Return);
        EXPECT_TRUE(waitFor([&] { return !d.intents.empty() && d.intents.back() == FrameCardIntent::titleCommit("Renamed"); }));
        EXPECT_FALSE(card.isEditingTitle());
        EXPECT_FALSE(card.titleEditor().get_visible());
        EXPECT_TRUE(card.titleLabel().get_visible());
        // Tab starts from the card itself, the place from which the field could be reached most
        // directly. It must stay out of reach although it exists by now.
        card.grab_focus();
        (void)scene.window.child_focus(Gtk::DirectionType::TAB_FORWARD);
        EXPECT_FALSE(card.titleEditor().has_focus());
        EXPECT_FALSE(card.isEditingTitle());
        input.moveTo(*scene.canvas, 5, 5);
    }
}

TEST(FrameCardView, APlaceholderCoversThePageWhileItsWebProcessIsGone) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    CardScene scene(0.5);
    scene.load(server.url("/page.html"));
    // A point of the page's blue header band.
    const Rect r = scene.card->visualRect();
    auto band = [&](const std::filesystem::path& png) {
        // Aims at page point (900, about 57). The page starts at (1, 34) on the card and is scaled
        // by roughly 0.5 across and a little less down, which makes card point (451, 61).
        return test::pixelAt(png, static_cast<int>(r.x + 1 + 900 * 0.5), static_cast<int>(r.y + 34 + 30 * 0.9));
    };
    const auto painted = test::renderOutputDir() / "frame-card-page-painted.png";
    // The page has to be seen in blue first. Without that, a light pixel later could just as well
    // be a page that had not been painted yet.
    ASSERT_TRUE(test::renderUntil(*scene.canvas, painted, [&](const std::filesystem::path& png) {
        return band(png).b > 150 && band(png).r < 90;
    })) << "the page paints: " << painted;
    FrameContainer& area = scene.card->container();
    // The placeholder is set directly and the web process keeps running. The test is about what
    // covers the page, not about noticing that the process has ended.
    area.setPlaceholder(std::string(FrameManager::pageStoppedText));
    const auto file = test::renderOutputDir() / "frame-card-page-stopped.png";
    // The page's blue header band is covered by the placeholder's light background.
    EXPECT_TRUE(test::renderUntil(*scene.canvas, file, [&](const std::filesystem::path& png) {
        return band(png).r > 200 && band(png).b > 200;
    })) << file;
    const test::Pixel covered = band(file);
    EXPECT_GT(covered.r, 200) << file;
    EXPECT_GT(covered.b, 200) << file;
    // Clearing the text takes the placeholder away again.
    area.setPlaceholder({});
    EXPECT_FALSE(area.placeholderShown());
}

TEST(FrameCardView, RendersAtThreeScales) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    for (double scale : {0.1, 0.4, 1.0}) {
        // At scale 1 the card is 1202 × 835 and reaches to about (1242, 955) with this pan, so
        // that round needs a larger window.
        CardScene scene(scale, {40, 120}, scale == 1.0 ? 1400 : 900, scale == 1.0 ? 1100 : 700);
        scene.load(server.url("/page.html"));
        scene.card->setChrome(scene.bridge.states.render("card-1", true, false));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.card->chromeHost().get_opacity() > 0.99; }))
            << "the chrome fades in";
        // std::to_string writes six decimals, so 0.1 becomes "0.100000"; the first three
        // characters give a short name for each of these scales.
        const auto file = test::renderOutputDir() / ("frame-card-scale-" + std::to_string(scale).substr(0, 3) + ".png");
        // The header band is bg3 just right of the card's left edge; from 0.4 up the page's blue
        // header band shows, scaled into the page area. The page paints in its own process, in its
        // own time: render after each repaint until it shows.
        const Rect r = scene.card->visualRect();
        auto header = [&](const std::filesystem::path& png) {
            // Four points in from the left and 20 down is inside the 34-point header but left of
            // the title, which starts at 10, so no letter can colour the pixel.
            return test::pixelAt(png, static_cast<int>(r.x + 4), static_cast<int>(r.y + 20));
        };
        auto page = [&](const std::filesystem::path& png) {
            return test::pixelAt(png, static_cast<int>(r.x + 1 + 900 * scale), static_cast<int>(r.y + 34 + 60 * scale * 0.9));
        };
        EXPECT_TRUE(test::renderUntil(*scene.canvas, file, [&](const std::filesystem::path& png) {
            // At scale 0.1 the header alone is checked. From 0.4 on, the page's blue band has to
            // be there too, otherwise the rendering is repeated.
            return std::abs(header(png).r - 31) <= 3 && (scale < 0.4 || (page(png).b > 150 && page(png).r < 90));
        })) << file;
        EXPECT_NEAR(header(file).r, 31, 3) << file;
        if (scale >= 0.4) {
            EXPECT_GT(page(file).b, 150) << file;
            EXPECT_LT(page(file).r, 90) << file;
        }
    }
}

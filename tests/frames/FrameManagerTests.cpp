// The frame manager behind a real canvas under Xvfb: a fixture project (three pages from a
// loopback server, a picture and an address the frame rules refuse) opens into cards with live
// pages at their logical sizes; the pages keep their layout while the canvas pans and zooms;
// navigation and scrolling come back through the page bridge; cards stack in store order, hide
// and show together, let clicks through in comment mode and release every web view when they go.

#include "canvas/CanvasHost.hpp"
#include "canvas/comments/CommentEditing.hpp"
#include "canvas/comments/CommentPressInteraction.hpp"
#include "canvas/frames/FrameCardsPart.hpp"
#include "canvas/frames/FrameCommands.hpp"
#include "frames/FrameCardIntent.hpp"
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "model/ProjectStorage.hpp"
#include "model/VantoraDocument.hpp"
#include "platform/Defaults.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"
#include "platform/ui/ScaledChildHost.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

using namespace vantora;

namespace {

using namespace std::chrono_literals;

std::filesystem::path frameFixtures() { return test::fixturesDir() / "frames"; }

// Serves tests/fixtures/frames by file name; 404 for anything else.
class FixtureServer : public test::FixtureServer {
public:
    FixtureServer() : test::FixtureServer(folder(frameFixtures())) {}
};

// Evaluates a script in a page's default world; the result as a string ("error: …" on failure).
std::string eval(WebKitWebView* view, const std::string& script) { return test::evaluateScript(view, script); }

// The fixture project opened from a package in a temporary folder, its canvas in a window.
class FrameManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        VANTORA_REQUIRE_DISPLAY();
        preferences = Defaults::inMemory();

        std::string text = test::readFile(frameFixtures() / "project.json");
        for (std::size_t at; (at = text.find("{{SERVER}}")) != std::string::npos;) text.replace(at, 10, server.url(""));
        const std::filesystem::path package = tmp.path() / "Frames fixture.vantora";
        std::filesystem::create_directories(package / "images");
        test::writeFile(package / "document.json", text);
        document = std::make_shared<VantoraDocument>();
        ASSERT_FALSE(document->readFromURL(package, VantoraDocument::typeIdentifier)) << "the fixture project opens";

        canvas = std::make_unique<CanvasHost>(document, *preferences);
        window = std::make_unique<Gtk::Window>();
        window->set_default_size(1200, 720);
        window->set_child(*canvas);
        window->present();
        // A project of more cards than a batch makes the rest over the next frames.
        ASSERT_TRUE(test::runMainLoopUntil([&] { return window->get_mapped() && canvas->get_width() > 0 && canvas->frameCards().cardsWaiting() == 0; }));
    }
    void TearDown() override {
        if (window) window->unset_child();
        canvas.reset();
        window.reset();
        document.reset();
        test::drainMainLoop();
    }

    WorkspaceStore& store() { return document->workspace(); }
    NativeBridge& bridge() { return canvas->bridge(); }
    FrameManager& manager() { return bridge().frameManager(); }
    FrameCardView& card(const std::string& id) {
        FrameCardView* found = manager().card(id);
        EXPECT_NE(found, nullptr) << id;
        return *found;
    }
    WebKitWebView* page(const std::string& id) { return manager().webView(id); }
    std::string js(const std::string& id, const std::string& script) { return eval(page(id), script); }

    // Waits until every page finished loading (each web page at its stored address).
    void waitForPages() {
        for (const char* id : {"alpha", "beta", "gamma"}) {
            const std::string expected = store().frame(id)->url;
            ASSERT_TRUE(test::runMainLoopUntil(
                [&] {
                    const char* uri = webkit_web_view_get_uri(page(id));
                    return uri && expected == uri && !webkit_web_view_is_loading(page(id)) &&
                           js(id, "String(window.__loadId !== undefined)") == "true";
                },
                30s))
                << id << ": address " << (webkit_web_view_get_uri(page(id)) ? webkit_web_view_get_uri(page(id)) : "none")
                << ", loading " << webkit_web_view_is_loading(page(id)) << ", web process ended "
                << manager().frameWebView(id)->processTerminated();
        }
        for (const char* id : {"picture", "legacy"}) {
            ASSERT_TRUE(test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(page(id)); }, 30s)) << id;
        }
    }

    // The ids of the cards in the frame layer, bottom to top.
    std::vector<std::string> stacking() {
        std::vector<std::string> ids;
        for (Gtk::Widget* child : canvas->frameLayer().subviews()) {
            if (auto* view = dynamic_cast<FrameCardView*>(child)) ids.push_back(view->id());
        }
        return ids;
    }

    // Time for the zoom's rest in the tests that drive it (first: it outlives the cards whose
    // timers it holds).
    VirtualClock clock;
    std::optional<ScopedClock> virtualTime;
    void useVirtualClock() { virtualTime.emplace(clock); }

    test::AppEnvironment env;
    const test::TemporaryFolder& tmp = env.projects();
    std::vector<std::string>& logged = env.captureLog();
    FixtureServer server;
    std::unique_ptr<Defaults> preferences;
    std::shared_ptr<VantoraDocument> document;
    std::unique_ptr<CanvasHost> canvas;
    std::unique_ptr<Gtk::Window> window;
};

} // namespace

TEST_F(FrameManagerTest, TheFixtureProjectOpensWithLivePagesAtTheirLogicalSizes) {
    ASSERT_EQ(manager().cardCount(), 5u);
    waitForPages();
    const std::map<std::string, std::string> sizes{{"alpha", "1280x800"}, {"beta", "390x844"}, {"gamma", "800x600"}};
    for (const auto& [id, size] : sizes) {
        EXPECT_EQ(js(id, "window.innerWidth + 'x' + window.innerHeight"), size) << id;
        const FrameModel frame = *store().frame(id);
        GtkWidget* widget = manager().frameWebView(id)->widget();
        EXPECT_EQ(gtk_widget_get_width(widget), static_cast<int>(frame.w)) << id << ": allocated at its logical size";
        EXPECT_EQ(gtk_widget_get_height(widget), static_cast<int>(frame.h)) << id;
        EXPECT_EQ(card(id).logicalSize(), (Size{frame.w, frame.h})) << id;
        // At scale 0.4 the page area is (0.4 · (w + 2) − 2) × (0.4 · (h + 35) − 35).
        EXPECT_DOUBLE_EQ(card(id).container().pageHost().scaleX(), (0.4 * (frame.w + 2) - 2) / frame.w) << id;
        EXPECT_DOUBLE_EQ(card(id).container().pageHost().scaleY(), (0.4 * (frame.h + 35) - 35) / frame.h) << id;
    }
    EXPECT_EQ(js("alpha", "document.querySelector('header').textContent"), "Alpha dashboard");

    // The picture: the image page around the record's data address, the image decoded.
    const std::string dataURL = *store().frame("picture")->extras.at("imgUrl").asString();
    EXPECT_EQ(card("picture").loadedHTML(), FrameURLPolicy::imageHTML(dataURL));
    EXPECT_EQ(card("picture").loadCount(), 1) << "its \"image://\" address itself loads nothing";
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return js("picture", "document.images.length ? document.images[0].naturalWidth + 'x' + "
                             "document.images[0].naturalHeight : ''") == "160x120";
    }));

    // The refused address: one error line, and exactly this page with the address escaped.
    const std::string expected =
        "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>\n"
        "html,body{margin:0;height:100%;background:#161616;color:#888;font:14px -apple-system,sans-serif}\n"
        "body{display:flex;align-items:center;justify-content:center;text-align:center;padding:24px;box-sizing:border-box}\n"
        "b{display:block;color:#e2e2e2;margin-bottom:6px}code{word-break:break-all}\n"
        "</style></head><body><div><b>Unsupported source</b><code>"
        "ftp://files.example/&lt;readme&gt;&amp;&quot;notes&quot;.txt</code></div></body></html>";
    EXPECT_EQ(card("legacy").loadedHTML(), expected);
    EXPECT_EQ(js("legacy", "document.body.innerText"), "Unsupported source\nftp://files.example/<readme>&\"notes\".txt");
    EXPECT_EQ(std::count(logged.begin(), logged.end(), "frame legacy: unsupported source scheme"), 1);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager().frameWebView("legacy")->acceptedCount() >= 2; }))
        << "the page bridge runs in the generated page too";
    EXPECT_EQ(card("legacy").titleLabel().get_text().raw(), store().frame("legacy")->url)
        << "the refused address stays the title, not the generated page's about:blank";
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) { return line.find("unsupported source") != std::string::npos; }),
              1)
        << "the image address is not refused: it loads nothing";

    // Every card fades in to full opacity and shows its title.
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return std::all_of(manager().cards().begin(), manager().cards().end(),
                           [](const auto& entry) { return entry.second->get_opacity() == 1.0; });
    }));
    EXPECT_EQ(card("picture").titleLabel().get_text().raw(), "Picture");
    EXPECT_EQ(card("gamma").titleLabel().get_text().raw(), server.url("/gamma.html"));
}

// The card's loader follows the frame's kind, not its address: a picture record with a live
// address shows only its picture; a page record with a picture's address (a hand-edited file)
// loads nothing at all: no request, no "Unsupported source" page, no error line.
TEST_F(FrameManagerTest, ACardLoadsWhatItsFramesKindSaysWhateverItsAddress) {
    const std::string dataURL = *store().frame("picture")->extras.at("imgUrl").asString();
    FrameModel picture{.id = "odd-picture", .url = server.url("/alpha.html"), .label = "Picture", .x = 2600, .w = 160,
                       .h = 120, .isImage = true};
    picture.extras["imgUrl"] = JSONValue(dataURL);
    const FrameModel page{.id = "odd-page", .url = "image://Page", .label = "Page", .x = 3000, .w = 400, .h = 300};
    store().createFrame(picture);
    store().createFrame(page);
    const auto errorsBefore = std::count_if(logged.begin(), logged.end(), [](const std::string& line) {
        return line.find("unsupported source") != std::string::npos;
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return manager().card("odd-picture") && manager().card("odd-page") &&
               card("odd-picture").loadedHTML() == FrameURLPolicy::imageHTML(dataURL);
    }, 30s));
    EXPECT_EQ(card("odd-picture").loadCount(), 1) << "the picture's page only: its address is never requested";
    // The page's web view exists and shows nothing: it was never given anything to load.
    ASSERT_NE(manager().frameWebView("odd-page"), nullptr);
    EXPECT_EQ(card("odd-page").loadCount(), 0);
    EXPECT_EQ(card("odd-page").loadedHTML(), "");
    EXPECT_EQ(card("odd-page").loadedURL(), "");
    WebKitWebView* view = manager().frameWebView("odd-page")->webView();
    EXPECT_FALSE(webkit_web_view_is_loading(view));
    const char* shown = webkit_web_view_get_uri(view);
    EXPECT_TRUE(!shown || std::string(shown).empty() || std::string(shown) == "about:blank") << shown;
    EXPECT_EQ(std::count_if(logged.begin(), logged.end(),
                            [](const std::string& line) { return line.find("unsupported source") != std::string::npos; }),
              errorsBefore)
        << "a picture's address is not refused as an unsupported source";
}

TEST_F(FrameManagerTest, PanAndZoomOnlyMoveAndScaleTheCardsNeverReloadOrRelayoutThePages) {
    waitForPages();
    // Each page notes every viewport size other than its own that it could see: in a resize
    // event, as a change of a media query for its own size, or in any animation frame.
    for (const char* id : {"alpha", "beta", "gamma"}) {
        ASSERT_EQ(js(id, R"((function () {
            window.__seen = [];
            const own = innerWidth + 'x' + innerHeight;
            const note = (what) => { const now = innerWidth + 'x' + innerHeight; if (now !== own) __seen.push(what + ' ' + now); };
            addEventListener('resize', () => note('resize'));
            matchMedia('(width: ' + innerWidth + 'px) and (height: ' + innerHeight + 'px)')
                .addEventListener('change', (e) => __seen.push('media ' + e.matches + ' ' + innerWidth + 'x' + innerHeight));
            const frame = () => { window.__frames = (window.__frames || 0) + 1; note('frame'); requestAnimationFrame(frame); };
            requestAnimationFrame(frame);
            return 'watching';
        })())"),
                  "watching");
    }
    std::map<std::string, std::string> loads;
    std::map<std::string, int> layouts;
    ViewportModel viewport = store().viewport();
    // The first placement after a card's first state lays it out once in full (its controls
    // are measured then); every later move is a pure move.
    viewport.panX += 5;
    store().setViewport(viewport);
    for (const char* id : {"alpha", "beta", "gamma"}) {
        loads[id] = js(id, "window.__loadId");
        layouts[id] = card(id).relayoutCount();
    }
    for (int step = 0; step < 12; ++step) {
        viewport.panX += 17;
        viewport.panY -= 9;
        store().setViewport(viewport);
        test::runMainLoopFor(16ms);
    }
    for (const char* id : {"alpha", "beta", "gamma"}) {
        EXPECT_EQ(card(id).relayoutCount(), layouts[id]) << id << ": panning only moves the card";
    }
    auto sizeOf = [&](const std::string& id) {
        const FrameModel frame = *store().frame(id);
        return std::to_string(static_cast<int>(frame.w)) + "x" + std::to_string(static_cast<int>(frame.h));
    };
    auto pageState = [&](const std::string& id) {
        return js(id, "window.innerWidth + 'x' + window.innerHeight + ' resizes ' + window.__resizes + ' seen [' + "
                      "window.__seen.join(', ') + '] load ' + window.__loadId");
    };
    auto expectedState = [&](const std::string& id, int resizes) {
        return sizeOf(id) + " resizes " + std::to_string(resizes) + " seen [] load " + loads[id];
    };
    auto pageWidget = [&](const std::string& id) { return manager().frameWebView(id)->widget(); };
    // After a change of resolution from `from` to `to`: waits for the page to settle and says what
    // is wrong with it, if anything. WebKit sends a page its zoom and its new size as two
    // messages, and a busy web process now and then runs a frame between them: the page then sees
    // its old size at its new zoom for that frame, with at most one resize event more
    // (docs/design/cards.md). That one viewport is let through, and only at such a change;
    // `resizes` and `seen` carry the page's count of resize events and of viewports seen from one
    // change to the next.
    auto settlesAfterFactorChange = [&](const std::string& id, double from, double to, int& resizes,
                                        std::size_t& seen) -> std::string {
        const FrameModel frame = *store().frame(id);
        const std::string own = sizeOf(id);
        const std::string between = std::to_string(static_cast<int>(frame.w * from / to)) + "x" +
                                    std::to_string(static_cast<int>(frame.h * from / to));
        auto number = [&](const char* name) { return std::atoi(js(id, std::string("String(") + name + ")").c_str()); };
        // Laid out at its own size at the new resolution, with a resize event…
        const std::string settled = own + " load " + loads[id] + " true";
        if (!test::runMainLoopUntil(
                [&] {
                    return js(id, "innerWidth + 'x' + innerHeight + ' load ' + __loadId + ' ' + (__resizes > " +
                                      std::to_string(resizes) + ")") == settled;
                },
                60s)) {
            return js(id, "innerWidth + 'x' + innerHeight + ' load ' + __loadId + ' resizes ' + __resizes");
        }
        // …and two frames on, by when any resize event of the change has come.
        const int frames = number("__frames");
        if (!test::runMainLoopUntil([&] { return number("__frames") >= frames + 2; }, 60s)) return "no frames";
        std::vector<std::string> news;
        const std::string joined = js(id, "__seen.slice(" + std::to_string(seen) + ").join('\\n')");
        for (std::size_t at = 0; at < joined.size();) {
            const std::size_t end = std::min(joined.find('\n', at), joined.size());
            news.push_back(joined.substr(at, end - at));
            at = end + 1;
        }
        seen += news.size();
        for (const std::string& entry : news) {
            const bool transient = entry.size() > between.size() && entry.ends_with(" " + between);
            if (!transient && entry != "media true " + own) return "saw " + entry + " (only " + between + " may be seen)";
        }
        const bool webKitRaced = !news.empty();
        if (webKitRaced) std::cout << id << ": saw " << between << " for a frame between its zoom and its size\n";
        const int count = number("__resizes");
        if (count != resizes + 1 && !(webKitRaced && count == resizes + 2)) {
            return std::to_string(count - resizes) + " resize events";
        }
        resizes = count;
        return "";
    };
    {
        // The zoom's rest is when the test says: steps come faster than the rest on any machine.
        useVirtualClock();
        for (double scale : {0.05, 0.1, 0.25, 1.0, 2.5, 5.0, 0.4}) {
            viewport.scale = scale;
            store().setViewport(viewport);
            test::runMainLoopFor(40ms);
            const FrameModel alpha = *store().frame("alpha");
            EXPECT_DOUBLE_EQ(card("alpha").visualRect().width, scale * (alpha.w + 2));
            EXPECT_DOUBLE_EQ(card("alpha").container().pageHost().scaleX(),
                             std::max(0.0, scale * (alpha.w + 2) - 2) / alpha.w);
            EXPECT_EQ(gtk_widget_get_width(pageWidget("alpha")), static_cast<int>(alpha.w))
                << "scale " << scale << ": a zoom step never changes the page's allocation";
            EXPECT_DOUBLE_EQ(manager().frameWebView("alpha")->renderFactor(), 1.0) << "scale " << scale;
        }
        clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
        test::runMainLoopFor(100ms);
        for (const char* id : {"alpha", "beta", "gamma"}) {
            EXPECT_EQ(pageState(id), expectedState(id, 0)) << id << ": no reload, no new layout size";
        }

        // Coming to rest above 100 % the pages are drawn at a higher resolution: allocated at
        // their factor times their size with WebKit's zoom at the factor (3 for the smaller
        // pages, 2 for the desktop one, whose 3 would pass the area cap), and their CSS viewport
        // unchanged. One resize event per change of resolution, and no intermediate size but the
        // one WebKit's message order may show (above).
        const std::map<std::string, double> factors{{"alpha", 2}, {"beta", 3}, {"gamma", 3}};
        std::map<std::string, int> resizes;
        std::map<std::string, std::size_t> seen;
        // (Each card in turn: at 250 % one card fills the window and the others are off screen.)
        const ViewportModel overview = viewport;
        for (const char* id : {"alpha", "beta", "gamma"}) {
            const FrameModel frame = *store().frame(id);
            // (A neighbour may have come to rest on screen with the card before.)
            const double before = card(id).container().pageHost().renderFactor();
            viewport.scale = 2.5;
            viewport.panX = 20 - 2.5 * frame.x;
            viewport.panY = 20 - 2.5 * frame.y;
            store().setViewport(viewport);
            test::runMainLoopFor(40ms);
            EXPECT_EQ(gtk_widget_get_width(pageWidget(id)), static_cast<int>(before * frame.w))
                << id << ": not before the rest";
            clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
            const double factor = factors.at(id);
            ASSERT_TRUE(test::runMainLoopUntil([&] {
                return gtk_widget_get_width(pageWidget(id)) == static_cast<int>(factor * frame.w) &&
                       gtk_widget_get_height(pageWidget(id)) == static_cast<int>(factor * frame.h);
            })) << id;
            EXPECT_DOUBLE_EQ(manager().frameWebView(id)->renderFactor(), factor) << id;
            EXPECT_DOUBLE_EQ(card(id).container().pageHost().renderFactor(), factor) << id;
            EXPECT_EQ(settlesAfterFactorChange(id, 1, factor, resizes[id], seen[id]), "") << id;
        }
        viewport = overview;

        // Back below 100 % the pages are drawn 1:1 again, with one more resize event.
        viewport.scale = 0.4;
        store().setViewport(viewport);
        test::runMainLoopFor(40ms);
        clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
        for (const char* id : {"alpha", "beta", "gamma"}) {
            const FrameModel frame = *store().frame(id);
            ASSERT_TRUE(test::runMainLoopUntil(
                [&] { return gtk_widget_get_width(pageWidget(id)) == static_cast<int>(frame.w); }))
                << id;
            EXPECT_DOUBLE_EQ(manager().frameWebView(id)->renderFactor(), 1.0) << id;
            EXPECT_EQ(settlesAfterFactorChange(id, factors.at(id), 1, resizes[id], seen[id]), "") << id;
        }
    }
    EXPECT_EQ(manager().cardCount(), 5u);
}

namespace {

// How many pixels of a rendered picture within `rect` are neither near `one` nor near `other`
// (the blend between two flat colours that a soft edge leaves).
int blendedPixels(const std::filesystem::path& file, const Rect& rect, test::Pixel one, test::Pixel other) {
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), nullptr);
    if (!texture) return -1;
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    std::vector<unsigned char> data(static_cast<std::size_t>(width) * height * 4);
    gdk_texture_download(texture, data.data(), static_cast<gsize>(width) * 4);
    g_object_unref(texture);
    auto near = [](const unsigned char* p, test::Pixel c) {
        return std::abs(p[2] - c.r) + std::abs(p[1] - c.g) + std::abs(p[0] - c.b) < 60;
    };
    int count = 0;
    for (int y = std::max(0, static_cast<int>(rect.y)); y < std::min(height, static_cast<int>(rect.y + rect.height)); ++y) {
        for (int x = std::max(0, static_cast<int>(rect.x)); x < std::min(width, static_cast<int>(rect.x + rect.width)); ++x) {
            const unsigned char* p = data.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            if (!near(p, one) && !near(p, other)) ++count;
        }
    }
    return count;
}

} // namespace

TEST_F(FrameManagerTest, AboveFullSizeAPageComesToRestSharpWithItsLayoutUnchanged) {
    waitForPages();
    useVirtualClock();
    // Each page's header (white letters on its colour) and the header's lower edge against the
    // page's background, in CSS pixels.
    struct Case {
        std::string id;
        double scale;
        double factor;
        test::Pixel header, background;
        Rect letters, edge;
    };
    const test::Pixel white{255, 255, 255, 255};
    const Case cases[] = {
        {"alpha", 2.0, 2, {47, 111, 223, 255}, {238, 243, 251, 255}, {30, 20, 330, 70}, {700, 100, 200, 20}},
        {"gamma", 2.5, 3, {232, 119, 46, 255}, {255, 244, 232, 255}, {30, 20, 300, 70}, {500, 100, 200, 20}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        ASSERT_TRUE(test::runMainLoopUntil([&] { return card(c.id).get_opacity() == 1.0; }));
        const std::string loadId = js(c.id, "window.__loadId");
        FrameWebView* view = manager().frameWebView(c.id);
        ScaledChildHost& host = card(c.id).container().pageHost();
        const FrameModel frame = *store().frame(c.id);
        ViewportModel viewport = store().viewport();
        viewport.scale = c.scale;
        viewport.panX = 20 - c.scale * frame.x;
        viewport.panY = 20 - c.scale * frame.y;

        auto pageRect = [&](const Rect& r) {
            const Rect area = card(c.id).cardLayout().pageArea;
            return Rect{area.x + r.x * host.scaleX(), area.y + r.y * host.scaleY(), r.width * host.scaleX(),
                        r.height * host.scaleY()};
        };
        auto shown = [&](const std::filesystem::path& png, double x, double y, test::Pixel colour) {
            const Rect r = pageRect({x, y, 1, 1});
            const test::Pixel p = test::pixelAt(png, static_cast<int>(r.x), static_cast<int>(r.y));
            return std::abs(p.r - colour.r) + std::abs(p.g - colour.g) + std::abs(p.b - colour.b) < 60;
        };
        auto headerShown = [&](const std::filesystem::path& png) { return shown(png, frame.w - 100, 40, c.header); };
        struct Softness {
            int letters = 0;  // blended pixels around the header's letters
            int edge = 0;     // blended pixels along a piece of the header's lower edge
        };
        auto softness = [&](const std::filesystem::path& png) {
            return Softness{blendedPixels(png, pageRect(c.letters), c.header, white),
                            blendedPixels(png, pageRect(c.edge), c.header, c.background)};
        };
        const std::string name = "frame-card-" + c.id + "-" + std::to_string(static_cast<int>(c.scale * 100));

        // The picture as it was: the page drawn 1:1 and magnified (no render factor for this card).
        host.setRenderFactorHandler(nullptr);
        store().setViewport(viewport);
        test::runMainLoopFor(40ms);
        clock.advance(std::chrono::milliseconds(ScaledChildHost::restMilliseconds));
        const auto magnified = test::renderOutputDir() / (name + "-magnified.png");
        ASSERT_TRUE(test::renderUntil(card(c.id), magnified, headerShown)) << magnified;
        const Softness before = softness(magnified);

        // With its render factor the page comes to rest at about the pixels it covers.
        host.setRenderFactorHandler([view](double factor) { view->setRenderFactor(factor); });
        ASSERT_TRUE(test::runMainLoopUntil(
            [&] { return gtk_widget_get_width(view->widget()) == static_cast<int>(c.factor * frame.w); }));
        EXPECT_DOUBLE_EQ(view->renderFactor(), c.factor);
        // Until the page has painted at its new size the card keeps showing the page's last
        // picture (never the old, smaller buffer with the card's background around it).
        const auto changing = test::renderOutputDir() / (name + "-changing.png");
        for (int frameCount = 0; frameCount < 4; ++frameCount) {
            ASSERT_TRUE(test::renderWidgetToPng(card(c.id), changing));
            EXPECT_FALSE(shown(changing, frame.w - 80, frame.h - 100, {22, 22, 22, 255}))
                << "frame " << frameCount << ": the card's background shows in the page's lower right";
            if (!test::waitForRepaint(card(c.id), 500ms)) break;
        }
        const auto sharp = test::renderOutputDir() / (name + "-sharp.png");
        ASSERT_TRUE(test::renderUntil(card(c.id), sharp, [&](const std::filesystem::path& png) {
            return headerShown(png) && softness(png).letters * 10 < before.letters * 7;
        })) << sharp << ": blended pixels around the letters " << softness(sharp).letters << " (magnified "
            << before.letters << ")";
        const Softness after = softness(sharp);
        EXPECT_LT(after.letters * 10, before.letters * 7)
            << "letters: " << after.letters << " blended pixels, magnified " << before.letters;
        // (How many rows an edge blends over depends on where it falls between pixels.)
        EXPECT_LE(after.edge, before.edge) << "edge: " << after.edge << ", magnified " << before.edge;
        std::printf("%s at %g: blended pixels around the letters %d, magnified %d; along the edge %d, magnified %d\n",
                    c.id.c_str(), c.scale, after.letters, before.letters, after.edge, before.edge);
        EXPECT_EQ(js(c.id, "window.innerWidth + 'x' + window.innerHeight + ' ratio ' + window.devicePixelRatio + "
                           "' load ' + window.__loadId"),
                  std::to_string(static_cast<int>(frame.w)) + "x" + std::to_string(static_cast<int>(frame.h)) +
                      " ratio 1 load " + loadId);

        // Freezing the page into a picture still captures it at its own size.
        ASSERT_TRUE(canvas->frameCommands().perform(c.id, FrameCardIntent::of(FrameCardIntent::Kind::freezeSnapshot)));
        ASSERT_TRUE(test::runMainLoopUntil([&] { return store().frame(c.id)->isImage; }, 20s));
        const FrameModel frozen = *store().frame(c.id);
        EXPECT_EQ(frozen.extras.at("natW").asNumber(), std::optional<double>(frame.w));
        EXPECT_EQ(frozen.extras.at("natH").asNumber(), std::optional<double>(frame.h));
    }
}

TEST_F(FrameManagerTest, NavigatingInsideAPageRetitlesTheCardUntilTheNextBaseline) {
    waitForPages();
    const std::string stored = server.url("/alpha.html");
    EXPECT_EQ(card("alpha").titleLabel().get_text().raw(), stored);

    js("alpha", "document.getElementById('next').click()");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return card("alpha").titleLabel().get_text().raw() == server.url("/alpha-next.html"); }, 20s))
        << "vt-nav puts the live address into the title: " << card("alpha").titleLabel().get_text();
    EXPECT_EQ(bridge().lastFrameCardState().baseline("alpha")->url, server.url("/alpha-next.html"));
    EXPECT_EQ(store().frame("alpha")->url, stored) << "the stored address is unchanged";

    js("alpha", "history.pushState({}, '', '/alpha/route?tab=2#top')");
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return card("alpha").titleLabel().get_text().raw() == server.url("/alpha/route?tab=2#top"); }));
    EXPECT_EQ(card("beta").titleLabel().get_text().raw(), server.url("/beta.html")) << "other cards keep theirs";

    // The next re-projection of the store puts the stored address back.
    store().renameFrame("alpha", "Alpha renamed");
    EXPECT_EQ(card("alpha").titleLabel().get_text().raw(), stored);

    // The back button of the card goes back in the page's history.
    card("alpha").toolbarDidRequest(FrameCardLogic::ToolbarAction::back);
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return card("alpha").titleLabel().get_text().raw() == server.url("/alpha-next.html"); }, 20s));
}

TEST_F(FrameManagerTest, ScrollingAPageMovesItsPinsOncePerNewOffset) {
    waitForPages();
    manager().setPins("beta", {PinModel{"c1", 1, "red", 50, 40}});
    const int layouts = manager().pins("beta")->layoutCount;
    js("beta", "window.scrollTo(0, 640)");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager().pins("beta")->scrollY == 640; }))
        << "vt-scroll reaches the frame's pins";
    EXPECT_EQ(manager().pins("beta")->scrollX, 0);
    EXPECT_EQ(manager().pins("beta")->layoutCount, layouts + 1);
    EXPECT_EQ(manager().pins("beta")->pins.size(), 1u);

    js("beta", "window.scrollTo(0, 640); window.dispatchEvent(new Event('scroll'))");
    test::runMainLoopFor(150ms);
    EXPECT_EQ(manager().pins("beta")->layoutCount, layouts + 1) << "an unchanged offset lays nothing out";
    ASSERT_NE(manager().pins("alpha"), nullptr) << "a page reports its offset once it has loaded";
    EXPECT_EQ(manager().pins("alpha")->scrollY, 0) << "other frames saw nothing";
}

TEST_F(FrameManagerTest, CardsStackFirstOnTopAndFollowStoreReorders) {
    EXPECT_EQ(stacking(), (std::vector<std::string>{"legacy", "picture", "gamma", "beta", "alpha"}));
    store().reorderFrames({"gamma", "legacy", "alpha", "picture", "beta"});
    EXPECT_EQ(stacking(), (std::vector<std::string>{"beta", "picture", "alpha", "legacy", "gamma"}));
    EXPECT_EQ(manager().lastOrder(), (std::vector<std::string>{"gamma", "legacy", "alpha", "picture", "beta"}));

    // Every chrome host stays above every card, so no page covers a card's controls.
    const auto children = canvas->frameLayer().subviews();
    const auto lastCard = std::find_if(children.rbegin(), children.rend(),
                                       [](Gtk::Widget* w) { return dynamic_cast<FrameCardView*>(w) != nullptr; });
    const auto firstHost = std::find_if(children.begin(), children.end(),
                                        [](Gtk::Widget* w) { return dynamic_cast<CardChromeHostView*>(w) != nullptr; });
    ASSERT_NE(firstHost, children.end());
    EXPECT_GT(firstHost - children.begin(), children.rend() - lastCard - 1);

    // The same list again touches nothing; ids without a card are skipped.
    const int raises = canvas->frameLayer().chromeRaiseCount();
    manager().setFrameOrder({"gamma", "legacy", "alpha", "picture", "beta"});
    EXPECT_EQ(canvas->frameLayer().chromeRaiseCount(), raises);
    manager().setFrameOrder({"nope", "alpha", "ghost", "gamma"});
    EXPECT_EQ(stacking(), (std::vector<std::string>{"beta", "picture", "legacy", "gamma", "alpha"}));

    // Without a layer the order is not taken, so the same list restacks once a layer is back.
    bridge().setFrameLayer(nullptr);
    manager().setFrameOrder({"beta", "alpha"});
    EXPECT_EQ(manager().lastOrder(), (std::vector<std::string>{"nope", "alpha", "ghost", "gamma"}));
    bridge().setFrameLayer(&canvas->frameLayer());
    manager().setFrameOrder({"beta", "alpha"});
    EXPECT_EQ(stacking(), (std::vector<std::string>{"picture", "legacy", "gamma", "alpha", "beta"}));
}

TEST_F(FrameManagerTest, HidingAndShowingAllCardsIsImmediateAndNewCardsStillFadeIn) {
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !manager().isFadingIn("alpha"); }));
    EXPECT_EQ(card("alpha").get_opacity(), 1.0);
    bridge().setAllFramesVisible(false);
    for (const auto& [id, view] : manager().cards()) EXPECT_EQ(view->get_opacity(), 0.0) << id;
    EXPECT_FALSE(card("alpha").chromeShown());

    FrameModel added;
    added.id = "delta";
    added.url = server.url("/gamma.html");
    added.label = "Delta";
    added.x = 2600;
    added.w = 500;
    added.h = 400;
    store().createFrame(added);
    EXPECT_EQ(card("delta").get_opacity(), 0.0) << "a new card starts transparent";
    EXPECT_TRUE(manager().isFadingIn("delta"));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !manager().isFadingIn("delta"); }))
        << "and fades in even while the others are hidden";
    EXPECT_EQ(card("delta").get_opacity(), 1.0);
    EXPECT_EQ(card("alpha").get_opacity(), 0.0);

    bridge().setAllFramesVisible(true);
    for (const auto& [id, view] : manager().cards()) EXPECT_EQ(view->get_opacity(), 1.0) << id;

    // A card whose fade-in is still to come when everything is hidden stays hidden.
    added.id = "epsilon";
    added.x = 3200;
    store().createFrame(added);
    bridge().setAllFramesVisible(false);
    test::runMainLoopFor(400ms);
    EXPECT_EQ(card("epsilon").get_opacity(), 0.0);
    EXPECT_FALSE(manager().isFadingIn("epsilon"));
}

TEST_F(FrameManagerTest, CommentModeLetsClicksThroughEveryPage) {
    waitForPages();
    auto pickAtPageCentre = [&](const std::string& id) {
        FrameCardView& view = card(id);
        const Rect area = view.cardLayout().pageArea;
        graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(area.x + area.width / 2),
                                                  static_cast<float>(area.y + area.height / 2));
        graphene_point_t out;
        EXPECT_TRUE(gtk_widget_compute_point(view.gobj(), GTK_WIDGET(window->gobj()), &in, &out));
        return gtk_widget_pick(GTK_WIDGET(window->gobj()), out.x, out.y, GTK_PICK_DEFAULT);
    };
    auto inside = [](GtkWidget* widget, Gtk::Widget& ancestor) {
        return widget && (widget == ancestor.gobj() || gtk_widget_is_ancestor(widget, ancestor.gobj()));
    };
    for (const char* id : {"alpha", "beta", "picture"}) {
        GtkWidget* picked = pickAtPageCentre(id);
        EXPECT_TRUE(inside(picked, card(id))) << id << ": outside comment mode the page (or the picture) takes clicks";
    }
    EXPECT_TRUE(inside(pickAtPageCentre("alpha"), card("alpha").container())) << "the page itself";

    canvas->setAnnotationMode(true);
    EXPECT_TRUE(manager().annotationMode());
    for (const char* id : {"alpha", "beta", "gamma", "picture", "legacy"}) {
        EXPECT_TRUE(card(id).container().annotationMode()) << id;
        EXPECT_TRUE(card(id).chrome().annotationMode) << id;
        GtkWidget* picked = pickAtPageCentre(id);
        EXPECT_FALSE(inside(picked, card(id))) << id << ": the click passes through to the canvas";
    }

    // A card made during comment mode lets clicks through from the start.
    FrameModel added;
    added.id = "delta";
    added.url = server.url("/beta.html");
    added.x = -900;
    added.w = 600;
    added.h = 500;
    store().createFrame(added);
    EXPECT_TRUE(card("delta").container().annotationMode());

    canvas->setAnnotationMode(false);
    EXPECT_TRUE(inside(pickAtPageCentre("alpha"), card("alpha").container())) << "leaving comment mode restores clicks";
    EXPECT_FALSE(card("delta").container().annotationMode());
}

TEST_F(FrameManagerTest, CommandsReachThePageUnchangedAndBadOnesAreLoggedAndNotSent) {
    waitForPages();
    const JSONValue payload = JSONValue::object({{"type", JSONValue("vt-highlight-off")},
                                                 {"text", JSONValue("a `tick`, ${brace} and \\ backslash / slash")}});
    bridge().postToFrame("gamma", payload);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return js("gamma", "String(window.__commands.length)") == "1"; }));
    EXPECT_EQ(js("gamma", "JSON.parse(window.__commands[0]).text"), "a `tick`, ${brace} and \\ backslash / slash");

    logged.clear();
    bridge().postToFrame("nope", payload);
    bridge().postToFrame("gamma", JSONValue::array({JSONValue(1)}));
    EXPECT_EQ(logged, (std::vector<std::string>{"postToFrame: unknown frameId nope",
                                                "postToFrame: payload is not a dictionary (frameId gamma)"}));
    test::runMainLoopFor(100ms);
    EXPECT_EQ(js("gamma", "String(window.__commands.length)"), "1");
}

TEST_F(FrameManagerTest, DestroyingEveryFrameReleasesEveryWebView) {
    waitForPages();
    std::vector<gpointer> views;
    for (const auto& [id, view] : manager().cards()) views.push_back(manager().webView(id));
    ASSERT_EQ(views.size(), 5u);
    for (gpointer& view : views) g_object_add_weak_pointer(G_OBJECT(view), &view);

    // A page that posts while its card goes: nothing reaches a card that is gone.
    js("beta", "setTimeout(function () { window.scrollTo(0, 300); }, 0)");
    store().deleteFrame("beta");
    EXPECT_EQ(manager().card("beta"), nullptr);
    EXPECT_EQ(bridge().lastFrameCardState().baseline("beta"), nullptr);
    test::runMainLoopFor(100ms);
    EXPECT_EQ(manager().pins("beta"), nullptr);

    canvas->tearDown();
    EXPECT_EQ(manager().cardCount(), 0u);
    EXPECT_TRUE(test::runMainLoopUntil([&] {
        return std::all_of(views.begin(), views.end(), [](gpointer view) { return view == nullptr; });
    })) << "no web view outlives its card";
    for (gpointer& view : views) {
        if (view) g_object_remove_weak_pointer(G_OBJECT(view), &view);
    }
    EXPECT_NE(bridge().lastFrameCardState().baseline("alpha"), nullptr) << "stored card states stay";
    for (Gtk::Widget* child : canvas->frameLayer().subviews()) {
        EXPECT_EQ(dynamic_cast<FrameCardView*>(child), nullptr);
        EXPECT_EQ(dynamic_cast<CardChromeHostView*>(child), nullptr);
    }
}

TEST_F(FrameManagerTest, RendersTheCardSetAtThreeScales) {
    waitForPages();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return card("alpha").get_opacity() == 1.0; }));
    for (double scale : {0.1, 0.4, 1.0}) {
        ViewportModel viewport = store().viewport();
        viewport.scale = scale;
        viewport.panX = 40;
        viewport.panY = 60;
        store().setViewport(viewport);
        const auto file = test::renderOutputDir() / ("frame-cards-scale-" + std::to_string(static_cast<int>(scale * 100)) + ".png");
        // The alpha page's blue header shows inside its card at every scale. The pages repaint at
        // their new scale in their own time: render after each repaint until it shows.
        auto header = [&](const std::filesystem::path& png) {
            const Rect area = card("alpha").cardLayout().pageArea;
            const Rect rect = card("alpha").visualRect();
            double wx = 0, wy = 0;
            canvas->frameLayer().translate_coordinates(*window, rect.x + area.x + area.width / 2, rect.y + area.y + 2, wx, wy);
            return test::pixelAt(png, static_cast<int>(wx), static_cast<int>(wy));
        };
        EXPECT_TRUE(test::renderUntil(*window, file, [&](const std::filesystem::path& png) {
            return header(png).b > 150 && header(png).r < 120;
        })) << file;
        const test::Pixel pixel = header(file);
        EXPECT_GT(pixel.b, 150) << "scale " << scale << ": " << pixel.r << "," << pixel.g << "," << pixel.b;
        EXPECT_LT(pixel.r, 120) << "scale " << scale;
    }
}

TEST_F(FrameManagerTest, APictureCardDrawsItsPictureItselfAndHasAPageOnlyWhileACommentNeedsIt) {
    useVirtualClock();
    FrameCardView& picture = card("picture");
    ASSERT_TRUE(manager().isPictureCard("picture"));
    EXPECT_FALSE(manager().isPictureCard("alpha"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager().pictureShown("picture"); }, 30s)) << "decoded on a worker";
    GdkTexture* texture = picture.container().picture().texture();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(gdk_texture_get_width(texture), 160);
    EXPECT_EQ(gdk_texture_get_height(texture), 120);
    EXPECT_EQ(picture.webView(), nullptr) << "no web view, so no web process, for a picture";
    EXPECT_FALSE(manager().hasPicturePage("picture"));
    const std::string dataURL = *store().frame("picture")->extras.at("imgUrl").asString();
    EXPECT_EQ(picture.loadedHTML(), FrameURLPolicy::imageHTML(dataURL)) << "the image page is still what the card shows";

    // The card looks like the image page did: the picture fills the page area.
    const auto dir = test::renderOutputDir();
    const auto drawn = dir / "frame-card-picture-native.png";
    ASSERT_TRUE(test::renderUntil(picture.container(), drawn, [&](const std::filesystem::path& file) {
        const test::Pixel p = test::pixelAt(file, picture.container().get_width() / 2, picture.container().get_height() / 2);
        return p.a == 255;
    }));
    const test::Pixel expected = test::pixelAt(frameFixtures() / "picture.png", 80, 60);
    const test::Pixel centre = test::pixelAt(drawn, picture.container().get_width() / 2, picture.container().get_height() / 2);
    EXPECT_LT(std::abs(centre.r - expected.r) + std::abs(centre.g - expected.g) + std::abs(centre.b - expected.b), 30);

    // A comment on the picture: switching a highlight off needs no page; the inspection makes
    // the page, waits for it to load and reaches it, and the page's reply opens the pin editor.
    canvas->setAnnotationMode(true);
    bridge().postToFrame("picture", JSONValue::object({{"type", JSONValue("vt-highlight-off")}}));
    EXPECT_FALSE(manager().hasPicturePage("picture"));
    const Rect area = picture.cardLayout().pageArea;
    graphene_point_t in = GRAPHENE_POINT_INIT(static_cast<float>(area.x + area.width / 2), static_cast<float>(area.y + area.height / 2));
    graphene_point_t out;
    ASSERT_TRUE(gtk_widget_compute_point(picture.gobj(), GTK_WIDGET(window->gobj()), &in, &out));
    ASSERT_TRUE(canvas->commentPress().begin({out.x, out.y}));
    ASSERT_TRUE(canvas->commentPress().end({out.x, out.y}));
    EXPECT_TRUE(manager().hasPicturePage("picture"));
    EXPECT_FALSE(manager().picturePageKept("picture"));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return canvas->commentEditing().isPinEditorShown(); }, 30s)) << "the page answered";
    ASSERT_EQ(canvas->commentEditing().pinDrafts().size(), 1u);
    const auto& draft = canvas->commentEditing().pinDrafts().begin()->second;
    EXPECT_EQ(draft.ann.frameId, "picture");
    EXPECT_EQ(draft.elementJSON.find("tagName") ? *draft.elementJSON.find("tagName")->asString() : std::string(), "img");
    EXPECT_NEAR(draft.ann.xPct, 50, 1);

    // The page's picture lies over the card's own, alike.
    const auto withPage = dir / "frame-card-picture-page.png";
    ASSERT_TRUE(test::renderUntil(picture.container(), withPage, [&](const std::filesystem::path& file) {
        const test::Pixel p = test::pixelAt(file, picture.container().get_width() / 2, picture.container().get_height() / 2);
        return std::abs(p.r - centre.r) + std::abs(p.g - centre.g) + std::abs(p.b - centre.b) < 30;
    }));
    canvas->commentEditing().pinEditorDidCancel(draft.ann.id, false);

    // The page goes after a while without commands; the picture stays.
    clock.advance(std::chrono::seconds(FrameManager::picturePageIdleSeconds - 1));
    EXPECT_TRUE(manager().hasPicturePage("picture"));
    clock.advance(std::chrono::seconds(2));
    EXPECT_FALSE(manager().hasPicturePage("picture"));
    EXPECT_EQ(picture.webView(), nullptr);
    EXPECT_TRUE(manager().pictureShown("picture"));

    // A caller asking for the web view gets one, and it stays.
    ASSERT_NE(manager().webView("picture"), nullptr);
    EXPECT_TRUE(manager().picturePageKept("picture"));
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return js("picture", "document.images.length ? document.images[0].naturalWidth + 'x' + "
                             "document.images[0].naturalHeight : ''") == "160x120";
    }));
    clock.advance(std::chrono::seconds(FrameManager::picturePageIdleSeconds + 1));
    EXPECT_TRUE(manager().hasPicturePage("picture"));

    // An agent's new picture replaces the drawn one (and the kept page's).
    GdkPixbuf* small = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 20, 10);
    gdk_pixbuf_fill(small, 0x20c040ff);
    gchar* png = nullptr;
    gsize pngSize = 0;
    ASSERT_TRUE(gdk_pixbuf_save_to_buffer(small, &png, &pngSize, "png", nullptr, nullptr));
    g_object_unref(small);
    gchar* base64 = g_base64_encode(reinterpret_cast<const guchar*>(png), pngSize);
    const std::string update = std::string("data:image/png;base64,") + base64;
    g_free(base64);
    g_free(png);
    store().updateAgentFrameImage("picture", update, Size{20, 10}, std::chrono::system_clock::now());
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        GdkTexture* now = picture.container().picture().texture();
        return now && gdk_texture_get_width(now) == 20 && manager().pictureDecodesPending() == 0;
    }, 30s));
    EXPECT_EQ(picture.loadedHTML(), FrameURLPolicy::imageHTML(update));
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return js("picture", "document.images.length ? document.images[0].naturalWidth + 'x' + "
                             "document.images[0].naturalHeight : ''") == "20x10";
    }));
}

TEST_F(FrameManagerTest, APictureGTKCannotReadIsShownByItsImagePage) {
    useVirtualClock();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager().pictureShown("picture"); }, 30s));
    // An SVG as text: not base64, so the image page shows it as before.
    const std::string svg = "data:image/svg+xml,%3Csvg xmlns='http://www.w3.org/2000/svg' width='40' height='30'%3E%3C/svg%3E";
    bridge().loadImageInFrame("picture", svg);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager().hasPicturePage("picture"); }, 30s));
    EXPECT_FALSE(manager().pictureShown("picture"));
    EXPECT_TRUE(manager().picturePageKept("picture"));
    EXPECT_EQ(card("picture").container().picture().texture(), nullptr) << "the old picture is not left drawn";
    clock.advance(std::chrono::seconds(FrameManager::picturePageIdleSeconds + 1));
    EXPECT_TRUE(manager().hasPicturePage("picture")) << "a page that shows the picture stays";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(card("picture").webView()->webView()); }, 30s));
    EXPECT_EQ(js("picture", "String(document.images.length)"), "1");

    // A readable picture again: drawn by the card, newest first (an older decode never wins).
    bridge().loadImageInFrame("picture", svg);
    bridge().loadImageInFrame("picture", *store().frame("picture")->extras.at("imgUrl").asString());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return manager().pictureShown("picture"); }, 30s));
    EXPECT_EQ(manager().pictureDecodesPending(), 0u);
}

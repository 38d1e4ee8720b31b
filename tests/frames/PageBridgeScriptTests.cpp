// The page bridge script inside WebKitGTK: fixture pages from a loopback server, the script
// injected at document start into the top frame with its token, messages collected from the
// "vtFrame" handler and commands sent as the app sends them ("vt-from-canvas" events built by
// PageMessages::buildEventScript).

#include "frames/ElementPicture.hpp"
#include "frames/PageMessages.hpp"
#include "platform/Log.hpp"
#include "platform/Task.hpp"
#include "platform/ui/ScaledChildHost.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/PictureColours.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/WebScript.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtkmm/window.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

using namespace vantora;

namespace {

using namespace std::chrono_literals;

// The constructor of BridgePage injects a script carrying this value, and the tests hand the same
// value to PageMessages::read and isFromBridge. The two must match, or messages from the page's
// own bridge would be refused.
constexpr std::string_view testToken = "a1b2c3d4e5f60718293a4b5c6d7e8f90";

std::filesystem::path bridgeFixtures() { return test::fixturesDir() / "bridge"; }

// A loopback HTTP server for the pages in tests/fixtures/bridge; every path serves the file of
// the same name, so pages can push history entries to addresses that do not exist.
class FixtureServer : public test::FixtureServer {
public:
    FixtureServer() : test::FixtureServer(folder(bridgeFixtures())) {}
};

// The resources folder sits two levels above the fixtures folder, beside the tests folder. A
// failed read becomes an empty string here and fails nothing by itself; the check for an empty
// script is in the BridgePage constructor.
std::string scriptTemplate() {
    auto text = PageMessages::readBridgeScriptTemplate(test::fixturesDir().parent_path().parent_path() / "resources");
    return text ? *text : std::string();
}

// Fills the token into the template, and gives an empty string when that fails. Besides the
// constructor, the test that evaluates the script a second time uses it, so both runs have
// identical source and token.
std::string bridgeSource() {
    auto source = PageMessages::bridgeScriptSource(scriptTemplate(), testToken);
    return source ? *source : std::string();
}

// One web view at a logical size of 1200 × 800 CSS pixels, drawn at half size, with the bridge
// script and a "vtFrame" handler that records every posted body as JSON text.
class BridgePage {
public:
    // The content manager gets its signal handler, its message handler and the script before the
    // view exists, and nothing is loaded until load() is called. That way the script is in place
    // for the first document and its install message is not lost.
    BridgePage() {
        auto* manager = webkit_user_content_manager_new();
        // The part after "::" must be the name registered below, since the signal is emitted with
        // the handler's name as its detail. The callback gets `this` as a bare pointer, so the
        // object must stay at one address while messages can arrive.
        g_signal_connect(manager, "script-message-received::vtFrame",
                         G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
                             char* json = jsc_value_to_json(value, 0);
                             // A value with no JSON form, such as undefined, gives a null pointer.
                             // It is recorded as "null", so the arrival still counts in `raw`.
                             static_cast<BridgePage*>(data)->raw.emplace_back(json ? json : "null");
                             g_free(json);
                         }),
                         this);
        // Connecting the signal first means that no message can come between the two steps. The
        // null world name is the page's default world, so the page's own scripts can post to this
        // handler too.
        webkit_user_content_manager_register_script_message_handler(manager, "vtFrame", nullptr);
        const std::string source = bridgeSource();
        // This is EXPECT and not ASSERT because the ASSERT macros return from the function, which
        // a constructor does not allow. Without a script, later waits for messages would time out.
        EXPECT_FALSE(source.empty()) << "the bridge script resource is missing";
        // The two null lists set no address filter, so the script runs on whatever page is loaded.
        // TOP_FRAME keeps it out of iframes, which the child frame test depends on.
        auto* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                              WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(manager, script);
        // The manager holds its own reference to the script, so the one from
        // webkit_user_script_new is released here.
        webkit_user_script_unref(script);
        // The content manager can only be given while the view is being constructed, hence
        // g_object_new with a property and no later setter call.
        webView_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", manager, nullptr));
        // The view keeps the manager alive from here on.
        g_object_unref(manager);

        window_.set_default_size(700, 500);
        auto* host = Gtk::make_managed<ScaledChildHost>();
        // A logical 1200 × 800 at scale 0.5 takes 600 × 400 on screen, which fits the 700 × 500
        // window. The page must still see 1200 × 800, because the tests turn CSS pixels into
        // percentages of exactly that size.
        host->setLogicalSize(1200, 800);
        host->setScale(0.5, 0.5);
        // Start alignment in both directions keeps the host at its own size instead of stretching
        // it over the window.
        host->set_halign(Gtk::Align::START);
        host->set_valign(Gtk::Align::START);
        host->setChild(GTK_WIDGET(webView_));
        window_.set_child(*host);
        window_.present();
    }
    // The loop is drained in the destructor's body, while `raw` and the other members still exist,
    // so callbacks pending from the closed window find a live object.
    ~BridgePage() {
        window_.close();
        test::drainMainLoop();
    }

    void load(const std::string& url) {
        webkit_web_view_load_uri(webView_, url.c_str());
        // The end of loading does not mean that the script's messages have been delivered. Tests
        // therefore follow load() with waitFor or a wait of their own before they look at the
        // bodies.
        EXPECT_TRUE(test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(webView_); }, 30s))
            << "page did not load: " << url;
    }

    // Every recorded body of a given type, in order of arrival.
    std::vector<JSONValue> bodies(std::string_view type = {}) const {
        std::vector<JSONValue> out;
        for (const std::string& text : raw) {
            auto body = PageMessages::bodyFromJSON(text);
            // Text that does not parse as a body is skipped here but stays in `raw`, so raw.size()
            // can be larger than bodies().size().
            if (!body) continue;
            const JSONValue* t = body->find("type");
            // An empty type accepts everything that parsed. Otherwise a body whose type is absent
            // or not a string matches nothing.
            if (type.empty() || (t && t->asString() && *t->asString() == type)) out.push_back(*body);
        }
        return out;
    }
    std::size_t count(std::string_view type) const { return bodies(type).size(); }

    // `atLeast` is the total since the page object was made, not the number of new messages: a
    // test that has seen 5 navigations waits for 6 to get the next one. More than the wanted
    // number also passes, so tests of an exact count run the loop a little longer and count again.
    [[nodiscard]] bool waitFor(std::string_view type, std::size_t atLeast, std::chrono::milliseconds timeout = 10s) {
        return test::runMainLoopUntil([&] { return count(type) >= atLeast; }, timeout);
    }

    // Evaluates a script in the page's default world; the result as JSON text ("undefined"
    // for none), or as a plain string when `asString`.
    std::string eval(const std::string& script, bool asString = false) {
        return test::evaluateScript(webView_, script, !asString);
    }

    // Runs a function body that may await; the settled value as JSON text.
    std::string callAsync(const std::string& body) {
        struct Result {
            bool done = false;
            std::string text;
        } result;
        // The length -1 means the body ends at its null character. The null pointers pass no
        // arguments, choose the default world, and give no source address and no cancellable.
        webkit_web_view_call_async_javascript_function(
            webView_, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer data) {
                auto* r = static_cast<Result*>(data);
                GError* error = nullptr;
                JSCValue* value =
                    webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), res, &error);
                if (error) {
                    r->text = std::string("error: ") + error->message;
                    g_error_free(error);
                } else if (value) {
                    char* text = jsc_value_to_json(value, 0);
                    r->text = text ? text : "undefined";
                    g_free(text);
                    // The finish call hands over a reference to the value and jsc_value_to_json a
                    // newly allocated string, so both are released here.
                    g_object_unref(value);
                }
                // Set last, after the text is complete, because this flag is what ends the wait.
                r->done = true;
            },
            &result);
        EXPECT_TRUE(test::runMainLoopUntil([&] { return result.done; }, 30s)) << body;
        return result.text;
    }

    // Sends a command the way the app does.
    void command(const JSONValue& payload) {
        auto script = PageMessages::buildEventScript(payload, WebChannel::fromCanvas, "test");
        // In this helper ASSERT leaves only command(), so the calling test goes on after the
        // failure.
        ASSERT_TRUE(script);
        eval(*script);
    }

    // The picture the app makes for a "vt-dom-screenshot" body, as the native bridge does: the
    // area it names cut from this web view's own snapshot. Empty when the body names no area or
    // the picture failed.
    std::string pictureFor(const JSONValue& body) {
        auto message = PageMessages::read(body, testToken);
        const auto* area = message ? std::get_if<PageDomPictureArea>(&*message) : nullptr;
        if (!area) return {};
        bool done = false;
        std::optional<std::string> picture;
        // The lambda writes to locals of this function through references; the loop below keeps
        // them alive until it has run.
        ElementPicture::capture(webView_, area->area, area->viewport, [&](std::optional<std::string> made) {
            picture = std::move(made);
            done = true;
        });
        EXPECT_TRUE(test::runMainLoopUntil([&] { return done; }, 20s)) << "the picture always settles";
        return picture.value_or(std::string());
    }
    // The picture for the comment `annId`, from its "vt-dom-screenshot" body.
    std::string pictureOf(std::string_view annId) {
        for (const JSONValue& body : bodies("vt-dom-screenshot")) {
            const JSONValue* id = body.find("annId");
            if (id && id->asString() && *id->asString() == annId) return pictureFor(body);
        }
        return {};
    }

    // The pointer is borrowed and is valid only as long as this page object.
    WebKitWebView* webView() const { return webView_; }

    // Grows with each message and is never cleared, which is why tests compare against totals or
    // against a count taken earlier.
    std::vector<std::string> raw;

private:
    Gtk::Window window_;
    WebKitWebView* webView_ = nullptr;
};

// The pixel size in a PNG data address's header, or (0, 0).
std::pair<int, int> pngSize(const std::string& dataURL) {
    const std::string prefix(PageMessages::screenshotPrefix);
    if (!dataURL.starts_with(prefix)) return {0, 0};
    gsize length = 0;
    guchar* bytes = g_base64_decode(dataURL.c_str() + prefix.size(), &length);
    std::pair<int, int> size{0, 0};
    // Both numbers end at byte 24, so shorter data leaves the size at (0, 0) instead of being read
    // past its end.
    if (length >= 24) {
        const auto be32 = [&](std::size_t at) {
            // PNG stores numbers with the highest byte first: 00 00 01 E0 is 1 × 256 + 224 = 480.
            return static_cast<int>((bytes[at] << 24) | (bytes[at + 1] << 16) | (bytes[at + 2] << 8) | bytes[at + 3]);
        };
        size = {be32(16), be32(20)};
    }
    g_free(bytes);
    return size;
}

// The colour (r, g, b, alpha) of a PNG data address's pixel at a fraction of its width and
// height, or all -1 when it does not decode.
std::array<int, 4> pixelAt(const std::string& dataURL, double fx, double fy) {
    const std::string prefix(PageMessages::screenshotPrefix);
    std::array<int, 4> colour{-1, -1, -1, -1};
    if (!dataURL.starts_with(prefix)) return colour;
    gsize length = 0;
    guchar* bytes = g_base64_decode(dataURL.c_str() + prefix.size(), &length);
    // The stream takes over the bytes and frees them with g_free when it is released, so they must
    // not be freed here as well.
    GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(length), g_free);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(stream, nullptr, nullptr);
    g_object_unref(stream);
    if (!pixbuf) return colour;
    // A fraction of 1 would give the width itself, one past the last column, so the result is
    // clamped. For a picture 480 wide, 0.5 gives column 240 and 1.0 gives 479.
    const int x = std::clamp(static_cast<int>(fx * gdk_pixbuf_get_width(pixbuf)), 0, gdk_pixbuf_get_width(pixbuf) - 1);
    const int y = std::clamp(static_cast<int>(fy * gdk_pixbuf_get_height(pixbuf)), 0, gdk_pixbuf_get_height(pixbuf) - 1);
    // Rows can be padded in memory, so the step from row to row is the rowstride and not width
    // times channels.
    const guchar* p = gdk_pixbuf_get_pixels(pixbuf) + y * gdk_pixbuf_get_rowstride(pixbuf) +
                      x * gdk_pixbuf_get_n_channels(pixbuf);
    // The fourth byte belongs to this pixel only when there is an alpha channel. Without one the
    // picture is opaque, hence 255.
    colour = {p[0], p[1], p[2], gdk_pixbuf_get_has_alpha(pixbuf) ? p[3] : 255};
    g_object_unref(pixbuf);
    return colour;
}

// Text that does not parse fails the test and is printed, but the caller still gets a default
// value and carries on.
JSONValue parsed(const std::string& json) {
    auto value = PageMessages::bodyFromJSON(json);
    EXPECT_TRUE(value) << json;
    return value ? *value : JSONValue();
}

// An absent or non-numeric member gives -1e9, far from any value the tests expect, so it fails a
// comparison instead of needing its own null check.
double numberAt(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.find(key);
    return member && member->asNumber() ? *member->asNumber() : -1e9;
}

std::string stringAt(const JSONValue& value, std::string_view key) {
    const JSONValue* member = value.find(key);
    return member && member->asString() ? *member->asString() : std::string("<none>");
}

// The two highlight elements (no id or class, the largest z-index), as the page has them.
constexpr const char* highlightState = R"JS(
(function () {
  var found = Array.prototype.filter.call(document.querySelectorAll('div'), function (d) {
    return !d.id && !d.className && d.style.zIndex === '2147483647';
  });
  if (found.length === 0) return { count: 0 };
  var o = found[0].style, l = found[1].style;
  return { count: found.length,
           outline: { display: o.display, left: o.left, top: o.top, width: o.width, height: o.height,
                      radius: o.borderRadius },
           label: { display: l.display, left: l.left, top: l.top, text: found[1].textContent } };
})()
)JS";

// Takes a point in CSS pixels and sends it as percentages of the 1200 × 800 viewport: (130, 140)
// becomes about 10.83 and 17.5. The body width of 600 is the view's width on screen at half size,
// so the corner radius of 12 corresponds to 24 CSS pixels, the value expected for the clipped
// element's bottom corners.
JSONValue highlightCommand(double x, double y) {
    return JSONValue::object({{"type", "vt-highlight"},
                              {"xPct", x / 1200 * 100},
                              {"yPct", y / 800 * 100},
                              {"bodyScreenWidth", 600},
                              {"cornerRadius", 12}});
}

} // namespace

TEST(PageBridgeScript, NavigationIsReportedAtInstallOnLoadAndAfterEveryHistoryPush) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/nav.html"));
    ASSERT_TRUE(page.waitFor("vt-nav", 5));
    // waitFor also passes on more than five messages, so the loop runs on to let a surplus one
    // arrive before the exact count is checked.
    test::runMainLoopFor(300ms);
    const auto navs = page.bodies("vt-nav");
    // ASSERT, because the lines below index up to navs[4].
    ASSERT_EQ(navs.size(), 5u) << "one at install, one per push, one on load";
    EXPECT_EQ(stringAt(navs[0], "url"), server.url("/nav.html"));
    EXPECT_EQ(stringAt(navs[1], "url"), server.url("/nav/one"));
    EXPECT_EQ(stringAt(navs[3], "url"), server.url("/nav/three"));
    // The load report carries the address current at that moment. The pushes have already moved it
    // on from /nav.html, so it repeats the last pushed address.
    EXPECT_EQ(stringAt(navs[4], "url"), server.url("/nav/three"));
    for (const JSONValue& body : navs) {
        auto message = PageMessages::read(body, testToken);
        ASSERT_TRUE(message);
        EXPECT_TRUE(std::holds_alternative<PageNav>(*message));
    }

    // replaceState is wrapped too and keeps its receiver, arguments and result.
    EXPECT_EQ(page.eval("history.replaceState({ k: 1 }, '', '/nav/replaced') === undefined && history.state.k"), "1");
    ASSERT_TRUE(page.waitFor("vt-nav", 6));
    EXPECT_EQ(stringAt(page.bodies("vt-nav").back(), "url"), server.url("/nav/replaced"));
}

TEST(PageBridgeScript, EvaluatingTheScriptAgainInTheSameDocumentChangesNothing) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/nav.html"));
    // All five messages must be in before the count is taken, or one that comes late would look
    // like a second install message.
    ASSERT_TRUE(page.waitFor("vt-nav", 5));
    test::runMainLoopFor(200ms);
    const std::size_t before = page.raw.size();

    // Runs in the page's default world, where the injected copy already ran, so the second run can
    // find the mark left by the first.
    page.eval(bridgeSource());
    test::runMainLoopFor(200ms);
    EXPECT_EQ(page.raw.size(), before) << "no second install message";

    page.eval("history.pushState({}, '', '/nav/again')");
    ASSERT_TRUE(page.waitFor("vt-nav", 6));
    test::runMainLoopFor(200ms);
    // A second layer of wrappers would report the same push twice and bring the total to 7.
    EXPECT_EQ(page.count("vt-nav"), 6u) << "one push, one message: the wrappers were not stacked";
    // Also pins down that the script leaves a single global whose name starts with "__vt".
    EXPECT_EQ(page.eval("Object.keys(window).filter(function (k) { return k.indexOf('__vt') === 0; })"),
              "[\"__vtBridgeInstalled\"]");
}

TEST(PageBridgeScript, ScrollingIsReportedAtMostOncePerAnimationFrameWithTheWindowOffset) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/scroll.html"));
    ASSERT_TRUE(page.waitFor("vt-scroll", 1)) << "one report on load";
    test::runMainLoopFor(200ms);
    const std::size_t before = page.count("vt-scroll");
    EXPECT_EQ(before, 1u);

    const JSONValue burst = parsed(page.callAsync("return await window.scrollBurst(30, false);"));
    // The burst has ended when callAsync returns, but its messages may still be on their way. The
    // wait needs two new reports and a last one at the final offset, so that the counts below
    // cover the whole burst.
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        const auto reported = page.bodies("vt-scroll");
        return reported.size() >= before + 2 && numberAt(reported.back(), "scrollY") == numberAt(burst, "scrollY");
    })) << "the burst's reports arrive";
    test::runMainLoopFor(200ms);  // and no more
    const auto scrolls = page.bodies("vt-scroll");
    const std::size_t reports = scrolls.size() - before;
    const double frames = numberAt(burst, "frames");
    const double events = numberAt(burst, "events");
    EXPECT_GE(reports, 2u);
    // The reports are held between bounds taken from the burst itself, at least two, no more than
    // its frames and fewer than its scroll events, so the test does not depend on how fast the
    // machine draws.
    EXPECT_LE(static_cast<double>(reports), frames) << "at most one report per animation frame";
    EXPECT_LT(static_cast<double>(reports), events) << "the window and the inner box scroll in the same frames";
    EXPECT_EQ(numberAt(scrolls.back(), "scrollY"), numberAt(burst, "scrollY"));
    EXPECT_EQ(numberAt(burst, "scrollY"), 210);

    // An inner element alone still reports, with the window's unchanged offset.
    const std::size_t beforeInner = page.count("vt-scroll");
    page.callAsync("return await window.scrollBurst(3, true);");
    // Waits for growth over the count taken just before, since the last scrollY is 210 both before
    // and after the inner box scrolls.
    EXPECT_TRUE(test::runMainLoopUntil([&] { return page.count("vt-scroll") > beforeInner; }));
    const auto after = page.bodies("vt-scroll");
    ASSERT_GT(after.size(), beforeInner);
    // 210 is where the first burst left the window. Seeing it again shows that the report gives
    // the window's offset and not that of the inner box.
    EXPECT_EQ(numberAt(after.back(), "scrollY"), 210);
    EXPECT_EQ(numberAt(after.back(), "scrollX"), 0);
}

TEST(PageBridgeScript, TheHighlightOutlinesTheComponentClippedToTheViewport) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/highlight.html"));
    // The percentages and expected boxes below hold only for this viewport, so a different size
    // stops the test at once.
    ASSERT_EQ(page.eval("[innerWidth, innerHeight]"), "[1200,800]");
    EXPECT_EQ(parsed(page.eval(highlightState)).find("count")->asNumber(), 0) << "nothing is added before a paint";

    struct Case {
        const char* what;
        double x, y;
        const char* left;
        const char* top;
        const char* width;
        const char* height;
        const char* radius;
        const char* labelText;
        const char* labelLeft;
        const char* labelTop;
    };
    // The label positions follow from the boxes. The heading's top at 130 puts the label 20
    // higher, at 110, and the wide element's 700 gives 680. With a top of 0 there is no room
    // above, so the label sits 4 inside. The button from 10 to 40 has too little room as well and
    // gets its label at 44, 4 below its bottom edge.
    const Case cases[] = {
        {"a heading inside a large section is picked, label above it", 130, 140, "120px", "130px", "300px", "60px",
         "3px", "h1#title.big.headline", "120px", "110px"},
        {"an element touching the top edge gets its label inside", 400, 20, "300px", "0px", "200px", "40px", "3px",
         "nav#topbar.abs", "300px", "4px"},
        {"an element near the top gets its label below", 850, 25, "800px", "10px", "100px", "30px", "3px",
         "button#near.abs", "800px", "44px"},
        {"an element wider than the viewport is clipped; its bottom corners take the page's radius", 600, 750, "0px",
         "700px", "1200px", "100px", "3px 3px 24px 24px", "div#wide.abs", "4px", "680px"},
    };
    for (const Case& c : cases) {
        page.command(highlightCommand(c.x, c.y));
        const JSONValue state = parsed(page.eval(highlightState));
        // The script in highlightState returns no outline or label when it finds no elements, so
        // this must hold before the two pointers below are dereferenced.
        ASSERT_EQ(numberAt(state, "count"), 2) << c.what;
        const JSONValue& outline = *state.find("outline");
        const JSONValue& label = *state.find("label");
        EXPECT_EQ(stringAt(outline, "display"), "block") << c.what;
        EXPECT_EQ(stringAt(outline, "left"), c.left) << c.what;
        EXPECT_EQ(stringAt(outline, "top"), c.top) << c.what;
        EXPECT_EQ(stringAt(outline, "width"), c.width) << c.what;
        EXPECT_EQ(stringAt(outline, "height"), c.height) << c.what;
        EXPECT_EQ(stringAt(outline, "radius"), c.radius) << c.what;
        EXPECT_EQ(stringAt(label, "display"), "block") << c.what;
        EXPECT_EQ(stringAt(label, "text"), c.labelText) << c.what;
        EXPECT_EQ(stringAt(label, "left"), c.labelLeft) << c.what;
        EXPECT_EQ(stringAt(label, "top"), c.labelTop) << c.what;
    }

    // Unknown commands and events without a detail change nothing.
    page.command(JSONValue::object({{"type", "vt-unknown"}}));
    // This event has a null detail and the next one a detail without a type. Together with the
    // unknown type above they cover the ways a command can be unusable.
    page.eval("window.dispatchEvent(new CustomEvent('vt-from-canvas'))");
    page.eval("window.dispatchEvent(new CustomEvent('vt-from-canvas', { detail: { xPct: 1 } }))");
    // The outline is still shown from the last case, so a command that wrongly hid it would be
    // noticed. The pointer from find() leads into a temporary, which lives just long enough for
    // this one expression.
    EXPECT_EQ(stringAt(*parsed(page.eval(highlightState)).find("outline"), "display"), "block");

    // Over the body alone the highlight hides.
    page.command(highlightCommand(50, 600));
    JSONValue state = parsed(page.eval(highlightState));
    EXPECT_EQ(stringAt(*state.find("outline"), "display"), "none");
    EXPECT_EQ(stringAt(*state.find("label"), "display"), "none");

    // The highlight is shown again first. It is hidden at this point, so without this step the
    // test would pass even if vt-highlight-off did nothing.
    page.command(highlightCommand(130, 140));
    page.command(JSONValue::object({{"type", "vt-highlight-off"}}));
    state = parsed(page.eval(highlightState));
    EXPECT_EQ(numberAt(state, "count"), 2) << "the elements are reused, never added again";
    EXPECT_EQ(stringAt(*state.find("outline"), "display"), "none");
    EXPECT_EQ(stringAt(*state.find("label"), "display"), "none");
    // Highlighting must only draw; the element's context is sent for an inspection alone.
    EXPECT_TRUE(page.bodies("vt-dom-context").empty());
}

TEST(PageBridgeScript, InspectingAPointSendsTheContextThenThePicture) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/highlight.html"));

    // 130 / 12 percent of 1200 is x = 130 and 17.5 percent of 800 is y = 140, a point inside the
    // heading.
    page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", "ann-1"}, {"xPct", 130.0 / 12}, {"yPct", 17.5}}));
    // The picture message is the second of the two, so once it is here the context should be as
    // well, and the order can be checked without another wait.
    ASSERT_TRUE(page.waitFor("vt-dom-screenshot", 1, 20s)) << "the picture message always comes, null on failure";
    const auto all = page.bodies();
    std::vector<std::string> order;
    for (const JSONValue& body : all) {
        const std::string type = stringAt(body, "type");
        // Navigation and scroll reports from the load are in the record too and are left out of
        // the order.
        if (type == "vt-dom-context" || type == "vt-dom-screenshot") order.push_back(type);
    }
    EXPECT_EQ(order, (std::vector<std::string>{"vt-dom-context", "vt-dom-screenshot"}));

    auto context = PageMessages::read(page.bodies("vt-dom-context").front(), testToken);
    ASSERT_TRUE(context);
    const auto& element = std::get<PageDomContext>(*context);
    EXPECT_EQ(element.annId, "ann-1");
    EXPECT_EQ(stringAt(element.context, "tagName"), "h1");
    EXPECT_EQ(stringAt(element.context, "selector"), "#title");
    EXPECT_EQ(stringAt(element.context, "path"), "body > section#hero > h1#title");
    EXPECT_EQ(stringAt(element.context, "textContent"), "Hello");
    EXPECT_TRUE(element.context.find("componentName")->isNull());
    EXPECT_EQ(element.context.find("computedStyles")->asObject()->size(), 27u);
    EXPECT_EQ(stringAt(*element.context.find("computedStyles"), "fontSize"), "20px");
    EXPECT_EQ(numberAt(*element.context.find("boundingRect"), "width"), 300);
    // The attribute keeps all three classes, while the highlight label for the same heading shows
    // only the first two.
    EXPECT_EQ(stringAt(*element.context.find("attributes"), "class"), "big headline extra");

    // The 300 × 60 heading is pictured with its longer side at 480 pixels.
    auto area = PageMessages::read(page.bodies("vt-dom-screenshot").front(), testToken);
    ASSERT_TRUE(area) << "the part of the element the viewport shows";
    EXPECT_EQ(std::get<PageDomPictureArea>(*area).annId, "ann-1");
    EXPECT_EQ(std::get<PageDomPictureArea>(*area).area, (Rect{120, 130, 300, 60}));
    EXPECT_EQ(std::get<PageDomPictureArea>(*area).viewport, (Size{1200, 800}));
    const std::string png = page.pictureOf("ann-1");
    EXPECT_TRUE(PageMessages::acceptsScreenshot(png)) << "a PNG data address within the limit";
    // Twice 300 × 60 would be 600 wide, over the limit of 480, so the scale is 480 / 300 = 1.6 and
    // the height 60 × 1.6 = 96.
    EXPECT_EQ(pngSize(png), (std::pair<int, int>{480, 96}));

    // A span inside an element marked with data-testid picks the marked element and names it.
    page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", "ann-2"}, {"xPct", 720.0 / 12}, {"yPct", 40.0}}));
    ASSERT_TRUE(page.waitFor("vt-dom-context", 2));
    // Copied out, because the vector returned by bodies() is gone after this statement.
    const JSONValue marked = *page.bodies("vt-dom-context").back().find("context");
    EXPECT_EQ(stringAt(marked, "tagName"), "div");
    EXPECT_EQ(stringAt(marked, "componentName"), "price-card");
    EXPECT_EQ(stringAt(*marked.find("attributes"), "data-testid"), "price-card");
    ASSERT_TRUE(page.waitFor("vt-dom-screenshot", 2, 20s));
    const JSONValue second = page.bodies("vt-dom-screenshot").back();
    EXPECT_EQ(stringAt(second, "annId"), "ann-2");
    EXPECT_EQ(pngSize(page.pictureFor(second)), (std::pair<int, int>{480, 320}));
}

TEST(PageBridgeScript, InspectingARegionOrANothingSendsExactlyOneMessage) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/highlight.html"));

    // In CSS pixels this is a rectangle at (100, 100) of 600 × 300: 100 / 12 percent of 1200 is
    // 100, 12.5 percent of 800 is 100, 50 percent of 1200 is 600 and 37.5 percent of 800 is 300.
    const JSONValue area = JSONValue::object({{"xPct", 100.0 / 12}, {"yPct", 12.5}, {"wPct", 50.0}, {"hPct", 37.5}});
    // The command carries a point as well as an area. The rectangle checked below is the area's,
    // so the area must win over the point.
    page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", "ann-area"}, {"xPct", 10}, {"yPct", 10},
                                    {"area", area}}));
    // Outside the viewport there is no component: a null context and no picture.
    page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", "ann-none"}, {"xPct", 150}, {"yPct", 50}}));
    ASSERT_TRUE(page.waitFor("vt-dom-context", 2));
    // An absence can only be shown by waiting, and a picture message arrives later than its
    // context. The pause gives an unwanted one time to appear before the zero is checked.
    test::runMainLoopFor(2000ms);
    EXPECT_EQ(page.count("vt-dom-context"), 2u);
    EXPECT_EQ(page.count("vt-dom-screenshot"), 0u);

    const auto contexts = page.bodies("vt-dom-context");
    const JSONValue region = *contexts[0].find("context");
    EXPECT_EQ(stringAt(contexts[0], "annId"), "ann-area");
    EXPECT_EQ(stringAt(region, "tagName"), "section");
    const JSONValue& rect = *region.find("area");
    EXPECT_EQ(numberAt(rect, "x"), 100);
    EXPECT_EQ(numberAt(rect, "y"), 100);
    EXPECT_EQ(numberAt(rect, "width"), 600);
    EXPECT_EQ(numberAt(rect, "height"), 300);
    // The pointer leads into `region`, which is a copy held by this test, and is valid as long as
    // that copy.
    const JSONArray* elements = region.find("areaElements")->asArray();
    ASSERT_NE(elements, nullptr);
    std::vector<std::string> tags;
    // Only the presence of the two tags is checked below, so the order of the elements and any
    // further ones are left open.
    for (const JSONValue& e : *elements) tags.push_back(stringAt(e, "tagName"));
    EXPECT_NE(std::find(tags.begin(), tags.end(), "h1"), tags.end());
    EXPECT_NE(std::find(tags.begin(), tags.end(), "section"), tags.end());

    EXPECT_EQ(stringAt(contexts[1], "annId"), "ann-none");
    EXPECT_TRUE(contexts[1].find("context")->isNull());
}

TEST(PageBridgeScript, ChildFramesGetNoBridgeAndTheirMessagesAreRefused) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    std::vector<std::string> logged;
    Log::setSink([&](const LogRecord& r) { logged.push_back(r.message); });
    page.load(server.url("/frames.html"));
    std::string report;
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        // Until the child has reported, the expression gives an empty string and the loop polls
        // again. The report is fetched as plain text, since it is already JSON and would otherwise
        // arrive quoted a second time.
        report = page.eval("window.childReport ? JSON.stringify(window.childReport) : ''", true);
        return !report.empty();
    }, 10s));
    const JSONValue childReport = parsed(report);
    // Install and load navigation and the load scroll, and every message the child posted.
    const std::size_t expected = 3 + static_cast<std::size_t>(std::max(0.0, numberAt(childReport, "posted")));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return page.raw.size() >= expected; }));
    test::runMainLoopFor(300ms);  // and no more
    EXPECT_EQ(childReport.find("bridge")->asBool(), false) << "the script runs in the top frame only";

    std::size_t accepted = 0;
    std::size_t refused = 0;
    for (const JSONValue& body : page.bodies()) {
        // The handler recorded the child's messages like any others. They are sorted out only
        // here, where read() returns nothing for a body it refuses.
        if (auto message = PageMessages::read(body, testToken)) {
            ++accepted;
            if (std::holds_alternative<PageNav>(*message)) {
                EXPECT_EQ(stringAt(body, "url"), server.url("/frames.html")) << "no navigation of the child";
            }
        } else {
            ++refused;
        }
    }
    // Removed only after all bodies have been read, so that the log lines counted below cover each
    // refusal. The sink refers to the local `logged` and must not stay set beyond this test.
    Log::setSink(nullptr);
    EXPECT_EQ(accepted, 3u) << "install and load navigation, load scroll";
    const double posted = numberAt(childReport, "posted");
    EXPECT_EQ(static_cast<double>(refused), std::max(0.0, posted));
    // Refusals must leave exactly one log line each, so a message dropped silently or logged twice
    // fails here.
    EXPECT_EQ(static_cast<std::size_t>(std::count(logged.begin(), logged.end(),
                                                  "frame message from a child frame dropped")),
              refused);
}

TEST(PageBridgeScript, ThePagesOwnScriptsNeverSeeTheToken) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/hostile.html"));
    ASSERT_TRUE(page.waitFor("vt-nav", 2));

    // The trailing 1 gives the script a simple result. The push and the scroll make the bridge
    // send messages while the page's traps are active.
    page.eval("history.pushState({}, '', '/hostile/moved'); window.scrollBy(0, 40); 1");
    ASSERT_TRUE(page.waitFor("vt-nav", 3));
    ASSERT_TRUE(page.waitFor("vt-scroll", 2));
    // Highlighting and inspecting take the script through its remaining kinds of work, so the
    // traps have a chance to see what it handles there too.
    page.command(highlightCommand(100, 30));
    page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", "ann-1"}, {"xPct", 5}, {"yPct", 2}}));
    ASSERT_TRUE(page.waitFor("vt-dom-screenshot", 1, 20s));

    const std::string leaks = page.eval("window.leaks.join('\\n')", true);
    // Without this check an empty list would pass the next one. Finding the command's own name
    // shows that the traps really record what goes by.
    EXPECT_NE(leaks.find("vt-highlight"), std::string::npos) << "the traps did run: " << leaks;
    EXPECT_EQ(leaks.find(testToken), std::string::npos) << leaks;
    for (const JSONValue& body : page.bodies()) {
        // The token must be absent from what the page saw and yet present in what the app
        // received.
        EXPECT_TRUE(PageMessages::isFromBridge(body, testToken)) << stringAt(body, "type");
    }
}


TEST(PageBridgeScript, TheElementContextNamesTheElementAndThePictureKeepsItsProportions) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/context.html"));
    ASSERT_EQ(page.eval("[innerWidth, innerHeight]"), "[1200,800]");

    struct Case {
        const char* annId;
        double x, y;
        const char* selector;
        const char* path;
        std::pair<int, int> picture;
    };
    // A height of 0 means it is not checked. For the large square, 1000 × 500 is visible, the cap
    // cuts that to 800 × 500, and 480 / 800 = 0.6 gives 480 × 300. The small button's picture of
    // 200 × 100 is a 100 × 50 element at twice its size.
    const Case cases[] = {
        // The third of five list items gets its position; "_" and 40-character classes never appear.
        {"li", 100, 125, "#menu > li.item:nth-child(3)", "body > ul#menu > li[class=\"item\"]", {400, 100}},
        // An only child gets no position.
        {"p", 400, 10, "article.abs.card > p", "body > article[class=\"abs card\"] > p", {400, 0}},
        // An id wins wherever the element is, escaped for CSS in the selector only.
        {"deep", 610, 10, "#deep\\:1\\.x", "body > div[class=\"abs\"] > div > div > button#deep:1.x", {80, 40}},
        // The picture covers at most the top-left 800 × 600 of what the viewport shows (of this
        // 1000 × 1000 square at y 300, the top 1000 × 500) with its longer side at 480 pixels;
        // elements under 240 pixels are drawn at twice their size.
        {"huge", 500, 500, "#huge", "body > div#huge", {480, 300}},
        {"small", 1050, 125, "#small", "body > button#small", {200, 100}},
    };
    // All inspections are sent before any answer is awaited, so their messages may interleave. The
    // loop below therefore matches by annId and not by position.
    for (const Case& c : cases) {
        page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", c.annId}, {"xPct", c.x / 12},
                                        {"yPct", c.y / 8}}));
    }
    ASSERT_TRUE(page.waitFor("vt-dom-screenshot", std::size(cases), 10s));
    for (const Case& c : cases) {
        std::optional<JSONValue> context;
        std::string picture;
        for (const JSONValue& body : page.bodies()) {
            if (stringAt(body, "annId") != c.annId) continue;
            if (stringAt(body, "type") == "vt-dom-context") context = *body.find("context");
            // pictureFor runs the main loop, which may append to `raw`. The loop is over a copy
            // made by bodies(), so that cannot disturb it.
            if (stringAt(body, "type") == "vt-dom-screenshot") picture = page.pictureFor(body);
        }
        ASSERT_TRUE(context) << c.annId;
        EXPECT_EQ(stringAt(*context, "selector"), c.selector) << c.annId;
        EXPECT_EQ(stringAt(*context, "path"), c.path) << c.annId;
        const std::pair<int, int> size = pngSize(picture);
        EXPECT_EQ(size.first, c.picture.first) << c.annId;
        if (c.picture.second > 0) {
            EXPECT_EQ(size.second, c.picture.second) << c.annId;
        }
    }
}

TEST(PageBridgeScript, TheElementPictureShowsTheElementWhereverThePagePlacesIt) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/placed.html"));
    ASSERT_EQ(page.eval("[innerWidth, innerHeight]"), "[1200,800]");

    struct Case {
        const char* annId;
        double x, y;  // a point inside the element, in CSS pixels
        std::array<int, 3> colour;
        std::pair<int, int> picture;
    };
    // The sizes follow the rule of doubling up to 480 on the longer side: the 320 × 120 picture is
    // of a 160 × 60 element and the 400 × 160 one of a 200 × 80 element.
    const Case cases[] = {
        {"placed", 750, 360, {0xd0, 0x18, 0x18}, {480, 192}},    // position: absolute with left and top
        {"margined", 180, 90, {0x18, 0xa0, 0x18}, {480, 200}},   // placed by its margins
        {"plain", 100, 180, {0x18, 0x30, 0xd0}, {400, 160}},     // no placement of its own
        {"relative", 580, 270, {0xd0, 0xa0, 0x18}, {320, 120}},  // position: relative, offset
    };
    for (const Case& c : cases) {
        page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", c.annId}, {"xPct", c.x / 12},
                                        {"yPct", c.y / 8}}));
    }
    ASSERT_TRUE(page.waitFor("vt-dom-screenshot", std::size(cases), 20s));
    for (const Case& c : cases) {
        const std::string picture = page.pictureOf(c.annId);
        EXPECT_EQ(pngSize(picture), c.picture) << c.annId;
        // The element fills its picture: its colour at the centre and near every corner.
        for (const auto& [fx, fy] : {std::pair{0.5, 0.5}, {0.05, 0.05}, {0.95, 0.05}, {0.05, 0.95}, {0.95, 0.95}}) {
            // In a picture of 480 × 192 the fraction 0.05 falls on column 24 and row 9. A cut that
            // is shifted by more than this margin brings the background into at least one corner
            // and fails.
            const std::array<int, 4> pixel = pixelAt(picture, fx, fy);
            EXPECT_EQ(pixel[3], 255) << c.annId << " at " << fx << ", " << fy;
            for (int channel = 0; channel < 3; ++channel) {
                EXPECT_NEAR(pixel[channel], c.colour[channel], 3) << c.annId << " at " << fx << ", " << fy;
            }
        }
    }
}

// The picture holds what the page draws at the element, whatever gives the element its look:
// rules through an ancestor, inherited colour and font, the rows a scrolled box shows, a rotated
// and scaled parent, and plain, positioned and margin-placed boxes. The comment-mode outline,
// still drawn when the inspection comes, is not in it.
TEST(PageBridgeScript, TheElementPictureShowsWhatThePageDrawsThere) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/rendered.html"));
    // The scroll offset is part of the check because the "scrolled rows" case is only meaningful
    // once the box has moved away from its top rows.
    ASSERT_EQ(page.eval("[innerWidth, innerHeight, document.querySelector('.box').scrollTop]"), "[1200,800,240]");

    struct Case {
        const char* annId;
        double x, y;                 // a point inside the element, in CSS pixels
        std::array<int, 3> colour;   // the colour that covers most of the picture apart from white
        double share;                // at least this share of the picture is that colour
        std::pair<int, int> picture; // its size, when fixed by the fixture
        double white = 0;            // at least this share is the page's white beside the element
    };
    // A picture side of 0 is not checked, and a case without a last number asks for no white. Text
    // covers little of its box, so those two cases need only a 0.05 share of their colour, while
    // filled boxes need 0.9 or more. The turned element leaves white corners, hence 0.5 and at
    // least 0.2 white.
    const Case cases[] = {
        {"ancestor rule", 440, 40, {200, 0, 0}, 0.05, {480, 0}},       // .hero h1 { color; font-size }
        {"inherited", 420, 140, {0, 120, 0}, 0.05, {480, 74}},         // body { color; font-family }
        {"scrolled rows", 900, 100, {0, 0, 200}, 0.9, {0, 0}},         // the rows on screen, not the top ones
        {"tilted", 920, 370, {0, 0, 200}, 0.5, {0, 0}, 0.2},           // a rotated and scaled parent: turned
        {"plain", 100, 40, {24, 48, 208}, 0.95, {400, 160}},
        {"margined", 180, 170, {24, 160, 24}, 0.95, {480, 200}},
        {"placed", 450, 480, {208, 160, 24}, 0.95, {480, 192}},
    };
    for (const Case& c : cases) {
        // The outline is shown over the element when the inspection comes: the script hides it.
        page.command(highlightCommand(c.x, c.y));
        page.command(JSONValue::object({{"type", "vt-inspect"}, {"annId", c.annId}, {"xPct", c.x / 12},
                                        {"yPct", c.y / 8}}));
        // Each case is finished before the next begins, since the next highlight command changes
        // what the page shows and pictureOf takes its snapshot only afterwards.
        ASSERT_TRUE(test::runMainLoopUntil([&] {
            const auto all = page.bodies("vt-dom-screenshot");
            return std::any_of(all.begin(), all.end(), [&](const JSONValue& b) { return stringAt(b, "annId") == c.annId; });
        }, 20s)) << c.annId;
        const std::string picture = page.pictureOf(c.annId);
        // Must hold before the next block, which skips the prefix by moving the pointer forward
        // without looking at it.
        ASSERT_TRUE(PageMessages::acceptsScreenshot(picture)) << c.annId;
        {
            // Kept for a look: the picture as a PNG file.
            gsize length = 0;
            guchar* bytes = g_base64_decode(picture.c_str() + PageMessages::screenshotPrefix.size(), &length);
            std::string name = std::string("element-picture-") + c.annId + ".png";
            // Case names contain spaces, so "ancestor rule" is written as
            // element-picture-ancestor-rule.png.
            std::replace(name.begin(), name.end(), ' ', '-');
            const auto file = test::renderOutputDir() / name;
            // The result is not checked, because a file that cannot be written should not fail the
            // test.
            g_file_set_contents(file.c_str(), reinterpret_cast<const char*>(bytes), static_cast<gssize>(length), nullptr);
            g_free(bytes);
        }
        const test::PictureColours seen = test::measurePicture(picture);
        EXPECT_LE(std::max(seen.width, seen.height), 480) << c.annId;
        if (c.picture.first > 0) {
            EXPECT_EQ(seen.width, c.picture.first) << c.annId;
        }
        if (c.picture.second > 0) {
            EXPECT_EQ(seen.height, c.picture.second) << c.annId;
        }
        EXPECT_GE(seen.opaque, 0.99) << c.annId;
        for (int channel = 0; channel < 3; ++channel) {
            EXPECT_NEAR(seen.dominant[channel], c.colour[channel], 12) << c.annId << " channel " << channel;
        }
        EXPECT_GE(seen.shareNear(c.colour, 12), c.share) << c.annId;
        EXPECT_GE(seen.white, c.white) << c.annId;
        // The share must be exactly zero, so a single pixel within 24 of the outline's colour is
        // enough to fail.
        EXPECT_EQ(seen.shareNear({0xFE, 0x63, 0x37}, 24), 0) << c.annId << ": the outline is not in the picture";
    }
}

// A picture not made within 1.5 seconds settles with nothing, once: a late snapshot is dropped.
TEST(PageBridgeScript, AnElementPictureLaterThanItsTimeLimitSettlesWithNothingOnce) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/placed.html"));
    VirtualClock clock;
    int settled = 0;
    // Starts with a value, so that finding it empty later proves the callback stored nothing there
    // and was not merely never called.
    std::optional<std::string> last = std::string("unset");
    {
        ScopedClock scoped(clock);
        // The main loop does not run inside this block, so the real snapshot cannot finish first
        // and only the virtual clock can settle the request.
        ElementPicture::capture(page.webView(), {100, 100, 200, 80}, {1200, 800}, [&](std::optional<std::string> made) {
            ++settled;
            last = std::move(made);
        });
        // One millisecond short of the limit nothing may happen; the next step reaches 1500
        // exactly, which pins the limit from both sides.
        clock.advance(std::chrono::milliseconds(1499));
        EXPECT_EQ(settled, 0);
        clock.advance(std::chrono::milliseconds(1));
        EXPECT_EQ(settled, 1) << "settled at the limit";
        EXPECT_FALSE(last.has_value());
    }
    // Back on the real clock, the loop lets the snapshot finish. A second call of the callback
    // would raise `settled` to 2.
    test::runMainLoopFor(1500ms);  // the snapshot comes late and changes nothing
    EXPECT_EQ(settled, 1);
    // Once the request has settled, no timer of it may be left on the clock.
    EXPECT_EQ(clock.pendingCount(), 0u);

    // In time, the same request gives the picture.
    bool done = false;
    ElementPicture::capture(page.webView(), {100, 100, 200, 80}, {1200, 800}, [&](std::optional<std::string> made) {
        last = std::move(made);
        done = true;
    });
    ASSERT_TRUE(test::runMainLoopUntil([&] { return done; }, 20s));
    ASSERT_TRUE(last);
    // The area of 200 × 80 is drawn at twice its size, as its longer side stays within 480.
    EXPECT_EQ(pngSize(*last), (std::pair<int, int>{400, 160}));
}

TEST(PageBridgeScript, ACommandPayloadArrivesInThePageUnchanged) {
    VANTORA_REQUIRE_DISPLAY();
    FixtureServer server;
    BridgePage page;
    page.load(server.url("/nav.html"));
    // The page's own listener keeps the detail as it arrived, so the check does not depend on what
    // the bridge does with a type it does not know.
    page.eval("window.addEventListener('vt-from-canvas', function (e) { window.lastDetail = e.detail; }); 1");
    // These characters could end or change a JavaScript literal: a backtick, a template
    // placeholder, a backslash, a double quote, a line break, and the bytes E2 80 A8, which are
    // U+2028, the Unicode line separator.
    const std::string tricky = "a`b${c}\\d/e\"f\xE2\x80\xA8g\nh";
    page.command(JSONValue::object({{"type", "vt-echo"}, {"text", tricky}, {"n", 12.5}}));
    // Read as a plain string, so it is compared with the original text itself and not with an
    // escaped form of it.
    EXPECT_EQ(page.eval("window.lastDetail.text", true), tricky);
    EXPECT_EQ(page.eval("window.lastDetail.n"), "12.5");
}

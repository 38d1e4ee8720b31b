// The Library's live previews in a real project window: the packaged catalogue helper runs
// under the real node on a fixture project, the app finds its port and checks its handshake,
// the catalogue page loads with each component's preview drawn in its card, and the page's messages
// are answered (or ignored) as they should be; a catalogue started by hand is reached by its
// typed address. Everything stays on the loopback interface.

#include "window/DocumentWindowController.hpp"

#include "agents/AgentsTestSupport.hpp"
#include "agents/BundledTools.hpp"
#include "canvas/CanvasFixtures.hpp"
#include "canvas/CanvasHost.hpp"
#include "devserver/CatalogueProtocol.hpp"
#include "devserver/CatalogueWebView.hpp"
#include "devserver/ComponentCatalogueController.hpp"
#include "devserver/PreviewCheckView.hpp"
#include "frames/FrameURLPolicy.hpp"
#include "frames/FrameWebView.hpp"
#include "platform/ui/DisplayGL.hpp"
#include "model/ProjectTrust.hpp"
#include "model/VantoraDocument.hpp"
#include "project/WebProjectScanner.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/AppEnvironment.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"
#include "support/gui/FixtureServer.hpp"
#include "support/gui/WebScript.hpp"
#include "support/gui/XInput.hpp"

#include <gtest/gtest.h>
#include <webkit/webkit.h>
#include <X11/keysym.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>

using namespace vantora;
namespace fs = std::filesystem;
namespace P = vantora::CatalogueProtocol;

namespace {

void put(const fs::path& root, const std::string& relative, const std::string& text) {
    fs::create_directories((root / relative).parent_path());
    std::ofstream(root / relative, std::ios::binary) << text;
}

// `count` components Tile00, Tile01, …: each a 120 px block of real React in its own colour
// (`colour(i)` gives "r,g,b").
void writeTiles(const fs::path& site, int count, const std::function<std::string(int)>& colour) {
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Tile%02d", i);
        put(site, std::string("components/") + name + ".tsx",
            std::string("export function ") + name + "() {\n  return <div style={{ background: \"rgb(" + colour(i) +
                ")\", height: \"120px\" }} />;\n}\n");
    }
}

bool processGone(int pid) { return pid > 0 && ::kill(pid, 0) != 0; }

std::string text(const Gtk::Label& label) { return label.get_text(); }

// The page as WebKit draws it (a window render shows web views blank), saved as a PNG.
bool snapshotPage(WebKitWebView* view, const fs::path& file) {
    struct Result {
        bool done = false;
        bool saved = false;
        std::string file;
    };
    auto result = std::make_shared<Result>();
    result->file = file.string();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (texture) {
                (*held)->saved = gdk_texture_save_to_png(texture, (*held)->file.c_str());
                g_object_unref(texture);
            }
            (*held)->done = true;
        },
        new std::shared_ptr<Result>(result));
    return test::runMainLoopUntil([&] { return result->done; }, std::chrono::seconds(30)) && result->saved;
}

// The whole page as WebKit draws it (frames out of view included), its pixels kept.
struct PagePixels {
    int width = 0, height = 0;
    std::vector<guchar> bytes;  // B, G, R, A (premultiplied, opaque here)
    // The colour at a point as "r,g,b".
    std::string at(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return "outside";
        const guchar* p = &bytes[(static_cast<std::size_t>(y) * width + x) * 4];
        return std::to_string(p[2]) + "," + std::to_string(p[1]) + "," + std::to_string(p[0]);
    }
};

std::optional<PagePixels> pagePixels(WebKitWebView* view, const fs::path& file) {
    struct Result {
        bool done = false;
        std::optional<PagePixels> pixels;
        std::string file;
    };
    auto result = std::make_shared<Result>();
    result->file = file.string();
    webkit_web_view_get_snapshot(
        view, WEBKIT_SNAPSHOT_REGION_FULL_DOCUMENT, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            std::unique_ptr<std::shared_ptr<Result>> held(static_cast<std::shared_ptr<Result>*>(data));
            GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), res, nullptr);
            if (texture) {
                gdk_texture_save_to_png(texture, (*held)->file.c_str());
                PagePixels pixels;
                pixels.width = gdk_texture_get_width(texture);
                pixels.height = gdk_texture_get_height(texture);
                pixels.bytes.resize(static_cast<std::size_t>(pixels.width) * pixels.height * 4);
                gdk_texture_download(texture, pixels.bytes.data(), static_cast<gsize>(pixels.width) * 4);
                (*held)->pixels = std::move(pixels);
                g_object_unref(texture);
            }
            (*held)->done = true;
        },
        new std::shared_ptr<Result>(result));
    if (!test::runMainLoopUntil([&] { return result->done; }, std::chrono::seconds(60))) return std::nullopt;
    return result->pixels;
}

// Where a card's preview lies in the document: "x,y,width,height".
std::string frameRect(WebKitWebView* view, const std::string& name) {
    return test::evaluateScript(view, "(() => { const f = [...document.querySelectorAll('li')].find(li => "
                                      "li.querySelector('strong').textContent === '" + name +
                                          "').querySelector('.preview'); if (!f) return ''; const r = f.getBoundingClientRect();"
                                          " return [r.left + scrollX, r.top + scrollY, r.width, r.height].map(Math.round).join(','); })()");
}

// Scrolls the Library's page as the user does, by the wheel, Page Down and End (after a click on
// the page's margin, which only focuses it), until its end shows and the last card is drawn.
void scrollToTheEndAsTheUser(test::XInput& input, Gtk::Widget& web, WebKitWebView* view) {
    const auto scrollY = [&] { return std::stoi(test::evaluateScript(view, "String(Math.round(scrollY))")); };
    input.moveTo(web, web.get_width() / 2.0, web.get_height() / 2.0);
    input.wheel(5);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scrollY() > 0; }, std::chrono::seconds(10)));
    input.click(web, 6, 6);
    const int before = scrollY();
    input.key(XK_Page_Down);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scrollY() > before; }, std::chrono::seconds(10)));
    input.key(XK_End);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(view, "String(Math.abs(scrollY + innerHeight - document.documentElement.scrollHeight) < 2)") == "true"; },
        std::chrono::seconds(10)));
    // Every card scrolled to is drawn: the last one too.
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(view, "document.querySelector('li:last-child').dataset.state") == "rendered"; },
        std::chrono::seconds(30)));
}

// The centre of a card's "Add to canvas" button in the view, or nothing.
std::optional<std::pair<double, double>> addButtonCentre(WebKitWebView* view, const std::string& name) {
    double x = 0, y = 0;
    const std::string at = test::evaluateScript(view, "(() => { const r = document.querySelector('button[data-name=\"" + name +
                                                          "\"]').getBoundingClientRect(); return (r.left + r.width / 2) + ',' + (r.top + r.height / 2); })()");
    if (std::sscanf(at.c_str(), "%lf,%lf", &x, &y) != 2) return std::nullopt;
    return std::make_pair(x, y);
}

// Whether any card says it is being checked or blames its preview for holding up the others.
constexpr const char* blamedCards =
    "[...document.querySelectorAll('li')].filter(li => /held up|Checking/.test(li.textContent)).map(li => "
    "li.querySelector('strong').textContent).join(',')";

// Evaluates expressions inside the previews' frames, each a document of its own with an opaque
// origin that the catalogue page cannot reach: a script of a test world, injected into every
// frame loaded after the probe is made, runs what the page posts to its frame and posts the
// result back to the test on a channel of that world.
class FrameProbe {
public:
    explicit FrameProbe(WebKitWebView* view) : view_(view) {
        manager_ = WEBKIT_USER_CONTENT_MANAGER(g_object_ref(webkit_web_view_get_user_content_manager(view)));
        WebKitUserScript* script = webkit_user_script_new_for_world(R"JS((() => {
  if (window === window.top) return;
  const handler = window.webkit.messageHandlers.vantoraTest;
  window.addEventListener("message", (event) => {
    const data = event.data;
    if (typeof data !== "string" || !data.startsWith("vantora-test:")) return;
    // A frame loaded again for the probe is asked again until its preview has rendered.
    if (!document.body || document.body.dataset.state === "rendering") return;
    const rest = data.slice(13);
    const colon = rest.indexOf(":");
    let result;
    try {
      result = String((0, eval)(rest.slice(colon + 1)));
    } catch (error) {
      result = "error: " + error;
    }
    handler.postMessage(rest.slice(0, colon) + "\n" + result);
  });
})();)JS", WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, "vantora-test", nullptr, nullptr);
        webkit_user_content_manager_add_script(manager_, script);
        webkit_user_script_unref(script);
        handler_ = g_signal_connect(manager_, "script-message-received::vantoraTest", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
            char* text = jsc_value_to_string(value);
            const std::string message = text ? text : "";
            g_free(text);
            const auto newline = message.find('\n');
            if (newline != std::string::npos)
                static_cast<FrameProbe*>(data)->results_[message.substr(0, newline)] = message.substr(newline + 1);
        }), this);
        webkit_user_content_manager_register_script_message_handler(manager_, "vantoraTest", "vantora-test");
    }
    ~FrameProbe() {
        g_signal_handler_disconnect(manager_, handler_);
        webkit_user_content_manager_unregister_script_message_handler(manager_, "vantoraTest", "vantora-test");
        g_object_unref(manager_);
    }
    // `expression` evaluated in the frame of the card named `name` (its document, its window).
    std::string in(const std::string& name, const std::string& expression) {
        const std::string key = std::to_string(++asked_);
        std::string quoted = "\"vantora-test:" + key + ":";
        for (char c : expression) {
            if (c == '"' || c == '\\') quoted += '\\';
            quoted += c == '\n' ? ' ' : c;
        }
        quoted += "\"";
        // Asked again until it answers; a frame loaded before the probe was made is loaded again.
        const auto post = [&](bool reload) {
            return test::evaluateScript(view_, "(() => { const li = [...document.querySelectorAll('li')].find(li => "
                                               "li.querySelector('strong').textContent === '" + name +
                                                   "'); const f = li && document.querySelector('iframe.preview[data-id=\"' + li.dataset.id + '\"]');"
                                               " if (!f) return 'no frame';" +
                                                   (reload ? " f.src = f.dataset.src;" : "") +
                                                   " f.contentWindow.postMessage(" + quoted + ", '*'); return 'sent'; })()");
        };
        for (int attempt = 0; attempt < 40 && !results_.contains(key); ++attempt) {
            const std::string sent = post(attempt == 6);
            if (sent != "sent") return sent;
            (void)test::runMainLoopUntil([&] { return results_.contains(key); }, std::chrono::milliseconds(500));
        }
        if (!results_.contains(key)) return "no answer";
        return results_[key];
    }

private:
    WebKitWebView* view_;
    WebKitUserContentManager* manager_;
    unsigned long handler_ = 0;
    int asked_ = 0;
    std::map<std::string, std::string> results_;
};

// The project renders with the real React 19 that scripts/setup installs for the tests, copied in
// (the helper reads nothing outside the project folder).
void useRealReact(const fs::path& root) {
    const fs::path modules = test::fixturesDir() / "catalogue" / "react19" / "node_modules";
    ASSERT_TRUE(fs::exists(modules / "react-dom" / "client.js")) << modules << " is missing: run scripts/setup";
    fs::remove_all(root / "node_modules");
    fs::copy(modules, root / "node_modules", fs::copy_options::recursive);
    put(root, "package.json", R"({"name": "kit", "private": true, "dependencies": {"react": "19.2.9", "react-dom": "19.2.9"}})");
}

// The window's toggle button with this label (the Flow / Library switch).
Gtk::ToggleButton* toggleLabelled(Gtk::Widget& root, const std::string& label) {
    if (auto* toggle = dynamic_cast<Gtk::ToggleButton*>(&root); toggle && toggle->get_label().raw() == label) return toggle;
    for (Gtk::Widget* child = root.get_first_child(); child; child = child->get_next_sibling())
        if (auto* found = toggleLabelled(*child, label)) return found;
    return nullptr;
}

void click(Gtk::Button* button) {
    ASSERT_TRUE(button);
    g_signal_emit_by_name(button->gobj(), "clicked");
}

// A catalogue helper started by hand on `folder` (any free port), as the copied command would.
std::shared_ptr<ServerProcess> startByHand(const fs::path& folder) {
    ServerProcess::Spec spec;
    spec.executable = BundledTools::node().value();
    spec.arguments = {BundledTools::script(P::scriptName).value().string(), folder.string(), "0"};
    spec.environment = {{"PATH", "/usr/bin:/bin"}};
    spec.workingDirectory = folder;
    auto started = ServerProcess::start(spec);
    if (auto* failure = std::get_if<std::string>(&started)) {
        ADD_FAILURE() << *failure;
        return nullptr;
    }
    return std::get<std::shared_ptr<ServerProcess>>(started);
}

// Hog renders, then takes memory without end in timers while its page keeps answering; Swatch is
// a healthy preview of one colour.
constexpr const char* hogSource =
    "const kept: Float64Array[] = [];\n"
    "function grow() { for (let i = 0; i < 4; i += 1) kept.push(new Float64Array(1 << 20).fill(1)); setTimeout(grow, 0); }\n"
    "export function Hog() { grow(); return <p>Hog</p>; }\n";
constexpr const char* swatchSource =
    "export function Swatch() {\n  return <div style={{ background: \"rgb(20, 120, 220)\", height: \"120px\" }} />;\n}\n";

// The previews' memory limit (MB) for the length of one test.
struct ScopedMemoryLimit {
    explicit ScopedMemoryLimit(unsigned megabytes) { CatalogueWebView::setMemoryLimitMB(megabytes); }
    ~ScopedMemoryLimit() { CatalogueWebView::setMemoryLimitMB(before); }
    ScopedMemoryLimit(const ScopedMemoryLimit&) = delete;
    ScopedMemoryLimit& operator=(const ScopedMemoryLimit&) = delete;
    unsigned before = CatalogueWebView::memoryLimitMB();
};

class LibraryPreviewTest : public ::testing::Test {
protected:
    // Waits for the Library's helper to connect; a failure shows what the helper printed and the
    // Library's status.
    static ::testing::AssertionResult helperAnswers(ComponentCatalogueController& library) {
        if (test::runMainLoopUntil([&] { return library.connection().has_value(); }, std::chrono::seconds(60)))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << library.helperOutput() << "\n" << text(library.status());
    }
    // Opens the Library as a user does, with a real click on its toolbar button, and waits for
    // its helper to answer.
    static ::testing::AssertionResult openLibraryByClick(DocumentWindowController& controller, test::XInput& input) {
        if (!test::runMainLoopUntil([&] { return controller.window().get_mapped(); }))
            return ::testing::AssertionFailure() << "the project window was never shown";
        Gtk::ToggleButton* button = toggleLabelled(controller.window(), "Library");
        if (!button || !test::waitForRepaint(controller.window()))
            return ::testing::AssertionFailure() << "no Library button drawn";
        input.click(*button, button->get_width() / 2.0, button->get_height() / 2.0);
        if (!test::runMainLoopUntil(
                [&] { return controller.componentCatalogue() && controller.componentCatalogue()->isPresented(); }))
            return ::testing::AssertionFailure() << "the Library did not open on the click";
        return helperAnswers(*controller.componentCatalogue());
    }
    void SetUp() override {
        ASSERT_TRUE(test::PrivateDisplay::ensure());
        VANTORA_REQUIRE_DISPLAY();
        env.cardsWithoutPages();
        env.useAppTheme();
        test::AppEnvironment::useProjectWindows();
        // Card and Nav render; Broken does not compile; Thrower throws while rendering.
        site = env.projects().path() / "kit";
        fs::copy(test::fixturesDir() / "catalogue" / "kit", site, fs::copy_options::recursive);
    }
    void TearDown() override {
        test::closeAllDocuments();
        ProjectTrust::revokeAll();
        for (auto& process : byHand)
            if (process) process->stop(SIGKILL, std::chrono::milliseconds(0));
    }

    // A project window whose map is the fixture's, with one page frame.
    test::OpenedProject open() {
        const auto file = test::writeProject(env.projects().path(), "Kit.vantora",
                                             test::payload({test::webFrame("a", "https://a.test", 0, 100, 400, 300)}));
        auto opened = test::openProjectWindow(file);
        if (opened) opened.document->workspace().setProjectMap(WebProjectScanner::scan(site));
        return opened;
    }

    test::AppEnvironment env;
    ScriptedSheets& sheets = env.useScriptedSheets();
    fs::path site;
    std::vector<std::shared_ptr<ServerProcess>> byHand;
};

TEST_F(LibraryPreviewTest, TheHelperStartsTheCatalogueLoadsAndItsMessagesAddAComponentToTheCanvas) {
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(library.helperProcess());
    const int helperPID = library.helperProcess()->pid();
    EXPECT_EQ(text(library.status()), "Found 4 candidates. Rendering components from project source\u2026");

    ASSERT_TRUE(helperAnswers(library));
    const std::string origin = *library.connection();
    EXPECT_TRUE(origin.starts_with("http://127.0.0.1:"));
    EXPECT_EQ(std::string(library.address().get_text()), origin);
    EXPECT_NE(library.helperOutput().find("VANTORA_CATALOG_PORT="), std::string::npos);
    EXPECT_EQ(text(library.status()), "4 components \u00b7 rendered from project source");
    EXPECT_FALSE(library.status().get_visible());
    EXPECT_FALSE(library.components().get_visible());
    EXPECT_EQ(opened.document->workspace().projectMap()->catalogURL, origin);
    ASSERT_EQ(library.componentIDs().size(), 4u);
    const std::string projectID = *library.projectID();

    // The page loads and reports its ids; each component is built from the project's sources
    // and rendered in its card's own document (a sandboxed frame), or shows why not in its place.
    WebKitWebView* view = library.web()->webView();
    FrameProbe probe(view);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.acceptedMessages() >= 1; }, std::chrono::seconds(60)));
    const std::string cardID = test::evaluateScript(view, "document.querySelector('button[data-name=\"Card\"]').dataset.add");
    EXPECT_TRUE(library.componentIDs().contains(cardID)) << cardID;
    const char* states = "[...document.querySelectorAll('li')].map(li => li.querySelector('strong').textContent + ':' +"
                         " li.dataset.state).join(',')";
    std::string seen;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            seen = test::evaluateScript(view, states);
            return seen == "Broken:build-error,Card:rendered,Nav:rendered,Thrower:render-error";
        },
        std::chrono::seconds(90)))
        << seen;
    const auto inFrame = [&](const std::string& name, const std::string& expression) {
        return probe.in(name, "(() => { const d = document; return " + expression + "; })()");
    };
    // Each frame is a document of another origin (opaque): the page cannot reach into it.
    EXPECT_EQ(test::evaluateScript(view, "(() => { try { return String(document.querySelector('iframe.preview').contentDocument); }"
                                         " catch (e) { return 'refused'; } })()"),
              "null");
    EXPECT_EQ(inFrame("Card", "String(origin)"), "null");
    // Rendered by the project's own code: its helper upper-cases the title, its CSS module styles it.
    EXPECT_EQ(inFrame("Card", "d.querySelector('#root [data-kind=card] h2').textContent"), "QUARTERLY REPORT");
    EXPECT_EQ(inFrame("Card", "getComputedStyle(d.querySelector('[data-kind=card]')).borderTopLeftRadius"), "10px");
    EXPECT_EQ(inFrame("Nav", "[...d.querySelectorAll('#root nav a')].map(a => a.textContent).join('|')"), "Home|Docs|Blog");
    EXPECT_EQ(inFrame("Broken", "d.querySelector('#vantora-error h1').textContent"), "Broken could not be built");
    EXPECT_TRUE(inFrame("Broken", "d.querySelector('#vantora-error pre').textContent")
                    .starts_with("components/Broken.tsx:2:"));
    EXPECT_EQ(inFrame("Thrower", "d.querySelector('#vantora-error h1').textContent"), "Thrower could not be rendered");
    EXPECT_TRUE(inFrame("Thrower", "d.querySelector('#vantora-error pre').textContent")
                    .starts_with("Error: Thrower needs a signed-in user"));
    // Its stack names the project's files, not lines of the bundle.
    EXPECT_NE(inFrame("Thrower", "d.querySelector('#vantora-error pre').textContent")
                  .find("\nThrower (components/Thrower.tsx)\n"),
              std::string::npos);
    EXPECT_EQ(test::evaluateScript(view, "[...document.querySelectorAll('.badge')].map(b => b.textContent).join('|')"),
              "Build failed|||Render failed");
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_TRUE(test::renderWidgetToPng(controller.window(), test::renderOutputDir() / "library-live.png"));
    EXPECT_TRUE(snapshotPage(view, test::renderOutputDir() / "library-live-page.png"));

    // Ignored: a message an embedded frame posts, one of another project, one of an unknown
    // action. Then a valid report of one id, which is the only one that counts.
    test::evaluateScript(view, "document.body.append(document.createElement('iframe')); 1");
    const int before = library.acceptedMessages();
    const std::string marker = "00000000000000aa";
    test::evaluateScript(view,
                         "document.querySelector('body > iframe').contentWindow.eval(\"parent.postMessage({componentCatalog: "
                         "{projectId: '" + projectID + "', action: 'catalogLoaded', ids: []}}, '*')\");"
                         "window.postMessage({componentCatalog: {projectId: 'other', action: 'catalogLoaded', ids: []}}, '*');"
                         "window.postMessage({componentCatalog: {projectId: '" + projectID + "', action: 'explode'}}, '*');"
                         "window.postMessage({componentCatalog: {projectId: '" + projectID +
                             "', action: 'catalogLoaded', ids: ['" + marker + "']}}, '*'); 1");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.acceptedMessages() > before; }));
    EXPECT_EQ(library.acceptedMessages(), before + 1);
    EXPECT_EQ(library.componentIDs(), std::set<std::string>{marker});
    // With the real ids back, the user's click on the page's button adds the first component;
    // neither a message of the page asking for one nor a click made by a script adds anything.
    test::evaluateScript(view, "window.postMessage({componentCatalog: {projectId: '" + projectID +
                                   "', action: 'catalogLoaded', ids: [...document.querySelectorAll('li')].map(li => li.dataset.id)}},"
                                   " location.origin); 1");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.componentIDs().size() == 4; }));
    const std::size_t framesBefore = opened.document->workspace().frames().size();
    const int acceptedBefore = library.acceptedMessages();
    test::evaluateScript(view, "window.postMessage({componentCatalog: {projectId: '" + projectID +
                                   "', action: 'addComponent', url: location.origin + '/preview.html?id=" + cardID +
                                   "&project=" + projectID + "', name: 'Card'}}, location.origin);"
                                   " document.querySelector('button[data-name=\"Card\"]').click();"
                                   " document.querySelector('button[data-name=\"Card\"]').dispatchEvent(new MouseEvent('click', {bubbles: true})); 1");
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(library.acceptedMessages(), acceptedBefore);
    EXPECT_EQ(opened.document->workspace().frames().size(), framesBefore);
    {
        // The user's own click, through the X server.
        test::XInput input;
        ASSERT_TRUE(input.ok());
        test::evaluateScript(view, "document.querySelector('button[data-name=\"Card\"]').scrollIntoView({block: 'center'}); 1");
        double x = 0, y = 0;
        ASSERT_EQ(std::sscanf(test::evaluateScript(view, "(() => { const r = document.querySelector('button[data-name=\"Card\"]')"
                                                         ".getBoundingClientRect(); return (r.left + r.width / 2) + ',' + (r.top + r.height / 2); })()")
                                  .c_str(),
                              "%lf,%lf", &x, &y),
                  2);
        ASSERT_TRUE(test::waitForRepaint(controller.window()));
        input.click(library.web()->widget(), x, y);
    }
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return opened.document->workspace().frames().size() == framesBefore + 1; }));
    const FrameModel added = opened.document->workspace().frames().front();  // a new frame lies on top
    EXPECT_EQ(added.label, "Card");
    EXPECT_EQ(added.url, origin + "/preview.html?id=" + cardID + "&project=" + projectID);
    EXPECT_EQ(added.x, 80);
    EXPECT_EQ(added.y, 100 + 300 + 160);
    EXPECT_EQ(added.w, 640);
    EXPECT_EQ(added.h, 480);
    EXPECT_EQ(added.id.size(), 36u);
    EXPECT_EQ(text(library.status()), "Added Card to the canvas. Close the catalogue to see it.");
    EXPECT_FALSE(library.status().get_visible());
    EXPECT_EQ(controller.canvasHost().selection().frameIDs(), std::vector<std::string>{added.id});
    {
        // The added frame's address is the component's own page, which mounts it by itself.
        Gtk::Window window;
        WebKitWebView* page = WEBKIT_WEB_VIEW(webkit_web_view_new());
        window.set_child(*Glib::wrap(GTK_WIDGET(page)));
        window.present();
        webkit_web_view_load_uri(page, added.url.c_str());
        std::string state;
        EXPECT_TRUE(test::runMainLoopUntil(
            [&] { return (state = test::evaluateScript(page, "document.body ? document.body.dataset.state : ''")) == "rendered"; },
            std::chrono::seconds(60)))
            << state;
        EXPECT_EQ(test::evaluateScript(page, "document.querySelector('#root [data-kind=card] h2').textContent"), "QUARTERLY REPORT");
        window.unset_child();
    }

    // The main frame stays on the catalogue: a page of another loopback port is refused.
    test::FixtureServer other(test::FixtureServer::page("<h1>Elsewhere</h1>"));
    ASSERT_TRUE(other.listening());
    test::evaluateScript(view, "location.href = '" + other.url("/") + "'; 1");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.web()->refusedNavigations() >= 1; }));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(view); }));
    EXPECT_TRUE(P::sameOrigin(webkit_web_view_get_uri(view), origin)) << webkit_web_view_get_uri(view);

    // Closing the Library stops the helper; its exit changes nothing on screen.
    controller.showFlow();
    EXPECT_FALSE(library.helperProcess());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return processGone(helperPID); }, std::chrono::seconds(20)));
    EXPECT_EQ(text(library.status()), "Added Card to the canvas. Close the catalogue to see it.");
}

TEST_F(LibraryPreviewTest, ATypedAddressConnectsOnlyToACatalogueOfThisProject) {
    // Not trusted, and nobody answers the question: the helper does not start.
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    EXPECT_FALSE(library.helperProcess());
    EXPECT_EQ(text(library.status()), "Live previews are off for this project. Click Refresh to allow them.");
    // The rescan on opening writes the status line when it lands.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.rescansApplied() > 0; }));
    EXPECT_EQ(std::string(library.address().get_text()), ComponentCatalogueController::defaultAddress);

    click(library.setupButton());
    EXPECT_TRUE(library.setup().get_visible());
    EXPECT_EQ(text(library.status()), "Optional: connect the local helper to render live component previews.");
    library.address().set_text("http://localhost:4319");
    click(library.connectButton());
    EXPECT_EQ(text(library.status()), "Use a local catalogue address such as http://127.0.0.1:4319.");

    // A catalogue of another folder is refused with the mismatch text.
    const fs::path elsewhere = env.projects().path() / "elsewhere";
    put(elsewhere, "src/Other.tsx", "export const Other = () => null\n");
    auto foreign = byHand.emplace_back(startByHand(elsewhere));
    auto mine = byHand.emplace_back(startByHand(site));
    ASSERT_TRUE(foreign && mine);
    ASSERT_TRUE(test::runMainLoopUntil([&] {
        return reportedCataloguePort(foreign->output().text()) && reportedCataloguePort(mine->output().text());
    }, std::chrono::seconds(30)));
    library.address().set_text(" " + P::originForPort(*reportedCataloguePort(foreign->output().text())) + "/ ");
    click(library.connectButton());
    EXPECT_TRUE(library.connecting());
    EXPECT_EQ(text(library.status()), "Connecting\u2026");
    // A second press while connecting starts nothing.
    const auto generation = library.generation();
    click(library.connectButton());
    EXPECT_EQ(text(library.status()), "Use a local catalogue address such as http://127.0.0.1:4319.");
    EXPECT_EQ(library.generation(), generation);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !library.connecting(); }, std::chrono::seconds(30)));
    EXPECT_EQ(text(library.status()), std::string("Could not connect. ") + P::mismatchText);
    EXPECT_FALSE(library.connection());

    // The project's own catalogue connects; the page shows in place of the list.
    const std::string origin = P::originForPort(*reportedCataloguePort(mine->output().text()));
    library.address().set_text(origin);
    click(library.connectButton());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.connection().has_value(); }, std::chrono::seconds(30)))
        << text(library.status());
    EXPECT_EQ(*library.connection(), origin);
    EXPECT_EQ(text(library.status()), "4 components \u00b7 rendered from project source");
    EXPECT_FALSE(library.setup().get_visible());
    EXPECT_FALSE(library.components().get_visible());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.acceptedMessages() >= 1; }, std::chrono::seconds(60)));

    // Refresh without a helper reconnects the typed address.
    click(library.refreshButton());
    EXPECT_EQ(text(library.status()), "Connecting\u2026");
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.connection().has_value(); }, std::chrono::seconds(30)));

    // The copied command starts the helper by hand.
    click(library.copyButton());
    EXPECT_EQ(text(library.status()), "Start command copied.");
    library.close();
}

TEST_F(LibraryPreviewTest, AHelperThatExitsOrNeverAnswersIsReported) {
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    // The helper ends by itself: the Library says so and forgets the catalogue.
    const int pid = library.helperProcess()->pid();
    library.helperProcess()->signalGroup(SIGTERM);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return !library.helperProcess(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(text(library.status()).starts_with("Live previews stopped. Click Refresh to restart. VANTORA_CATALOG_PORT="))
        << text(library.status());
    EXPECT_FALSE(library.connection());
    EXPECT_TRUE(library.componentIDs().empty());
    EXPECT_TRUE(library.status().get_visible());
    EXPECT_TRUE(library.components().get_visible());
    EXPECT_TRUE(processGone(pid) || test::runMainLoopUntil([&] { return processGone(pid); }));
    // The rescan does not replace what went wrong: it stays until the user acts.
    const std::string stopped = text(library.status());
    const int rescans = library.rescansApplied();
    library.refreshStaticInventory();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.rescansApplied() > rescans; }));
    EXPECT_EQ(text(library.status()), stopped);
    library.variablesSegment().set_active(true);
    library.componentsSegment().set_active(true);
    EXPECT_EQ(text(library.status()), stopped);

    // Refresh starts it again.
    click(library.refreshButton());
    ASSERT_TRUE(library.helperProcess());
    ASSERT_TRUE(helperAnswers(library));
    // Refresh with a running helper: the old one ends first, then a new one connects.
    const int first = library.helperProcess()->pid();
    click(library.refreshButton());
    EXPECT_EQ(text(library.status()), "Restarting component previews\u2026");
    EXPECT_FALSE(library.connection());
    ASSERT_TRUE(helperAnswers(library));
    EXPECT_TRUE(processGone(first));
    EXPECT_NE(library.helperProcess()->pid(), first);
    library.close();
}

TEST_F(LibraryPreviewTest, NothingAPreviewDoesReachesTheLibraryOrTheCanvas) {
    // Real React components that do what real ones do to a page: a modal portalled into the body
    // with the body's scrolling turned off, dialogs, printing, a navigation of the top page, a
    // global focus listener that throws, and a flood of the catalogue's own messages (160,000
    // posts, in bursts of 4,000: one task of them all keeps the shared page busy for 1.4 s of
    // CPU on a quiet machine, and on a loaded one past the 2 s that makes it a runaway, which
    // the runaway tests cover). Each runs in a document of its own: the Library still scrolls,
    // takes the user's clicks, lists and fails nothing for them, and adds nothing to the canvas.
    fs::remove_all(site / "components");
    useRealReact(site);
    put(site, "components/Portal.tsx",
        "import { useEffect } from \"react\";\nimport { createPortal } from \"react-dom\";\n"
        "export function Portal() {\n  useEffect(() => { document.body.style.overflow = \"hidden\"; }, []);\n"
        "  return createPortal(<div role=\"dialog\" style={{ position: \"fixed\", inset: 0, background: \"rgb(0, 0, 0)\" }}>Dialog</div>, document.body);\n}\n");
    put(site, "components/Flood.tsx",
        "import { useEffect } from \"react\";\n"
        "export function Flood() {\n  useEffect(() => {\n"
        "    const projectId = new URLSearchParams(location.search).get(\"project\");\n"
        "    const url = new URL(\"/preview.html\" + location.search, location.href).href;\n"
        "    let i = 0;\n    const burst = () => {\n"
        "      for (const end = i + 500; i < end; i += 1) {\n"
        "        for (const body of [{ projectId, action: \"addComponent\", url, name: \"Flood\" }, { projectId, action: \"catalogLoaded\", ids: [] }]) {\n"
        "          parent.postMessage({ componentCatalog: body }, \"*\");\n          top.postMessage({ componentCatalog: body }, \"*\");\n"
        "          window.postMessage({ componentCatalog: body }, \"*\");\n"
        "          window.webkit?.messageHandlers?.componentCatalog?.postMessage({ frame: url, body });\n        }\n"
        "        dispatchEvent(new CustomEvent(\"vantora-preview\", { detail: \"running\" }));\n      }\n"
        "      if (i < 20000) setTimeout(burst, 0);\n    };\n    burst();\n  }, []);\n"
        "  return <p>Flood</p>;\n}\n");
    put(site, "components/Dialogs.tsx",
        "import { useEffect } from \"react\";\n"
        "export function Dialogs() {\n  useEffect(() => {\n    alert(\"Hello\");\n    confirm(\"Sure?\");\n    prompt(\"Name?\");\n"
        "    print();\n    window.open(\"about:blank\");\n    try { top.location.href = \"about:blank\"; } catch {}\n  }, []);\n"
        "  return <p>Dialogs</p>;\n}\n");
    put(site, "components/FocusThrower.tsx",
        "import { useEffect } from \"react\";\n"
        "export function FocusThrower() {\n  useEffect(() => { window.addEventListener(\"focusin\", () => { throw new Error(\"focus thrower\"); }); }, []);\n"
        "  return <p>FocusThrower</p>;\n}\n");
    put(site, "components/Search.tsx", "export function Search() {\n  return <input autoFocus placeholder=\"Search\" />;\n}\n");
    for (int i = 0; i < 14; ++i) {
        const std::string name = "ZFiller" + std::to_string(10 + i);
        put(site, "components/" + name + ".tsx", "export function " + name + "() {\n  return <p>" + name + "</p>;\n}\n");
    }
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.window().set_default_size(1200, 800);
    const std::size_t framesBefore = opened.document->workspace().frames().size();
    const std::size_t windowsBefore = Gtk::Window::list_toplevels().size();
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    const std::size_t count = library.componentIDs().size();
    ASSERT_EQ(count, 19u);
    const std::string origin = *library.connection();
    WebKitWebView* view = library.web()->webView();
    const char* states = "[...document.querySelectorAll('li')].filter(li => li.dataset.started)"
                         ".map(li => li.querySelector('strong').textContent + ':' + li.dataset.state).join(',')";
    std::string seen;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (webkit_web_view_is_loading(view)) return false;
            seen = test::evaluateScript(view, states);
            for (const char* name : {"Dialogs", "Flood", "FocusThrower", "Portal", "Search"})
                if (seen.find(std::string(name) + ":rendered") == std::string::npos) return false;
            return seen.find("rendering") == std::string::npos;
        },
        std::chrono::seconds(120)))
        << seen;
    test::runMainLoopFor(std::chrono::seconds(2));  // what the flood and the dialogs sent has arrived
    seen = test::evaluateScript(view, states);
    EXPECT_EQ(seen.find("error"), std::string::npos) << seen;
    EXPECT_EQ(library.acceptedMessages(), 1);  // the page's own list
    EXPECT_EQ(library.componentIDs().size(), count);
    EXPECT_EQ(opened.document->workspace().frames().size(), framesBefore);
    EXPECT_TRUE(library.previewWatchdog().failed().empty()) << library.previewWatchdog().fragment();
    EXPECT_TRUE(P::sameOrigin(webkit_web_view_get_uri(view), origin)) << webkit_web_view_get_uri(view);
    EXPECT_EQ(test::evaluateScript(view, "String(document.querySelectorAll('li').length)"), "19");
    EXPECT_EQ(test::evaluateScript(view, "document.body.style.overflow + '|' + document.querySelectorAll('[role=dialog]').length"), "|0");
    EXPECT_EQ(Gtk::Window::list_toplevels().size(), windowsBefore);  // no print dialog, no window

    // The Library scrolls by the wheel, Page Down and End, as the user moves it.
    test::XInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    EXPECT_EQ(test::evaluateScript(view, "String(Math.round(scrollY))"), "0");
    Gtk::Widget& web = library.web()->widget();
    ASSERT_NO_FATAL_FAILURE(scrollToTheEndAsTheUser(input, web, view));

    // A click into the autofocused search box focuses it: the focus listener that throws belongs
    // to FocusThrower's own document, so no card fails, Search least of all.
    test::evaluateScript(view, "document.querySelector('button[data-name=\"Search\"]').scrollIntoView({block: 'center'}); 1");
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    int fx = 0, fy = 0, fw = 0, fh = 0;
    ASSERT_EQ(std::sscanf(frameRect(view, "Search").c_str(), "%d,%d,%d,%d", &fx, &fy, &fw, &fh), 4);
    const int top = std::stoi(test::evaluateScript(view, "String(Math.round(scrollY))"));
    input.click(web, fx + 30, fy - top + 26);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(view, "document.activeElement ? document.activeElement.title : ''") == "Search"; },
        std::chrono::seconds(10)));
    test::runMainLoopFor(std::chrono::milliseconds(500));
    seen = test::evaluateScript(view, states);
    EXPECT_EQ(seen.find("error"), std::string::npos) << seen;

    // And it takes the user's click: "Add to canvas" adds exactly that component.
    const auto button = addButtonCentre(view, "Search");
    ASSERT_TRUE(button);
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    input.click(web, button->first, button->second);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return opened.document->workspace().frames().size() == framesBefore + 1; }));
    EXPECT_EQ(opened.document->workspace().frames().front().label, "Search");
    test::runMainLoopFor(std::chrono::milliseconds(500));
    EXPECT_EQ(opened.document->workspace().frames().size(), framesBefore + 1);
    EXPECT_TRUE(snapshotPage(view, test::renderOutputDir() / "library-isolated-page.png"));
    library.close();
}

TEST_F(LibraryPreviewTest, APreviewThatFloodsItsReportsCostsTheAppAFewAndTheLibraryStaysResponsive) {
    // Storm runs its code hundreds of times a second (timers at 0 ms, animation frames, a message
    // loop of its own) and says it ran, and rendered, each time, as a hostile page might: the app
    // hears a few reports a second of it, nothing is blamed, and the Library scrolls by the
    // user's wheel and keys while every other card draws.
    fs::remove_all(site / "components");
    useRealReact(site);
    put(site, "components/Storm.tsx",
        "import { useEffect } from \"react\";\n"
        "export function Storm() {\n  useEffect(() => {\n    let ticks = 0;\n"
        "    const tick = () => {\n      ticks += 1;\n"
        "      dispatchEvent(new CustomEvent(\"vantora-preview\", { detail: \"running\" }));\n"
        "      dispatchEvent(new CustomEvent(\"vantora-preview\", { detail: \"rendered\" }));\n"
        "      parent.postMessage({ vantoraPreview: { state: \"rendered\" }, storm: ticks }, \"*\");\n    };\n"
        "    const timers = [0, 1, 2, 3].map(() => setInterval(tick, 0));\n"
        "    const frame = () => { tick(); requestAnimationFrame(frame); };\n    requestAnimationFrame(frame);\n"
        "    addEventListener(\"message\", (event) => { if (event.data === \"storm\") { tick(); setTimeout(() => postMessage(\"storm\", \"*\"), 0); } });\n"
        "    postMessage(\"storm\", \"*\");\n"
        "    return () => timers.forEach(clearInterval);\n  }, []);\n"
        "  return <p>Storm</p>;\n}\n");
    for (int i = 0; i < 20; ++i) {
        const std::string name = "ZFiller" + std::to_string(10 + i);
        put(site, "components/" + name + ".tsx", "export function " + name + "() {\n  return <p>" + name + "</p>;\n}\n");
    }
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.window().set_default_size(1200, 800);
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    ASSERT_EQ(library.componentIDs().size(), 21u);
    WebKitWebView* view = library.web()->webView();
    const char* states = "[...document.querySelectorAll('li')].filter(li => li.dataset.started)"
                         ".map(li => li.querySelector('strong').textContent + ':' + li.dataset.state).join(',')";
    std::string seen;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (webkit_web_view_is_loading(view)) return false;
            seen = test::evaluateScript(view, states);
            return seen.find("Storm:rendered") != std::string::npos && seen.find("rendering") == std::string::npos;
        },
        std::chrono::seconds(120)))
        << seen;

    // The flood, as the page around it sees it, against what reaches the app meanwhile.
    test::evaluateScript(view, "window.storm = 0; addEventListener('message', (e) => { if (e.data && e.data.storm) "
                               "window.storm = Math.max(window.storm, e.data.storm); }); 1");
    const auto storm = [&] { return std::stoi(test::evaluateScript(view, "String(window.storm)")); };
    ASSERT_TRUE(test::runMainLoopUntil([&] { return storm() > 0; }, std::chrono::seconds(30)));
    const auto appCPU = [] {
        timespec time{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &time);
        return static_cast<double>(time.tv_sec) * 1000.0 + static_cast<double>(time.tv_nsec) / 1e6;
    };
    // Storm's own reports (other cards that come within a screen of the view meanwhile, as the
    // window takes its size, report their own rendering).
    const std::string stormID = test::evaluateScript(view, "[...document.querySelectorAll('li')].find(li => "
                                                           "li.querySelector('strong').textContent === 'Storm').dataset.id");
    int stormReports = 0;
    auto reportsTo = library.web()->onPreviewReport;
    library.web()->onPreviewReport = [&stormReports, &stormID, reportsTo](const std::string& frame, const std::string& state) {
        stormReports += frame.find("id=" + stormID) != std::string::npos;
        reportsTo(frame, state);
    };
    const int ticksBefore = storm(), reportsBefore = library.previewReports();
    const double cpuBefore = appCPU();
    const auto began = std::chrono::steady_clock::now();
    test::runMainLoopFor(std::chrono::seconds(3));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double cpu = appCPU() - cpuBefore;
    const int ticks = storm() - ticksBefore, allReports = library.previewReports() - reportsBefore, reports = stormReports;
    library.web()->onPreviewReport = reportsTo;
    double load[1] = {0};
    getloadavg(load, 1);
    std::fprintf(stderr, "in %.1f s Storm ran %d times, the app heard %d reports of it (%d in all) and its main thread used %.0f ms of CPU (load %.1f)\n",
                 seconds, ticks, reports, allReports, cpu, load[0]);
    EXPECT_GE(ticks, 150);
    // At most one report each 125 ms once the burst is spent, and the burst of 32 was spent at once.
    EXPECT_LE(reports, static_cast<int>(seconds / 0.125) + 4);

    // The Library scrolls by the wheel, Page Down and End, and every card scrolled to draws.
    test::XInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    Gtk::Widget& web = library.web()->widget();
    ASSERT_NO_FATAL_FAILURE(scrollToTheEndAsTheUser(input, web, view));
    // And takes the user's click on "Add to canvas" while Storm goes on.
    const std::size_t framesBefore = opened.document->workspace().frames().size();
    const auto button = addButtonCentre(view, "ZFiller29");
    ASSERT_TRUE(button);
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    input.click(web, button->first, button->second);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return opened.document->workspace().frames().size() == framesBefore + 1; }));
    const auto& frames = opened.document->workspace().frames();
    EXPECT_EQ(std::count_if(frames.begin(), frames.end(), [](const auto& frame) { return frame.label == "ZFiller29"; }), 1);
    seen = test::evaluateScript(view, states);
    EXPECT_EQ(seen.find("error"), std::string::npos) << seen;
    EXPECT_TRUE(library.previewWatchdog().failed().empty()) << library.previewWatchdog().fragment();
    EXPECT_TRUE(library.previewWatchdog().held().empty()) << library.previewWatchdog().fragment();
    EXPECT_EQ(library.previewWatchdog().reloads(), 0);
    EXPECT_TRUE(snapshotPage(view, test::renderOutputDir() / "library-flooding-preview.png"));
    library.close();
}

TEST_F(LibraryPreviewTest, ALoopInAPreviewsListenerOrAfterItsAwaitIsBlamedOnItNotOnWhoRanBefore) {
    // Ticker is healthy and runs its code sixty times a second. The others loop forever where no
    // timer or then() of theirs is in sight: in a listener of a picture's load, in its onload
    // handler, after an `await` of a response's body, and in a listener of its own message. Each
    // loop is its own preview's: Ticker, which ran just before and is as new as they are, is held
    // with them at most once (checked alone, it is cleared) and never failed.
    fs::remove_all(site / "components");
    useRealReact(site);
    put(site, "public/pixel.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4\" height=\"4\"/>");
    put(site, "components/Ticker.tsx",
        "import { useEffect, useState } from \"react\";\n"
        "export function Ticker() {\n  const [n, setN] = useState(0);\n"
        "  useEffect(() => { let id = 0; const frame = () => { setN((v) => v + 1); id = requestAnimationFrame(frame); };"
        " id = requestAnimationFrame(frame); return () => cancelAnimationFrame(id); }, []);\n"
        "  return <p>Ticker {n}</p>;\n}\n");
    const auto looper = [&](const std::string& name, const std::string& effect) {
        put(site, "components/" + name + ".tsx",
            "import { useEffect } from \"react\";\nexport function " + name + "() {\n  useEffect(() => {\n" + effect +
                "  }, []);\n  return <p>" + name + "</p>;\n}\n");
    };
    looper("OnLoad", "    const image = new Image();\n    image.addEventListener(\"load\", () => { for (;;); });\n"
                     "    image.src = \"/pixel.svg?listener\";\n");
    looper("OnHandler", "    const image = new Image();\n    image.onload = () => { for (;;); };\n    image.src = \"/pixel.svg?handler\";\n");
    looper("Awaited", "    (async () => {\n      const response = await fetch(import.meta.url);\n      await response.text();\n"
                      "      for (;;);\n    })();\n");
    looper("Messaged", "    addEventListener(\"message\", (event) => { if (event.data === \"loop\") for (;;); });\n"
                       "    const channel = new MessageChannel();\n    channel.port1.onmessage = () => postMessage(\"loop\", \"*\");\n"
                       "    channel.port2.postMessage(1);\n");
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.window().set_default_size(1200, 800);
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    ASSERT_EQ(library.componentIDs().size(), 5u);
    WebKitWebView* view = library.web()->webView();
    // The preview script wraps the `on…` handlers of the interfaces it names; walking every
    // constructor of a page of this engine finds none with handlers that it leaves out.
    {
        std::ifstream in(BundledTools::script(P::scriptName).value());
        std::stringstream text;
        text << in.rdbuf();
        const std::string script = text.str();
        const auto at = script.find("export const HANDLER_INTERFACES = [");
        ASSERT_NE(at, std::string::npos);
        const std::string named = script.substr(at, script.find("];", at) - at);
        const std::string withHandlers = test::evaluateScript(
            view,
            "Object.getOwnPropertyNames(window).filter((key) => { const type = /^[A-Z]/.test(key) &&"
            " Object.getOwnPropertyDescriptor(window, key)?.value; return typeof type === 'function' && type.prototype"
            " instanceof EventTarget && Object.getOwnPropertyNames(type.prototype).some((name) => name.startsWith('on')"
            " && Object.getOwnPropertyDescriptor(type.prototype, name).set); }).join(' ')",
            false);
        std::istringstream names(withHandlers);
        int count = 0;
        for (std::string name; names >> name; ++count) EXPECT_NE(named.find('"' + name + '"'), std::string::npos) << name;
        EXPECT_GE(count, 10) << withHandlers;
    }
    std::string ticker;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            ticker = test::evaluateScript(view, "document.querySelector('li[data-id]') && [...document.querySelectorAll('li')]"
                                                ".find(li => li.querySelector('strong').textContent === 'Ticker').dataset.id");
            return ticker.size() == 16;
        },
        std::chrono::seconds(60)))
        << ticker;
    const char* states = "[...document.querySelectorAll('li')].map(li => li.querySelector('strong').textContent + ':' +"
                         " li.dataset.state).join(',')";
    const std::string expected = "Awaited:render-error,Messaged:render-error,OnHandler:render-error,OnLoad:render-error,"
                                 "Ticker:rendered";
    std::string seen;
    int tickerHeld = 0;
    bool heldNow = false;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            const bool held = library.previewWatchdog().held().contains(ticker);
            tickerHeld += held && !heldNow;
            heldNow = held;
            if (webkit_web_view_is_loading(view)) return false;
            seen = test::evaluateScript(view, states);
            return seen == expected && library.previewWatchdog().held().empty();
        },
        std::chrono::seconds(300)))
        << seen << " " << library.previewWatchdog().fragment();
    EXPECT_LE(tickerHeld, 1);
    EXPECT_FALSE(library.previewWatchdog().failed().contains(ticker));
    for (const auto& [id, cause] : library.previewWatchdog().failed()) EXPECT_EQ(cause, PreviewWatchdog::Cause::hang) << id;
    library.close();
}

TEST_F(LibraryPreviewTest, AFrameAddedFromTheLibrarySaysWhatToDoWhileItsHelperIsNotRunning) {
    // The project opened again with the Library closed: nothing answers on the helper's port.
    std::string base;
    {
        test::FixtureServer closed(test::FixtureServer::page("<p>gone</p>"));
        ASSERT_TRUE(closed.listening());
        base = closed.url("");
    }
    ASSERT_TRUE(base.starts_with("http://127.0.0.1:")) << base;
    FrameWebView frame;
    Gtk::Window window;
    window.set_child(*Glib::wrap(frame.widget()));
    window.present();
    frame.loadAddress(base + "/preview.html?id=0123456789abcdef&project=abc");
    std::string seen;
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] {
            seen = test::evaluateScript(frame.webView(), "document.body ? document.body.innerText : ''");
            return seen == FrameURLPolicy::libraryComponentUnavailableText;
        },
        std::chrono::seconds(30)))
        << seen;
    EXPECT_FALSE(FrameURLPolicy::isLibraryComponentAddress(base + "/preview.html?id=xyz"));
    EXPECT_FALSE(FrameURLPolicy::isLibraryComponentAddress("http://example.com:80/preview.html?id=0123456789abcdef"));
    EXPECT_FALSE(FrameURLPolicy::isLibraryComponentAddress(base + "/other.html?id=0123456789abcdef"));
    window.unset_child();
}

TEST_F(LibraryPreviewTest, TheConsentQuestionsTextStaysWhileItIsOpen) {
    // Nobody has answered the question yet: the rescan does not replace what the status line asks.
    const AlertRunner before = ProjectTrust::alertRunner();
    std::function<void(int)> answer;
    ProjectTrust::setAlertRunner([&](const AlertRequest&, std::function<void(int)> done) { answer = std::move(done); });
    auto opened = open();
    ASSERT_TRUE(opened);
    opened.controller->showComponentCatalogue();
    ComponentCatalogueController& library = *opened.controller->componentCatalogue();
    const std::string asking = "Library needs permission to run this project\u2019s build tooling.";
    EXPECT_EQ(text(library.status()), asking);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return library.rescansApplied() > 0; }));
    EXPECT_EQ(text(library.status()), asking);
    // Allowed: the helper starts and says so.
    answer(0);
    EXPECT_TRUE(library.helperProcess());
    EXPECT_TRUE(text(library.status()).starts_with("Found ")) << text(library.status());
    library.close();
    ProjectTrust::setAlertRunner(before);
}

TEST_F(LibraryPreviewTest, ClosingTheLibraryWhileTheHelperStartsStopsIt) {
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(library.helperProcess());
    const int pid = library.helperProcess()->pid();
    const std::string status = text(library.status());
    controller.showFlow();
    ASSERT_TRUE(test::runMainLoopUntil([&] { return processGone(pid); }, std::chrono::seconds(20)));
    test::runMainLoopFor(std::chrono::milliseconds(800));  // a pending startup wait would have resumed by now
    EXPECT_EQ(text(library.status()), status);
    EXPECT_FALSE(library.connection());
    EXPECT_FALSE(library.isPresented());
}

TEST_F(LibraryPreviewTest, AProcessOnThePortThatDoesNotKnowTheNonceIsNeverTakenForTheHelper) {
    ProjectTrust::trust(site);
    // The helper's node is a fake that serves a catalogue of the right folder but without the
    // launch's nonce (another local process answering on the port).
    const fs::path fake = env.projects().path() / "fake-node";
    {
        std::ofstream out(fake);
        out << "#!/bin/sh\nunset VANTORA_CATALOG_NONCE\nexec /usr/bin/node \"$@\"\n";
    }
    fs::permissions(fake, fs::perms::owner_all);
    test::EnvOverride node(BundledTools::nodeOverrideKey, fake.string());
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(library.helperProcess());
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return text(library.status()).starts_with("Component renderer did not start. "); },
        std::chrono::seconds(90)))
        << text(library.status());
    EXPECT_FALSE(library.connection());
    EXPECT_NE(text(library.status()).find("VANTORA_CATALOG_PORT="), std::string::npos);
    EXPECT_TRUE(library.helperProcess());  // left running
    library.close();
}

} // namespace

TEST_F(LibraryPreviewTest, RunawayPreviewsFailWithTheirReasonsAndTheOthersRenderMeanwhile) {
    // With real React: Spin loops forever while rendering; Late renders, then its effect's timer
    // loops a second later; Hog renders,
    // then takes memory without end; Thrower throws. All start in the catalogue page's web
    // process with the healthy ones; each is found out in a process of its own, while the
    // healthy ones render in the page and are never shown as suspects. The loops of this one
    // opening are found at one hang: the page loads again at most twice (once for the loops,
    // once more if Hog's memory is found first), and a healthy card is held at most once.
    put(site, "components/Spin.tsx", "export function Spin() {\n  while (true) {}\n}\n");
    put(site, "components/Late.tsx",
        "import { useEffect } from \"react\";\n"
        "export function Late() {\n  useEffect(() => { setTimeout(() => { for (;;); }, 1000); }, []);\n  return <p>Late</p>;\n}\n");
    put(site, "components/Hog.tsx", hogSource);
    put(site, "components/Swatch.tsx", swatchSource);
    useRealReact(site);
    const ScopedMemoryLimit limit(512);
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    const auto began = std::chrono::steady_clock::now();
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    ASSERT_EQ(library.componentIDs().size(), 8u);

    WebKitWebView* view = library.web()->webView();
    const char* states = "[...document.querySelectorAll('li')].map(li => li.querySelector('strong').textContent + ':' +"
                         " li.dataset.state).join(',')";
    const std::string expected = "Broken:build-error,Card:rendered,Hog:render-error,Late:render-error,Nav:rendered,"
                                 "Spin:render-error,Swatch:rendered,Thrower:render-error";
    // A stuck page answers no script: it is asked only while it answers its pings (a short
    // wait each time), and every answer is checked for blame on a healthy card.
    std::string seen, blamed;
    std::optional<double> healthyAt;
    std::map<std::string, int> holds;  // times each preview was held
    std::set<std::string> heldNow;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            const std::set<std::string>& held = library.previewWatchdog().held();
            for (const auto& id : held)
                if (!heldNow.contains(id)) ++holds[id];
            heldNow = held;
            if (webkit_web_view_is_loading(view)) return false;
            seen = test::evaluateScript(view, std::string("(() => { const b = ") + blamedCards + "; return b ? 'blamed:' + b : " +
                                                  states + "; })()");
            if (seen.starts_with("blamed:")) blamed = seen;
            const double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (!healthyAt && seen.find("Card:rendered") != std::string::npos &&
                seen.find("Nav:rendered") != std::string::npos && seen.find("Swatch:rendered") != std::string::npos)
                healthyAt = now;
            return seen == expected && library.previewWatchdog().held().empty();
        },
        std::chrono::seconds(300)))
        << seen << " " << library.previewWatchdog().fragment();
    const double doneAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    double load[1] = {0};
    getloadavg(load, 1);
    std::fprintf(stderr, "healthy previews drawn %.1f s, every runaway failed %.1f s after opening (load %.1f)\n",
                 healthyAt.value_or(-1), doneAt, load[0]);
    EXPECT_EQ(blamed, "");
    const auto reason = [&](const std::string& name) {
        return test::evaluateScript(view, "[...document.querySelectorAll('li')].find(li => li.querySelector('strong')"
                                          ".textContent === '" + name + "').querySelector('.reason').textContent");
    };
    const std::string hang =
        "Render failed: it kept its page busy for more than 1 s (it may loop forever), so its preview was stopped.";
    EXPECT_EQ(reason("Spin"), hang);
    EXPECT_EQ(reason("Late"), hang);
    // Hog's own process is ended at its memory limit or, when its allocations keep the process
    // from answering, as busy: either way it alone has failed.
    const std::string hog = reason("Hog");
    EXPECT_TRUE(hog == "Render failed: its preview used more memory than a preview may, so it was stopped." || hog == hang)
        << hog;
    EXPECT_EQ(reason("Card"), "");
    EXPECT_EQ(reason("Swatch"), "");
    EXPECT_EQ(test::evaluateScript(view, "[...document.querySelectorAll('.badge')].map(b => b.textContent).join('|')"),
              "Build failed||Render failed|Render failed||Render failed||Render failed");
    const auto idOf = [&](const std::string& name) {
        return test::evaluateScript(view, "[...document.querySelectorAll('li')].find(li => li.querySelector('strong')"
                                          ".textContent === '" + name + "').dataset.id");
    };
    const auto& failed = library.previewWatchdog().failed();
    ASSERT_EQ(failed.size(), 3u) << library.previewWatchdog().fragment();
    EXPECT_EQ(failed.at(idOf("Spin")), PreviewWatchdog::Cause::hang);
    EXPECT_EQ(failed.at(idOf("Late")), PreviewWatchdog::Cause::hang);
    EXPECT_NE(failed.at(idOf("Hog")), PreviewWatchdog::Cause::crash);
    EXPECT_LE(library.previewWatchdog().reloads(), 2);
    for (const auto& name : {"Card", "Nav", "Swatch", "Broken", "Thrower"}) EXPECT_LE(holds[idOf(name)], 1) << name;
    // The thrower shows its own error in its card.
    FrameProbe probe(view);
    EXPECT_EQ(probe.in("Thrower", "document.querySelector('#vantora-error h1').textContent"), "Thrower could not be rendered");
    // The others render from the project's code as always, and are drawn.
    EXPECT_EQ(probe.in("Card", "document.querySelector('#root [data-kind=card] h2').textContent"), "QUARTERLY REPORT");
    EXPECT_EQ(library.previewChecksRunning(), 0u);
    const auto pixels = pagePixels(view, test::renderOutputDir() / "library-runaway-page.png");
    ASSERT_TRUE(pixels);
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(frameRect(view, "Swatch").c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4);
    EXPECT_EQ(pixels->at(x + w / 2, y + 16 + 60), "20,120,220");
    EXPECT_EQ(pixels->at(x + 4, y + 4), "255,255,255");  // the preview's own white page around it
    library.close();
}

TEST_F(LibraryPreviewTest, ACardThePageIsLoadedAgainOverKeepsTheStillOfItsDrawingUntilItDrawsAgain) {
    // Swatch draws; two seconds after it mounted Late loops in its timer and stops the page. The
    // page is loaded again without Late and without Swatch (drawn just before, so still new to
    // the page: held until its own check clears it). Swatch shows what it last drew until its
    // preview draws again: at every read of the page after its first drawing its card shows its
    // live preview or a still of it, never a blank, and the still is Swatch's own picture.
    put(site, "components/Late.tsx",
        "import { useEffect } from \"react\";\n"
        "export function Late() {\n  useEffect(() => { setTimeout(() => { for (;;); }, 2000); }, []);\n  return <p>Late</p>;\n}\n");
    put(site, "components/Swatch.tsx", swatchSource);
    useRealReact(site);
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    WebKitWebView* view = library.web()->webView();
    const char* swatch = "(() => { const li = [...document.querySelectorAll('li')].find(li => li.querySelector('strong')"
                         ".textContent === 'Swatch'); const still = li.querySelector('img.still');"
                         " return li.dataset.id + ' ' + li.dataset.state + (still && still.complete && still.naturalWidth > 0 ? '+still' : ''); })()";
    // Every read of the page (while it answers) until Late has failed and Swatch draws live again.
    std::vector<std::string> reads;
    std::string idOfSwatch;
    bool heldSwatch = false, drawnBefore = false, pictured = false;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            const auto& watchdog = library.previewWatchdog();
            heldSwatch = heldSwatch || (!idOfSwatch.empty() && watchdog.held().contains(idOfSwatch));
            if (webkit_web_view_is_loading(view)) return false;
            const std::string read = test::evaluateScript(view, swatch);
            // A stuck page's process ended before it answered: nothing drawn anew to read.
            if (read.size() < 17 || read.starts_with("error")) return false;
            idOfSwatch = read.substr(0, 16);
            const std::string now = read.substr(17);
            if (watchdog.reloads() == 0) drawnBefore = drawnBefore || now == "rendered";
            if (reads.empty() || reads.back() != now) reads.push_back(now);
            if (now.ends_with("+still") && !pictured) {
                // The still is what Swatch drew: its colour where its preview draws it.
                const auto pixels = pagePixels(view, test::renderOutputDir() / "library-still-page.png");
                int x = 0, y = 0, w = 0, h = 0;
                if (pixels && std::sscanf(frameRect(view, "Swatch").c_str(), "%d,%d,%d,%d", &x, &y, &w, &h) == 4 &&
                    test::evaluateScript(view, swatch).ends_with("+still")) {
                    EXPECT_EQ(pixels->at(x + w / 2, y + 16 + 60), "20,120,220");
                    pictured = true;
                }
            }
            return watchdog.reloads() > 0 && !watchdog.failed().empty() && now == "rendered" && watchdog.held().empty();
        },
        std::chrono::seconds(240)))
        << library.previewWatchdog().fragment();
    std::string seen;
    for (const auto& read : reads) seen += read + " ";
    std::fprintf(stderr, "Swatch %s while its page was loaded again: %s\n", heldSwatch ? "held" : "not held", seen.c_str());
    ASSERT_TRUE(drawnBefore) << "Swatch did not draw before Late stopped the page: " << seen;
    // Never blank as seen once drawn: each read shows the live preview or its still.
    bool drawn = false;
    for (const auto& read : reads) {
        drawn = drawn || read == "rendered";
        if (drawn) {
            EXPECT_TRUE(read == "rendered" || read.ends_with("+still")) << seen;
        }
    }
    // It came back over the reload with its still, Swatch's own picture.
    EXPECT_TRUE(pictured) << seen;
    // Once for the loop; once more at most when the page's start itself was taken for a hang
    // (then Late loops in the page loaded again). Swatch keeps its picture across both.
    EXPECT_LE(library.previewWatchdog().reloads(), 2) << library.previewWatchdog().fragment();
    // Every still goes once its card has drawn again (or failed).
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return test::evaluateScript(view, "String(document.querySelectorAll('img.still').length)") == "0"; },
        std::chrono::seconds(120)))
        << test::evaluateScript(view, "[...document.querySelectorAll('li')].map(li => li.querySelector('strong').textContent"
                                      " + ':' + li.dataset.state + (li.querySelector('img.still') ? '+still' : '')).join(',')");
    library.close();
}

TEST_F(LibraryPreviewTest, APreviewThatAllocatesWithoutEndFailsForItsMemoryAndTheOthersRender) {
    // Hog renders, then keeps taking memory in timers while its page keeps answering. The page's
    // process is found past its share of memory long before WebKit's own limit would end it: the
    // page loads again without Hog, whose own process grows past a check's share in turn, and
    // its card says it used too much memory. The healthy previews render and are never held; the
    // Library's page and the app keep answering throughout.
    put(site, "components/Hog.tsx", hogSource);
    put(site, "components/Swatch.tsx", swatchSource);
    useRealReact(site);
    const ScopedMemoryLimit limit(768);
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    controller.showComponentCatalogue();
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    ASSERT_EQ(library.componentIDs().size(), 6u);
    WebKitWebView* view = library.web()->webView();
    const char* states = "[...document.querySelectorAll('li')].map(li => li.querySelector('strong').textContent + ':' +"
                         " li.dataset.state).join(',')";
    const std::string expected = "Broken:build-error,Card:rendered,Hog:render-error,Nav:rendered,Swatch:rendered,"
                                 "Thrower:render-error";
    std::string seen, blamed;
    std::set<std::string> heldEver;
    std::uint64_t pagePeakMiB = 0;
    auto last = std::chrono::steady_clock::now();
    std::chrono::steady_clock::duration longestTurn{0};
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            const auto now = std::chrono::steady_clock::now();
            longestTurn = std::max(longestTurn, now - last);
            last = now;
            for (const auto& id : library.previewWatchdog().held()) heldEver.insert(id);
            pagePeakMiB = std::max(pagePeakMiB, library.web()->residentMiB().value_or(0));
            if (webkit_web_view_is_loading(view)) return false;
            seen = test::evaluateScript(view, std::string("(() => { const b = ") + blamedCards + "; return b ? 'blamed:' + b : " +
                                                  states + "; })()");
            if (seen.starts_with("blamed:")) blamed = seen;
            last = std::chrono::steady_clock::now();
            return seen == expected && library.previewWatchdog().held().empty();
        },
        std::chrono::seconds(300)))
        << seen << " " << library.previewWatchdog().fragment();
    EXPECT_EQ(blamed, "");
    const auto idOf = [&](const std::string& name) {
        return test::evaluateScript(view, "[...document.querySelectorAll('li')].find(li => li.querySelector('strong')"
                                          ".textContent === '" + name + "').dataset.id");
    };
    const std::string hog = idOf("Hog");
    EXPECT_EQ(library.previewWatchdog().failed(), (std::map<std::string, PreviewWatchdog::Cause>{{hog, PreviewWatchdog::Cause::memory}}));
    EXPECT_EQ(test::evaluateScript(view, "[...document.querySelectorAll('li')].find(li => li.querySelector('strong')"
                                         ".textContent === 'Hog').querySelector('.reason').textContent"),
              "Render failed: its preview used more memory than a preview may, so it was stopped.");
    EXPECT_EQ(heldEver, std::set<std::string>{hog});
    // Found before WebKit's own limit ended the page: one reload, the one without Hog.
    EXPECT_EQ(library.previewWatchdog().reloads(), 1);
    EXPECT_LT(pagePeakMiB, CatalogueWebView::memoryLimitMB());
    EXPECT_LT(longestTurn, std::chrono::seconds(3));
    EXPECT_EQ(library.previewChecksRunning(), 0u);
    FrameProbe probe(view);
    EXPECT_EQ(probe.in("Card", "document.querySelector('#root [data-kind=card] h2').textContent"), "QUARTERLY REPORT");
    library.close();
}

TEST_F(LibraryPreviewTest, EachPreviewHasItsOwnPageTheAppsGlobalStylesReachItAndNothingLeavesItsCard) {
    // The app's global sheet speaks of the document (:root, html, body) and of every button;
    // one component's own sheet styles every paragraph and asks the width. Each preview sees
    // them as in the app, on its own page of its card's width: the catalogue's own buttons and
    // the other previews keep their looks, and a box fixed to the viewport stays inside its card.
    fs::remove_all(site / "components");
    useRealReact(site);
    put(site, "src/main.tsx", "import \"./index.css\";\n");
    put(site, "src/index.css",
        ":root { --brand: rgb(200, 30, 40); }\nhtml body { background: rgb(250, 240, 200); }\n"
        "button { background: rgb(1, 2, 3); }\n@font-face { font-family: Kit; src: local(\"DejaVu Sans\"); }\n");
    put(site, "components/Brand.tsx",
        "export function Brand() {\n  return <button style={{ color: \"var(--brand)\", fontFamily: \"Kit\" }}>Brand</button>;\n}\n");
    put(site, "components/Loud.css",
        "p { color: rgb(0, 150, 0); }\n@media (min-width: 800px) { .wide { color: rgb(200, 0, 0); } }\n"
        "@media screen and (max-width: 799px) { .wide { color: rgb(0, 0, 200); } }\n");
    put(site, "components/Loud.tsx",
        "import \"./Loud.css\";\nexport function Loud() {\n  return <><p>Loud</p><b className=\"wide\">Wide</b></>;\n}\n");
    put(site, "components/Quiet.css",
        ".scheme { color: rgb(0, 0, 255); }\n@media screen and (prefers-color-scheme: dark) { .scheme { color: rgb(255, 0, 0); } }\n");
    put(site, "components/Quiet.tsx",
        "import \"./Quiet.css\";\nexport function Quiet() {\n"
        "  return <><h1 style={{ fontSize: \"5vw\" }}>Quiet</h1><p>Quiet</p><i className=\"scheme\">light</i>"
        "<b className=\"asked\">{\"dark \" + matchMedia(\"(prefers-color-scheme: dark)\").matches + \", light \" +"
        " matchMedia(\"(prefers-color-scheme: light)\").matches}</b></>;\n}\n");
    put(site, "components/Modal.tsx",
        "export function Modal() {\n  return <div data-modal style={{ position: \"fixed\", inset: 0, background: \"rgb(0, 200, 0)\" }} />;\n}\n");
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    opened.controller->showComponentCatalogue();
    ComponentCatalogueController& library = *opened.controller->componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    WebKitWebView* view = library.web()->webView();
    std::string seen;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            seen = test::evaluateScript(view, "[...document.querySelectorAll('li')].map(li => li.dataset.state).join(',')");
            return seen == "rendered,rendered,rendered,rendered";
        },
        std::chrono::seconds(90)))
        << seen;
    FrameProbe probe(view);
    const auto in = [&](const std::string& name, const std::string& expression) { return probe.in(name, expression); };
    const auto onPage = [&](const std::string& name, const std::string& expression) {
        return test::evaluateScript(view, "(() => { const li = [...document.querySelectorAll('li')].find(li => "
                                          "li.querySelector('strong').textContent === '" + name + "'); return " +
                                              expression + "; })()");
    };
    EXPECT_EQ(in("Brand", "getComputedStyle(document.querySelector('button')).color"), "rgb(200, 30, 40)");
    EXPECT_EQ(in("Brand", "getComputedStyle(document.querySelector('button')).backgroundColor"), "rgb(1, 2, 3)");
    EXPECT_EQ(in("Brand", "getComputedStyle(document.body).backgroundColor"), "rgb(250, 240, 200)");
    EXPECT_EQ(in("Brand", "[...document.fonts].some(f => f.family.replace(/\"/g, '') === 'Kit')"), "true");
    EXPECT_EQ(in("Loud", "getComputedStyle(document.querySelector('p')).color"), "rgb(0, 150, 0)");
    // Its viewport is its card's: a query on the width answers the card's width (under 800 px).
    EXPECT_GT(std::stoi(test::evaluateScript(view, "String(innerWidth)")), 800);
    const std::string frameWidth = onPage("Loud", "String(li.querySelector('.preview').clientWidth)");
    EXPECT_LT(std::stoi(frameWidth), 800);
    EXPECT_EQ(in("Loud", "String(innerWidth)"), frameWidth);
    EXPECT_EQ(in("Loud", "String(innerHeight)"), onPage("Loud", "String(li.querySelector('.preview').clientHeight)"));
    EXPECT_EQ(in("Loud", "getComputedStyle(document.querySelector('.wide')).color"), "rgb(0, 0, 200)");
    EXPECT_EQ(in("Quiet", "getComputedStyle(document.querySelector('p')).color"), "rgb(29, 29, 31)");
    EXPECT_EQ(onPage("Brand", "getComputedStyle(li.querySelector('button[data-add]')).backgroundColor"), "rgb(254, 99, 55)");
    EXPECT_EQ(test::evaluateScript(view, "getComputedStyle(document.body).backgroundColor"), "rgb(13, 13, 13)");
    // A box fixed to the viewport fills the card's frame and nothing more.
    EXPECT_EQ(in("Modal", "(() => { const b = document.querySelector('[data-modal]').getBoundingClientRect();"
                          " return [b.left, b.top, b.width - innerWidth, b.height - innerHeight].join(','); })()"),
              "0,0,0,0");
    // Viewport units, orientation and height queries see the card; the colour scheme is light.
    EXPECT_EQ(in("Quiet", "String(Math.round(parseFloat(getComputedStyle(document.querySelector('h1')).fontSize)) === Math.round(innerWidth * 0.05))"),
              "true");
    EXPECT_EQ(in("Quiet", "[matchMedia('(orientation: landscape)').matches, matchMedia('(max-height: 400px)').matches].join(',')"),
              "true,true");
    EXPECT_EQ(in("Quiet", "getComputedStyle(document.querySelector('.scheme')).color"), "rgb(0, 0, 255)");
    EXPECT_EQ(in("Quiet", "document.querySelector('.asked').textContent"), "dark false, light true");
    EXPECT_TRUE(snapshotPage(view, test::renderOutputDir() / "library-styles-page.png"));
    library.close();
}

TEST_F(LibraryPreviewTest, EightyPreviewsAllRenderWithNoneBlamedAndEachDrawsItsColour) {
    // Eighty trivial components of real React, most of them out of view: each is drawn in its
    // colour and none is held back, blamed or failed.
    fs::remove_all(site / "components");
    useRealReact(site);
    const auto colour = [](int i) { return std::to_string(30 + i * 2) + "," + std::to_string(200 - i * 2) + "," +
                                           std::to_string(20 + (i * 37) % 200); };
    writeTiles(site, 80, colour);
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    // Opened as a user does: a click on Library in the window's toolbar.
    test::XInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return controller.window().get_mapped(); }));
    Gtk::ToggleButton* libraryButton = toggleLabelled(controller.window(), "Library");
    ASSERT_TRUE(libraryButton);
    ASSERT_TRUE(test::waitForRepaint(controller.window()));
    const auto began = std::chrono::steady_clock::now();
    input.click(*libraryButton, libraryButton->get_width() / 2.0, libraryButton->get_height() / 2.0);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] { return controller.componentCatalogue() && controller.componentCatalogue()->isPresented(); }));
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_TRUE(helperAnswers(library));
    ASSERT_EQ(library.componentIDs().size(), 80u);
    WebKitWebView* view = library.web()->webView();
    // The previews on screen are drawn first; the others as the page is scrolled a screen at a
    // time (each is drawn as it comes within a screen of the view).
    const char* onScreen = "[...document.querySelectorAll('li')].filter(li => { const r = li.getBoundingClientRect();"
                           " return r.bottom > 0 && r.top < innerHeight; }).every(li => li.dataset.state === 'rendered')";
    std::string seen, blamed;
    std::optional<double> screenAt;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (webkit_web_view_is_loading(view)) return false;
            const std::string b = test::evaluateScript(view, blamedCards);
            if (!b.empty()) blamed = b;
            if (test::evaluateScript(view, onScreen) != "true") return false;
            if (!screenAt) screenAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            seen = test::evaluateScript(view, "(() => { const s = {}; for (const li of document.querySelectorAll('li'))"
                                              " s[li.dataset.state] = (s[li.dataset.state] || 0) + 1; return JSON.stringify(s); })()");
            // A screen further down; from the bottom back to the top, as a user looking for what
            // is not drawn yet would (a card still loading when the view left it far behind gave
            // its frame up, and gets a new one when it comes near again).
            if (seen != "{\"rendered\":80}")
                test::evaluateScript(view, "innerHeight + scrollY + 1 >= document.documentElement.scrollHeight ? "
                                           "scrollTo(0, 0) : scrollBy(0, innerHeight); 1");
            return seen == "{\"rendered\":80}";
        },
        std::chrono::seconds(240)))
        << seen << " " << library.previewWatchdog().fragment();
    std::fprintf(stderr, "the previews on screen drawn %.1f s after the click on Library\n", screenAt.value_or(-1));
    const double drawnAt = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    double load[1] = {0};
    getloadavg(load, 1);
    std::fprintf(stderr, "80 previews drawn %.1f s after the click on Library (page loads after the first: %d, load %.1f)\n", drawnAt,
                 library.previewWatchdog().reloads(), load[0]);
    EXPECT_EQ(blamed, "");
    EXPECT_TRUE(library.previewWatchdog().failed().empty()) << library.previewWatchdog().fragment();
    EXPECT_TRUE(library.previewWatchdog().held().empty()) << library.previewWatchdog().fragment();
    const auto pixels = pagePixels(view, test::renderOutputDir() / "library-eighty-page.png");
    ASSERT_TRUE(pixels);
    for (int i = 0; i < 80; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Tile%02d", i);
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(frameRect(view, name).c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4) << name;
        EXPECT_EQ(pixels->at(x + w / 2, y + 16 + 60), colour(i)) << name;
    }
    library.close();
}

TEST_F(LibraryPreviewTest, EndDrawsTheLastCardsInWarmPagesLaidOverTheirPlacesEachSpeakingForItsOwnCard) {
    // More cards than the first screens: once the Library is idle it keeps warm preview pages;
    // End, pressed as the user does, draws the last cards in them. Each warm page lies exactly
    // over its card's place and draws its own tile there; what it reports (to the page and to
    // the app) is its own card's, a render failure included.
    fs::remove_all(site / "components");
    useRealReact(site);
    const auto colour = [](int i) { return std::to_string(40 + i * 3) + "," + std::to_string(210 - i * 3) + "," +
                                           std::to_string(30 + (i * 41) % 190); };
    constexpr int tiles = 47;
    writeTiles(site, tiles, colour);
    // The last card: fails while rendering.
    put(site, "components/TileZ.tsx", "export function TileZ() {\n  throw new Error(\"TileZ cannot draw\");\n}\n");
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    test::XInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(openLibraryByClick(controller, input));
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_EQ(library.componentIDs().size(), static_cast<std::size_t>(tiles + 1));
    WebKitWebView* view = library.web()->webView();
    // What the app hears from each frame, by the frame's address.
    std::map<std::string, std::set<std::string>> reported;
    auto before = library.web()->onPreviewReport;
    library.web()->onPreviewReport = [&reported, before](const std::string& frame, const std::string& state) {
        reported[frame].insert(state);
        if (before) before(frame, state);
    };
    const char* onScreen = "[...document.querySelectorAll('li')].filter(li => { const r = li.getBoundingClientRect();"
                           " return r.bottom > 0 && r.top < innerHeight; })";
    const std::string settled = std::string(onScreen) + ".every(li => li.dataset.state === 'rendered' || li.dataset.state === 'render-error')";
    // The first screen drawn, then warm pages made while the Library is idle.
    std::string warm;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (webkit_web_view_is_loading(view) || test::evaluateScript(view, "String(" + settled + ")") != "true") return false;
            warm = test::evaluateScript(view, "String(document.querySelectorAll('iframe.pooled[data-warm=\"ready\"]:not(.preview)').length)");
            return std::stoi(warm) >= 4;
        },
        std::chrono::seconds(120)))
        << warm;
    const int warmBefore = std::stoi(warm);
    ASSERT_EQ(test::evaluateScript(view, "document.querySelector('li:last-child').dataset.started || 'no'"), "no");
    Gtk::Widget& web = library.web()->widget();
    input.click(web, 6, 6);
    // Every place the view passes on its way: End goes to the end at once, not through the
    // positions between.
    const std::string recordScrolls = "window.__scrolls = []; addEventListener('scroll', () => __scrolls.push(scrollY)); 'ok'";
    const std::string scrolls = "__scrolls.join(',') + ' of ' + (document.documentElement.scrollHeight - innerHeight)";
    ASSERT_EQ(test::evaluateScript(view, recordScrolls), "ok");
    input.key(XK_End);
    std::string states;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (test::evaluateScript(view, "String(Math.abs(scrollY + innerHeight - document.documentElement.scrollHeight) < 2)") != "true")
                return false;
            // The states and whether they have settled, read in one go: two reads could see two
            // different moments of the page.
            states = test::evaluateScript(view, std::string(onScreen) + ".map(li => li.querySelector('strong').textContent + ':' + li.dataset.state).join(',')");
            if (states.empty()) return false;
            std::stringstream each(states);
            for (std::string card; std::getline(each, card, ',');)
                if (!card.ends_with(":rendered") && !card.ends_with(":render-error")) return false;
            return true;
        },
        std::chrono::seconds(60)))
        << states;
    EXPECT_NE(states.find("TileZ:render-error"), std::string::npos) << states;
    const auto onlyAt = [&](const std::string& where) {
        return test::evaluateScript(view, "String(__scrolls.length > 0 && __scrolls.every(y => Math.abs(y - (" + where + ")) < 2))");
    };
    EXPECT_EQ(onlyAt("document.documentElement.scrollHeight - innerHeight"), "true") << test::evaluateScript(view, scrolls);
    // The cards now on screen: which were drawn in warm pages, and whether each lies on its place.
    const std::string laid = test::evaluateScript(view, std::string(onScreen) + ".map(li => {"
        " const f = document.querySelector('iframe.preview[data-id=\"' + li.dataset.id + '\"]');"
        " if (!f) return li.querySelector('strong').textContent + ':none';"
        " const a = f.getBoundingClientRect(), b = li.querySelector('.preview').getBoundingClientRect();"
        " const on = Math.abs(a.left - b.left) < 1 && Math.abs(a.top - b.top) < 1 && Math.abs(a.width - b.width) < 1 && Math.abs(a.height - b.height) < 1;"
        " return li.querySelector('strong').textContent + ':' + (f.classList.contains('pooled') ? 'warm' : 'new') + ':' + (on ? 'on' : 'off'); }).join(',')");
    EXPECT_EQ(laid.find(":off"), std::string::npos) << laid;
    EXPECT_EQ(laid.find(":none"), std::string::npos) << laid;
    EXPECT_NE(laid.find("TileZ:warm"), std::string::npos) << laid;
    int drawnWarm = 0;
    for (std::size_t at = laid.find(":warm"); at != std::string::npos; at = laid.find(":warm", at + 1)) ++drawnWarm;
    EXPECT_GE(drawnWarm, std::min(4, warmBefore)) << laid;
    // What the app heard: the failing card's own address said "render-error"; no frame of a
    // healthy card did.
    const auto ids = library.componentIDs();
    std::string zAddress, healthyFailed;
    for (const auto& [frame, said] : reported) {
        const auto id = P::previewOfFrame(frame, *library.connection());
        if (!id) continue;
        const std::string name = test::evaluateScript(view, "document.querySelector('li[data-id=\"" + *id + "\"] strong').textContent");
        if (name == "TileZ") zAddress = frame + (said.contains("render-error") ? " render-error" : " (no render-error)");
        else if (said.contains("render-error")) healthyFailed += name + " ";
    }
    EXPECT_NE(zAddress.find(" render-error"), std::string::npos) << zAddress;
    EXPECT_EQ(healthyFailed, "");
    EXPECT_TRUE(library.previewWatchdog().failed().empty()) << library.previewWatchdog().fragment();
    // Once the page is idle again, no more warm pages wait than cards have no frame.
    std::string spare;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            spare = test::evaluateScript(view, "(() => { const left = [...document.querySelectorAll('li')].filter(li => !li.dataset.started).length;"
                                               " const warm = document.querySelectorAll('iframe.pooled:not(.preview)').length;"
                                               " return left + ' ' + warm; })()");
            int left = -1, pooled = -1;
            return std::sscanf(spare.c_str(), "%d %d", &left, &pooled) == 2 && pooled <= left;
        },
        std::chrono::seconds(60)))
        << spare;
    // Each tile on screen draws its own colour on its card's place.
    const auto pixels = pagePixels(view, test::renderOutputDir() / "library-end-warm-page.png");
    ASSERT_TRUE(pixels);
    for (int i = 0; i < tiles; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "Tile%02d", i);
        if (states.find(std::string(name) + ":rendered") == std::string::npos) continue;
        int x = 0, y = 0, w = 0, h = 0;
        ASSERT_EQ(std::sscanf(frameRect(view, name).c_str(), "%d,%d,%d,%d", &x, &y, &w, &h), 4) << name;
        EXPECT_EQ(pixels->at(x + w / 2, y + 16 + 60), colour(i)) << name;
    }
    // Home goes back to the top at once too.
    ASSERT_EQ(test::evaluateScript(view, recordScrolls), "ok");
    input.key(XK_Home);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::evaluateScript(view, "String(scrollY)") == "0"; }, std::chrono::seconds(30)));
    EXPECT_EQ(onlyAt("0"), "true") << test::evaluateScript(view, scrolls);
    library.web()->onPreviewReport = before;
    library.close();
}

TEST_F(LibraryPreviewTest, AJumpGivesUpTheFramesStillLoadingFarFromTheViewAndTheyLoadAgainWhenNear) {
    // A card whose preview never finishes (it waits for ever, using no CPU) is on the first
    // screen. End, pressed as the user does: that card, now far from the view and still loading,
    // gives its frame up (its document would share the page's one thread with those of the cards
    // arrived at); the cards that had drawn keep theirs. Home: it gets a frame again. Nothing is
    // blamed or failed on the way.
    fs::remove_all(site / "components");
    useRealReact(site);
    const auto colour = [](int i) { return std::to_string(50 + i * 2) + "," + std::to_string(190 - i * 2) + "," +
                                           std::to_string(30 + (i * 29) % 200); };
    writeTiles(site, 80, colour);
    put(site, "components/Aaa.tsx", "await new Promise<never>(() => {});\nexport function Aaa() {\n  return <p>never</p>;\n}\n");
    ProjectTrust::trust(site);
    auto opened = open();
    ASSERT_TRUE(opened);
    DocumentWindowController& controller = *opened.controller;
    test::XInput input;
    ASSERT_TRUE(input.ok());
    ASSERT_TRUE(openLibraryByClick(controller, input));
    ComponentCatalogueController& library = *controller.componentCatalogue();
    ASSERT_EQ(library.componentIDs().size(), 81u);
    WebKitWebView* view = library.web()->webView();
    // Aaa's card: its state, whether it has a frame (its own or a warm page laid over it), and
    // whether that frame is in its card; then the first tile's state and whether it has a frame.
    const std::string cards = "(() => { const by = (n) => [...document.querySelectorAll('li.component')]"
                              ".find(li => li.querySelector('strong').textContent === n);"
                              " const a = by('Aaa'), t = by('Tile00');"
                              " return [a.dataset.state, a.dataset.started ? 'started' : 'waiting', a.querySelector('iframe') ? 'framed' : 'unframed',"
                              " t.dataset.state, t.querySelector('iframe') ? 'framed' : 'unframed'].join(' '); })()";
    const char* onScreen = "[...document.querySelectorAll('li')].filter(li => { const r = li.getBoundingClientRect();"
                           " return r.bottom > 0 && r.top < innerHeight; })";
    const std::string othersDrawn = std::string("String(") + onScreen +
                                    ".filter(li => li.querySelector('strong').textContent !== 'Aaa').every(li => li.dataset.state === 'rendered'))";
    std::string seen;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            if (webkit_web_view_is_loading(view) || test::evaluateScript(view, othersDrawn) != "true") return false;
            seen = test::evaluateScript(view, cards);
            return seen == "rendering started framed rendered framed";
        },
        std::chrono::seconds(120)))
        << seen;
    Gtk::Widget& web = library.web()->widget();
    input.click(web, 6, 6);  // the page's margin: the keyboard
    input.key(XK_End);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            seen = test::evaluateScript(view, cards);
            return seen == "rendering waiting unframed rendered framed";
        },
        std::chrono::seconds(60)))
        << seen;
    const std::string endDrawn = std::string("String(Math.abs(scrollY + innerHeight - document.documentElement.scrollHeight) < 2 && ") +
                                 onScreen + ".every(li => li.dataset.state === 'rendered'))";
    ASSERT_TRUE(test::runMainLoopUntil([&] { return test::evaluateScript(view, endDrawn) == "true"; }, std::chrono::seconds(60)));
    input.key(XK_Home);
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            seen = test::evaluateScript(view, cards);
            return seen.starts_with("rendering started") && test::evaluateScript(view, othersDrawn) == "true";
        },
        std::chrono::seconds(60)))
        << seen;
    EXPECT_EQ(test::evaluateScript(view, blamedCards), "");
    EXPECT_TRUE(library.previewWatchdog().failed().empty()) << library.previewWatchdog().fragment();
    EXPECT_TRUE(library.previewWatchdog().held().empty()) << library.previewWatchdog().fragment();
    library.close();
}

TEST_F(LibraryPreviewTest, UnderASoftwareRasteriserThePagesArePaintedOnTheCPUAndA3DTransformAndWebGLStillDraw) {
    // Where OpenGL is a software rasteriser (as under this test's X server) the Library's web
    // views, the page's and the checks', paint on the CPU; every other setting is the hardened
    // one of all our web views.
    CatalogueWebView web;
    PreviewCheckView check("http://127.0.0.1:1", "about:blank");
    WebKitSettings* hardened = FrameWebView::hardenedSettings();
    const auto expected = DisplayGL::rendersInSoftware() ? WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER
                                                         : webkit_settings_get_hardware_acceleration_policy(hardened);
    EXPECT_TRUE(DisplayGL::rendersInSoftware()) << DisplayGL::rendererName();
    for (WebKitWebView* view : {web.webView(), check.webView()}) {
        WebKitSettings* settings = webkit_web_view_get_settings(view);
        EXPECT_EQ(webkit_settings_get_hardware_acceleration_policy(settings), expected);
        EXPECT_FALSE(webkit_settings_get_allow_file_access_from_file_urls(settings));
        EXPECT_FALSE(webkit_settings_get_allow_universal_access_from_file_urls(settings));
        EXPECT_FALSE(webkit_settings_get_javascript_can_open_windows_automatically(settings));
        EXPECT_FALSE(webkit_settings_get_enable_developer_extras(settings));
        EXPECT_EQ(webkit_settings_get_enable_javascript(settings), webkit_settings_get_enable_javascript(hardened));
        EXPECT_EQ(webkit_settings_get_enable_webgl(settings), webkit_settings_get_enable_webgl(hardened));
    }
    // On screen, as GTK draws the view: a tile turned in 3D with perspective and a WebGL canvas
    // each show their colour at their centre.
    web.allowsMainFrame = [](const std::string&) { return true; };
    Gtk::Window window;
    window.set_default_size(700, 300);
    window.set_child(web.widget());
    window.present();
    webkit_web_view_load_html(web.webView(), R"HTML(<!doctype html><body style="margin:0;background:white">
<canvas id="gl" width="200" height="100" style="position:absolute;left:20px;top:20px"></canvas>
<div style="position:absolute;left:300px;top:20px;width:160px;height:96px;background:rgb(30,60,200);transform:perspective(300px) rotateY(45deg)"></div>
<script>const gl = document.getElementById("gl").getContext("webgl");
if (gl) { gl.clearColor(0, 0.8, 0, 1); gl.clear(gl.COLOR_BUFFER_BIT); }</script></body>)HTML",
                              "http://127.0.0.1:1/");
    const fs::path file = test::renderOutputDir() / "library-cpu-painted-page.png";
    const auto near = [](test::Pixel p, int r, int g, int b) {
        return std::abs(p.r - r) <= 8 && std::abs(p.g - g) <= 8 && std::abs(p.b - b) <= 8;
    };
    EXPECT_TRUE(test::renderUntil(web.widget(), file, [&](const fs::path& f) {
        return near(test::pixelAt(f, 120, 70), 0, 204, 0) && near(test::pixelAt(f, 380, 68), 30, 60, 200);
    }, std::chrono::seconds(30)))
        << "WebGL " << test::pixelAt(file, 120, 70).g << ", 3D tile " << test::pixelAt(file, 380, 68).b << " (" << file << ")";
    window.unset_child();
}

TEST_F(LibraryPreviewTest, ARealisticViteProjectIsListedInFullAndEachPreviewRendersThroughItsOwnViteInADocumentOfItsOwn) {
    // The fixture as a user has it: Vite 6, React 19, TypeScript, Tailwind CSS v4 through its Vite
    // plugin (no PostCSS configuration), @fontsource web fonts and a local font in the global
    // sheet, :root variables, CSS modules, png/svg imports, a path alias, context providers, a
    // modal that portals into the body, a tooltip, env reads and `define`. Its packages are the
    // fixture's (scripts/setup), linked file by file into the copy.
    const fs::path fixture = test::fixturesDir() / "catalogue" / "vite-tailwind";
    ASSERT_TRUE(fs::exists(fixture / "node_modules" / "vite" / "package.json")) << fixture << "/node_modules is missing: run scripts/setup";
    const fs::path app = env.projects().path() / "northwind";
    fs::create_directories(app);
    for (const auto& entry : fs::directory_iterator(fixture)) {
        if (entry.path().filename() == "node_modules") continue;
        fs::copy(entry.path(), app / entry.path().filename(), fs::copy_options::recursive);
    }
    std::error_code linked;
    fs::copy(fixture / "node_modules", app / "node_modules", fs::copy_options::recursive | fs::copy_options::create_hard_links, linked);
    if (linked) {  // another file system: copied
        fs::remove_all(app / "node_modules");
        fs::copy(fixture / "node_modules", app / "node_modules", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
    fs::remove_all(app / "node_modules" / ".vite-vantora");
    // A package of the project's own that uses React's hooks (as a router or a component kit
    // does), and a component that uses it: the package gets the same React as the previews.
    const auto write = [&](const std::string& relative, const std::string& text) {
        fs::create_directories((app / relative).parent_path());
        std::ofstream(app / relative, std::ios::binary) << text;
    };
    write("node_modules/hook-kit/package.json",
          R"({ "name": "hook-kit", "version": "1.0.0", "type": "module", "main": "index.js", "peerDependencies": { "react": "*" } })");
    write("node_modules/hook-kit/index.js",
          "import { useState } from \"react\";\nimport { jsx } from \"react/jsx-runtime\";\n"
          "export function useKit(label) { const [value] = useState(label); return value; }\n"
          "export function KitFrame({ children }) { return jsx(\"section\", { \"data-kit\": useKit(\"kit\"), children }); }\n");
    write("src/components/KitBadge.tsx", "import { KitFrame, useKit } from \"hook-kit\";\n"
                                         "export function KitBadge() {\n  return <KitFrame><b>{useKit(\"from the kit\")}</b></KitFrame>;\n}\n");
    auto helper = byHand.emplace_back(startByHand(app));
    ASSERT_TRUE(helper);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return reportedCataloguePort(helper->output().text()).has_value(); },
                                       std::chrono::seconds(60)))
        << helper->output().text();
    const std::string origin = P::originForPort(*reportedCataloguePort(helper->output().text()));

    // Every preview in a sandboxed frame of its own (an opaque origin), loaded as the helper's
    // contract says: the shared global sheet, then the preview's module (the page asks the
    // helper, as the Library's page does, from the helper's origin).
    std::ifstream harnessFile(test::fixturesDir() / "catalogue" / "preview-harness.html");
    std::string harness((std::istreambuf_iterator<char>(harnessFile)), std::istreambuf_iterator<char>());
    const auto config = harness.find("/*CONFIG*/null");
    ASSERT_NE(config, std::string::npos);
    harness.replace(config, std::string("/*CONFIG*/null").size(), "{\"discover\": true, \"columns\": 5}");
    Gtk::Window window;
    window.set_default_size(1720, 1150);
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    window.set_child(*Glib::wrap(GTK_WIDGET(view)));
    window.present();
    webkit_web_view_load_html(view, harness.c_str(), (origin + "/harness.html").c_str());
    std::string states;
    ASSERT_TRUE(test::runMainLoopUntil(
        [&] {
            states = test::evaluateScript(view, "window.harness ? (harness.error || (harness.done ? 'done' : JSON.stringify(harness.states))) : ''");
            return states == "done" || states.starts_with("Error") || states.starts_with("TypeError");
        },
        std::chrono::seconds(180)))
        << states << "\n" << helper->output().text();
    ASSERT_EQ(states, "done");

    // Listed: every component the project map's inventory finds that the files export (the
    // inventory also finds AppProviders.tsx's own ToastButton, which nothing can import).
    std::set<std::string> inventory;
    for (const auto& component : WebProjectScanner::scan(app).components)
        if (component.name != "ToastButton") inventory.insert(component.name);
    const std::string listed = test::evaluateScript(view, "Object.values(harness.names).sort().join(',')");
    std::string expected;
    for (const auto& name : inventory) expected += (expected.empty() ? "" : ",") + name;
    EXPECT_EQ(listed, expected);
    EXPECT_NE(listed.find("Chip"), std::string::npos);
    EXPECT_NE(listed.find("StatusPill"), std::string::npos);

    // Rendered, every one, as the project's own page shows it.
    EXPECT_EQ(test::evaluateScript(view, "Object.entries(harness.states).filter(([, s]) => s !== 'rendered').map(([id, s]) => "
                                         "harness.names[id] + ': ' + s + ' ' + harness.reports[id].detail).join('\\n')"),
              "");
    const auto probe = [&](const std::string& name, const std::string& expression) {
        return test::evaluateScript(view, "(() => { const r = Object.values(harness.reports).find((r) => harness.names[r.id] === '" +
                                              name + "'); const p = r.probe; return String(" + expression + "); })()");
    };
    const auto looks = [&](const std::string& name, const std::string& tag, const std::string& property) {
        return probe(name, "(p.looks.find((l) => l.tag === '" + tag + "') || {})." + property);
    };
    // import.meta.env and `define` as Vite gives them on the project's pages.
    EXPECT_EQ(probe("EnvBadge", "p.text.replace(/\\s+/g, ' ')"),
              "Brand Northwind Studio Mode development Dev yes Channel preview API api.example.test");
    EXPECT_EQ(probe("VersionTag", "p.text"), "v2.4.1");
    EXPECT_EQ(probe("Logo", "p.text.trim()"), "Northwind Studio");
    // Tailwind's utilities and the project's theme, the CSS module with a :root variable, the
    // web font (loaded from the helper by a frame of an opaque origin) and the local font.
    EXPECT_EQ(looks("Button", "button", "background"), "rgb(254, 99, 55)");
    EXPECT_EQ(looks("Button", "button", "radius"), "14px");
    EXPECT_EQ(looks("Button", "button", "weight"), "600");
    EXPECT_EQ(looks("Button", "button", "font"), "Inter, ui-sans-serif, system-ui, sans-serif");
    EXPECT_EQ(probe("Button", "p.fonts.includes('Inter 600')"), "true");
    EXPECT_EQ(looks("Chip", "span", "background"), "rgb(255, 244, 239)");
    EXPECT_EQ(probe("StatusPill", "p.text"), "online");
    EXPECT_EQ(probe("Heading", "p.fonts.includes('Brand Display 700')"), "true");
    EXPECT_EQ(looks("Card", "article", "radius"), "14px");
    // Pictures through Vite; the alias; providers; the portal and the body's overflow stay in the
    // modal's own document.
    EXPECT_NE(looks("Avatar", "img", "src").find("/vite/src/assets/avatar.png"), std::string::npos);
    EXPECT_EQ(probe("AppProviders", "p.text.split('\\n')[0]"), "Theme: contrast");
    EXPECT_EQ(probe("Modal", "p.dialog + ' ' + p.overflow"), "true hidden");
    // The project's package that uses hooks shares the previews' one React.
    EXPECT_EQ(probe("KitBadge", "p.text.trim()"), "from the kit");
    EXPECT_EQ(test::evaluateScript(view, "document.body.style.overflow"), "");
    EXPECT_TRUE(snapshotPage(view, test::renderOutputDir() / "library-vite-previews.png"));

    // The page of one component, which a frame added to the canvas loads, renders it the same way.
    const std::string envBadge = test::evaluateScript(view, "Object.keys(harness.names).find((id) => harness.names[id] === 'EnvBadge')");
    const std::string project = test::evaluateScript(view, "harness.projectId");
    ASSERT_EQ(envBadge.size(), 16u);
    webkit_web_view_load_uri(view, (origin + "/preview.html?id=" + envBadge + "&project=" + project).c_str());
    std::string state;
    EXPECT_TRUE(test::runMainLoopUntil(
        [&] { return (state = test::evaluateScript(view, "document.body ? document.body.dataset.state : ''")) == "rendered"; },
        std::chrono::seconds(60)))
        << state;
    EXPECT_EQ(test::evaluateScript(view, "document.querySelector('#root dd').textContent"), "Northwind Studio");
    EXPECT_EQ(test::evaluateScript(view, "getComputedStyle(document.querySelector('#root dt')).color"), "oklch(0.551 0.027 264.364014)");
    window.unset_child();
}

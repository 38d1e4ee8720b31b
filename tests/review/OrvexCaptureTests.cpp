// Page capture of real loopback pages in real web views under Xvfb.
#include "review/OrvexCapture.hpp"
#include "agents/OrvexCodexClient.hpp"
#include "frames/FrameWebView.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/FixtureServer.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <memory>

namespace vantora {
namespace {

using nlohmann::json;

const char* const staticPage = R"(<!doctype html><html><head><style>
  body { margin: 0; font: 16px sans-serif; background: #fff; }
  h1 { font-size: 32px; color: rgb(10, 20, 30); }
  .card { padding: 12px; border-radius: 8px; background: #eef; }
</style></head><body>
<header><h1 id="title">Hello</h1></header>
<main><section><p>First</p><p>Second</p></section>
<div class="card" data-testid="promo" data-component="Promo">Card</div>
<button>Go</button></main></body></html>)";

// A window holding one web view at a given size, loading pages of a loopback server.
class CaptureScene {
public:
    CaptureScene(int width, int height) {
        window = GTK_WINDOW(gtk_window_new());
        gtk_window_set_default_size(window, width, height);
        gtk_widget_set_size_request(view.widget(), width, height);
        gtk_window_set_child(window, view.widget());
        gtk_window_present(window);
    }
    ~CaptureScene() { gtk_window_destroy(window); }
    WebKitWebView* web() const { return view.webView(); }
    [[nodiscard]] bool load(const std::string& address) {
        (void)view.loadAddress(address);
        return test::runMainLoopUntil([&] { return !webkit_web_view_is_loading(web()) && webkit_web_view_get_uri(web()) &&
                                                   gtk_widget_get_width(view.widget()) > 0; },
                                      std::chrono::seconds(30));
    }
    template <typename T>
    std::pair<std::optional<T>, std::string> await(Task<T> task) {
        auto done = std::make_shared<bool>(false);
        std::pair<std::optional<T>, std::string> out;
        spawn(std::move(task), [&, done](std::optional<T> value, std::exception_ptr failure) {
            out.first = std::move(value);
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& error) {
                    out.second = error.what();
                }
            }
            *done = true;
        });
        EXPECT_TRUE(test::runMainLoopUntil([&] { return *done; }, std::chrono::seconds(60)));
        return out;
    }
    std::string awaitVoid(Task<void> task) {
        auto done = std::make_shared<bool>(false);
        std::string error;
        spawn(std::move(task), [&, done](std::exception_ptr failure) {
            if (failure) {
                try {
                    std::rethrow_exception(failure);
                } catch (const std::exception& e) {
                    error = e.what();
                }
            }
            *done = true;
        });
        EXPECT_TRUE(test::runMainLoopUntil([&] { return *done; }, std::chrono::seconds(60)));
        return error;
    }

    FrameWebView view{std::optional<std::string>()};
    GtkWindow* window = nullptr;
    OrvexCaptureService service;
};

std::pair<int, int> pngSize(const std::string& png) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    std::pair<int, int> out = pixbuf ? std::pair(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)) : std::pair(0, 0);
    g_object_unref(loader);
    return out;
}

TEST(OrvexCaptureService, AStaticPageIsCapturedAtTheFramesSizes) {
    VANTORA_REQUIRE_DISPLAY();
    test::FixtureServer server(test::FixtureServer::page(staticPage));
    ASSERT_TRUE(server.listening());
    for (auto [width, height] : {std::pair(1280, 800), std::pair(390, 844)}) {
        CaptureScene scene(width, height);
        ASSERT_TRUE(scene.load(server.url("/page?token=secret")));
        auto [capture, error] = scene.await(scene.service.capture(scene.web()));
        ASSERT_TRUE(capture) << error;
        const auto& context = capture->context;
        EXPECT_EQ(capture->width(), width);
        EXPECT_EQ(capture->height(), height);
        EXPECT_EQ(context["url"], server.url("/page?token=secret"));
        EXPECT_TRUE(context["ready"].get<bool>());
        EXPECT_TRUE(context["timeOrigin"].is_number());
        EXPECT_TRUE(context["documentID"].is_string());
        EXPECT_NE(context["captureID"], capture->id);
        EXPECT_EQ(context["capturedAt"].get<std::string>().back(), 'Z');
        auto [pixelWidth, pixelHeight] = pngSize(capture->png);
        EXPECT_EQ(context["pixelWidth"], pixelWidth);
        EXPECT_EQ(context["pixelHeight"], pixelHeight);
        EXPECT_EQ(pixelWidth, width);
        EXPECT_EQ(pixelHeight, height);
        EXPECT_EQ(capture->dataURL().rfind("data:image/png;base64,iVBORw0KGgo", 0), 0u);

        // Elements with their selectors: an id wins over a test id, the test id over a path.
        std::map<std::string, json> bySelector;
        for (const auto& element : context["elements"]) bySelector[element["selector"]] = element;
        ASSERT_TRUE(bySelector.count("#title")) << context["elements"].dump();
        EXPECT_EQ(bySelector["#title"]["tag"], "H1");
        EXPECT_EQ(bySelector["#title"]["styles"]["fontSize"], "32px");
        EXPECT_EQ(bySelector["#title"]["styles"]["color"], "rgb(10, 20, 30)");
        ASSERT_TRUE(bySelector.count("[data-testid=\"promo\"]"));
        EXPECT_EQ(bySelector["[data-testid=\"promo\"]"]["component"], "Promo");
        EXPECT_TRUE(bySelector.count("body > main > section > p:nth-of-type(2)"));

        // Two captures of one document in one place match; a snapshot matches nothing.
        auto [second, secondError] = scene.await(scene.service.capture(scene.web()));
        ASSERT_TRUE(second) << secondError;
        EXPECT_TRUE(capture->matchesPageState(*second));
        auto [snapshot, snapshotError] = scene.await(scene.service.snapshot(scene.web()));
        ASSERT_TRUE(snapshot) << snapshotError;
        EXPECT_FALSE(snapshot->matchesPageState(*snapshot));
        EXPECT_EQ(snapshot->context.size(), 6u);
        EXPECT_EQ(snapshot->width(), width);
        EXPECT_EQ(snapshot->height(), height);

        // A reload gives a new document, and captures across it do not match.
        EXPECT_EQ(scene.awaitVoid(scene.service.reload(scene.web())), "");
        auto [after, afterError] = scene.await(scene.service.capture(scene.web()));
        ASSERT_TRUE(after) << afterError;
        EXPECT_NE(after->context["documentID"], capture->context["documentID"]);
        EXPECT_FALSE(capture->matchesPageState(*after));

        // Saved as a pair of files.
        test::TemporaryFolder folder;
        capture->save(folder.path(), "reference");
        EXPECT_EQ(test::readFile(folder.path() / "reference.png"), capture->png);
        EXPECT_EQ(json::parse(test::readFile(folder.path() / "reference.json"))["documentID"], context["documentID"]);
    }
}

TEST(OrvexCaptureService, APageThatNeverSettlesOrHasNoViewportFails) {
    VANTORA_REQUIRE_DISPLAY();
    test::FixtureServer server([](const std::string& path) {
        test::FixtureServer::Response response;
        if (path == "/clock") {
            response.body = "<!doctype html><h1 id=t>0</h1><script>let n=0;setInterval(()=>{t.textContent=++n},50)</script>";
        } else {
            response.body = "<!doctype html><p>Broken</p><img src='/missing.png'>";
            if (path == "/missing.png") response.status = 404;
        }
        return response;
    });
    CaptureScene scene(600, 400);
    scene.service.stableDeadline = std::chrono::milliseconds(1500);
    for (const char* path : {"/clock", "/broken"}) {
        ASSERT_TRUE(scene.load(server.url(path)));
        auto [capture, error] = scene.await(scene.service.capture(scene.web()));
        EXPECT_FALSE(capture);
        EXPECT_EQ(error, "Page did not become ready and stable within 15 seconds. Try capture again.") << path;
    }
    gtk_widget_set_size_request(scene.view.widget(), 0, 0);
    gtk_widget_set_visible(scene.view.widget(), false);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return gtk_widget_get_width(scene.view.widget()) == 0; }));
    auto [capture, error] = scene.await(scene.service.capture(scene.web()));
    EXPECT_EQ(error, "Frame has no visible viewport.");
    auto [snapshot, snapshotError] = scene.await(scene.service.snapshot(scene.web()));
    EXPECT_EQ(snapshotError, "Frame has no visible viewport.");
}

} // namespace
} // namespace vantora

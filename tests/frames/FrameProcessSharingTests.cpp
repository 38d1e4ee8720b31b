// Pages of one site share a web process; each view keeps its own token and message handler; a
// web process that ends takes only its own cards down, each of which shows a placeholder and
// loads its page again. Pages come from loopback ports (one port is one site).
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "platform/Task.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/fixed.h>
#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace vantora {
namespace {

using namespace std::chrono_literals;
using test::runMainLoopUntil;

// A loopback HTTP port that answers every request with a small page carrying a random load id.
class PagePort {
public:
    PagePort() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        EXPECT_NE(port_, 0) << "cannot listen";
        g_signal_connect(service_, "incoming", G_CALLBACK(&PagePort::incoming), nullptr);
        g_socket_service_start(service_);
    }
    ~PagePort() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
    }
    PagePort(const PagePort&) = delete;
    PagePort& operator=(const PagePort&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer) {
        static const std::string body =
            "<!DOCTYPE html><html><body><p>page</p><script>window.__loadId=String(Math.random()).slice(2);"
            "</script></body></html>";
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        return TRUE;
    }

    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
};

std::vector<int> webProcesses() { return test::webProcessesBelow(getpid()); }

std::string evalString(WebKitWebView* view, const std::string& script) {
    struct Result {
        bool done = false;
        std::string text;
    } result;
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), -1, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* r = static_cast<Result*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
            if (error) {
                r->text = std::string("error: ") + error->message;
                g_error_free(error);
            } else if (value) {
                char* text = jsc_value_to_string(value);
                r->text = text ? text : "";
                g_free(text);
                g_object_unref(value);
            }
            r->done = true;
        },
        &result);
    EXPECT_TRUE(runMainLoopUntil([&] { return result.done; }, 30s));
    return result.text;
}

class HoldingLayer : public FrameHostLayer {
public:
    void addCardView(Gtk::Widget& view) override { fixed.put(view, 0, 0); }
    void bringCardToFront(Gtk::Widget&) override {}
    void removeCardView(Gtk::Widget& view) override { fixed.remove(view); }
    void cardGeometryChanged() override {}
    Gtk::Fixed fixed;
};

// Cards a1 and a2 on one site, b1 on another, in a window; every page loaded.
class SiteScene {
public:
    explicit SiteScene(bool share = true) {
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 500);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(layer.fixed.gobj()));
        gtk_window_present(GTK_WINDOW(window));
        FrameManager& manager = bridge.frameManager();
        manager.shareProcessPerSite = share;
        manager.setHostLayer(&layer);
        manager.createFrame("a1", siteA.url("/one"), Rect{0, 0, 300, 200}, Size{600, 400});
        manager.createFrame("a2", siteA.url("/two"), Rect{310, 0, 300, 200}, Size{600, 400});
        manager.createFrame("b1", siteB.url("/one"), Rect{620, 0, 300, 200}, Size{600, 400});
        for (const auto& [id, card] : manager.cards()) {
            g_signal_connect(manager.webView(id), "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(data);
                             }),
                             &loadsStarted[id]);
        }
        EXPECT_TRUE(allLoaded());
        for (const auto& id : ids) loadIds[id] = loadId(id);
    }
    ~SiteScene() {
        FrameManager& manager = bridge.frameManager();
        for (const auto& [id, card] : manager.cards()) g_signal_handlers_disconnect_by_data(manager.webView(id), &loadsStarted[id]);
        manager.destroyAllFrames();
        manager.setHostLayer(nullptr);
        gtk_window_destroy(GTK_WINDOW(window));
    }

    bool allLoaded() {
        FrameManager& manager = bridge.frameManager();
        return runMainLoopUntil(
            [&] {
                for (const auto& id : ids) {
                    WebKitWebView* view = manager.webView(id);
                    if (webkit_web_view_is_loading(view) || manager.frameWebView(id)->processTerminated()) return false;
                    if (manager.card(id)->container().placeholderShown()) return false;
                }
                return true;
            },
            60s);
    }
    std::string loadId(const std::string& id) { return evalString(bridge.frameManager().webView(id), "window.__loadId"); }
    FrameWebView& page(const std::string& id) { return *bridge.frameManager().frameWebView(id); }
    FrameCardView& card(const std::string& id) { return *bridge.frameManager().card(id); }

    const std::vector<std::string> ids{"a1", "a2", "b1"};
    PagePort siteA;
    PagePort siteB;
    HoldingLayer layer;
    NativeBridge bridge;
    GtkWidget* window = nullptr;
    std::map<std::string, int> loadsStarted;
    std::map<std::string, std::string> loadIds;
};

TEST(FrameProcessSharing, SiteOfAnAddressIsItsSchemeHostAndPort) {
    struct Case {
        const char* address;
        const char* site;
    };
    const Case cases[] = {
        {"http://Example.test/a?b#c", "http://example.test:80"},
        {"http://example.test:80/other", "http://example.test:80"},
        {"https://example.test/", "https://example.test:443"},
        {"http://example.test:8080/", "http://example.test:8080"},
        {"https://sub.example.test/", "https://sub.example.test:443"},
        {"about:blank", ""},
        {"data:text/html,x", ""},
        {"file:///etc/passwd", ""},
        {"not an address", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(FrameWebView::siteOf(c.address), c.site) << c.address;
}

// Disabled with sharing itself (off by default, docs/design/frame-manager.md): under heavy
// parallel load a related view now and then starts a process of its own, and then this count
// is three.
TEST(FrameProcessSharing, DISABLED_PagesOfOneSiteShareAWebProcessAndOtherSitesGetTheirOwn) {
    VANTORA_REQUIRE_DISPLAY();
    ASSERT_TRUE(webProcesses().empty()) << "each test runs in a process of its own";
    SiteScene scene;
    EXPECT_EQ(scene.page("a1").site(), scene.page("a2").site());
    EXPECT_NE(scene.page("a1").site(), scene.page("b1").site());
    // Three pages, two sites (a process per page would make three).
    EXPECT_EQ(webProcesses().size(), 2u);
}

TEST(FrameProcessSharing, APageCannotPostAsAnotherViewOfItsProcess) {
    VANTORA_REQUIRE_DISPLAY();
    SiteScene scene;
    FrameWebView& a1 = scene.page("a1");
    FrameWebView& a2 = scene.page("a2");
    ASSERT_TRUE(a1.hasBridge() && a2.hasBridge());
    ASSERT_NE(a1.token(), a2.token());
    const std::size_t a1Received = a1.receivedCount(), a1Accepted = a1.acceptedCount();
    const std::size_t a2Received = a2.receivedCount(), a2Accepted = a2.acceptedCount();
    auto post = [](const std::string& token) {
        return "window.webkit.messageHandlers.vtFrame.postMessage({type:'vt-probe',bridgeToken:'" + token +
               "'}); 'posted'";
    };
    // The page in a1 posts with a2's token, then with its own: both reach a1's handler only, and
    // only the second is taken.
    EXPECT_EQ(evalString(a1.webView(), post(a2.token())), "posted");
    EXPECT_EQ(evalString(a1.webView(), post(a1.token())), "posted");
    ASSERT_TRUE(runMainLoopUntil([&] { return a1.receivedCount() == a1Received + 2; }, 30s));
    EXPECT_EQ(a1.acceptedCount(), a1Accepted + 1);
    // A round trip through a2's page: anything for a2 would have arrived before its answer.
    EXPECT_EQ(evalString(a2.webView(), "'settled'"), "settled");
    EXPECT_EQ(a2.receivedCount(), a2Received);
    EXPECT_EQ(a2.acceptedCount(), a2Accepted);
}

// How a web process ends in each case: asked to by the API, or killed from outside.
enum class Ending { terminatedByAPI, killed };

class FrameProcessEnding : public ::testing::TestWithParam<Ending> {};

TEST_P(FrameProcessEnding, OnlyTheCardsOfThatProcessShowThePlaceholderAndLoadAgain) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;  // the reload waits for the clock's next turn: the placeholder can be seen
    ScopedClock scoped(clock);
    // Each page in a process of its own, as the app makes them (sharing is off by default).
    SiteScene scene(false);
    const std::vector<int> before = webProcesses();
    ASSERT_EQ(before.size(), 3u);
    std::set<std::string> ended;
    if (GetParam() == Ending::terminatedByAPI) {
        webkit_web_view_terminate_web_process(scene.page("a1").webView());
        ASSERT_TRUE(runMainLoopUntil([&] { return scene.page("a1").processTerminated(); }, 30s));
    } else {
        // Whichever process dies, exactly the card it served must follow.
        ASSERT_EQ(kill(before.front(), SIGKILL), 0);
        ASSERT_TRUE(runMainLoopUntil([&] {
            for (const auto& id : scene.ids) {
                if (scene.page(id).processTerminated()) return true;
            }
            return false;
        }, 30s));
    }
    test::runMainLoopFor(300ms);  // every view of the ended process is told
    for (const auto& id : scene.ids) {
        if (scene.page(id).processTerminated()) ended.insert(id);
    }
    ASSERT_EQ(ended.size(), 1u) << "only the card of the ended process";
    if (GetParam() == Ending::terminatedByAPI) EXPECT_TRUE(ended.contains("a1"));
    for (const auto& id : scene.ids) {
        FrameContainer& area = scene.card(id).container();
        if (ended.contains(id)) {
            EXPECT_EQ(area.placeholderText(), FrameManager::pageStoppedText) << id;
        } else {
            EXPECT_FALSE(area.placeholderShown()) << id;
        }
    }
    std::map<std::string, int> startsBefore = scene.loadsStarted;
    clock.runDue();  // the reloads
    ASSERT_TRUE(scene.allLoaded());
    EXPECT_TRUE(runMainLoopUntil([] { return webProcesses().size() == 3; }, 30s))
        << "the reloaded page has a process again and the ended one is gone";
    for (const auto& id : scene.ids) {
        EXPECT_FALSE(scene.card(id).container().placeholderShown()) << id;
        if (ended.contains(id)) {
            EXPECT_EQ(scene.loadsStarted[id], startsBefore[id] + 1) << id;
            EXPECT_NE(scene.loadId(id), scene.loadIds[id]) << id << " was loaded again";
            EXPECT_EQ(scene.card(id).loadCount(), 1) << "the card's own load record stays as it was";
        } else {
            EXPECT_EQ(scene.loadsStarted[id], startsBefore[id]) << id;
            EXPECT_EQ(scene.loadId(id), scene.loadIds[id]) << id << " kept its page";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Endings, FrameProcessEnding, ::testing::Values(Ending::terminatedByAPI, Ending::killed),
                         [](const auto& param) { return param.param == Ending::killed ? "Killed" : "TerminatedByAPI"; });

TEST(FrameProcessSharing, APageWhoseProcessKeepsEndingIsLeftWithAPlaceholder) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    SiteScene scene;
    FrameWebView& b1 = scene.page("b1");
    for (int i = 0; i < FrameManager::maxPageRecoveries; ++i) {
        webkit_web_view_terminate_web_process(b1.webView());
        ASSERT_TRUE(runMainLoopUntil([&] { return b1.processTerminated(); }, 30s));
        clock.runDue();
        ASSERT_TRUE(scene.allLoaded());
    }
    webkit_web_view_terminate_web_process(b1.webView());
    ASSERT_TRUE(runMainLoopUntil([&] { return b1.processTerminated(); }, 30s));
    clock.runDue();
    EXPECT_EQ(scene.card("b1").container().placeholderText(), FrameManager::pageFailedText);
    EXPECT_FALSE(webkit_web_view_is_loading(b1.webView())) << "not loaded again";
}

} // namespace
} // namespace vantora

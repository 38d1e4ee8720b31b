// Pages of one site share a web process; each view keeps its own token and message handler; a
// web process that ends takes only its own cards down, each of which shows a placeholder and
// loads its page again. Pages come from loopback ports (one port is one site).
#include "frames/FrameCardView.hpp"
#include "frames/FrameManager.hpp"
#include "frames/FrameWebView.hpp"
#include "frames/NativeBridge.hpp"
#include "frames/NativeBridgeCanvas.hpp"
#include "model/JSONValue.hpp"
#include "platform/Task.hpp"
#include "support/ProcessMemory.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"
#include "support/gui/RenderToPng.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <gtkmm/fixed.h>
#include <gtkmm/init.h>
#include <webkit/webkit.h>

#include <algorithm>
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
            "<!DOCTYPE html><html><body style='background:#2f6fdf'><p>page</p><script>window.__loadId=String(Math.random()).slice(2);"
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

// A loopback port that takes every connection and never answers: its pages load for ever.
class SilentPort {
public:
    SilentPort() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        EXPECT_NE(port_, 0) << "cannot listen";
        g_signal_connect(service_, "incoming", G_CALLBACK(&SilentPort::incoming), &held_);
        g_socket_service_start(service_);
    }
    ~SilentPort() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
        for (GSocketConnection* connection : held_) g_object_unref(connection);
    }
    SilentPort(const SilentPort&) = delete;
    SilentPort& operator=(const SilentPort&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        static_cast<std::vector<GSocketConnection*>*>(data)->push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
        return TRUE;
    }

    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
    std::vector<GSocketConnection*> held_;
};

// A loopback port that holds every request until it is opened (a development server compiling
// on its first request), then answers each, held or new, with the small page of PagePort.
class GatedPort {
public:
    GatedPort() {
        service_ = g_socket_service_new();
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, nullptr);
        EXPECT_NE(port_, 0) << "cannot listen";
        g_signal_connect(service_, "incoming", G_CALLBACK(&GatedPort::incoming), this);
        g_socket_service_start(service_);
    }
    ~GatedPort() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        g_object_unref(service_);
        for (GSocketConnection* connection : held_) g_object_unref(connection);
    }
    GatedPort(const GatedPort&) = delete;
    GatedPort& operator=(const GatedPort&) = delete;
    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::size_t heldCount() const { return held_.size(); }
    void open() {
        open_ = true;
        for (GSocketConnection* connection : held_) {
            answer(connection);
            g_object_unref(connection);
        }
        held_.clear();
    }

private:
    static void answer(GSocketConnection* connection) {
        // What has arrived of the request is read first (never waiting: a connection opened
        // ahead of its request has none), so that closing does not reset a request left unread.
        GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
        char buffer[8192];
        if (G_IS_POLLABLE_INPUT_STREAM(in)) {
            while (g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(in), buffer, sizeof buffer, nullptr, nullptr) > 0) {
            }
        }
        static const std::string body =
            "<!DOCTYPE html><html><body><p>page</p><script>window.__loadId=String(Math.random()).slice(2);</script></body></html>";
        const std::string response = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                     std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
        GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
        g_output_stream_write_all(out, response.data(), response.size(), nullptr, nullptr, nullptr);
        g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    }
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        auto* self = static_cast<GatedPort*>(data);
        if (self->open_) {
            answer(connection);
        } else {
            self->held_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
        }
        return TRUE;
    }

    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
    bool open_ = false;
    std::vector<GSocketConnection*> held_;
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

// Cards a1 and a2 on one site, b1 on another, in a window; every page loaded (unless the test
// waits itself).
class SiteScene {
public:
    struct Options {
        bool share = true;
        std::function<void(FrameManager&)> setUp;  // before the cards are made
        bool waitForPages = true;
    };
    explicit SiteScene(bool share = true) : SiteScene(Options{share, {}, true}) {}
    explicit SiteScene(const Options& options) {
        window = gtk_window_new();
        gtk_window_set_default_size(GTK_WINDOW(window), 900, 500);
        gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(layer.fixed.gobj()));
        gtk_window_present(GTK_WINDOW(window));
        FrameManager& manager = bridge.frameManager();
        manager.shareProcessPerSite = options.share;
        if (options.setUp) options.setUp(manager);
        manager.setHostLayer(&layer);
        manager.createFrame("a1", siteA.url("/one"), Rect{0, 0, 300, 200}, Size{600, 400}, FrameKind::webPage);
        manager.createFrame("a2", siteA.url("/two"), Rect{310, 0, 300, 200}, Size{600, 400}, FrameKind::webPage);
        manager.createFrame("b1", siteB.url("/one"), Rect{620, 0, 300, 200}, Size{600, 400}, FrameKind::webPage);
        if (options.waitForPages) settle();
    }
    // Waits for every page, then counts the load starts of each card's web view from here on
    // and notes each page's load id.
    void settle() {
        FrameManager& manager = bridge.frameManager();
        EXPECT_TRUE(allLoaded());
        for (const auto& [id, card] : manager.cards()) {
            countedViews[id] = manager.webView(id);
            g_signal_connect(manager.webView(id), "load-changed",
                             G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                                 if (event == WEBKIT_LOAD_STARTED) ++*static_cast<int*>(data);
                             }),
                             &loadsStarted[id]);
        }
        for (const auto& id : ids) loadIds[id] = loadId(id);
    }
    ~SiteScene() {
        FrameManager& manager = bridge.frameManager();
        for (const auto& [id, view] : countedViews) {
            if (manager.webView(id) == view) g_signal_handlers_disconnect_by_data(view, &loadsStarted[id]);
        }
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
                    FrameWebView* page = manager.frameWebView(id);
                    if (page->isLoading() || page->processTerminated()) return false;
                    if (manager.card(id)->container().placeholderShown()) return false;
                    // Its own page is shown (a load that vanished shows none).
                    if (page->currentAddress().value_or("") != page->requestedAddress()) return false;
                    (void)view;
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
    std::map<std::string, WebKitWebView*> countedViews;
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

// a2 is made while a1's first page is still loading: it waits for a1's commit and is then made
// related to a1. The clock is virtual, so no fallback to a process of its own can hide a page
// that did not load in the shared process.
TEST(FrameProcessSharing, PagesOfOneSiteShareAWebProcessAndOtherSitesGetTheirOwn) {
    VANTORA_REQUIRE_DISPLAY();
    ASSERT_TRUE(webProcesses().empty()) << "each test runs in a process of its own";
    VirtualClock clock;
    ScopedClock scoped(clock);
    SiteScene scene;
    FrameManager& manager = scene.bridge.frameManager();
    EXPECT_EQ(scene.page("a1").site(), scene.page("a2").site());
    EXPECT_NE(scene.page("a1").site(), scene.page("b1").site());
    EXPECT_TRUE(scene.page("a2").isRelated());
    EXPECT_FALSE(scene.page("b1").isRelated());
    for (const auto& id : scene.ids) EXPECT_NE(scene.loadIds[id], "undefined") << id << " shows its page";
    // Three pages, two sites (a process per page would make three).
    EXPECT_EQ(webProcesses().size(), 2u);
    EXPECT_FALSE(manager.waitsForSite("a2"));

    // A page of a site with a committed page is related to it at once, and a related page that
    // loaded is left where it is when its check comes.
    manager.createFrame("a3", scene.siteA.url("/three"), Rect{0, 210, 300, 200}, Size{600, 400}, FrameKind::webPage);
    EXPECT_TRUE(scene.page("a3").isRelated());
    EXPECT_FALSE(manager.waitsForSite("a3"));
    WebKitWebView* a3 = manager.webView("a3");
    ASSERT_TRUE(runMainLoopUntil([&] {
        return !scene.page("a3").isLoading() && scene.page("a3").requestedLoadCommitted();
    }, 60s));
    clock.advance(std::chrono::seconds(FrameManager::sharedLoadCheckSeconds));
    EXPECT_EQ(manager.webView("a3"), a3);
    EXPECT_FALSE(manager.watchesSharedLoad("a3"));
    EXPECT_EQ(webProcesses().size(), 2u);
}

// The stuck start seen under heavy load is simulated: every load of a related view is
// swallowed (asked for, never started). The page's check on the platform clock moves it to a
// web view of its own, which loads it, with the card's token and message handler unchanged.
TEST(FrameProcessSharing, ARelatedPageWhoseLoadIsLostLoadsInAProcessOfItsOwn) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    SiteScene scene(SiteScene::Options{true, [](FrameManager& manager) {
        manager.makeWebView = [](WebKitWebView* related) {
            auto view = std::make_unique<FrameWebView>(related);
            view->setSwallowsRelatedLoadsForTesting(true);
            return view;
        };
    }, false});
    FrameManager& manager = scene.bridge.frameManager();
    FrameWebView& a2 = scene.page("a2");
    const std::string token = a2.token();
    ASSERT_TRUE(runMainLoopUntil([&] { return a2.isRelated() && !a2.holdsLoad(); }, 60s))
        << "a2 is related to a1 once a1's page is committed";
    test::runMainLoopFor(200ms);
    EXPECT_FALSE(a2.isLoading());
    EXPECT_FALSE(a2.currentAddress().has_value()) << "the load never started";
    EXPECT_TRUE(manager.watchesSharedLoad("a2"));
    GWeakRef stuck;
    g_weak_ref_init(&stuck, manager.webView("a2"));

    clock.advance(std::chrono::seconds(FrameManager::sharedLoadCheckSeconds));
    EXPECT_FALSE(a2.isRelated());
    EXPECT_EQ(scene.bridge.frameManager().frameWebView("a2"), &a2) << "the card keeps its page object";
    scene.settle();
    EXPECT_EQ(a2.currentAddress(), scene.siteA.url("/two"));
    EXPECT_NE(scene.loadIds["a2"], "undefined");
    EXPECT_EQ(scene.card("a2").loadCount(), 1) << "the card's own load record stays as it was";
    EXPECT_EQ(webProcesses().size(), 3u) << "a2 has a process of its own";
    GObject* gone = static_cast<GObject*>(g_weak_ref_get(&stuck));
    EXPECT_EQ(gone, nullptr) << "the stuck view is let go";
    if (gone) g_object_unref(gone);
    g_weak_ref_clear(&stuck);
    // The page in the new view posts through the card's own handler, with the card's token.
    EXPECT_EQ(a2.token(), token);
    const std::size_t accepted = a2.acceptedCount();
    EXPECT_EQ(evalString(a2.webView(), "window.webkit.messageHandlers.vtFrame.postMessage({type:'vt-probe',bridgeToken:'" +
                                           token + "'}); 'posted'"),
              "posted");
    EXPECT_TRUE(runMainLoopUntil([&] { return a2.acceptedCount() == accepted + 1; }, 30s));
    EXPECT_EQ(gtk_widget_get_parent(a2.widget()), GTK_WIDGET(scene.card("a2").container().pageHost().gobj()));
    // The card shows the page from its new view (the page is blue; the stuck view showed none).
    const auto picture = test::renderOutputDir() / "frame-sharing-fallback-card.png";
    scene.card("a2").set_size_request(300, 200);  // the holding layer gives cards no size of their own
    EXPECT_TRUE(test::renderUntil(scene.card("a2"), picture, [](const std::filesystem::path& file) {
        const test::Pixel p = test::pixelAt(file, 150, 120);
        return p.b > 180 && p.r < 120;
    })) << picture;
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
    // Each page in a process of its own (sharing off), so whichever process ends, exactly one card follows.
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
    if (GetParam() == Ending::terminatedByAPI) {
        EXPECT_TRUE(ended.contains("a1"));
    }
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

// The shared process of a1 and a2 ends: both cards show the placeholder and reload, b1 keeps its
// page, and the reloaded pages of the site share one process again.
TEST(FrameProcessSharing, ASharedProcessThatEndsTakesOnlyItsSitesCardsWhichShareAgain) {
    VANTORA_REQUIRE_DISPLAY();
    ASSERT_TRUE(webProcesses().empty()) << "each test runs in a process of its own";
    VirtualClock clock;
    ScopedClock scoped(clock);
    SiteScene scene;
    ASSERT_EQ(webProcesses().size(), 2u);
    webkit_web_view_terminate_web_process(scene.page("a1").webView());
    ASSERT_TRUE(runMainLoopUntil([&] { return scene.page("a1").processTerminated() && scene.page("a2").processTerminated(); }, 30s));
    for (const char* id : {"a1", "a2"}) EXPECT_EQ(scene.card(id).container().placeholderText(), FrameManager::pageStoppedText) << id;
    EXPECT_FALSE(scene.card("b1").container().placeholderShown());
    clock.runDue();  // the reloads
    ASSERT_TRUE(scene.allLoaded());
    for (const char* id : {"a1", "a2"}) EXPECT_NE(scene.loadId(id), scene.loadIds[id]) << id << " was loaded again";
    EXPECT_EQ(scene.loadId("b1"), scene.loadIds["b1"]) << "b1 kept its page";
    EXPECT_TRUE(runMainLoopUntil([] { return webProcesses().size() == 2; }, 30s)) << webProcesses().size();
}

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

// The site's first page never commits (its server does not answer): the next page of the site
// waits for it, and loads in a view of its own when the wait is over or the first page went.
TEST(FrameProcessSharing, APageWaitingForItsSiteLoadsOnItsOwnWhenTheSiteHasNoPageInTime) {
    VANTORA_REQUIRE_DISPLAY();
    VirtualClock clock;
    ScopedClock scoped(clock);
    SilentPort silent;
    HoldingLayer layer;
    NativeBridge bridge;
    GtkWidget* window = gtk_window_new();
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(layer.fixed.gobj()));
    gtk_window_present(GTK_WINDOW(window));
    FrameManager& manager = bridge.frameManager();
    manager.setHostLayer(&layer);
    enum class End { waitIsOver, firstPageGoes };
    for (End end : {End::waitIsOver, End::firstPageGoes}) {
        SCOPED_TRACE(end == End::waitIsOver ? "the wait is over" : "the first page goes");
        manager.createFrame("first", silent.url("/one"), Rect{0, 0, 300, 200}, Size{600, 400}, FrameKind::webPage);
        manager.createFrame("next", silent.url("/two"), Rect{310, 0, 300, 200}, Size{600, 400}, FrameKind::webPage);
        FrameWebView& next = *manager.frameWebView("next");
        ASSERT_TRUE(manager.waitsForSite("next"));
        EXPECT_TRUE(next.holdsLoad());
        EXPECT_TRUE(manager.card("next")->isLoading()) << "a waiting page reports loading";
        test::runMainLoopFor(200ms);
        EXPECT_FALSE(next.requestedLoadStarted());
        if (end == End::waitIsOver) {
            clock.advance(std::chrono::seconds(FrameManager::shareWaitSeconds) - 1ms);
            EXPECT_TRUE(manager.waitsForSite("next")) << "still waiting just before the limit";
            clock.advance(1ms);
        } else {
            manager.destroyFrame("first");
        }
        EXPECT_FALSE(manager.waitsForSite("next"));
        EXPECT_FALSE(next.holdsLoad());
        EXPECT_FALSE(next.isRelated());
        EXPECT_TRUE(runMainLoopUntil([&] { return next.requestedLoadStarted(); }, 60s)) << "its load started on its own";
        EXPECT_EQ(next.requestedAddress(), silent.url("/two"));
        manager.destroyAllFrames();
    }
    manager.setHostLayer(nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

// A site whose pages are held for twenty seconds (a development server compiling on its first
// request): thirty pages of it do not each take a process once the wait is over. One more page
// starts a second process while the first is still on its way; the others wait for whichever
// commits first, and every page loads. No process holds more than maxPagesPerProcess pages, so
// a crash reloads at most that many cards.
TEST(FrameProcessSharing, ThirtyPagesOfASiteWhoseFirstPageIsSlowShareAFewProcessesOfBoundedSize) {
    VANTORA_REQUIRE_DISPLAY();
    ASSERT_TRUE(webProcesses().empty()) << "each test runs in a process of its own";
    VirtualClock clock;
    ScopedClock scoped(clock);
    GatedPort site;
    HoldingLayer layer;
    NativeBridge bridge;
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 900, 500);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(layer.fixed.gobj()));
    gtk_window_present(GTK_WINDOW(window));
    FrameManager& manager = bridge.frameManager();
    manager.setHostLayer(&layer);
    constexpr int pages = 30;
    std::vector<std::string> ids;
    for (int i = 0; i < pages; ++i) {
        ids.push_back("p" + std::to_string(i));
        manager.createFrame(ids.back(), site.url("/page/" + std::to_string(i)), Rect{(i % 6) * 150.0, (i / 6) * 100.0, 140, 90},
                            Size{400, 300}, FrameKind::webPage);
    }
    auto waiting = [&] {
        return std::count_if(ids.begin(), ids.end(), [&](const std::string& id) { return manager.waitsForSite(id); });
    };
    EXPECT_EQ(waiting(), pages - 1) << "every page but the first waits for it";
    ASSERT_TRUE(runMainLoopUntil([&] { return site.heldCount() >= 1; }, 30s)) << "the first page's request arrived";
    // Twenty seconds without an answer, in steps.
    for (int second = 0; second < 20; ++second) {
        clock.advance(1s);
        test::runMainLoopFor(10ms);
    }
    EXPECT_EQ(waiting(), pages - 2) << "one more page started a process of its own; the rest still wait";
    site.open();
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            for (const auto& id : ids) {
                FrameWebView* page = manager.card(id)->webView();
                if (manager.waitsForSite(id) || page->isLoading() || !page->requestedLoadCommitted()) return false;
            }
            return true;
        },
        60s))
        << "every page loaded:" << [&] {
               std::string states;
               for (const auto& id : ids) {
                   FrameWebView* page = manager.card(id)->webView();
                   states += " " + id + (manager.waitsForSite(id) ? " waits" : "") + (page->isLoading() ? " loading" : "") +
                             (page->requestedLoadCommitted() ? " committed" : "") + (page->isRelated() ? " related" : "") +
                             (page->requestedLoadStarted() ? " started" : "") + " group " + std::to_string(page->processGroup()) + ";";
               }
               return states;
           }();
    std::map<std::uint64_t, int> groups;
    for (const auto& id : ids) {
        FrameWebView* page = manager.card(id)->webView();
        EXPECT_EQ(page->currentAddress().value_or(""), page->requestedAddress()) << id << " shows its own page";
        EXPECT_NE(evalString(page->webView(), "String(window.__loadId)"), "undefined") << id;
        ++groups[page->processGroup()];
    }
    EXPECT_EQ(groups.size(), 2u) << "thirty pages in two processes";
    for (const auto& [group, count] : groups) EXPECT_LE(count, static_cast<int>(FrameManager::maxPagesPerProcess));
    EXPECT_EQ(webProcesses().size(), groups.size()) << "the groups are the web processes";

    // One process ends: only its cards reload.
    FrameWebView* victim = manager.card(ids.front())->webView();
    const std::uint64_t victimGroup = victim->processGroup();
    webkit_web_view_terminate_web_process(victim->webView());
    ASSERT_TRUE(runMainLoopUntil(
        [&] {
            return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) {
                FrameWebView* page = manager.card(id)->webView();
                return page->processGroup() != victimGroup || page->processTerminated();
            });
        },
        30s));
    test::runMainLoopFor(200ms);
    int stopped = 0;
    for (const auto& id : ids) {
        FrameCardView* card = manager.card(id);
        const bool inVictim = card->webView()->processGroup() == victimGroup;
        EXPECT_EQ(card->container().placeholderShown(), inVictim) << id;
        if (card->container().placeholderShown()) ++stopped;
    }
    EXPECT_EQ(stopped, groups[victimGroup]);
    EXPECT_LE(stopped, static_cast<int>(FrameManager::maxPagesPerProcess));

    manager.destroyAllFrames();
    manager.setHostLayer(nullptr);
    gtk_window_destroy(GTK_WINDOW(window));
}

} // namespace
} // namespace vantora

// The page-load time-out of a frame's web view, driven on a virtual clock: pages come from
// loopback sockets that accept a request and never answer (or answer at once).
#include "frames/FrameWebView.hpp"
#include "platform/Task.hpp"
#include "support/TestSupport.hpp"
#include "support/gui/Display.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace vantora {
namespace {

using namespace std::chrono_literals;

// A loopback HTTP port. A silent one accepts every connection, reads nothing and never answers
// (the connections stay open until it goes); an answering one sends a small page to each.
class LoopbackPort {
public:
    enum class Mode { silent, answering };

    // Passes this to the signal as a bare pointer, so the object must not move while the service
    // lives; the deleted copy operations see to that. A failed listen is reported with
    // ADD_FAILURE, since a fatal assertion cannot be used in a constructor, and leaves the port at
    // 0.
    explicit LoopbackPort(Mode mode) : mode_(mode) {
        service_ = g_socket_service_new();
        GError* error = nullptr;
        port_ = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service_), nullptr, &error);
        if (!port_) {
            ADD_FAILURE() << "cannot listen: " << (error ? error->message : "");
            if (error) g_error_free(error);
        }
        g_signal_connect(service_, "incoming", G_CALLBACK(&LoopbackPort::incoming), this);
        // Connections are handed to the handler from the GLib main loop, so connectionCount
        // changes only while a test lets that loop run.
        g_socket_service_start(service_);
    }
    // Stops taking connections before closing the held ones, then drops the reference that the
    // handler took on each. The service goes last, as the first two calls still need it.
    ~LoopbackPort() {
        g_socket_service_stop(service_);
        g_socket_listener_close(G_SOCKET_LISTENER(service_));
        for (GSocketConnection* connection : connections_) {
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
            g_object_unref(connection);
        }
        g_object_unref(service_);
    }
    LoopbackPort(const LoopbackPort&) = delete;
    LoopbackPort& operator=(const LoopbackPort&) = delete;

    std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
    std::size_t connectionCount() const { return connections_.size(); }

private:
    static gboolean incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer data) {
        auto* self = static_cast<LoopbackPort*>(data);
        // The service drops its own reference when the handler returns. Without this extra one a
        // silent connection would be closed at once, and the page would see its load end instead
        // of waiting.
        self->connections_.push_back(G_SOCKET_CONNECTION(g_object_ref(connection)));
        if (self->mode_ == Mode::answering) {
            // Content-Length has to match the body: "<p>served</p>" is 3 + 6 + 4 = 13 bytes. The
            // write below uses sizeof minus 1 to leave out the literal's closing NUL.
            static const char response[] = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
                                           "Content-Length: 13\r\nConnection: close\r\n\r\n<p>served</p>";
            GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
            g_output_stream_write_all(out, response, sizeof response - 1, nullptr, nullptr, nullptr);
            g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
        }
        return TRUE;
    }

    Mode mode_;
    GSocketService* service_ = nullptr;
    guint16 port_ = 0;
    std::vector<GSocketConnection*> connections_;
};

// A web view on a virtual clock that records the loads WebKit reports as failed or finished.
class TimeoutScene {
public:
    // Has to equal the time-out that FrameWebView itself uses: the tests expect it to be still
    // pending after 59,999 ms and gone after 60,000.
    static constexpr unsigned timeoutMs = 60'000;

    // The view is made in the body, once scoped_ has been given the clock. In the initialiser list
    // it would come earlier, because view is declared before scoped_.
    TimeoutScene() : scoped_(clock) {
        view = std::make_unique<FrameWebView>();
        g_signal_connect(view->webView(), "load-failed", G_CALLBACK(&TimeoutScene::failed), this);
        g_signal_connect(view->webView(), "load-changed", G_CALLBACK(&TimeoutScene::changed), this);
    }
    // The handlers go first, so that a signal sent while the view is torn down cannot reach this
    // object. The view is reset here because scoped_, declared last, is destroyed first among the
    // members and the view would otherwise outlive it.
    ~TimeoutScene() {
        g_signal_handlers_disconnect_by_data(view->webView(), this);
        view.reset();
    }

    // Whether WebKit reported the address's load cancelled (what stopping a load gives).
    bool cancelled(const std::string& address) const {
        for (const auto& [uri, code] : failures) {
            if (uri == address && code == WEBKIT_NETWORK_ERROR_CANCELLED) return true;
        }
        return false;
    }

    VirtualClock clock;
    std::unique_ptr<FrameWebView> view;
    std::vector<std::pair<std::string, int>> failures;
    // Counts rather than flags, so a test with two loads can wait for the second by asking for
    // more than 1.
    int started = 0;
    int finished = 0;

private:
    // WebKit may give no address or error, and a std::string cannot be built from null, hence the
    // fallbacks. Returning FALSE leaves WebKit's own handling of the failure in place.
    static gboolean failed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, gpointer data) {
        static_cast<TimeoutScene*>(data)->failures.emplace_back(uri ? uri : "", error ? error->code : 0);
        return FALSE;
    }
    // WebKit reports a load as finished after a failure too, so finished alone does not mean
    // success; tests look at failures as well.
    static void changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_STARTED) ++static_cast<TimeoutScene*>(data)->started;
        if (event == WEBKIT_LOAD_FINISHED) ++static_cast<TimeoutScene*>(data)->finished;
    }

    ScopedClock scoped_;
};

TEST(FrameWebViewTimeout, ALoadWhoseWebProcessStartsLateIsStoppedWhenItsTimeOutPasses) {
    VANTORA_REQUIRE_DISPLAY();
    LoopbackPort port(LoopbackPort::Mode::silent);
    TimeoutScene scene;
    const std::string address = port.url("/never");
    ASSERT_EQ(scene.view->loadAddress(address), FrameWebView::LoadResult::address);
    // The time-out passes before the web process has started the load (WebKit already reports
    // it as loading; a stop sent now would be lost).
    ASSERT_EQ(scene.started, 0);
    scene.clock.advance(std::chrono::milliseconds(TimeoutScene::timeoutMs));
    // The time-out is used up although nothing has been stopped yet, so the cancellation awaited
    // below has to come from the view carrying the stop over to the moment the load starts.
    EXPECT_FALSE(scene.view->loadTimeoutPending());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return scene.cancelled(address); }, 60s))
        << "the late load is stopped once WebKit starts it";
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !scene.view->isLoading(); }, 30s));
}

TEST(FrameWebViewTimeout, ALoadingPageIsStoppedWhenTheTimeOutPassesAndNotBefore) {
    VANTORA_REQUIRE_DISPLAY();
    LoopbackPort port(LoopbackPort::Mode::silent);
    TimeoutScene scene;
    const std::string address = port.url("/never");
    scene.view->loadAddress(address);
    // Waits for the server's side too: the request is then really on its way, and the stop below
    // hits a load in progress, unlike in the test before.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.started > 0 && port.connectionCount() > 0; }, 60s));
    scene.clock.advance(std::chrono::milliseconds(TimeoutScene::timeoutMs - 1));
    EXPECT_TRUE(scene.view->loadTimeoutPending());
    EXPECT_TRUE(scene.failures.empty());
    scene.clock.advance(1ms);
    EXPECT_FALSE(scene.view->loadTimeoutPending());
    EXPECT_TRUE(test::runMainLoopUntil([&] { return scene.cancelled(address); }, 30s));
    EXPECT_TRUE(test::runMainLoopUntil([&] { return !scene.view->isLoading(); }, 30s));
}

TEST(FrameWebViewTimeout, AFinishedLoadCancelsItsTimeOut) {
    VANTORA_REQUIRE_DISPLAY();
    LoopbackPort port(LoopbackPort::Mode::answering);
    TimeoutScene scene;
    scene.view->loadAddress(port.url("/page"));
    EXPECT_TRUE(scene.view->loadTimeoutPending());
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.finished > 0 && !scene.view->isLoading(); }, 60s));
    EXPECT_TRUE(scene.failures.empty());
    EXPECT_FALSE(scene.view->loadTimeoutPending());
    // Looks at the clock itself, so a timer that the view merely forgot about, but left scheduled,
    // would still show up here.
    EXPECT_EQ(scene.clock.pendingCount(), 0u);
}

// On the virtual clock the first load is asked for at 0 and the second at 30,000 ms. After 59,999
// ms more, at 89,999, the time-out is still pending; 1 ms later it stops the second load. A
// time-out kept from the first load would have run out at 60,000.
TEST(FrameWebViewTimeout, ANewLoadStartsTheTimeOutAgainAndTheReplacedLoadsEndDoesNotCancelIt) {
    VANTORA_REQUIRE_DISPLAY();
    LoopbackPort port(LoopbackPort::Mode::silent);
    TimeoutScene scene;
    const std::string first = port.url("/first");
    const std::string second = port.url("/second");
    scene.view->loadAddress(first);
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.started > 0 && port.connectionCount() > 0; }, 60s));
    scene.clock.advance(std::chrono::milliseconds(TimeoutScene::timeoutMs / 2));

    scene.view->loadAddress(second);
    // The first load is cancelled by the second (and reports its end); the second goes on.
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.cancelled(first); }, 30s));
    ASSERT_TRUE(test::runMainLoopUntil([&] { return scene.started > 1 && port.connectionCount() > 1; }, 60s));
    EXPECT_TRUE(scene.view->loadTimeoutPending()) << "the replaced load's end left the new time-out alone";
    scene.clock.advance(std::chrono::milliseconds(TimeoutScene::timeoutMs - 1));
    EXPECT_TRUE(scene.view->loadTimeoutPending()) << "the time-out counts from the second request";
    EXPECT_FALSE(scene.cancelled(second));
    scene.clock.advance(1ms);
    EXPECT_TRUE(test::runMainLoopUntil([&] { return scene.cancelled(second); }, 30s));
}

} // namespace
} // namespace vantora

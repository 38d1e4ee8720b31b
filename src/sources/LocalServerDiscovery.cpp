/*
 * Turns callback-style GIO and libsoup requests into a port scan that coroutines can await.
 * `discover` builds a sorted candidate list, then joins the running scan, answers from the
 * remembered ports or starts `scanLocalhost`, which sends each port through `probePort` and, if it
 * accepted, `responds`. The coroutine overloads wrap the completion overloads in a
 * `CompletionAwaiter`. A `Scan` is shared by its completion and the callers waiting on it, so it
 * can outlive the object that started it. The flags have no locks, so starts and completions must
 * stay on the main context.
 */
#include "sources/LocalServerDiscovery.hpp"
#include "platform/AsciiText.hpp"

#include <gio/gio.h>
#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <cmath>
#include <coroutine>
#include <set>

namespace vantora {

namespace {

// Awaits an operation that reports through a completion, which may run before the start
// returns (then the awaiter does not suspend at all).
template <typename T>
class CompletionAwaiter {
public:
    using Start = std::function<void(std::function<void(T)>)>;
    explicit CompletionAwaiter(Start start) : start_(std::move(start)), state_(std::make_shared<State>()) {}
    bool await_ready() const noexcept { return false; }
    bool await_suspend(std::coroutine_handle<> handle) {
        auto state = state_;
        state->handle = handle;
        // The completion holds the shared state, not the awaiter, so a late call does not touch an
        // awaiter that is gone. While `start_` is still running, `suspended` is false and the
        // value is only stored; resuming there would re-enter a coroutine that is still
        // suspending.
        start_([state](T value) {
            if (state->value) return;  // completions run once
            state->value.emplace(std::move(value));
            if (state->suspended) state->handle.resume();
        });
        // Returning false continues the coroutine at once, as with port 0, where `done(false)`
        // runs inside `start_`. Otherwise `suspended` is set, and a completion from then on
        // resumes the handle.
        if (state->value) return false;
        state->suspended = true;
        return true;
    }
    T await_resume() { return std::move(*state_->value); }

private:
    struct State {
        std::coroutine_handle<> handle;
        bool suspended = false;
        std::optional<T> value;
    };
    Start start_;
    std::shared_ptr<State> state_;
};

// Converts seconds to the clock's ticks, 1000 per second: 0.6 gives 600. Zero, negative, infinite
// and NaN inputs give 0, and anything above an hour is cut to 3600 seconds, which keeps the cast
// in range.
Clock::Duration toDuration(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0) return Clock::Duration(0);
    return Clock::Duration(static_cast<std::int64_t>(std::min(seconds, 3600.0) * 1000.0));
}

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};

// Returns null for text that does not parse. The copy supplies the terminating zero a string_view
// need not have. No scheme normalisation is asked for, so a missing port stays -1 instead of
// becoming 80 or 443.
std::unique_ptr<GUri, UriDeleter> parseUri(std::string_view text) {
    std::string copy(text);
    return std::unique_ptr<GUri, UriDeleter>(g_uri_parse(copy.c_str(), G_URI_FLAGS_NONE, nullptr));
}

std::string lowered(const char* text) { return AsciiText::lowercased(text ? text : ""); }

// A GCancellable cancelled by a platform-clock timer unless the operation ends first.
struct TimedCancellable {
    GCancellable* cancellable = g_cancellable_new();
    Clock::TimerID timer = 0;
    Clock* clock = nullptr;

    // Two references exist, the owner's and one for the timer's callback, so the callback can run
    // without reaching back to this object.
    explicit TimedCancellable(double timeout) : clock(&Clock::current()) {
        GCancellable* held = G_CANCELLABLE(g_object_ref(cancellable));
        timer = clock->schedule(toDuration(timeout), [held] {
            g_cancellable_cancel(held);
            g_object_unref(held);
        });
        heldByTimer = held;
    }
    ~TimedCancellable() {
        // The operation ended first: the timer goes, and with it its reference.
        if (!g_cancellable_is_cancelled(cancellable)) {
            // Not cancelled means the callback has not run, so its reference is given back here.
            // Once it has run it has dropped that reference itself, and a second unref would be
            // one too many.
            clock->cancel(timer);
            g_object_unref(heldByTimer);
        }
        g_object_unref(cancellable);
    }
    TimedCancellable(const TimedCancellable&) = delete;
    TimedCancellable& operator=(const TimedCancellable&) = delete;
    GCancellable* heldByTimer = nullptr;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Probes

void LocalServerDiscovery::probePort(int port, double timeout, std::function<void(bool)> done) {
    if (port < 1 || port > 65535) {
        done(false);
        return;
    }
    struct Probe {
        std::function<void(bool)> done;
        std::unique_ptr<TimedCancellable> cancel;
    };
    auto* probe = new Probe{std::move(done), std::make_unique<TimedCancellable>(timeout)};
    GSocketClient* client = g_socket_client_new();
    // Connects directly, so that a system proxy does not stand between the probe and this
    // machine's port.
    g_socket_client_set_enable_proxy(client, FALSE);
    GSocketAddress* address = g_inet_socket_address_new_from_string("127.0.0.1", static_cast<guint>(port));
    g_socket_client_connect_async(
        client, G_SOCKET_CONNECTABLE(address), probe->cancel->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* finished = static_cast<Probe*>(data);
            GSocketConnection* connection = g_socket_client_connect_finish(G_SOCKET_CLIENT(source), result, nullptr);
            const bool open = connection != nullptr;
            if (connection) {
                g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
                g_object_unref(connection);
            }
            // The completion is moved out and the probe deleted first, so the time-out is gone
            // before the caller's code runs.
            auto callback = std::move(finished->done);
            delete finished;
            runGuarded("port probe", [&] { callback(open); });
        },
        probe);
    g_object_unref(address);
    g_object_unref(client);
}

void LocalServerDiscovery::responds(const std::string& address, double timeout, std::function<void(bool)> done) {
    auto uri = parseUri(address);
    const std::string scheme = uri ? lowered(g_uri_get_scheme(uri.get())) : "";
    if (!uri || (scheme != "http" && scheme != "https")) {
        done(false);
        return;
    }
    // An address without a path asks for "/": an empty request target ("HEAD  HTTP/1.1") is
    // not HTTP/1.1, and some servers answer it without a status line.
    const char* path = g_uri_get_path(uri.get());
    if (!path || !*path) {
        GUri* rooted = g_uri_build(g_uri_get_flags(uri.get()), g_uri_get_scheme(uri.get()), g_uri_get_userinfo(uri.get()),
                                   g_uri_get_host(uri.get()), g_uri_get_port(uri.get()), "/", g_uri_get_query(uri.get()),
                                   g_uri_get_fragment(uri.get()));
        uri.reset(rooted);
    }
    SoupMessage* message = soup_message_new_from_uri("HEAD", uri.get());
    if (!message) {
        done(false);
        return;
    }
    // The response itself counts; a redirect is not followed elsewhere.
    soup_message_add_flags(message, SOUP_MESSAGE_NO_REDIRECT);
    struct Request {
        std::function<void(bool)> done;
        std::unique_ptr<TimedCancellable> cancel;
        SoupSession* session;
        SoupMessage* message;
    };
    SoupSession* session = soup_session_new();
    soup_session_set_proxy_resolver(session, nullptr);
    auto* request = new Request{std::move(done), std::make_unique<TimedCancellable>(timeout), session, message};
    soup_session_send_async(
        session, message, G_PRIORITY_DEFAULT, request->cancel->cancellable,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* finished = static_cast<Request*>(data);
            GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, nullptr);
            // Any status counts, so a server answering 404 or 500 is still a running server. The
            // status must be read before the message is released below.
            const bool answered = stream != nullptr && soup_message_get_status(finished->message) >= 100;
            if (stream) {
                g_input_stream_close(stream, nullptr, nullptr);
                g_object_unref(stream);
            }
            auto callback = std::move(finished->done);
            g_object_unref(finished->message);
            g_object_unref(finished->session);
            delete finished;
            runGuarded("server probe", [&] { callback(answered); });
        },
        request);
}

// `timeout` bounds the TCP stage only; the HEAD stage uses `httpTimeout`. As the ports run side by
// side, a scan with 0.6 seconds takes about 2.6 seconds at worst, not a sum over the ports.
void LocalServerDiscovery::scanLocalhost(std::vector<int> ports, double timeout,
                                         std::function<void(std::vector<int>)> done) {
    struct Gather {
        std::size_t remaining = 0;
        std::vector<int> found;
        std::function<void(std::vector<int>)> done;
        // Must be called exactly once per port, whether closed, silent or answering; the last call
        // reports. Ports are collected in order of completion, hence the sort.
        void finishOne() {
            if (--remaining > 0) return;
            std::sort(found.begin(), found.end());
            auto callback = std::move(done);
            callback(std::move(found));
        }
    };
    if (ports.empty()) {
        done({});
        return;
    }
    auto gather = std::make_shared<Gather>();
    // The full count is set before the loop because a port out of range completes inside
    // `probePort`; counting up in the loop could reach zero early and report too soon.
    gather->remaining = ports.size();
    gather->done = std::move(done);
    for (int port : ports) {
        probePort(port, timeout, [gather, port](bool open) {
            if (!open) {
                gather->finishOne();
                return;
            }
            responds("http://127.0.0.1:" + std::to_string(port), httpTimeout, [gather, port](bool answered) {
                if (answered) gather->found.push_back(port);
                gather->finishOne();
            });
        });
    }
}

// Awaiters are named locals, never temporaries of the co_await expression (GCC 12 destroys
// those twice).
Task<bool> LocalServerDiscovery::probePort(int port, double timeout) {
    CompletionAwaiter<bool> probe(
        [port, timeout](std::function<void(bool)> done) { probePort(port, timeout, std::move(done)); });
    co_return co_await probe;
}

Task<bool> LocalServerDiscovery::responds(std::string address, double timeout) {
    CompletionAwaiter<bool> request(
        [address, timeout](std::function<void(bool)> done) { responds(address, timeout, std::move(done)); });
    co_return co_await request;
}

Task<std::vector<int>> LocalServerDiscovery::scanLocalhost(std::vector<int> ports, double timeout) {
    CompletionAwaiter<std::vector<int>> scan(
        [ports, timeout](std::function<void(std::vector<int>)> done) { scanLocalhost(ports, timeout, std::move(done)); });
    co_return co_await scan;
}

// ---------------------------------------------------------------------------------------------
// Discovery

struct LocalServerDiscovery::Scan {
    std::vector<int> ports;
    // Set when another candidate list takes over or the owner goes. The probes still run to their
    // end, but the result is not stored in the owner.
    bool cancelled = false;
    bool finished = false;
    std::vector<int> result;
    std::vector<std::function<void()>> waiters;
};

LocalServerDiscovery::LocalServerDiscovery() = default;

LocalServerDiscovery::~LocalServerDiscovery() {
    // The scan is disowned, not stopped: its completion still wakes the waiters, and the call that
    // started it then returns an empty list.
    if (pending_) pending_->cancelled = true;
}

// Compares the whole host, so a longer name that merely begins with localhost is not local.
// `localhost:3000` without a scheme parses with `localhost` as its scheme and is turned down.
bool LocalServerDiscovery::isLocal(std::string_view address) {
    auto uri = parseUri(address);
    if (!uri) return false;
    const std::string scheme = lowered(g_uri_get_scheme(uri.get()));
    if (scheme != "http" && scheme != "https") return false;
    const char* rawHost = g_uri_get_host(uri.get());
    if (!rawHost) return false;
    const std::string host = lowered(rawHost);
    return host == "localhost" || host == "127.0.0.1" || host == "::1" || host == "[::1]";
}

std::vector<int> LocalServerDiscovery::candidatePorts(std::string_view address) const {
    std::set<int> ports(commonPorts.begin(), commonPorts.end());
    std::vector<std::string> candidates;
    if (projectAddress) candidates.push_back(*projectAddress);
    candidates.emplace_back(address);
    for (const auto& candidate : candidates) {
        if (!isLocal(candidate)) continue;
        auto uri = parseUri(candidate);
        const int port = uri ? g_uri_get_port(uri.get()) : -1;
        if (port > 0) ports.insert(port);
    }
    return {ports.begin(), ports.end()};
}

Task<std::vector<int>> LocalServerDiscovery::discover(std::string address, bool force) {
    const auto alive = lifetime_.weak();
    const std::vector<int> candidates = candidatePorts(address);
    Clock& clock = Clock::current();

    // `lastPorts_` belongs to the scan in `pending_` or, with none running, to the one `lastScan_`
    // dates. It starts empty and the candidates never are, so the first call scans.
    if (candidates == lastPorts_) {
        if (pending_) {
            auto scan = pending_;
            CompletionAwaiter<bool> shared([scan](std::function<void(bool)> done) {
                if (scan->finished) done(true);
                else scan->waiters.push_back([done] { done(true); });
            });
            co_await shared;
            // Reads the scan and not this object, which may be gone after the wait.
            co_return scan->result;
        }
        if (!force && lastScan_ && clock.now() - *lastScan_ < memory) co_return ports_;
    }

    // The new list and scan are recorded before the probes start, since the completion compares
    // itself against both.
    if (pending_) pending_->cancelled = true;
    lastPorts_ = candidates;
    auto scan = std::make_shared<Scan>();
    scan->ports = candidates;
    pending_ = scan;
    ++scansStarted_;
    scanLocalhost(candidates, connectTimeout, [this, alive, scan](std::vector<int> result) {
        // Result and flag are stored whatever became of the owner, because the waiters read them
        // on resuming.
        scan->result = std::move(result);
        scan->finished = true;
        // Accepted only while it is still the latest scan of its owner.
        if (alive && !scan->cancelled && lastPorts_ == scan->ports) {
            ports_ = scan->result;
            lastScan_ = Clock::current().now();
            if (pending_ == scan) pending_.reset();
        }
        auto waiters = std::move(scan->waiters);
        for (auto& waiter : waiters) waiter();
    });

    CompletionAwaiter<bool> finished([scan](std::function<void(bool)> done) {
        if (scan->finished) done(true);
        else scan->waiters.push_back([done] { done(true); });
    });
    co_await finished;
    if (!alive) co_return std::vector<int>{};
    // A superseded caller gets the last accepted ports, which may stem from an older list, instead
    // of its own scan's result.
    if (!scan->cancelled && lastPorts_ == scan->ports) co_return scan->result;
    co_return ports_;
}

} // namespace vantora
